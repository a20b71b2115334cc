#include "memory/exitmark.h"

#include <cstdlib>

namespace tarvo
{

constinit std::atomic<Bool> exitUnderWay{false};

void MarkExit()
{
	exitUnderWay.store(true);
}

void WatchForExit()
{
	// Without a registration the handlers only run in their usual order.
	(void)atexit(&MarkExit);
}

void ClearExitMark()
{
	exitUnderWay.store(false);
}

} // namespace tarvo
