// The component of "tarvo.IoErrorObject": an error that names the Url it
// concerns, and the two kinds built on it.
#pragma once

#include "implementation/errors/errorobject.h"
#include "tarvo/urlref.h"

namespace tarvo
{

struct IoErrorData
{
	// The object holding the component (not owned).
	void* _object;
	// Empty until set.
	Url _url;
};

extern ComponentDescriptor& ioErrorComponent;

// The data of the object's I/O error component, or null when its class has none.
IoErrorData* FindIoErrorData(const void* object);

namespace IoErrorImpl
{

// Component callbacks.
void Construct(void* data);
void Destruct(void* data);
ErrorMarker Copy(void* destination, const void* source, Int offset);
// The member "_url" for serialisation.
ErrorMarker Describe(void* stream);

// "tarvo.IoErrorInterface#1".
ErrorMarker SetUrl(void* self, const Url& url);
const Url& GetUrl(void* self);

// Overrides of "tarvo.ErrorInterface#1" and "tarvo.Object#1".
// "<message> (<Url>)"; the Url alone without message; the message alone without Url.
String* GetMessage(void* self);
Bool IsEqual(const void* self, const void* other);
UInt GetHashCode(const void* self);

} // namespace IoErrorImpl

} // namespace tarvo
