// DataTypeLibImpl, the implementation of "tarvo.DataTypeLib#1": the fixed
// records, the type caches, the member-name table, lookups of types by their
// description and the storable form of a type.
#pragma once

#include "implementation/datatypes/typecache.h"
#include "tarvo/datatypelib.h"
#include "tarvo/parametrictype.h"

namespace tarvo
{

// The six caches in the order the callbacks make and free them.
enum class TYPECACHE : Int
{
	INTERFACE_SETS = 0,
	COMPOSITE,
	MARKED,
	FUNCTION,
	DELEGATE,
	VECTOR,
};

inline constexpr Int TYPE_CACHE_COUNT = 6;

TypeCache& GetTypeCache(TYPECACHE which);

inline constexpr Int MEMBER_NAME_COUNT = 10000;
inline constexpr Int MEMBER_NAME_TEXT_SIZE = 70000;

// The member names "_0" to "_9999" in one text block; false when out of memory.
Bool CreateMemberNames();
void FreeMemberNames();
// The Id "_" + index; an index outside the table is reported and gives null.
const Id* GetMemberName(Int index);

// The type the description at the start of the text names; the end is the
// offset of the first character after it. Every failure comes back as the
// error with a null type.
ParsedDataType& ParseDataType(ParsedDataType& out, const ValueBlock& text);
// The parametric type registered under the short id, or null.
ParametricType* FindParametricType(const Id& id);
// The type the whole id names; a text that names none, or more than a type,
// prints a diagnostic line and gives null.
const DataType* FindDataType(const Id& id);
// The interface-set type of the declarations (a block of
// ObjectInterfaceDeclaration pointers) and all their bases.
DataTypeResult GetInterfaceSetType(const ValueBlock& references);
// Releases the set a node of the interface-set cache holds.
void FreeInterfaceSetKey(TypeCacheNode* node);
// Tuples of the types, structures of the members and marked variants; the
// member offsets of a composite layout (empty for other kinds).
DataTypeResult GetTupleTypeFromBlock(const ValueBlock& types);
const DataType* GetTupleType(const ValueBlock& types);
DataTypeResult GetTupleTypeFromArray(const ValueBlock& members);
DataTypeResult GetStructTypeFromMembers(const DataType* type);
MemberOffsets GetMemberOffsets(const DataType* type);
// Kinds (of module libraries) whose members are the leaves of their own
// member list.
inline constexpr UInt LEAF_KINDS = 0x600018a000000000;

// Member lists: allocated zeroed with the count, completed by the leaf
// index; an allocation failure gives null or false and leaves nothing.
MemberList* AllocMemberList(Int count);
Bool FinalizeMemberList(MemberList* list);
MemberList* CreateMemberListFromBlock(const ValueBlock& members);
// The function type of count entries {names[i], types[i]}, the first
// results of them the results, the rest the parameters.
DataTypeResult GetFunctionType(Int count, Int results, const Id* names, const DataType* const* types);
// Releases the entries a node of the function-type cache holds.
void FreeFunctionKey(TypeCacheNode* node);
// Delegate types of a result type and argument types with their invoke
// function and adapter; calling a delegate through argument pointers; a
// delegate value of the type that boxes a callable.
DataTypeResult GetDelegateType(const DataType* result, const ValueBlock& arguments, const void* invoke, const void* adapter);
const DataType* GetDelegateTypeOrNull(const DataType* result, const ValueBlock& arguments, const void* invoke, const void* adapter);
ErrorMarker InvokeDelegate(const DataType* type, const DelegateBase* delegate, void* result, const ValueBlock& arguments);
Result<DelegateBase>& CreateDelegateValue(Result<DelegateBase>& out, const DataType* type, DelegateBase&& callable);
// The vector type of count components of the type in groups of multiplicity
// (a power of two); components must be plain bytes.
DataTypeResult GetVectorType(const DataType* component, Int count, Int multiplicity);
const DataType* GetVectorTypeOrNull(const DataType* component, Int count, Int multiplicity);
// Whether a value of b may stand where a is asked for: mode 0 compares
// member names and types by position, 1 only types, 2 names and types in
// any order.
Bool IsSimilar(const DataType* a, const DataType* b, Int32 mode);
// The type under which a value of the type is held as self-contained data.
const DataType* GetStorableType(const DataType* type);
// Stores the value of the type into the data under its storable type:
// references followed, a result as its error reference or the pair of that
// and its value, a block as a new array.
[[nodiscard]] ErrorMarker MoveToData(Data& data, const DataType* storable, const DataType* type, void* value);
// Writes the data's value into the variable of the type: pointers in the way
// point at the stored value, or at new values made in the storage list (an
// array object of Data that the caller keeps); allowEmpty makes an empty data
// a null value.
[[nodiscard]] ErrorMarker MoveFromData(const DataType* type, void* destination, Bool allowEmpty, Data& data, void* storage);

struct InterfaceImplementation;
InterfaceImplementation& GetDataTypeLibImplementationRecord();

namespace internal
{
// The implementation's initialisation callback, and what the object model's
// end frees after every entity (also after a start that failed).
ErrorMarker StartDataTypeLib();
void FreeDataTypeLib();
} // namespace internal

} // namespace tarvo
