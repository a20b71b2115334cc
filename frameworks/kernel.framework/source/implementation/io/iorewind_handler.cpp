// The wrapped-stream component and the rewindable input stream: it keeps
// the bytes its latest read delivered, so that a caller can seek back into
// them although the wrapped stream is only read forwards. With v the
// wrapped position and n kept bytes, the kept bytes are those from v - n to
// v - 1; the stream's own position is v, or v - n + the read position.
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "implementation/io/iobases.h"
#include "implementation/io/iofactoryobject.h"
#include "implementation/io/urlsupport.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/usedentities.h"
#include "tarvo/basearray.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/entity.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/wrappedstream.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// WrappedStreamComponent ----------------------------------------------------------------

struct WrappedStreamData
{
	void* _self;
	// Held; null: none.
	BaseStreamInterface* _wrappedStream;
};

WrappedStreamData* WrappedOf(void* data)
{
	return static_cast<WrappedStreamData*>(data);
}

void ConstructWrapped(void* data)
{
	new (data) WrappedStreamData{nullptr, nullptr};
}

void DestructWrapped(void* data)
{
	if (BaseStreamInterface* stream = std::exchange(WrappedOf(data)->_wrappedStream, nullptr))
		ReleaseObjectRef(stream);
	WrappedOf(data)->~WrappedStreamData();
}

ErrorMarker SetStream(void* data, BaseStreamInterface* stream)
{
	WrappedStreamData* self = WrappedOf(data);
	if (stream == self->_wrappedStream)
		return nullptr;
	if (stream)
		AddReference(stream);
	if (BaseStreamInterface* old = std::exchange(self->_wrappedStream, stream))
		ReleaseObjectRef(old);
	return nullptr;
}

BaseStreamInterface* GetStream(void* data)
{
	BaseStreamInterface* stream = WrappedOf(data)->_wrappedStream;
	if (stream)
		AddReference(stream);
	return stream;
}

// IoRewindInputStream -------------------------------------------------------------------

struct RewindData
{
	void* _self;
	BaseArray<UChar> _keptBytes;
	// Index of the next byte to deliver again, or -1: the next byte comes from the wrapped stream.
	Int _readPosition;
};

RewindData* RewindOf(void* data)
{
	return static_cast<RewindData*>(data);
}

void ConstructRewind(void* data)
{
	new (data) RewindData{nullptr, BaseArray<UChar>(), -1};
}

// Closes nothing: only Close closes the wrapped stream.
void DestructRewind(void* data)
{
	RewindOf(data)->~RewindData();
}

void DropKeptBytes(RewindData* self)
{
	self->_keptBytes.Free();
	self->_readPosition = -1;
}

// The wrapped input stream, asked through the object's own interface so that
// an override of GetStream takes part; null when there is none.
class WrappedInput
{
public:
	explicit WrappedInput(const RewindData* self)
		: _stream(CallObjectFunction<WrappedStreamMethods::GetStreamMethod, BaseStreamInterface*>(self->_self, wrappedStreamInterfaceDeclaration,
			  WrappedStreamMethods::GET_STREAM, nullptr))
	{
	}
	~WrappedInput()
	{
		if (_stream)
			ReleaseObjectRef(_stream);
	}
	WrappedInput(const WrappedInput&) = delete;
	WrappedInput& operator=(const WrappedInput&) = delete;

	InputStreamInterface* Get() const
	{
		return _stream && FindInterfaceBlock(_stream, inputStreamInterfaceDeclaration) ? static_cast<InputStreamInterface*>(_stream) : nullptr;
	}

private:
	BaseStreamInterface* _stream;
};

ErrorMarker NullReturn()
{
	return PrivateGetNullReturnError(0);
}

Result<Int> GetStreamLength(void* data)
{
	const WrappedInput wrapped(RewindOf(data));
	return wrapped.Get() ? wrapped.Get()->GetStreamLength() : Result<Int>{NullReturn(), 0};
}

Result<Int> GetPosition(void* data)
{
	RewindData* self = RewindOf(data);
	const WrappedInput wrapped(self);
	if (!wrapped.Get())
		return {NullReturn(), 0};
	const Result<Int> position = wrapped.Get()->GetPosition();
	if (position._error || self->_readPosition < 0)
		return position;
	return {nullptr, position._value - self->_keptBytes.GetCount() + self->_readPosition};
}

Result<Int> BytesAvailable(void* data)
{
	RewindData* self = RewindOf(data);
	const WrappedInput wrapped(self);
	if (!wrapped.Get())
		return {NullReturn(), 0};
	const Result<Int> available = wrapped.Get()->BytesAvailable();
	if (available._error || self->_readPosition < 0)
		return available;
	return {nullptr, available._value + self->_keptBytes.GetCount() - self->_readPosition};
}

Bool SeekSupported(void*)
{
	return true;
}

// Anywhere from the first kept byte up to the wrapped position; the wrapped stream never moves.
ErrorMarker Seek(void* data, Int position)
{
	RewindData* self = RewindOf(data);
	const WrappedInput wrapped(self);
	if (!wrapped.Get())
		return NullReturn();
	const Result<Int> at = wrapped.Get()->GetPosition();
	if (at._error)
		return at._error;
	const Int first = at._value - self->_keptBytes.GetCount();
	if (position < first || position > at._value)
		return IllegalArgumentError(TARVO_SOURCE_LOCATION, GetStringLiteral("Seek out of range IoRewindInputStream."));
	self->_readPosition = position - first;
	return nullptr;
}

// Nothing changes before the wrapped read succeeded, so a failed call can be
// retried and delivers the same bytes.
Result<Int> ReadEOS(void* data, void* buffer, Int size)
{
	RewindData* self = RewindOf(data);
	auto* bytes = static_cast<UChar*>(buffer);
	const Int dropped = self->_readPosition < 0 ? 0 : self->_readPosition;
	const Int remaining = self->_readPosition < 0 ? 0 : self->_keptBytes.GetCount() - dropped;
	const Int k = remaining < size ? remaining : (size > 0 ? size : 0);
	if (k > 0)
		std::memcpy(bytes, self->_keptBytes.GetFirst() + dropped, size_t(k));
	if (size - k <= 0)
	{
		if (self->_readPosition >= 0)
		{
			// Shrinking in place cannot fail.
			static_cast<void>(self->_keptBytes.Erase(0, dropped));
			self->_readPosition = remaining > k ? k : -1;
		}
		return {nullptr, k};
	}
	const WrappedInput wrapped(self);
	if (!wrapped.Get())
		return {NullReturn(), 0};
	const Result<Int> read = wrapped.Get()->ReadEOS(bytes + k, size - k);
	if (read._error)
		return {read._error, 0};
	const Int m = read._value;
	// The kept bytes become exactly what this call delivered.
	static_cast<void>(self->_keptBytes.Erase(0, dropped));
	static_cast<void>(self->_keptBytes.Resize(k));
	self->_readPosition = -1;
	if (self->_keptBytes.Resize(k + m))
		std::memcpy(self->_keptBytes.GetFirst() + k, bytes + k, size_t(m));
	else
		// Only the way back is lost; the bytes were delivered.
		self->_keptBytes.Free();
	return {nullptr, k + m};
}

// Kept bytes not yet delivered again are dropped uncounted: the skip starts at the wrapped position.
ErrorMarker Skip(void* data, Int distance)
{
	RewindData* self = RewindOf(data);
	DropKeptBytes(self);
	const WrappedInput wrapped(self);
	return wrapped.Get() ? wrapped.Get()->Skip(distance) : NullReturn();
}

ErrorMarker Close(void* data)
{
	RewindData* self = RewindOf(data);
	DropKeptBytes(self);
	const WrappedInput wrapped(self);
	return wrapped.Get() ? wrapped.Get()->Close() : NullReturn();
}

const MethodSlot wrappedMethods[] = {AsMethodSlot(&SetStream), AsMethodSlot(&GetStream)};
const ComponentMethods wrappedBlocks[] = {{&wrappedStreamInterfaceDeclaration, wrappedMethods, Int(std::size(wrappedMethods))}};
const ObjectInterfaceDeclaration* const wrappedInterfaces[] = {&wrappedStreamInterfaceDeclaration};

// DisableBuffering stays the base class's.
const MethodSlot rewindBaseMethods[] = {AsMethodSlot(&GetStreamLength), AsMethodSlot(&GetPosition), AsMethodSlot(&Close),
	AsMethodSlot(&SeekSupported), AsMethodSlot(&Seek), nullptr};
const MethodSlot rewindInputMethods[] = {AsMethodSlot(&BytesAvailable), AsMethodSlot(&ReadEOS), AsMethodSlot(&Skip)};
const ComponentMethods rewindBlocks[] = {
	{&baseStreamInterfaceDeclaration, rewindBaseMethods, Int(std::size(rewindBaseMethods))},
	{&inputStreamInterfaceDeclaration, rewindInputMethods, Int(std::size(rewindInputMethods))},
};
const ObjectInterfaceDeclaration* const rewindInterfaces[] = {
	&baseStreamInterfaceDeclaration, &inputStreamInterfaceDeclaration, &wrappedInputStreamInterfaceDeclaration};

ComponentDefinition wrappedComponent{};
ComponentDefinition rewindComponent{};
ClassDefinition wrappedClass{};
ClassDefinition rewindClass{};
ObjectDeclaration inputStreamBase{};

// The rewind class has two components: the wrapped stream's, then its own.
ObjectStart StartRewindClass(ObjectDefinition* entity)
{
	auto* definition = static_cast<ClassDefinition*>(entity);
	ClassImpl* cls = classInterfaceTable.Alloc(definition->_id, definition->_classKind);
	if (!cls)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), Id()};
	AddReference(cls);
	ErrorMarker error = classInterfaceTable.AddSuperClass(cls, static_cast<ClassImpl*>(inputStreamBase.GetObject()));
	if (!error)
		error = classInterfaceTable.AddComponent(cls, &wrappedComponent)._error;
	if (!error)
		error = classInterfaceTable.AddComponent(cls, &rewindComponent)._error;
	if (!error)
		error = classInterfaceTable.Finalize(cls);
	if (error)
	{
		ReleaseClassRef(cls);
		return {error, Id()};
	}
	definition->_class = cls;
	definition->_provider = &STORAGE_SLOT_PROVIDER;
	RegisterClassEntry(definition->_component, cls, 0);
	return {nullptr, Id()};
}

Result<InputStreamInterface*>& CreateFromStream(Result<InputStreamInterface*>& out, const DelegateBase*, const FactoryObject*,
	InputStreamInterface* stream)
{
	if (!rewindClass._class)
	{
		out = {NullReturn(), nullptr};
		return out;
	}
	const Result<void*> created = NewObjectOf(rewindClass._class);
	if (created._error)
	{
		out = {created._error, nullptr};
		return out;
	}
	const ErrorMarker error = CallObjectFunction<WrappedStreamMethods::SetStreamMethod>(created._value, wrappedStreamInterfaceDeclaration,
		WrappedStreamMethods::SET_STREAM, NullReturn(), static_cast<BaseStreamInterface*>(stream));
	if (error)
	{
		ReleaseObjectRef(created._value);
		out = {error, nullptr};
		return out;
	}
	out = {nullptr, static_cast<InputStreamInterface*>(created._value)};
	return out;
}

constexpr UsedEntity USED_ENTITIES[] = {
	{true, "tarvo.FactoryFactory#1", "tarvo/factory"},
	{false, INPUT_STREAM_BASE_CLASS_ID, "tarvo/iostreams"},
};

constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
FactoryObjectDefinition fromStreamFactory{};

const bool defined = [] {
	ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);
	DefineKernelComponent(wrappedComponent, WRAPPED_STREAM_COMPONENT_ID, &PRIVATE_TARVO_UNIT,
		{&ConstructWrapped, &DestructWrapped, nullptr, nullptr, &CopyNotImplemented<&wrappedComponent>}, Int(sizeof(WrappedStreamData)),
		Int(alignof(WrappedStreamData)), wrappedInterfaces, wrappedBlocks);
	// Only a base for stream classes: on its own it has no stream or
	// dictionary methods, so no instance may be made of it.
	DefineClass(wrappedClass, WRAPPED_STREAM_COMPONENT_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::ABSTRACT, &wrappedComponent, nullptr);
	DefineKernelComponent(rewindComponent, REWIND_INPUT_STREAM_ID, &PRIVATE_TARVO_UNIT,
		{&ConstructRewind, &DestructRewind, nullptr, nullptr, &CopyNotImplemented<&rewindComponent>}, Int(sizeof(RewindData)),
		Int(alignof(RewindData)), rewindInterfaces, rewindBlocks, Int(std::size(rewindBlocks)), Int(std::size(rewindInterfaces)));
	RegisterModuleDeclarationByName(&inputStreamBase, EntityBase::KIND::OBJECT, INPUT_STREAM_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	DefineClass(rewindClass, REWIND_INPUT_STREAM_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &rewindComponent, &inputStreamBase);
	rewindClass._start = &StartRewindClass;
	WrappedInputStreamFromStreamFactory::Function function = &CreateFromStream;
	DefineFactoryObject(fromStreamFactory, "tarvo.WrappedInputStreamInterface.FromStream", reinterpret_cast<void*>(function), &PRIVATE_TARVO_UNIT,
		TARVO_UNIT_PATH);
	return true;
}();

} // namespace

} // namespace tarvo
