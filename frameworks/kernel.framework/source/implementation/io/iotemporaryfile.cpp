// Private files in the temporary folder.
#include "implementation/io/iotemporaryfile.h"

#include "implementation/host/folderkind.h"
#include "implementation/io/iofilesystem.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/mac_url.h"
#include "tarvo/url.h"

namespace tarvo
{

// Asks the application for the temporary folder, derives a unique Url in it, adds the suffix and
// only then creates the file, so that the name reserved is the name returned. A null or empty
// suffix leaves the name as it is.
Result<UrlObject*> ReserveTemporaryFile(const String* suffix)
{
	Result<UrlObject*> folder{nullptr, nullptr};
	applicationTable.GetUrl(folder, Int32(FOLDERKIND::TEMPORARY));
	if (folder._error)
		return folder;
	Result<UrlObject*> unique{nullptr, nullptr};
	applicationTable.GetUniqueUrl(unique, folder._value, 0);
	// Released before the unique Url's error is checked, so neither outcome leaks the folder.
	if (folder._value)
		ReleaseUrlRef(folder._value);
	if (unique._error)
		return unique;
	ErrorMarker error = nullptr;
	if (suffix && stringInterfaceTable.GetLength(suffix) > 0)
		error = MakeUrlWritable(&unique._value, false) ? urlInterfaceTable.SetSuffix(unique._value, suffix)
													   : CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	if (!error)
		error = SysReserveFile(unique._value);
	if (error)
	{
		if (unique._value)
			ReleaseUrlRef(unique._value);
		return {error, nullptr};
	}
	return unique;
}

} // namespace tarvo
