// The aggregated error's list: counted error references, the first eight held
// inside the object, and the array-access table through which serialization
// and generic code work on it.
#pragma once

#include "tarvo/arrayadapter.h"
#include "tarvo/errorbase.h"
#include "tarvo/sourcelocation.h"

namespace tarvo
{

struct ErrorList
{
	static constexpr Int INNER_CAPACITY = 8;

	ErrorInterface* _room[INNER_CAPACITY];
	// The room until the list outgrows it.
	ErrorInterface** _errors;
	Int _count;
	// 0 until the first entry is added.
	Int _capacity;
};

namespace errorlist
{

// Where the list's storage is taken and its out-of-memory errors located.
inline constexpr SourceLocation LOCATION{"basearray", 301, nullptr};

// Releases every entry; the storage stays.
void ReleaseEntries(ErrorList& list);
// Gives heap storage back: the list uses its room again.
void FreeStorage(ErrorList& list);
// Exactly room for the capacity (not below the count), the entries moved
// over; false, unchanged, without storage.
Bool Reserve(ErrorList& list, Int capacity);
// Appends the reference (taken over) with the list's growth; false, unchanged, without storage.
Bool Append(ErrorList& list, ErrorInterface* error);

// The list as a value: "{" + the entries' texts joined by "," ("nullptr" for
// a null entry) + "}"; equal when the counts match and the entries are
// pairwise equal; the hash folds the entries' hashes.
String*& ToString(String*& out, const ErrorList& list);
Bool IsEqual(const ErrorList& a, const ErrorList& b);
UInt GetHashCode(const ErrorList& list);

// The 23 operations on a list; copies add references, removals release them.
extern const ArrayAdapterTable adapterTable;

inline ArrayAdapter MakeAdapter(ErrorList& list)
{
	return {&adapterTable, &list};
}

} // namespace errorlist

} // namespace tarvo
