/*
 * Implements the waiting paths of both locks and their reports to the performance monitor. Each
 * wait loop reads the word, tries to swap in its own state and otherwise backs off through
 * CpuYield. Acquire on taking and release on giving up make one holder's writes visible to the
 * next.
 */
#include "tarvo/spinlock.h"

#include "tarvo/configuration.h"
#include "tarvo/corebindings.h"
#include "tarvo/debugoutput.h"
#include "tarvo/performancemonitor.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)
TARVO_CONFIGURATION_DEPENDENCY()

namespace tarvo
{

Bool g_excludeSpinlockTime =
	DeclareConfigBool("g_excludeSpinlockTime", &g_excludeSpinlockTime, false, 1, "except spin locks from performance measurement time");

namespace
{

// Costs one byte test while the switch is off.
Bool IsMonitorReportingOn()
{
	// The switch is tested first, and the monitor's table is called only once its binding is
	// initialised.
	return IsSpinlockTimeExcluded() && IsBindingInitialized(performanceMonitorBinding);
}

void ReportWaitBegins(const void* lock)
{
	if (IsMonitorReportingOn())
		performanceMonitorTable.LockWaitBegins(lock);
}

void ReportAcquired(const void* lock)
{
	if (IsMonitorReportingOn())
		performanceMonitorTable.LockAcquired(lock);
}

void ReportReleased(const void* lock)
{
	if (IsMonitorReportingOn())
		performanceMonitorTable.LockReleased(lock);
}

} // namespace

Spinlock::~Spinlock()
{
	TARVO_ASSERT_MESSAGE(!IsLocked(), "The Spinlock is still set while being destructed.");
}

void Spinlock::LockContended()
{
	if (g_inCrashhandler)
		return;
	ReportWaitBegins(this);
	CpuYield yield;
	for (;;)
	{
		Int32 word = _word.load(std::memory_order_relaxed);
		if (word == 0)
		{
			// Stores -1 instead of the fast path's 1, so that ReportUnlock can tell this lock
			// reported a wait. The weak exchange may fail without cause; the loop then simply
			// tries again.
			if (_word.compare_exchange_weak(word, -1, std::memory_order_acquire))
				break;
			continue;
		}
		yield.Step();
	}
	ReportAcquired(this);
}

// Unlock calls this before it clears the word, since the sign is lost afterwards.
void Spinlock::ReportUnlock()
{
	// Only a lock taken on the contended path reported its wait.
	if (GetWord() < 0)
		ReportReleased(this);
}

RWSpinlock::~RWSpinlock()
{
	TARVO_ASSERT_MESSAGE(GetWord() == 0, "The RWSpinlock is still set while being destructed.");
}

void RWSpinlock::ReadLock()
{
	ReportWaitBegins(this);
	CpuYield yield;
	for (;;)
	{
		Int32 word = _word.load(std::memory_order_relaxed);
		// A waiting writer also keeps new readers out, so a steady stream of readers cannot hold
		// it off.
		if (word & (WRITER | WRITER_WAITING))
		{
			yield.Step();
			continue;
		}
		if (_word.compare_exchange_weak(word, word + READER, std::memory_order_acquire))
			break;
		yield.Reset();
		yield.Step();
	}
	ReportAcquired(this);
}

void RWSpinlock::ReadUnlock()
{
	// Leaves the waiting bit alone: the last reader turns 6 into 2, which WriteLock accepts as
	// free.
	_word.fetch_sub(READER, std::memory_order_release);
	ReportReleased(this);
}

void RWSpinlock::WriteLock()
{
	ReportWaitBegins(this);
	CpuYield yield;
	for (;;)
	{
		Int32 word = _word.load(std::memory_order_relaxed);
		if (word == 0 || word == WRITER_WAITING)
		{
			// Writes the whole word, which also drops the waiting bit; other waiting writers set
			// it again below.
			if (_word.compare_exchange_weak(word, WRITER, std::memory_order_acquire))
				break;
			yield.Reset();
			yield.Step();
			continue;
		}
		// A failed exchange reloads word, so this ends once the bit is set by this writer or
		// another.
		while (!(word & WRITER_WAITING) && !_word.compare_exchange_weak(word, word | WRITER_WAITING, std::memory_order_relaxed))
		{
		}
		yield.Step();
	}
	ReportAcquired(this);
}

void RWSpinlock::WriteUnlock()
{
	_word.store(0, std::memory_order_release);
	ReportReleased(this);
}

} // namespace tarvo
