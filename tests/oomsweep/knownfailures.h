// Places whose refused allocation the host does not survive yet, each with
// how the run fails and what it needs. The host sweep tolerates a failing run
// only when its refused request was made at one of them and it failed that
// way; the list only shrinks.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo::sweep
{

// How a run failed.
enum class RUNFAULT
{
	NONE,
	// It did not end by itself within the time limit.
	HANG,
	// It ended by a signal.
	CRASH,
	SANITIZER_REPORT,
	LEAK,
	// It wrote into the folder it was started in, which the host never uses.
	STRAY_FILES,
	// Its exit status or the execution's output differ from the baseline and
	// no line reported the failure.
	UNREPORTED,
};

struct KnownFailure
{
	// The refused request's file (as the sources name it) and line.
	const char* _file;
	Int _line;
	RUNFAULT _fault;
	const char* _needs;
};

// A start in which registrations fail goes on and ends in the object
// model's teardown; what the failed entities made on demand is left.
constexpr char START_LEAVES_ON_DEMAND_RECORDS[] =
	"the start's failed entities to release what they made on demand: type caches and derived types made before the data-type "
	"library started, the observable class cache after its reservation failed, the "
	"Ids, texts and class records they hold, and the string values the application's start gives configuration variables whose "
	"configuration unit did not start (its end releases them)";

// The thread of the executions that cannot start: the closure job's stop
// leaves the loop serving, as the entry does by design.
constexpr char LOOP_OUTLIVES_FAILED_THREAD[] =
	"the host to end when the thread of the executions cannot start; the loop keeps serving until it is told to exit";

// The runner of the executions skips what it cannot do without a report.
constexpr char SNAPSHOT_UNREPORTED[] =
	"a report when the executions' snapshot cannot be built (RunExecutions gives false, the thread drops it)";

constexpr KnownFailure KNOWN_FAILURES[] = {
	// Entity registration and data-type records during the start.
	{"frameworks/core.framework/source/tarvo/hashmap.h", 217, RUNFAULT::LEAK, START_LEAVES_ON_DEMAND_RECORDS},
	{"frameworks/core.framework/source/tarvo/basearray.h", 378, RUNFAULT::LEAK, START_LEAVES_ON_DEMAND_RECORDS},
	{"frameworks/kernel.framework/source/implementation/datatypes/typecache.cpp", 19, RUNFAULT::LEAK, START_LEAVES_ON_DEMAND_RECORDS},
	{"frameworks/kernel.framework/source/implementation/datatypes/membernames.cpp", 40, RUNFAULT::LEAK, START_LEAVES_ON_DEMAND_RECORDS},
	{"frameworks/kernel.framework/source/implementation/datatypes/units.cpp", 127, RUNFAULT::LEAK, START_LEAVES_ON_DEMAND_RECORDS},
	{"frameworks/core.framework/source/tarvo/concurrenthashmap.h", 139, RUNFAULT::LEAK, START_LEAVES_ON_DEMAND_RECORDS},
	{"frameworks/core.framework/source/tarvo/datatypeconversion.cpp", 50, RUNFAULT::LEAK, START_LEAVES_ON_DEMAND_RECORDS},
	// The command-line loop that cannot make its start condition.
	{"frameworks/kernel.framework/source/implementation/jobs/conditionvariable_impl.cpp", 37, RUNFAULT::UNREPORTED,
		"a report when the run loop cannot run: the entry turns its error into exit status -1 without a line"},
	// Starting the thread of the executions.
	{"frameworks/kernel.framework/source/thread/corethread.cpp", 221, RUNFAULT::HANG, LOOP_OUTLIVES_FAILED_THREAD},
	{"frameworks/kernel.framework/source/thread/workstealingdeque.cpp", 18, RUNFAULT::HANG, LOOP_OUTLIVES_FAILED_THREAD},
	{"frameworks/kernel.framework/source/thread/recordpool.h", 84, RUNFAULT::HANG, LOOP_OUTLIVES_FAILED_THREAD},
	{"frameworks/kernel.framework/source/thread/recordpool.h", 90, RUNFAULT::HANG, LOOP_OUTLIVES_FAILED_THREAD},
	// The executions' snapshot and instances.
	{"frameworks/kernel.framework/source/implementation/objectmodel/extension_impl.cpp", 176, RUNFAULT::UNREPORTED, SNAPSHOT_UNREPORTED},
	{"frameworks/core.framework/source/tarvo/basearray.h", 378, RUNFAULT::UNREPORTED, SNAPSHOT_UNREPORTED},
	{"object_impl", 756, RUNFAULT::UNREPORTED, "a report when an execution's instance cannot be created (the runner skips it silently)"},
};

} // namespace tarvo::sweep
