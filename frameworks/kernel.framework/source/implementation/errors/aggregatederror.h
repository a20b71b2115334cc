// The component of "tarvo.AggregatedErrorObject": an ordered list of errors
// that stands for all of them, the first eight held inside the object.
#pragma once

#include "implementation/errors/errorlist.h"
#include "implementation/errors/errorobject.h"

namespace tarvo
{

struct AggregatedErrorData
{
	// The object holding the component (not owned).
	void* _object;
	ErrorList _errors;
};

extern ComponentDescriptor& aggregatedErrorComponent;

// The data of the object's aggregated-error component, or null when its class has none.
AggregatedErrorData* FindAggregatedErrorData(const void* object);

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
