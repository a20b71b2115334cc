// The Url's hash code for use as a map key, read through the Url interface.
#include "tarvo/string.h"
#include "tarvo/urlref.h"

namespace tarvo
{

namespace
{

UInt HashOf(const UrlObject* url)
{
	if (!url)
		return 0;
	const String* const path = urlInterfaceTable.GetPath(url);
	const UInt hash = urlInterfaceTable.GetScheme(url).GetHashCode() + 31 * (path ? stringInterfaceTable.GetHashCode(path) : 0);
	const UrlObject* const authority = urlInterfaceTable.GetAuthority(url);
	// An authority without a scheme counts as none.
	if (!authority || urlInterfaceTable.GetScheme(authority).IsEmpty())
		return hash;
	return hash * 31 + HashOf(authority);
}

} // namespace

UInt Url::GetHashCode() const
{
	return HashOf(Get());
}

} // namespace tarvo
