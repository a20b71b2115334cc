/*
 * Answers what a file-scheme Url names on disk and makes folders for it. Detection turns the Url
 * into a system path and asks lstat about it. Creation runs detection on the parent, climbs
 * upwards when missing parents may be made, and makes the requested folder last, so a parent is
 * recorded before its child.
 */
#include "implementation/io/urlio.h"

#include <sys/stat.h>

#include "implementation/io/iofilehandler_impl.h"
#include "implementation/io/iofilesystem.h"
#include "implementation/kernelmodule.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "tarvo/entity.h"
#include "tarvo/mac_strings.h"
#include "tarvo/mac_url.h"
#include "tarvo/stringfrontends.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

Bool IsFileUrl(const UrlObject* url)
{
	return url && url->_scheme == URLSCHEME_FILESYSTEM;
}

ErrorMarker CreateOneDirectory(const UrlObject* url, CreatedFolderList* created)
{
	if (ErrorMarker error = SysCreateDirectory(url))
		return error;
	// The folder is on disk by now: failing to record it gives an error but does not remove it.
	if (created && !created->Append(const_cast<UrlObject*>(url)))
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	return nullptr;
}

} // namespace

IODETECT UrlIoDetect(const UrlObject* url)
{
	if (!IsFileUrl(url))
		return IODETECT::UNKNOWN;
	const Result<char*> path = SystemPathText(url);
	if (path._error)
		return IODETECT::NONEXISTENT;
	struct stat status{};
	// lstat does not follow a final symbolic link, so a link is reported as LINK even when it
	// points to a folder or to nothing.
	const Bool found = lstat(path._value, &status) == 0;
	FreePlatformText(path._value);
	if (!found)
		return IODETECT::NONEXISTENT;
	if (S_ISLNK(status.st_mode))
		return IODETECT::LINK;
	if (S_ISDIR(status.st_mode))
		return IODETECT::DIRECTORY;
	return S_ISREG(status.st_mode) ? IODETECT::FILE : IODETECT::OTHER;
}

ErrorMarker UrlIoCreateDirectory(const UrlObject* url, Bool createParents, CreatedFolderList* created)
{
	if (!IsFileUrl(url))
		return PrivateGetNullReturnError(0);
	UrlObject* parent = GetUrlDirectory(url);
	ErrorMarker error = nullptr;
	if (!parent || IsUrlEmpty(parent))
		error = IoError(TARVO_SOURCE_LOCATION, url, GetStringLiteral("IoCreateDirectory empty path"));
	else if (UrlIoDetect(parent) != IODETECT::DIRECTORY)
	{
		if (createParents)
			error = UrlIoCreateDirectory(parent, true, created);
		else
		{
			String* parentText = GetUrlText(parent);
			String* message = TextBuilder().Add("Directory ").Add(parentText).Add(" does not exist").Take();
			error = IoError(TARVO_SOURCE_LOCATION, parent, message);
			if (message)
				ReleaseStringRef(message);
			if (parentText)
				ReleaseStringRef(parentText);
		}
	}
	// The parent is released on success and on error alike. An error from above then leaves this
	// folder untried; with only a present, a/b/c makes b in the nested call and c here.
	if (parent)
		ReleaseUrlRef(parent);
	return error ? error : CreateOneDirectory(url, created);
}

} // namespace tarvo
