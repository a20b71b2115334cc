/*
 * Keeps one process-wide map of extension points by id and, inside each point, a map of values
 * plus an id array sorted by IdLess. FindExtensionPoint tries a small lock-free table of recent
 * points, then the map under a shared lock, and makes a missing point under the exclusive lock.
 * Adding and removing keep a point's map and array in step and take no lock.
 * InitExtensionPointRegistry must run first: without a registry no point is found or made. A
 * static initialiser registers the functions as two interface implementations; the first one's
 * start and stop create and free the registry.
 */
#include <atomic>
#include <cstring>
#include <new>
#include <mutex>
#include <shared_mutex>

#include "implementation/objectmodel/extensionpoint.h"
#include "implementation/kernelmodule.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/debugoutput.h"
#include "tarvo/errorlocation.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

using Registry = HashMap<Id, ExtensionPoint>;

constexpr Int REGISTRY_CAPACITY = 100;
// Any kind without a class of its own makes "tarvo.UnknownErrorObject".
constexpr ErrorKind UNKNOWN_ERROR = 99;
// Where the registry start reports its two failures.
constexpr Int REGISTRY_RECORD_LINE = 132;
constexpr Int REGISTRY_BUCKETS_LINE = 139;

constinit Registry* registry = nullptr;

// Points found lately, by the low bits of their id's hash, so that finding
// them again takes no lock. A point neither moves nor goes before the
// registry is freed, and freeing it empties these first.
constexpr Int RECENT_POINTS = 16;
constinit std::atomic<Registry::Node*> recentPoints[RECENT_POINTS]{};

// Masking with 15 picks one of 16 slots, so RECENT_POINTS must stay a power of two: a hash of 35
// gives slot 3. Points that share a slot overwrite each other, which costs only a slower lookup.
std::atomic<Registry::Node*>& RecentPoint(const Id& id)
{
	return recentPoints[id.GetHashCode() & (RECENT_POINTS - 1)];
}

// Counts the starts, stops, adds and removals, each after its change.
constinit std::atomic<UInt> registryChanges{0};

// The release order pairs with the acquire load in GetExtensionRegistryChanges, so a reader that
// sees the new count also sees the change it stands for.
void CountChange()
{
	registryChanges.fetch_add(1, std::memory_order_release);
}

std::shared_mutex& RegistryLock()
{
	static std::shared_mutex lock;
	return lock;
}

ErrorMarker OutOfMemory()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

// The position of id in the point's order, or where it would go.
Int LowerBound(const BaseArray<Id>& order, const Id& id)
{
	// Binary search: ids before low are less than id, those from high on are not. With a, c, e and
	// id d, low goes from 0 to 2, then high drops to 2, where d belongs.
	Int low = 0;
	Int high = order.GetCount();
	while (low < high)
	{
		const Int middle = low + (high - low) / 2;
		if (IdLess(order[middle], id))
			low = middle + 1;
		else
			high = middle;
	}
	return low;
}

// The entry with the part of id after "point:", if id has that form.
HashMapNode<Id, Data>* FindQualified(const ExtensionPoint* point, const Id& id)
{
	// For the point "tarvo.A" (7 characters), "tarvo.A:x" has length 9 and looks up "x";
	// "tarvo.A:" has length 8, not more than 7 + 1, and is refused. The length test also keeps
	// memcmp and text[pointLength] within the text.
	const char* text = id.GetCString();
	const char* pointText = point->_id.GetCString();
	const Int pointLength = point->_id.GetLength();
	if (!text || !pointText || id.GetLength() <= pointLength + 1)
		return nullptr;
	if (memcmp(text, pointText, size_t(pointLength)) != 0 || text[pointLength] != ':')
		return nullptr;
	const char* entry = text + pointLength + 1;
	return point->_extensions.Find(Id(entry));
}

} // namespace

Bool IdLess(const Id& a, const Id& b)
{
	// strcmp must not see null, so ids without text are settled first. Two of them count as equal,
	// neither being less, as a sort requires.
	if (!a.GetCString())
		return b.GetCString() != nullptr;
	if (!b.GetCString())
		return false;
	return strcmp(a.GetCString(), b.GetCString()) < 0;
}

const Id* GetId(const ExtensionPoint* point)
{
	return &point->_id;
}

namespace
{

ErrorMarker InsertExtension(ExtensionPoint* point, const Id& id, const Data& value)
{
	Bool created = false;
	const auto entry = point->_extensions.FindOrInsert(id, created);
	if (!entry._node)
		return entry._error;
	// A duplicate is reported with the class callers have always seen.
	if (!created)
		return OutOfMemory();
	const Int position = LowerBound(point->_order, id);
	if (position < point->_order.GetCount() && point->_order[position] == id)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, UNKNOWN_ERROR);
	// Without room in the array the map entry is taken back, so that map and array go on holding
	// the same ids.
	if (!point->_order.Insert(position, id))
	{
		point->_extensions.Erase(id);
		return OutOfMemory();
	}
	// An empty value is allowed: the entry exists and is counted, with the empty Data its node was
	// made with.
	if (value.IsEmpty())
		return nullptr;
	return entry._node->_value.Set(value.GetType(), value.GetTypedPtr(value.GetType()));
}

} // namespace

ErrorMarker AddExtension(ExtensionPoint* point, const Id& id, const Data& value)
{
	// The change is counted whatever the result, so a failed add may cause a needless fresh lookup
	// but not a stale answer.
	const ErrorMarker error = InsertExtension(point, id, value);
	CountChange();
	return error;
}

const Data* FindExtension(const ExtensionPoint* point, const Id& id)
{
	if (const auto* node = point->_extensions.Find(id))
		return &node->_value;
	if (const auto* node = FindQualified(point, id))
		return &node->_value;
	return nullptr;
}

Int GetExtensionCount(const ExtensionPoint* point)
{
	return point->_extensions.GetCount();
}

const ExtensionEntry* FindEntry(const ExtensionPoint* point, const Id& id)
{
	const auto* node = point->_extensions.Find(id);
	// No copy is made: the node's key and value are read in place as an ExtensionEntry, so the
	// value must follow the key at the same offset in both types.
	return node ? reinterpret_cast<const ExtensionEntry*>(&node->_key) : nullptr;
}

Bool RemoveExtension(ExtensionPoint* point, const Id& id)
{
	if (!point->_extensions.Erase(id))
		return false;
	CountChange();
	const Int position = LowerBound(point->_order, id);
	if (position < point->_order.GetCount() && point->_order[position] == id)
		// In range: cannot fail.
		static_cast<void>(point->_order.Erase(position));
	return true;
}

ExtensionIterator* CreateIterator(ExtensionPoint* point)
{
	void* memory = systemMethodTable.Alloc(Int(sizeof(ExtensionIterator)), TARVO_SOURCE_LOCATION);
	if (!memory)
		return nullptr;
	// An empty point gives begin equal to end, so HasValue is false at once. The caller owns the
	// iterator and gives it back through FreeIterator.
	return new (memory) ExtensionIterator{&point->_extensions, point->_order.begin(), point->_order.end()};
}

ExtensionPoint* FindExtensionPoint(const Id& id)
{
	// The acquire load pairs with the release stores below, so a node found here is seen fully
	// built, its _id included. The id is compared because different ids can share the slot.
	std::atomic<Registry::Node*>& recent = RecentPoint(id);
	if (Registry::Node* node = recent.load(std::memory_order_acquire); node && node->_key == id)
		return &node->_value;
	{
		std::shared_lock lock(RegistryLock());
		if (!registry)
			return nullptr;
		if (auto* node = registry->Find(id))
		{
			recent.store(node, std::memory_order_release);
			return &node->_value;
		}
	}
	// The shared lock is gone before this one is taken, so another thread may have freed the
	// registry or made the same point in between. Both are looked at again: for an existing point
	// FindOrInsert gives its node and created stays false.
	std::unique_lock lock(RegistryLock());
	if (!registry)
		return nullptr;
	Bool created = false;
	const auto entry = registry->FindOrInsert(id, created);
	if (!entry._node)
		return nullptr;
	if (created)
		entry._node->_value._id = id;
	recent.store(entry._node, std::memory_order_release);
	return &entry._node->_value;
}

void FreeIterator(ExtensionIterator* iterator)
{
	systemMethodTable.FreeObject(iterator, [](void*) {});
}

Bool HasValue(const ExtensionIterator* iterator)
{
	return iterator->_position != iterator->_end;
}

void MoveToNext(ExtensionIterator* iterator)
{
	++iterator->_position;
}

const Id* GetIteratorId(const ExtensionIterator* iterator)
{
	return iterator->_position;
}

const Data* GetCurrent(const ExtensionIterator* iterator)
{
	// The value is looked up by the current id on each call. The caller must have checked
	// HasValue, as _position is read without a test.
	const auto* node = iterator->_extensions->Find(*iterator->_position);
	return node ? &node->_value : nullptr;
}

ErrorMarker InitExtensionPointRegistry()
{
	std::unique_lock lock(RegistryLock());
	if (registry)
		return nullptr;
	void* memory = systemMethodTable.Alloc(Int(sizeof(Registry)), TARVO_SOURCE_LOCATION);
	if (!memory)
	{
		ReportStop("Stop", REGISTRY_RECORD_LINE, __FILE__);
		return OutOfMemory();
	}
	auto* made = new (memory) Registry(Registry::DEFAULT_LOAD_FACTOR);
	if (!made->SetCapacityHint(REGISTRY_CAPACITY))
	{
		made->~Registry();
		systemMethodTable.Free(made);
		ReportStop("Stop", REGISTRY_BUCKETS_LINE, __FILE__);
		return OutOfMemory();
	}
	// Set only after the buckets exist, so a failed start leaves it null and a later start can try
	// again.
	registry = made;
	CountChange();
	return nullptr;
}

void FreeExtensionPointRegistry()
{
	std::unique_lock lock(RegistryLock());
	if (!registry)
		return;
	for (std::atomic<Registry::Node*>& recent : recentPoints)
		recent.store(nullptr, std::memory_order_relaxed);
	// Each node's point frees its extensions, order and id with it.
	registry->~Registry();
	systemMethodTable.Free(registry);
	registry = nullptr;
	CountChange();
}

UInt GetExtensionRegistryChanges()
{
	return registryChanges.load(std::memory_order_acquire);
}

Int internal::GetExtensionRegistryBucketCount()
{
	std::shared_lock lock(RegistryLock());
	return registry ? registry->GetBucketCount() : 0;
}

void ForEachExtensionPoint(ExtensionPointVisitor visitor, void* context)
{
	std::shared_lock lock(RegistryLock());
	if (!registry)
		return;
	for (auto& node : *registry)
		visitor(node.GetKey(), &node.GetValue(), context);
}

namespace
{

constexpr const char* POINT_INTERFACE_ID = "tarvo.ExtensionPointInterface#1";
constexpr const char* ITERATOR_INTERFACE_ID = "tarvo.ExtensionIteratorInterface#1";
constexpr Int POINT_SLOT_COUNT = 8;
constexpr Int ITERATOR_SLOT_COUNT = 5;

// Each implementation's function slots lie right before its record.
struct ExtensionPointImplementation
{
	ExtensionPointInterfaceTable _slots;
	InterfaceImplementation _record;
};

struct ExtensionIteratorImplementation
{
	ExtensionIteratorInterfaceTable _slots;
	InterfaceImplementation _record;
};

// DefineImplementation receives each table as a plain array of slots, so the table must hold
// exactly as many pointers as its slot count says: 8 and 5.
static_assert(sizeof(ExtensionPointInterfaceTable) == POINT_SLOT_COUNT * sizeof(MethodSlot));
static_assert(sizeof(ExtensionIteratorInterfaceTable) == ITERATOR_SLOT_COUNT * sizeof(MethodSlot));

constinit ExtensionPointImplementation extensionPointImpl{};
constinit ExtensionIteratorImplementation extensionIteratorImpl{};

// The registry lives from the implementation's start to its stop.
InterfaceStart StartExtensionPoints(InterfaceImplementation* /*implementation*/)
{
	return {InitExtensionPointRegistry(), nullptr};
}

void StopExtensionPoints(InterfaceImplementation* /*implementation*/)
{
	FreeExtensionPointRegistry();
}

// Iterators need nothing started: the status word the bindings receive stays clear.
InterfaceStart StartExtensionIterators(InterfaceImplementation* /*implementation*/)
{
	return {nullptr, nullptr};
}

void DefineImplementation(InterfaceImplementation& record, const char* id, const char* configurationKey, const char* name, MethodSlot* functions,
	const UInt* methodHashes, Int slotCount, InterfaceStartFunction start, InterfaceStopFunction stop)
{
	record._configurationKey = configurationKey;
	record._implementationName = name;
	record._functions = functions;
	record._methodHashes = methodHashes;
	record._slotCount = slotCount;
	record._start = start;
	record._stop = stop;
	DefineEntity(&record, EntityBase::KIND::INTERFACE, Id(id), &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH, 0);
}

// Runs during static initialisation. Both implementation objects are constinit, so no later
// constructor can wipe what is filled in here.
const bool registered = [] {
	ExtensionPointInterfaceTable& points = extensionPointImpl._slots;
	points.GetId = &GetId;
	points.AddExtension = &AddExtension;
	points.FindExtension = &FindExtension;
	points.GetExtensionCount = &GetExtensionCount;
	points.FindEntry = &FindEntry;
	points.RemoveExtension = &RemoveExtension;
	points.CreateIterator = &CreateIterator;
	points.FindExtensionPoint = &FindExtensionPoint;
	DefineImplementation(extensionPointImpl._record, POINT_INTERFACE_ID, "tarvo.ExtensionPointInterface", "ExtensionPointImpl",
		reinterpret_cast<MethodSlot*>(&points), extensionPointInterfaceMethodHashes, POINT_SLOT_COUNT, &StartExtensionPoints, &StopExtensionPoints);

	ExtensionIteratorInterfaceTable& iterators = extensionIteratorImpl._slots;
	iterators.Free = &FreeIterator;
	iterators.HasValue = &HasValue;
	iterators.MoveToNext = &MoveToNext;
	iterators.GetId = &GetIteratorId;
	iterators.GetCurrent = &GetCurrent;
	DefineImplementation(extensionIteratorImpl._record, ITERATOR_INTERFACE_ID, "tarvo.ExtensionIteratorInterface", "ExtensionIteratorImpl",
		reinterpret_cast<MethodSlot*>(&iterators), extensionIteratorInterfaceMethodHashes, ITERATOR_SLOT_COUNT, &StartExtensionIterators, nullptr);
	return true;
}();

struct ReleaseAtExit
{
	~ReleaseAtExit()
	{
		ReleaseEntityId(&extensionIteratorImpl._record);
		ReleaseEntityId(&extensionPointImpl._record);
	}
} releaseAtExit;

} // namespace

const InterfaceImplementation& GetExtensionPointImplementationRecord()
{
	return extensionPointImpl._record;
}

const InterfaceImplementation& GetExtensionIteratorImplementationRecord()
{
	return extensionIteratorImpl._record;
}

} // namespace tarvo
