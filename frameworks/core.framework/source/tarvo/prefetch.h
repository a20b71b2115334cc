// Fetching a line ahead of its use. Always inline: GCC takes the prefetch for
// a call without effect, so a wrapper left out of line is deemed const and its
// calls are dropped as dead code.
#pragma once

namespace tarvo
{

// Fetches address, or fallback (a line in use already) when address is null:
// on some processors, under virtualisation above all, a prefetch of an
// unmapped address costs a failed page walk of tens of nanoseconds, where a
// line in the cache costs one cycle. The choice compiles to a conditional
// move, so chains of unknown length take no branch.
inline __attribute__((always_inline)) void PrefetchUnlessNull(const void* address, const void* fallback)
{
	__builtin_prefetch(address ? address : fallback);
}

// Fetches the line for writing, taking it from the other caches at once, for
// a line about to be read and then written that other threads keep writing:
// a plain load fetches it shared and the store then waits for ownership, one
// more transfer. Compilers emit a read prefetch for __builtin_prefetch(a, 1)
// unless built for processors with the write hint, so it is written out;
// processors without the hint take it for a no-op.
inline __attribute__((always_inline)) void PrefetchForOwnership(const void* address)
{
	asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(address)));
}

} // namespace tarvo
