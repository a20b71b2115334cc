// Private files in the temporary folder.
#include "implementation/io/iotemporaryfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "implementation/host/folderkind.h"
#include "implementation/io/urlsupport.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/mac_url.h"
#include "tarvo/url.h"

namespace tarvo
{

Result<UrlObject*> ReserveTemporaryFile()
{
	Result<UrlObject*> folder{nullptr, nullptr};
	applicationTable.GetUrl(folder, Int32(FOLDERKIND::TEMPORARY));
	if (folder._error)
		return folder;
	Result<UrlObject*> unique{nullptr, nullptr};
	applicationTable.GetUniqueUrl(unique, folder._value, 0);
	if (folder._value)
		ReleaseUrlRef(folder._value);
	if (unique._error)
		return unique;
	const Result<char*> path = SystemPathText(unique._value);
	ErrorMarker error = path._error;
	if (!error)
	{
		const int descriptor = open(path._value, O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_WRONLY, 0600);
		if (descriptor < 0)
			error = IoErrnoError(TARVO_SOURCE_LOCATION, unique._value, errno);
		else
			close(descriptor);
		FreePlatformText(path._value);
	}
	if (error)
	{
		if (unique._value)
			ReleaseUrlRef(unique._value);
		return {error, nullptr};
	}
	return unique;
}

} // namespace tarvo
