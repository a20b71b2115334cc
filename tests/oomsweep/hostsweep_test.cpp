// The host's start and end with one allocation request refused per run: a
// baseline run first, then a fresh child for each N, two at a time. A run
// passes when it ended by itself in time, without a signal, a sanitizer
// report or a leak report, and either matches the baseline's exit status and
// execution output or reported the failure in a line of its own.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <mutex>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "knownfailures.h"
#include "sweepchild.h"
#include "tarvo/testkit/hostharness.h"
#include "tarvo/testkit/testprogrampath.h"

namespace tarvo::sweep
{
namespace
{

constexpr int CHILDREN_AT_ONCE = 2;
// A child reports and ends itself after this many seconds; the harness kills
// it only if that did not work.
constexpr int CHILD_SECONDS = 10;
constexpr auto HARNESS_LIMIT = std::chrono::seconds(CHILD_SECONDS + 10);
// The CI sweep: every N up to this one, then a sample of the rest.
constexpr Int EVERY_N_UP_TO = 500;
constexpr size_t SAMPLE_SIZE = 4000;
constexpr std::mt19937_64::result_type SAMPLE_SEED = 0x5eed2026;
// How closely the request count of a run is found before the sample is drawn.
constexpr Int COUNT_PRECISION = 64;
constexpr size_t OUTPUT_LINES_SHOWN = 20;

const std::vector<std::string> HOST_ARGUMENTS{"g_alloc=debug", "g_threadCount=2", "g_diagnostic=true"};
constexpr char EXECUTION_PREFIX[] = "net.tarvo.sample:";

struct ChildRun
{
	Int _n = 0;
	testkit::HostRunResult _result;
	// Whether the child left its report, whether the refusal happened, and where.
	bool _reported = false;
	bool _fired = false;
	std::string _file;
	Int _line = 0;
	// What it left in the folder it started in.
	std::string _leftBehind;

	std::string Where() const
	{
		if (!_reported)
			return "unknown (the child left no report)";
		return _fired ? _file + "(" + std::to_string(_line) + ")" : "nowhere (no request was refused)";
	}
};

std::vector<std::string> SplitLines(const std::string& text)
{
	std::vector<std::string> lines;
	std::istringstream stream(text);
	for (std::string line; std::getline(stream, line);)
		lines.push_back(line);
	return lines;
}

bool Contains(const std::string& text, const char* part)
{
	return text.find(part) != std::string::npos;
}

// A warning, critical or stop line.
bool IsReportLine(const std::string& line)
{
	return line.rfind("WARNING:", 0) == 0 || line.rfind("CRITICAL:", 0) == 0;
}

std::vector<std::string> ExecutionLines(const std::string& output)
{
	std::vector<std::string> lines;
	for (std::string& line : SplitLines(output))
		if (line.rfind(EXECUTION_PREFIX, 0) == 0)
			lines.push_back(std::move(line));
	return lines;
}

std::string LastLines(const std::string& output, size_t count)
{
	const std::vector<std::string> lines = SplitLines(output);
	std::string last;
	for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
		last += lines[i] + "\n";
	return last;
}

// A copy of the sweep host in a bundle of its own with the sample module; it
// runs one child at a time.
class SweepChild
{
public:
	SweepChild() : _host(TARVO_SWEEP_HOST), _report(_host.TemporaryPath() + "/sweep-report")
	{
		_host.WriteConfig("tarvo.RunLoop=CmdLineRunLoopImpl\n");
		_host.AddModuleLibrary(TARVO_SAMPLE_MODULE);
		_host.SetEnvironment(REPORT_VARIABLE, _report);
		_host.SetEnvironment(SECONDS_VARIABLE, std::to_string(CHILD_SECONDS));
	}

	// N = 0 refuses nothing.
	ChildRun Run(Int n)
	{
		std::filesystem::remove(_report);
		_host.SetEnvironment(FAIL_AT_VARIABLE, std::to_string(n));
		ChildRun run;
		run._n = n;
		run._result = _host.Run(HOST_ARGUMENTS, HARNESS_LIMIT);
		std::ifstream report(_report);
		std::string first;
		run._reported = static_cast<bool>(std::getline(report, first));
		run._fired = first == REPORT_FIRED;
		std::string line;
		if (run._fired && std::getline(report, run._file) && std::getline(report, line))
			run._line = std::stoll(line);
		for (const auto& entry : std::filesystem::directory_iterator(_host.WorkingPath()))
		{
			run._leftBehind += (run._leftBehind.empty() ? "" : ", ") + entry.path().filename().string();
			std::filesystem::remove_all(entry.path());
		}
		return run;
	}

private:
	testkit::HostHarness _host;
	std::string _report;
};

// What every run is compared with.
struct Baseline
{
	int _status = 0;
	std::vector<std::string> _execution;
	std::set<std::string> _reportLines;
};

struct Fault
{
	RUNFAULT _kind = RUNFAULT::NONE;
	std::string _text;
};

// What is wrong with a run; NONE when it passes.
Fault FindFault(const ChildRun& run, const Baseline& baseline)
{
	const testkit::HostRunResult& result = run._result;
	if (result._timedOut || result._signal == SIGALRM)
		return {RUNFAULT::HANG, "it did not end within " + std::to_string(CHILD_SECONDS) + " s"};
	if (result._signal != 0)
		return {RUNFAULT::CRASH, "it ended by signal " + std::to_string(result._signal)};
	if (Contains(result._output, "Sanitizer") || Contains(result._output, "runtime error:"))
		return {RUNFAULT::SANITIZER_REPORT, "a sanitizer report"};
	if (!run._leftBehind.empty())
		return {RUNFAULT::STRAY_FILES, "it left \"" + run._leftBehind + "\" in the folder it started in"};
	if (Contains(result._output, "Memory Leaks Detected:"))
		return {RUNFAULT::LEAK, "it leaked"};
	if (result._status == baseline._status && ExecutionLines(result._output) == baseline._execution)
		return {};
	for (const std::string& line : SplitLines(result._output))
		if (IsReportLine(line) && !baseline._reportLines.count(line))
			return {};
	return {RUNFAULT::UNREPORTED,
		"exit status " + std::to_string(result._status) +
			" and the execution's output differ from the baseline, and no line reported the failure"};
}

const KnownFailure* FindKnownFailure(const ChildRun& run, RUNFAULT fault)
{
	for (const KnownFailure& known : KNOWN_FAILURES)
		if (run._fired && run._file == known._file && run._line == known._line && fault == known._fault)
			return &known;
	return nullptr;
}

class HostSweepTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		const ChildRun run = _children[0].Run(0);
		const std::string& output = run._result._output;
		ASSERT_TRUE(run._result.Exited(0)) << "the baseline run: " << run._result._status << " " << run._result._signal << "\n" << output;
		ASSERT_FALSE(Contains(output, "Memory Leaks Detected:")) << "the baseline run leaks\n" << output;
		ASSERT_TRUE(run._reported && !run._fired) << output;
		_baseline._status = run._result._status;
		_baseline._execution = ExecutionLines(output);
		ASSERT_EQ(_baseline._execution.size(), 1u) << "the sample execution's line\n" << output;
		for (const std::string& line : SplitLines(output))
			if (IsReportLine(line))
				_baseline._reportLines.insert(line);
	}

	// Runs the children for N = next() until it gives 0, a few at once.
	template <typename NEXT>
	void RunChildren(NEXT next)
	{
		std::mutex lock;
		std::vector<std::thread> workers;
		for (SweepChild& child : _children)
			workers.emplace_back([&] {
				for (;;)
				{
					Int n = 0;
					{
						std::lock_guard<std::mutex> guard(lock);
						n = next();
					}
					if (n == 0)
						return;
					ChildRun run = child.Run(n);
					std::lock_guard<std::mutex> guard(lock);
					Add(std::move(run));
				}
			});
		for (std::thread& worker : workers)
			worker.join();
	}

	void RunEach(const std::vector<Int>& ns)
	{
		size_t index = 0;
		RunChildren([&] { return index < ns.size() ? ns[index++] : 0; });
	}

	// N = 1, 2, ... until a run in which nothing was refused.
	void RunUntilNothingIsRefused()
	{
		Int n = 0;
		RunChildren([&] { return n < _firstUnrefused ? ++n : 0; });
	}

	// The number of requests of a run, up to the precision, from runs that
	// refuse beyond it; they are sweep runs like every other.
	Int CountRequests(Int refused)
	{
		Int low = refused;
		Int high = refused;
		for (bool fired = true; fired;)
		{
			low = high;
			high *= 2;
			fired = Probe(high);
		}
		while (high - low > COUNT_PRECISION)
		{
			const Int middle = low + (high - low) / 2;
			if (Probe(middle))
				low = middle;
			else
				high = middle;
		}
		return high;
	}

	// Fails the test for each failing run not in the list of known failures;
	// after the complete sweep, names the entries no run failed at any more.
	void Report(bool complete)
	{
		std::sort(_runs.begin(), _runs.end(), [](const ChildRun& a, const ChildRun& b) { return a._n < b._n; });
		std::set<const KnownFailure*> seen;
		size_t known = 0;
		for (const ChildRun& run : _runs)
		{
			const Fault fault = FindFault(run, _baseline);
			if (fault._kind == RUNFAULT::NONE)
				continue;
			if (const KnownFailure* entry = FindKnownFailure(run, fault._kind))
			{
				seen.insert(entry);
				++known;
				continue;
			}
			ADD_FAILURE() << "N = " << run._n << ": " << fault._text << "; the request refused at " << run.Where() << "\nThe last "
						  << OUTPUT_LINES_SHOWN << " output lines:\n"
						  << LastLines(run._result._output, OUTPUT_LINES_SHOWN);
		}
		std::cout << _runs.size() << " runs, " << known << " of them failing at known places\n";
		if (complete)
			for (const KnownFailure& entry : KNOWN_FAILURES)
				if (!seen.count(&entry))
					std::cout << "No run failed at " << entry._file << "(" << entry._line << ") as listed: the entry may go\n";
	}

	std::array<SweepChild, CHILDREN_AT_ONCE> _children;
	Baseline _baseline;
	std::vector<ChildRun> _runs;

private:
	void Add(ChildRun run)
	{
		if (run._reported && !run._fired)
			_firstUnrefused = std::min(_firstUnrefused, run._n);
		_runs.push_back(std::move(run));
	}

	bool Probe(Int n)
	{
		Add(_children[0].Run(n));
		return _runs.back()._fired;
	}

	// The smallest N whose run refused nothing.
	Int _firstUnrefused = std::numeric_limits<Int>::max();
};

TEST_F(HostSweepTest, EveryRequestUpTo500AndASampleOfTheRest)
{
	std::vector<Int> every(EVERY_N_UP_TO);
	std::iota(every.begin(), every.end(), Int(1));
	RunEach(every);
	const Int count = CountRequests(EVERY_N_UP_TO);
	std::vector<Int> rest(size_t(std::max(count - EVERY_N_UP_TO, Int(0))));
	std::iota(rest.begin(), rest.end(), EVERY_N_UP_TO + 1);
	std::vector<Int> sample;
	std::sample(rest.begin(), rest.end(), std::back_inserter(sample), SAMPLE_SIZE, std::mt19937_64(SAMPLE_SEED));
	RunEach(sample);
	std::cout << "About " << count << " requests a run\n";
	Report(false);
}

TEST_F(HostSweepTest, EveryRequest)
{
	RunUntilNothingIsRefused();
	Report(true);
}

} // namespace
} // namespace tarvo::sweep
