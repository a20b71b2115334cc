// A scripted input stream object of a class double over bytes, for readers
// that go through InputStreamInterface: BytesAvailable gives at most _chunk
// bytes; reads may be short mid-data as pipes give them, fail at a chosen
// byte, and are counted; the length may be unknown and seeking off.
#pragma once

#include <cstring>
#include <string>

#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/errorlocation.h"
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
	// Reads give at most _chunk bytes, as a pipe does.
	Bool _shortReads = false;
	// Reads stop before this byte; the read that reaches it gets _readError.
	Int _failAt = -1;
	ErrorMarker _readError = nullptr;
	// GetStreamLength's error when set (an unknown length).
	ErrorMarker _lengthError = nullptr;
	Bool _seekable = false;
	Int _bytesRead = 0;
	Int _closes = 0;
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
		const Bool failing = self->_failAt >= 0 && self->_failAt < Int(self->_bytes.size());
		if (failing && self->_at >= self->_failAt)
			return {self->_readError, 0};
		const Int end = failing ? self->_failAt : Int(self->_bytes.size());
		Int n = end - self->_at < count ? end - self->_at : count;
		if (self->_shortReads && n > self->_chunk)
			n = self->_chunk;
		std::memcpy(buffer, self->_bytes.data() + self->_at, size_t(n));
		self->_at += n;
		self->_bytesRead += n;
		return {nullptr, n};
	}

	static Result<Int> Length(void* component)
	{
		ChunkStream* self = Of(component);
		return {self->_lengthError, self->_lengthError ? 0 : Int(self->_bytes.size())};
	}

	static Result<Int> Position(void* component) { return {nullptr, Of(component)->_at}; }

	static ErrorMarker Close(void* component)
	{
		++Of(component)->_closes;
		return nullptr;
	}

	static Bool SeekSupported(void* component) { return Of(component)->_seekable; }

	// Within the bytes only.
	static ErrorMarker Seek(void* component, Int position)
	{
		ChunkStream* self = Of(component);
		if (!self->_seekable || position < 0 || position > Int(self->_bytes.size()))
			return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT);
		self->_at = position;
		return nullptr;
	}
};

// Lays out the stream class's base-stream and input-stream blocks while it
// lives; needs a TestClassInterface.
class StreamClassScope
{
public:
	StreamClassScope() : _savedOffset(inputStreamInterfaceDeclaration._value), _savedBaseOffset(baseStreamInterfaceDeclaration._value)
	{
		MethodEntry* input = Block(BLOCK_OFFSET);
		input[InputStreamInterface::BYTES_AVAILABLE] = {reinterpret_cast<MethodSlot>(&ChunkStream::Available), 0};
		input[InputStreamInterface::READ_EOS] = {reinterpret_cast<MethodSlot>(&ChunkStream::Read), 0};
		inputStreamInterfaceDeclaration._value = reinterpret_cast<void*>(BLOCK_OFFSET);
		MethodEntry* base = Block(BASE_BLOCK_OFFSET);
		base[BaseStreamInterface::GET_STREAM_LENGTH] = {reinterpret_cast<MethodSlot>(&ChunkStream::Length), 0};
		base[BaseStreamInterface::GET_POSITION] = {reinterpret_cast<MethodSlot>(&ChunkStream::Position), 0};
		base[BaseStreamInterface::CLOSE] = {reinterpret_cast<MethodSlot>(&ChunkStream::Close), 0};
		base[BaseStreamInterface::SEEK_SUPPORTED] = {reinterpret_cast<MethodSlot>(&ChunkStream::SeekSupported), 0};
		base[BaseStreamInterface::SEEK] = {reinterpret_cast<MethodSlot>(&ChunkStream::Seek), 0};
		baseStreamInterfaceDeclaration._value = reinterpret_cast<void*>(BASE_BLOCK_OFFSET);
		ChunkStream::streamClass = &_class;
	}

	~StreamClassScope()
	{
		ChunkStream::streamClass = nullptr;
		baseStreamInterfaceDeclaration._value = _savedBaseOffset;
		inputStreamInterfaceDeclaration._value = _savedOffset;
	}

	StreamClassScope(const StreamClassScope&) = delete;
	StreamClassScope& operator=(const StreamClassScope&) = delete;

private:
	static constexpr Int BLOCK_OFFSET = 3536;
	// After the input block's present word and three entries.
	static constexpr Int BASE_BLOCK_OFFSET = 3600;

	// The block's entries; the block is marked present.
	MethodEntry* Block(Int offset)
	{
		UInt8* block = _class.GetBlock(offset);
		block[0] = 1;
		return reinterpret_cast<MethodEntry*>(block + sizeof(UInt));
	}

	testkit::TestClass _class{Int(2 * sizeof(void*))};
	void* _savedOffset;
	void* _savedBaseOffset;
};

} // namespace tarvo::testing
