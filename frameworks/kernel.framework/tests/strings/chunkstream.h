// An input stream object of a class double over bytes, handing out at most
// _chunk bytes per read, for loaders that read through InputStreamInterface.
#pragma once

#include <cstring>
#include <string>

#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/inputstream.h"
#include "tarvo/objectbase.h"
#include "tarvo/testkit/testobjectmodel.h"

namespace tarvo::testing
{

struct ChunkStream
{
	std::string _bytes;
	Int _chunk;
	Int _at = 0;
	Int _reads = 0;
	Bool _readsGiveNothing = false;
	ErrorMarker _availableError = nullptr;
	// Made by Get; this stream's reference.
	InputStreamInterface* _object = nullptr;

	~ChunkStream()
	{
		if (_object)
			ReleaseObjectRef(_object);
	}

	// The class of the stream objects; set while a StreamClassScope lives.
	static inline testkit::TestClass* streamClass = nullptr;

	// A new stream object (one reference) reading this stream's bytes; null without memory.
	InputStreamInterface* NewObject()
	{
		void* object = classInterfaceTable.CreatePointer(streamClass->GetRecord())._object;
		if (!object)
			return nullptr;
		static_cast<ChunkStream**>(object)[1] = this;
		AddReference(object);
		return static_cast<InputStreamInterface*>(object);
	}

	InputStreamInterface* Get()
	{
		if (!_object)
			_object = NewObject();
		return _object;
	}

	static ChunkStream* Of(void* component) { return static_cast<ChunkStream**>(component)[1]; }

	static Result<Int> Available(void* component)
	{
		ChunkStream* self = Of(component);
		if (self->_availableError)
			return {self->_availableError, 0};
		const Int left = Int(self->_bytes.size()) - self->_at;
		return {nullptr, left < self->_chunk ? left : self->_chunk};
	}

	static Result<Int> Read(void* component, void* buffer, Int count)
	{
		ChunkStream* self = Of(component);
		++self->_reads;
		if (self->_readsGiveNothing)
			return {nullptr, 0};
		const Int left = Int(self->_bytes.size()) - self->_at;
		const Int n = left < count ? left : count;
		std::memcpy(buffer, self->_bytes.data() + self->_at, size_t(n));
		self->_at += n;
		return {nullptr, n};
	}
};

// Lays out the stream class's input-stream block while it lives; needs a
// TestClassInterface.
class StreamClassScope
{
public:
	StreamClassScope() : _savedOffset(inputStreamInterfaceDeclaration._value)
	{
		UInt8* block = _class.GetBlock(BLOCK_OFFSET);
		block[0] = 1;
		auto* entries = reinterpret_cast<MethodEntry*>(block + sizeof(UInt));
		entries[InputStreamInterface::BYTES_AVAILABLE] = {reinterpret_cast<MethodSlot>(&ChunkStream::Available), 0};
		entries[InputStreamInterface::READ_EOS] = {reinterpret_cast<MethodSlot>(&ChunkStream::Read), 0};
		inputStreamInterfaceDeclaration._value = reinterpret_cast<void*>(BLOCK_OFFSET);
		ChunkStream::streamClass = &_class;
	}

	~StreamClassScope()
	{
		ChunkStream::streamClass = nullptr;
		inputStreamInterfaceDeclaration._value = _savedOffset;
	}

	StreamClassScope(const StreamClassScope&) = delete;
	StreamClassScope& operator=(const StreamClassScope&) = delete;

private:
	static constexpr Int BLOCK_OFFSET = 3536;

	testkit::TestClass _class{Int(2 * sizeof(void*))};
	void* _savedOffset;
};

} // namespace tarvo::testing
