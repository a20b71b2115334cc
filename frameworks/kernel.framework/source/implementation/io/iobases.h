// The base classes whose defaults every connection, browse iterator and
// stream inherits.
#pragma once

#include "tarvo/componentdefinition.h"
#include "tarvo/iobrowse.h"
#include "tarvo/objectbase.h"

namespace tarvo
{

class ClassImpl;

inline constexpr const char* IO_CONNECTION_BASE_CLASS_ID = "tarvo.IoConnectionBaseClass";
inline constexpr const char* IO_BROWSE_BASE_CLASS_ID = "tarvo.IoBrowseBaseClass";
inline constexpr const char* INPUT_STREAM_BASE_CLASS_ID = "tarvo.InputStreamBaseClass";
inline constexpr const char* OUTPUT_STREAM_BASE_CLASS_ID = "tarvo.OutputStreamBaseClass";
inline constexpr const char* IN_OUTPUT_STREAM_BASE_CLASS_ID = "tarvo.InOutputStreamBaseClass";

struct IoConnectionBaseData
{
	void* _self;
	// Held; null: the empty Url.
	UrlObject* _url;
};

extern ComponentDefinition ioConnectionBaseComponent;

// The Url the connection object's base part keeps; null: the empty Url.
inline const UrlObject* ConnectionBaseUrl(const void* connection)
{
	const IoConnectionBaseData* base = TryFindComponentData<IoConnectionBaseData>(connection, &ioConnectionBaseComponent);
	return base ? base->_url : nullptr;
}

// The copy and move every connection inherits, of the connection object's
// Url to any other: the bytes go from the connection's own input stream to
// an output stream of the destination's connection, and the connection's
// operations are called through its method table, so overrides take part.
// Connections with a faster way for some destinations fall back to these.
ErrorMarker CopyThroughStreams(void* connection, const UrlObject* destination);
ErrorMarker MoveThroughStreams(void* connection, const UrlObject* destination);

// A new connection object of the class (one reference), initialised with the
// Url, or the error; a failed initialisation releases the object.
Result<void*> NewIoConnection(ClassImpl* cls, const UrlObject* url);

// What a browse iterator's Init keeps: a reference to the connection in
// *held (the one held before is dropped) and the connection's Url in *base.
void HoldBrowseConnection(void** held, UrlObject** base, IoConnectionObject* connection);

// A new browse iterator object of the class (one reference), initialised with
// the connection and the flags, or the error; a failed Init releases it.
Result<IoBrowseObject*> NewIoBrowseIterator(ClassImpl* cls, void* connection, GETBROWSEITERATORFLAGS flags);

} // namespace tarvo
