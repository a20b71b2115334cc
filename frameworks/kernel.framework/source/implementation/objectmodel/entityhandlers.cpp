/*
 * Carries out the start, bind and stop steps for each kind of entity and enters them in the shared
 * handler table. A definition's start prepares what its declarations need, such as an offset, a
 * function list or a slot, and a bind step copies that into the declaration with a release store.
 * Failures come back as an error marker, and start steps that fail after running user callbacks
 * call the matching stop themselves. The method-table extent is shared by all object interfaces
 * and grows as each definition gets its offset. FillEntityHandlerTable must run before the
 * handlers can be reached through the table.
 */
#include "implementation/objectmodel/entityhandlers.h"

#include "implementation/datatypes/datatypelib_impl.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "implementation/objectmodel/atformat.h"
#include "implementation/objectmodel/entityregistry.h"
#include "implementation/objectmodel/initialization.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/objectmodel/registryhooks.h"
#include "tarvo/datatype.h"
#include "tarvo/debugoutput.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/objectbase.h"
#include "tarvo/objectdefinition.h"

namespace tarvo
{

namespace
{

using FLAGS = EntityBase::FLAGS;

// Method hashes are compared by their low 32 bits only; higher bits are ignored on both sides.
constexpr UInt METHOD_HASH_MASK = 0xffffffff;
constexpr Int INTERFACE_TABLE_SIZE = 389;
constexpr UInt INTERFACE_HASH_FACTOR = 1737350767;
constexpr Int PROXY_HASH_FACTOR = 997;
constexpr Int CLASS_PROXY_SIZE = 72;
constexpr char CLASS_PROXY_SUFFIX[] = ".ClassProxy";

// Positions in a component's _callbacks; either entry may be null, which skips that step.
constexpr Int START_CALLBACK = 6;
constexpr Int STOP_CALLBACK = 7;

using ComponentStart = ErrorMarker (*)(ComponentDescriptor* component);
using ComponentStop = void (*)(ComponentDescriptor* component);

constinit std::atomic<Bool> freeingEntities{false};
// Not atomic, so calls that advance or reset it must not overlap.
constinit Int methodTableExtent = 0;

// Adds 7 and clears the low three bits: 13 becomes 16, and 16 stays 16.
Int RoundUp8(Int value)
{
	return (value + 7) & ~Int(7);
}

// Gives an empty text for an entity without owner or module, so the result can go straight into a
// message.
const char* ModuleText(const EntityBase* entity)
{
	const ModuleEntity* module = entity->_owner ? entity->_owner->GetModule() : nullptr;
	return module ? IdText(module->_id) : "";
}

// The ids of the modules of the binding's executable or library that are no frameworks, joined by ",".
std::string RequestingModules(const EntityBase* binding)
{
	std::string text;
	const ModuleEntity* module = binding->_owner ? binding->_owner->GetModule() : nullptr;
	if (!module || !module->_listHead)
		return text;
	for (const ModuleEntity* other = *module->_listHead; other; other = other->_nextModule)
	{
		if (other->_flags & FLAGS::FRAMEWORK_MODULE)
			continue;
		if (!text.empty())
			text += ",";
		text += IdText(other->_id);
	}
	return text;
}

// The error is made first because its text is what the stop shows. The line passed to StopAt is
// the one in this helper, whichever handler called it.
ErrorMarker StopWithError(KERNELERROR kind, const char* format, std::initializer_list<const char*> arguments)
{
	const ErrorMarker error = MakeKernelError(kind, TARVO_SOURCE_LOCATION, format, arguments);
	StopAt(__LINE__, __FILE__, "@", {ErrorText(error)._text});
	return error;
}

// The bound declarations form a list through _extra: the definition's points to the first, each
// declaration's to the next. The next link is read after the action, so an action must not change
// _extra.
template <typename F>
void ForEachBound(EntityBase* definition, F&& action)
{
	for (auto* declaration = static_cast<EntityBase*>(definition->_extra); declaration; declaration = static_cast<EntityBase*>(declaration->_extra))
		action(declaration);
}

void CallComponentStop(ComponentDescriptor* component)
{
	if (auto stop = reinterpret_cast<ComponentStop>(component->_callbacks[STOP_CALLBACK]))
		stop(component);
}

// The pointer is cleared first, so a second call finds nothing to free. The id is reset by hand
// because no destructor runs here, and the single Free also takes the id text stored behind the
// descriptor.
void FreeClassProxy(ComponentDescriptor* component)
{
	ComponentDescriptor* proxy = component->_classProxy;
	if (!proxy)
		return;
	component->_classProxy = nullptr;
	proxy->_id.Reset();
	systemMethodTable.Free(proxy);
}

// The first interface of the list, depth first through the bases, that is
// outdated; null when every one is up to date.
const ObjectInterfaceDeclaration* FindOutdatedInterface(const ObjectInterfaceDeclaration* const* interfaces, Int count)
{
	// An explicit stack, filled in reverse so that the first entry is popped first: for A and B, A
	// and all its bases are checked before B. Visited interfaces are not remembered, so a shared
	// base is checked again and a cycle of bases would never end.
	std::vector<const ObjectInterfaceDeclaration*> pending;
	for (Int i = count; i > 0; --i)
		pending.push_back(interfaces[i - 1]);
	while (!pending.empty())
	{
		const ObjectInterfaceDeclaration* interface = pending.back();
		pending.pop_back();
		if (!interface)
			continue;
		if (!CheckInterfaceUpToDate(interface))
			return interface;
		const ObjectInterfaceDeclaration::Bases bases = interface->GetBases();
		for (Int i = bases._count; i > 0; --i)
			pending.push_back(bases._bases[i - 1]);
	}
	return nullptr;
}

void NoComponentData(void* /*data*/) {}
ErrorMarker NoComponentInit(void* /*data*/)
{
	return nullptr;
}
ErrorMarker NoComponentCopy(void* /*destination*/, const void* /*source*/, Int /*offset*/)
{
	return nullptr;
}

// Builds the companion descriptor of a proxy component in one zeroed block: the descriptor, then
// the component's id text, then the suffix. The suffix size includes the terminator, so a
// 20-character id needs 20 + 12 bytes of text. The component's interface-table index must already
// be set, as the proxy's bucket is derived from it.
ErrorMarker MakeClassProxy(ComponentDescriptor* component)
{
	const char* idText = IdText(component->_id);
	const size_t idLength = strlen(idText);
	const Int size = Int(sizeof(ComponentDescriptor) + idLength + sizeof(CLASS_PROXY_SUFFIX));
	void* memory = systemMethodTable.AllocClear(size, TARVO_SOURCE_LOCATION);
	if (!memory)
	{
		// The component's start callback has already run and the caller returns this error as it
		// is, so the stop has to happen here.
		CallComponentStop(component);
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	}
	auto* proxy = new (memory) ComponentDescriptor();
	char* text = static_cast<char*>(memory) + sizeof(ComponentDescriptor);
	memcpy(text, idText, idLength);
	memcpy(text + idLength, CLASS_PROXY_SUFFIX, sizeof(CLASS_PROXY_SUFFIX));
	DefineEntity(proxy, EntityBase::KIND::COMPONENT, Id(text), nullptr, "", FLAGS::CLASS_PROXY);
	// Takes over the component's flags but not its progress. Dropping PROXY keeps the companion
	// from counting as a component that needs a class proxy itself, and it is marked initialised
	// at once.
	proxy->_flags = (component->_flags & ~(ENTITYFLAG::INITIALIZED | ENTITYFLAG::IN_PROGRESS | FLAGS::PROXY | FLAGS::CLASS_PROXY)) |
		ENTITYFLAG::INITIALIZED | FLAGS::CLASS_PROXY;
	// The companion has no instance data (its size is 0), so the data callbacks do nothing and
	// report success; only entry 5 is taken from the component.
	proxy->_callbacks[0] = reinterpret_cast<MethodSlot>(&NoComponentData);
	proxy->_callbacks[1] = reinterpret_cast<MethodSlot>(&NoComponentData);
	proxy->_callbacks[2] = reinterpret_cast<MethodSlot>(&NoComponentInit);
	proxy->_callbacks[3] = reinterpret_cast<MethodSlot>(&NoComponentData);
	proxy->_callbacks[4] = reinterpret_cast<MethodSlot>(&NoComponentCopy);
	proxy->_callbacks[5] = component->_callbacks[5];
	proxy->_mtableBlockSize = component->_mtableBlockSize;
	proxy->_size = 0;
	proxy->_alignment = 1;
	// Moves the companion to a bucket derived from the component's: bucket 10 gives 9970 mod 389 =
	// 245. Bucket 0 stays 0.
	proxy->_interfaceTableIndex = (component->_interfaceTableIndex * PROXY_HASH_FACTOR) % INTERFACE_TABLE_SIZE;
	proxy->_selfPtrOffset = -1;
	component->_classProxy = proxy;
	return nullptr;
}

} // namespace

Bool g_warnOnOutdatedMTable = false;
constinit std::atomic<Int32> objectModelState{OBJECTMODELSTATE::NOT_RUNNING};

// The release store pairs with the acquire load in GetObjectModelState: a thread that sees the new
// state also sees what was written before it.
void SetObjectModelState(Int32 state)
{
	objectModelState.store(state, std::memory_order_release);
}

Bool IsFreeingEntities()
{
	return freeingEntities.load(std::memory_order_acquire);
}

void SetFreeingEntities(Bool freeing)
{
	freeingEntities.store(freeing, std::memory_order_release);
}

Int GetMethodTableExtent()
{
	return methodTableExtent;
}

// After this the next object interface gets the first offset again, so offsets handed out earlier
// no longer count as taken.
void ResetMethodTableExtent()
{
	methodTableExtent = 0;
}

Int ComputeInterfaceTableHash(const Id& id)
{
	// Without the mask, ids that differ only in this flag would land in different buckets. A
	// masked word of 1 gives 1737350767 mod 389 = 134.
	const UInt word = id.GetWord() & ~Id::HEAP_FLAG;
	return Int((word * INTERFACE_HASH_FACTOR) % UInt(INTERFACE_TABLE_SIZE));
}

// Matches the caller's method slots to the implementation's functions by hash, so the two may list
// methods in a different order. With hashes A, B in the binding and B, C, A in the implementation,
// the positions are 2 and 0; the extra C is ignored and the table counts as outdated, which is at
// most a diagnostic. A binding without a definition is left as it is and is no error.
ErrorMarker BindInterfaceMethods(EntityBase* entity)
{
	auto* binding = static_cast<InterfaceBinding*>(entity);
	auto* implementation = static_cast<InterfaceImplementation*>(binding->GetDefinition());
	if (!implementation)
		return nullptr;
	const Int count = binding->_slotCount;
	// Outdated means a different method count or a method at another position; a method that is
	// absent altogether is an error instead.
	Bool outdated = count != implementation->_slotCount;
	std::vector<Int> positions(size_t(count > 0 ? count : 0), -1);
	for (Int i = 0; i < count; ++i)
	{
		const UInt hash = binding->_methodHashes[i] & METHOD_HASH_MASK;
		// Runs on after a match, so that a second function with the same hash is noticed instead
		// of the first being taken silently.
		for (Int j = 0; j < implementation->_slotCount; ++j)
		{
			if ((implementation->_methodHashes[j] & METHOD_HASH_MASK) != hash)
				continue;
			if (positions[size_t(i)] >= 0)
			{
				StopAt(__LINE__, __FILE__, "Hash code collision in interface @.", {IdText(binding->_id)});
				return MakeKernelError(KERNELERROR::UNKNOWN, TARVO_SOURCE_LOCATION, "Hash code collision.", {});
			}
			positions[size_t(i)] = j;
		}
		if (positions[size_t(i)] < 0)
		{
			char hashText[24];
			snprintf(hashText, sizeof(hashText), "%llx", static_cast<unsigned long long>(hash));
			return StopWithError(KERNELERROR::FUNCTION_NOT_IMPLEMENTED,
				"Method with hash code @ of interface @ not implemented by @ (requested by module(s) @).",
				{hashText, IdText(binding->_id), implementation->_implementationName, RequestingModules(binding).c_str()});
		}
		if (positions[size_t(i)] != i)
			outdated = true;
	}
	// Only a complete match replaces the stand-by entries. The program's own
	// system table stays as the host filled it; the core copies of module
	// libraries reach the same functions through the host's implementation.
	MethodSlot* slots = binding->GetSlots();
	if (binding != &systemBinding)
		for (Int i = 0; i < count; ++i)
			std::atomic_ref<MethodSlot>(slots[i]).store(implementation->_functions[positions[size_t(i)]], std::memory_order_release);
	if (outdated && g_warnOnOutdatedMTable)
		OutputAt(OUTPUT_DIAGNOSTIC, __LINE__, __FILE__, "Module @ uses an outdated method table for @", {ModuleText(binding), IdText(binding->_id)});
	const DataType* type = implementation->_dataType;
	// A type of size 0 or less is treated like no type.
	binding->_referenceDataType = type && type->_size > 0 ? type : nullptr;
	// Serves bindings bound after the implementation has started; those bound earlier receive the
	// value from StartInterfaceImplementation.
	binding->_defaultObject = implementation->_startValue;
	return nullptr;
}

// The order matters: the data type is built first because binding reads its size, the declarations
// are bound next through the RESOLVE handler, and only then does the implementation's own start
// run. Its value reaches the bound declarations only when it reports no error.
ErrorMarker StartInterfaceImplementation(EntityBase* entity)
{
	auto* implementation = static_cast<InterfaceImplementation*>(entity);
	if (implementation->_typeBuilder && implementation->_dataType)
		implementation->_typeBuilder(implementation->_dataType, implementation->_id, implementation);
	if (ErrorMarker error = entityHandlers.Call(EntityHandlers::GROUP::RESOLVE, implementation))
		return error;
	if (!implementation->_start)
		return nullptr;
	const InterfaceStart start = implementation->_start(implementation);
	implementation->_startValue = start._value;
	if (!start._error)
		ForEachBound(implementation, [&](EntityBase* declaration) { static_cast<InterfaceBinding*>(declaration)->_defaultObject = start._value; });
	return start._error;
}

ErrorMarker StopInterfaceImplementation(EntityBase* entity)
{
	auto* implementation = static_cast<InterfaceImplementation*>(entity);
	// The bindings let go of the default object before the stop frees it.
	ForEachBound(implementation, [](EntityBase* declaration) { static_cast<InterfaceBinding*>(declaration)->_defaultObject = nullptr; });
	if (implementation->_stop)
		implementation->_stop(implementation);
	implementation->_startValue = nullptr;
	return nullptr;
}

// Gives the declaration the method-table offset that AssignInterfaceMTableOffset stored in the
// definition, and an interface type for the set of just this interface. The definition's block may
// be larger than the declaration's, but not smaller: the declaration would then reach past the
// space reserved for the interface.
ErrorMarker BindObjectInterfaceDeclaration(EntityBase* entity)
{
	auto* declaration = static_cast<ObjectInterfaceDeclaration*>(entity);
	const auto* definition = static_cast<const VirtualInterfaceDefinition*>(declaration->GetDefinition());
	if (!definition)
		return StopWithError(KERNELERROR::UNKNOWN, "@ : GetDefinition() is nullptr!", {ModuleText(declaration)});
	if (definition->_blockSize < declaration->_blockSize)
		return StopWithError(KERNELERROR::UNKNOWN, "@ : size of MTable differs for @, you need to recompile!",
			{ModuleText(declaration), IdText(declaration->_id)});
	std::atomic_ref<void*>(declaration->_value).store(definition->_value, std::memory_order_release);
	const ObjectInterfaceDeclaration* const interfaces[1] = {declaration};
	const DataTypeResult type = GetInterfaceSetType(ValueBlock{interfaces, 1});
	declaration->_interfaceType = type._type;
	return type._error;
}

// Reserves the interface's block in the common method-table layout. The first definition gets
// 3136; if its block is 20 bytes, 24 are reserved and the next one gets 3160. The offset is kept
// in the pointer field _value and must not be dereferenced.
ErrorMarker AssignInterfaceMTableOffset(EntityBase* entity)
{
	auto* definition = static_cast<VirtualInterfaceDefinition*>(entity);
	SetObjectModelState(OBJECTMODELSTATE::LAYING_OUT);
	if (methodTableExtent < FIRST_INTERFACE_OFFSET)
		methodTableExtent = FIRST_INTERFACE_OFFSET;
	methodTableExtent = RoundUp8(methodTableExtent);
	definition->_value = reinterpret_cast<void*>(UInt(methodTableExtent));
	methodTableExtent += RoundUp8(definition->_blockSize);
	return nullptr;
}

// The declaration keeps the address of the slot, not what the slot holds, so a later change of the
// content needs no new bind. A definition without a provider or slot function is reported with the
// same error as a slot that could not be had, and in both cases the value becomes null.
ErrorMarker BindObjectDeclaration(EntityBase* entity)
{
	auto* declaration = static_cast<Declaration*>(entity);
	auto* definition = static_cast<ObjectDefinition*>(declaration->GetDefinition());
	if (!definition)
		return MakeKernelError(KERNELERROR::UNKNOWN, TARVO_SOURCE_LOCATION, "Definition not found.", {});
	if (!definition->_provider || !definition->_provider->_getSlot)
	{
		std::atomic_ref<void*>(declaration->_value).store(nullptr, std::memory_order_release);
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	}
	void** slot = definition->_provider->_getSlot(definition->_storage);
	std::atomic_ref<void*>(declaration->_value).store(slot, std::memory_order_release);
	return slot ? nullptr : CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

namespace
{

// The object slot of an object declaration, the definition copy of a component declaration.
ErrorMarker ClearDeclarationValue(EntityBase* entity)
{
	std::atomic_ref<void*>(static_cast<Declaration*>(entity)->_value).store(nullptr, std::memory_order_release);
	return nullptr;
}

} // namespace

ErrorMarker UnbindObjectDeclaration(EntityBase* entity)
{
	return ClearDeclarationValue(entity);
}

// The value is the definition itself, so it must be cleared before the definition goes away.
ErrorMarker BindComponentDeclaration(EntityBase* entity)
{
	auto* declaration = static_cast<Declaration*>(entity);
	EntityBase* definition = declaration->GetDefinition();
	if (!definition)
		return MakeKernelError(KERNELERROR::NULLPTR, TARVO_SOURCE_LOCATION, "No definition found for @.", {IdText(declaration->_id)});
	std::atomic_ref<void*>(declaration->_value).store(definition, std::memory_order_release);
	return nullptr;
}

ErrorMarker UnbindComponentDeclaration(EntityBase* entity)
{
	return ClearDeclarationValue(entity);
}

// A failed start is followed by the definition's stop, which must therefore cope with a partly
// started object.
ErrorMarker StartObjectDefinition(EntityBase* entity)
{
	auto* definition = static_cast<ObjectDefinition*>(entity);
	if (!definition->_start)
		return nullptr;
	const ObjectStart start = definition->_start(definition);
	if (!start._error)
		return nullptr;
	if (definition->_stop)
		definition->_stop(definition);
	return start._error;
}

ErrorMarker StopObjectDefinition(EntityBase* entity)
{
	auto* definition = static_cast<ObjectDefinition*>(entity);
	if (definition->_stop)
		definition->_stop(definition);
	return nullptr;
}

// Checks the interfaces before any callback runs, so an outdated interface needs no stop. From the
// start callback on, each failure calls the component's stop before the error is returned.
ErrorMarker StartComponentDefinition(EntityBase* entity)
{
	auto* component = static_cast<ComponentDescriptor*>(entity);
	// Has to come before MakeClassProxy, which computes the companion's bucket from this index.
	component->_interfaceTableIndex = ComputeInterfaceTableHash(component->_id);
	if (const ObjectInterfaceDeclaration* outdated = FindOutdatedInterface(component->_interfaces, component->_interfaceCount))
		return MakeKernelError(KERNELERROR::UNKNOWN, TARVO_SOURCE_LOCATION, "Invalid definition for interface @.", {IdText(outdated->_id)});
	if (auto start = reinterpret_cast<ComponentStart>(component->_callbacks[START_CALLBACK]))
		if (ErrorMarker error = start(component))
		{
			FreeClassProxy(component);
			CallComponentStop(component);
			return error;
		}
	if (!(component->_flags & FLAGS::PROXY))
		return nullptr;
	// A proxy component must consist of the self pointer at offset 0 and the proxy handler, and
	// nothing else.
	if (component->_selfPtrOffset != 0 || component->_size != CLASS_PROXY_SIZE)
	{
		const ErrorMarker error = MakeKernelError(KERNELERROR::UNEXPECTED, TARVO_SOURCE_LOCATION,
			"Assertion d->_selfPtrOffset == 0 && d->_size == SIZEOF(void*) + SIZEOF(reflection::ProxyHandler) failed. ", {});
		CallComponentStop(component);
		return error;
	}
	return MakeClassProxy(component);
}

// Undoes the start in reverse: the class proxy, made last, goes before the component's stop
// callback runs.
ErrorMarker StopComponentDefinition(EntityBase* entity)
{
	auto* component = static_cast<ComponentDescriptor*>(entity);
	FreeClassProxy(component);
	CallComponentStop(component);
	return nullptr;
}

// No startup function counts as success; a false result becomes an error that names the entity.
ErrorMarker RunInitializationStart(EntityBase* entity)
{
	auto* initialization = static_cast<InitializationEntity*>(entity);
	if (!initialization->_startup || initialization->_startup())
		return nullptr;
	return MakeKernelError(KERNELERROR::UNKNOWN, TARVO_SOURCE_LOCATION, "Initialization of @ failed.", {IdText(entity->_id)});
}

ErrorMarker RunInitializationStop(EntityBase* entity)
{
	auto* initialization = static_cast<InitializationEntity*>(entity);
	if (initialization->_shutdownInvoker)
		initialization->_shutdownInvoker(initialization->_shutdown);
	return nullptr;
}

// Each group has one row, with declarations at their kind and definitions at the kind plus D.
// Entries that are not set here stay as the clearing left them.
void FillEntityHandlerTable()
{
	using GROUP = EntityHandlers::GROUP;
	constexpr Int D = EntityHandlers::DEFINITION_OFFSET;
	EntityHandlers& h = entityHandlers;
	// Clears the module initializer as well, so it has to come before the assignments below.
	h = {};
	h._moduleInitializer = &ModuleInitialize;
	auto& initialize = h._table[Int(GROUP::INITIALIZE)];
	auto& resolve = h._table[Int(GROUP::RESOLVE)];
	auto& free = h._table[Int(GROUP::FREE)];
	initialize[0] = &BindObjectInterfaceDeclaration;
	initialize[0 + D] = &AssignInterfaceMTableOffset;
	initialize[1] = &BindInterfaceMethods;
	initialize[1 + D] = &StartInterfaceImplementation;
	initialize[2] = &BindObjectDeclaration;
	initialize[2 + D] = &StartObjectDefinition;
	initialize[3] = &BindComponentDeclaration;
	initialize[3 + D] = &StartComponentDefinition;
	initialize[4 + D] = &InitializeUnitDefinitions;
	initialize[6 + D] = &RunInitializationStart;
	// Definitions of kinds 0 to 3 share one resolve step, which initialises the declarations bound
	// to them; units, kind 4, have their own.
	for (Int kind = 0; kind < 4; ++kind)
		resolve[kind + D] = &InitializeBoundDeclarations;
	resolve[4 + D] = &ResolveUnitDefinitions;
	// Declarations of kinds 0 and 1 get no free handler. The stop of an interface implementation
	// clears the default objects of its bindings itself.
	free[1 + D] = &StopInterfaceImplementation;
	free[2] = &UnbindObjectDeclaration;
	free[2 + D] = &StopObjectDefinition;
	free[3] = &UnbindComponentDeclaration;
	free[3 + D] = &StopComponentDefinition;
	free[4 + D] = &FreeUnitEntities;
	free[6 + D] = &RunInitializationStop;
}

} // namespace tarvo
