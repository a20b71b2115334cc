// The configuration interface's operations as module libraries call them:
// String keys and texts through the filled table.
#include <gtest/gtest.h>

#include <string>

#include "host/configstringfixture.h"
#include "implementation/host/confighelp.h"
#include "implementation/host/configurationinterface.h"
#include "implementation/host/configvariables.h"

namespace tarvo::testing
{
namespace
{

// Calls the operations through the slots of a filled table, as a module would, with Strings for
// keys.
class ConfigInterfaceTest : public ConfigStringTest
{
protected:
	ConfigInterfaceTest() { FillConfigurationTable(_table); }
	~ConfigInterfaceTest() override
	{
		// Runs before the base fixtures are torn down, so the Strings are released while the
		// String layer still exists.
		for (String* s : _made)
			Release(s);
	}

	// A String released with the fixture.
	String* Keep(const std::u32string& text)
	{
		_made.push_back(Make(text));
		return _made.back();
	}

	// A key whose text has no UTF-8 form (a lone surrogate).
	String* Unencodable() { return Keep({U'g', char32_t(0xD800)}); }

	ConfigurationInterfaceTable _table{};
	// One reference per String, given back by the destructor; a String whose reference a slot
	// takes over must not be put here.
	std::vector<String*> _made;
};

// Query slots report source and state through their out parameters and leave the entry UNCHECKED,
// unlike ConfigQueryString, which marks it VALID.
TEST_F(ConfigInterfaceTest, QuerySlotsConvertTheKeyAndLeaveTheEntry)
{
	const ConfigEntry* entry = Add("g_size", "42", CONFIGSOURCE::CONFIGFILE);
	Int number = 0;
	Int32 source = -1;
	Int32 state = -1;
	EXPECT_TRUE(_table.QueryInt(Keep(U"G_SIZE"), &number, &source, &state));
	EXPECT_EQ(number, 42);
	EXPECT_EQ(source, Int32(CONFIGSOURCE::CONFIGFILE));
	Bool flag = true;
	// "42" is a number but no Bool, so the reported state is INVALID while the entry itself is
	// untouched.
	EXPECT_FALSE(_table.QueryBool(Keep(U"g_size"), &flag, &source, &state));
	EXPECT_EQ(state, Int32(CONFIGSTATE::INVALID));
	Float64 real = 0;
	EXPECT_TRUE(_table.QueryFloat(Keep(U"g_size"), &real, &source, &state));
	EXPECT_EQ(real, 42.0);
	EXPECT_EQ(entry->_state, CONFIGSTATE::UNCHECKED);

	Add("g_\u00e9t\u00e9", "summer", CONFIGSOURCE::COMMANDLINE);
	// Made without Keep because the slot releases the old String and stores another; the missing
	// key at the end leaves null, so there is nothing left to release.
	String* value = Make(U"old");
	EXPECT_TRUE(_table.QueryString(Keep(U"g_\u00e9t\u00e9"), &value, &source, &state));
	EXPECT_EQ(Text(value), U"summer");
	EXPECT_EQ(source, Int32(CONFIGSOURCE::COMMANDLINE));
	EXPECT_EQ(state, 0);
	EXPECT_EQ(FindConfigEntry(configDatabase, "g_\u00e9t\u00e9")->_state, CONFIGSTATE::UNCHECKED) << "slot 3 never changes the entry";

	EXPECT_FALSE(_table.QueryString(Keep(U"g_missing"), &value, &source, &state));
	EXPECT_EQ(value, nullptr) << "the String is released and left empty";
	EXPECT_EQ(source, 0);
}

TEST_F(ConfigInterfaceTest, AKeyThatDoesNotConvertFailsEverySlot)
{
	// The unencodable key starts with the same letter, so a conversion that stopped at the
	// surrogate would find this entry. Its state at the end shows that this did not happen.
	Add("g", "1");
	String* key = Unencodable();
	Bool flag = true;
	// Starts at 5 so that the zeros below prove the slot wrote them even though it failed.
	Int32 source = 5;
	Int32 state = 5;
	EXPECT_FALSE(_table.QueryBool(key, &flag, &source, &state));
	EXPECT_FALSE(flag);
	EXPECT_EQ(source, 0);
	EXPECT_EQ(state, 0);
	String* value = Make(U"old");
	EXPECT_FALSE(_table.QueryString(key, &value, &source, &state));
	EXPECT_EQ(value, nullptr);

	// The bad String is passed as the key in each call except the second AddHelp, where the key is
	// good and the choice text does not convert.
	const ErrorMarker errors[] = {_table.AddHelpForBool(key, false, 1, "h"), _table.AddHelpForInt(key, 0, 0, 9, 1, "h"),
		_table.AddHelpForFloat(key, 0, 0, 1, 1, "h"), _table.AddHelpForString(key, nullptr, 1, "h"),
		_table.AddHelp(key, Keep(U"c"), false, false, 1, "h"), _table.AddHelp(Keep(U"g"), key, false, false, 1, "h"), _table.SetBool(key, true),
		_table.SetInt(key, 1), _table.SetFloat(key, 1), _table.SetString(key, nullptr)};
	for (ErrorMarker error : errors)
		EXPECT_TRUE(IsErrorOf(error, _illegalArgument));
	EXPECT_EQ(FindConfigEntry(configDatabase, "g")->_state, CONFIGSTATE::UNCHECKED);
}

// Declaring help for a string marks a matching entry VALID but neither changes the caller's
// default String nor keeps a reference to it. A key without an entry still gets its help line.
TEST_F(ConfigInterfaceTest, AddHelpForStringDeclaresTheKeyWithItsDefault)
{
	Add("g_name", "given", CONFIGSOURCE::COMMANDLINE);
	ConfigHelpRequested = true;
	String* defaultValue = Keep(U"anonymous");
	EXPECT_EQ(_table.AddHelpForString(Keep(U"g_name"), defaultValue, 0, "the name"), nullptr);
	EXPECT_EQ(_table.AddHelpForString(Keep(U"g_absent"), nullptr, 0, "absent"), nullptr);
	EXPECT_EQ(FindConfigEntry(configDatabase, "g_name")->_state, CONFIGSTATE::VALID);
	EXPECT_EQ(Text(defaultValue), U"anonymous");
	EXPECT_EQ(CountOf(defaultValue), CountedBlockHeader::COUNT_STEP) << "the copy is given back";
	EXPECT_STREQ(GetParameterHelpTable().Find("g_name")->GetValue()._valueFormat, "=[string] (default \"anonymous\")");
	EXPECT_STREQ(GetParameterHelpTable().Find("g_absent")->GetValue()._valueFormat, "=[string]");
	EXPECT_EQ(_table.AddHelpForInt(Keep(U"g_count"), 3, 0, 9, 1, "count"), nullptr);
	// The default 3 and the range 0 to 9 are both part of the value format.
	EXPECT_STREQ(GetParameterHelpTable().Find("g_count")->GetValue()._valueFormat, "=[0..9] (default 3)");
}

// The entry's text differs from the choice in case alone and still matches. With both flags false
// the entry ends up INVALID; the second call, with both true, makes it VALID, so an INVALID state
// is not final here.
TEST_F(ConfigInterfaceTest, AddHelpComparesTheChoiceString)
{
	LoadReducedTables();
	const ConfigEntry* entry = Add("tarvo.RunLoop", "cmdlinerunloopimpl", CONFIGSOURCE::COMMANDLINE);
	ConfigHelpRequested = true;
	String* key = Keep(U"tarvo.RunLoop");
	const char* help = "choose implementation for an interface";
	EXPECT_EQ(_table.AddHelp(key, Keep(U"CmdLineRunLoopImpl"), false, false, 4, help), nullptr);
	EXPECT_EQ(entry->_state, CONFIGSTATE::INVALID);
	EXPECT_EQ(_table.AddHelp(key, Keep(U"CmdLineRunLoopImpl"), true, true, 4, help), nullptr);
	EXPECT_EQ(entry->_state, CONFIGSTATE::VALID);
	const ParameterHelpEntry& helpEntry = GetParameterHelpTable().Find("tarvo.RunLoop")->GetValue();
	// Each call adds its choice to the same help entry, hence the name twice; the default text
	// comes from the second call.
	EXPECT_STREQ(helpEntry._valueFormat, "=[CmdLineRunLoopImpl|CmdLineRunLoopImpl]");
	EXPECT_STREQ(helpEntry._defaultText, " (default CmdLineRunLoopImpl)");
}

// A set slot needs the variable table, so before BuildConfigurationVariableTable it returns an
// illegal-argument error.
TEST_F(ConfigInterfaceTest, SetSlotsWriteDeclaredVariablesByName)
{
	String* key = Keep(U"g_count");
	EXPECT_TRUE(IsErrorOf(_table.SetInt(key, 1), _illegalArgument)) << "no table before phase 2";
	Int first = 0;
	Int second = 0;
	Bool flag = false;
	Float64 real = 0;
	String* text = nullptr;
	// Static because a declaration stores the address of its default text.
	static const char defaultText[] = "";
	ConfigurationTable declarations;
	declarations.DeclareInt("g_count", &first, 0, 0, 9, 1, nullptr);
	declarations.DeclareInt("g_count", &second, 0, 0, 9, 1, nullptr);
	declarations.DeclareBool("g_flag", &flag, false, 1, nullptr);
	declarations.DeclareString("g_text", &text, defaultText, 1, nullptr);
	ASSERT_TRUE(BuildConfigurationVariableTable(declarations));
	const ConfigurationVariableEntry floatEntry{"g_real", nullptr, 1, &real, CONFIGTYPE::FLOAT, 0, 0};
	// The Float64 variable is not in declarations; applying its entry makes it known under g_real.
	ApplyConfigurationVariable(&floatEntry);

	// Both variables declared as g_count are written, and 77 is stored as given although the
	// declarations name 9 as the largest value.
	EXPECT_EQ(_table.SetInt(key, 77), nullptr);
	EXPECT_EQ(first, 77);
	EXPECT_EQ(second, 77);
	// A name declared with another type: an illegal-argument error without a
	// message of its own, handed to the thread.
	const Int handedOver = _handOver->_copies + _handOver->_moves;
	const ErrorMarker wrongType = _table.SetInt(Keep(U"g_flag"), 1);
	EXPECT_TRUE(IsErrorOf(wrongType, _illegalArgument));
	// EXPECT_TRUE does not stop the test, so a null error must be kept away from the dereference.
	if (wrongType)
	{
		EXPECT_EQ(testkit::RecordingErrorClass::Describe(*wrongType).find("message"), std::string::npos);
	}
	// Exactly one copy or move: the error is handed to the thread once.
	EXPECT_EQ(_handOver->_copies + _handOver->_moves, handedOver + 1);
	EXPECT_EQ(_table.SetBool(Keep(U"g_flag"), true), nullptr);
	EXPECT_TRUE(flag);
	EXPECT_EQ(_table.SetFloat(Keep(U"g_real"), 2.5), nullptr);
	EXPECT_EQ(real, 2.5);
	String* value = Keep(U"shared");
	EXPECT_EQ(_table.SetString(Keep(U"g_text"), value), nullptr);
	EXPECT_EQ(text, value);
	// One reference is held by the fixture, the other by the variable.
	EXPECT_EQ(CountOf(value), 2 * CountedBlockHeader::COUNT_STEP);
	// Gives back the reference that text holds and sets it to null; the fixture's release covers
	// just its own.
	declarations.ReleaseStrings();
	EXPECT_EQ(text, nullptr);
	FreeConfigurationVariableTable();
}

// Needs no fixture, as it reads the process-wide configurationTable and changes nothing.
TEST(ConfigurationRegistration, ThePathKeysAreDeclaredWithTheirDefaultsAndHelp)
{
	struct Key
	{
		const char* _name;
		const char* _default;
		const char* _help;
	};
	const Key keys[] = {
		{"g_tempPath", "%{g_tempPath}", "override the default temporary path"},
		{"g_prefsPath", "%{g_prefsPath}", "override the default preference path"},
	};
	for (const Key& key : keys)
	{
		const ConfigurationVariableEntry* found = nullptr;
		for (Int i = 0; i < configurationTable.GetCount(); ++i)
			if (std::string(configurationTable.GetEntry(i)._name) == key._name)
				found = &configurationTable.GetEntry(i);
		// Stops the test when a key is not declared, before found is dereferenced.
		ASSERT_NE(found, nullptr) << key._name;
		EXPECT_EQ(found->_type, CONFIGTYPE::STRING) << key._name;
		EXPECT_EQ(found->_flags, 0) << key._name;
		// For a string declaration this integer field holds the address of the default text, so it
		// is cast back to a pointer.
		EXPECT_STREQ(reinterpret_cast<const char*>(found->_maximumOrDefault), key._default);
		EXPECT_STREQ(found->_help, key._help);
	}
}

// Modules call by slot position, so the record and the client's binding must agree in slot count,
// order and method hashes.
TEST(ConfigurationRegistration, TheImplementationMatchesTheClientTable)
{
	const InterfaceImplementation& record = GetConfigurationImplementationRecord();
	EXPECT_EQ(std::string(record._id.GetCString(), size_t(record._id.GetLength())), "tarvo.Configuration#1");
	EXPECT_EQ(record._kind, EntityBase::KIND::INTERFACE);
	EXPECT_STREQ(record._implementationName, "ConfigurationImpl");
	EXPECT_STREQ(record._configurationKey, "tarvo.Configuration");
	// The table is read as an array of MethodSlot, so its size divided by that of a slot gives the
	// number of operations.
	constexpr Int count = Int(sizeof(ConfigurationInterfaceTable) / sizeof(MethodSlot));
	// Must hold before the loop, which indexes the record's arrays up to count.
	ASSERT_EQ(record._slotCount, count);
	ConfigurationInterfaceTable table{};
	FillConfigurationTable(table);
	const MethodSlot* expected = reinterpret_cast<const MethodSlot*>(&table);
	ASSERT_NE(configurationInterfaceBinding._methodHashes, nullptr);
	EXPECT_EQ(configurationInterfaceBinding._slotCount, count);
	for (Int k = 0; k < count; ++k)
	{
		EXPECT_EQ(record._functions[k], expected[k]) << k;
		// Compares the low 32 bits of the two hashes.
		EXPECT_EQ(UInt32(record._methodHashes[k]), UInt32(configurationInterfaceBinding._methodHashes[k])) << k;
	}
	ASSERT_NE(record._start, nullptr);
	// Starting yields neither an error nor a value, and the record has no stop function to pair
	// with it.
	const InterfaceStart start = record._start(const_cast<InterfaceImplementation*>(&record));
	EXPECT_EQ(start._error, nullptr);
	EXPECT_EQ(start._value, nullptr);
	EXPECT_EQ(record._stop, nullptr);
}

} // namespace
} // namespace tarvo::testing
