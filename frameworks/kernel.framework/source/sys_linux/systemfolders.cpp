/*
 * Maps a folder kind to a path through the user-folder lookups and turns their true or false into
 * the status that fits the kind. After any status but FOUND, path may hold a partly built text.
 */
#include "sys_linux/systemfolders.h"

#include <cstring>

#include "sys_linux/userfolders.h"

namespace tarvo
{

namespace
{

constexpr char PREFERENCES_GROUP[] = "TARVO";
constexpr char APPLICATIONS_FOLDER[] = "/opt";

FOLDERSTATUS FoundOr(Bool found, FOLDERSTATUS otherwise)
{
	return found ? FOLDERSTATUS::FOUND : otherwise;
}

} // namespace

FOLDERSTATUS FindSystemFolderPath(FOLDERKIND kind, const char* preferencesName, char* path)
{
	switch (kind)
	{
	case FOLDERKIND::TEMPORARY:
		return FoundOr(FindTemporaryFolderPath(path), FOLDERSTATUS::ILLEGAL_STATE);
	case FOLDERKIND::PREFS:
		// The steps extend one buffer from left to right, for example /home/u/.config/Preferences,
		// then /TARVO, then the given name; a failing step stops the rest.
		return FoundOr(MakePreferencesBasePath(path) && AppendPathName(path, PATH_CAPACITY, PREFERENCES_GROUP) &&
				AppendPathName(path, PATH_CAPACITY, preferencesName),
			FOLDERSTATUS::NONE);
	case FOLDERKIND::DESKTOP:
		return FoundOr(FindUserDirPath("XDG_DESKTOP_DIR", "Desktop", path), FOLDERSTATUS::ILLEGAL_STATE);
	case FOLDERKIND::HOME:
		return FoundOr(FindHomePath(path), FOLDERSTATUS::ILLEGAL_STATE);
	case FOLDERKIND::DOCUMENTS:
		return FoundOr(FindUserDirPath("XDG_DOCUMENTS_DIR", "Documents", path), FOLDERSTATUS::ILLEGAL_STATE);
	case FOLDERKIND::APPLICATIONS:
		strcpy(path, APPLICATIONS_FOLDER);
		return FOLDERSTATUS::FOUND;
	default:
		return FOLDERSTATUS::NONE;
	}
}

} // namespace tarvo
