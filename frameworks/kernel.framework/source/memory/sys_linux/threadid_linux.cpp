/*
 * Identifies the calling thread by its pthread handle, for owner comparisons.
 */
#include <pthread.h>

#include "memory/threadallocator.h"

namespace tarvo
{

UInt CurrentThreadId()
{
	return UInt(pthread_self());
}

} // namespace tarvo
