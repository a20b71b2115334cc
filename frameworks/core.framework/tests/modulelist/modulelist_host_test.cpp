/*
 * Checks that the host program and a loaded library each keep a module list of their own, and that
 * loading and unloading the library leaves the host's list as it was. Two helpers walk the linked
 * records, modules through _nextModule and units through _next, into containers that can be
 * compared. The library's list head is fetched with dlsym, since the plain name refers to the
 * host's list.
 */
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "testmodules.h"
#include "tarvo/testkit/testprogrampath.h"

namespace tarvo
{
namespace
{

std::set<std::string> UnitIds(const ModuleEntity* module)
{
	// A set leaves the link order of the units out of the comparison; a unit listed twice would
	// count once.
	std::set<std::string> ids;
	for (const TranslationUnitEntity* unit = module->_unitsHead; unit; unit = static_cast<const TranslationUnitEntity*>(unit->_next))
		ids.insert(unit->GetId().GetCString());
	return ids;
}

std::vector<const ModuleEntity*> Modules(const ModuleEntity* head)
{
	std::vector<const ModuleEntity*> modules;
	for (const ModuleEntity* module = head; module; module = module->_nextModule)
		modules.push_back(module);
	return modules;
}

TEST(ModuleListTest, HostListsItsOwnModuleAndItsCore)
{
	ASSERT_EQ(Modules(g_privateModules), (std::vector<const ModuleEntity*>{&test::hostModule, &coreFrameworkModule}));
	EXPECT_STREQ(test::hostModule.GetId().GetCString(), "net.tarvo.test.host");
	EXPECT_STREQ(coreFrameworkModule.GetId().GetCString(), "net.tarvo.core.framework");
	EXPECT_EQ(UnitIds(&test::hostModule), (std::set<std::string>{"host_module"}));
}

TEST(ModuleListTest, LibraryKeepsItsOwnListAndUnloads)
{
	ModuleEntity* const hostHead = g_privateModules;
	// RTLD_LOCAL keeps the library's symbols out of the lookup for libraries loaded later.
	void* handle = dlopen(TARVO_MODULELIST_TESTLIB, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(handle, nullptr) << dlerror();

	auto* libraryList = static_cast<ModuleEntity**>(dlsym(handle, "g_privateModules"));
	ASSERT_NE(libraryList, nullptr);
	EXPECT_NE(libraryList, &g_privateModules);
	const std::vector<const ModuleEntity*> libraryModules = Modules(*libraryList);
	ASSERT_EQ(libraryModules.size(), 2u);
	const ModuleEntity* libraryModule = libraryModules[0];
	EXPECT_STREQ(libraryModule->GetId().GetCString(), "net.tarvo.test.modulelist");
	EXPECT_EQ(libraryModule->_listHead, libraryList);
	EXPECT_NE(libraryModule, &test::hostModule);
	// The library's own copy of the core module, not the host's.
	const ModuleEntity* libraryCore = libraryModules[1];
	EXPECT_STREQ(libraryCore->GetId().GetCString(), "net.tarvo.core.framework");
	EXPECT_NE(libraryCore, &coreFrameworkModule);
	EXPECT_EQ(libraryCore->_listHead, libraryList);
	// No unit of the library was dropped by the linker.
	EXPECT_EQ(UnitIds(libraryModule), (std::set<std::string>{"lib_module", "lib_unit_a", "lib_unit_b"}));

	EXPECT_EQ(g_privateModules, hostHead);
	EXPECT_EQ(Modules(hostHead), (std::vector<const ModuleEntity*>{&test::hostModule, &coreFrameworkModule}));

	ASSERT_EQ(dlclose(handle), 0);
	// RTLD_NOLOAD loads nothing and returns a handle only for a library that is still resident, so
	// null proves the unload.
	EXPECT_EQ(dlopen(TARVO_MODULELIST_TESTLIB, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library stayed loaded";
}

} // namespace
} // namespace tarvo
