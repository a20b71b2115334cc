// The epoch: a global counter that the memory system's one-second tick raises.
// Every thread record publishes the epoch it has seen between jobs and 0 while
// it sleeps in an OS wait; deferred work keys on the oldest published epoch.
#pragma once

#include <atomic>

#include "tarvo/apibase.h"

namespace tarvo
{

extern std::atomic<Int> epochCounter;

inline Int GetEpoch()
{
	return epochCounter.load();
}

// Called once per memory tick.
inline Int RaiseEpoch()
{
	return epochCounter.fetch_add(1) + 1;
}

// Publishes `epoch` on a record when it differs from what is published.
inline void PublishEpoch(std::atomic<Int>& published, Int epoch)
{
	if (published.load() != epoch)
		published.exchange(epoch);
}

// On leaving a sleep or taking up a record: first the negated epoch (in
// transition), then the counter read again.
inline void PublishEpochAfterWait(std::atomic<Int>& published)
{
	published.exchange(-GetEpoch());
	const Int now = GetEpoch();
	if (published.load() != now)
		published.exchange(now);
}

} // namespace tarvo
