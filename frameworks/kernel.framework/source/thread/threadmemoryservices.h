// What the thread system serves the memory set-up: which threads share one
// allocator, the core timer behind the one-second memory tick, and the tick's
// work on the thread contexts (the deferred callbacks, the trimming of idle
// threads, the job statistics), and the allocators of the thread contexts
// for the memory usage.
#pragma once

namespace tarvo
{

// Fills the thread entries of the memory service hooks. The tick's work is
// passed over while the thread system is not started, so a tick that comes
// before InitCoreThreads or after FreeCoreThreadGlobals is harmless.
void InstallThreadMemoryServices();

} // namespace tarvo
