// The main of a benchmark that needs the object model: the kernel started as
// the host starts it, without the benchmark's options, the unicode data or a
// configuration file, and ended after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>

#include "hostkernelservices.h"
#include "hostmain.h"
#include "implementation/host/configdatabase.h"
#include "implementation/objectmodel/kernelstart.h"
#include "systemhooks.h"

namespace tarvo::bench
{

// prepare runs on the started kernel before the benchmarks (false: none
// run), finish after them.
inline int RunBenchmarksOnStartedKernel(int argc, char** argv, bool (*prepare)() = nullptr, void (*finish)() = nullptr)
{
	benchmark::Initialize(&argc, argv);
	ConfigurationOptionWord = HOST_CONFIGURATION_OPTIONS;
	kernelServices = GetHostKernelServices();
	BindHostConfigurationServices();
	char loadNoUnicodeData[] = "g_loadUnicodeTable=false";
	char readNoConfigFile[] = "g_disableConfigFile=true";
	char runLoop[] = "tarvo.RunLoop=CmdLineRunLoopImpl";
	char* kernelArguments[] = {argv[0], loadNoUnicodeData, readNoConfigFile, runLoop, nullptr};
	if (!TarvoStart(4, kernelArguments, &InstallSystemHooks))
	{
		fprintf(stderr, "The kernel did not start.\n");
		TarvoEnd();
		return 1;
	}
	if (prepare && !prepare())
	{
		TarvoEnd();
		return 1;
	}
	benchmark::RunSpecifiedBenchmarks();
	if (finish)
		finish();
	benchmark::Shutdown();
	TarvoEnd();
	return 0;
}

} // namespace tarvo::bench
