// The Url's I/O front ends: each finds the handler of the Url's scheme in
// "tarvo.IoHandlers", opens a connection for the one call and forwards to it.
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/errorlocation.h"
#include "tarvo/ioconnection.h"
#include "tarvo/iohandler.h"
#include "tarvo/registrylookup.h"
#include "tarvo/urlref.h"

namespace tarvo
{

Result<IoConnectionObject*> Url::OpenConnection() const
{
	UrlObject* url = Get();
	IoHandlerObject* const* handler = url ? FindIoHandler(urlInterfaceTable.GetScheme(url)) : nullptr;
	if (!handler || !*handler)
		return {nullptr, nullptr};
	const Result<void*> connection = CallObjectFunction<IoHandlerMethods::OpenConnectionMethod>(*handler, ioHandlerInterfaceDeclaration,
		IoHandlerMethods::OPEN_CONNECTION, Result<void*>{PrivateGetNullReturnError(0), nullptr}, static_cast<const UrlObject*>(url));
	return {connection._error, static_cast<IoConnectionObject*>(connection._value)};
}

namespace
{

// A new connection (one reference), the error of the handler, or the shared
// null-return error when there is no handler or no connection.
Result<void*> ConnectionOrNullError(const Url& url)
{
	const Result<IoConnectionObject*> connection = url.OpenConnection();
	if (connection._error || connection._value)
		return {connection._error, connection._value};
	return {PrivateGetNullReturnError(0), nullptr};
}

} // namespace

Result<InputStreamInterface*> Url::OpenInputStream(OPENSTREAMFLAGS flags) const
{
	const Result<void*> connection = ConnectionOrNullError(*this);
	if (!connection._value)
		return {connection._error, nullptr};
	const Result<InputStreamInterface*> stream = CallObjectFunction<IoConnectionMethods::OpenInputStreamMethod>(connection._value,
		ioConnectionInterfaceDeclaration, IoConnectionMethods::OPEN_INPUT_STREAM,
		Result<InputStreamInterface*>{PrivateGetNullReturnError(3), nullptr}, flags);
	ReleaseObjectRef(connection._value);
	return stream;
}

Result<IoBrowseObject*> Url::GetBrowseIterator(GETBROWSEITERATORFLAGS flags) const
{
	const Result<void*> connection = ConnectionOrNullError(*this);
	if (!connection._value)
		return {connection._error, nullptr};
	const Result<IoBrowseObject*> iterator = CallObjectFunction<IoConnectionMethods::GetBrowseIteratorMethod>(connection._value,
		ioConnectionInterfaceDeclaration, IoConnectionMethods::GET_BROWSE_ITERATOR, Result<IoBrowseObject*>{PrivateGetNullReturnError(3), nullptr},
		flags);
	ReleaseObjectRef(connection._value);
	return iterator;
}

IODETECT Url::IoDetect() const
{
	const Result<void*> connection = ConnectionOrNullError(*this);
	if (!connection._value)
		return IODETECT::UNKNOWN;
	const IODETECT kind = CallObjectFunction<IoConnectionMethods::IoDetectMethod>(connection._value, ioConnectionInterfaceDeclaration,
		IoConnectionMethods::IO_DETECT, IODETECT::UNKNOWN);
	ReleaseObjectRef(connection._value);
	return kind;
}

ErrorMarker Url::IoCreateDirectory(Bool createParents, CreatedFolderList* created) const
{
	const Result<void*> connection = ConnectionOrNullError(*this);
	if (!connection._value)
		return connection._error;
	const ErrorMarker error = CallObjectFunction<IoConnectionMethods::IoCreateDirectoryMethod>(connection._value,
		ioConnectionInterfaceDeclaration, IoConnectionMethods::IO_CREATE_DIRECTORY, PrivateGetNullReturnError(3), createParents, created);
	ReleaseObjectRef(connection._value);
	return error;
}

Result<IOATTRIBUTES> Url::IoGetAttributes() const
{
	const Result<void*> connection = ConnectionOrNullError(*this);
	if (!connection._value)
		return {connection._error, IOATTRIBUTES::NONE};
	const Result<IOATTRIBUTES> attributes = CallObjectFunction<IoConnectionMethods::IoGetAttributesMethod>(connection._value,
		ioConnectionInterfaceDeclaration, IoConnectionMethods::IO_GET_ATTRIBUTES, Result<IOATTRIBUTES>{PrivateGetNullReturnError(3), IOATTRIBUTES::NONE});
	ReleaseObjectRef(connection._value);
	return attributes;
}

Result<UniversalDateTime> Url::IoGetTime(IOTIMEMODE mode) const
{
	const Result<void*> connection = ConnectionOrNullError(*this);
	if (!connection._value)
		return {connection._error, {}};
	const Result<UniversalDateTime> time = CallObjectFunction<IoConnectionMethods::IoGetTimeMethod>(connection._value,
		ioConnectionInterfaceDeclaration, IoConnectionMethods::IO_GET_TIME, Result<UniversalDateTime>{PrivateGetNullReturnError(3), {}}, mode);
	ReleaseObjectRef(connection._value);
	return time;
}

NormalizedUrl Url::IoNormalize(NORMALIZEFLAGS flags) const
{
	const Result<void*> connection = ConnectionOrNullError(*this);
	Result<NormalizedUrl> normalized{PrivateGetNullReturnError(0), {nullptr, false}};
	if (connection._value)
	{
		normalized = CallObjectFunction<IoConnectionMethods::IoNormalizeMethod>(connection._value, ioConnectionInterfaceDeclaration,
			IoConnectionMethods::IO_NORMALIZE, normalized, flags);
		ReleaseObjectRef(connection._value);
	}
	if (!normalized._error && normalized._value._url)
		return normalized._value;
	if (normalized._value._url)
		ReleaseUrlRef(normalized._value._url);
	if (UrlObject* url = Get())
		AddReference(url);
	return {Get(), false};
}

} // namespace tarvo
