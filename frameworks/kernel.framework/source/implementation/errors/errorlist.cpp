/*
 * Stores counted references to errors in a small growing array and offers it to generic code
 * through a table of array operations. Table functions that touch the list reach it through Of and
 * build on the public helpers further down: Reserve is where storage is taken, ReleaseEntries
 * drops the references, and FreeStorage returns the list to its inner room. Each slot below _count
 * holds one owned reference or null, while the slots from _count on hold leftover words. Code that
 * changes the count must therefore fill or release the slots along with it.
 */
#include "implementation/errors/errorlist.h"

#include <cstring>

#include "implementation/errors/errorobject.h"
#include "tarvo/errorlocation.h"
#include "tarvo/objectbase.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/system.h"

namespace tarvo
{

namespace errorlist
{

namespace
{

constexpr UInt32 ADAPTER_FLAGS = 0x20000000;
constexpr Int ADAPTER_RECORD_SIZE = 16;
constexpr Int ENTRY_SIZE = Int(sizeof(ErrorInterface*));

// 8 inside the object, then (c + 1) * 3 / 2 rounded up to a multiple of 8.
Int GrownCapacity(Int capacity)
{
	// Capacities run 0, 8, 16, 32, 56: for 8, 9 * 3 / 2 is 13, plus 7 gives 20, and clearing the
	// low three bits leaves 16.
	if (capacity < ErrorList::INNER_CAPACITY)
		return ErrorList::INNER_CAPACITY;
	return ((capacity + 1) * 3 / 2 + 7) & ~Int(7);
}

// The growth rule applied until the needed count fits.
Bool Grow(ErrorList& list, Int needed)
{
	// Steps on from the present capacity: 20 entries wanted in an empty list pass 8 and 16 and
	// stop at 32.
	Int capacity = list._capacity;
	while (capacity < needed)
		capacity = GrownCapacity(capacity);
	return Reserve(list, capacity);
}

void EntryText(String*& text, const void* source, Int index)
{
	errorobject::ObjectToString(text, static_cast<const ErrorList*>(source)->_errors[index], nullptr);
}

// Leaves the released words in place, so the caller must overwrite them or lower the count
// afterwards.
void Release(ErrorInterface* const* entries, Int n)
{
	for (Int i = n - 1; i >= 0; --i)
		if (entries[i])
			ReleaseObjectRef(entries[i]);
}

ErrorList& Of(const ArrayAdapter* adapter)
{
	return *static_cast<ErrorList*>(adapter->_array);
}

// n uncleared entries at index, the later ones moved up; null when it cannot be done.
ErrorInterface** OpenGap(ErrorList& list, Int index, Int n)
{
	// An index equal to the count is valid and opens the gap at the end.
	if (index < 0 || index > list._count || n < 0 || list._count + n < 0)
		return nullptr;
	if (list._count + n > list._capacity && !Grow(list, list._count + n))
		return nullptr;
	ErrorInterface** at = list._errors + index;
	memmove(at + n, at, size_t(list._count - index) * sizeof(ErrorInterface*));
	// The count includes the gap from here on, so the caller must fill all n slots before the list
	// is read or released.
	list._count += n;
	return at;
}

// Frees the adapter record alone; the list behind it keeps its entries and storage.
void FreeAdapter(ArrayAdapter* adapter)
{
	if (adapter)
		systemMethodTable.Free(adapter);
}

Int GetCount(const ArrayAdapter* adapter)
{
	return Of(adapter)._count;
}

// Gives the address of the slot, not the entry, without checking the index; it holds only until
// the storage changes.
void* GetElement(const ArrayAdapter* adapter, Int index)
{
	return Of(adapter)._errors + index;
}

void GetBlock(const ArrayAdapter* adapter, Int /*unused*/, ArrayBlock& block)
{
	block = {Of(adapter)._errors, Of(adapter)._count};
}

Int GetStridedBlock(const ArrayAdapter* adapter, Int /*start*/, StridedArrayBlock& block)
{
	block = {Of(adapter)._errors, Of(adapter)._count, ENTRY_SIZE};
	return 0;
}

Bool EnsureCapacity(const ArrayAdapter* adapter, Int count, RESIZEFLAGS flags)
{
	ErrorList& list = Of(adapter);
	// A count not above the present one needs no room. With FIT_TO_SIZE it succeeds only if it
	// equals the list's count and Reserve can trim to it, since entries are never dropped here.
	if (count <= list._count)
		return !HasResizeFlag(flags, RESIZEFLAGS::FIT_TO_SIZE) || (count == list._count && Reserve(list, count));
	if (count <= list._capacity)
		return true;
	// For a ninth entry in a list of capacity 8, NO_RESERVE takes exactly 9 and the growth rule
	// takes 16.
	return HasResizeFlag(flags, RESIZEFLAGS::NO_RESERVE) ? Reserve(list, count) : Grow(list, count);
}

// New entries are always null: a reference never holds an unset word.
Bool Resize(const ArrayAdapter* adapter, Int count, RESIZEFLAGS flags)
{
	ErrorList& list = Of(adapter);
	if (count < 0)
		return false;
	if (count <= list._count)
	{
		Release(list._errors + count, list._count - count);
		list._count = count;
		// The result is ignored because a failed trim only leaves larger storage, which still
		// holds the entries.
		if (HasResizeFlag(flags, RESIZEFLAGS::FIT_TO_SIZE))
			Reserve(list, count);
		return true;
	}
	if (!EnsureCapacity(adapter, count, flags))
		return false;
	for (Int i = list._count; i < count; ++i)
		list._errors[i] = nullptr;
	list._count = count;
	return true;
}

void* Insert(const ArrayAdapter* adapter, Int index)
{
	ErrorInterface** at = OpenGap(Of(adapter), index, 1);
	if (at)
		*at = nullptr;
	return at;
}

// Moved entries are taken over; copied ones, and any from the list itself, get a new reference.
Bool InsertEntries(const ArrayAdapter* adapter, Int index, const ArrayBlock& block, Bool move)
{
	ErrorList& list = Of(adapter);
	const Int n = block._count;
	if (n < 0)
		return false;
	const auto* first = static_cast<ErrorInterface* const*>(block._data);
	// A block out of the list's own storage, which the growth may move and the gap may split.
	const Bool inside = first >= list._errors && first < list._errors + list._capacity;
	// Kept as an index because OpenGap may free the storage that first points into.
	const Int offset = inside ? first - list._errors : 0;
	ErrorInterface** at = OpenGap(list, index, n);
	if (!at)
		return false;
	if (!inside)
		memmove(at, first, size_t(n) * sizeof(ErrorInterface*));
	for (Int i = 0; inside && i < n; ++i)
	{
		// Entries from index on now lie n further up. Inserting b, c from a, b, c, d at index 2
		// opens a, b, _, _, c, d; b is read from slot 1 and c from slot 4.
		const Int from = offset + i;
		at[i] = list._errors[from < index ? from : from + n];
	}
	// An entry taken from the list itself also stays in its old slot, so even a move needs a
	// second reference for it.
	if (!move || inside)
		for (Int i = 0; i < n; ++i)
			if (at[i])
				AddReference(at[i]);
	return true;
}

Bool InsertBlock(const ArrayAdapter* adapter, Int index, const ArrayBlock& block)
{
	return InsertEntries(adapter, index, block, false);
}

Bool InsertBlockMove(const ArrayAdapter* adapter, Int index, const ArrayBlock& block)
{
	return InsertEntries(adapter, index, block, true);
}

void* AppendEntry(const ArrayAdapter* adapter)
{
	ErrorList& list = Of(adapter);
	ErrorInterface** at = OpenGap(list, list._count, 1);
	if (at)
		*at = nullptr;
	return at;
}

Bool ValidRange(const ErrorList& list, Int index, Int n)
{
	// Compares n with what is left after the index instead of adding the two, so a large n cannot
	// overflow. With 5 entries, index 3 allows n up to 2.
	return index >= 0 && n >= 0 && index <= list._count && list._count - index >= n;
}

Bool Erase(const ArrayAdapter* adapter, Int index, Int n)
{
	ErrorList& list = Of(adapter);
	if (!ValidRange(list, index, n))
		return false;
	Release(list._errors + index, n);
	memmove(list._errors + index, list._errors + index + n, size_t(list._count - index - n) * sizeof(ErrorInterface*));
	list._count -= n;
	return true;
}

Bool SwapErase(const ArrayAdapter* adapter, Int index, Int n)
{
	ErrorList& list = Of(adapter);
	if (!ValidRange(list, index, n))
		return false;
	Release(list._errors + index, n);
	// Fills the hole from the end, without keeping the order, and skips erased entries that lie in
	// the tail. Of 10 entries, erasing 3 at index 2 moves 7 to 9 down; erasing 3 at index 6 moves
	// only entry 9.
	const Int from = index + n > list._count - n ? index + n : list._count - n;
	memmove(list._errors + index, list._errors + from, size_t(list._count - from) * sizeof(ErrorInterface*));
	list._count -= n;
	return true;
}

void Reset(const ArrayAdapter* adapter)
{
	ReleaseEntries(Of(adapter));
	FreeStorage(Of(adapter));
}

// Unlike Reset, keeps the storage and capacity for refilling.
void* Flush(const ArrayAdapter* adapter)
{
	ReleaseEntries(Of(adapter));
	return adapter->_array;
}

// The target keeps its entries when the storage cannot be had.
ErrorMarker CopyFrom(const ArrayAdapter* adapter, const ArrayAdapter* other)
{
	// Only the same table shows that the other array is an ErrorList, which the cast in Of relies
	// on.
	if (other->_table != adapter->_table)
		return CreateErrorAtLocation(&LOCATION, ERRORKIND::ILLEGAL_ARGUMENT);
	ErrorList& list = Of(adapter);
	const ErrorList& from = Of(other);
	// Going on would release the very entries that are about to be copied.
	if (&list == &from)
		return nullptr;
	if (from._count == 0)
	{
		ReleaseEntries(list);
		FreeStorage(list);
		return nullptr;
	}
	if (from._count > list._capacity && !Reserve(list, from._count))
		return CreateErrorAtLocation(&LOCATION, ERRORKIND::OUT_OF_MEMORY);
	ReleaseEntries(list);
	for (Int i = 0; i < from._count; ++i)
		CopyReference(list._errors[i], from._errors[i]);
	list._count = from._count;
	return nullptr;
}

ErrorMarker Unsupported()
{
	return CreateErrorAtLocation(&LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

const DataType* GetElementType(const ArrayAdapter* /*adapter*/)
{
	return errorobject::ErrorReferenceType();
}

UInt32 GetFlags(const ArrayAdapter* /*adapter*/)
{
	return ADAPTER_FLAGS;
}

String*& AdapterText(String*& out, const ArrayAdapter* adapter, const FormatStatement* const* /*format*/)
{
	return ToString(out, Of(adapter));
}

Int GetMemoryUsage(const ArrayAdapter* adapter)
{
	// Counts the capacity, not the entries in use: with 8-byte pointers a capacity of 16 gives 16
	// + 128 = 144 bytes.
	return ADAPTER_RECORD_SIZE + Of(adapter)._capacity * ENTRY_SIZE;
}

Bool AdaptersEqual(const ArrayAdapter* adapter, const ArrayAdapter* other, Int32 /*mode*/)
{
	if (adapter == other)
		return true;
	// A null adapter equals an empty list.
	if (!other)
		return Of(adapter)._count == 0;
	return other->_table == adapter->_table && IsEqual(Of(adapter), Of(other));
}

UInt AdapterHash(const ArrayAdapter* adapter)
{
	return GetHashCode(Of(adapter));
}

} // namespace

void ReleaseEntries(ErrorList& list)
{
	Release(list._errors, list._count);
	list._count = 0;
}

void FreeStorage(ErrorList& list)
{
	// Heap storage is told from the room by address alone, so _errors must point at the room from
	// the start, and a bytewise copy of a list would point into the original.
	if (list._errors != list._room)
		systemMethodTable.Free(list._errors);
	list._errors = list._room;
	// Capacity 0 sends the next Append through Reserve, which picks the room again. The count is
	// left alone, so the entries must be released or moved before this call.
	list._capacity = 0;
}

Bool Reserve(ErrorList& list, Int capacity)
{
	if (capacity < list._count)
		return false;
	// Up to 8 entries belong in the room, so a heap list trimmed that far moves back into the
	// object.
	ErrorInterface** storage = list._room;
	if (capacity > ErrorList::INNER_CAPACITY)
	{
		storage = static_cast<ErrorInterface**>(systemMethodTable.Alloc(capacity * ENTRY_SIZE, &LOCATION));
		if (!storage)
			return false;
	}
	if (storage != list._errors)
	{
		// Plain pointer copies: ownership moves with the words, so no reference is added or
		// released.
		for (Int i = 0; i < list._count; ++i)
			storage[i] = list._errors[i];
		if (list._errors != list._room)
			systemMethodTable.Free(list._errors);
		list._errors = storage;
	}
	list._capacity = capacity;
	return true;
}

Bool Append(ErrorList& list, ErrorInterface* error)
{
	// An empty list has count and capacity 0, so the first entry also comes through here and gets
	// capacity 8. On failure the reference stays with the caller.
	if (list._count == list._capacity && !Reserve(list, GrownCapacity(list._capacity)))
		return false;
	list._errors[list._count++] = error;
	return true;
}

String*& ToString(String*& out, const ErrorList& list)
{
	return JoinElementTexts(out, list._count, &EntryText, &list);
}

Bool IsEqual(const ErrorList& a, const ErrorList& b)
{
	if (a._count != b._count)
		return false;
	for (Int i = 0; i < a._count; ++i)
	{
		ErrorInterface* mine = a._errors[i];
		ErrorInterface* theirs = b._errors[i];
		// The same pointer, or null on both sides, is equal without a call; otherwise the entry
		// decides by value.
		if (mine != theirs && (!mine || !errorobject::ObjectIsEqual(mine, theirs)))
			return false;
	}
	return true;
}

UInt GetHashCode(const ErrorList& list)
{
	UInt hash = 0;
	// The order counts, and a null entry still shifts the hash: hashes 5, null and 7 give 5, then
	// 155, then 4812.
	for (Int i = 0; i < list._count; ++i)
		hash = hash * 31 + (list._errors[i] ? errorobject::ObjectHashCode(list._errors[i]) : 0);
	return hash;
}

// constinit has the table filled at compile time, so initialisers in other units can use it. The
// entries are positional and must follow the member order of ArrayAdapterTable.
constinit const ArrayAdapterTable adapterTable{&FreeAdapter, &GetCount, &GetElement, &GetBlock, &GetStridedBlock, &Resize,
	&EnsureCapacity, &Insert, &InsertBlock, &InsertBlockMove, &AppendEntry, &Erase, &SwapErase, &Reset, &Flush, &CopyFrom,
	&Unsupported, &GetElementType, &GetFlags, &AdapterText, &GetMemoryUsage, &AdaptersEqual, &AdapterHash};

} // namespace errorlist

} // namespace tarvo
