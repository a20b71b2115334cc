// The string units' registrations after static initialisation: the Unicode,
// String and CString implementations, the start-up entry of the number
// conversions, the two configuration keys with their ".configuration"
// dependency, the filled adapter tables, and no queued reference to the
// Unicode utilities.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "implementation/kernelmodule.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/configuration.h"
#include "tarvo/interfaceimplementation.h"

namespace tarvo
{
namespace
{

// Walks the module's linked list of units and returns the first whose id has this text, or
// nullptr. The callers assert on the result before they use it.
const TranslationUnitEntity* FindUnit(const char* name)
{
	for (const TranslationUnitEntity* unit = kernelModule._unitsHead; unit; unit = static_cast<const TranslationUnitEntity*>(unit->_next))
		if (std::string(unit->_id.GetCString()) == name)
			return unit;
	return nullptr;
}

// Collects the unit's definitions in list order, which lets a test compare positions as well as
// contents. The pointers still refer to the registered entities and are not owned.
std::vector<const EntityBase*> Definitions(const TranslationUnitEntity* unit)
{
	std::vector<const EntityBase*> definitions;
	for (const EntityBase* entity = unit->_definitionsHead; entity; entity = entity->_next)
		definitions.push_back(entity);
	return definitions;
}

std::vector<std::string> QueuedReferences(const TranslationUnitEntity* unit)
{
	std::vector<std::string> ids;
	// A reference without an id is entered as an empty text, since a std::string can't be made
	// from a null pointer. It still counts as an entry when the list is compared.
	for (const EntityReference* reference = unit->_referencesHead; reference; reference = reference->_next)
		ids.emplace_back(reference->_id ? reference->_id : "");
	return ids;
}

// The units that carry the string layer's registrations.
const char* const STRING_UNITS[] = {"stringimplementations", "stringinterfaces", "xstring_object", "unicodetables"};

TEST(StringUnits, TheThreeStaticInterfacesAreDefinedInOrder)
{
	const TranslationUnitEntity* unit = FindUnit("stringimplementations");
	ASSERT_NE(unit, nullptr);
	struct Expected
	{
		const char* _id;
		const char* _name;
		Int _slots;
		UInt32 _flags;
	};
	const Expected expected[] = {{"tarvo.UnicodeUtils#1", "UnicodeUtilsImpl", 10, 0}, {"tarvo.StringInterface#1", "XStringImpl", 45, 0x500000},
		{"tarvo.CStringInterface#1", "CStringImpl", 37, 0x500000}};
	const auto definitions = Definitions(unit);
	// The loop below indexes both lists with the same i, so a different size has to end the test
	// here.
	ASSERT_EQ(definitions.size(), std::size(expected));
	for (size_t i = 0; i < definitions.size(); ++i)
	{
		SCOPED_TRACE(expected[i]._id);
		const auto* record = static_cast<const InterfaceImplementation*>(definitions[i]);
		EXPECT_STREQ(record->_id.GetCString(), expected[i]._id);
		EXPECT_EQ(record->_kind, EntityBase::KIND::INTERFACE);
		EXPECT_STREQ(record->_implementationName, expected[i]._name);
		EXPECT_EQ(record->_slotCount, expected[i]._slots);
		// Only the upper 12 bits are compared; whatever is set in the lower 20 does not affect
		// this test.
		EXPECT_EQ(record->GetFlags() & 0xFFF00000u, expected[i]._flags);
		// Only the string interfaces make a default object at their start.
		EXPECT_EQ(record->_start != nullptr, expected[i]._flags != 0);
		EXPECT_EQ(record->_stop != nullptr, expected[i]._flags != 0);
	}
}

TEST(StringUnits, TheConversionsHaveAStartUpEntryAndNoShutDown)
{
	const TranslationUnitEntity* unit = FindUnit("stringinterfaces");
	ASSERT_NE(unit, nullptr);
	std::vector<const InitializationEntity*> entries;
	// The unit may hold definitions of other kinds. Checking the kind first is what makes the cast
	// to InitializationEntity valid.
	for (const EntityBase* entity : Definitions(unit))
		if (entity->_kind == EntityBase::KIND::INITIALIZATION)
			entries.push_back(static_cast<const InitializationEntity*>(entity));
	ASSERT_EQ(entries.size(), 1u);
	EXPECT_NE(entries[0]->_startup, nullptr);
	EXPECT_EQ(entries[0]->_shutdown, nullptr);
}

TEST(StringUnits, ConfigurationKeysAreDeclaredAfterTheConfigurationUnit)
{
	struct Expected
	{
		const char* _unit;
		const char* _name;
		Bool _default;
		Int32 _category;
		const char* _help;
	};
	const Expected expected[] = {
		{"xstring_object", "g_disableStringAccessCheck", false, 5, ""},
		{"unicodetables", "g_loadUnicodeTable", true, 1,
			"load unicode table for character decomposition.\nif not loaded a simple substitution table will be used"},
	};
	for (const Expected& key : expected)
	{
		SCOPED_TRACE(key._name);
		// The entry is looked up by name, so the test does not depend on the order in which the
		// keys were entered in the table.
		const ConfigurationVariableEntry* entry = nullptr;
		for (Int i = 0; i < configurationTable.GetCount(); ++i)
			if (std::string(configurationTable.GetEntry(i)._name) == key._name)
				entry = &configurationTable.GetEntry(i);
		ASSERT_NE(entry, nullptr);
		EXPECT_EQ(entry->_type, CONFIGTYPE::BOOL);
		EXPECT_EQ(entry->_flags, key._category);
		EXPECT_STREQ(entry->_help, key._help);
		// The entry points to the live variable, so this reads its current value. It matches the
		// default only as long as nothing has changed the setting before the test runs.
		EXPECT_EQ(*static_cast<const Bool*>(entry->_variable), key._default);

		const TranslationUnitEntity* unit = FindUnit(key._unit);
		ASSERT_NE(unit, nullptr);
		// The complete list is compared: the configuration dependency has to be the one queued
		// reference, and a second one would fail the test.
		EXPECT_EQ(QueuedReferences(unit), std::vector<std::string>{".configuration"});
		// The reference already carries the address of its definition, and it must be this very
		// object, not merely one with the same id.
		EXPECT_EQ(unit->_referencesHead->_presetDefinition, &configurationDependency);
	}
}

TEST(StringUnits, NoStringUnitQueuesTheUnicodeUtilities)
{
	for (const char* name : STRING_UNITS)
	{
		SCOPED_TRACE(name);
		const TranslationUnitEntity* unit = FindUnit(name);
		ASSERT_NE(unit, nullptr);
		// A unit with no queued references passes, as does one that refers to other ids; only this
		// one id is ruled out.
		for (const std::string& id : QueuedReferences(unit))
			EXPECT_NE(id, "tarvo.UnicodeUtils#1");
	}
}

TEST(StringUnits, TheThreeAdapterTablesAreFilled)
{
	// Each table is judged by its flag and by one function pointer. The other pointers are not
	// looked at, so an entry left null elsewhere would go unnoticed here.
	for (const GuardedArrayAdapterTable* table : {&charArrayAdapterTable, &fixedCharArrayAdapterTable, &uint32ArrayAdapterTable})
	{
		EXPECT_EQ(table->_flag.load(), 2);
		EXPECT_NE(table->_table.GetHashCode, nullptr);
	}
}

} // namespace
} // namespace tarvo
