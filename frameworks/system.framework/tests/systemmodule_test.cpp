/*
 * Checks the module record that static initialisation has filled by the time the test runs. It
 * looks at the identity, flags and dependency, then follows the linked lists of modules and units.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tarvo/systemframeworkmodule.h"

namespace tarvo
{
namespace
{

TEST(SystemFrameworkModuleTest, RegistersTheModuleWithItsUnitsAndTheCoreDependency)
{
	EXPECT_EQ(systemFrameworkModule.GetId(), Id("net.tarvo.system.framework"));
	EXPECT_EQ(systemFrameworkModule._kind, EntityBase::KIND::MODULE);
	EXPECT_TRUE(systemFrameworkModule.GetFlags() & EntityBase::FLAGS::FRAMEWORK_MODULE);
	const ModuleDependencies dependencies = systemFrameworkModule.GetDependencies();
	ASSERT_EQ(dependencies._count, 1);
	EXPECT_EQ(dependencies._ids[0], Id("net.tarvo.core.framework"));

	bool listed = false;
	// Compares addresses, so another record with the same id would not count.
	for (ModuleEntity* module = g_privateModules; module; module = module->_nextModule)
		listed = listed || module == &systemFrameworkModule;
	EXPECT_TRUE(listed);

	std::set<std::string> units;
	for (const EntityBase* unit = systemFrameworkModule._unitsHead; unit; unit = unit->_next)
	{
		units.insert(unit->GetId().GetCString());
		// Nothing but the module record itself is defined by the framework.
		const auto* record = static_cast<const TranslationUnitEntity*>(unit);
		for (const EntityBase* definition = record->_definitionsHead; definition; definition = definition->_next)
			EXPECT_EQ(definition, &systemFrameworkModule) << unit->GetId().GetCString();
	}
	// Initialisation order across units is unspecified, so the names are compared as a set. A unit
	// added to the framework needs its name here.
	EXPECT_EQ(units, (std::set<std::string>{"mac_cfhelpers", "mac_cghelpers", "mac_strings", "mac_uxhelpers", "mac_url", "register"}));
}

} // namespace
} // namespace tarvo
