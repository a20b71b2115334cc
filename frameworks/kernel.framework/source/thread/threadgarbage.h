// The per-thread garbage step: the calling thread's allocator gives its freed
// slots back (or is freed at the thread's end), keyed on the epoch.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

struct CoreThread;

enum GARBAGEMODE : Int
{
	GARBAGEMODE_THREAD_END = 1,
	GARBAGEMODE_SLEEP = 2,
	GARBAGEMODE_BETWEEN_JOBS = 3,
};

void CollectThreadGarbage(Int mode, Int epoch);

// The garbage step with `epoch`, which becomes the thread's snapshot and its
// published epoch.
void CollectAndPublishEpoch(CoreThread* thread, Int mode, Int epoch);

// A read-phase point: the same, but only when the epoch moved since the
// thread's snapshot.
void PassReadPhase(CoreThread* thread);

} // namespace tarvo
