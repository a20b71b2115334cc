// The run loop's exit observers of the test module libraries.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// Adds an observer that calls function(nullptr) when the run loop ends; false when it cannot be added.
Bool AddExitObserver(ErrorMarker (*function)(void* data));

} // namespace tarvo
