#include <dlfcn.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "testmodules.h"

namespace tarvo
{
namespace
{

std::set<std::string> UnitIds(const ModuleEntity* module)
{
	std::set<std::string> ids;
	for (const TranslationUnitEntity* unit = module->_unitsHead; unit; unit = static_cast<const TranslationUnitEntity*>(unit->_next))
		ids.insert(unit->GetId().GetCString());
	return ids;
}

TEST(ModuleListTest, HostListsItsOwnModule)
{
	ASSERT_EQ(g_privateModules, &test::hostModule);
	EXPECT_STREQ(g_privateModules->GetId().GetCString(), "net.tarvo.test.host");
	EXPECT_EQ(g_privateModules->_nextModule, nullptr);
	EXPECT_EQ(UnitIds(&test::hostModule), (std::set<std::string>{"host_module"}));
}

TEST(ModuleListTest, LibraryKeepsItsOwnListAndUnloads)
{
	ModuleEntity* const hostHead = g_privateModules;
	void* handle = dlopen(TARVO_MODULELIST_TESTLIB, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(handle, nullptr) << dlerror();

	auto* libraryList = static_cast<ModuleEntity**>(dlsym(handle, "g_privateModules"));
	ASSERT_NE(libraryList, nullptr);
	EXPECT_NE(libraryList, &g_privateModules);
	const ModuleEntity* libraryModule = *libraryList;
	ASSERT_NE(libraryModule, nullptr);
	EXPECT_STREQ(libraryModule->GetId().GetCString(), "net.tarvo.test.modulelist");
	EXPECT_EQ(libraryModule->_nextModule, nullptr);
	EXPECT_EQ(libraryModule->_listHead, libraryList);
	EXPECT_NE(libraryModule, &test::hostModule);
	// No unit of the library was dropped by the linker.
	EXPECT_EQ(UnitIds(libraryModule), (std::set<std::string>{"lib_module", "lib_unit_a", "lib_unit_b"}));

	EXPECT_EQ(g_privateModules, hostHead);
	EXPECT_EQ(hostHead->_nextModule, nullptr);

	ASSERT_EQ(dlclose(handle), 0);
	EXPECT_EQ(dlopen(TARVO_MODULELIST_TESTLIB, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library stayed loaded";
}

} // namespace
} // namespace tarvo
