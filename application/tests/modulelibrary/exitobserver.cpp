/*
 * Gets the run loop's exit observable, adds the function to it with null data, then releases the
 * reference it was handed.
 */
#include "exitobserver.h"

#include "observablecalls.h"
#include "tarvo/coreclienttables.h"

namespace tarvo
{

Bool AddExitObserver(ErrorMarker (*function)(void* data))
{
	ObservableObject* observable = nullptr;
	runLoopTable.ObservableExitLoop(observable);
	const Bool added = observable && !observableCalls.addFunctionObserver(observable, function, nullptr);
	if (observable)
		observableCalls.releaseObject(observable);
	return added;
}

} // namespace tarvo
