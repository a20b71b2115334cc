// A real host start enters a module library's reflection registrations: the
// library's exit observer finds them in the registry, calls them and reaches
// the proxy interface; a failing registration is reported and the run goes on.
#include <gtest/gtest.h>

#include <string>

#include "tarvo/testkit/hostharness.h"
#include "tarvo/testkit/testprogrampath.h"

namespace tarvo
{
namespace
{

TEST(HostReflectionStartTest, TheStartEntersTheLibrarysRegistrationsUntilOneFails)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "one host run of the plain build is enough";
#endif
	testkit::HostHarness host{TARVO_HOST_EXECUTABLE};
	host.WriteConfig("tarvo.RunLoop=CmdLineRunLoopImpl\n");
	host.AddModuleLibrary(TARVO_REFLECTION_MODULE);
	const testkit::HostRunResult run = host.Run({"g_diagnostic=true", "g_alloc=debug"});
	EXPECT_TRUE(run.Exited(0)) << run._status << " " << run._signal << "\n" << run._output;
	const char* const lines[] = {
		"Reflection registration of net.tarvo.test.reflection failed: Class Probe has already been registered.",
		"found '' kind 1\n",
		"found 'net' kind 1\n",
		"found 'net.tarvo.test.reflection' kind 1\n",
		// The class before the failing one keeps its functions; the one after it is not entered.
		"found 'net.tarvo.test.reflection.Probe' kind 2\n",
		"found 'net.tarvo.test.reflection.Later' none\n",
		"global containers: net\n",
		// Reached by name, filed under the id their signature gives, called through the invoker.
		"call Int net.tarvo.test.reflection.Twice(Int): 42, filed under its id: yes\n",
		"call static Int net.tarvo.test.reflection.Probe.Twice(Int): 42, filed under its id: yes\n",
		"proxy: Reflection for interface tarvo.ExecutionInterface#1 hasn't been registered.\n",
	};
	for (const char* line : lines)
		EXPECT_NE(run._output.find(line), std::string::npos) << line << "\n" << run._output;
	// The registry is freed with the kernel's end.
	EXPECT_EQ(run._output.find("Memory Leaks Detected:"), std::string::npos) << run._output;
}

} // namespace
} // namespace tarvo
