// Resource files are read through the file input stream of their Url.
#include "implementation/io/resourcestream.h"

#include "implementation/kernelmodule.h"
#include "implementation/io/url_impl.h"
#include "tarvo/urlref.h"
#include "sys_linux/folderurls.h"
#include "tarvo/entity.h"
#include "tarvo/stringfrontends.h"

// Opens resource files by name through a replaceable function pointer. OpenResourceStream forwards
// to whichever function is installed; the default one builds the file's Url below the resource
// folder and opens that.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

Result<InputStreamInterface*> OpenBundleResource(const char* name, String*& where)
{
	where = nullptr;
	const Result<UrlObject*> folder = GetFolderUrlByKind(FOLDERKIND::RESOURCE);
	if (folder._error)
		return {folder._error, nullptr};
	const Result<UrlObject*> file = AppendUrlName(folder._value, name);
	if (folder._value)
		ReleaseUrlRef(folder._value);
	if (file._error || !file._value)
		return {file._error ? file._error : CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
	// From here on the file has a name, so a failed open reports it in where; the earlier returns
	// leave where null, as set on entry. The text has to be taken before the Url's reference is
	// given up.
	const Result<InputStreamInterface*> stream = Url(file._value).OpenInputStream(OPENSTREAMFLAGS::NONE);
	if (stream._error || !stream._value)
		where = GetUrlText(file._value);
	ReleaseUrlRef(file._value);
	return stream;
}

ResourceStreamFunction resourceStreamFunction = &OpenBundleResource;

} // namespace

ResourceStreamFunction SetResourceStreamFunction(ResourceStreamFunction function)
{
	// The caller can pass the returned function back in later to undo the replacement.
	const ResourceStreamFunction previous = resourceStreamFunction;
	resourceStreamFunction = function;
	return previous;
}

Result<InputStreamInterface*> OpenResourceStream(const char* name, String*& where)
{
	return resourceStreamFunction(name, where);
}

} // namespace tarvo
