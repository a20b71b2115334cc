// The adapter over an array object: every slot passes its call on to the
// object's own table, the adapter's names mapped to the object's.
#include "tarvo/array.h"
#include "tarvo/datatype.h"
#include "tarvo/errorlocation.h"

namespace tarvo
{

namespace
{

// Declared ahead because ObjectOf compares with the table's address, while the table itself holds
// functions that call ObjectOf.
extern const ArrayAdapterTable arrayObjectAdapterTable;

// Unchecked, so it may only see adapters that carry arrayObjectAdapterTable; ObjectOf makes that
// test for the other side.
ArrayInstance* Of(const ArrayAdapter* adapter)
{
	return static_cast<ArrayInstance*>(adapter->_array);
}

// The other side's array object, or null when it is another kind of adapter.
const ArrayInstance* ObjectOf(const ArrayAdapter* other)
{
	// Adapters of every kind share one struct, so the address of the table is what tells them
	// apart.
	return other->_table == &arrayObjectAdapterTable ? Of(other) : nullptr;
}

void Free(ArrayAdapter* adapter)
{
	// Frees the adapter record alone and drops no reference to the array, just as MakeArrayAdapter
	// takes none.
	if (adapter)
		systemMethodTable.Free(adapter);
}

Int GetCount(const ArrayAdapter* adapter)
{
	return Of(adapter)->_table->GetCount(Of(adapter));
}

void* GetElement(const ArrayAdapter* adapter, Int index)
{
	return Of(adapter)->_table->GetElement(Of(adapter), index);
}

void GetBlock(const ArrayAdapter* adapter, Int index, ArrayBlock& block)
{
	// The first index of the block is not part of the adapter's answer.
	static_cast<void>(Of(adapter)->_table->GetBlock(Of(adapter), index, block));
}

Int GetStridedBlock(const ArrayAdapter* adapter, Int start, StridedArrayBlock& block)
{
	return Of(adapter)->_table->GetStridedBlock(Of(adapter), start, block);
}

Bool Resize(const ArrayAdapter* adapter, Int count, RESIZEFLAGS flags)
{
	return Of(adapter)->_table->Resize(Of(adapter), count, flags);
}

Bool EnsureCapacity(const ArrayAdapter* adapter, Int count, RESIZEFLAGS flags)
{
	// The object's table has this operation under the name SetCapacityHint.
	return Of(adapter)->_table->SetCapacityHint(Of(adapter), count, flags);
}

void* Insert(const ArrayAdapter* adapter, Int index)
{
	return Of(adapter)->_table->Insert(Of(adapter), index);
}

Bool InsertBlock(const ArrayAdapter* adapter, Int index, const ArrayBlock& block)
{
	// The names cross here: the adapter's InsertBlock copies, but the object's InsertBlock moves.
	// Calling the slot of the same name would take the elements away from a caller who still
	// expects to own them.
	return Of(adapter)->_table->InsertCopy(Of(adapter), index, block);
}

Bool InsertBlockMove(const ArrayAdapter* adapter, Int index, const ArrayBlock& block)
{
	return Of(adapter)->_table->InsertBlock(Of(adapter), index, block);
}

void* Append(const ArrayAdapter* adapter)
{
	return Of(adapter)->_table->Append(Of(adapter));
}

Bool Erase(const ArrayAdapter* adapter, Int index, Int count)
{
	return Of(adapter)->_table->Erase(Of(adapter), index, count);
}

Bool SwapErase(const ArrayAdapter* adapter, Int index, Int count)
{
	return Of(adapter)->_table->SwapErase(Of(adapter), index, count);
}

void Reset(const ArrayAdapter* adapter)
{
	Of(adapter)->_table->Reset(Of(adapter));
}

void* Flush(const ArrayAdapter* adapter)
{
	Of(adapter)->_table->Flush(Of(adapter));
	// The object's Flush returns nothing, so the array pointer is handed back here, as the plain
	// arrays' Flush does.
	return adapter->_array;
}

// Only from another array object: other adapters' elements have no type of their own to copy with.
ErrorMarker CopyFrom(const ArrayAdapter* adapter, const ArrayAdapter* other)
{
	const ArrayInstance* source = ObjectOf(other);
	if (!source)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT);
	return Of(adapter)->_table->CopyFrom(Of(adapter), source);
}

const DataType* GetElementType(const ArrayAdapter* adapter)
{
	return Of(adapter)->_table->GetValueDataType(Of(adapter));
}

UInt32 GetFlags(const ArrayAdapter* adapter)
{
	return Of(adapter)->_table->GetImplementationKind(Of(adapter));
}

String*& ToString(String*& out, const ArrayAdapter* adapter, const FormatStatement* const* format)
{
	return Of(adapter)->_table->ToString(out, Of(adapter), format);
}

Int GetMemoryUsage(const ArrayAdapter* adapter)
{
	return Of(adapter)->_table->GetMemoryUsage(Of(adapter));
}

// Another kind of adapter is compared element by element with this array's element type.
Bool IsEqual(const ArrayAdapter* adapter, const ArrayAdapter* other, Int32 mode)
{
	const ArrayInstance* array = Of(adapter);
	// Two array objects are compared by the object's own operation. A null other is passed on as
	// null, which equals only an empty array.
	if (!other || ObjectOf(other))
		return array->_table->IsEqual(array, other ? ObjectOf(other) : nullptr, mode);
	const Int count = array->_table->GetCount(array);
	const DataType* type = array->_table->GetValueDataType(array);
	// Count and type are settled before any element is touched, since the type's IsEqual reads
	// both sides as that one type.
	if (count != other->_table->GetCount(other) || !DataTypesMatch(type, other->_table->GetElementType(other)))
		return false;
	// Both sides are asked for each element by index, so neither has to keep its elements in one
	// contiguous block.
	for (Int i = 0; i < count; ++i)
		if (!type->_operations.IsEqual(type, array->_table->GetElement(array, i), other->_table->GetElement(other, i), mode))
			return false;
	return true;
}

UInt GetHashCode(const ArrayAdapter* adapter)
{
	return Of(adapter)->_table->GetHashCode(Of(adapter));
}

// Constant initialisation completes this table before any code runs, so it needs no fill flag,
// unlike the tables for plain arrays. The order must follow ArrayAdapterTable, as the entries are
// positional.
constinit const ArrayAdapterTable arrayObjectAdapterTable{&Free, &GetCount, &GetElement, &GetBlock, &GetStridedBlock, &Resize,
	&EnsureCapacity, &Insert, &InsertBlock, &InsertBlockMove, &Append, &Erase, &SwapErase, &Reset, &Flush, &CopyFrom, &UnsupportedAdapterOperation,
	&GetElementType, &GetFlags, &ToString, &GetMemoryUsage, &IsEqual, &GetHashCode};

} // namespace

// The adapter takes no reference, so the array must outlive it. The array must not be null,
// because the forwarding slots read its table without a check.
ArrayAdapter MakeArrayAdapter(ArrayInstance* array)
{
	return {&arrayObjectAdapterTable, array};
}

} // namespace tarvo
