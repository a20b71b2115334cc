// The order of Urls and Urls relative to a base.
#include <cstring>

#include "implementation/kernelmodule.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "tarvo/entity.h"
#include "tarvo/errorcreators.h"
#include "tarvo/ioconnection.h"
#include "tarvo/stringfrontends.h"

// Orders and hashes Urls, builds new ones and cuts a base off a path. CompareUrls looks at the
// scheme, then the path as the mode asks, then the authority, and a later part counts only when
// the earlier ones are equal. It runs again for authorities and, through CompareNormalized, for
// normalised Urls, both times with mode 1, so nothing is normalised twice. GetRelativeUrl relies
// on the same comparison for its checks and on MakeUrl for its result.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// Stands for a missing operand.
const UrlObject emptyUrl{Id(), nullptr, nullptr, nullptr};

const UrlObject* OrEmptyUrl(const UrlObject* url)
{
	return url ? url : &emptyUrl;
}

Int32 Sign(Int value)
{
	return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// A Url with a scheme sorts before one without. Otherwise the bytes decide, and after an equal
// common part the shorter scheme goes first: "file" against "files" finds 4 equal bytes, then
// Sign(4 - 5) gives -1.
Int32 CompareSchemes(const Id& a, const Id& b)
{
	const Bool hasA = !a.IsEmpty();
	const Bool hasB = !b.IsEmpty();
	if (hasA != hasB)
		return hasA ? -1 : 1;
	if (!hasA)
		return 0;
	const size_t lengthA = size_t(a.GetLength());
	const size_t lengthB = size_t(b.GetLength());
	const int common = memcmp(a.GetCString(), b.GetCString(), lengthA < lengthB ? lengthA : lengthB);
	return common != 0 ? Sign(common) : Sign(Int(lengthA) - Int(lengthB));
}

Int32 ComparePaths(const String* a, const String* b, Int32 mode)
{
	return Sign(stringInterfaceTable.Compare(OrEmpty(a), OrEmpty(b), mode, 0, RANGE_TO_END));
}

Bool HasScheme(const UrlObject* url)
{
	return url && !url->_scheme.IsEmpty();
}

// The front ends give the Url itself back where its handler cannot
// normalise it.
Url NormalizedForCompare(const UrlObject* url, Bool io)
{
	// The stand-in for a missing operand is static and takes no references.
	const Url itself(url == &emptyUrl ? nullptr : const_cast<UrlObject*>(url));
	if (!io)
		return itself.Normalize(NORMALIZEFLAGS::SCHEME_BASED);
	const NormalizedUrl normalized = itself.IoNormalize(NORMALIZEFLAGS::SCHEME_BASED);
	// The local Url holds a reference of its own, so the one that came with the IoNormalize result
	// is given up right after; otherwise the normalised record would never be freed.
	Url result(normalized._url);
	if (normalized._url)
		ReleaseUrlRef(normalized._url);
	return result;
}

Int32 CompareNormalized(const UrlObject* url, const UrlObject* other, Bool io)
{
	const Url a = NormalizedForCompare(url, io);
	const Url b = NormalizedForCompare(other, io);
	return CompareUrls(a.Get(), b.Get(), 1);
}

} // namespace

// Keep this in step with mode 1 of CompareUrls: Urls that are equal there must hash alike, which
// is why an authority without a scheme adds nothing here.
UInt UrlHashCode(const UrlObject* url)
{
	url = OrEmptyUrl(url);
	const String* path = OrEmpty(url->_path);
	UInt hash = url->_scheme.GetHashCode() + 31 * (path ? stringInterfaceTable.GetHashCode(path) : 0);
	// An authority counts when it has a scheme, as in Url::GetHashCode.
	if (HasScheme(url->_authority))
		hash = hash * 31 + UrlHashCode(url->_authority);
	return hash;
}

Int32 CompareUrls(const UrlObject* url, const UrlObject* other, Int32 mode)
{
	url = OrEmptyUrl(url);
	other = OrEmptyUrl(other);
	if (const Int32 order = CompareSchemes(url->_scheme, other->_scheme))
		return order;
	// Mode 4 ignores case in this path only; the authorities below are still compared raw. A mode
	// outside 1 to 4 skips the path, leaving scheme and authority to decide.
	if (mode == 1 || mode == 4)
	{
		if (const Int32 order = ComparePaths(url->_path, other->_path, mode == 4 ? COMPAREMODE::NOCASE : COMPAREMODE::RAW))
			return order;
	}
	else if (mode == 2 || mode == 3)
	{
		if (const Int32 order = CompareNormalized(url, other, mode == 3))
			return order;
	}
	// This check also ends the recursion: a null authority is replaced by the empty Url, whose own
	// authority is null again.
	if (!HasScheme(url->_authority) && !HasScheme(other->_authority))
		return 0;
	return CompareUrls(url->_authority, other->_authority, 1);
}

Result<UrlObject*> MakeUrl(const Id& scheme, const UrlObject* authority, const String* path)
{
	UrlObject* url = AllocUrl(TARVO_SOURCE_LOCATION);
	if (!url)
		return {PrivateGetNullReturnError(0), nullptr};
	// A new record starts without a reference. Taking one first lets the failure path below
	// release it like any other Url.
	AddReference(url);
	SetUrlScheme(url, scheme);
	if (const ErrorMarker error = SetUrlPath(url, path))
	{
		ReleaseUrlRef(url);
		return {error, nullptr};
	}
	SetEmbeddedUrl(url, authority);
	return {nullptr, url};
}

Result<UrlObject*> GetRelativeUrl(const UrlObject* url, const UrlObject* baseUrl)
{
	url = OrEmptyUrl(url);
	baseUrl = OrEmptyUrl(baseUrl);
	if (!(url->_scheme == baseUrl->_scheme))
		return {IllegalStateError(TARVO_SOURCE_LOCATION, GetStringLiteral("scheme mismatch")), nullptr};
	if (url->_authority != baseUrl->_authority && CompareUrls(url->_authority, baseUrl->_authority, 1) != 0)
		return {IllegalStateError(TARVO_SOURCE_LOCATION, GetStringLiteral("authority mismatch")), nullptr};
	const Int baseLength = LengthOf(baseUrl->_path);
	const Int length = LengthOf(url->_path);
	// The base path must end at a separator: a/bc does not lie in a/b.
	const Bool endsAtSeparator = baseLength == 0 || length == baseLength || (length > baseLength && CharAt(url->_path, baseLength) == '/');
	// With base a/b and path a/b/c, index 3 holds the separator and the head a/b matches; the
	// Erase below then drops 3 + 1 characters and leaves c.
	String* head = endsAtSeparator ? PartOf(url->_path, 0, baseLength) : nullptr;
	const Bool isPart = head && ComparePaths(head, baseUrl->_path, COMPAREMODE::RAW) == 0;
	if (head)
		ReleaseStringRef(head);
	if (!isPart)
		return {IllegalStateError(TARVO_SOURCE_LOCATION, GetStringLiteral("baseUrl not part of path")), nullptr};
	String* rest = PartOf(url->_path, 0, LengthOf(url->_path));
	if (!rest)
		return {PrivateGetNullReturnError(0), nullptr};
	// The base path and the separator after it; nothing after an equal path.
	if (baseLength > 0)
		if (const ErrorMarker error = stringInterfaceTable.Erase(rest, 0, RangeOfCount(baseLength + 1)))
		{
			ReleaseStringRef(rest);
			return {error, nullptr};
		}
	const Result<UrlObject*> made = MakeUrl(URLSCHEME_RELATIVE, nullptr, rest);
	ReleaseStringRef(rest);
	return made;
}

} // namespace tarvo
