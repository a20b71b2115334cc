// The component of "tarvo.AggregatedErrorObject": an ordered list of errors
// that stands for all of them, the first eight held inside the object.
#pragma once

#include "implementation/errorobject.h"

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

struct AggregatedErrorData
{
	// The object holding the component (not owned).
	void* _object;
	ErrorList _errors;
};

extern ComponentDescriptor& aggregatedErrorComponent;

// The data of the object's aggregated-error component, or null when its class has none.
AggregatedErrorData* FindAggregatedErrorData(const void* object);

// The list as a value: "{" + the entries' texts joined by "," ("nullptr" for
// a null entry) + "}"; equal when the counts match and the entries are
// pairwise equal; the hash folds the entries' hashes.
namespace errorlist
{

String*& ToString(String*& out, const ErrorList& list);
Bool IsEqual(const ErrorList& a, const ErrorList& b);
UInt GetHashCode(const ErrorList& list);

// The list's operations as the serialization and generic code reach them.
struct Operations
{
	Int (*GetCount)(const void* list);
	ErrorInterface* const* (*GetElements)(const void* list);
	String*& (*ToString)(String*& out, const void* list, const FormatStatement* const* format);
	Bool (*IsEqual)(const void* a, const void* b);
	UInt (*GetHashCode)(const void* list);
};

extern const Operations operations;

} // namespace errorlist

namespace AggregatedErrorImpl
{

// Component callbacks.
void Construct(void* data);
void Destruct(void* data);
ErrorMarker Copy(void* destination, const void* source, Int offset);
ErrorMarker Describe(void* stream);

// "tarvo.AggregatedErrorInterface#1".
Bool AddError(void* self, ErrorInterface* const& error);
Bool AddErrorMove(void* self, ErrorInterface*& error);
Int GetCount(void* self);
// A null reference for an index outside the list.
ErrorInterface* const& GetError(void* self, Int index);

// Overrides of "tarvo.ErrorInterface#1" and "tarvo.Object#1".
String* GetMessage(void* self);
Bool IsEqual(const void* self, const void* other);
UInt GetHashCode(const void* self);

} // namespace AggregatedErrorImpl

} // namespace tarvo
