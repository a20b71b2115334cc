// "net.tarvo.core.BlockInputStream": an input stream over a block of memory
// that already holds the data, made by "tarvo.InputStreamInterface.FromBlock".
// It is no stream base subclass: releasing it does not close it.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

#include "implementation/io/iofactoryobject.h"
#include "implementation/io/urlsupport.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/usedentities.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/entity.h"
#include "tarvo/iostreams.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/system.h"

// A factory creates the stream object, finds the component's data inside it and stores the block's
// address, size and ownership there. Reads, seeks and skips then work on a position alone and copy
// straight from the block. Closing and destruction share one step that frees the block if the
// stream owns it. Static initialisation defines the component, then the class, then the factory
// that creates objects of that class.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

struct BlockStreamData
{
	void* _self;
	// Null before the factory fills the stream in and again after Close.
	const UChar* _data;
	Int _size;
	// Never negative.
	Int _position;
	// The stream frees the block.
	Bool _owned;
};

BlockStreamData* StreamOf(void* data)
{
	return static_cast<BlockStreamData*>(data);
}

// Clears the pointer and the flag after freeing, so that Close followed by destruction frees the
// block once. A block that is not owned is merely forgotten.
void FreeOwnedBlock(BlockStreamData* self)
{
	if (self->_owned && self->_data)
		systemMethodTable.Free(const_cast<UChar*>(self->_data));
	self->_data = nullptr;
	self->_owned = false;
}

void Construct(void* data)
{
	// Built in place in memory the object already has. With _owned false, a stream that was never
	// filled in has nothing to free.
	new (data) BlockStreamData{nullptr, nullptr, 0, 0, false};
}

void Destruct(void* data)
{
	FreeOwnedBlock(StreamOf(data));
	StreamOf(data)->~BlockStreamData();
}

ErrorMarker Outside(const SourceLocation* location)
{
	return IllegalArgumentError(location, GetStringLiteral("Position before the block."));
}

Result<Int> GetStreamLength(void* data)
{
	return {nullptr, StreamOf(data)->_size};
}

Result<Int> GetPosition(void* data)
{
	return {nullptr, StreamOf(data)->_position};
}

// Size and position go to 0 along with the block, so a later read finds the end and returns 0
// bytes instead of touching freed memory.
ErrorMarker Close(void* data)
{
	BlockStreamData* self = StreamOf(data);
	FreeOwnedBlock(self);
	self->_size = 0;
	self->_position = 0;
	return nullptr;
}

Bool SeekSupported(void*)
{
	return true;
}

// Beyond the end is allowed (nothing is read there), before the start not.
ErrorMarker Seek(void* data, Int position)
{
	if (position < 0)
		return Outside(TARVO_SOURCE_LOCATION);
	StreamOf(data)->_position = position;
	return nullptr;
}

void DisableBuffering(void*) {}

Result<Int> BytesAvailable(void* data)
{
	// After a seek beyond the end the difference would be negative; 0 is returned instead.
	const BlockStreamData* self = StreamOf(data);
	return {nullptr, self->_position < self->_size ? self->_size - self->_position : 0};
}

// Delivers at most what is left. With size 100 and position 90, a request for 50 copies 10 bytes
// and moves to 100; the next request returns 0 without an error.
Result<Int> ReadEOS(void* data, void* buffer, Int count)
{
	BlockStreamData* self = StreamOf(data);
	const Int left = self->_position < self->_size ? self->_size - self->_position : 0;
	const Int n = count < left ? count : left;
	if (n <= 0)
		return {nullptr, 0};
	// With a null buffer nothing is copied, but the position still moves and the count is
	// reported.
	if (buffer && self->_data)
		std::memcpy(buffer, self->_data + self->_position, size_t(n));
	self->_position += n;
	return {nullptr, n};
}

// The result must stay at or after the start and must not overflow.
ErrorMarker Skip(void* data, Int distance)
{
	BlockStreamData* self = StreamOf(data);
	// Both limits are worked out from the position, which is not negative, so neither subtraction
	// can overflow. At position 30 a distance of -30 is accepted and -31 refused. Passing the end
	// is allowed, as in Seek.
	if (distance < -self->_position || distance > INT64_MAX - self->_position)
		return Outside(TARVO_SOURCE_LOCATION);
	self->_position += distance;
	return nullptr;
}

const MethodSlot baseMethods[] = {AsMethodSlot(&GetStreamLength), AsMethodSlot(&GetPosition), AsMethodSlot(&Close), AsMethodSlot(&SeekSupported),
	AsMethodSlot(&Seek), AsMethodSlot(&DisableBuffering)};
const MethodSlot inputMethods[] = {AsMethodSlot(&BytesAvailable), AsMethodSlot(&ReadEOS), AsMethodSlot(&Skip)};
const ComponentMethods streamBlocks[] = {
	{&baseStreamInterfaceDeclaration, baseMethods, Int(std::size(baseMethods))},
	{&inputStreamInterfaceDeclaration, inputMethods, Int(std::size(inputMethods))},
};
const ObjectInterfaceDeclaration* const streamInterfaces[] = {&baseStreamInterfaceDeclaration, &inputStreamInterfaceDeclaration};

ComponentDefinition blockStreamComponent{};
ClassDefinition blockStreamClass{};

// The factory's creation: a new stream over the block, or the error.
Result<InputStreamInterface*>& CreateFromBlock(Result<InputStreamInterface*>& out, const DelegateBase*, const FactoryObject*, const void* data,
	Int size, Bool owned)
{
	const Result<void*> created = NewObjectOf(blockStreamClass._class);
	// On this path the block has not been touched: even with owned set it still belongs to the
	// caller.
	if (created._error)
	{
		out = {created._error, nullptr};
		return out;
	}
	// The component's data lies at an offset inside the object, so the object pointer itself
	// cannot be used as BlockStreamData.
	const ComponentInfo* info = FindInterfaceEntry(GetMTable(created._value), &blockStreamComponent);
	BlockStreamData* self = StreamOf(static_cast<char*>(created._value) + info->_offset);
	FreeOwnedBlock(self);
	self->_data = static_cast<const UChar*>(data);
	self->_size = size;
	self->_position = 0;
	// From here on an owned block is freed through the system method table, so it must come from
	// the matching allocator.
	self->_owned = owned;
	out = {nullptr, static_cast<InputStreamInterface*>(created._value)};
	return out;
}

constexpr const char* BLOCK_STREAM_ID = "net.tarvo.core.BlockInputStream";

constexpr UsedEntity USED_ENTITIES[] = {
	{true, "tarvo.FactoryFactory#1", "tarvo/factory"},
	{false, DATA_DICTIONARY_OBJECT_EMPTY_CLASS_ID, "tarvo/datadictionaryobject"},
};

constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
ObjectDeclaration dictionarySuperclass{};
FactoryObjectDefinition fromBlockFactory{};

const bool defined = [] {
	ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);
	DefineKernelComponent(blockStreamComponent, BLOCK_STREAM_ID, &PRIVATE_TARVO_UNIT,
		{&Construct, &Destruct, nullptr, nullptr, &CopyNotImplemented<&blockStreamComponent>}, Int(sizeof(BlockStreamData)),
		Int(alignof(BlockStreamData)), streamInterfaces, streamBlocks, Int(std::size(streamBlocks)), Int(std::size(streamInterfaces)));
	RegisterModuleDeclarationByName(&dictionarySuperclass, EntityBase::KIND::OBJECT, DATA_DICTIONARY_OBJECT_EMPTY_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	DefineClass(blockStreamClass, BLOCK_STREAM_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &blockStreamComponent, &dictionarySuperclass);
	// Assigning to the typed pointer first lets the compiler check the signature, which the cast
	// to void* would hide.
	InputStreamFromBlockFactory::Function function = &CreateFromBlock;
	DefineFactoryObject(fromBlockFactory, "tarvo.InputStreamInterface.FromBlock", reinterpret_cast<void*>(function), &PRIVATE_TARVO_UNIT,
		TARVO_UNIT_PATH);
	return true;
}();

} // namespace

} // namespace tarvo
