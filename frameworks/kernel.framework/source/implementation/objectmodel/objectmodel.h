// The object model's start and tear-down: the kernel's tables, the frameworks
// the kernel module depends on and the kernel module itself, resolution and
// the ordered initialisation; at the end every initialised entity is freed
// in reverse order and the registered records go back to their registered
// state.
#pragma once

#include "tarvo/entity.h"

namespace tarvo
{

// Settings the object model declares (developer help).
extern Bool g_showExtensions;
extern Bool g_warnOnUnresolved;
extern Bool g_warnOnUnresolvedOptionals;
extern Int g_writeDependencyGraph;
extern Bool g_listSingletonCandidates;
extern Bool g_showInterfaceHistogram;

// The String layer's start and end as the object model calls them; tests
// replace them.
struct StringStartServices
{
	Bool (*_initStringInterfaces)();
	void (*_bindStringConversion)();
	void (*_freeStringInterfaces)();
};

extern StringStartServices stringStartServices;

Bool InitObjectModel();
Bool ResolveAndInitializeModules();
void FreeObjectModel();
// Copies the saved client tables of every registered framework back.
void RestoreFrameworkBindings();
// State 2, the object model's own references to the string interfaces
// unlinked, the handler table filled and the registry counters 0.
void InstallEntityHandlers();

// The histogram lines of "g_showInterfaceHistogram".
void PrintInterfaceHistogram();

} // namespace tarvo
