// String values of the database: the string query, the String declarations
// and the String variables that are set by name.
#include <gtest/gtest.h>

#include "host/configstringfixture.h"
#include "implementation/host/confighelp.h"
#include "implementation/host/configqueries.h"
#include "implementation/host/configvariables.h"

namespace tarvo::testing
{
namespace
{

// Each test gets an empty database and releases the Strings it makes itself.
class ConfigStringQueryTest : public ConfigStringTest
{
protected:
	static std::string HelpLine(const char* name)
	{
		const auto* node = GetParameterHelpTable().Find(name);
		return node ? std::string(node->GetValue()._valueFormat) + node->GetValue()._defaultText : "<none>";
	}

	// Builds a declaration by hand, without a ConfigurationTable. The default's address is stored
	// as an integer, so the text must outlive the entry; the untyped pointer lets it be UTF-8 or
	// UTF-32, as the type says.
	static ConfigurationVariableEntry Declare(const char* name, String** variable, CONFIGTYPE type, const void* defaultText)
	{
		return ConfigurationVariableEntry{name, "a text", 0, variable, type, 0, Int(reinterpret_cast<intptr_t>(defaultText))};
	}
};

// An entry without a value reads as an empty String and succeeds, while a byte that is not valid
// UTF-8 fails and leaves the old String in place. The key is asked for in another case than it was
// added.
TEST_F(ConfigStringQueryTest, ReadsTheEntryTextAsUtf8)
{
	const struct
	{
		const char* _value;
		Bool _result;
		std::u32string _read;
	} cases[] = {
		{"My Value", true, U"My Value"},
		{nullptr, true, U""},
		{"gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80", true, U"gr\u00fc\u00df \U0001F600"},
		{"bad \xff byte", false, U"before"},
	};
	for (const auto& c : cases)
	{
		ConfigEntry* entry = Add("g_text", c._value);
		String* value = Make(U"before");
		EXPECT_EQ(ConfigQueryString("G_TEXT", value, 0, nullptr), c._result) << (c._value ? c._value : "<no value>");
		EXPECT_EQ(Text(value), c._read);
		EXPECT_EQ(entry->_state, CONFIGSTATE::VALID) << "read or not, the key is declared";
		Release(value);
		// Leaves the next case with a single g_text entry; the entry pointer is dead from here on.
		ClearConfigDatabase(configDatabase);
	}
}

TEST_F(ConfigStringQueryTest, AMissingKeyKeepsTheValueAndACheckedStateStays)
{
	String* value = Make(U"kept");
	EXPECT_FALSE(ConfigQueryString("g_text", value, 0, nullptr));
	EXPECT_EQ(Text(value), U"kept");
	ConfigEntry* entry = Add("g_text", "new");
	// A state that is already decided survives a successful read; compare the previous test, where
	// UNCHECKED became VALID.
	entry->_state = CONFIGSTATE::INVALID;
	EXPECT_TRUE(ConfigQueryString("g_text", value, 0, nullptr));
	EXPECT_EQ(Text(value), U"new");
	EXPECT_EQ(entry->_state, CONFIGSTATE::INVALID);
	Release(value);
	String* empty = nullptr;
	EXPECT_TRUE(ConfigQueryString("g_text", empty, 0, nullptr)) << "a null reference receives a new String";
	EXPECT_EQ(Text(empty), U"new");
	Release(empty);
}

// None of these keys is in the database, so the Strings keep their values and these become the
// defaults shown. A null and an empty String both give a line without a default.
TEST_F(ConfigStringQueryTest, HelpShowsTheCurrentValueAsDefault)
{
	ConfigHelpRequested = true;
	String* none = nullptr;
	String* empty = Make(U"");
	String* text = Make(U"C:\\temp \u00e9");
	ConfigQueryString("g_none", none, 0, "help");
	ConfigQueryString("g_empty", empty, 0, "help");
	ConfigQueryString("g_text", text, 0, "help");
	EXPECT_EQ(HelpLine("g_none"), "=[string]");
	EXPECT_EQ(HelpLine("g_empty"), "=[string]");
	EXPECT_EQ(HelpLine("g_text"), "=[string] (default \"C:\\temp \xc3\xa9\")");
	String* other = Make(U"other");
	ConfigQueryString("g_text", other, 1, "second");
	EXPECT_EQ(HelpLine("g_text"), "=[string] (default \"C:\\temp \xc3\xa9\")") << "the first declaration wins";
	EXPECT_EQ(GetParameterHelpTable().Find("g_text")->GetValue()._category, 0);

	String* longer = Make(std::u32string(2000, U'x'));
	ConfigQueryString("g_long", longer, 0, "help");
	// The 2000 characters are cut so that the whole line, prefix included, is 1023 long.
	EXPECT_EQ(HelpLine("g_long").size(), 1023u);
	// The variable none is not in the list because a missing key left it null.
	for (String* s : {empty, text, other, longer})
		Release(s);
}

TEST_F(ConfigStringQueryTest, AHelpEntryThatCannotBeMadeFailsWithoutReading)
{
	ConfigHelpRequested = true;
	const ConfigEntry* entry = Add("g_text", "value");
	String* value = Make(U"before");
	// Counts from the allocations Add has already used, so the very next one, for the help entry,
	// fails.
	_malloc.FailFrom(_malloc.GetAllocations() + 1);
	EXPECT_FALSE(ConfigQueryString("g_text", value, 0, "help"));
	// Zero switches the failing off again.
	_malloc.FailFrom(0);
	EXPECT_EQ(Text(value), U"before");
	EXPECT_EQ(entry->_state, CONFIGSTATE::UNCHECKED);
	Release(value);
}

// ApplyConfigurationVariable returns whether an entry supplied the value; without one it returns
// false but still stores the default, replacing even the "old" that g_a held.
TEST_F(ConfigStringQueryTest, StringDeclarationsStartFromTheirDefaultText)
{
	// The literal is split because the f would otherwise be read as another hex digit of \xa9.
	static const char utf8Default[] = "d\xc3\xa9" "fault";
	static const Utf32Char utf32Default[] = {U'\U0001F600', U'x', 0};
	String* a = Make(U"old");
	String* b = nullptr;
	String* c = nullptr;
	const ConfigurationVariableEntry entries[] = {Declare("g_a", &a, CONFIGTYPE::STRING, utf8Default),
		Declare("g_b", &b, CONFIGTYPE::STRING32, utf32Default), Declare("g_c", &c, CONFIGTYPE::STRING, utf8Default)};
	Add("g_c", "given");
	EXPECT_FALSE(ApplyConfigurationVariable(&entries[0])) << "no entry";
	EXPECT_FALSE(ApplyConfigurationVariable(&entries[1]));
	EXPECT_TRUE(ApplyConfigurationVariable(&entries[2]));
	EXPECT_EQ(Text(a), U"d\u00e9fault");
	EXPECT_EQ(Text(b), U"\U0001F600x");
	EXPECT_EQ(Text(c), U"given");
	EXPECT_EQ(FindConfigEntry(configDatabase, "g_c")->_state, CONFIGSTATE::VALID);
	for (String* s : {a, b, c})
		Release(s);
}

// Setting by name reaches STRING and STRING32 variables alike and shares one String among them
// instead of copying it.
TEST_F(ConfigStringQueryTest, SetStringSharesTheStringWithEveryStringVariableOfTheName)
{
	static const char defaultText[] = "d";
	String* first = nullptr;
	String* second = nullptr;
	Bool flag = false;
	ConfigurationTable declarations;
	declarations.DeclareString("g_path", &first, defaultText, 0, nullptr);
	declarations.DeclareBool("g_flag", &flag, false, 1, nullptr);
	ASSERT_TRUE(BuildConfigurationVariableTable(declarations));
	const ConfigurationVariableEntry wide = Declare("g_path", &second, CONFIGTYPE::STRING32, U"w");
	// wide is not among the declarations; applying it is what makes second reachable under the
	// name g_path.
	ApplyConfigurationVariable(&wide);
	EXPECT_EQ(Text(second), U"w");

	String* value = Make(U"/new/path");
	const String* given = value;
	EXPECT_EQ(SetConfigurationVariable("g_path", CONFIGTYPE::STRING, &given), nullptr);
	EXPECT_EQ(first, value);
	EXPECT_EQ(second, value);
	// One reference each for value, first and second.
	EXPECT_EQ(CountOf(value), 3 * CountedBlockHeader::COUNT_STEP);
	EXPECT_TRUE(IsErrorOf(SetConfigurationVariable("g_flag", CONFIGTYPE::STRING, &given), _illegalArgument));
	const Bool yes = true;
	EXPECT_TRUE(IsErrorOf(SetConfigurationVariable("g_path", CONFIGTYPE::BOOL, &yes), _illegalArgument));
	// Setting a null String empties both variables, which brings the count back to the one
	// reference held by value.
	const String* none = nullptr;
	EXPECT_EQ(SetConfigurationVariable("g_path", CONFIGTYPE::STRING, &none), nullptr);
	EXPECT_EQ(first, nullptr);
	EXPECT_EQ(CountOf(value), CountedBlockHeader::COUNT_STEP) << "the variables gave their references back";
	Release(value);
	// Done here, while the declarations the table was built from still exist, rather than left to
	// the fixture's destructor.
	FreeConfigurationVariableTable();
}

} // namespace
} // namespace tarvo::testing
