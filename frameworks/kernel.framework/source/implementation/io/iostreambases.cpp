// The stream base classes "tarvo.InputStreamBaseClass",
// "tarvo.OutputStreamBaseClass" and "tarvo.InOutputStreamBaseClass": the
// defaults every stream inherits, and the close at the last release.
#include <iterator>

#include "implementation/io/iobases.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "implementation/usedentities.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/entity.h"

// Three method tables of default answers are registered here as abstract classes during static
// initialization. A default either fails with FUNCTION_NOT_IMPLEMENTED, quietly does nothing, or
// is worked out from other stream methods. Those calls go to the whole object rather than to the
// functions below, so a derived class's overrides take part. The components keep no state, which
// lets the input and the input-output class share the same functions.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// The caller passes its own location, so the error points at the default that was called and not
// at this helper.
ErrorMarker NotImplemented(const SourceLocation* location)
{
	return CreateErrorAtLocation(location, ERRORKIND::FUNCTION_NOT_IMPLEMENTED);
}

// The bases have no data: their word holds the object.
InOutputStreamInterface* StreamOf(void* data)
{
	// Objects of all three bases are viewed through this one type. The callers below use it only
	// for methods of the base stream interface (Close, length, position, seeking), which
	// input-only and output-only streams have too.
	return *static_cast<InOutputStreamInterface**>(data);
}

// Each base closes the stream when the last reference goes; the result has
// nowhere to go.
void CloseAtRelease(void* data)
{
	// Nothing records an earlier Close, so a stream its user has closed is closed once more here:
	// an override of Close has to cope with a second call.
	static_cast<void>(StreamOf(data)->Close());
}

Result<Int> GetStreamLength(void*)
{
	return {NotImplemented(TARVO_SOURCE_LOCATION), 0};
}

Result<Int> GetPosition(void*)
{
	return {NotImplemented(TARVO_SOURCE_LOCATION), 0};
}

ErrorMarker Close(void*)
{
	return NotImplemented(TARVO_SOURCE_LOCATION);
}

// This answer also makes the default Skip refuse, so a stream that overrides Seek must override
// SeekSupported as well.
Bool SeekSupported(void*)
{
	return false;
}

ErrorMarker Seek(void*, Int)
{
	return NotImplemented(TARVO_SOURCE_LOCATION);
}

// There is no result to carry an error, so the default accepts the call and leaves things as they
// are.
void DisableBuffering(void*) {}

// Length minus position, both through the method table.
Result<Int> BytesAvailable(void* data)
{
	InOutputStreamInterface* stream = StreamOf(data);
	// With length 100 and position 30 the answer is 70. A stream that leaves either method at its
	// default returns that method's error instead.
	const Result<Int> length = stream->GetStreamLength();
	if (length._error)
		return length;
	const Result<Int> position = stream->GetPosition();
	if (position._error)
		return position;
	return {nullptr, length._value - position._value};
}

Result<Int> ReadEOS(void*, void*, Int)
{
	return {NotImplemented(TARVO_SOURCE_LOCATION), 0};
}

// A relative seek: at position 40 a count of 10 seeks to 50. The target is not checked against the
// length, that is left to Seek. A stream that cannot seek has to bring its own Skip.
ErrorMarker Skip(void* data, Int count)
{
	InOutputStreamInterface* stream = StreamOf(data);
	if (!stream->SeekSupported())
		return NotImplemented(TARVO_SOURCE_LOCATION);
	const Result<Int> position = stream->GetPosition();
	if (position._error)
		return position._error;
	return stream->Seek(position._value + count);
}

ErrorMarker Write(void*, const void*, Int)
{
	return NotImplemented(TARVO_SOURCE_LOCATION);
}

// For output-only streams: each must supply its own flush, or callers get an error.
ErrorMarker FlushNotImplemented(void*)
{
	return NotImplemented(TARVO_SOURCE_LOCATION);
}

// For input-output streams: one that has nothing to flush can leave the slot alone and still
// succeed.
ErrorMarker FlushNothing(void*)
{
	return nullptr;
}

// Slots are matched by position, so the order must stay that of the interface's methods, and a
// method without a default needs a nullptr to hold its place.
const MethodSlot baseStreamMethods[] = {
	AsMethodSlot(&GetStreamLength), AsMethodSlot(&GetPosition), AsMethodSlot(&Close), AsMethodSlot(&SeekSupported), AsMethodSlot(&Seek), AsMethodSlot(&DisableBuffering)};
// Length, position and seeking are left to every output stream.
const MethodSlot outputBaseStreamMethods[] = {nullptr, nullptr, AsMethodSlot(&Close), nullptr, nullptr, AsMethodSlot(&DisableBuffering)};
const MethodSlot inputStreamMethods[] = {AsMethodSlot(&BytesAvailable), AsMethodSlot(&ReadEOS), AsMethodSlot(&Skip)};
const MethodSlot outputStreamMethods[] = {AsMethodSlot(&Write), AsMethodSlot(&FlushNotImplemented)};
const MethodSlot inOutputStreamMethods[] = {AsMethodSlot(&Write), AsMethodSlot(&FlushNothing)};

const ComponentMethods inputBlocks[] = {
	{&baseStreamInterfaceDeclaration, baseStreamMethods, Int(std::size(baseStreamMethods))},
	{&inputStreamInterfaceDeclaration, inputStreamMethods, Int(std::size(inputStreamMethods))},
};
const ComponentMethods outputBlocks[] = {
	{&baseStreamInterfaceDeclaration, outputBaseStreamMethods, Int(std::size(outputBaseStreamMethods))},
	{&outputStreamInterfaceDeclaration, outputStreamMethods, Int(std::size(outputStreamMethods))},
};
const ComponentMethods inOutputBlocks[] = {
	{&baseStreamInterfaceDeclaration, baseStreamMethods, Int(std::size(baseStreamMethods))},
	{&inputStreamInterfaceDeclaration, inputStreamMethods, Int(std::size(inputStreamMethods))},
	{&outputStreamInterfaceDeclaration, inOutputStreamMethods, Int(std::size(inOutputStreamMethods))},
};

const ObjectInterfaceDeclaration* const inputInterfaces[] = {&baseStreamInterfaceDeclaration, &inputStreamInterfaceDeclaration};
const ObjectInterfaceDeclaration* const outputInterfaces[] = {&baseStreamInterfaceDeclaration, &outputStreamInterfaceDeclaration};
// The last interface is listed without a method block of its own in inOutputBlocks; the other
// three supply the methods.
const ObjectInterfaceDeclaration* const inOutputInterfaces[] = {
	&baseStreamInterfaceDeclaration, &inputStreamInterfaceDeclaration, &outputStreamInterfaceDeclaration, &inOutputStreamInterfaceDeclaration};

ComponentDefinition inputBaseComponent{};
ComponentDefinition outputBaseComponent{};
ComponentDefinition inOutputBaseComponent{};
ClassDefinition inputBaseClass{};
ClassDefinition outputBaseClass{};
ClassDefinition inOutputBaseClass{};
constexpr UsedEntity USED_ENTITIES[] = {
	{false, DATA_DICTIONARY_OBJECT_EMPTY_CLASS_ID, "tarvo/datadictionaryobject"},
};

constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
ObjectDeclaration dictionarySuperclass{};
ObjectDeclaration inputBaseSuperclass{};

// Taking the tables as array references lets the compiler deduce both counts, so they cannot drift
// from the tables.
template <Int INTERFACES, Int BLOCKS>
void DefineStreamBase(ComponentDefinition& component, ClassDefinition& definition, const char* id, ObjectDeclaration& superclass,
	const ObjectInterfaceDeclaration* const (&interfaces)[INTERFACES], const ComponentMethods (&blocks)[BLOCKS])
{
	component._callbacks[COMPONENTCALLBACK::FREE] = AsMethodSlot(&CloseAtRelease);
	component._interfaces = interfaces;
	component._interfaceCount = INTERFACES;
	// There is no data to align, so the smallest alignment will do.
	component._alignment = 1;
	component._methods = blocks;
	component._methodBlockCount = BLOCKS;
	DefineComponent(component, id, &PRIVATE_TARVO_UNIT, 0);
	DefineClass(definition, id, &PRIVATE_TARVO_UNIT, CLASSKIND::ABSTRACT, &component, &superclass);
}

const bool defined = [] {
	ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);
	RegisterModuleDeclarationByName(&dictionarySuperclass, EntityBase::KIND::OBJECT, DATA_DICTIONARY_OBJECT_EMPTY_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	// The input base is both defined here and, through this declaration, the superclass of the
	// input-output base. Both declarations are registered before the definitions that point at
	// them.
	RegisterModuleDeclarationByName(&inputBaseSuperclass, EntityBase::KIND::OBJECT, INPUT_STREAM_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	DefineStreamBase(inputBaseComponent, inputBaseClass, INPUT_STREAM_BASE_CLASS_ID, dictionarySuperclass, inputInterfaces, inputBlocks);
	DefineStreamBase(outputBaseComponent, outputBaseClass, OUTPUT_STREAM_BASE_CLASS_ID, dictionarySuperclass, outputInterfaces, outputBlocks);
	DefineStreamBase(inOutputBaseComponent, inOutputBaseClass, IN_OUTPUT_STREAM_BASE_CLASS_ID, inputBaseSuperclass, inOutputInterfaces,
		inOutputBlocks);
	return true;
}();

} // namespace

} // namespace tarvo
