/*
 * Checks how configuration variables are declared, handed to the host and released at shutdown,
 * and how the units behind them are registered. Most tests build a ConfigurationTable of their
 * own, so that entry positions are known; the last two read the records already linked into the
 * program. The host and the string release are observed through stubs placed in global function
 * tables, which write to vectors at namespace scope. Those vectors outlive a test and are
 * therefore cleared before use.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coreunits.h"
#include "tarvo/configuration.h"
#include "tarvo/corebindings.h"
#include "tarvo/countedblock.h"
#include "tarvo/debugglobals.h"
#include "tarvo/string.h"
#include "tarvo/system.h"

namespace tarvo
{
namespace
{

using FLAGS = EntityBase::FLAGS;
using testing::FindCoreUnit;
using KIND = EntityBase::KIND;

TEST(ConfigurationTableTest, DeclarationsFillEntriesInOrder)
{
	ConfigurationTable table;
	Bool flag = false;
	Int count = 0;
	String* text = nullptr;
	// Kept in a variable because the last check compares the address of the default text, not its
	// characters.
	const char* const defaultText = "default text";
	EXPECT_TRUE(table.DeclareBool("g_flag", &flag, true, 1, "a flag"));
	// Declaring returns the default and leaves the variable alone: the call gives 12 while count
	// is still 0. The caller's own initialiser has to store the result.
	EXPECT_EQ(table.DeclareInt("g_count", &count, 12, -3, 99, 0, "a count"), 12);
	EXPECT_TRUE(table.DeclareString("g_text", &text, defaultText, 5, ""));
	EXPECT_FALSE(flag) << "the declaring initialiser stores the default";
	EXPECT_EQ(text, nullptr);
	ASSERT_EQ(table.GetCount(), 3);

	const ConfigurationVariableEntry& b = table.GetEntry(0);
	EXPECT_STREQ(b._name, "g_flag");
	EXPECT_STREQ(b._help, "a flag");
	EXPECT_EQ(b._flags, 1);
	EXPECT_EQ(b._variable, &flag);
	EXPECT_EQ(b._type, CONFIGTYPE::BOOL);

	const ConfigurationVariableEntry& i = table.GetEntry(1);
	EXPECT_STREQ(i._name, "g_count");
	EXPECT_EQ(i._variable, &count);
	EXPECT_EQ(i._type, CONFIGTYPE::INT);
	EXPECT_EQ(i._minimum, -3);
	EXPECT_EQ(i._maximumOrDefault, 99);

	// The field that holds the maximum of an Int entry, 99 above, holds the address of the default
	// text for a String entry, hence the cast below.
	const ConfigurationVariableEntry& s = table.GetEntry(2);
	EXPECT_EQ(s._variable, &text);
	EXPECT_EQ(s._type, CONFIGTYPE::STRING);
	EXPECT_EQ(s._flags, 5);
	EXPECT_EQ(reinterpret_cast<const char*>(s._maximumOrDefault), defaultText);
}

TEST(ConfigurationTableTest, AKeyDeclaredTwiceGivesTwoEntries)
{
	ConfigurationTable table;
	Bool first = false;
	Bool second = false;
	table.DeclareBool("g_twice", &first, true, 0, "");
	// A repeated name is neither merged nor refused: each declaration gets an entry that points to
	// its own variable.
	table.DeclareBool("g_twice", &second, false, 0, "");
	ASSERT_EQ(table.GetCount(), 2);
	EXPECT_STREQ(table.GetEntry(0)._name, "g_twice");
	EXPECT_STREQ(table.GetEntry(1)._name, "g_twice");
	EXPECT_EQ(table.GetEntry(1)._variable, &second);
}

// Slot 13 double: records the entries handed to the host.
std::vector<const ConfigurationVariableEntry*> registered;

class ConfigurationHostTest : public ::testing::Test
{
protected:
	ConfigurationHostTest() : _saved(systemMethodTable)
	{
		// Emptied here because entries from the previous test would point into a table that no
		// longer exists.
		registered.clear();
		systemMethodTable.RegisterConfigurationVariable = [](const ConfigurationVariableEntry* entry) -> Int {
			registered.push_back(entry);
			return 0;
		};
		// One entry of each type, so the hand-over is checked for all three.
		_table.DeclareBool("g_a", &_flag, true, 0, "");
		_table.DeclareInt("g_b", &_count, 1, 0, 2, 0, "");
		_table.DeclareString("g_c", &_text, "c", 0, "");
	}
	~ConfigurationHostTest() override { systemMethodTable = _saved; }

	// A module list: framework module, then the other module.
	void Link(UInt32 otherFlags)
	{
		// The flag under test sits on the second module while the framework module is passed in,
		// so the result depends on following _nextModule.
		_framework._flags = FLAGS::FRAMEWORK_MODULE;
		_other._flags = otherFlags;
		_framework._nextModule = &_other;
	}

	SystemMethodTable _saved;
	ConfigurationTable _table;
	Bool _flag = false;
	Int _count = 0;
	String* _text = nullptr;
	ModuleEntity _framework{};
	ModuleEntity _other{};
};

TEST_F(ConfigurationHostTest, AModuleLibraryHandsEveryEntryToTheHostInOrder)
{
	Link(0);
	_table.RegisterWithHost(&_framework);
	ASSERT_EQ(registered.size(), 3u);
	// The host receives the addresses of the table's own entries, not copies, so the table has to
	// outlive the host's use of them.
	for (Int i = 0; i < 3; ++i)
		EXPECT_EQ(registered[size_t(i)], &_table.GetEntry(i));
}

TEST_F(ConfigurationHostTest, TheKernelsOwnProgramHandsNothing)
{
	// Differs from the test before in this flag alone: a kernel module in the list stops the whole
	// hand-over.
	Link(FLAGS::KERNEL_MODULE);
	_table.RegisterWithHost(&_framework);
	EXPECT_TRUE(registered.empty());
}

// Counted Strings for the shut-down: slot 0 of the String table records frees.
struct CountedString
{
	// The characters follow the header directly, because the count of a String is found from the
	// address of its text.
	alignas(16) CountedBlockHeader header;
	char string[16];

	String* Get() { return reinterpret_cast<String*>(string); }
};

std::vector<String*> freed;

TEST(ConfigurationShutdownTest, StringVariablesAreReleasedAndCleared)
{
	freed.clear();
	const StringInterfaceTable saved = stringInterfaceTable;
	stringInterfaceTable.Free = [](String* string) { freed.push_back(string); };

	// Counts move in steps of 8: 8 is one reference and 16 is two. Releasing the first reaches
	// zero and calls Free; releasing the second leaves 8 and frees nothing, yet both variables
	// must become null.
	CountedString last{{0, 8}, {}};
	CountedString shared{{0, 16}, {}};
	ConfigurationTable table;
	Bool flag = true;
	String* first = last.Get();
	String* second = shared.Get();
	String* unset = nullptr;
	table.DeclareString("g_first", &first, "", 0, "");
	// A Bool entry between the strings checks that the release goes by entry type and passes over
	// other variables.
	table.DeclareBool("g_flag", &flag, true, 0, "");
	table.DeclareString("g_second", &second, "", 0, "");
	table.DeclareString("g_unset", &unset, "", 0, "");
	table.ReleaseStrings();
	stringInterfaceTable = saved;

	EXPECT_EQ(first, nullptr);
	EXPECT_EQ(second, nullptr);
	EXPECT_EQ(unset, nullptr);
	EXPECT_TRUE(flag);
	EXPECT_EQ(freed, std::vector<String*>{last.Get()});
	EXPECT_EQ(shared.header._countWord, 8u);
}

// The units that register through this API, as linked into every program.
const EntityBase* FindDefinition(const TranslationUnitEntity* unit, KIND kind)
{
	// Returns the first definition of the wanted kind, or null if the unit has none, so callers
	// check the result before using it.
	for (const EntityBase* entity = unit->_definitionsHead; entity; entity = entity->_next)
		if (entity->_kind == kind)
			return entity;
	return nullptr;
}

TEST(ConfigurationUnitTest, RegistersItsReferencesEntryAndTarget)
{
	const TranslationUnitEntity* unit = FindCoreUnit("configuration");
	ASSERT_NE(unit, nullptr);
	std::vector<std::string> references;
	// Kind and id are joined into one text, so a single comparison covers the content and the
	// order of the list.
	for (const EntityReference* reference = unit->_referencesHead; reference; reference = reference->_next)
		references.push_back(std::to_string(int(reference->_kind)) + " " + reference->_id);
	// Pushed at the head: the last registered comes first.
	EXPECT_EQ(references, (std::vector<std::string>{"1 tarvo.CStringInterface#1", "1 tarvo.StringInterface#1", "1 tarvo.System#1", "7 .configuration"}));
	// Interface references point to a binding through _declaration, whereas the dependency
	// reference at the end of the list points to its target through _definition.
	EXPECT_EQ(unit->_referencesHead->_declaration, &cStringInterfaceBinding);
	EXPECT_EQ(unit->_referencesHead->_next->_next->_declaration, &systemBinding);
	EXPECT_EQ(unit->_referencesHead->_next->_next->_next->_definition, &configurationDependency);

	const auto* initialization = static_cast<const InitializationEntity*>(FindDefinition(unit, KIND::INITIALIZATION));
	ASSERT_NE(initialization, nullptr);
	EXPECT_NE(initialization->_startup, nullptr);
	EXPECT_NE(initialization->_shutdown, nullptr);
	EXPECT_EQ(initialization->_next, &configurationDependency) << "the entry, then the target";

	EXPECT_EQ(configurationDependency._kind, KIND::DEPENDENCY);
	EXPECT_EQ(configurationDependency.GetId(), Id("configuration"));
	// Compared for equality, so an additional flag fails the test just as a missing one does.
	EXPECT_EQ(configurationDependency.GetFlags(), FLAGS::DEPENDENCY_TARGET | FLAGS::DEFINITION | FLAGS::REGISTERED);
	EXPECT_EQ(configurationDependency._owner, unit);
}

TEST(DebugGlobalsUnitTest, DeclaresItsKeysWithAConfigurationDependency)
{
	const TranslationUnitEntity* unit = FindCoreUnit("debugglobals");
	ASSERT_NE(unit, nullptr);
	// The checks below dereference the head, so an empty list has to end the test here.
	ASSERT_NE(unit->_referencesHead, nullptr);
	EXPECT_STREQ(unit->_referencesHead->_id, ".configuration");
	EXPECT_EQ(unit->_referencesHead->_kind, EntityReference::KIND::DEPENDENCY);
	EXPECT_EQ(unit->_referencesHead->_definition, &configurationDependency);

	struct Key
	{
		const char* name;
		Bool* variable;
		const char* help;
	};
	const Key keys[] = {{"g_enableDebugBreak", &g_enableDebugBreak, "enable debug breaks (when debugger is attached)"},
		{"g_enableParallelFor", &g_enableParallelFor, "enable parallel execution of all ParallelFor loops"}};
	for (const Key& key : keys)
	{
		const ConfigurationVariableEntry* found = testing::FindConfigurationEntry(key.name);
		ASSERT_NE(found, nullptr) << key.name;
		EXPECT_EQ(found->_variable, key.variable);
		EXPECT_EQ(found->_type, CONFIGTYPE::BOOL);
		// Both keys are declared with flags value 1, the same for each.
		EXPECT_EQ(found->_flags, 1);
		EXPECT_STREQ(found->_help, key.help);
		// Reads the live global, so this holds as long as nothing in the program has switched the
		// variable off.
		EXPECT_TRUE(*key.variable) << "default true";
	}
}

} // namespace
} // namespace tarvo
