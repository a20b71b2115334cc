// The kernel's own services: the start's first step on the real kernel
// module, and an end over a system that never started.
#include <gtest/gtest.h>

#include "implementation/kernelmodule.h"
#include "implementation/kernelstart.h"

namespace tarvo
{
namespace
{

// Calls the kernel's own service table directly for the module preparation, then puts it into the
// global kernelServices to run TarvoEnd and TarvoStart on it. The two tests that replace the
// global save it first and put it back last, so other tests find it as it was.
TEST(PrepareKernelModulesTest, FoundFrameworkModulesAndTheKernelModuleArePrepared)
{
	// A null stub page marks a module not yet prepared, so this test needs a process in which
	// nothing has prepared the kernel module.
	ASSERT_EQ(kernelModule._stubPage, nullptr);
	ASSERT_TRUE(GetKernelOwnServices().prepareKernelModules());
	EXPECT_NE(kernelModule._stubPage, nullptr);
	const ModuleDependencies dependencies = kernelModule.GetDependencies();
	ASSERT_GT(dependencies._count, 0);
	for (Int index = 0; index < dependencies._count; ++index)
	{
		// A dependency that FindModule does not find is skipped.
		if (const ModuleEntity* module = kernelModule.FindModule(dependencies._ids[index]))
		{
			EXPECT_NE(module->_stubPage, nullptr) << module->_id.GetCString();
		}
	}
	EXPECT_TRUE(GetKernelOwnServices().prepareKernelModules()) << "a prepared module is passed over";
}

TEST(KernelOwnServicesTest, AnEndWithoutAStartPassesOverEverything)
{
	const KernelServices saved = kernelServices;
	kernelServices = GetKernelOwnServices();
	EXPECT_EQ(kernelServices.initConfigDatabase, nullptr) << "bound by the host";
	EXPECT_TRUE(TarvoEnd());
	EXPECT_TRUE(TarvoEnd());
	kernelServices = saved;
}

TEST(KernelOwnServicesTest, AStartWithoutTheHostsServicesFailsAtTheDatabase)
{
	const KernelServices saved = kernelServices;
	kernelServices = GetKernelOwnServices();
	char program[] = "host";
	char* argv[] = {program, nullptr};
	EXPECT_FALSE(TarvoStart(1, argv, nullptr));
	EXPECT_TRUE(TarvoEnd());
	kernelServices = saved;
}

} // namespace
} // namespace tarvo
