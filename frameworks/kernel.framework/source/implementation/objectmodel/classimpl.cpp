/*
 * Keeps the record of one class, from its allocation in one block with its method table to its
 * release. Alloc makes an empty record, AddComponentWithFlag gives a component its offset, record
 * and interfaces, and Finalize has BuildClass lay out the result and then publishes a short way to
 * create instances. Components are held twice: as records in bucket storage, and in a list in
 * class order whose pointers are set anew after an insert or a removal. Adding is refused once the
 * state is FINALIZED, so components come first. Callbacks have a lock of their own and do not
 * depend on that state.
 */
#include "implementation/objectmodel/classimpl.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "implementation/objectmodel/atformat.h"
#include "implementation/objectmodel/classbuild.h"
#include "implementation/objectmodel/entityhandlers.h"
#include "implementation/objectmodel/implementedinterfaces.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelmodule.h"
#include "tarvo/baseref.h"
#include "tarvo/declaration.h"
#include "tarvo/system.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

using FLAGS = EntityBase::FLAGS;

constexpr Int MAX_CLASS_PROXIES = 14;
// One pointer and one proxy handler: 8 + 64 = 72, the sum named by the assertion text in
// PlaceComponent.
constexpr Int PROXY_SIZE = 72;
constexpr Int PROXY_HANDLER_SIZE = 64;

// The file names and line numbers that errors and allocations report. They are fixed values and do
// not follow the lines of this file.
constexpr SourceLocation ALLOC_LOCATION{"object_impl", 215, nullptr};
constexpr SourceLocation FINALIZED_LOCATION{"object_impl", 454, nullptr};
constexpr SourceLocation UNINITIALIZED_LOCATION{"object_impl", 456, nullptr};
constexpr SourceLocation AFTER_FINAL_LOCATION{"object_impl", 462, nullptr};
constexpr SourceLocation CLASS_PROXY_FLAG_LOCATION{"object_impl", 482, nullptr};
constexpr SourceLocation CLASS_PROXY_LIMIT_LOCATION{"object_impl", 489, nullptr};
constexpr SourceLocation PROXY_SIZE_LOCATION{"object_impl", 498, nullptr};
constexpr SourceLocation PROXY_FLAG_LOCATION{"object_impl", 503, nullptr};
constexpr SourceLocation FLAG_LOCATION{"object_impl", 510, nullptr};
constexpr SourceLocation SUPER_MTABLE_LOCATION{"object_impl", 519, "SuperMTable"};
constexpr SourceLocation SUPER_MTABLE_FAILED_LOCATION{"object_impl", 523, nullptr};
constexpr SourceLocation NULL_SUPERCLASS_LOCATION{"object_impl", 546, nullptr};
constexpr SourceLocation COMPONENTS_ADDED_LOCATION{"object_impl", 318, nullptr};
constexpr SourceLocation HANDLER_LOCATION{"baseref", 170, nullptr};
constexpr SourceLocation INSERT_FAILED_LOCATION{"resultbase", 1002, nullptr};

Bool IsClassProxy(const ComponentDescriptor* descriptor)
{
	return (descriptor->_flags & FLAGS::CLASS_PROXY) != 0;
}

// The next multiple of alignment: (12 + 8 - 1) / 8 * 8 = 16, while 16 stays 16. An alignment of 0
// or 1 returns the value as it is, which also avoids a division by zero.
Int RoundUp(Int value, Int alignment)
{
	return alignment > 1 ? (value + alignment - 1) / alignment * alignment : value;
}

Result<Int> Failure(ErrorMarker error)
{
	return {error, 0};
}

// Every list entry points at the record whose index names it again.
void PointComponentsAtRecords(ClassImpl* cls)
{
	// The storage is walked in its own order; _index carries the class order across, so it must be
	// right in each record before this runs.
	for (Int i = 0; i < cls->_storage._count; ++i)
	{
		ComponentInfo* record = cls->_storage._records + i;
		cls->_components[record->_index] = record;
	}
}

// The record's heap blocks: its SuperMTable and, unless shared, its proxy handler.
void ReleaseRecordBlocks(ComponentInfo* record)
{
	systemMethodTable.Free(record->_superMTable);
	record->_superMTable = nullptr;
	// A component added with a flag holds a copy of its predecessor's handler pointer. Only the
	// record with flag 0 owns the handler, so the others just drop the pointer and it is not
	// destroyed twice.
	if (record->_sharesData == 0 && record->_proxyHandler)
	{
		static_cast<DelegateBase*>(record->_proxyHandler)->Destroy();
		systemMethodTable.Free(record->_proxyHandler);
	}
	record->_proxyHandler = nullptr;
}

void RebuildImplementedInterfaces(ClassImpl* cls)
{
	// Shrinking cannot fail.
	static_cast<void>(cls->_interfaces.Resize(0));
	for (ComponentInfo* component : cls->_components)
		EnterImplementedInterfaces(cls->_interfaces, component->_descriptor->_interfaces, component->_descriptor->_interfaceCount, false);
}

// Where a component goes, or the error that refuses it. _newHandler is true only for a handler
// allocated for this placement, which the caller must free if the insert fails.
struct Placement
{
	ErrorMarker _error;
	Int32 _offset;
	void* _handler;
	Bool _newHandler;
};

// The offset and proxy handler of a component about to be added (steps of
// the four kinds: proxy, ordinary, class proxy with and without flag).
Placement PlaceComponent(ClassImpl* cls, const ComponentDescriptor* descriptor, UInt8 flag)
{
	const ComponentInfo* last = cls->_components.IsEmpty() ? nullptr : cls->_components[cls->_components.GetCount() - 1];
	// The caller has already rounded the instance size up for a component with data, so this
	// offset is aligned. For an ordinary component without data it is provisional:
	// LayOutComponents replaces it when the class is built.
	const Int32 candidate = Int32(cls->_instanceSize);
	if (!IsClassProxy(descriptor))
	{
		if (descriptor->_flags & FLAGS::PROXY)
		{
			if (descriptor->_size != PROXY_SIZE)
				return {MakeKernelError(KERNELERROR::UNEXPECTED, &PROXY_SIZE_LOCATION,
							"Assertion component._size == SIZEOF(void*) + SIZEOF(reflection::ProxyHandler) failed. ", {}),
					0, nullptr, false};
			if (flag == 0)
				return {nullptr, candidate, nullptr, false};
			if (!last || !(last->_descriptor->_flags & FLAGS::PROXY))
				return {kernelErrors._create(KERNELERROR::ILLEGAL_STATE, &PROXY_FLAG_LOCATION, nullptr), 0, nullptr, false};
			// A flagged proxy lies on the data of the proxy just before it, so it takes that
			// offset and AddComponentWithFlag adds no size for it.
			return {nullptr, last->_offset, nullptr, false};
		}
		if (flag != 0)
			return {kernelErrors._create(KERNELERROR::ILLEGAL_ARGUMENT, &FLAG_LOCATION, nullptr), 0, nullptr, false};
		return {nullptr, candidate, nullptr, false};
	}
	if (flag != 0)
	{
		if (!last || !IsClassProxy(last->_descriptor))
			return {kernelErrors._create(KERNELERROR::ILLEGAL_STATE, &CLASS_PROXY_FLAG_LOCATION, nullptr), 0, nullptr, false};
		return {nullptr, last->_offset, last->_proxyHandler, false};
	}
	if (cls->_classProxyCount >= MAX_CLASS_PROXIES)
		return {MakeKernelError(KERNELERROR::ILLEGAL_STATE, &CLASS_PROXY_LIMIT_LOCATION, "You can't add more than @ class proxies to a class.",
					{std::to_string(MAX_CLASS_PROXIES).c_str()}),
			0, nullptr, false};
	void* handler = systemMethodTable.AllocClear(PROXY_HANDLER_SIZE, &HANDLER_LOCATION);
	if (!handler)
		return {kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, &HANDLER_LOCATION, nullptr), 0, nullptr, false};
	return {nullptr, GetClassProxyOffset(cls->_classProxyCount), handler, true};
}

// Appends the component to the class order and files its record in its bucket.
ComponentInfo* InsertComponent(ClassImpl* cls, const ComponentDescriptor* descriptor, const Placement& placement, UInt8 flag)
{
	// The list grows first, with an empty slot, because that can fail while nothing else has
	// changed. PointComponentsAtRecords fills the slot once the record exists.
	if (!cls->_components.Append(nullptr))
		return nullptr;
	const Bool classProxy = IsClassProxy(descriptor);
	ComponentInfo* record =
		InsertComponentRecord(cls->_storage, cls->_mtable, GetComponentBucket(descriptor, classProxy, placement._offset));
	if (!record)
	{
		// Shrinking cannot fail.
		static_cast<void>(cls->_components.Resize(cls->_components.GetCount() - 1));
		return nullptr;
	}
	record->_descriptor = descriptor;
	record->_offset = placement._offset;
	// The position in class order, which is the slot appended above. It has to be set before
	// PointComponentsAtRecords reads it.
	record->_index = Int16(cls->_components.GetCount() - 1);
	record->_sharesData = flag;
	record->_proxyHandler = placement._handler;
	if (classProxy)
		++cls->_classProxyCount;
	PointComponentsAtRecords(cls);
	return record;
}

} // namespace

Int GetClassMTableSize()
{
	// Never less than the table's head, even when no interface has been laid out yet.
	return std::max<Int>(GetMethodTableExtent(), Int(sizeof(MTable)));
}

ClassImpl* ClassImpl::Alloc(const Id& id, Int32 kind)
{
	const Int mtableSize = GetClassMTableSize();
	// The method table runs on past the end of ClassImpl in the same block. The constructor does
	// not reach that part, so the cleared memory is what makes its methods start out as missing.
	void* memory = systemMethodTable.AllocClear(Int(offsetof(ClassImpl, _mtable)) + mtableSize, &ALLOC_LOCATION);
	if (!memory)
		return nullptr;
	auto* cls = new (memory) ClassImpl();
	cls->_id = id;
	// The first word of an instance holds its method table pointer, so component data begins at
	// offset 8.
	cls->_instanceSize = 8;
	cls->_alignment = 8;
	cls->_kind = kind;
	cls->_nextCallbackNumber = 1;
	cls->_instanceLocation = {"object_impl", 756, cls->_id.GetCString()};
	cls->_mtable._class = cls;
	cls->_mtable._size = mtableSize;
	return cls;
}

const Id& ClassImpl::GetId(const ClassImpl* cls)
{
	return cls->_id;
}

UInt32 ClassImpl::GetKind(const ClassImpl* cls)
{
	return UInt32(cls->_kind);
}

ValueBlock ClassImpl::GetComponents(const ClassImpl* cls)
{
	// An empty class gives null and 0. Otherwise the block points into the class's own list, so it
	// should not be kept across a later add or removal.
	const Int count = cls->_components.GetCount();
	return {count ? cls->_components.GetFirst() : nullptr, count};
}

Result<Int> ClassImpl::AddComponent(ClassImpl* cls, const ComponentDescriptor* descriptor)
{
	return AddComponentWithFlag(cls, descriptor, 0);
}

// Returns the component's index in class order, or -1 without an error when the class already has
// it. A flag other than 0 makes a proxy or class proxy share the place of the one before it.
Result<Int> ClassImpl::AddComponentWithFlag(ClassImpl* cls, const ComponentDescriptor* descriptor, UInt8 flag)
{
	// A class being finalised is not yet FINALIZED, which lets BuildClass still add the object
	// component from inside the build.
	if (cls->_state.load(std::memory_order_acquire) == CLASSSTATE::FINALIZED)
		return Failure(MakeKernelError(KERNELERROR::ILLEGAL_STATE, &FINALIZED_LOCATION, "Class has already been finalized.", {}));
	if (!descriptor->_id.GetCString())
		return Failure(MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, &UNINITIALIZED_LOCATION, "Uninitialized component used as argument.", {}));
	// The object component comes first in a class, so the first component a caller adds normally
	// gets index 1. The call goes one level deep, as its descriptor is the object component
	// itself. If a later check fails, the object component stays.
	if (descriptor != &objectImplDescriptor && cls->_components.IsEmpty())
	{
		const Result<Int> first = AddComponentWithFlag(cls, &objectImplDescriptor, 0);
		if (first._error)
			return first;
	}
	const Bool classProxy = IsClassProxy(descriptor);
	if (!classProxy && !cls->_components.IsEmpty())
	{
		const ComponentDescriptor* last = cls->_components[cls->_components.GetCount() - 1]->_descriptor;
		if (last->_flags & FLAGS::FINAL)
			return Failure(MakeKernelError(KERNELERROR::ILLEGAL_STATE, &AFTER_FINAL_LOCATION, "Can't add component @ after final component @.",
				{IdText(descriptor->_id), IdText(last->_id)}));
	}
	// A descriptor is resolved on its first use, before its interfaces are looked up and entered.
	// It may be written here despite the const.
	if (!IsEntityInitialized(*descriptor))
		if (ErrorMarker error = ResolveDeclaration(const_cast<ComponentDescriptor*>(descriptor), cls->_id))
			return Failure(error);
	if (!classProxy && !cls->_components.IsEmpty() && TryFindInterfaceEntry(&cls->_mtable, descriptor))
		return {nullptr, -1};
	// This must come before PlaceComponent, which takes the size as the offset. After 4 bytes at
	// offset 8 the size is 12; a component of 16 bytes aligned to 8 then starts at 16 and leaves
	// 32.
	if (descriptor->_size > 0)
		cls->_instanceSize = RoundUp(cls->_instanceSize, descriptor->_alignment);
	const Placement placement = PlaceComponent(cls, descriptor, flag);
	if (placement._error)
		return Failure(placement._error);
	ComponentInfo* record = InsertComponent(cls, descriptor, placement, flag);
	if (!record)
	{
		// A shared handler still belongs to the preceding component, so only a new one is freed.
		if (placement._newHandler)
			systemMethodTable.Free(placement._handler);
		return Failure(kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, &INSERT_FAILED_LOCATION, nullptr));
	}
	const Int index = record->_index;
	if (descriptor->_mtableBlockSize > 0)
	{
		record->_superMTable = systemMethodTable.AllocClear(descriptor->_mtableBlockSize, &SUPER_MTABLE_LOCATION);
		if (!record->_superMTable)
		{
			RemoveLastComponent(cls);
			return Failure(kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, &SUPER_MTABLE_FAILED_LOCATION, nullptr));
		}
	}
	if (ErrorMarker error = EnterImplementedInterfaces(cls->_interfaces, descriptor->_interfaces, descriptor->_interfaceCount, false))
	{
		RemoveLastComponent(cls);
		return Failure(error);
	}
	// This waits until nothing more can fail, because RemoveLastComponent leaves the size and
	// alignment alone. A flagged component uses data already counted.
	if (flag == 0)
	{
		cls->_alignment = std::max(cls->_alignment, descriptor->_alignment);
		cls->_instanceSize += descriptor->_size;
	}
	return {nullptr, index};
}

void ClassImpl::RemoveLastComponent(ClassImpl* cls)
{
	const Int count = cls->_components.GetCount();
	if (count == 0)
		return;
	ComponentInfo* last = cls->_components[count - 1];
	const Bool classProxy = IsClassProxy(last->_descriptor);
	// The bucket is found from the same inputs as at the insert, and before the removal, since the
	// record cannot be read afterwards.
	const Int bucket = GetComponentBucket(last->_descriptor, classProxy, last->_offset);
	ReleaseRecordBlocks(last);
	RemoveComponentRecord(cls->_storage, cls->_mtable, last, bucket);
	// Shrinking cannot fail.
	static_cast<void>(cls->_components.Resize(count - 1));
	if (classProxy)
		--cls->_classProxyCount;
	PointComponentsAtRecords(cls);
	// The list is made again from the remaining components, which also clears entries left by an
	// add that failed halfway.
	RebuildImplementedInterfaces(cls);
}

ErrorMarker ClassImpl::FinalizeWithoutComponents(ClassImpl* cls)
{
	if (!cls->_components.IsEmpty())
		return MakeKernelError(KERNELERROR::ILLEGAL_STATE, &COMPONENTS_ADDED_LOCATION, "Components have already been added.", {});
	// Nothing is built here: the class gets no layout, instance plan or singleton, only its final
	// state.
	return FinalizeClassState(cls->_state, [] { return ErrorMarker(nullptr); });
}

Bool ClassImpl::IsFinalizedEmpty(const ClassImpl* cls)
{
	// BuildClass gives an empty class the object component, so a finalised class without
	// components normally went through FinalizeWithoutComponents.
	return IsFinalized(cls) && cls->_components.IsEmpty();
}

ErrorMarker ClassImpl::AddSuperClass(ClassImpl* cls, ClassImpl* superClass)
{
	if (!superClass)
	{
		// The error is made before the stop, so the caller still receives it if StopAt returns.
		const ErrorMarker error = MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, &NULL_SUPERCLASS_LOCATION, "Superclass is null", {});
		StopAt(NULL_SUPERCLASS_LOCATION.GetLine(), NULL_SUPERCLASS_LOCATION._file, "Superclass is null", {});
		return error;
	}
	for (const ComponentInfo* component : superClass->_components)
	{
		// Class proxies are not inherited. The other components go over in class order with their
		// flags, so that a sharing proxy follows the one it shares with. After an error, those
		// already added remain.
		if (IsClassProxy(component->_descriptor))
			continue;
		const Result<Int> added = AddComponentWithFlag(cls, component->_descriptor, component->_sharesData);
		if (added._error)
			return added._error;
	}
	return nullptr;
}

ErrorMarker ClassImpl::Finalize(ClassImpl* cls)
{
	// Stays null when the build fails, when the plan is not plain, or when the build does not run
	// in this call; _plainCreator is then left untouched.
	PlainCreator creator = nullptr;
	const ErrorMarker error = FinalizeClassState(cls->_state, [cls, &creator] {
		const ErrorMarker built = BuildClass(cls);
		creator = built ? nullptr : ChoosePlainCreator(cls);
		return built;
	});
	// After the state, by the builder: a creation that takes the short way
	// finds the class finalised.
	if (creator)
		cls->_plainCreator.store(creator, std::memory_order_release);
	return error;
}

Bool ClassImpl::IsFinalized(const ClassImpl* cls)
{
	return cls->_state.load(std::memory_order_acquire) == CLASSSTATE::FINALIZED;
}

const ImplementedInterfaceArray* ClassImpl::GetImplementedInterfaces(const ClassImpl* cls)
{
	return &cls->_interfaces;
}

const MTable* ClassImpl::GetMTable(const ClassImpl* cls)
{
	return &cls->_mtable;
}

// A block inside the header is refused as well: an interface that was never
// laid out has the offset 0, and its present byte would land on the class
// pointer.
UInt8* ClassImpl::SetMethodFlag(ClassImpl* cls, Int offset, Int /*size*/)
{
	// The table's size was fixed by Alloc, so an offset beyond it has no room in this class.
	if (offset < Int(sizeof(MTable)) || offset >= cls->_mtable._size)
		return nullptr;
	// Addressed from the record's start: the table's blocks lie beyond the
	// MTable head, in the record's allocation.
	UInt8* block = reinterpret_cast<UInt8*>(cls) + offsetof(ClassImpl, _mtable) + offset;
	*block = 1;
	// The byte set above marks the interface as present. The method entries follow after 8 bytes,
	// 16 bytes each, as ReportMissingMethods reads them: a block of 40 bytes holds (40 - 8) / 16 =
	// 2.
	return block;
}

Result<CallbackEntry> ClassImpl::AddCallbackEntry(ClassImpl* cls, const DelegateBase& callable)
{
	cls->_callbackLock.Lock();
	ClassCallback* entry = cls->_callbacks.Append();
	if (!entry)
	{
		cls->_callbackLock.Unlock();
		return {kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, &INSERT_FAILED_LOCATION, nullptr), {}};
	}
	// The callable is moved out of the caller's delegate despite the const, so the caller must not
	// count on its content afterwards.
	entry->_callable = std::move(const_cast<DelegateBase&>(callable));
	entry->_number = cls->_nextCallbackNumber++;
	// Copied under the lock: once it is released, another thread's add or removal may move the
	// entry.
	const Int number = entry->_number;
	cls->_callbackLock.Unlock();
	// The returned entry names the class, which gains a reference for it. RemoveCallbackEntry does
	// not release that reference itself.
	AddReference(cls);
	return {nullptr, {cls, number}};
}

void ClassImpl::RemoveCallbackEntry(ClassImpl* cls, const CallbackEntry& entry)
{
	cls->_callbackLock.Lock();
	// Numbers only count up, so the first match is the one. An entry already removed is not found,
	// and nothing happens.
	for (Int i = 0; i < cls->_callbacks.GetCount(); ++i)
		if (cls->_callbacks[i]._number == entry._number)
		{
			// In range: cannot fail.
			static_cast<void>(cls->_callbacks.Erase(i));
			break;
		}
	cls->_callbackLock.Unlock();
}

namespace
{

void DestroyClass(void* block)
{
	auto* cls = static_cast<ClassImpl*>(block);
	// The singleton goes first, because its free and destruct callbacks are found through the
	// components and the plan released below.
	if (cls->_singleton)
		DestroySingleton(cls);
	// Last first, so that sharing records drop their handler pointer before the owner destroys the
	// handler. The storage goes after this loop, as the list points into it.
	for (Int i = cls->_components.GetCount() - 1; i >= 0; --i)
		ReleaseRecordBlocks(cls->_components[i]);
	FreeComponentStorage(cls->_storage);
	// The members go last first: the lock is checked before the callbacks go.
	cls->~ClassImpl();
}

} // namespace

void ClassImpl::Free(ClassImpl* cls)
{
	// Instances counted in the parts may still hold the class.
	if (!FoldInstanceReferences(cls))
		return;
	systemMethodTable.FreeObject(cls, &DestroyClass);
}

} // namespace tarvo
