// The start's first step on the real kernel module: its framework modules
// that this program carries, then the kernel module, get their stand-by entries.
#include <gtest/gtest.h>

#include "implementation/kernelmodule.h"
#include "implementation/kernelstart.h"

namespace tarvo
{
namespace
{

TEST(PrepareKernelModulesTest, FoundFrameworkModulesAndTheKernelModuleArePrepared)
{
	ASSERT_EQ(kernelModule._stubPage, nullptr);
	ASSERT_TRUE(GetKernelOwnServices().prepareKernelModules());
	EXPECT_NE(kernelModule._stubPage, nullptr);
	const ModuleDependencies dependencies = kernelModule.GetDependencies();
	ASSERT_GT(dependencies._count, 0);
	for (Int index = 0; index < dependencies._count; ++index)
	{
		if (const ModuleEntity* module = kernelModule.FindModule(dependencies._ids[index]))
		{
			EXPECT_NE(module->_stubPage, nullptr) << module->_id.GetCString();
		}
	}
	EXPECT_TRUE(GetKernelOwnServices().prepareKernelModules()) << "a prepared module is passed over";
}

} // namespace
} // namespace tarvo
