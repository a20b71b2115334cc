// Built-ins with resources or without an order: Id, Data, the data pointers,
// delegates, source locations, members, the placeholder and unit types and
// parametric-type references. Values larger than 8 bytes live in a block of
// their own when boxed.
#include <cstring>
#include <new>
#include <utility>

#include "tarvo/boxoperations.h"
#include "tarvo/countedblock.h"
#include "tarvo/data.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/datatypefunctions.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/hashmap.h"
#include "tarvo/numbertexts.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/objectbase.h"
#include "tarvo/parametrictype.h"
#include "tarvo/textresult.h"

// Fills the operation tables of the built-ins that own something, exceed a box word or lack an
// order or hash. Most of these types box through HeapBox, whose box word points to a separate
// block; a parametric reference, itself one counted pointer, sits in the word directly. Data and
// data pointers forward text, order, equality and hash to the operations of the type they hold.
// Standalone values are counted blocks, and the last release runs the type's destroy function
// before the memory goes. The helpers for stops, location text and member description at the end
// serve other code as well.
TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

using HeapBox = boxoperations::Generic<&dataTypeFunctionsLocation, &resultBaseLocation>;

// A constant agrees with any equality, so it suits types whose values are all equal. Source
// locations use it too, which means that every location gets the same hash.
UInt HashZero(const DataType*, const void*)
{
	return 0;
}

// Reports success without declaring a member to the serializer.
ErrorMarker Success(const DataType*, DataSerializer*)
{
	return nullptr;
}

ErrorMarker NotSerializable(const DataType*, DataSerializer*)
{
	return CreateTextError(TEXTERROR::FUNCTION_NOT_IMPLEMENTED, &dataTypeFunctionsLocation, nullptr);
}

ErrorMarker ParseNotSupported(const DataType*, const void*)
{
	return CreateTextError(TEXTERROR::FUNCTION_NOT_IMPLEMENTED, &dataTypeFunctionsLocation, nullptr);
}

void AddBlockReference(const DataType*, const void* value)
{
	AddReference(value);
}

// The last reference frees the block through the host's object free, which
// runs DESTROY on the one value first.
template <void (*DESTROY)(void* value)>
void RemoveBlockReference(const DataType*, const void* value)
{
	if (DropReference(value))
		systemMethodTable.FreeObject(const_cast<void*>(value), DESTROY);
}

// For values whose bytes own nothing, so that their blocks can go through the same release
// function as the others.
void DestroyNothing(void*) {}

// Each box word holds the address of its block, so one dereference gives the address of the value.
// The caller's mode is not passed on: a boxed value is compared with mode 0 even when mode 1 was
// asked for.
Bool HeapBoxIsEqual(const DataType* type, const ValueBox* a, const ValueBox* b, Int32)
{
	return type->_operations.IsEqual(type, *a, *b, 0);
}

// Prints the address of the value itself, for types that have no text of their own.
String*& AddressText(String*& out, const DataType*, const void* value, const FormatStatement* const*)
{
	return PointerToString(out, value);
}

// The index counts elements of T, not bytes, so At<T>(values, 2) lies 2 * sizeof(T) bytes in.
template <typename T>
T* At(void* values, Int i)
{
	return static_cast<T*>(values) + i;
}

template <typename T>
const T* At(const void* values, Int i)
{
	return static_cast<const T*>(values) + i;
}

// Element operations of a C++ value type whose own constructors, destructor
// and assignments follow the type's rules (self pairs are left alone).
template <typename T>
struct Elements
{
	// The memory must be raw: anything already living there is overwritten without being
	// destroyed.
	static void Construct(const DataType*, void* values, Int count)
	{
		for (Int i = 0; i < count; ++i)
			new (At<T>(values, i)) T();
	}

	// Leaves raw memory behind, which has to be constructed again before any assignment to it.
	static void Destruct(const DataType*, void* values, Int count)
	{
		for (Int i = 0; i < count; ++i)
			At<T>(values, i)->~T();
	}

	// The destination is raw memory. The source elements stay constructed in their moved-from
	// state, so the caller still has to destruct them.
	static void MoveConstruct(const DataType*, void* dst, void* src, Int count)
	{
		for (Int i = 0; i < count; ++i)
			new (At<T>(dst, i)) T(std::move(*At<T>(src, i)));
	}

	// Both ranges must hold constructed elements. The loop runs upwards, so an overlapping shift
	// to lower addresses works: moving three elements from index 1 to index 0 does 0 from 1, 1
	// from 2, 2 from 3. A shift to higher addresses would read elements already overwritten.
	static void MoveFrom(const DataType*, void* dst, void* src, Int count)
	{
		for (Int i = 0; i < count; ++i)
			if (At<T>(dst, i) != At<T>(src, i))
				*At<T>(dst, i) = std::move(*At<T>(src, i));
	}

	// Gives the destructor the plain function signature that RemoveBlockReference takes as its
	// template argument.
	static void DestroyOne(void* value) { static_cast<T*>(value)->~T(); }
};

// Id ----------------------------------------------------------------------

ErrorMarker IdCopyFrom(const DataType*, void* dst, const void* src, Int count)
{
	for (Int i = 0; i < count; ++i)
		if (At<Id>(dst, i) != At<Id>(src, i))
			*At<Id>(dst, i) = *At<Id>(src, i);
	return nullptr;
}

String*& IdToString(String*& out, const DataType*, const void* value, const FormatStatement* const*)
{
	return Id::ToString(out, *static_cast<const Id*>(value));
}

// Mode 0 trusts the words; mode 1 agrees with the order (C-text comparison).
Bool IdsEqual(const Id& a, const Id& b, Int32 mode)
{
	if (mode != 1)
		return a == b;
	// Covers the same text pointer as well as two empty Ids, both null. After the next test
	// exactly one null has been ruled out too, so strcmp gets two real strings.
	if (a.GetCString() == b.GetCString())
		return true;
	if (!a.GetCString() || !b.GetCString())
		return false;
	return strcmp(a.GetCString(), b.GetCString()) == 0;
}

Bool IdIsEqual(const DataType*, const void* a, const void* b, Int32 mode)
{
	return IdsEqual(*static_cast<const Id*>(a), *static_cast<const Id*>(b), mode);
}

// An Id without text sorts before every Id with one, and two without text are the same. The null
// tests have to come before strcmp, which may not be given a null pointer.
Int32 IdCompare(const DataType*, const void* a, const void* b)
{
	const char* x = static_cast<const Id*>(a)->GetCString();
	const char* y = static_cast<const Id*>(b)->GetCString();
	if (x == y)
		return 0;
	if (!x || !y)
		return x ? 1 : -1;
	const int order = strcmp(x, y);
	// strcmp promises only the sign of its result, so it is reduced to -1, 0 or 1. This keeps it
	// apart from the -2 that CompareNotOrdered returns.
	return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

UInt IdHash(const DataType*, const void* value)
{
	return static_cast<const Id*>(value)->GetHashCode();
}

// Data and the data pointers ----------------------------------------------

// The types of two values are comparable: the same record, two object
// references, or matching types.
Bool TypesComparable(const DataType* a, const DataType* b)
{
	// Two object references count as comparable even when their type records differ, so the
	// operations of the one type may be handed a value of the other.
	return a == b || (a->Has(VALUEKIND::OBJECT_REF) && b->Has(VALUEKIND::OBJECT_REF)) || DataTypesMatch(a, b);
}

// An empty value first; values of other types by kind, then by type name.
Int32 CompareTyped(const DataType* ta, const void* a, const DataType* tb, const void* b)
{
	// With only the left type missing the result is -1, with only the right one missing 1, with
	// both missing 0. Past this point both types can be dereferenced.
	if (!ta || !tb)
		return ta ? 1 : (tb ? -1 : 0);
	// The left type's operation compares both values; the right type is not consulted further.
	if (TypesComparable(ta, tb))
		return ta->_operations.Compare(ta, a, b);
	const Bool refA = ta->Has(VALUEKIND::OBJECT_REF);
	// Other values sort before object references.
	if (refA != tb->Has(VALUEKIND::OBJECT_REF))
		return refA ? 1 : -1;
	const char* x = ta->GetId().GetCString();
	const char* y = tb->GetId().GetCString();
	// A type without a name sorts before a named one, and two without names give 0.
	if (!x || !y)
		return x ? 1 : (y ? -1 : 0);
	const int order = strcmp(x, y);
	// Here the values play no part: every value of the type whose name is lower sorts before every
	// value of the other type.
	return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Whether the box holds the value in place or points to a block depends on the type, so the type's
// own BoxGetPointer has to find the address. Empty data gives null.
const void* DataValue(const Data& data)
{
	const DataType* type = data.GetType();
	return type ? type->_operations.BoxGetPointer(type, data.GetBox()) : nullptr;
}

// A self pair is left alone: the container's copy would otherwise destroy
// what it copies from.
ErrorMarker DataCopyFrom(const DataType* type, void* dst, const void* src, Int count)
{
	// Stops at the first failure: the elements before it are already copied and the ones after it
	// keep their old values.
	for (Int i = 0; i < count; ++i)
		if (At<Data>(dst, i) != At<Data>(src, i))
			if (ErrorMarker error = At<Data>(dst, i)->Set(type, At<Data>(src, i)))
				return error;
	return nullptr;
}

String*& DataToString(String*& out, const DataType*, const void* value, const FormatStatement* const* format)
{
	return static_cast<const Data*>(value)->ToString(out, format);
}

Bool DataIsEqual(const DataType*, const void* a, const void* b, Int32 mode)
{
	const Data& x = *static_cast<const Data*>(a);
	const Data& y = *static_cast<const Data*>(b);
	// Two empty values are equal, and an empty one never equals a filled one. The test also makes
	// sure that both types exist before they are used below.
	if (x.IsEmpty() || y.IsEmpty())
		return x.IsEmpty() && y.IsEmpty();
	const DataType* type = x.GetType();
	if (!TypesComparable(type, y.GetType()))
		return false;
	// Works on the boxes rather than on value addresses, and passes on only 0 or 1, so any other
	// mode becomes 0.
	return type->_operations.BoxIsEqual(type, x.GetBox(), y.GetBox(), mode == 1 ? 1 : 0);
}

// Unwraps both sides and leaves the empty cases to CompareTyped, which checks the types before it
// touches the null addresses that DataValue gives for them.
Int32 DataCompare(const DataType*, const void* a, const void* b)
{
	const Data& x = *static_cast<const Data*>(a);
	const Data& y = *static_cast<const Data*>(b);
	return CompareTyped(x.GetType(), DataValue(x), y.GetType(), DataValue(y));
}

// Hashes the held value with its own type's function and adds nothing for the wrapper; empty data
// gives 0.
UInt DataHash(const DataType*, const void* value)
{
	const Data& data = *static_cast<const Data*>(value);
	const DataType* type = data.GetType();
	return type ? type->_operations.GetHashCode(type, DataValue(data)) : 0;
}

// Reset ends the held value; the memory of the Data itself is released by the caller, FreeObject.
void DestroyData(void* value)
{
	static_cast<Data*>(value)->Reset();
}

const DataPtr& AsDataPtr(const void* value)
{
	return *static_cast<const DataPtr*>(value);
}

// Needs both the type and the address, since the type's text function reads the value. If either
// is null the text is "nulldata".
String*& DataPtrToString(String*& out, const DataType*, const void* value, const FormatStatement* const* format)
{
	const DataPtr& p = AsDataPtr(value);
	if (p._type && p._value)
		return p._type->_operations.ToString(out, p._type, p._value, format);
	return SetStringFromText(out, "nulldata");
}

Int32 DataPtrCompare(const DataType*, const void* a, const void* b)
{
	return CompareTyped(AsDataPtr(a)._type, AsDataPtr(a)._value, AsDataPtr(b)._type, AsDataPtr(b)._value);
}

// Mode 1 derives equality from the order, so that the two cannot disagree. Other modes ask the
// type's own equality, with mode 0.
Bool DataPtrIsEqual(const DataType* type, const void* a, const void* b, Int32 mode)
{
	if (mode == 1)
		return DataPtrCompare(type, a, b) == 0;
	const DataPtr& x = AsDataPtr(a);
	const DataPtr& y = AsDataPtr(b);
	// Only the types decide whether a pointer is empty here: two without a type are equal whatever
	// their addresses are.
	if (!x._type || !y._type)
		return !x._type && !y._type;
	if (!TypesComparable(x._type, y._type))
		return false;
	return x._type->_operations.IsEqual(x._type, x._value, y._value, 0);
}

// The hash covers the value pointed at, not the address, and a pointer without a type gives 0.
UInt DataPtrHash(const DataType*, const void* value)
{
	const DataPtr& p = AsDataPtr(value);
	return p._type ? p._type->_operations.GetHashCode(p._type, p._value) : 0;
}

// DelegateBase ---------------------------------------------------------------

void DelegateConstruct(const DataType*, void* values, Int count)
{
	for (Int i = 0; i < count; ++i)
		new (At<DelegateBase>(values, i)) DelegateBase();
}

// Calls Destroy on each delegate in place of the C++ destructor.
void DelegateDestruct(const DataType*, void* values, Int count)
{
	for (Int i = 0; i < count; ++i)
		At<DelegateBase>(values, i)->Destroy();
}

// A delegate's own move takes the manager's part; the source is left empty.
void DelegateMoveConstruct(const DataType*, void* dst, void* src, Int count)
{
	for (Int i = 0; i < count; ++i)
		new (At<DelegateBase>(dst, i)) DelegateBase(std::move(*At<DelegateBase>(src, i)));
}

// Both ranges must be constructed. An element that is its own source is skipped, because a move
// leaves its source empty.
void DelegateMoveFrom(const DataType*, void* dst, void* src, Int count)
{
	for (Int i = 0; i < count; ++i)
		if (At<DelegateBase>(dst, i) != At<DelegateBase>(src, i))
			*At<DelegateBase>(dst, i) = std::move(*At<DelegateBase>(src, i));
}

// A copy the manager refuses leaves the destination empty, so that its later
// destruction does not end storage the copy never set up.
ErrorMarker DelegateCopyFrom(const DataType*, void* dst, const void* src, Int count)
{
	for (Int i = 0; i < count; ++i)
	{
		DelegateBase& to = *At<DelegateBase>(dst, i);
		DelegateBase& from = *const_cast<DelegateBase*>(At<DelegateBase>(src, i));
		// Without this test Destroy would end the very delegate that is about to be copied.
		if (&to == &from)
			continue;
		// The old content must end while its own manager is still in place, before the fields
		// below replace it.
		to.Destroy();
		// Storage, payload and manager are first copied as raw bytes. With no manager that is the
		// whole copy; otherwise the manager completes it in the next step.
		memcpy(to._storage, from._storage, sizeof(to._storage));
		to._payload[0] = from._payload[0];
		to._payload[1] = from._payload[1];
		to._manager = from._manager;
		// The manager returns 0 when it cannot make the copy. The const_cast above is there
		// because it takes the source as a non-const delegate, for copies as for other operations.
		if (to._manager && to._manager(&to, &from, DelegateBase::OPERATION::COPY) == 0)
		{
			to._payload[0] = to._payload[1] = nullptr;
			to._manager = nullptr;
			// Delegates copied before this one stay valid, and those after it are not touched.
			return CreateTextError(TEXTERROR::OUT_OF_MEMORY, &dataTypeFunctionsLocation, nullptr);
		}
	}
	return nullptr;
}

void DestroyDelegate(void* value)
{
	static_cast<DelegateBase*>(value)->Destroy();
}

// SourceLocation ---------------------------------------------------------------

const SourceLocation& AsLocation(const void* value)
{
	return *static_cast<const SourceLocation*>(value);
}

String*& LocationToString(String*& out, const DataType*, const void* value, const FormatStatement* const*)
{
	return SourceLocationToString(out, AsLocation(value));
}

Bool LocationIsEqual(const DataType*, const void* a, const void* b, Int32)
{
	// Compares the address of the file name, not its text, so equal names stored at two addresses
	// differ. The line word is compared whole, including its flags.
	return AsLocation(a)._file == AsLocation(b)._file && AsLocation(a)._lineAndFlags == AsLocation(b)._lineAndFlags;
}

// Component-wise: lower (higher) only when both the file address and the line
// word are lower (higher); never a sort order.
Int32 LocationCompare(const DataType*, const void* a, const void* b)
{
	// With file address 100 and line word 5 against 200 and 3, the file is lower but the line
	// higher, so the result is 0. A result of 0 therefore does not mean that two locations are
	// equal.
	const UInt fa = reinterpret_cast<UInt>(AsLocation(a)._file);
	const UInt fb = reinterpret_cast<UInt>(AsLocation(b)._file);
	const Int la = Int(AsLocation(a)._lineAndFlags);
	const Int lb = Int(AsLocation(b)._lineAndFlags);
	if (fa < fb && la < lb)
		return -1;
	if (fa > fb && la > lb)
		return 1;
	return 0;
}

// Member ---------------------------------------------------------------------

void MemberMoveFrom(const DataType*, void* dst, void* src, Int count)
{
	for (Int i = 0; i < count; ++i)
	{
		Member& to = *At<Member>(dst, i);
		Member& from = *At<Member>(src, i);
		// Assigning the type to itself is harmless, so only the name needs the self test: moving a
		// name onto itself could lose it. The source keeps its type pointer after the move.
		to._type = from._type;
		if (&to != &from)
			to._name = std::move(from._name);
	}
}

ErrorMarker MemberCopyFrom(const DataType*, void* dst, const void* src, Int count)
{
	for (Int i = 0; i < count; ++i)
	{
		Member& to = *At<Member>(dst, i);
		const Member& from = *At<Member>(src, i);
		to._type = from._type;
		if (&to != &from)
			to._name = from._name;
	}
	return nullptr;
}

String*& MemberToString(String*& out, const DataType*, const void* value, const FormatStatement* const* format)
{
	return static_cast<const Member*>(value)->ToString(out, format);
}

Bool MemberIsEqual(const DataType*, const void* a, const void* b, Int32)
{
	// One and the same member needs no look at its fields. Otherwise the types must be the same
	// record, not merely matching ones.
	if (a == b)
		return true;
	const Member& x = *static_cast<const Member*>(a);
	const Member& y = *static_cast<const Member*>(b);
	return x._type == y._type && x._name == y._name;
}

UInt MemberHash(const DataType*, const void* value)
{
	const Member& member = *static_cast<const Member*>(value);
	// Multiplying the mixed type address by 31 before adding the name's hash gives the two parts
	// different weight. Overflow simply wraps in unsigned arithmetic. The hash depends on an
	// address and so holds only within the process.
	return MixHashBits(reinterpret_cast<UInt>(member._type)) * 31 + member._name.GetHashCode();
}

// IDENT_VOID and UnitType ---------------------------------------------------

void Nothing(const DataType*, void*, Int) {}
// The source and destination may be any addresses, even null, since neither is read or written.
void NothingMoved(const DataType*, void*, void*, Int) {}

ErrorMarker NothingCopied(const DataType*, void*, const void*, Int)
{
	return nullptr;
}

// The values carry no state, so any two are equal. IDENT_VOID combines this with CompareNotOrdered
// and thus has equality but no order, while the unit type uses AlwaysSame for the order.
Bool AlwaysEqual(const DataType*, const void*, const void*, Int32)
{
	return true;
}

Int32 AlwaysSame(const DataType*, const void*, const void*)
{
	return 0;
}

String*& IdentVoidText(String*& out, const DataType*, const void*, const FormatStatement* const*)
{
	return SetStringFromText(out, "IDENT_VOID");
}

String*& EmptyText(String*& out, const DataType*, const void*, const FormatStatement* const*)
{
	return SetStringFromText(out, "");
}

// One byte, left as the allocator gives it.
CreatedValue CreateByte(const DataType*)
{
	// The byte exists only to give the value an address and a counted block. It can stay unset
	// because no operation of these types reads it.
	void* value = systemMethodTable.Alloc(1, &dataTypeFunctionsLocation);
	if (!value)
		return {CreateTextError(TEXTERROR::OUT_OF_MEMORY, &resultBaseLocation, nullptr), nullptr};
	return {nullptr, value};
}

// Leaves the box word as it was, not even clearing it, so nobody may rely on its content for these
// types.
ErrorMarker BoxNothing(const DataType*, ValueBox*)
{
	return nullptr;
}

void BoxNothingDestroyed(const DataType*, ValueBox*) {}

ErrorMarker BoxNothingCopied(const DataType*, ValueBox*, const ValueBox*)
{
	return nullptr;
}

void BoxNothingMoved(const DataType*, ValueBox*, ValueBox*) {}

// For values that need no separate block: the box's own address stands for the value. Parametric
// references use it too, as their pointer is the box word.
void* BoxAddress(const DataType*, const ValueBox* box)
{
	return const_cast<ValueBox*>(box);
}

Bool BoxAlwaysEqual(const DataType*, const ValueBox*, const ValueBox*, Int32)
{
	return true;
}

// "tarvo.ParametricType": a counted reference ---------------------------------

using ParametricRef = ParametricType*;

// Accepts null. Only the caller that drops the last reference frees the object, so a slot must
// give up its pointer together with its reference.
void ReleaseParametric(ParametricRef object)
{
	if (object && DropReference(object))
		object->Free();
}

// Writes null without looking at the old word, so it is for raw memory only; a live reference
// there would be lost without a release.
void ParametricConstruct(const DataType*, void* values, Int count)
{
	for (Int i = 0; i < count; ++i)
		*At<ParametricRef>(values, i) = nullptr;
}

void ParametricDestruct(const DataType*, void* values, Int count)
{
	// The slot becomes null before the release, so it never holds a pointer to a freed object, and
	// destructing it a second time does nothing.
	for (Int i = 0; i < count; ++i)
		ReleaseParametric(std::exchange(*At<ParametricRef>(values, i), nullptr));
}

// The reference changes hands without touching the count, and the source slot is left null. The
// destination must be raw memory, as its old word is not released.
void ParametricMoveConstruct(const DataType*, void* dst, void* src, Int count)
{
	for (Int i = 0; i < count; ++i)
		*At<ParametricRef>(dst, i) = std::exchange(*At<ParametricRef>(src, i), nullptr);
}

// With A in the destination and B in the source, the inner exchange empties the source and yields
// B, the outer one stores B and yields A, and A is released last. If both slots hold A, the
// destination keeps it and the count drops by one, matching the slot that became empty.
void ParametricMoveFrom(const DataType*, void* dst, void* src, Int count)
{
	for (Int i = 0; i < count; ++i)
		if (At<ParametricRef>(dst, i) != At<ParametricRef>(src, i))
			ReleaseParametric(std::exchange(*At<ParametricRef>(dst, i), std::exchange(*At<ParametricRef>(src, i), nullptr)));
}

ErrorMarker ParametricCopyFrom(const DataType*, void* dst, const void* src, Int count)
{
	for (Int i = 0; i < count; ++i)
	{
		ParametricRef source = *At<ParametricRef>(src, i);
		// Compares the pointers held, not the slots, so it covers a self pair and also two slots
		// that already share an object. The count is right as it stands in both cases.
		if (*At<ParametricRef>(dst, i) == source)
			continue;
		// The new reference is taken before the old one is dropped, because freeing the old object
		// might release the last other reference to the source object.
		if (source)
			AddReference(source);
		ReleaseParametric(std::exchange(*At<ParametricRef>(dst, i), source));
	}
	return nullptr;
}

String*& ParametricToString(String*& out, const DataType*, const void* value, const FormatStatement* const*)
{
	const ParametricRef object = *static_cast<const ParametricRef*>(value);
	return object ? PointerToString(out, object) : SetStringFromText(out, "nullptr");
}

// Reads the pointer stored in the slot as a number, so the functions below compare and hash the
// identity of the object and never look inside it.
UInt PointerWord(const void* value)
{
	return reinterpret_cast<UInt>(*static_cast<const void* const*>(value));
}

Bool ParametricIsEqual(const DataType*, const void* a, const void* b, Int32)
{
	return PointerWord(a) == PointerWord(b);
}

Int32 ParametricCompare(const DataType*, const void* a, const void* b)
{
	return PointerWord(a) < PointerWord(b) ? -1 : (PointerWord(a) > PointerWord(b) ? 1 : 0);
}

UInt ParametricHash(const DataType*, const void* value)
{
	return MixHashBits(PointerWord(value));
}

// Runs when a block holding a reference is itself freed: two counts are involved, that of the
// block and that of the object it refers to.
void DestroyParametric(void* value)
{
	ReleaseParametric(std::exchange(*static_cast<ParametricRef*>(value), nullptr));
}

ErrorMarker ParametricBoxConstruct(const DataType*, ValueBox* box)
{
	*box = nullptr;
	return nullptr;
}

// The box word has the layout of a one-element array of references, which is why this and the
// following box operations can pass the box to the array versions with a count of 1.
void ParametricBoxDestruct(const DataType* type, ValueBox* box)
{
	ParametricDestruct(type, box, 1);
}

ErrorMarker ParametricBoxCopyFrom(const DataType* type, ValueBox* dst, const ValueBox* src)
{
	return ParametricCopyFrom(type, dst, src, 1);
}

// The word is cleared first because ParametricCopyFrom compares with and releases what the
// destination holds, and an unconstructed box holds arbitrary bits. The plain copy-from above
// skips the clearing, as its box already holds a reference to be released.
ErrorMarker ParametricBoxCopyConstruct(const DataType* type, ValueBox* dst, const ValueBox* src)
{
	*dst = nullptr;
	return ParametricCopyFrom(type, dst, src, 1);
}

void ParametricBoxMoveFrom(const DataType* type, ValueBox* dst, ValueBox* src)
{
	ParametricMoveFrom(type, dst, src, 1);
}

// Overwrites the destination without a release and so needs an unconstructed box, whereas
// ParametricBoxMoveFrom needs a constructed one.
void ParametricBoxMoveConstruct(const DataType* type, ValueBox* dst, ValueBox* src)
{
	ParametricMoveConstruct(type, dst, src, 1);
}

Bool ParametricBoxIsEqual(const DataType* type, const ValueBox* a, const ValueBox* b, Int32 mode)
{
	return ParametricIsEqual(type, a, b, mode);
}

// The heap-block box operations of the built-ins larger than 8 bytes.
#define TARVO_HEAP_BOX                                                                                              \
	&HeapBox::BoxConstruct, &HeapBox::BoxDestruct, &HeapBox::BoxCopyFrom, &HeapBox::BoxCopyConstruct, &HeapBox::BoxMoveFrom,   \
		&HeapBox::BoxMoveConstruct, &HeapBox::BoxGetPointer, &HeapBoxIsEqual

using DataPtrWords = boxoperations::Words<16>;
using ForwardingWords = boxoperations::Words<24, 16>;
using LocationWords = boxoperations::Words<24>;

} // namespace

void CompareStop()
{
	ReportStop("Stop", compareLocation.GetLine(), compareLocation._file);
}

Bool EqualityStop(const DataType*, const void*, const void*, Int32)
{
	CompareStop();
	return false;
}

// The -2 lies outside the -1, 0 and 1 of the real orders, so a caller can tell it from a result.
Int32 CompareNotOrdered(const DataType*, const void*, const void*)
{
	CompareStop();
	return -2;
}

UInt HashStop(const DataType*, const void*)
{
	CompareStop();
	return 0;
}

String*& SourceLocationToString(String*& out, const SourceLocation& location)
{
	const char* file = location._file;
	if (!file || strcmp(file, "unknown") == 0)
		return SetStringFromText(out, "");
	// The backslash is tried only when there is no forward slash at all, so a path with both kinds
	// is cut at its last forward slash. Without either, the whole name is used.
	const char* base = strrchr(file, '/');
	if (!base)
		base = strrchr(file, '\\');
	base = base ? base + 1 : file;
	char text[Id::MAX_LENGTH + 32];
	// snprintf cuts a longer text to the buffer and still ends it with a zero byte, so a very long
	// file name may lose its tail and the line number.
	snprintf(text, sizeof(text), "%s(%lld)", base, static_cast<long long>(location.GetLine()));
	return SetStringFromText(out, text);
}

ErrorMarker DescribeElement(DataSerializer* stream, const char* name, const DataType* type)
{
	return DescribeElementAt(stream, name, type, 0);
}

ErrorMarker DescribeElementAt(DataSerializer* stream, const char* name, const DataType* type, Int offset, UInt32 flags)
{
	// The address of this static marks an absent operation. Null cannot do so because it means
	// success, and no serializer can return this address by itself.
	static ErrorInterface* const missing = nullptr;
	// Slot 1 of the interface is called with no access function and a zero condition mask and
	// value. Without that slot the call yields the marker, which is turned into a proper error
	// below and must not reach the caller.
	const ErrorMarker result = CallObjectFunction<DescribeElementMethod, ErrorMarker>(stream, dataSerializeInterfaceDeclaration, 1, &missing, name,
		type, offset, static_cast<const void*>(nullptr), flags, UInt(0), UInt(0));
	if (result == &missing)
		return CreateTextError(TEXTERROR::FUNCTION_NOT_IMPLEMENTED, &dataTypeFunctionsLocation, nullptr);
	return result;
}

ErrorMarker DescribeDeclaredMember(DataSerializer* stream, const char* name, ObjectDeclaration& declaration)
{
	return DescribeElement(stream, name, GetDeclaredType(declaration));
}

namespace builtintypes
{

// The slots are positional, as in all the tables here, and TARVO_HEAP_BOX fills the last eight.
// Being constinit, the tables are ready before any dynamic initialiser runs.
constinit const DataTypeOperations id{&Elements<Id>::Construct, &Elements<Id>::Destruct, &Elements<Id>::MoveConstruct, &Elements<Id>::MoveFrom,
	&IdCopyFrom, &AddBlockReference, &RemoveBlockReference<&Elements<Id>::DestroyOne>, &IdToString, &IdIsEqual, &IdCompare, &IdHash, &Success,
	&HeapBox::Create, &ParseNotSupported, TARVO_HEAP_BOX};

constinit const DataTypeOperations data{&Elements<Data>::Construct, &Elements<Data>::Destruct, &Elements<Data>::MoveConstruct,
	&Elements<Data>::MoveFrom, &DataCopyFrom, &AddBlockReference, &RemoveBlockReference<&DestroyData>, &DataToString, &DataIsEqual, &DataCompare,
	&DataHash, &Success, &HeapBox::Create, &ParseNotSupported, TARVO_HEAP_BOX};

// The two words are copied as bytes and the target is not owned, so releasing a block destroys
// nothing. At 16 bytes the pair does not fit a box word and is boxed in a block.
constinit const DataTypeOperations dataPtr{&DataPtrWords::Construct, &DataPtrWords::Destruct, &DataPtrWords::Move, &DataPtrWords::Move,
	&DataPtrWords::CopyFrom, &AddBlockReference, &RemoveBlockReference<&DestroyNothing>, &DataPtrToString, &DataPtrIsEqual, &DataPtrCompare,
	&DataPtrHash, &NotSerializable, &HeapBox::Create, &ParseNotSupported, TARVO_HEAP_BOX};

// Has neither order, equality nor hash: using one of them reports a stop, and the text is just the
// address.
constinit const DataTypeOperations forwardingDataPtr{&ForwardingWords::Construct, &ForwardingWords::Destruct, &ForwardingWords::Move,
	&ForwardingWords::Move, &ForwardingWords::CopyFrom, &AddBlockReference, &RemoveBlockReference<&DestroyNothing>, &AddressText, &EqualityStop,
	&CompareNotOrdered, &HashStop, &NotSerializable, &HeapBox::Create, &ParseNotSupported, TARVO_HEAP_BOX};

// Copying can fail here, unlike in the byte-copied tables, so callers have to check the error from
// the copy slot.
constinit const DataTypeOperations delegateBase{&DelegateConstruct, &DelegateDestruct, &DelegateMoveConstruct, &DelegateMoveFrom,
	&DelegateCopyFrom, &AddBlockReference, &RemoveBlockReference<&DestroyDelegate>, &AddressText, &EqualityStop, &CompareNotOrdered, &HashStop,
	&NotSerializable, &HeapBox::Create, &ParseNotSupported, TARVO_HEAP_BOX};

constinit const DataTypeOperations sourceLocation{&LocationWords::Construct, &LocationWords::Destruct, &LocationWords::Move, &LocationWords::Move,
	&LocationWords::CopyFrom, &AddBlockReference, &RemoveBlockReference<&DestroyNothing>, &LocationToString, &LocationIsEqual, &LocationCompare,
	&HashZero, &NotSerializable, &HeapBox::Create, &ParseNotSupported, TARVO_HEAP_BOX};

// Members have equality and a hash but no order, so they can be looked up by hash but not sorted.
constinit const DataTypeOperations member{&Elements<Member>::Construct, &Elements<Member>::Destruct, &Elements<Member>::MoveConstruct,
	&MemberMoveFrom, &MemberCopyFrom, &AddBlockReference, &RemoveBlockReference<&Elements<Member>::DestroyOne>, &MemberToString, &MemberIsEqual,
	&CompareNotOrdered, &MemberHash, &NotSerializable, &HeapBox::Create, &ParseNotSupported, TARVO_HEAP_BOX};

constinit const DataTypeOperations identVoid{&Nothing, &Nothing, &NothingMoved, &NothingMoved, &NothingCopied, &AddBlockReference,
	&RemoveBlockReference<&DestroyNothing>, &IdentVoidText, &AlwaysEqual, &CompareNotOrdered, &HashZero, &Success, &CreateByte, &ParseNotSupported,
	&BoxNothing, &BoxNothingDestroyed, &BoxNothingCopied, &BoxNothingCopied, &BoxNothingMoved, &BoxNothingMoved, &BoxAddress, &BoxAlwaysEqual};

// Differs from identVoid in three slots: the text is empty, the order gives 0 instead of a stop,
// and serialisation is refused.
constinit const DataTypeOperations unitType{&Nothing, &Nothing, &NothingMoved, &NothingMoved, &NothingCopied, &AddBlockReference,
	&RemoveBlockReference<&DestroyNothing>, &EmptyText, &AlwaysEqual, &AlwaysSame, &HashZero, &NotSerializable, &CreateByte, &ParseNotSupported,
	&BoxNothing, &BoxNothingDestroyed, &BoxNothingCopied, &BoxNothingCopied, &BoxNothingMoved, &BoxNothingMoved, &BoxAddress, &BoxAlwaysEqual};

// The box slots keep the reference in the box word, while Create still makes a counted block of
// its own for a standalone reference.
constinit const DataTypeOperations parametricType{&ParametricConstruct, &ParametricDestruct, &ParametricMoveConstruct, &ParametricMoveFrom,
	&ParametricCopyFrom, &AddBlockReference, &RemoveBlockReference<&DestroyParametric>, &ParametricToString, &ParametricIsEqual, &ParametricCompare,
	&ParametricHash, &NotSerializable, &HeapBox::Create, &ParseNotSupported, &ParametricBoxConstruct, &ParametricBoxDestruct,
	&ParametricBoxCopyFrom, &ParametricBoxCopyConstruct, &ParametricBoxMoveFrom, &ParametricBoxMoveConstruct, &BoxAddress, &ParametricBoxIsEqual};

// Only the slots of "void" that differ from the core's defaults; the rest
// stay null for DataType::InstallDefaultOperations.
constinit const DataTypeOperations voidType{&Nothing, &Nothing, nullptr, &NothingMoved, &NothingCopied, nullptr, nullptr,
	[](String*& out, const DataType*, const void*, const FormatStatement* const*) -> String*& { return SetStringFromText(out, "void"); },
	&AlwaysEqual, &AlwaysSame, &HashZero, &Success,
	[](const DataType*) -> CreatedValue {
		// Asks for zero bytes but still needs a non-null address back, since null is reported as
		// out of memory.
		void* value = systemMethodTable.Alloc(0, &dataTypeFunctionsLocation);
		if (!value)
			return {CreateTextError(TEXTERROR::OUT_OF_MEMORY, &resultBaseLocation, nullptr), nullptr};
		return {nullptr, value};
	},
	nullptr, &BoxNothing, &BoxNothingDestroyed, nullptr, nullptr, nullptr, &BoxNothingMoved, [](const DataType*, const ValueBox*) -> void* { return nullptr; },
	nullptr};

// "Generic" and "GenericArithmetic".
constinit const DataTypeOperations generic{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	[](String*& out, const DataType*, const void*, const FormatStatement* const*) -> String*& { return SetStringFromText(out, "Generic"); },
	&AlwaysEqual, &AlwaysSame, &HashZero, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

} // namespace builtintypes

} // namespace tarvo
