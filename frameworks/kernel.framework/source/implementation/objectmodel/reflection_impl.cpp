// The reflection registry's five static interfaces and the proxy interface,
// the data types their values print with, and the unit's start and end.
#include <iterator>
#include <utility>

#include "implementation/datatypes/interfacetype.h"
#include "implementation/datatypes/refusedcomparisons.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/reflectionproxy.h"
#include "implementation/objectmodel/reflectionregistry.h"
#include "implementation/staticimplementation.h"
#include "implementation/usedentities.h"
#include "tarvo/coreclienttables.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// Besides the common lists: what its headers declare, its own interfaces
// among them; the thread and serialize declarations stay unlinked.
constexpr UsedEntity USED_ENTITIES[] = {
	{false, "tarvo.DataTypes:tarvo.Member", "tarvo/datatype"},
	{true, "tarvo.reflection.Member#1", "tarvo/reflectionbase"},
	{true, "tarvo.reflection.Function#1", "tarvo/reflectionbase"},
	{true, "tarvo.reflection.Container#1", "tarvo/reflectionbase"},
	{true, "tarvo.reflection.Namespace#1", "tarvo/reflectionbase"},
	{true, "tarvo.reflection.Class#1", "tarvo/reflectionbase"},
	{true, "tarvo.reflection.Proxy#1", "tarvo/reflection"},
};

// The reference storage is constant-initialised, so it is ready when the initialiser of
// usedEntitiesReferenced fills it. Each array takes its size from its list, one reference per
// entry.
constinit CommonEntityReferences commonReferences{};
constinit EntityReference arrayReferences[std::size(ARRAY_FACTORY)]{};
constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
constinit EntityReference unlinkedReferences[std::size(THREAD_AND_SERIALIZE_DECLARATIONS)]{};
// The value matters less than the calls made while it is initialised. The chain stops at the first
// call that returns false, leaving the later lists unreferenced. The final true keeps the thread
// and serialize declarations unlinked.
const bool usedEntitiesReferenced = ReferenceCommonEntities(commonReferences, &PRIVATE_TARVO_UNIT) &&
									ReferenceUsedEntities(arrayReferences, ARRAY_FACTORY, &PRIVATE_TARVO_UNIT) &&
									ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT) &&
									ReferenceUsedEntities(unlinkedReferences, THREAD_AND_SERIALIZE_DECLARATIONS, &PRIVATE_TARVO_UNIT, true);

using Member = const ReflectionMember*;

// Nothing checks _kind here, so the container functions may be called only with a member that
// really is a container; namespaces and classes are cast the same way below.
const ReflectionContainer* AsContainer(Member member)
{
	return static_cast<const ReflectionContainer*>(member);
}

// Gives a view into the array's own storage, not a copy: it holds only while the array is neither
// changed nor freed. Three members give the address of the first and 3; an empty array gives null
// and 0, without asking for a first element.
template <typename T, typename ALLOCATOR, Int INLINE>
ValueBlock BlockOf(const BaseArray<T, ALLOCATOR, INLINE>& array)
{
	return {array.GetCount() ? array.GetFirst() : nullptr, array.GetCount()};
}

ReflectionMember* GetOwner(Member member)
{
	return member->_owner;
}

UInt32 GetKind(Member member)
{
	return member->_kind;
}

const Id& GetName(Member member)
{
	return member->_name;
}

const Id& GetId(Member member)
{
	return member->_id;
}

String* ToString(Member member, const FormatStatement* format)
{
	return MemberToString(member, format);
}

// The map arrives untyped through the slot and must be a ReflectionMemberMap.
ErrorMarker GetAllMembers(void* map)
{
	return GetAllReflectionMembers(static_cast<ReflectionMemberMap*>(map));
}

ReflectionMember* Find(const Id& id)
{
	return FindReflectionMember(id);
}

ValueBlock GetMembers(Member container)
{
	return BlockOf(AsContainer(container)->_members);
}

// Linear search shared by FindMember and FindContainer. It compares _name, not the full _id; with
// duplicate names the first in array order wins, and no match gives null.
ReflectionMember* FindNamed(const BaseArray<ReflectionMember*>& members, const Id& name)
{
	for (ReflectionMember* member : members)
		if (member->_name == name)
			return member;
	return nullptr;
}

ReflectionMember* FindMember(Member container, const Id& name)
{
	return FindNamed(AsContainer(container)->_members, name);
}

ValueBlock GetFunctions(Member container)
{
	return BlockOf(AsContainer(container)->_functions);
}

Result<ReflectionFunction*> GetFunction(Member container, const Id& name)
{
	return GetReflectionFunction(container, name);
}

ErrorMarker ForEachFunction(Member container, const Id& name, const void* visitor)
{
	return ForEachReflectionFunction(container, name, visitor);
}

// The member must be a namespace, since the cast is unchecked; FindContainer and the class
// accessors below carry the same kind of precondition.
ValueBlock GetContainers(Member space)
{
	return BlockOf(static_cast<const ReflectionNamespace*>(space)->_containers);
}

ReflectionMember* FindContainer(Member space, const Id& name)
{
	return FindNamed(static_cast<const ReflectionNamespace*>(space)->_containers, name);
}

ReflectionMember* GlobalNamespace()
{
	return GetGlobalNamespace();
}

const void* GetStaticInterface(Member cls)
{
	return static_cast<const ReflectionClass*>(cls)->_staticInterface;
}

const void* GetObjectInterface(Member cls)
{
	return static_cast<const ReflectionClass*>(cls)->_objectInterface;
}

ValueBlock GetBaseClasses(Member cls)
{
	const auto& bases = static_cast<const ReflectionClass*>(cls)->_baseClasses;
	return {bases.GetFirst(), bases.GetCount()};
}

ErrorMarker Invoke(const ReflectionFunction* function, void* result, const ValueBlock& arguments)
{
	return InvokeReflectionFunction(function, result, arguments);
}

// The signature is the function's result entry alone, returned by value. The parameters come
// separately from GetParameters.
ReflectionParameter GetSignature(const ReflectionFunction* function)
{
	return function->_result;
}

ValueBlock GetParameters(const ReflectionFunction* function)
{
	return {function->_parameters.GetFirst(), function->_parameters.GetCount()};
}

ReflectionFunction* FindByOffset(const void* interfaceEntity, Int offset)
{
	return FindMethodByOffset(interfaceEntity, offset);
}

// Erases the function's type so that differing signatures fit one table. The compiler can no
// longer check them, so each function must keep exactly the signature through which its slot is
// called.
template <typename FUNCTION>
MethodSlot Slot(FUNCTION* function)
{
	return reinterpret_cast<MethodSlot>(function);
}

// The order here fixes the slot numbers: the member functions take 0 to 6 and the container
// functions 7 to 11. Every table built from these lists begins alike, so a member function has the
// same index in all of them. Inserting a slot shifts those after it, and the method hashes must
// then follow the same order.
#define TARVO_MEMBER_SLOTS Slot(&GetOwner), Slot(&GetKind), Slot(&GetName), Slot(&GetId), Slot(&ToString), Slot(&GetAllMembers), Slot(&Find)
#define TARVO_CONTAINER_SLOTS \
	TARVO_MEMBER_SLOTS, Slot(&GetMembers), Slot(&FindMember), Slot(&GetFunctions), Slot(&GetFunction), Slot(&ForEachFunction)

StaticImplementation<MethodSlot[7], 7> memberImplementation{{TARVO_MEMBER_SLOTS}, {}};
// Seven member slots plus four of its own make 11. A list longer than the stated size does not
// compile, but a shorter one does and leaves null slots at the end.
StaticImplementation<MethodSlot[11], 11> functionImplementation{
	{TARVO_MEMBER_SLOTS, Slot(&Invoke), Slot(&GetSignature), Slot(&GetParameters), Slot(&FindByOffset)}, {}};
StaticImplementation<MethodSlot[12], 12> containerImplementation{{TARVO_CONTAINER_SLOTS}, {}};
// The twelve container slots plus three make 15; the class table below has the same count but
// different functions in slots 12 to 14.
StaticImplementation<MethodSlot[15], 15> namespaceImplementation{
	{TARVO_CONTAINER_SLOTS, Slot(&GetContainers), Slot(&FindContainer), Slot(&GlobalNamespace)}, {}};
StaticImplementation<MethodSlot[15], 15> classImplementation{
	{TARVO_CONTAINER_SLOTS, Slot(&GetStaticInterface), Slot(&GetObjectInterface), Slot(&GetBaseClasses)}, {}};

// Stands apart from the tables above: it does not begin with the member slots, so its slot 0 is
// CreateProxyClass.
StaticImplementation<MethodSlot[5], 5> proxyImplementation{
	{Slot(&CreateProxyClass), Slot(&SetObjectProxyHandler), Slot(&SetClassProxyHandler), Slot(&GetProxyClass), Slot(&CreateProxyObject)}, {}};

#undef TARVO_CONTAINER_SLOTS
#undef TARVO_MEMBER_SLOTS

// Members belong to the registry: references neither count nor compare them.
void NoReference(const DataType*, const void*)
{
}

// The value is a pointer to a member pointer, hence the extra dereference. The new text is made
// before the old one in out is released, and out takes over the returned string without adding a
// reference. Both out and format may be null on entry.
String*& MemberValueToString(String*& out, const DataType*, const void* value, const FormatStatement* const* format)
{
	String* text = MemberToString(*static_cast<const ReflectionMember* const*>(value), format ? *format : nullptr);
	if (out)
		ReleaseStringRef(out);
	return out = text;
}

// Installed through BuildMemberType for the five member kinds. With empty reference operations,
// copying a value does not prolong the member's life.
void FillMemberOperations(DataTypeOperations& operations)
{
	RefuseComparisons(operations);
	operations.AddReference = &NoReference;
	operations.RemoveReference = &NoReference;
	operations.ToString = &MemberValueToString;
}

// Has the shape of an InterfaceTypeBuilder and adds the member operations to BuildInterfaceType.
void BuildMemberType(DataType* type, const Id& id, InterfaceImplementation* implementation)
{
	BuildInterfaceType(type, id, implementation, &FillMemberOperations);
}

// Empty storage at first; each type is handed to its definition below together with the builder
// meant for it.
constinit DataType memberType{};
constinit DataType functionType{};
constinit DataType containerType{};
constinit DataType namespaceType{};
constinit DataType classType{};
constinit DataType proxyType{};
constinit InitializationEntity reflectionInitialization{};

// The hashes are taken as an array of exactly SLOT_COUNT elements, so a list of another length
// does not compile: classImplementation needs 15. The default builder suits types whose values are
// members; the proxy passes another.
template <typename IMPLEMENTATION>
void DefineReflectionImplementation(IMPLEMENTATION& implementation, const char* id, const char* key, const char* name, DataType* type,
	const UInt (&hashes)[IMPLEMENTATION::SLOT_COUNT], InterfaceTypeBuilder builder = &BuildMemberType)
{
	DefineStaticImplementation(implementation, {id, key, name, 0, builder, type, nullptr, nullptr}, hashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
}

// Runs during static initialisation. Within one source file that follows the order of definition,
// so the used entities have been referenced and the tables and types above exist by then.
const bool reflectionRegistered = [] {
	DefineReflectionImplementation(memberImplementation, "tarvo.reflection.Member#1", "tarvo.reflection.Member", "MemberImpl", &memberType,
		reflectionMemberMethodHashes);
	DefineReflectionImplementation(functionImplementation, "tarvo.reflection.Function#1", "tarvo.reflection.Function", "FunctionImpl",
		&functionType, reflectionFunctionMethodHashes);
	DefineReflectionImplementation(containerImplementation, "tarvo.reflection.Container#1", "tarvo.reflection.Container", "ContainerImpl",
		&containerType, reflectionContainerMethodHashes);
	DefineReflectionImplementation(namespaceImplementation, "tarvo.reflection.Namespace#1", "tarvo.reflection.Namespace", "NamespaceImpl",
		&namespaceType, reflectionNamespaceMethodHashes);
	DefineReflectionImplementation(classImplementation, "tarvo.reflection.Class#1", "tarvo.reflection.Class", "ClassImpl", &classType,
		reflectionClassMethodHashes);
	// Its values print as the interface id at the address.
	DefineReflectionImplementation(proxyImplementation, "tarvo.reflection.Proxy#1", "tarvo.reflection.Proxy", "ProxyImpl", &proxyType,
		reflectionProxyMethodHashes, &BuildServiceInterfaceType);
	// InitReflection and FreeReflection are only handed over here, not called, so registering this
	// unit does not yet start the reflection registry.
	DefineInitialization(&reflectionInitialization, TARVO_UNIT_PATH, &InitReflection, &FreeReflection, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

} // namespace tarvo
