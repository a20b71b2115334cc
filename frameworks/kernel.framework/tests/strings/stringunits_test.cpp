// The registrations of the units unichar_impl and xstring_impl after static
// initialisation, walked through each unit's own entities: each unit's
// configuration key with its ".configuration" dependency, the Unicode, String
// and CString implementations, the start-up entry of the number conversions,
// the filled adapter tables, and no queued reference to the Unicode utilities.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "implementation/kernelmodule.h"
#include "objectmodel/kernelunit.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/configuration.h"
#include "tarvo/interfaceimplementation.h"

namespace tarvo
{
namespace
{

using testing::FindKernelUnit;

// Checks the records that static initialisation leaves for two string-layer units against expected
// values written out in each test. A test finds its unit by name with FindKernelUnit and then
// follows one of the unit's two linked lists, the definitions from _definitionsHead or the
// references from _referencesHead. The definitions are first copied into a vector, so that a test
// can assert their number before it indexes them and can rely on their order. The configuration
// and adapter tests also read process-wide tables. The tests change none of this state.
std::vector<const EntityBase*> Definitions(const TranslationUnitEntity* unit)
{
	std::vector<const EntityBase*> definitions;
	for (const EntityBase* entity = unit->_definitionsHead; entity; entity = entity->_next)
		definitions.push_back(entity);
	return definitions;
}

// A null _id is collected as an empty string, since a std::string cannot be built from a null
// pointer.
std::vector<std::string> QueuedReferences(const TranslationUnitEntity* unit)
{
	std::vector<std::string> ids;
	for (const EntityReference* reference = unit->_referencesHead; reference; reference = reference->_next)
		ids.emplace_back(reference->_id ? reference->_id : "");
	return ids;
}

// The units that carry the string layer's registrations.
const char* const STRING_UNITS[] = {"unichar_impl", "xstring_impl"};

struct ExpectedImplementation
{
	const char* _id;
	const char* _name;
	Int _slots;
	// Holds just the bits that survive the mask in ExpectImplementation. It also decides whether
	// start and stop functions are expected: zero means neither, any other value means both.
	UInt32 _flags;
};

void ExpectImplementation(const EntityBase* entity, const ExpectedImplementation& expected)
{
	SCOPED_TRACE(expected._id);
	// The kind has to be asserted before the static_cast below, which checks nothing itself. A
	// failed assertion leaves this helper but not the calling test.
	ASSERT_EQ(entity->_kind, EntityBase::KIND::INTERFACE);
	const auto* record = static_cast<const InterfaceImplementation*>(entity);
	EXPECT_STREQ(record->_id.GetCString(), expected._id);
	EXPECT_STREQ(record->_implementationName, expected._name);
	EXPECT_EQ(record->_slotCount, expected._slots);
	// The mask keeps bits 20 to 31, so an expected 0x500000 is compared in full while whatever the
	// record holds in its lower 20 bits is ignored.
	EXPECT_EQ(record->GetFlags() & 0xFFF00000u, expected._flags);
	// Only the string interfaces make a default object at their start.
	EXPECT_EQ(record->_start != nullptr, expected._flags != 0);
	EXPECT_EQ(record->_stop != nullptr, expected._flags != 0);
}

TEST(StringUnits, TheUnicodeUnitDefinesTheUnicodeUtilities)
{
	const TranslationUnitEntity* unit = FindKernelUnit("unichar_impl");
	ASSERT_NE(unit, nullptr);
	const auto definitions = Definitions(unit);
	ASSERT_EQ(definitions.size(), 1u);
	ExpectImplementation(definitions[0], {"tarvo.UnicodeUtils#1", "UnicodeUtilsImpl", 10, 0});
}

TEST(StringUnits, TheStringUnitDefinesBothInterfacesThenItsStartUpEntry)
{
	const TranslationUnitEntity* unit = FindKernelUnit("xstring_impl");
	ASSERT_NE(unit, nullptr);
	const auto definitions = Definitions(unit);
	ASSERT_EQ(definitions.size(), 3u);
	// The index is the order of registration: the String interface, the CString interface, then
	// the start-up entry. A new definition in the unit changes the count above and may shift
	// these.
	ExpectImplementation(definitions[0], {"tarvo.StringInterface#1", "XStringImpl", 45, 0x500000});
	ExpectImplementation(definitions[1], {"tarvo.CStringInterface#1", "CStringImpl", 37, 0x500000});
	ASSERT_EQ(definitions[2]->_kind, EntityBase::KIND::INITIALIZATION);
	const auto* entry = static_cast<const InitializationEntity*>(definitions[2]);
	EXPECT_NE(entry->_startup, nullptr);
	EXPECT_EQ(entry->_shutdown, nullptr);
}

TEST(StringUnits, EachUnitDeclaresItsKeyAfterTheConfigurationUnit)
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
		{"unichar_impl", "g_loadUnicodeTable", true, 1,
			"load unicode table for character decomposition.\nif not loaded a simple substitution table will be used"},
		{"xstring_impl", "g_disableStringAccessCheck", false, 5, ""},
	};
	for (const Expected& key : expected)
	{
		SCOPED_TRACE(key._name);
		const ConfigurationVariableEntry* entry = nullptr;
		// The scan runs through the whole table without stopping at a match, so that a second
		// entry of the same name meets a non-null entry and fails.
		for (Int i = 0; i < configurationTable.GetCount(); ++i)
			if (std::string(configurationTable.GetEntry(i)._name) == key._name)
			{
				EXPECT_EQ(entry, nullptr) << "declared once";
				entry = &configurationTable.GetEntry(i);
			}
		ASSERT_NE(entry, nullptr);
		EXPECT_EQ(entry->_type, CONFIGTYPE::BOOL);
		EXPECT_EQ(entry->_flags, key._category);
		EXPECT_STREQ(entry->_help, key._help);
		// Reads the live variable through the entry, so the expected default holds only while
		// nothing in the process has changed it.
		EXPECT_EQ(*static_cast<const Bool*>(entry->_variable), key._default);

		const TranslationUnitEntity* unit = FindKernelUnit(key._unit);
		ASSERT_NE(unit, nullptr);
		Int dependencies = 0;
		// References of other kinds are passed over; the unit may have them, but exactly one
		// dependency is accepted.
		for (const EntityReference* reference = unit->_referencesHead; reference; reference = reference->_next)
			if (reference->_kind == EntityReference::KIND::DEPENDENCY)
			{
				++dependencies;
				EXPECT_STREQ(reference->_id, ".configuration");
				EXPECT_EQ(reference->_presetDefinition, &configurationDependency);
			}
		EXPECT_EQ(dependencies, 1);
	}
}

TEST(StringUnits, NoStringUnitQueuesTheUnicodeUtilities)
{
	for (const char* name : STRING_UNITS)
	{
		SCOPED_TRACE(name);
		const TranslationUnitEntity* unit = FindKernelUnit(name);
		ASSERT_NE(unit, nullptr);
		// A unit with an empty reference list passes as well, because only the presence of this id
		// is refused.
		for (const std::string& id : QueuedReferences(unit))
			EXPECT_NE(id, "tarvo.UnicodeUtils#1");
	}
}

TEST(StringUnits, TheThreeAdapterTablesAreFilled)
{
	for (const GuardedArrayAdapterTable* table : {&charArrayAdapterTable, &fixedCharArrayAdapterTable, &uint32ArrayAdapterTable})
	{
		// The flag and one function slot stand for the whole table here; the other slots are not
		// looked at.
		EXPECT_EQ(table->_flag.load(), 2);
		EXPECT_NE(table->_table.GetHashCode, nullptr);
	}
}

} // namespace
} // namespace tarvo
