// The instances of "BaseArray": a growable array of elements held in place,
// {buffer, count, capacity}, whose element operations come from the element
// type.
#include <cstring>

#include "implementation/datatypes/derivedtypes.h"
#include "tarvo/genericbasearray.h"
#include "tarvo/texterrors.h"

namespace tarvo
{

namespace
{

constexpr UInt BASEARRAY_FLAGS = VALUEKIND::BASEARRAY;
// Three words of 8 bytes; it must change together with ArrayWords.
constexpr Int BASEARRAY_SIZE = 24;

// The words of a value; an empty array's buffer is its own address or, after
// Construct, null.
struct ArrayWords
{
	void* _data;
	Int _count;
	Int _capacity;
};

// ArrayAt and ArrayOf cast between the two types. This checks the size only, so the order of the
// words must be kept in step by hand.
static_assert(sizeof(ArrayWords) == sizeof(GenericBaseArray));

ArrayWords* WordsAt(void* values, Int index)
{
	return static_cast<ArrayWords*>(values) + index;
}

// Access for operations that change the array: a null buffer left by Construct is first turned
// into the array's own address.
GenericBaseArray& ArrayAt(void* values, Int index)
{
	ArrayWords* words = WordsAt(values, index);
	if (!words->_data)
		words->_data = words;
	return *reinterpret_cast<GenericBaseArray*>(words);
}

// Readers touch the buffer only below the count, so a null buffer is fine.
const GenericBaseArray& ArrayOf(const void* value)
{
	return *static_cast<const GenericBaseArray*>(value);
}

void Construct(const DataType*, void* values, Int count)
{
	// All words zero is a valid empty array, so construction needs neither the element type nor an
	// allocation.
	if (count > 0)
		memset(values, 0, size_t(count) * sizeof(ArrayWords));
}

void Destruct(const DataType* type, void* values, Int count)
{
	const DataType* element = GetTargetType(type);
	for (Int i = 0; i < count; ++i)
		ArrayAt(values, i).Reset(element);
}

// Takes the source's buffer and leaves the source empty.
void Take(ArrayWords* dst, ArrayWords* src)
{
	*dst = *src;
	// Without capacity there is no buffer to hand over, and the copied word may be the source's
	// own address. It is replaced by the destination's address, or the destination would point
	// into the source.
	if (dst->_capacity == 0)
		dst->_data = dst;
	*src = {src, 0, 0};
}

// The destination is raw memory, so nothing is released first as it is in MoveFrom. The elements
// stay where they are; only their buffer changes hands.
void MoveConstruct(const DataType*, void* dst, void* src, Int count)
{
	for (Int i = 0; i < count; ++i)
		Take(WordsAt(dst, i), WordsAt(src, i));
}

void MoveFrom(const DataType* type, void* dst, void* src, Int count)
{
	// Moving onto itself would reset the array and lose its elements.
	if (dst == src)
		return;
	const DataType* element = GetTargetType(type);
	for (Int i = 0; i < count; ++i)
	{
		// The old elements and buffer must go before Take overwrites the only pointer to them.
		ArrayAt(dst, i).Reset(element);
		Take(WordsAt(dst, i), WordsAt(src, i));
	}
}

ErrorMarker CopyFrom(const DataType* type, void* dst, const void* src, Int count)
{
	if (dst == src)
		return nullptr;
	const DataType* element = GetTargetType(type);
	// Stops at the first failure: arrays before it are already copied, those after it keep their
	// old contents.
	for (Int i = 0; i < count; ++i)
		if (ErrorMarker error = ArrayAt(dst, i).CopyFrom(element, ArrayOf(static_cast<const ArrayWords*>(src) + i)))
			return error;
	return nullptr;
}

String*& ToString(String*& out, const DataType* type, const void* value, const FormatStatement* const* format)
{
	return ArrayOf(value).ToString(out, GetTargetType(type), format);
}

Bool IsEqual(const DataType* type, const void* a, const void* b, Int32 mode)
{
	return a == b || ArrayOf(a).IsEqual(GetTargetType(type), ArrayOf(b), mode);
}

// Element by element; when one array is the start of the other the shorter
// sorts first.
Int32 Compare(const DataType* type, const void* a, const void* b)
{
	if (a == b)
		return 0;
	const DataType* element = GetTargetType(type);
	const GenericBaseArray& x = ArrayOf(a);
	const GenericBaseArray& y = ArrayOf(b);
	// With numbers in their usual order, {1, 2} against {1, 2, 3} finds both common elements equal
	// and gives -1 by count, while {1, 3} against {1, 2, 3} is decided at the second element and
	// gives 1.
	const Int common = x.GetCount() < y.GetCount() ? x.GetCount() : y.GetCount();
	for (Int i = 0; i < common; ++i)
		if (const Int32 order = element->_operations.Compare(element, x.GetElement(element, i), y.GetElement(element, i)))
			return order;
	return x.GetCount() == y.GetCount() ? 0 : (x.GetCount() < y.GetCount() ? -1 : 1);
}

UInt GetHashCode(const DataType* type, const void* value)
{
	return ArrayOf(value).GetHashCode(GetTargetType(type));
}

DataTypeOperations MakeOperations()
{
	DataTypeOperations operations{};
	operations.Construct = &Construct;
	operations.Destruct = &Destruct;
	operations.MoveConstruct = &MoveConstruct;
	operations.MoveFrom = &MoveFrom;
	operations.CopyFrom = &CopyFrom;
	operations.ToString = &ToString;
	operations.IsEqual = &IsEqual;
	operations.Compare = &Compare;
	operations.GetHashCode = &GetHashCode;
	return operations;
}

} // namespace

ErrorMarker FillArrayKindRecord(const ArrayKindRecord& kind, const DataType* element, DataType* record, ParametricType* parametric)
{
	// The id is built first because it is the only step that reports failure; the other fields are
	// then still untouched.
	if (ErrorMarker error = MakeDerivedId(record->_id, element->GetId(), kind._suffix))
		return error;
	record->_size = kind._size;
	record->_alignment = 8;
	record->_flags = kind._flags;
	record->_underlying = element;
	record->_parametricType = parametric;
	record->_operations = kind._operations;
	// Must follow the assignment of the operations, which would otherwise overwrite the installed
	// defaults.
	record->InstallDefaultOperations();
	return nullptr;
}

ErrorMarker FillBaseArrayRecord(const DataType* element, DataType* record, ParametricType* parametric)
{
	// Built once, on the first call, and shared by all element types: the operations take the
	// element from the type passed to them, so nothing in the kind depends on it.
	static const ArrayKindRecord kind{"[A]", BASEARRAY_SIZE, BASEARRAY_FLAGS, MakeOperations()};
	return FillArrayKindRecord(kind, element, record, parametric);
}

} // namespace tarvo
