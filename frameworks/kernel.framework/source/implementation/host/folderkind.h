// The folder kinds of Application::GetUrl.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

enum class FOLDERKIND : Int32
{
	// The folder that holds the application bundle.
	STARTUP = 0,
	// The application bundle.
	APPLICATION = 1,
	// The bundle's executable file.
	EXECUTABLE = 2,
	// "corelibs" in the bundle, or beside it.
	CORELIBS = 3,
	// "resource" in the bundle, or beside it.
	RESOURCE = 4,
	TEMPORARY = 5,
	// The application's own preferences folder.
	PREFS = 6,
	// The folder that holds PREFS.
	GLOBAL_PREFS = 7,
	DESKTOP = 8,
	HOME = 9,
	DOCUMENTS = 10,
	APPLICATIONS = 11,
};

} // namespace tarvo
