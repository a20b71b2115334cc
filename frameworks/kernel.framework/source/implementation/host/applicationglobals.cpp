/*
 * Holds the pointer to the application's record and drops the references kept in it, leaving the
 * record's own memory to its owner.
 */
#include "implementation/host/applicationglobals.h"

namespace tarvo
{

constinit ApplicationGlobals* applicationGlobals = nullptr;

void ClearApplicationGlobals(ApplicationGlobals& globals)
{
	// The array holds plain pointers, so each reference must be released by hand.
	for (Int i = 0; i < globals._arguments.GetCount(); ++i)
		if (String* argument = globals._arguments.GetFirst()[i])
			ReleaseStringRef(argument);
	globals._arguments.Free();
	for (Url* url : {&globals._startup, &globals._resource, &globals._corelibs, &globals._application, &globals._executable, &globals._temporary,
			 &globals._prefs, &globals._desktop})
		url->Reset();
}

} // namespace tarvo
