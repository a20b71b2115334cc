// "tarvo.InOutputStreamDualClass": reading goes to the input stream, writing
// to the output stream. Releasing it does not close them; each closes itself
// when its own last reference goes.
#include <iterator>
#include <new>
#include <utility>

#include "implementation/kernelcomponents.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "implementation/usedentities.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/entity.h"
#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"
#include "tarvo/iostream_dualinoutput.h"

// The component forwards each stream call to one of two streams that the owner sets and may
// replace at any time. Reading, skipping and the count of available bytes use the input; writing
// and flushing use the output; closing and switching off buffering address both. A call that needs
// a stream which is not set returns the error of Missing instead of failing on a null pointer.
// Length, position and seeking belong to neither stream and are answered here without looking at
// them. The tables at the end bind the functions to their interfaces, and a static initialiser
// registers the class.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// The per-object data. Both streams are optional and independent, so an object with just one of
// them is a valid state.
struct DualStreamData
{
	void* _self;
	// Held; null: none.
	InputStreamInterface* _input;
	OutputStreamInterface* _output;
};

DualStreamData* DualOf(void* data)
{
	return static_cast<DualStreamData*>(data);
}

// The answer for a stream that is not set. Callers return it as an error, so a half-filled object
// can still be used for the direction it has.
ErrorMarker Missing()
{
	return PrivateGetNullReturnError(0);
}

// Takes the new reference before dropping the old one, so storing the stream that is already in
// the slot cannot destroy it. The slot has its new value before the old stream is released, so
// code run by that release does not find the old pointer here. A null stream just empties the
// slot.
template <typename T>
void Store(T*& slot, T* stream)
{
	if (stream)
		AddReference(stream);
	if (T* old = std::exchange(slot, stream))
		ReleaseObjectRef(old);
}

// The memory comes from the caller; this starts the lifetime of the data in it, with both streams
// unset.
void Construct(void* data)
{
	new (data) DualStreamData{nullptr, nullptr, nullptr};
}

// Output first, then input; neither is closed here.
void Destruct(void* data)
{
	DualStreamData* self = DualOf(data);
	Store(self->_output, static_cast<OutputStreamInterface*>(nullptr));
	Store(self->_input, static_cast<InputStreamInterface*>(nullptr));
	// Ends the lifetime of the data without freeing its memory, the counterpart of the placement
	// new in Construct.
	self->~DualStreamData();
}

// Registered by name in the initialiser below and used as the class of the error that
// GetStreamLength creates.
ObjectDeclaration unknownFileSizeErrorClass{};

// The length is reported as unknown even when the input stream could tell its own, so callers have
// to read until the end.
Result<Int> GetStreamLength(void*)
{
	ErrorInterface* error = nullptr;
	internal::CreateLocatedError(error, unknownFileSizeErrorClass, TARVO_SOURCE_LOCATION);
	return {HandOverErrorMove(&error), 0};
}

Result<Int> GetPosition(void*)
{
	return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::FUNCTION_NOT_IMPLEMENTED), 0};
}

// Both always run; the input's error comes first.
ErrorMarker Close(void* data)
{
	// The two calls are separate statements, so a failing input does not keep the output from
	// being closed. With the input unset and the output closed well, the result is still the error
	// for the missing input.
	DualStreamData* self = DualOf(data);
	const ErrorMarker input = self->_input ? self->_input->Close() : Missing();
	const ErrorMarker output = self->_output ? self->_output->Close() : Missing();
	return input ? input : output;
}

// Matches Seek, which refuses every call; callers can ask here first.
Bool SeekSupported(void*)
{
	return false;
}

ErrorMarker Seek(void*, Int)
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::FUNCTION_NOT_IMPLEMENTED);
}

// A stream that is not set is passed over silently, since this call has no way to return an error.
void DisableBuffering(void* data)
{
	DualStreamData* self = DualOf(data);
	if (self->_input)
		self->_input->DisableBuffering();
	if (self->_output)
		self->_output->DisableBuffering();
}

// Like ReadEOS, returns the input's result unchanged, its error included; without an input the
// value is 0 beside the error.
Result<Int> BytesAvailable(void* data)
{
	InputStreamInterface* input = DualOf(data)->_input;
	return input ? input->BytesAvailable() : Result<Int>{Missing(), 0};
}

Result<Int> ReadEOS(void* data, void* buffer, Int count)
{
	InputStreamInterface* input = DualOf(data)->_input;
	return input ? input->ReadEOS(buffer, count) : Result<Int>{Missing(), 0};
}

ErrorMarker Skip(void* data, Int distance)
{
	InputStreamInterface* input = DualOf(data)->_input;
	return input ? input->Skip(distance) : Missing();
}

ErrorMarker Write(void* data, const void* buffer, Int count)
{
	OutputStreamInterface* output = DualOf(data)->_output;
	return output ? output->Write(buffer, count) : Missing();
}

ErrorMarker Flush(void* data)
{
	OutputStreamInterface* output = DualOf(data)->_output;
	return output ? output->Flush() : Missing();
}

// A null stream clears the slot. The previous stream loses this object's reference but is not
// closed explicitly.
ErrorMarker SetInputStream(void* data, InputStreamInterface* stream)
{
	Store(DualOf(data)->_input, stream);
	return nullptr;
}

ErrorMarker SetOutputStream(void* data, OutputStreamInterface* stream)
{
	Store(DualOf(data)->_output, stream);
	return nullptr;
}

// Returns the pointer without adding a reference. It can become invalid once the stream is
// replaced or this object goes, so a caller that keeps it needs a reference of its own.
InputStreamInterface* GetInputStream(void* data)
{
	return DualOf(data)->_input;
}

OutputStreamInterface* GetOutputStream(void* data)
{
	return DualOf(data)->_output;
}

// A slot is found by its position, so the order in these tables must be that of the interface's
// methods. A swapped pair would still compile, because AsMethodSlot removes the function type.
const MethodSlot baseMethods[] = {AsMethodSlot(&GetStreamLength), AsMethodSlot(&GetPosition), AsMethodSlot(&Close), AsMethodSlot(&SeekSupported),
	AsMethodSlot(&Seek), AsMethodSlot(&DisableBuffering)};
const MethodSlot inputMethods[] = {AsMethodSlot(&BytesAvailable), AsMethodSlot(&ReadEOS), AsMethodSlot(&Skip)};
const MethodSlot outputMethods[] = {AsMethodSlot(&Write), AsMethodSlot(&Flush)};
const MethodSlot dualMethods[] = {
	AsMethodSlot(&SetInputStream), AsMethodSlot(&SetOutputStream), AsMethodSlot(&GetInputStream), AsMethodSlot(&GetOutputStream)};
// Pairs each interface with its table and the number of its slots; a method added to a table is
// counted automatically.
const ComponentMethods dualBlocks[] = {
	{&baseStreamInterfaceDeclaration, baseMethods, Int(std::size(baseMethods))},
	{&inputStreamInterfaceDeclaration, inputMethods, Int(std::size(inputMethods))},
	{&outputStreamInterfaceDeclaration, outputMethods, Int(std::size(outputMethods))},
	{&ioDualInOutputStreamInterfaceDeclaration, dualMethods, Int(std::size(dualMethods))},
};
// Five interfaces against four method blocks: the combined in-output interface is listed as
// supported but brings no table of its own.
const ObjectInterfaceDeclaration* const dualInterfaces[] = {&baseStreamInterfaceDeclaration, &inputStreamInterfaceDeclaration,
	&outputStreamInterfaceDeclaration, &inOutputStreamInterfaceDeclaration, &ioDualInOutputStreamInterfaceDeclaration};

ComponentDefinition dualComponent{};
ClassDefinition dualClass{};

constexpr UsedEntity USED_ENTITIES[] = {
	{false, DATA_DICTIONARY_OBJECT_EMPTY_CLASS_ID, "tarvo/datadictionaryobject"},
	{false, "tarvo.UnknownFileSizeErrorObject", "tarvo/iostreams"},
};

// Constant initialisation makes the array ready before the dynamic initialiser below hands it out.
// Its size follows the table, so both stay in step.
constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
ObjectDeclaration dictionarySuperclass{};

// Runs during static initialisation. The component and the superclass declaration are prepared
// before DefineClass, which takes pointers to both; all these objects have static storage and so
// outlive the registration.
const bool defined = [] {
	ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);
	RegisterModuleDeclarationByName(&unknownFileSizeErrorClass, EntityBase::KIND::OBJECT, "tarvo.UnknownFileSizeErrorObject", &PRIVATE_TARVO_UNIT, 0);
	DefineKernelComponent(dualComponent, IN_OUTPUT_STREAM_DUAL_CLASS_ID, &PRIVATE_TARVO_UNIT,
		{&Construct, &Destruct, nullptr, nullptr, &CopyNotImplemented<&dualComponent>}, Int(sizeof(DualStreamData)), Int(alignof(DualStreamData)),
		dualInterfaces, dualBlocks, Int(std::size(dualBlocks)), Int(std::size(dualInterfaces)));
	RegisterModuleDeclarationByName(&dictionarySuperclass, EntityBase::KIND::OBJECT, DATA_DICTIONARY_OBJECT_EMPTY_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	DefineClass(dualClass, IN_OUTPUT_STREAM_DUAL_CLASS_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &dualComponent, &dictionarySuperclass);
	return true;
}();

} // namespace

} // namespace tarvo
