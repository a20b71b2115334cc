// The Url record: copies share their members, a change goes to a record with
// one owner; whatever depends on the scheme goes to its handler.
#include "implementation/io/url_impl.h"

#include <iterator>
#include <new>
#include <utility>

#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "implementation/io/urlsupport.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/data.h"
#include "tarvo/entity.h"
#include "tarvo/errorcreators.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/iohandler.h"
#include "tarvo/objectbase.h"
#include "tarvo/registrylookup.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/system.h"

// Implements the operations on the Url record and publishes them in two places: the client table
// and the registered implementation. Plain members such as path, suffix and authority are handled
// here, while appending or removing names and system paths go to the handler found for the scheme.
// Naming falls back to the handler of "relative"; reading a system path has no fallback. Both ways
// of starting share one counted empty Url, which GetUrlDirectory gives out when it cannot produce
// a directory, so each successful start needs its own stop.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

UrlObject* ownEmptyUrl = nullptr;
// The application's early fill and the registered start each hold the own empty Url.
Int ownEmptyUrlUsers = 0;

// Only the first user creates the Url, later ones just count. With the early fill and the
// registered start both active the count is 2, and the Url goes when the second of them stops. A
// failed allocation is not counted, so it must not be paired with a release.
Bool AcquireOwnEmptyUrl()
{
	if (!ownEmptyUrl)
	{
		ownEmptyUrl = AllocUrl(TARVO_SOURCE_LOCATION);
		if (!ownEmptyUrl)
			return false;
		AddReference(ownEmptyUrl);
	}
	++ownEmptyUrlUsers;
	return true;
}

// Freed by the kernel's own Free: at the stop the client table may already be unbound.
void ReleaseOwnEmptyUrl()
{
	// The test for a positive count makes a surplus stop harmless to the counter. The pointer is
	// cleared along with the release, so a later start creates a fresh Url.
	if (ownEmptyUrlUsers > 0 && --ownEmptyUrlUsers == 0)
		ReleaseCountedBlock(std::exchange(ownEmptyUrl, nullptr), &FreeUrl);
}

// A handler slot; a handler that lacks it gives the shared null-return error.
template <typename METHOD, typename RESULT, typename... ARGS>
RESULT CallHandler(IoHandlerObject* handler, Int slot, RESULT missing, ARGS... args)
{
	return CallObjectFunction<METHOD>(handler, ioHandlerInterfaceDeclaration, slot, missing, args...);
}

ErrorMarker NoHandler()
{
	return IllegalStateError(TARVO_SOURCE_LOCATION, nullptr);
}

// The name: the text after the last '/'; the whole path without one; "/" stays "/".
Int NameStart(const String* path, Int length)
{
	// For a/b the result is 1 + 1 = 2, and without a '/' it is -1 + 1 = 0. A lone "/" needs its
	// own case because the formula would give 1 and so an empty name.
	if (length == 1 && CharAt(path, 0) == '/')
		return 0;
	return FindLast(path, '/') + 1;
}

} // namespace

void FreeUrl(UrlObject* url)
{
	if (url->_data)
		ReleaseDataDictionaryRef(url->_data);
	if (url->_authority)
		ReleaseUrlRef(url->_authority);
	if (url->_path)
		ReleaseStringRef(url->_path);
	// The record was built by placement new in a block from Alloc, so its destructor, which ends
	// _scheme, is called by hand before the block goes back. The raw pointers are not covered by
	// it and are released above.
	url->~UrlObject();
	systemMethodTable.Free(url);
}

// The record comes back without a reference for the caller; AddReference has to come before any
// ReleaseUrlRef.
UrlObject* AllocUrl(const SourceLocation* location)
{
	void* block = systemMethodTable.Alloc(Int(sizeof(UrlObject)), location);
	return block ? new (block) UrlObject{Id(), nullptr, nullptr, nullptr} : nullptr;
}

// Path, authority and options are shared with the source, not duplicated. Like AllocUrl, this
// leaves the first reference to the caller.
UrlObject* CloneUrl(const SourceLocation* location, const UrlObject* source)
{
	UrlObject* copy = AllocUrl(location);
	if (!copy)
		return nullptr;
	copy->_scheme = source->_scheme;
	StoreString(&copy->_path, source->_path);
	StoreUrl(&copy->_authority, source->_authority);
	if (source->_data)
	{
		AddReference(source->_data);
		copy->_data = source->_data;
	}
	return copy;
}

const Id& GetUrlScheme(const UrlObject* url)
{
	return url->_scheme;
}

ErrorMarker SetUrlScheme(UrlObject* url, const Id& scheme)
{
	url->_scheme = scheme;
	return nullptr;
}

IoHandlerObject* FindSchemeHandler(const Id& scheme)
{
	IoHandlerObject* const* handler = scheme.IsEmpty() ? nullptr : FindIoHandler(scheme);
	return handler ? *handler : nullptr;
}

ErrorMarker SetSystemPathThrough(IoHandlerObject* handler, UrlObject* url, const String* path)
{
	return CallHandler<IoHandlerMethods::SetSystemPathMethod>(handler, IoHandlerMethods::SET_SYSTEM_PATH, PrivateGetNullReturnError(3), url, path);
}

// Without its own handler a scheme is named by the rules of "relative".
IoHandlerObject* FindNamingHandler(const UrlObject* url)
{
	IoHandlerObject* handler = FindSchemeHandler(url->_scheme);
	return handler ? handler : FindSchemeHandler(URLSCHEME_RELATIVE);
}

ErrorMarker AppendUrlNameThrough(IoHandlerObject* naming, UrlObject* url, const String* name)
{
	if (LengthOf(name) == 0)
		return nullptr;
	return naming ? CallHandler<IoHandlerMethods::AppendNameMethod>(naming, IoHandlerMethods::APPEND_NAME, PrivateGetNullReturnError(3), url, name)
				  : NoHandler();
}

ErrorMarker RemoveUrlNameThrough(IoHandlerObject* naming, UrlObject* url)
{
	return naming ? CallHandler<IoHandlerMethods::RemoveUrlMethod>(naming, IoHandlerMethods::REMOVE_URL, PrivateGetNullReturnError(3), url)
				  : NoHandler();
}

// An empty name needs no handler at all.
ErrorMarker AppendUrlNameSlot(UrlObject* url, const String* name)
{
	return LengthOf(name) == 0 ? nullptr : AppendUrlNameThrough(FindNamingHandler(url), url, name);
}

ErrorMarker AppendRelativeUrl(UrlObject* url, const UrlObject* relative)
{
	if (!relative || IsUrlEmpty(relative))
		return nullptr;
	IoHandlerObject* handler = FindNamingHandler(url);
	return handler ? CallHandler<IoHandlerMethods::AppendRelativeUrlMethod>(handler, IoHandlerMethods::APPEND_RELATIVE_URL,
						 PrivateGetNullReturnError(3), url, relative)
				   : NoHandler();
}

ErrorMarker RemoveUrlName(UrlObject* url)
{
	return RemoveUrlNameThrough(FindNamingHandler(url), url);
}

String* GetUrlName(const UrlObject* url)
{
	const Int length = LengthOf(url->_path);
	const Int start = NameStart(url->_path, length);
	return PartOf(url->_path, start, length - start);
}

UrlObject* GetUrlDirectory(const UrlObject* url)
{
	// The name is removed from a clone, so the given Url keeps its path. If cloning or removing
	// fails, the caller gets the shared empty Url with a new reference, and can therefore release
	// either result the same way. Null comes back only when that empty Url does not exist.
	UrlObject* copy = CloneUrl(TARVO_SOURCE_LOCATION, url);
	if (copy)
	{
		AddReference(copy);
		if (!RemoveUrlName(copy))
			return copy;
		ReleaseUrlRef(copy);
	}
	if (ownEmptyUrl)
		AddReference(ownEmptyUrl);
	return ownEmptyUrl;
}

// An empty path is stored as null, so "" and "/" both end as null. Only one separator is cut: a/b/
// becomes a/b, but a// becomes a/.
ErrorMarker SetUrlPath(UrlObject* url, const String* path)
{
	const Int length = LengthOf(path);
	if (length == 0 || CharAt(path, length - 1) != '/')
	{
		StoreString(&url->_path, length == 0 ? nullptr : const_cast<String*>(path));
		return nullptr;
	}
	// One trailing '/' goes, on a copy of the caller's String.
	String* cut = PartOf(path, 0, length - 1);
	if (!cut)
		return PrivateGetNullReturnError(0);
	StoreString(&url->_path, LengthOf(cut) == 0 ? nullptr : cut);
	ReleaseStringRef(cut);
	return nullptr;
}

String* const& GetUrlPath(const UrlObject* url)
{
	return url->_path;
}

ErrorMarker SetUrlSystemPath(UrlObject* url, const String* path)
{
	IoHandlerObject* handler = FindSchemeHandler(url->_scheme);
	// A Url without a scheme becomes a file system Url here and stays one even if no handler is
	// found and the text is stored as a plain path. A scheme that is set but has no handler is
	// kept, and its path is stored plainly too.
	if (!handler && url->_scheme.IsEmpty())
	{
		SetUrlScheme(url, URLSCHEME_FILESYSTEM);
		handler = FindSchemeHandler(URLSCHEME_FILESYSTEM);
	}
	return handler ? SetSystemPathThrough(handler, url, path) : SetUrlPath(url, path);
}

Result<String*> GetUrlSystemPath(const UrlObject* url)
{
	// Unlike the setter, this does not fall back to the plain path: an empty scheme finds no
	// handler either and ends in the error below.
	if (IoHandlerObject* handler = FindSchemeHandler(url->_scheme))
		return CallHandler<IoHandlerMethods::GetSystemPathMethod>(handler, IoHandlerMethods::GET_SYSTEM_PATH,
			Result<String*>{PrivateGetNullReturnError(3), nullptr}, url);
	return {IoError(TARVO_SOURCE_LOCATION, url, GetStringLiteral("GetSystemPath: No scheme handler found.")), nullptr};
}

UrlObject* const& GetUrlAuthority(const UrlObject* url)
{
	return url->_authority;
}

Bool CheckUrlSuffix(const UrlObject* url, const String* suffix)
{
	const Int length = LengthOf(url->_path);
	const Int count = LengthOf(suffix);
	// The length test keeps the index from going negative. For a/b.txt and txt, 7 - 3 - 1 = 3 is
	// the position of the dot, and the last 3 characters are then compared without regard to case.
	// An empty suffix matches only a path that ends in a dot.
	if (length <= count || CharAt(url->_path, length - count - 1) != '.')
		return false;
	if (count == 0)
		return true;
	String* tail = PartOf(url->_path, length - count, count);
	const Bool equal = tail && stringInterfaceTable.Compare(tail, suffix, COMPAREMODE::NOCASE, 0, RANGE_TO_END) == 0;
	if (tail)
		ReleaseStringRef(tail);
	return equal;
}

void ClearUrlSuffix(UrlObject* url)
{
	const Int dot = FindLast(url->_path, '.');
	// A dot counts only within the name: in a.b/c the dot is at 1 and the separator at 3, so the
	// path stays. A name such as .x at the start of a path is cut to nothing, which is stored as
	// null.
	if (dot < 0 || FindLast(url->_path, '/') > dot)
		return;
	if (String* cut = PartOf(url->_path, 0, dot))
	{
		StoreString(&url->_path, LengthOf(cut) == 0 ? nullptr : cut);
		ReleaseStringRef(cut);
	}
}

Bool IsUrlEmpty(const UrlObject* url)
{
	// Scheme and options do not count, so a Url with nothing but a scheme is empty, while one
	// whose authority has a path is not.
	return LengthOf(url->_path) == 0 && (!url->_authority || LengthOf(url->_authority->_path) == 0);
}

UrlObject* GetEmbeddedUrl(const UrlObject* url)
{
	// A host authority is not an embedded Url and gives null. Any other authority comes back with
	// a new reference, whereas GetUrlAuthority lends out the member itself.
	UrlObject* authority = url ? url->_authority : nullptr;
	if (!authority || authority->_scheme == URLSCHEME_AUTHORITY)
		return nullptr;
	AddReference(authority);
	return authority;
}

ErrorMarker SetEmbeddedUrl(UrlObject* url, const UrlObject* embedded)
{
	StoreUrl(&url->_authority, const_cast<UrlObject*>(embedded));
	return nullptr;
}

// Used for the client table and for the slots of the registered implementation, so both lead to
// the same functions.
void FillUrlTable(UrlInterfaceTable& table)
{
	table.Free = &FreeUrl;
	table.Alloc = &AllocUrl;
	table.Clone = &CloneUrl;
	table.GetScheme = &GetUrlScheme;
	table.SetScheme = &SetUrlScheme;
	table.AppendName = &AppendUrlNameSlot;
	table.AppendRelativeUrl = &AppendRelativeUrl;
	table.RemoveName = &RemoveUrlName;
	table.GetEmbeddedUrl = &GetEmbeddedUrl;
	table.SetEmbeddedUrl = &SetEmbeddedUrl;
	table.GetName = &GetUrlName;
	table.SetName = &SetUrlName;
	table.GetDirectory = &GetUrlDirectory;
	table.SetPath = &SetUrlPath;
	table.GetPath = &GetUrlPath;
	table.SetSystemPath = &SetUrlSystemPath;
	table.GetSystemPath = &GetUrlSystemPath;
	table.SetUrl = &SetUrlFromText;
	table.GetUrl = &GetUrlText;
	table.SetAuthority = &SetUrlAuthority;
	table.SetAuthorityUrl = &SetEmbeddedUrl;
	table.GetAuthority = &GetUrlAuthority;
	table.GetRelativeUrl = &GetRelativeUrl;
	table.GetSuffix = &GetUrlSuffix;
	table.CheckSuffix = &CheckUrlSuffix;
	table.SetSuffix = &SetUrlSuffix;
	table.ClearSuffix = &ClearUrlSuffix;
	table.IsEmpty = &IsUrlEmpty;
	table.Compare = &CompareUrls;
	table.ToString = &UrlToString;
	table.GetData = &GetUrlData;
	table.SetDataMove = &SetUrlDataMove;
	table.SetData = &SetUrlData;
	table.GetComponents = &GetUrlComponents;
	table.DescribeIO = &DescribeUrlMembers;
}

Bool InitUrlInterface()
{
	FillUrlTable(urlInterfaceTable);
	return AcquireOwnEmptyUrl();
}

void FreeUrlInterface()
{
	ReleaseOwnEmptyUrl();
}

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.UrlInterface#1";
// The interface carries the reference kind of the Url records.
constexpr UInt32 URL_INTERFACE_FLAGS = 0x500000;

// The reference type of the interface, built when it starts.
DataType urlType{Id("uninitialized")};

// UrlImpl: its function slots lie right before its record.
constinit StaticImplementation<UrlInterfaceTable, std::size(urlInterfaceMethodHashes)> urlImpl{};

InterfaceStart StartUrlImpl(InterfaceImplementation* /*implementation*/)
{
	if (!AcquireOwnEmptyUrl())
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
	return {nullptr, nullptr};
}

void StopUrlImpl(InterfaceImplementation* /*implementation*/)
{
	ReleaseOwnEmptyUrl();
}

// Runs during static initialisation. By then urlImpl exists, being constant-initialised, and
// urlType is built because it is declared earlier in this unit. The slots are filled before the
// implementation is defined with them.
const bool registered = [] {
	FillUrlTable(urlImpl._slots);
	DefineStaticImplementation(urlImpl,
		{INTERFACE_ID, "tarvo.UrlInterface", "UrlImpl", URL_INTERFACE_FLAGS, &BuildUrlInterfaceType, &urlType, &StartUrlImpl, &StopUrlImpl},
		urlInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

// Declared after urlType and therefore destroyed before it, so the release runs while that type
// still exists.
struct ReleaseAtExit
{
	~ReleaseAtExit() { ReleaseEntityId(&urlImpl._record); }
} releaseAtExit;

} // namespace

const InterfaceImplementation& GetUrlImplementationRecord()
{
	return urlImpl._record;
}

} // namespace tarvo
