// What the kernel's system unit registers: its keys, its dependency on the
// configuration and its initialisation entry.
#include <gtest/gtest.h>

#include <string>

#include "implementation/kernelmodule.h"
#include "implementation/host/systemimpl.h"
#include "tarvo/configuration.h"

namespace tarvo
{
namespace
{

// Returns the first entry with this name, or null when none is registered. The names are compared
// as text, since equal literals need not share an address.
const ConfigurationVariableEntry* FindKey(const char* name)
{
	for (Int i = 0; i < configurationTable.GetCount(); ++i)
		if (std::string(configurationTable.GetEntry(i)._name) == name)
			return &configurationTable.GetEntry(i);
	return nullptr;
}

TEST(SystemImplTest, DeclaresItsThreeKeys)
{
	struct Case
	{
		const char* name;
		CONFIGTYPE type;
		Int32 category;
		void* variable;
		Int minimum;
		Int maximum;
	};
	// The limits are compared for the INT key alone; the zeros given with the BOOL keys are not
	// looked at.
	for (const Case& c : {Case{"g_ctrlCTerminates", CONFIGTYPE::BOOL, 0, &g_ctrlCTerminates, 0, 0},
			 Case{"g_pythonRunInteractive", CONFIGTYPE::BOOL, 1, &g_pythonRunInteractive, 0, 0},
			 Case{"g_consoleEncoding", CONFIGTYPE::INT, 1, &g_consoleEncoding, 0, 100000}})
	{
		SCOPED_TRACE(c.name);
		const ConfigurationVariableEntry* entry = FindKey(c.name);
		// Ends the whole test when a key is missing, so the unchecked FindKey results used after
		// the loop cannot be null.
		ASSERT_NE(entry, nullptr);
		EXPECT_EQ(entry->_type, c.type);
		EXPECT_EQ(entry->_flags, c.category);
		// Compares addresses: the entry must refer to the global variable itself, so that a
		// configured value arrives where the code reads it.
		EXPECT_EQ(entry->_variable, c.variable);
		EXPECT_NE(std::string(entry->_help), "");
		if (c.type == CONFIGTYPE::INT)
		{
			EXPECT_EQ(entry->_minimum, c.minimum);
			EXPECT_EQ(entry->_maximumOrDefault, c.maximum);
		}
	}
	EXPECT_STREQ(FindKey("g_ctrlCTerminates")->_help, "Terminates the commandline application when ctrl-C is pressed");
	EXPECT_STREQ(FindKey("g_pythonRunInteractive")->_help, "start python interactive console (only if no debugger is present)");
	// The defaults; -1 lies below the range on purpose.
	EXPECT_FALSE(g_ctrlCTerminates);
	EXPECT_FALSE(g_pythonRunInteractive);
	EXPECT_EQ(g_consoleEncoding, -1);
}

TEST(SystemImplTest, RegistersItsConfigurationDependencyAndInitialisationEntry)
{
	const TranslationUnitEntity* unit = nullptr;
	// Walks the module's linked list of units to its end and compares ids as text. When no unit
	// matches, unit stays null and the ASSERT stops the test before it is used.
	for (const TranslationUnitEntity* u = kernelModule._unitsHead; u; u = static_cast<const TranslationUnitEntity*>(u->_next))
		if (std::string(u->GetId().GetCString()) == "system_impl")
			unit = u;
	ASSERT_NE(unit, nullptr);
	Bool dependsOnConfiguration = false;
	// Kind and id must match on the same reference; another kind of reference with this id would
	// not count as a dependency.
	for (const EntityReference* reference = unit->_referencesHead; reference; reference = reference->_next)
		dependsOnConfiguration = dependsOnConfiguration || (reference->_kind == EntityReference::KIND::DEPENDENCY &&
																std::string(reference->_id) == ".configuration");
	EXPECT_TRUE(dependsOnConfiguration);
	const InitializationEntity* entry = nullptr;
	// The list holds definitions of several kinds, so the kind is checked before the cast. With
	// more than one initialisation entry the last would be compared.
	for (const EntityBase* entity = unit->_definitionsHead; entity; entity = entity->_next)
		if (entity->_kind == EntityBase::KIND::INITIALIZATION)
			entry = static_cast<const InitializationEntity*>(entity);
	ASSERT_NE(entry, nullptr);
	// Both ends are checked, because an entry with only the startup function would leave the unit
	// without its shutdown.
	EXPECT_EQ(entry->_startup, &SystemImplInit);
	EXPECT_EQ(entry->_shutdown, &SystemImplFree);
}

} // namespace
} // namespace tarvo
