/*
 * Puts custom allocators behind a table of plain functions and registers that table while the
 * unit's statics are initialised. Creation builds a slot allocator in memory from the system table
 * and enters it in the list of custom allocators; its address then serves as the handle.
 * Allocations go to the allocator behind the handle, while frees and size queries go to the global
 * slot allocator. The reference operations of the registered type destroy an allocator with its
 * last reference, and the destructor takes it off the list.
 */
#include "memory/customallocator_impl.h"

#include <new>

#include "implementation/datatypes/interfacetype.h"
#include "implementation/datatypes/refusedcomparisons.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "tarvo/entity.h"
#include "tarvo/system.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

CustomAllocator::CustomAllocator() : SlotAllocator(false, true, &GetGlobalSlotAllocator())
{
}

CustomAllocator::~CustomAllocator()
{
	// Runs before the base destructor, so the list entry goes while the slot allocator is still
	// whole.
	RemoveCustomAllocator(this);
}

namespace
{

CustomAllocator* Of(CustomAllocatorObject* allocator)
{
	// Valid only for handles that Create returned: the cast checks nothing.
	return reinterpret_cast<CustomAllocator*>(allocator);
}

void DestroyRecord(void* record)
{
	// A destructor's address cannot be taken, so FreeObject gets this function instead.
	static_cast<CustomAllocator*>(record)->~CustomAllocator();
}

} // namespace

namespace CustomAllocatorImpl
{

void Destroy(CustomAllocatorObject* allocator)
{
	if (allocator)
		systemMethodTable.FreeObject(allocator, &DestroyRecord);
}

CustomAllocatorObject* Create(const SourceLocation* location)
{
	void* record = systemMethodTable.Alloc(sizeof(CustomAllocator), location);
	if (!record)
		return nullptr;
	// Constructed before it enters the list, so that the list holds no raw memory.
	auto* allocator = new (record) CustomAllocator();
	AppendCustomAllocator(allocator);
	return reinterpret_cast<CustomAllocatorObject*>(allocator);
}

void* Alloc(CustomAllocatorObject* allocator, Int size, const SourceLocation* location)
{
	return Of(allocator)->Alloc(size, false, location);
}

void* AllocClear(CustomAllocatorObject* allocator, Int size, const SourceLocation* location)
{
	return Of(allocator)->Alloc(size, true, location);
}

void* Realloc(CustomAllocatorObject* allocator, void* block, Int size, const SourceLocation* location)
{
	return Of(allocator)->Realloc(block, size, location);
}

void* AllocWithFlags(CustomAllocatorObject* allocator, Int size, Int32 clear, const SourceLocation* location)
{
	// Only the low byte is the flag: 0x100 leaves the block uncleared, 0x101 clears it.
	return Of(allocator)->Alloc(size, (clear & 0xff) != 0, location);
}

void Free(CustomAllocatorObject* /*allocator*/, void* block)
{
	// The handle is not needed: each custom allocator is constructed on the global slot allocator,
	// which takes the block back.
	GetGlobalSlotAllocator().Free(block);
}

Int GetBlockSize(CustomAllocatorObject* /*allocator*/, const void* block)
{
	return GetGlobalSlotAllocator().GetBlockSize(block);
}

} // namespace CustomAllocatorImpl

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.CustomAllocatorInterface#1";
constexpr Int SLOT_COUNT = 8;
// Reference kind 3: the allocators are counted objects.
constexpr UInt32 INTERFACE_FLAGS = 0x300000;

// The function slots lie right before the implementation record.
using RegisteredImplementation = StaticImplementation<MethodSlot[SLOT_COUNT], SLOT_COUNT>;

// Position decides which function a slot reaches, from Destroy at 0 to GetBlockSize at 7, so the
// order must stay.
RegisteredImplementation customAllocatorImplementation{
	{reinterpret_cast<MethodSlot>(&CustomAllocatorImpl::Destroy), reinterpret_cast<MethodSlot>(&CustomAllocatorImpl::Create),
		reinterpret_cast<MethodSlot>(&CustomAllocatorImpl::Alloc), reinterpret_cast<MethodSlot>(&CustomAllocatorImpl::AllocClear),
		reinterpret_cast<MethodSlot>(&CustomAllocatorImpl::Realloc), reinterpret_cast<MethodSlot>(&CustomAllocatorImpl::AllocWithFlags),
		reinterpret_cast<MethodSlot>(&CustomAllocatorImpl::Free), reinterpret_cast<MethodSlot>(&CustomAllocatorImpl::GetBlockSize)},
	{}};

// Constant-initialised, so no static initialiser that runs later can overwrite the type once it is
// built.
constinit DataType customAllocatorType{};

// References count the allocator; the last one destroys it.
void FillCustomAllocatorOperations(DataTypeOperations& operations)
{
	CountObjectReferences<CustomAllocatorObject, &CustomAllocatorImpl::Destroy>(operations);
	RefuseComparisons(operations);
}

void BuildCustomAllocatorType(DataType* type, const Id& id, InterfaceImplementation* implementation)
{
	BuildInterfaceType(type, id, implementation, &FillCustomAllocatorOperations);
}

// The interface has no default object.
InterfaceStart StartCustomAllocators(InterfaceImplementation* /*implementation*/)
{
	return {nullptr, nullptr};
}

// The value carries nothing; initialising it is what makes the registration run.
const bool customAllocatorRegistered = [] {
	DefineStaticImplementation(customAllocatorImplementation,
		{INTERFACE_ID, "tarvo.CustomAllocatorInterface", "CustomAllocatorImpl", INTERFACE_FLAGS, &BuildCustomAllocatorType,
			&customAllocatorType, &StartCustomAllocators, nullptr},
		customAllocatorInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

} // namespace

InterfaceImplementation& GetCustomAllocatorImplementationRecord()
{
	return customAllocatorImplementation._record;
}

} // namespace tarvo
