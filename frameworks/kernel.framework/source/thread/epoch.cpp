#include "thread/epoch.h"

namespace tarvo
{

// From 1: a published 0 means asleep, so a thread running in the first epoch
// must publish something else.
std::atomic<Int> epochCounter{1};

} // namespace tarvo
