// The user's folders on Linux as system paths: home, temporary folder,
// configuration base, preferences base and the XDG user folders. Every path
// buffer holds PATH_CAPACITY bytes; values from the environment that are
// relative, overlong or empty count as unset.
#pragma once

#include "sys_linux/bundlelocation.h"

namespace tarvo
{

namespace internal
{
// Where the private temporary folder is made ("/tmp"); tests use their own.
extern const char* privateTemporaryParent;
} // namespace internal

// $HOME, else the password database's home of the user; one trailing slash
// removed. False when there is none.
Bool FindHomePath(char* path);

// $TMPDIR without one trailing slash, else the private /tmp/tarvo-<uid>,
// created with mode 0700. False when that folder exists but is not a folder
// of this user with mode 0700 (another user could plant links in it).
Bool FindTemporaryFolderPath(char* path);

// ${XDG_CONFIG_HOME:-$HOME/.config}; false without a home.
Bool FindConfigBasePath(char* path);

// <configuration base>/Preferences, created with its missing parents (mode
// 0700); false when it cannot be found or created.
Bool MakePreferencesBasePath(char* path);

// The folder that $XDG_CONFIG_HOME/user-dirs.dirs names under key
// ("XDG_DESKTOP_DIR"), $HOME expanded, else $HOME/<fallbackName>. False only
// without a home.
Bool FindUserDirPath(const char* key, const char* fallbackName, char* path);

// The text of a user-dirs.dirs file under key, $HOME expanded; false when the
// key is missing or its value is not an absolute or $HOME-based path.
Bool ParseUserDirsEntry(const char* text, const char* key, const char* home, char* path);

} // namespace tarvo
