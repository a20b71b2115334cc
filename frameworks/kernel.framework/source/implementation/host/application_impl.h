// The kernel's side of the application component: its globals' start and
// end, the stored arguments and the build information.
#pragma once

#include "tarvo/string.h"
#include "tarvo/urlref.h"

namespace tarvo
{

// The start callback: the file Urls, the globals with the start paths and
// arguments, the Unicode tables, the temporary folder and the configuration's
// folder placeholders. Failures are reported and returned.
ErrorMarker InitApplication();
// Frees the Unicode tables and the globals; safe when nothing was started.
void FreeApplication();

// 0 without globals.
Int GetStoredArgumentCount();
// A new reference to the stored argument (null without globals or out of range).
String*& GetStoredArgument(String*& out, Int index);

// The version text is the whole "build.txt" of the resource folder without
// trailing line breaks, "Unknown" without the file; the build number 19019.
ErrorMarker ReadBuildNumber(Int* build, String*& version);

inline constexpr Int APPLICATION_BUILD_NUMBER = 19019;

namespace internal
{
// The steps InitApplication takes from other parts; tests replace them.
struct ApplicationStartCalls
{
	ErrorMarker (*initStartPaths)();
	ErrorMarker (*initUnicodeTable)();
	Result<UrlObject*> (*getTemporaryFolder)();
	Bool (*correctConfigurationPlaceholders)();
};
extern ApplicationStartCalls applicationStartCalls;
} // namespace internal

} // namespace tarvo
