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

namespace
{

// A new connection (one reference), the error of the handler, or the shared
// null-return error when there is no handler or no connection.
Result<void*> OpenConnection(UrlObject* url)
{
	const Result<void*> none{PrivateGetNullReturnError(0), nullptr};
	IoHandlerObject* const* handler = url ? FindIoHandler(urlInterfaceTable.GetScheme(url)) : nullptr;
	if (!handler || !*handler)
		return none;
	const Result<void*> connection = CallObjectFunction<IoHandlerMethods::OpenConnectionMethod>(*handler, ioHandlerInterfaceDeclaration,
		IoHandlerMethods::OPEN_CONNECTION, none, static_cast<const UrlObject*>(url));
	return connection._error || connection._value ? connection : none;
}

} // namespace

Result<InputStreamInterface*> Url::OpenInputStream(OPENSTREAMFLAGS flags) const
{
	const Result<void*> connection = OpenConnection(Get());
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
	const Result<void*> connection = OpenConnection(Get());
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
	const Result<void*> connection = OpenConnection(Get());
	if (!connection._value)
		return IODETECT::UNKNOWN;
	const IODETECT kind = CallObjectFunction<IoConnectionMethods::IoDetectMethod>(connection._value, ioConnectionInterfaceDeclaration,
		IoConnectionMethods::IO_DETECT, IODETECT::UNKNOWN);
	ReleaseObjectRef(connection._value);
	return kind;
}

ErrorMarker Url::IoCreateDirectory(Bool createParents, CreatedFolderList* created) const
{
	const Result<void*> connection = OpenConnection(Get());
	if (!connection._value)
		return connection._error;
	const ErrorMarker error = CallObjectFunction<IoConnectionMethods::IoCreateDirectoryMethod>(connection._value,
		ioConnectionInterfaceDeclaration, IoConnectionMethods::IO_CREATE_DIRECTORY, PrivateGetNullReturnError(3), createParents, created);
	ReleaseObjectRef(connection._value);
	return error;
}

} // namespace tarvo
