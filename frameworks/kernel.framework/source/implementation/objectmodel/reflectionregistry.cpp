/*
 * Keeps the reflection data as a tree of namespaces, classes and functions, and beside it a map
 * from qualified id to record. InitReflection makes the root and has to run first;
 * RegisterModuleReflection then goes through a module's registrations, finds or makes the
 * containers on each path, and lets the registration describe itself through AddClassDescription.
 * The tree owns the records, while the map only points to them, so whatever deletes a filed record
 * must take it out of the map or empty the map first.
 */
#include "implementation/objectmodel/reflectionregistry.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "implementation/errors/kernelerrors.h"
#include "implementation/objectmodel/atformat.h"
#include "implementation/objectmodel/reflectionproxy.h"
#include "tarvo/errorlocation.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/objectinterface.h"
#include "tarvo/parametrictype.h"
#include "tarvo/system.h"

namespace tarvo
{

namespace
{

constexpr Float64 REGISTRY_LOAD_FACTOR = 0.65;

ReflectionMemberMap registry(REGISTRY_LOAD_FACTOR);
// The root of the tree. While it is null, modules are accepted but nothing of them is recorded.
ReflectionNamespace* globalNamespace = nullptr;

ErrorMarker OutOfMemory()
{
	return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
}

template <typename RECORD>
RECORD* NewRecord(UInt32 kind)
{
	// The memory comes from the system method table, so the record is constructed in place and has
	// to go through DeleteRecord, not delete.
	void* memory = systemMethodTable.Alloc(Int(sizeof(RECORD)), TARVO_SOURCE_LOCATION);
	if (!memory)
		return nullptr;
	RECORD* record = new (memory) RECORD();
	record->_kind = kind;
	return record;
}

template <typename RECORD>
void DeleteRecord(RECORD* record)
{
	// RECORD has to be the type the record was made with, because its destructor is called by that
	// name. FreeTree therefore casts by kind before it deletes.
	record->~RECORD();
	systemMethodTable.Free(record);
}

void FreeTree(ReflectionMember* member);

// Frees what the container owns but not the container, whose exact type only the caller knows.
void FreeContainer(ReflectionContainer* container)
{
	for (ReflectionFunction* function : container->_functions)
		DeleteRecord(function);
	for (ReflectionMember* member : container->_members)
		FreeTree(member);
}

void FreeTree(ReflectionMember* member)
{
	if (member->_kind == REFLECTIONKIND::NAMESPACE)
	{
		auto* space = static_cast<ReflectionNamespace*>(member);
		for (ReflectionMember* nested : space->_containers)
			FreeTree(nested);
		FreeContainer(space);
		DeleteRecord(space);
	}
	else
	{
		// Functions are kept in lists of their own, so a member that is no namespace is a class.
		auto* cls = static_cast<ReflectionClass*>(member);
		FreeContainer(cls);
		DeleteRecord(cls);
	}
}

// Sets owner and name and files the member under its qualified id.
ErrorMarker EnterMember(ReflectionMember* member, ReflectionMember* owner, const char* name, const char* qualifier)
{
	member->_owner = owner;
	// Only the root has an empty name; its name and id stay as constructed.
	if (*name && !member->_name.Init(name, true))
		return OutOfMemory();
	char id[Id::MAX_LENGTH + 2];
	// The owner's id goes in front unless the owner is the root: "C" in "a.b" becomes "a.b.C", and
	// "a" at the top stays "a".
	const int length = owner && owner->_owner ? snprintf(id, sizeof(id), "%s.%s", IdText(owner->_id), qualifier)
											  : snprintf(id, sizeof(id), "%s", qualifier);
	if (length > Id::MAX_LENGTH || (length > 0 && !member->_id.Init(id, true)))
		return OutOfMemory();
	Bool created = false;
	const auto inserted = registry.FindOrInsert(member->_id, created);
	if (!inserted._node)
		return OutOfMemory();
	// The earlier member keeps its entry; the new one is not filed.
	if (!created)
		return MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "There already exists a member with id @.", {id});
	inserted._node->_value = member;
	return nullptr;
}

ReflectionMember* FindByName(const BaseArray<ReflectionMember*>& members, const char* name)
{
	for (ReflectionMember* member : members)
		if (strcmp(IdText(member->_name), name) == 0)
			return member;
	return nullptr;
}

// Appends a new member to its list; a member that cannot be appended leaves the index too.
template <typename RECORD>
ErrorMarker EnterAndAppend(RECORD* record, ReflectionMember* owner, const char* name, BaseArray<ReflectionMember*>& list)
{
	// On every failure the record is deleted here, so callers must not touch it after an error. On
	// success the list owns it.
	if (ErrorMarker error = EnterMember(record, owner, name, name))
	{
		DeleteRecord(record);
		return error;
	}
	if (!list.Append(record))
	{
		// Entered just before: cannot miss.
		static_cast<void>(registry.Erase(record->_id));
		DeleteRecord(record);
		return OutOfMemory();
	}
	return nullptr;
}

// The container the path leads to, made on the way where missing.
Result<ReflectionMember*> WalkPath(const char* path)
{
	ReflectionMember* current = globalNamespace;
	char segment[Id::MAX_LENGTH + 1];
	// A null or empty path leads to the global namespace. Empty segments are skipped, so "a..b"
	// and "a.b." both lead to the same place as "a.b".
	for (const char* start = path ? path : ""; *start;)
	{
		const char* end = strchr(start, '.');
		const Int length = end ? Int(end - start) : Int(strlen(start));
		// For the last segment this is the terminating null, which ends the loop.
		const char* next = end ? end + 1 : start + length;
		// Such a name would not fit into an id, and it would overrun the segment buffer.
		if (length > Id::MAX_LENGTH)
			return {OutOfMemory(), nullptr};
		memcpy(segment, start, size_t(length));
		segment[length] = 0;
		start = next;
		if (length == 0)
			continue;
		// Classes are looked for before namespaces, so a class hides a namespace of the same name.
		ReflectionMember* found = FindByName(static_cast<ReflectionContainer*>(current)->_members, segment);
		if (!found && current->_kind == REFLECTIONKIND::NAMESPACE)
		{
			auto* space = static_cast<ReflectionNamespace*>(current);
			found = FindByName(space->_containers, segment);
			if (!found)
			{
				auto* made = NewRecord<ReflectionNamespace>(REFLECTIONKIND::NAMESPACE);
				if (!made)
					return {OutOfMemory(), nullptr};
				// The failed namespace is already deleted; those made earlier on the path stay in
				// the tree.
				if (ErrorMarker error = EnterAndAppend(made, current, segment, space->_containers))
					return {error, nullptr};
				found = made;
			}
		}
		// A segment that names nothing inside a class is passed over.
		if (found)
			current = found;
	}
	return {nullptr, current};
}

ErrorMarker RegisterClass(const ReflectionClassRegistration& registration)
{
	const Result<ReflectionMember*> walked = WalkPath(registration._path);
	if (walked._error)
		return walked._error;
	ReflectionMember* container = walked._value;
	// A registration without a class name describes functions that belong directly to the
	// container.
	if (registration._className)
	{
		auto* owner = static_cast<ReflectionContainer*>(container);
		if (FindByName(owner->_members, registration._className))
			return MakeKernelError(KERNELERROR::UNKNOWN, TARVO_SOURCE_LOCATION, "Class @ has already been registered.", {registration._className});
		auto* cls = NewRecord<ReflectionClass>(REFLECTIONKIND::CLASS);
		if (!cls)
			return OutOfMemory();
		// Only the address is kept, so the registration has to live as long as the record. The
		// proxy code later reads the proxy component through it.
		cls->_registration = &registration;
		if (ErrorMarker error = EnterAndAppend(cls, container, registration._className, owner->_members))
			return error;
		container = cls;
	}
	// Runs after the class has been filed, since the description changes its id and adds functions
	// to it. An error here leaves the class in the tree.
	return registration._describe ? registration._describe(container, &AddClassDescription) : nullptr;
}

// A null text gives 0, and larger values wrap at 32 bits. "ab" gives 97 * 31 + 98 = 3105.
UInt32 HashText(const Id* text)
{
	UInt32 hash = 0;
	if (text && text->GetCString())
		for (const char* c = text->GetCString(); *c; ++c)
			hash = hash * 31 + UInt8(*c);
	return hash;
}

UInt32 SignatureHash(const ReflectionFunction* function, const ReflectionFunctionDescriptor& descriptor, Bool complete)
{
	// With a type missing, the record's address is hashed instead of the signature, which keeps
	// unfinished overloads apart.
	if (!complete)
		return UInt32(MixHashBits(reinterpret_cast<UInt>(function)));
	// Only the two lowest flag bits count. A result text hash of 100 with flags 1 gives 101; a
	// parameter with 7 and flags 2 then gives 101 * 31 + 7 + 2 = 3140.
	UInt32 hash = HashText(descriptor._result._typeText) + UInt32(descriptor._result._flags & 3);
	for (const ReflectionParameter& parameter : descriptor._parameters)
		hash = hash * 31 + HashText(parameter._typeText) + UInt32(parameter._flags & 3);
	return hash;
}

ErrorMarker InitFunction(ReflectionFunction* function, ReflectionMember* container, ReflectionFunctionDescriptor& descriptor, Bool complete)
{
	char qualifier[Id::MAX_LENGTH + 2];
	const int length =
		snprintf(qualifier, sizeof(qualifier), "%s#%X%s", descriptor._name, SignatureHash(function, descriptor, complete), complete ? "" : "???");
	if (length > Id::MAX_LENGTH)
		return OutOfMemory();
	if (ErrorMarker error = EnterMember(function, container, descriptor._name, qualifier))
		return error;
	function->_parameters = std::move(descriptor._parameters);
	function->_result = descriptor._result;
	function->_methodOffset = descriptor._methodOffset;
	function->_invoker = descriptor._invoker;
	// A negative offset means a fixed function to call. Otherwise the function is virtual: the
	// record's callee stays null, which sends InvokeReflectionFunction to the method table, and
	// the descriptor's callee, if given, is the address of a variable that receives the record.
	if (descriptor._methodOffset < 0)
		function->_callee = descriptor._callee;
	else if (descriptor._callee)
		*static_cast<ReflectionFunction**>(descriptor._callee) = function;
	return nullptr;
}

Bool IsComplete(const ReflectionFunctionDescriptor& descriptor)
{
	if (!descriptor._result._type)
		return false;
	for (const ReflectionParameter& parameter : descriptor._parameters)
		if (!parameter._type)
			return false;
	return true;
}

// Files the class under the type's id instead of its own.
ErrorMarker Rekey(ReflectionClass* cls, const char* typeName)
{
	Id id;
	if (!id.Init(typeName, true))
		return OutOfMemory();
	Bool created = false;
	// The new entry is made before the old one is erased, so a failure leaves the class filed
	// under its earlier id.
	const auto inserted = registry.FindOrInsert(id, created);
	if (!inserted._node)
		return OutOfMemory();
	if (!created)
		return MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "There already exists a member with id @.", {typeName});
	inserted._node->_value = cls;
	// The class's own entry: cannot miss.
	static_cast<void>(registry.Erase(cls->_id));
	// Only now, because the erase above still needs the old id.
	cls->_id = std::move(id);
	return nullptr;
}

ErrorMarker DescribeType(ReflectionClass* cls, const char* typeName, const EntityBase* interfaceEntity)
{
	if (ErrorMarker error = Rekey(cls, typeName))
		return error;
	// Without an interface the class describes a plain type, which the last branch looks up by id.
	const auto kind = interfaceEntity ? interfaceEntity->_kind : EntityBase::KIND::OBJECT;
	if (kind == EntityBase::KIND::VIRTUAL_INTERFACE)
	{
		const auto* declaration = static_cast<const ObjectInterfaceDeclaration*>(interfaceEntity);
		cls->_type = declaration->_interfaceType;
		cls->_objectInterface = declaration;
	}
	else if (kind == EntityBase::KIND::INTERFACE)
	{
		cls->_type = static_cast<const InterfaceImplementation*>(interfaceEntity)->_dataType;
		cls->_staticInterface = interfaceEntity;
	}
	else
	{
		// Rekey has already set this id to the type's name, so the order of the two steps matters.
		const DataTypeResult type = GetDataTypeById(cls->_id);
		if (type._error)
			return type._error;
		cls->_type = type._type;
	}
	return nullptr;
}

} // namespace

Bool InitReflection()
{
	auto* space = NewRecord<ReflectionNamespace>(REFLECTIONKIND::NAMESPACE);
	if (!space)
		return false;
	if (EnterMember(space, nullptr, "", ""))
	{
		DeleteRecord(space);
		return false;
	}
	// Set only after the root has been filed, so a failed start leaves reflection switched off.
	globalNamespace = space;
	return true;
}

void FreeReflection()
{
	// The map goes first, as its entries point into the tree that is freed next.
	registry.Reset();
	// The root is null before the tree is freed, so a second call finds nothing left to free.
	if (ReflectionNamespace* space = std::exchange(globalNamespace, nullptr))
		FreeTree(space);
	FreeProxyClassCache();
}

ReflectionMember* GetGlobalNamespace()
{
	return globalNamespace;
}

// Expects the qualified id; for a described class that is the type's id, not its path.
ReflectionMember* FindReflectionMember(const Id& id)
{
	const auto* node = registry.Find(id);
	return node ? node->_value : nullptr;
}

// Adds to what the map already holds and replaces the values of equal keys. The records still
// belong to the tree, and a failure leaves the entries copied so far.
ErrorMarker GetAllReflectionMembers(ReflectionMemberMap* map)
{
	for (auto& node : registry)
	{
		Bool created = false;
		const auto inserted = map->FindOrInsert(node._key, created);
		if (!inserted._node)
			return OutOfMemory();
		inserted._node->_value = node._value;
	}
	return nullptr;
}

ErrorMarker RegisterModuleReflection(ModuleEntity* module)
{
	if (!globalNamespace)
		return nullptr;
	// Stops at the first error; classes registered before it stay.
	for (auto* registration = static_cast<const ReflectionClassRegistration*>(module->_reflectionClasses); registration;
		 registration = registration->_next)
		if (ErrorMarker error = RegisterClass(*registration))
			return error;
	return nullptr;
}

ErrorMarker AddClassDescription(ReflectionMember* record, const char* typeName, const EntityBase* interfaceEntity,
	ReflectionFunctionDescriptor* descriptors, Int count)
{
	// Comes before the functions, because their ids begin with the owner's id, which this step
	// changes. For a namespace the type name is ignored.
	if (typeName && record->_kind == REFLECTIONKIND::CLASS)
		if (ErrorMarker error = DescribeType(static_cast<ReflectionClass*>(record), typeName, interfaceEntity))
			return error;
	auto* container = static_cast<ReflectionContainer*>(record);
	for (Int index = 0; index < count; ++index)
	{
		ReflectionFunctionDescriptor& descriptor = descriptors[index];
		if (!descriptor._name)
			return OutOfMemory();
		auto* function = NewRecord<ReflectionFunction>(UInt32(descriptor._kind));
		if (!function)
			return OutOfMemory();
		// The container owns the function from here on, so a failure of InitFunction must not
		// delete it; FreeContainer does that later.
		if (!container->_functions.Append(function))
		{
			DeleteRecord(function);
			return OutOfMemory();
		}
		if (ErrorMarker error = InitFunction(function, record, descriptor, IsComplete(descriptor)))
			return error;
	}
	return nullptr;
}

} // namespace tarvo
