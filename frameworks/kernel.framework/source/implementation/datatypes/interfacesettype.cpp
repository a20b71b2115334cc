// Interface-set types: the data type of a reference to an object that
// implements a set of object interfaces. The set holds the interfaces'
// definitions with all their bases, sorted by id text; each set has one
// record in the library's interface-set cache.
#include <cstring>
#include <new>

#include "implementation/datatypes/datatypelib_impl.h"
#include "implementation/datatypes/interfaceset.h"
#include "implementation/errors/kernelerrors.h"
#include "tarvo/boxoperations.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/countedblock.h"
#include "tarvo/debugoutput.h"
#include "tarvo/objectbase.h"
#include "tarvo/system.h"
#include "tarvo/textresult.h"

namespace tarvo
{

namespace
{

constexpr UInt INTERFACE_SET_FLAGS = 0x20000000000040;
// Includes the terminating zero, so a name has at most 4095 characters.
constexpr Int NAME_CAPACITY = 4096;
constexpr const char* BASE_INTERFACE = "tarvo.Object#1";

// The node owns the array of its set once BuildRecord has moved it in; ReleaseSet gives it back.
struct InterfaceSetNode : TypeCacheNode
{
	InterfaceSet _set;
};

// Adds the declaration's definition and, depth first, those of its bases.
ErrorMarker AddInterface(InterfaceSet& set, const ObjectInterfaceDeclaration* declaration)
{
	const EntityBase* definition = declaration->GetDefinition();
	if (!definition)
		return MakeKernelError(KERNELERROR::UNEXPECTED, TARVO_SOURCE_LOCATION, "No interface definition found for @.",
			{declaration->GetId().GetCString() ? declaration->GetId().GetCString() : ""});
	// Insert also succeeds for a definition that is already there, so a base shared by two
	// interfaces is walked twice but stored once.
	if (!set.Insert(definition))
		return MakeKernelError(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, "", {});
	const ObjectInterfaceDeclaration::Bases bases = declaration->GetBases();
	for (Int i = 0; i < bases._count; ++i)
		if (bases._bases[i])
			if (ErrorMarker error = AddInterface(set, bases._bases[i]))
				return error;
	return nullptr;
}

// "<" the ids joined by "," ">"; the base interface's id for an empty set.
Bool BuildName(char (&name)[NAME_CAPACITY], const InterfaceSet& set)
{
	Int length = 0;
	auto append = [&](const char* text) {
		const Int n = Int(strlen(text));
		// The comparison is >= so that one byte remains for the zero written at the end, even when
		// an append is refused.
		if (length + n >= NAME_CAPACITY)
			return false;
		memcpy(name + length, text, size_t(n));
		length += n;
		return true;
	};
	Bool fits = append("<");
	if (set._count == 0)
		fits = fits && append(BASE_INTERFACE);
	// Two interfaces a and b give "<a,b>"; the empty set gives "<tarvo.Object#1>" from the branch
	// above.
	for (Int i = 0; i < set._count && fits; ++i)
		fits = (i == 0 || append(",")) && append(set._items[i]->GetId().GetCString() ? set._items[i]->GetId().GetCString() : "");
	fits = fits && append(">");
	name[length] = 0;
	return fits;
}

// A value of this type is a slot holding the object's address, so value points to the slot and not
// to the object. The operations below all read it through this function and treat null as a
// reference to nothing.
void* HeldObject(const void* value)
{
	return *static_cast<void* const*>(value);
}

void AddObjectReference(const DataType*, const void* value)
{
	if (void* object = HeldObject(value))
		AddReference(object);
}

void RemoveObjectReference(const DataType*, const void* value)
{
	if (void* object = HeldObject(value))
		ReleaseObjectRef(object);
}

// The object's own operations of "tarvo.Object#1".
String*& ObjectText(String*& out, const DataType*, const void* value, const FormatStatement* const* format)
{
	using Method = String*& (*)(void* self, String*& out, const FormatStatement* const* format);
	void* object = HeldObject(value);
	if (!object)
		return SetStringFromText(out, "nullptr");
	// Passed as the fallback result of the call. Comparing addresses rather than contents tells
	// the fallback apart from a method's own result, even when that result is a null string.
	static String* missing = nullptr;
	String*& text = CallObjectFunction<Method, String*&>(object, objectDeclaration, 0, missing, out, format);
	return &text == &missing ? SetStringFromText(out, "") : text;
}

Bool ObjectIsEqual(const DataType*, const void* a, const void* b, Int32)
{
	using Method = Bool (*)(const void* self, const void* other);
	void* object = HeldObject(a);
	// A null reference equals only another null reference; the method is not called, as there is
	// no object to call it on.
	if (!object)
		return HeldObject(b) == nullptr;
	return CallObjectFunction<Method, Bool>(object, objectDeclaration, 2, false, HeldObject(b));
}

Int32 ObjectCompare(const DataType*, const void* a, const void* b)
{
	using Method = Int (*)(const void* self, const void* other);
	void* object = HeldObject(a);
	// Null sorts before every object and equal to null, for instance -1 for null against an
	// object.
	if (!object)
		return HeldObject(b) ? -1 : 0;
	return Int32(CallObjectFunction<Method, Int>(object, objectDeclaration, 3, Int(-2), HeldObject(b)));
}

UInt ObjectHash(const DataType*, const void* value)
{
	using Method = UInt (*)(const void* self);
	void* object = HeldObject(value);
	// Null hashes to 0, which agrees with ObjectIsEqual treating two null references as equal.
	return object ? CallObjectFunction<Method, UInt>(object, objectDeclaration, 4, UInt(0)) : 0;
}

ErrorMarker DescribeNothing(const DataType*, DataSerializer*)
{
	return nullptr;
}

void ReleaseSet(TypeCacheNode* node)
{
	static_cast<InterfaceSetNode*>(node)->_set.Free();
}

// On success the set's array moves into the node and the caller's set is left empty. On failure
// the set is untouched and still belongs to the caller.
BuiltNode BuildRecord(InterfaceSet& set)
{
	char name[NAME_CAPACITY];
	if (!BuildName(name, set))
		return {MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "The name of an interface set is longer than 4095 characters.", {}),
			nullptr};
	auto* node = static_cast<InterfaceSetNode*>(systemMethodTable.AllocClear(Int(sizeof(InterfaceSetNode)), TARVO_SOURCE_LOCATION));
	// One slot more than the set has definitions, for the closing null; three definitions need
	// four pointers.
	auto* members = static_cast<const EntityBase**>(systemMethodTable.Alloc((set._count + 1) * Int(sizeof(const EntityBase*)), TARVO_SOURCE_LOCATION));
	DataType* record = node ? new (&node->_record) DataType() : nullptr;
	// The order of the tests matters: record is null when node is, so it may be used only after
	// node has been checked. Either allocation may have succeeded alone, so each is freed
	// separately.
	if (!node || !members || !record->_id.Init(name, true))
	{
		if (members)
			systemMethodTable.Free(members);
		if (node)
			systemMethodTable.Free(node);
		return {MakeKernelError(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, "", {}), nullptr};
	}
	// An empty set may have no array at all, so nothing is copied from it.
	if (set._count > 0)
		memcpy(members, set._items, size_t(set._count) * sizeof(const EntityBase*));
	// The null ends the list for readers that get no count; for an empty set it is the only entry.
	members[set._count] = nullptr;
	record->_size = 8;
	record->_alignment = 8;
	record->_flags = INTERFACE_SET_FLAGS;
	record->_members = members;
	// The object's own operations are entered before InstallDefaultOperations, which supplies
	// those still missing.
	DataTypeOperations& ops = record->_operations;
	ops.AddReference = &AddObjectReference;
	ops.RemoveReference = &RemoveObjectReference;
	ops.ToString = &ObjectText;
	ops.IsEqual = &ObjectIsEqual;
	ops.Compare = &ObjectCompare;
	ops.GetHashCode = &ObjectHash;
	ops.DescribeIO = &DescribeNothing;
	record->InstallDefaultOperations();
	// This copies the array's pointer, not its contents. Clearing the source afterwards is what
	// keeps the later set.Free() in GetInterfaceSetTypeOf from freeing the node's array.
	node->_set = set;
	set = {};
	return {nullptr, node};
}

} // namespace

void FreeInterfaceSetKey(TypeCacheNode* node)
{
	ReleaseSet(node);
}

ErrorMarker CollectInterfaceSet(InterfaceSet& set, const ValueBlock& references)
{
	const auto* declarations = static_cast<const ObjectInterfaceDeclaration* const*>(references._first);
	for (Int i = 0; i < references._count; ++i)
		if (ErrorMarker error = AddInterface(set, declarations[i]))
		{
			DebugOutput(OUTPUT_DIAGNOSTIC, ErrorText(error)._text, __LINE__, __FILE__);
			// The definitions gathered so far are dropped, so a caller that sees the error has
			// nothing to free.
			set.Free();
			return error;
		}
	return nullptr;
}

// The set is consumed on every path, including errors; the caller must not expect its contents
// afterwards.
DataTypeResult GetInterfaceSetTypeOf(InterfaceSet& set)
{
	TypeCache& cache = GetTypeCache(TYPECACHE::INTERFACE_SETS);
	if (!cache.IsCreated() && !cache.Create(TypeCache::ON_DEMAND_CAPACITY, &FreeInterfaceSetKey))
	{
		set.Free();
		return {MakeKernelError(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, "", {}), nullptr};
	}
	// The build moves the set into its node; a loser of the race then looks
	// for the winner with the node's copy.
	const InterfaceSet* key = &set;
	// The hash is computed as an argument, before the build can empty the set. The comparison goes
	// through key rather than set, so it keeps working after the move.
	const DataTypeResult result = cache.GetOrCreate(
		set.GetHashCode(), [&key](const TypeCacheNode* node) { return static_cast<const InterfaceSetNode*>(node)->_set.Equals(*key); },
		[&set, &key] {
			const BuiltNode made = BuildRecord(set);
			// When the build fails, the set has not moved and key goes on pointing to it.
			if (made._node)
				key = &static_cast<const InterfaceSetNode*>(made._node)->_set;
			return made;
		},
		[](TypeCacheNode* node) {
			// Discards a node that did not enter the cache: the record's data, the id and the
			// set's array are released first, since the node's block holds the pointers to them.
			node->_record.ReleaseOwnedData();
			node->_record._id.Reset();
			ReleaseSet(node);
			systemMethodTable.Free(node);
		});
	// Frees the array when a cached record was found or the build failed; after a successful move
	// the set is empty and this does nothing.
	set.Free();
	return result;
}

DataTypeResult GetInterfaceSetType(const ValueBlock& references)
{
	InterfaceSet set;
	if (ErrorMarker error = CollectInterfaceSet(set, references))
		return {error, nullptr};
	return GetInterfaceSetTypeOf(set);
}

} // namespace tarvo
