// An illegal-argument error with a message at a location, made and released,
// against throwing and catching a std::runtime_error with the same message.
// The kernel starts as the host starts it, so the errors are clones of the
// real prototypes; the backtrace runs are the same creation with
// "g_errorBacktrace" on.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "implementation/errors/errorobject.h"
#include "startedkernel.h"
#include "tarvo/errorcreators.h"
#include "tarvo/objectbase.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/textresult.h"

namespace
{

using namespace tarvo;

constexpr char MESSAGE[] = "The argument is out of its range.";
constexpr SourceLocation WHERE{"error_bench.cpp", 42, nullptr};

// Kept out of line so the throw is not folded into the loop.
[[gnu::noinline]] void Throw()
{
	throw std::runtime_error(MESSAGE);
}

void ThrowAndCatchRuntimeError(benchmark::State& state)
{
	for (auto _ : state)
	{
		try
		{
			Throw();
		}
		catch (const std::runtime_error& error)
		{
			benchmark::DoNotOptimize(error.what());
		}
	}
}

class BacktraceSwitch
{
public:
	explicit BacktraceSwitch(Bool on) : _saved(g_errorBacktrace) { g_errorBacktrace = on; }
	~BacktraceSwitch() { g_errorBacktrace = _saved; }

private:
	Bool _saved;
};

// The message made from the text each time, as the exception copies it.
void CreateAndReleaseError(benchmark::State& state)
{
	const BacktraceSwitch backtrace(state.range(0) != 0);
	for (auto _ : state)
	{
		String* message = nullptr;
		SetStringFromText(message, MESSAGE);
		ErrorInterface* error = nullptr;
		CreateIllegalArgumentErrorWithMessage(error, &WHERE, message);
		ReleaseStringRef(message);
		benchmark::DoNotOptimize(error);
		ReleaseObjectRef(error);
	}
}

// The message a literal String, as framework code writes it.
void CreateAndReleaseErrorWithLiteral(benchmark::State& state)
{
	const BacktraceSwitch backtrace(state.range(0) != 0);
	for (auto _ : state)
	{
		ErrorInterface* error = nullptr;
		CreateIllegalArgumentErrorWithMessage(error, &WHERE, GetStringLiteral(MESSAGE));
		benchmark::DoNotOptimize(error);
		ReleaseObjectRef(error);
	}
}

BENCHMARK(ThrowAndCatchRuntimeError);
BENCHMARK(CreateAndReleaseError)->ArgName("backtrace")->Arg(0)->Arg(1);
BENCHMARK(CreateAndReleaseErrorWithLiteral)->ArgName("backtrace")->Arg(0)->Arg(1);

} // namespace

int main(int argc, char** argv)
{
	return tarvo::bench::RunBenchmarksOnStartedKernel(argc, argv);
}
