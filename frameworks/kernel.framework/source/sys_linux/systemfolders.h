// The folders the system gives (TEMPORARY, PREFS, DESKTOP, HOME, DOCUMENTS
// and APPLICATIONS) as system paths, computed anew on every call: the
// application's folder caches and GLOBAL_PREFS, the folder that holds
// whatever PREFS is set to, sit above this.
#pragma once

#include "implementation/host/folderkind.h"
#include "sys_linux/bundlelocation.h"

namespace tarvo
{

enum class FOLDERSTATUS : Int32
{
	FOUND,
	// No folder and no error: the preferences base cannot be found or made.
	NONE,
	// The system cannot give the folder: an illegal-state error.
	ILLEGAL_STATE,
};

// preferencesName is the PREFS folder's own name (FormatPreferencesFolderName).
// Only the "Preferences" folder is created here. Other kinds give NONE.
FOLDERSTATUS FindSystemFolderPath(FOLDERKIND kind, const char* preferencesName, char* path);

} // namespace tarvo
