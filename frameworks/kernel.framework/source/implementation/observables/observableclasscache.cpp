// The process-wide cache of observable classes behind
// "tarvo.ObservableStaticInterface#1": one class per name, base class and
// combiner, composed on first use and then found without a lock.
#include <utility>

#include "implementation/kernelmodule.h"
#include "implementation/observables/observable_impl.h"
#include "implementation/staticimplementation.h"
#include "tarvo/baseref.h"
#include "tarvo/concurrenthashmap.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/interfaceimplementation.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr SourceLocation ALLOC_LOCATION{"observable_impl", 214, nullptr};
constexpr Int CACHE_BUCKETS = 16;
constexpr UInt COUNTED_TEXT_BIT = UInt(1) << 51;

struct ClassKey
{
	Id _name;
	ClassImpl* _base;
	const ComponentDescriptor* _combiner;
};

struct ClassKeyHash
{
	static UInt Hash(const ClassKey& key)
	{
		return ((key._name.GetWord() & ~COUNTED_TEXT_BIT) + MixHashBits(reinterpret_cast<UInt>(key._base))) * 31 +
			MixHashBits(reinterpret_cast<UInt>(key._combiner));
	}
};

struct ClassKeyEqual
{
	static Bool Equal(const ClassKey& a, const ClassKey& b) { return a._base == b._base && a._combiner == b._combiner && a._name == b._name; }
};

// The cache's strong reference to a composed class.
struct CachedClass
{
	explicit CachedClass(ClassImpl* classRecord) : _class(classRecord) {}
	CachedClass(CachedClass&& src) noexcept : _class(std::exchange(src._class, nullptr)) {}
	CachedClass(const CachedClass&) = delete;
	CachedClass& operator=(const CachedClass&) = delete;
	~CachedClass()
	{
		if (_class)
			ReleaseClassRef(_class);
	}

	ClassImpl* _class;
};

using ClassCache = ConcurrentHashMap<ClassKey, CachedClass, ClassKeyHash, ClassKeyEqual>;

// Its destructor is the process-exit clear.
ClassCache classCache(CACHE_BUCKETS);

// A new class of the name derived from the base class with the combiner
// added, with one reference; null on any failure.
ClassImpl* ComposeClass(const Id& name, ClassImpl* baseClass, const ComponentDescriptor* combiner)
{
	ClassImpl* composed = classInterfaceTable.Alloc(name, 0);
	if (!composed)
	{
		// The error stays with the thread; the null class tells the caller.
		static_cast<void>(CreateErrorAtLocation(&ALLOC_LOCATION, ERRORKIND::OUT_OF_MEMORY));
		return nullptr;
	}
	AddReference(composed);
	if (classInterfaceTable.AddSuperClass(composed, baseClass) || classInterfaceTable.AddComponent(composed, combiner)._error)
	{
		ReleaseClassRef(composed);
		return nullptr;
	}
	return composed;
}

} // namespace

namespace ObservableStaticImpl
{

ClassImpl* CreateObservable(const Id& name, ClassImpl* baseClass, const ComponentDescriptor* combiner)
{
	const ClassKey key{name, baseClass, combiner};
	if (auto* node = classCache.Find(key))
		return node->_value._class;
	ClassImpl* composed = ComposeClass(name, baseClass, combiner);
	if (!composed)
		return nullptr;
	Bool created = false;
	// When another thread linked the same key first, ours is released and
	// its class is the one.
	auto inserted = classCache.FindOrInsert(key, CachedClass(composed), created);
	return inserted._node ? inserted._node->_value._class : nullptr;
}

ErrorMarker ReserveClassCache()
{
	return classCache.Reserve();
}

void ClearClassCache()
{
	classCache.Clear();
}

Int GetClassCacheBucketCount()
{
	return classCache.IsReserved() ? classCache.GetBucketCount() : 0;
}

} // namespace ObservableStaticImpl

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.ObservableStaticInterface#1";

using RegisteredImplementation = StaticImplementation<MethodSlot[1], 1>;

RegisteredImplementation observableStaticImplementation{{reinterpret_cast<MethodSlot>(&ObservableStaticImpl::CreateObservable)}, {}};

Bool StartClassCache()
{
	return ObservableStaticImpl::ReserveClassCache() == nullptr;
}

void StopClassCache()
{
	ObservableStaticImpl::ClearClassCache();
}

InitializationEntity classCacheInitialization{};

const bool observableStaticRegistered = [] {
	DefineStaticImplementation(observableStaticImplementation,
		{INTERFACE_ID, "tarvo.ObservableStaticInterface", "ObservableStaticImpl", 0,
			nullptr, nullptr, nullptr, nullptr},
		observableStaticInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	DefineInitialization(&classCacheInitialization, TARVO_UNIT_PATH, &StartClassCache, &StopClassCache, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

} // namespace tarvo
