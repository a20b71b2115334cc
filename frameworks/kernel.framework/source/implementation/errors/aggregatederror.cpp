/*
 * Implements an error that stands for an ordered list of other errors. A non-null entry holds one
 * reference: adding either takes a new one or moves the caller's in, copying takes new ones, and
 * destruction gives them back. Message, equality and hash are worked out from the entries when
 * asked for, so nothing has to be refreshed after an addition.
 */
#include "implementation/errors/aggregatederror.h"

#include <cstddef>

#include "implementation/documents/serializedmembers.h"
#include "implementation/kernelcomponents.h"
#include "tarvo/errorlocation.h"
#include "tarvo/string.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/system.h"

namespace tarvo
{

namespace
{

// `GetError` returns a reference to a pointer, so a miss needs a null pointer that outlives the
// call.
ErrorInterface* const nullError = nullptr;

AggregatedErrorData* AggregatedData(void* self)
{
	return static_cast<AggregatedErrorData*>(self);
}

} // namespace

AggregatedErrorData* FindAggregatedErrorData(const void* object)
{
	return TryFindComponentData<AggregatedErrorData>(object, &aggregatedErrorComponent);
}

namespace AggregatedErrorImpl
{

void Construct(void* data)
{
	AggregatedErrorData* error = AggregatedData(data);
	*error = {};
	// Must follow the clearing, which would wipe it. The list points into its own object here, so
	// a bytewise copy would point into the source; `Copy` therefore goes entry by entry.
	error->_errors._errors = error->_errors._room;
}

void Destruct(void* data)
{
	ErrorList& list = AggregatedData(data)->_errors;
	// Entries first: they lie in the storage that is freed next.
	errorlist::ReleaseEntries(list);
	errorlist::FreeStorage(list);
}

ErrorMarker Copy(void* destination, const void* source, Int offset)
{
	ErrorList& target = AggregatedData(static_cast<char*>(destination) + offset)->_errors;
	const ErrorList& from = reinterpret_cast<const AggregatedErrorData*>(static_cast<const char*>(source) + offset)->_errors;
	errorlist::ReleaseEntries(target);
	errorlist::FreeStorage(target);
	// An empty source needs no room and just leaves the count at zero.
	if (from._count > 0 && !errorlist::Reserve(target, from._count))
		return CreateErrorAtLocation(&errorlist::LOCATION, ERRORKIND::OUT_OF_MEMORY);
	for (Int i = 0; i < from._count; ++i)
		CopyReference(target._errors[i], from._errors[i]);
	target._count = from._count;
	return nullptr;
}

Bool AddError(void* self, ErrorInterface* const& error)
{
	// The list stores the bare pointer, so the reference is added only once the entry is in. On
	// failure no count has changed. A null error is accepted as an entry.
	if (!errorlist::Append(AggregatedData(self)->_errors, error))
		return false;
	if (error)
		AddReference(error);
	return true;
}

Bool AddErrorMove(void* self, ErrorInterface*& error)
{
	if (!errorlist::Append(AggregatedData(self)->_errors, error))
		return false;
	// The caller's reference now belongs to the list. On failure the pointer is left alone and the
	// caller still owns it.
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
	// With three entries, 0 to 2 are valid, while -1 and 3 give the null reference. No reference
	// is added for the caller.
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
		// The separator comes before the null check, so a null entry after some text still adds a
		// line break: "A", null, "B" gives "A", an empty line, "B". Nothing precedes the first
		// text.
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
	// Reached with no message when no entry gave a text; the result is then the shared default
	// string with its own reference, or null if there is none.
	if (!message && GetDefaultString())
		CopyReference(message, const_cast<String*>(GetDefaultString()));
	return message;
}

Bool IsEqual(const void* self, const void* other)
{
	const auto* error = static_cast<const AggregatedErrorData*>(self);
	const AggregatedErrorData* that = FindAggregatedErrorData(other);
	if (!that)
		return false;
	// The same data needs no walk through the list. Equal lists are not enough: the inherited
	// comparison below must agree too.
	if (error != that && !errorlist::IsEqual(error->_errors, that->_errors))
		return false;
	return InheritedIsEqual(error->_object, aggregatedErrorComponent, other);
}

// The entries only: equal lists hash alike.
UInt GetHashCode(const void* self)
{
	return errorlist::GetHashCode(static_cast<const AggregatedErrorData*>(self)->_errors);
}

} // namespace AggregatedErrorImpl

} // namespace tarvo
