// The Url's I/O front ends: each finds the handler of the Url's scheme in
// "tarvo.IoHandlers", opens a connection for the one call and forwards to it.
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/errorlocation.h"
#include "tarvo/iobrowse.h"
#include "tarvo/ioconnection.h"
#include "tarvo/iohandler.h"
#include "tarvo/registrylookup.h"
#include "tarvo/texterrors.h"
#include "tarvo/urlref.h"

namespace tarvo
{

namespace
{

// Calls the connection operation in the slot on a connection opened for this
// call alone. failed(error) is the answer when no connection opens, and, with
// the shared not-implemented error, when the connection lacks the operation.
template <typename METHOD, typename FAILED, typename... ARGS>
auto Forward(const Url& url, Int slot, FAILED failed, ARGS... args)
{
	using RESULT = decltype(failed(ErrorMarker()));
	// The connection is this function's own reference, and it has to outlive the call made on it.
	const Result<IoConnectionObject*> connection = url.OpenConnection();
	if (!connection._value)
		return failed(connection._error);
	// The answer is stored before the release so the connection is still alive while the operation
	// runs. The failure callable also fixes the return type, so one template serves operations
	// that give a Result, a bare error or an enum.
	const RESULT answer = CallObjectFunctionOr<METHOD>(
		connection._value, ioConnectionInterfaceDeclaration, slot, [&failed] { return failed(PrivateGetNullReturnError(3)); }, args...);
	ReleaseObjectRef(connection._value);
	return answer;
}

// Makes the failure callable for operations that return a Result: the error beside a default
// value, such as a null pointer.
template <typename T>
auto FailWith()
{
	return [](ErrorMarker error) { return Result<T>{error, T()}; };
}

// The failure callable for operations whose whole answer is an error.
ErrorMarker PassError(ErrorMarker error)
{
	return error;
}

// Where a delete of a Url with no folder above it is refused.
constexpr SourceLocation EMPTY_PATH_LOCATION{"url", 150, nullptr};

struct ListedEntry
{
	Url _url;
	// A folder itself, not a link to one.
	Bool _isFolder;
};

// True for the empty Url, the root and any other Url whose folder is empty.
Bool HasNoFolderAbove(const Url& url)
{
	// Stops DeleteFolderTree from emptying a root. GetDirectory hands out a reference, which is
	// dropped here once its emptiness is known.
	UrlObject* const self = url.Get();
	if (!self || urlInterfaceTable.IsEmpty(self))
		return true;
	UrlObject* const folder = urlInterfaceTable.GetDirectory(self);
	const Bool none = !folder || urlInterfaceTable.IsEmpty(folder);
	if (folder)
		ReleaseUrlRef(folder);
	return none;
}

// The folder's entries in listing order, or the error of the listing or of
// the list that could not grow.
ErrorMarker ListFolder(const Url& folder, BaseArray<ListedEntry>& entries)
{
	using M = IoBrowseMethods;
	const ObjectInterfaceDeclaration& browse = ioBrowseInterfaceDeclaration;
	// The flag asks the connection not to report a folder that does not exist as an error.
	const Result<IoBrowseObject*> iterator = folder.GetBrowseIterator(GETBROWSEITERATORFLAGS::NO_ERROR_ON_MISSING_DIRECTORY);
	if (!iterator._value)
		return iterator._error ? iterator._error : PrivateGetNullReturnError(0);
	ErrorMarker error = nullptr;
	// An iterator without a HasEntry operation counts as finished, so the loop ends instead of
	// spinning.
	while (!error && CallObjectFunction<M::HasEntryMethod>(iterator._value, browse, M::HAS_ENTRY, Bool(false)))
	{
		UrlObject* const path = CallObjectFunction<M::GetCurrentPathMethod>(iterator._value, browse, M::GET_CURRENT_PATH, static_cast<UrlObject*>(nullptr));
		const IOBROWSEFLAGS flags = CallObjectFunction<M::IoGetFlagsMethod>(iterator._value, browse, M::IO_GET_FLAGS, IOBROWSEFLAGS::NONE);
		ListedEntry* const entry = entries.Append();
		// When the list cannot grow, path has no owner yet and must be released here. Otherwise
		// the new entry's slot takes over the reference without adding one.
		if (!entry)
		{
			if (path)
				ReleaseUrlRef(path);
			error = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
			break;
		}
		*entry->_url.GetSlot() = path;
		// A link to a folder carries both flags and yields false, so the link itself is deleted
		// and its target's contents stay untouched.
		entry->_isFolder = HasFlag(flags, IOBROWSEFLAGS::IS_DIRECTORY) && !HasFlag(flags, IOBROWSEFLAGS::IS_LINK);
		// A missing GetNext operation gives an error, which ends the loop; without it the same
		// entry would be appended forever.
		error = CallObjectFunction<M::GetNextMethod>(iterator._value, browse, M::GET_NEXT, PrivateGetNullReturnError(3));
	}
	ReleaseObjectRef(iterator._value);
	return error;
}

// Nothing is deleted unless the whole listing was read.
ErrorMarker DeleteFolderTree(const Url& folder, Bool force)
{
	// Checked before anything is listed, and again for each subfolder as the recursion reaches it.
	if (HasNoFolderAbove(folder))
		return CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, &EMPTY_PATH_LOCATION, "input path is empty");
	BaseArray<ListedEntry> entries;
	// The listing is complete and its iterator released before the first delete, so deleting
	// cannot disturb the iteration.
	if (const ErrorMarker error = ListFolder(folder, entries))
		return error;
	// For a folder a listing b.txt and then c, the order is b.txt, the entries of c, c itself,
	// then a. A failure returns at once, and entries deleted before it stay deleted. Passing false
	// for recursive sends each single delete straight to the connection.
	for (const ListedEntry& entry : entries)
		if (const ErrorMarker error = entry._isFolder ? DeleteFolderTree(entry._url, force) : entry._url.IoDelete(force, false))
			return error;
	// The folder goes last, when its listed entries are gone.
	return folder.IoDelete(force, false);
}

} // namespace

// Every other operation here reaches its handler through this method, by way of Forward. The
// caller owns the connection it returns and must release it.
Result<IoConnectionObject*> Url::OpenConnection() const
{
	// The shared null-pointer error, made only for a failure.
	const auto none = [] { return Result<IoConnectionObject*>{PrivateGetNullReturnError(0), nullptr}; };
	UrlObject* const url = Get();
	// A null Url skips the lookup and ends in the same error as a scheme without a handler.
	IoHandlerObject* const* handler = url ? FindIoHandler(urlInterfaceTable.GetScheme(url)) : nullptr;
	if (!handler || !*handler)
		return none();
	// The handler returns an untyped pointer, cast to the connection type only at the end. A
	// handler that lacks the operation gives the null-return error too.
	const Result<void*> connection = CallObjectFunctionOr<IoHandlerMethods::OpenConnectionMethod>(*handler, ioHandlerInterfaceDeclaration,
		IoHandlerMethods::OPEN_CONNECTION, [&none] { return Result<void*>{none()._error, nullptr}; }, static_cast<const UrlObject*>(url));
	// A handler that reports neither an error nor a connection is turned into a failure, so
	// callers never see null without an error.
	if (!connection._error && !connection._value)
		return none();
	return {connection._error, static_cast<IoConnectionObject*>(connection._value)};
}

Result<InputStreamInterface*> Url::OpenInputStream(OPENSTREAMFLAGS flags) const
{
	return Forward<IoConnectionMethods::OpenInputStreamMethod>(*this, IoConnectionMethods::OPEN_INPUT_STREAM, FailWith<InputStreamInterface*>(), flags);
}

Result<OutputStreamInterface*> Url::OpenOutputStream(OPENSTREAMFLAGS flags) const
{
	return Forward<IoConnectionMethods::OpenOutputStreamMethod>(
		*this, IoConnectionMethods::OPEN_OUTPUT_STREAM, FailWith<OutputStreamInterface*>(), flags);
}

Result<InOutputStreamInterface*> Url::OpenInOutputStream(OPENSTREAMFLAGS flags) const
{
	return Forward<IoConnectionMethods::OpenInOutputStreamMethod>(
		*this, IoConnectionMethods::OPEN_IN_OUTPUT_STREAM, FailWith<InOutputStreamInterface*>(), flags);
}

Result<IoBrowseObject*> Url::GetBrowseIterator(GETBROWSEITERATORFLAGS flags) const
{
	return Forward<IoConnectionMethods::GetBrowseIteratorMethod>(*this, IoConnectionMethods::GET_BROWSE_ITERATOR, FailWith<IoBrowseObject*>(), flags);
}

Result<IOATTRIBUTES> Url::IoGetAttributes() const
{
	return Forward<IoConnectionMethods::IoGetAttributesMethod>(*this, IoConnectionMethods::IO_GET_ATTRIBUTES, FailWith<IOATTRIBUTES>());
}

ErrorMarker Url::IoSetAttributes(IOATTRIBUTES flags, IOATTRIBUTES mask) const
{
	return Forward<IoConnectionMethods::IoSetAttributesMethod>(*this, IoConnectionMethods::IO_SET_ATTRIBUTES, &PassError, flags, mask);
}

Result<UniversalDateTime> Url::IoGetTime(IOTIMEMODE mode) const
{
	return Forward<IoConnectionMethods::IoGetTimeMethod>(*this, IoConnectionMethods::IO_GET_TIME, FailWith<UniversalDateTime>(), mode);
}

ErrorMarker Url::IoSetTime(IOTIMEMODE mode, const UniversalDateTime& time) const
{
	return Forward<IoConnectionMethods::IoSetTimeMethod>(*this, IoConnectionMethods::IO_SET_TIME, &PassError, mode, time);
}

ErrorMarker Url::IoDelete(Bool force, Bool recursive) const
{
	// IoDetect opens a connection of its own first. A file, or a Url whose kind is UNKNOWN, takes
	// the plain delete below even when recursive is set.
	if (recursive && IoDetect() == IODETECT::DIRECTORY)
		return DeleteFolderTree(*this, force);
	return Forward<IoConnectionMethods::IoDeleteMethod>(*this, IoConnectionMethods::IO_DELETE, &PassError, force);
}

ErrorMarker Url::IoCreateDirectory(Bool createParents, CreatedFolderList* created) const
{
	return Forward<IoConnectionMethods::IoCreateDirectoryMethod>(
		*this, IoConnectionMethods::IO_CREATE_DIRECTORY, &PassError, createParents, created);
}

ErrorMarker Url::IoCopyFile(const Url& destination, Bool overwrite, Bool removeReadOnly) const
{
	return Forward<IoConnectionMethods::IoCopyFileMethod>(*this, IoConnectionMethods::IO_COPY_FILE, &PassError,
		static_cast<const UrlObject*>(destination.Get()), overwrite, removeReadOnly);
}

IODETECT Url::IoDetect() const
{
	// The error is dropped, so callers cannot tell a failed connection from a kind the connection
	// does not know.
	return Forward<IoConnectionMethods::IoDetectMethod>(*this, IoConnectionMethods::IO_DETECT, [](ErrorMarker) { return IODETECT::UNKNOWN; });
}

Url Url::Normalize(NORMALIZEFLAGS flags) const
{
	const Result<UrlObject*> normalized =
		Forward<IoConnectionMethods::NormalizeMethod>(*this, IoConnectionMethods::NORMALIZE, FailWith<UrlObject*>(), flags);
	// A value delivered beside an error is still a reference and is released before falling back
	// to this Url.
	if (normalized._error || !normalized._value)
	{
		if (normalized._value)
			ReleaseUrlRef(normalized._value);
		return *this;
	}
	// The new Url must hold a reference of its own before the one handed out by the connection is
	// released.
	Url url(normalized._value);
	ReleaseUrlRef(normalized._value);
	return url;
}

NormalizedUrl Url::IoNormalize(NORMALIZEFLAGS flags) const
{
	const Result<NormalizedUrl> normalized =
		Forward<IoConnectionMethods::IoNormalizeMethod>(*this, IoConnectionMethods::IO_NORMALIZE, FailWith<NormalizedUrl>(), flags);
	// On success the connection's reference passes to the caller unchanged; on the fallback path a
	// stray value is released first.
	if (!normalized._error && normalized._value._url)
		return normalized._value;
	if (normalized._value._url)
		ReleaseUrlRef(normalized._value._url);
	// The caller releases the result in both cases, so this Url gets an extra reference. An empty
	// Url gives null, which has none to add.
	UrlObject* const itself = Get();
	if (itself)
		AddReference(itself);
	return {itself, false};
}

} // namespace tarvo
