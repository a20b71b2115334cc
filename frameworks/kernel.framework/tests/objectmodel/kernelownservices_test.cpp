// The kernel's own services: the start's first step on the real kernel
// module, and an end over a system that never started.
#include <gtest/gtest.h>

#include <string>

#include "implementation/kernelmodule.h"
#include "implementation/host/configplatform.h"
#include "implementation/objectmodel/kernelstart.h"
#include "memory/memoryglobals.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "tarvo/testkit/temporaryfolder.h"

namespace tarvo
{
namespace
{

// Depends on nothing earlier in the process having prepared the kernel module: kernelModule is a
// global, its stub page must still be null at the start, and the test doesn't reset it afterwards.
// The page changing from null to non-null is the evidence that the preparation did its work.
TEST(PrepareKernelModulesTest, FoundFrameworkModulesAndTheKernelModuleArePrepared)
{
	ASSERT_EQ(kernelModule._stubPage, nullptr);
	ASSERT_TRUE(GetKernelOwnServices().prepareKernelModules());
	EXPECT_NE(kernelModule._stubPage, nullptr);
	const ModuleDependencies dependencies = kernelModule.GetDependencies();
	ASSERT_GT(dependencies._count, 0);
	for (Int index = 0; index < dependencies._count; ++index)
	{
		// A dependency that FindModule doesn't find is skipped, so the stub page is demanded of
		// the kernel module in every case but of a framework only when it is found.
		if (const ModuleEntity* module = kernelModule.FindModule(dependencies._ids[index]))
		{
			EXPECT_NE(module->_stubPage, nullptr) << module->_id.GetCString();
		}
	}
	EXPECT_TRUE(GetKernelOwnServices().prepareKernelModules()) << "a prepared module is passed over";
}

TEST(KernelOwnServicesTest, AnEndWithoutAStartPassesOverEverything)
{
	// The services are a global table that TarvoEnd reads, so each test here saves it and puts it
	// back at its end. The checks in between are EXPECT, which carries on after a failure; a
	// failing ASSERT would leave the test before the restore.
	const KernelServices saved = kernelServices;
	kernelServices = GetKernelOwnServices();
	EXPECT_EQ(kernelServices.initCoreThreads, nullptr) << "bound by the thread system";
	EXPECT_TRUE(TarvoEnd());
	EXPECT_TRUE(TarvoEnd());
	kernelServices = saved;
}

// The start gets through the configuration database and memory and stops at the thread system,
// because initCoreThreads is null in the kernel's own table. The output shows how far it came: the
// stop line is present and the database error is absent.
TEST(KernelOwnServicesTest, TheRealDatabaseAndMemoryStartThenTheMissingThreadSystemStops)
{
	const KernelServices saved = kernelServices;
	kernelServices = GetKernelOwnServices();
	char program[] = "host";
	char alloc[] = "g_alloc=C";
	char* argv[] = {program, alloc, nullptr};
	testkit::StdoutCapture capture;
	// The count of 2 covers the program name and the option; the closing null in argv isn't
	// counted.
	const Bool started = TarvoStart(2, argv, nullptr);
	const std::string text = capture.Finish();
	EXPECT_FALSE(started);
	EXPECT_NE(text.find("CRITICAL: Stop [kernelstart.cpp("), std::string::npos) << text;
	EXPECT_EQ(text.find("Error initializing configuration database"), std::string::npos) << text;
	// A failed start leaves memory running, so the TarvoEnd that follows is needed to bring it
	// down.
	EXPECT_TRUE(IsMemoryStarted());
	EXPECT_TRUE(TarvoEnd());
	EXPECT_FALSE(IsMemoryStarted());
	kernelServices = saved;
}

// The kernel's own services with the rest bound to plain successes.
KernelServices WithStandInsForTheRest()
{
	KernelServices services = GetKernelOwnServices();
	services.initCoreThreads = [](Int) { return true; };
	services.initObjectModel = [] { return true; };
	services.isApplicationResolved = [] { return true; };
	// The folder is static, so it is made on the first call, later calls return the same path, and
	// it outlives the start that asked for it.
	services.getFolderUrl = [](FOLDERKIND, ModuleUrl* url, KernelError*) {
		static testkit::TemporaryFolder folder;
		return url->SetPath(folder.Path().c_str(), Int(folder.Path().size()));
	};
	services.registerModule = [](ModuleEntity*) { return true; };
	services.resolveAndInitializeModules = [] { return true; };
	return services;
}

TEST(KernelOwnServicesTest, TheDevelopersHelpListsTheMemoryModels)
{
	const KernelServices saved = kernelServices;
	kernelServices = WithStandInsForTheRest();
	char program[] = "host";
	char help[] = "help=dev";
	char* argv[] = {program, help, nullptr};
	// The help names the application after its folder.
	const auto savedFolderPath = internal::getFolderPath;
	// snprintf returns the length without the terminator, 14 for this path, so the result is true
	// only from a size of 15 upwards; with 14 the text would be cut and the comparison 14 < 14
	// gives false.
	internal::getFolderPath = [](Int32, char* buffer, Int size) { return snprintf(buffer, size_t(size), "/opt/Setup.app") < size; };
	testkit::StdoutCapture capture;
	const Bool started = TarvoStart(2, argv, nullptr);
	const std::string text = capture.Finish();
	// False is the expected result of a help request here, not a sign of a failed service.
	EXPECT_FALSE(started);
	EXPECT_NE(text.find("g_alloc=[debug|release|c]"), std::string::npos) << text;
	EXPECT_EQ(text.find("Application start"), std::string::npos) << "no banner with the help";
	internal::getFolderPath = savedFolderPath;
	EXPECT_TRUE(TarvoEnd());
	kernelServices = saved;
}

} // namespace
} // namespace tarvo
