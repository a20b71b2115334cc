#include "memory/exitmark.h"

#include <atomic>
#include <cstdlib>

#include "memory/memoryglobals.h"

namespace tarvo
{

namespace
{

constinit std::atomic<Bool> exitUnderWay{false};

} // namespace

void MarkExit()
{
	exitUnderWay.store(true);
}

void WatchForExit()
{
	// Without a registration the handlers only run in their usual order.
	(void)atexit(&MarkExit);
}

Bool IsExitWithoutEnd()
{
	return exitUnderWay.load() && IsMemoryStarted();
}

void ClearExitMark()
{
	exitUnderWay.store(false);
}

} // namespace tarvo
