/*
 * Builds classes out of the proxy components that registered interfaces publish, and installs the
 * handlers that receive their calls. GetProxyClass turns a list of interfaces into a sorted set
 * including their bases, looks it up in the cache and builds a class on a miss; CreateProxyObject
 * then makes an object of such a class and puts the handler into component 1. The interfaces must
 * have been registered with reflection first, because their components are found through the
 * registry. The cache is shared by all callers and is read and changed under one lock.
 */
#include "implementation/objectmodel/reflectionproxy.h"

#include <cstdio>
#include <utility>

#include "implementation/errors/kernelerrors.h"
#include "implementation/objectmodel/atformat.h"
#include "implementation/objectmodel/reflectionregistry.h"
#include "implementation/objectmodel/sortedpointerset.h"
#include "tarvo/baseref.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/errorlocation.h"
#include "tarvo/hashmap.h"
#include "tarvo/spinlock.h"

namespace tarvo
{

namespace
{

using FLAGS = EntityBase::FLAGS;

constexpr Float64 CACHE_LOAD_FACTOR = 0.65;

// Keys enter the cache sorted.
struct ProxySetHash
{
	static UInt Hash(const SortedPointerSet& set) { return SortedPointerSet::GetSortedHashCode(set); }
};

struct ProxySetEqual
{
	// Equal counts plus containment make two sets equal. Without the count, {A, B, C} would match
	// {A, B}, as it contains both.
	static Bool Equal(const SortedPointerSet& a, const SortedPointerSet& b)
	{
		return a._count == b._count && SortedPointerSet::ContainsAllSorted(a, b);
	}
};

// The cache's own reference to a proxy class.
struct ProxyClassReference
{
	ProxyClassReference() = default;
	// Copying is forbidden because two holders of one counted reference would release it twice.
	ProxyClassReference(const ProxyClassReference&) = delete;
	ProxyClassReference& operator=(const ProxyClassReference&) = delete;
	~ProxyClassReference()
	{
		// The class is null between the insertion of the node and the assignment in GetProxyClass.
		if (_class)
			ReleaseClassRef(_class);
	}

	ClassImpl* _class = nullptr;
};

HashMap<SortedPointerSet, ProxyClassReference, ProxySetHash, ProxySetEqual> proxyClassCache(CACHE_LOAD_FACTOR);
// Guards proxyClassCache, including the count that numbers the classes.
Spinlock proxyCacheLock;

ErrorMarker OutOfMemory()
{
	return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
}

// The location comes from the caller, so the error points to the check that failed and not to this
// helper.
ErrorMarker Unfulfilled(const SourceLocation* location, const char* condition)
{
	return MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, location, "Illegal argument: Condition @ not fulfilled. ", {condition});
}

// Every class has it through its first component.
Bool IsBaseObjectInterface(const EntityBase* interface)
{
	// An interface may be given by its declaration or by the definition behind it, so both
	// addresses are compared.
	return interface == &objectDeclaration || interface == objectDeclaration._definition;
}

// The proxy component published with the interface's reflection class, or
// its class proxy.
Result<const ComponentDescriptor*> ProxyComponentOf(const EntityBase* interface, Bool classProxy)
{
	const char* id = IdText(interface->GetId());
	const ReflectionMember* member = FindReflectionMember(interface->GetId());
	// A missing record, a record that is no class, and a class without registration or proxy
	// component all end as a null component and give the same error.
	const auto* cls = member && member->_kind == REFLECTIONKIND::CLASS ? static_cast<const ReflectionClass*>(member) : nullptr;
	const ComponentDescriptor* component = cls && cls->_registration ? cls->_registration->_proxyComponent : nullptr;
	if (!component)
		return {MakeKernelError(KERNELERROR::UNSUPPORTED_ARGUMENT, TARVO_SOURCE_LOCATION, "Reflection for interface @ hasn't been registered.", {id}),
			nullptr};
	if (!classProxy)
		return {nullptr, component};
	if (!component->_classProxy)
		return {MakeKernelError(KERNELERROR::UNSUPPORTED_ARGUMENT, TARVO_SOURCE_LOCATION, "Class proxy for interface @ hasn't been initialized yet.",
					{id}),
			nullptr};
	return {nullptr, component->_classProxy};
}

// The components of the interfaces in order, all sharing the first one's
// data; on failure the class gets back to its earlier components.
Result<Int> AddProxyComponents(ClassImpl* cls, Bool classProxy, const EntityBase* const* interfaces, Int count)
{
	// Remembered for the way back: if the class had 1 component and the third new one fails, the
	// count is 3 and the two new ones are removed.
	const Int before = ClassImpl::GetComponents(cls)._count;
	Int first = -1;
	for (Int i = 0; i < count; ++i)
	{
		if (IsBaseObjectInterface(interfaces[i]))
			continue;
		const Result<const ComponentDescriptor*> component = ProxyComponentOf(interfaces[i], classProxy);
		ErrorMarker error = component._error;
		if (!error)
		{
			// The first component added passes 0 and the following ones 1, which makes them share
			// its data. Skipped interfaces don't count, so first stays negative until a component
			// has really been added.
			const Result<Int> added = ClassImpl::AddComponentWithFlag(cls, component._value, first < 0 ? 0 : 1);
			error = added._error;
			if (!error && first < 0)
				first = added._value;
		}
		if (error)
		{
			while (ClassImpl::GetComponents(cls)._count > before)
				ClassImpl::RemoveLastComponent(cls);
			return {error, 0};
		}
	}
	// Still -1 when the list was empty or held only the base object interface.
	return {nullptr, first};
}

// The component at the index when it carries the flag.
Result<ComponentInfo*> ProxyComponentAt(const ClassImpl* cls, Int componentIndex, UInt32 flag, const char* flagCondition,
	const SourceLocation* location)
{
	const ValueBlock components = ClassImpl::GetComponents(cls);
	// The cast turns a negative index into a huge one, so a single comparison rejects both ends of
	// the range.
	if (UInt(componentIndex) >= UInt(components._count))
		return {Unfulfilled(location, "UInt(componentIndex) < UInt(comps.GetCount())"), nullptr};
	ComponentInfo* component = static_cast<ComponentInfo* const*>(components._first)[componentIndex];
	// Checked before the callers cast: only a component with the right flag has a proxy handler
	// where they look for it.
	if (!(component->_descriptor->GetFlags() & flag))
		return {Unfulfilled(location, flagCondition), nullptr};
	return {nullptr, component};
}

// Moving a handler onto itself could leave it empty, so the same object is left alone.
void InstallHandler(reflection::ProxyHandler& slot, reflection::ProxyHandler& handler)
{
	if (&slot != &handler)
		slot = std::move(handler);
}

// "ProxyClass$" and the number of classes cached before it, with the proxy
// components of the set (one reference, for the caller).
Result<ClassImpl*> BuildProxyClass(const SortedPointerSet& set, Int number)
{
	char name[48];
	// The caller holds the cache lock and entries are not removed one by one, so the count gives
	// each cached class a different number until the cache is reset: ProxyClass$0, ProxyClass$1
	// and so on.
	snprintf(name, sizeof(name), "ProxyClass$%lld", static_cast<long long>(number));
	Id id;
	if (!id.Init(name, true))
		return {OutOfMemory(), nullptr};
	ClassImpl* cls = ClassImpl::Alloc(id, CLASSKIND::CLASS);
	if (!cls)
		return {OutOfMemory(), nullptr};
	// This reference passes to the caller on success; on the error path below it is the one
	// released.
	AddReference(cls);
	const Result<Int> added = AddProxyComponents(cls, false, set._data, set._count);
	ErrorMarker error = added._error;
	// Index 0 is the class's first component, so the proxies have to start at 1, where
	// CreateProxyObject installs the handler. A set without a usable interface gives -1 and fails
	// here.
	if (!error && added._value != 1)
		error = MakeKernelError(KERNELERROR::UNEXPECTED, TARVO_SOURCE_LOCATION, "Assertion index == 1 failed. ", {});
	if (!error)
		error = ClassImpl::Finalize(cls);
	if (error)
	{
		ReleaseClassRef(cls);
		return {error, nullptr};
	}
	return {nullptr, cls};
}

} // namespace

Result<Int> CreateProxyClass(ClassImpl* cls, Bool classProxy, const ValueBlock& interfaces, Bool withBases)
{
	// Without bases the interfaces are taken exactly as given, in the caller's order. With them,
	// the collected set decides the order of the components.
	if (!withBases)
		return AddProxyComponents(cls, classProxy, static_cast<const EntityBase* const*>(interfaces._first), interfaces._count);
	InterfaceSet collected;
	if (ErrorMarker error = CollectInterfaceSet(collected, interfaces))
		return {error, 0};
	const SortedPointerSet set(std::move(collected));
	return AddProxyComponents(cls, classProxy, set._data, set._count);
}

ErrorMarker SetObjectProxyHandler(void* object, Int componentIndex, reflection::ProxyHandler&& handler)
{
	if (!object)
		return Unfulfilled(TARVO_SOURCE_LOCATION, "object");
	const Result<ComponentInfo*> component = ProxyComponentAt(ClassImpl::Of(object), componentIndex, FLAGS::PROXY,
		"component->_descriptor->_super.GetBase().GetFlags() & EntityBase::FLAGS::PROXY", TARVO_SOURCE_LOCATION);
	if (component._error)
		return component._error;
	// The offset counts bytes from the start of the object, so each object has a handler of its
	// own.
	auto* data = reinterpret_cast<reflection::ProxyComponentData*>(static_cast<char*>(object) + component._value->_offset);
	InstallHandler(data->_handler, handler);
	return nullptr;
}

ErrorMarker SetClassProxyHandler(ClassImpl* cls, Int componentIndex, reflection::ProxyHandler&& handler)
{
	if (!cls)
		return Unfulfilled(TARVO_SOURCE_LOCATION, "cls");
	const Result<ComponentInfo*> component = ProxyComponentAt(cls, componentIndex, FLAGS::CLASS_PROXY,
		"component->_descriptor->_super.GetBase().GetFlags() & EntityBase::FLAGS::CLASS_PROXY", TARVO_SOURCE_LOCATION);
	if (component._error)
		return component._error;
	// The handler of a class proxy is reached through the class's component record, so it belongs
	// to the class and not to single objects.
	InstallHandler(*static_cast<reflection::ProxyHandler*>(component._value->_proxyHandler), handler);
	return nullptr;
}

Result<ClassImpl*> GetProxyClass(const ValueBlock& interfaces)
{
	InterfaceSet collected;
	if (ErrorMarker error = CollectInterfaceSet(collected, interfaces))
		return {error, nullptr};
	// Sorting comes before the lookup: the same interfaces given in another order lead to the same
	// entry.
	SortedPointerSet set(std::move(collected));
	// Held from the lookup to the insertion: one set, one class.
	ScopedLock lock(proxyCacheLock);
	if (const auto* node = proxyClassCache.Find(set))
	{
		// Taken while the lock is held, so FreeProxyClassCache cannot release the class before the
		// caller owns it.
		AddReference(node->_value._class);
		return {nullptr, node->_value._class};
	}
	const Result<ClassImpl*> built = BuildProxyClass(set, proxyClassCache.GetCount());
	if (built._error)
		return built;
	Bool created = false;
	// Find has just missed under the same lock, so this adds a new node and created needs no
	// check.
	const auto inserted = proxyClassCache.FindOrInsert(std::move(set), created);
	if (!inserted._node)
	{
		// The class was not cached, so its only reference, meant for the caller, is dropped.
		ReleaseClassRef(built._value);
		return {OutOfMemory(), nullptr};
	}
	// The caller's reference besides the cache's.
	AddReference(built._value);
	inserted._node->_value._class = built._value;
	return built;
}

Result<void*> CreateProxyObject(ClassImpl* cls, reflection::ProxyHandler&& handler)
{
	if (!cls)
		return {Unfulfilled(TARVO_SOURCE_LOCATION, "cls.GetPointer()"), nullptr};
	Result<void*> object{};
	ClassImpl::Create(object, cls);
	if (object._error)
		return object;
	// Index 1: the first proxy component, whose handler all of them share.
	if (ErrorMarker error = SetObjectProxyHandler(object._value, 1, std::move(handler)))
	{
		// The caller gets no object on failure, so the new one is released here.
		ReleaseObjectRef(object._value);
		return {error, nullptr};
	}
	return object;
}

void FreeProxyClassCache()
{
	ScopedLock lock(proxyCacheLock);
	// Drops only the cache's references; a class that callers still hold keeps theirs.
	proxyClassCache.Reset();
}

} // namespace tarvo
