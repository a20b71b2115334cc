// The process-wide record of the application's folders and arguments. The
// application component allocates and frees it; the platform tools fill and
// read it.
#pragma once

#include "tarvo/basearray.h"
#include "tarvo/urlref.h"

namespace tarvo
{

struct ApplicationGlobals
{
	Url _startup;
	Url _resource;
	Url _corelibs;
	Url _application;
	Url _executable;
	// Caches, filled on first request while they are empty.
	Url _temporary;
	Url _prefs;
	Url _desktop;
	// The arguments after the program name, each holding one reference.
	BaseArray<String*> _arguments;
};

// Null until the application component publishes its record.
extern ApplicationGlobals* applicationGlobals;

// Releases the stored arguments and the eight Urls.
void ClearApplicationGlobals(ApplicationGlobals& globals);

} // namespace tarvo
