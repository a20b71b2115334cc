/*
 * Keeps an ordered list of counted error references inside an error object and derives the
 * object's message, equality and hash from it. Construct points the list at its inner room and
 * must run before anything else; Append grows the list through Reserve, which turns to allocated
 * storage beyond eight entries. Destruct and Copy release the entries first and the storage
 * second, because FreeStorage does not look at the entries. Null entries are allowed and keep
 * their position.
 */
#include "implementation/aggregatederror.h"

#include <cstddef>

#include "implementation/serializedmembers.h"
#include "tarvo/errorlocation.h"
#include "tarvo/string.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/system.h"

namespace tarvo
{

namespace
{

constexpr SourceLocation LIST_LOCATION{"basearray", 301, nullptr};

// GetError returns a reference, so an index outside the list needs a null pointer with static
// lifetime to refer to.
ErrorInterface* const nullError = nullptr;

AggregatedErrorData* AggregatedData(void* self)
{
	return static_cast<AggregatedErrorData*>(self);
}

void ReleaseEntries(ErrorList& list)
{
	for (Int i = list._count - 1; i >= 0; --i)
		if (ErrorInterface* error = list._errors[i])
			ReleaseObjectRef(error);
	list._count = 0;
}

// Frees allocated storage only, since the room is part of the object. Capacity 0 sends the next
// Append through Reserve again, even though the room is already in place.
void FreeStorage(ErrorList& list)
{
	if (list._errors != list._room)
		systemMethodTable.Free(list._errors);
	list._errors = list._room;
	list._capacity = 0;
}

// Room for the capacity, the entries moved over; false (unchanged) without storage.
Bool Reserve(ErrorList& list, Int capacity)
{
	ErrorInterface** storage = list._room;
	if (capacity > ErrorList::INNER_CAPACITY)
	{
		storage = static_cast<ErrorInterface**>(systemMethodTable.Alloc(capacity * Int(sizeof(ErrorInterface*)), &LIST_LOCATION));
		if (!storage)
			return false;
	}
	// The pointers move as they are, without touching reference counts, and the old storage is
	// freed only after the last one has been read.
	if (storage != list._errors)
	{
		for (Int i = 0; i < list._count; ++i)
			storage[i] = list._errors[i];
		if (list._errors != list._room)
			systemMethodTable.Free(list._errors);
		list._errors = storage;
	}
	list._capacity = capacity;
	return true;
}

// 8 inside the object, then (c + 1) * 3 / 2 rounded up to a multiple of 8.
Int GrownCapacity(Int capacity)
{
	// From 0 the list gets 8. From 8: 9 * 3 / 2 = 13, plus 7 is 20, cut to 16. From 16: 17 * 3 / 2
	// = 25, plus 7 is 32, which stays 32.
	if (capacity < ErrorList::INNER_CAPACITY)
		return ErrorList::INNER_CAPACITY;
	return ((capacity + 1) * 3 / 2 + 7) & ~Int(7);
}

// Stores the pointer without counting it: AddError takes a reference afterwards, AddErrorMove
// gives up the caller's. On failure the list is unchanged.
Bool Append(ErrorList& list, ErrorInterface* error)
{
	if (list._count == list._capacity && !Reserve(list, GrownCapacity(list._capacity)))
		return false;
	list._errors[list._count++] = error;
	return true;
}

void EntryText(String*& text, const void* source, Int index)
{
	errorobject::ObjectToString(text, static_cast<const ErrorList*>(source)->_errors[index], nullptr);
}

} // namespace

AggregatedErrorData* FindAggregatedErrorData(const void* object)
{
	if (!object)
		return nullptr;
	const ComponentInfo* info = TryFindInterfaceEntry(GetMTable(object), &aggregatedErrorComponent);
	return info ? reinterpret_cast<AggregatedErrorData*>(const_cast<char*>(static_cast<const char*>(object)) + info->_offset) : nullptr;
}

namespace errorlist
{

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
		// The same pointer, or null on both sides, matches without a call; a null entry of the
		// first list never equals an error.
		if (mine != theirs && (!mine || !errorobject::ObjectIsEqual(mine, theirs)))
			return false;
	}
	return true;
}

UInt GetHashCode(const ErrorList& list)
{
	UInt hash = 0;
	// Order counts: entry hashes 5 and 7 give 5 * 31 + 7 = 162, reversed 7 * 31 + 5 = 222. A null
	// entry adds 0 but still multiplies what came before.
	for (Int i = 0; i < list._count; ++i)
		hash = hash * 31 + (list._errors[i] ? errorobject::ObjectHashCode(list._errors[i]) : 0);
	return hash;
}

const Operations operations{
	[](const void* list) { return static_cast<const ErrorList*>(list)->_count; },
	[](const void* list) -> ErrorInterface* const* { return static_cast<const ErrorList*>(list)->_errors; },
	[](String*& out, const void* list, const FormatStatement* const*) -> String*& { return ToString(out, *static_cast<const ErrorList*>(list)); },
	[](const void* a, const void* b) { return IsEqual(*static_cast<const ErrorList*>(a), *static_cast<const ErrorList*>(b)); },
	[](const void* list) { return GetHashCode(*static_cast<const ErrorList*>(list)); },
};

} // namespace errorlist

namespace AggregatedErrorImpl
{

void Construct(void* data)
{
	AggregatedErrorData* error = AggregatedData(data);
	*error = {};
	// The pointer leads into this very object, so a bytewise copy of the data would still refer to
	// the room of the source.
	error->_errors._errors = error->_errors._room;
}

void Destruct(void* data)
{
	ErrorList& list = AggregatedData(data)->_errors;
	ReleaseEntries(list);
	FreeStorage(list);
}

ErrorMarker Copy(void* destination, const void* source, Int offset)
{
	ErrorList& target = AggregatedData(static_cast<char*>(destination) + offset)->_errors;
	const ErrorList& from = reinterpret_cast<const AggregatedErrorData*>(static_cast<const char*>(source) + offset)->_errors;
	// The destination must already be constructed, as its old entries are given up here. If
	// storage then runs out, it is left as a valid empty list.
	ReleaseEntries(target);
	FreeStorage(target);
	if (from._count > 0 && !Reserve(target, from._count))
		return CreateErrorAtLocation(&LIST_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	for (Int i = 0; i < from._count; ++i)
		CopyReference(target._errors[i], from._errors[i]);
	target._count = from._count;
	return nullptr;
}

Bool AddError(void* self, ErrorInterface* const& error)
{
	if (!Append(AggregatedData(self)->_errors, error))
		return false;
	// Counted only once the entry is stored, so a failed append leaves the caller's error as it
	// was.
	if (error)
		AddReference(error);
	return true;
}

Bool AddErrorMove(void* self, ErrorInterface*& error)
{
	if (!Append(AggregatedData(self)->_errors, error))
		return false;
	error = nullptr;
	return true;
}

Int GetCount(void* self)
{
	return AggregatedData(self)->_errors._count;
}

ErrorInterface* const& GetError(void* self, Int index)
{
	const ErrorList& list = AggregatedData(self)->_errors;
	if (index < 0 || index >= list._count)
		return nullError;
	return list._errors[index];
}

String* GetMessage(void* self)
{
	const ErrorList& list = AggregatedData(self)->_errors;
	String* message = nullptr;
	for (Int i = 0; i < list._count; ++i)
	{
		// The separator is written before the entry is looked at, so a null entry after some text
		// leaves an empty line: "A", null, "B" gives "A", a blank line, "B". A leading null adds
		// nothing.
		if (message && stringInterfaceTable.GetLength(message) > 0)
			AppendTextToString(message, "\n");
		if (!list._errors[i])
			continue;
		String* text = nullptr;
		errorobject::ObjectToString(text, list._errors[i], nullptr);
		if (text)
		{
			AppendStringToString(message, text);
			ReleaseStringRef(text);
		}
	}
	if (!message && GetDefaultString())
		CopyReference(message, const_cast<String*>(GetDefaultString()));
	return message;
}

Bool IsEqual(const void* self, const void* other)
{
	const auto* error = static_cast<const AggregatedErrorData*>(self);
	// The two arguments differ in kind: self is the component's data, while other is a whole
	// object whose component must be looked up first.
	const AggregatedErrorData* that = FindAggregatedErrorData(other);
	if (!that)
		return false;
	// The same data skips the list comparison, but the super class still has its say below.
	if (error != that && !errorlist::IsEqual(error->_errors, that->_errors))
		return false;
	return errorobject::SuperIsEqual(error->_object, aggregatedErrorComponent, other);
}

// The entries only: equal lists hash alike.
UInt GetHashCode(const void* self)
{
	return errorlist::GetHashCode(static_cast<const AggregatedErrorData*>(self)->_errors);
}

} // namespace AggregatedErrorImpl

} // namespace tarvo
