/*
 * Drives the typed configuration queries, the help table they fill, the declared-variable table
 * and the two start-up phases, all against the shared configDatabase. Many tests add an entry, run
 * a query and then check the answer, the variable passed in and the entry's _state, because a
 * query both reads an entry and marks it. The same queries record help while ConfigHelpRequested
 * is set. The phase tests call ConfigDatabaseReadCommandLine before
 * CorrectConfigurationPlaceholders, since string declarations and the variable table wait for the
 * second call.
 */
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "host/configstringfixture.h"
#include "host/configtestsupport.h"
#include "implementation/host/confighelp.h"
#include "implementation/host/configphases.h"
#include "implementation/host/configqueries.h"
#include "implementation/host/configsources.h"
#include "implementation/host/configvariables.h"
#include "implementation/objectmodel/registryhooks.h"
#include "implementation/host/configplatform.h"
#include "implementation/host/systemservicehooks.h"
#include "tarvo/errorbase.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "tarvo/testkit/testerrors.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo::testing
{
namespace
{

using testkit::StdoutCapture;

class ConfigQueryTest : public ConfigTest
{
protected:
	// Gives null when nothing was recorded under the name, so a test can assert that a query left
	// no help. The result points into the table and goes stale once the table is emptied.
	static const ParameterHelpEntry* Help(const char* name)
	{
		const auto* node = GetParameterHelpTable().Find(name);
		return node ? &node->GetValue() : nullptr;
	}

	// Joins the two stored texts without a separator: "=[-3..64]" and " (default 4)" give
	// "=[-3..64] (default 4)". The blank belongs to the default text.
	static std::string HelpLine(const char* name)
	{
		const ParameterHelpEntry* entry = Help(name);
		return entry ? std::string(entry->_valueFormat) + entry->_defaultText : "<none>";
	}
};

struct BoolCase
{
	const char* name;
	const char* value;
	Bool result;
	// In rows with result false this is no reading at all; it just fixes the start value !read,
	// which must still be there afterwards.
	Bool read;
	CONFIGSTATE state;
};

class ConfigBoolTest : public ConfigQueryTest, public ::testing::WithParamInterface<BoolCase>
{
};

TEST_P(ConfigBoolTest, ParsesTheValue)
{
	const BoolCase& c = GetParam();
	const ConfigEntry* entry = Add("g_flag", c.value);
	// The variable starts as the opposite of the expected reading, so an
	// unchanged variable shows.
	Bool value = !c.read;
	// The entry is g_flag and the query asks for G_Flag, so each row also shows that the lookup
	// ignores case.
	EXPECT_EQ(ConfigQueryBool("G_Flag", value, 0, nullptr), c.result);
	EXPECT_EQ(value, c.result ? c.read : !c.read);
	EXPECT_EQ(entry->_state, c.state);
}

// Accepted are true, false, 1 and 0, with any case for the word true. A blank in front, blanks
// behind, another word or a key without a value all make the entry INVALID; nothing is trimmed or
// guessed.
INSTANTIATE_TEST_SUITE_P(Values, ConfigBoolTest,
	::testing::Values(BoolCase{"LowerTrue", "true", true, true, CONFIGSTATE::VALID},
		BoolCase{"UpperTrue", "TRUE", true, true, CONFIGSTATE::VALID}, BoolCase{"MixedTrue", "True", true, true, CONFIGSTATE::VALID},
		BoolCase{"One", "1", true, true, CONFIGSTATE::VALID}, BoolCase{"False", "false", true, false, CONFIGSTATE::VALID},
		BoolCase{"Zero", "0", true, false, CONFIGSTATE::VALID}, BoolCase{"Yes", "yes", false, true, CONFIGSTATE::INVALID},
		BoolCase{"BareKey", nullptr, false, true, CONFIGSTATE::INVALID},
		BoolCase{"LeadingBlank", " true", false, true, CONFIGSTATE::INVALID},
		BoolCase{"CutAt31Characters", "true                                ", false, true, CONFIGSTATE::INVALID}),
	[](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigQueryTest, MissingKeyAnswersFalseAndLeavesTheValue)
{
	// The start values differ from false and zero, so a query that cleared its output on a miss
	// would be noticed. Callers can rely on this to preset their defaults.
	Bool flag = true;
	Int number = 7;
	Float64 real = 2.5;
	EXPECT_FALSE(ConfigQueryBool("g_missing", flag, 0, nullptr));
	EXPECT_FALSE(ConfigQueryInt("g_missing", number, 0, 10, 0, nullptr));
	EXPECT_FALSE(ConfigQueryFloat("g_missing", real, 0, nullptr, 0, 10));
	EXPECT_TRUE(flag);
	EXPECT_EQ(number, 7);
	EXPECT_EQ(real, 2.5);
}

struct IntCase
{
	const char* name;
	const char* value;
	Int minimum;
	Int maximum;
	Bool result;
	Int read;
	CONFIGSTATE state;
};

class ConfigIntTest : public ConfigQueryTest, public ::testing::WithParamInterface<IntCase>
{
};

TEST_P(ConfigIntTest, ParsesAndClamps)
{
	const IntCase& c = GetParam();
	const ConfigEntry* entry = Add("g_count", c.value);
	// Lies outside 0..256, so an untouched variable cannot be mistaken for a clamped one.
	Int value = -42;
	EXPECT_EQ(ConfigQueryInt("g_count", value, c.minimum, c.maximum, 0, nullptr), c.result);
	EXPECT_EQ(value, c.read);
	EXPECT_EQ(entry->_state, c.state);
}

// 201 characters, of which the query reads 127. Those still overflow Int, so the value saturates
// and is then clamped to 256. The string has namespace scope because the case keeps just the
// pointer from c_str().
const std::string HUGE_DIGITS = "1" + std::string(200, '0');

// Overflow is detected apart from the range check. 99999999999999999999 saturates to INT64_MAX and
// is OUTOFRANGE even with the full Int range allowed, while 9223372036854775807 reads as the same
// number and is VALID. Parsing is decimal and stops at the first foreign character: 12abc gives
// 12, and 0x10 gives 0. Without a leading number there is no value, and the variable stays at -42.
INSTANTIATE_TEST_SUITE_P(Values, ConfigIntTest,
	::testing::Values(IntCase{"InRange", "5", 0, 256, true, 5, CONFIGSTATE::VALID},
		IntCase{"AboveRange", "300", 0, 256, true, 256, CONFIGSTATE::OUTOFRANGE},
		IntCase{"BelowRange", " -5", 0, 256, true, 0, CONFIGSTATE::OUTOFRANGE},
		IntCase{"TrailingText", "12abc", 0, 256, true, 12, CONFIGSTATE::VALID},
		IntCase{"NoNumber", "abc", 0, 256, false, -42, CONFIGSTATE::INVALID},
		IntCase{"Empty", "", 0, 256, false, -42, CONFIGSTATE::INVALID},
		IntCase{"BareKey", nullptr, 0, 256, false, -42, CONFIGSTATE::INVALID},
		IntCase{"PlusSign", "+7", 0, 256, true, 7, CONFIGSTATE::VALID},
		IntCase{"HexIsDecimalZero", "0x10", 0, 256, true, 0, CONFIGSTATE::VALID},
		IntCase{"OverflowSaturates", "99999999999999999999", INT64_MIN, INT64_MAX, true, INT64_MAX, CONFIGSTATE::OUTOFRANGE},
		IntCase{"UnderflowSaturates", "-99999999999999999999", INT64_MIN, INT64_MAX, true, INT64_MIN, CONFIGSTATE::OUTOFRANGE},
		IntCase{"OverflowThenClamped", "99999999999999999999", 0, 256, true, 256, CONFIGSTATE::OUTOFRANGE},
		IntCase{"LargestInt", "9223372036854775807", INT64_MIN, INT64_MAX, true, INT64_MAX, CONFIGSTATE::VALID},
		IntCase{"ReadsOnly127Characters", HUGE_DIGITS.c_str(), 0, 256, true, 256, CONFIGSTATE::OUTOFRANGE}),
	[](const auto& info) { return std::string(info.param.name); });

struct FloatCase
{
	const char* name;
	const char* value;
	Bool result;
	Float64 read;
	CONFIGSTATE state;
};

class ConfigFloatTest : public ConfigQueryTest, public ::testing::WithParamInterface<FloatCase>
{
};

TEST_P(ConfigFloatTest, ParsesAndClamps)
{
	const FloatCase& c = GetParam();
	const ConfigEntry* entry = Add("g_ratio", c.value);
	Float64 value = -42;
	// The float query takes category and help before the range; the integer query takes them after
	// it. Both orders would compile with plain numbers in many places, so check them when adding a
	// call.
	EXPECT_EQ(ConfigQueryFloat("g_ratio", value, 0, nullptr, -1.0, 1.0), c.result);
	// Exact comparison works here because 0.5, 1.0, -1.0, 0.0 and -42 are all exact in binary.
	EXPECT_EQ(value, c.read);
	EXPECT_EQ(entry->_state, c.state);
}

// Too large and too small are treated differently: 1e999 saturates, is clamped to 1.0 and counts
// as OUTOFRANGE, while 1e-999 becomes 0.0 and is VALID. In -3e2x the number ends before the x, so
// -300 is clamped to -1.0.
INSTANTIATE_TEST_SUITE_P(Values, ConfigFloatTest,
	::testing::Values(FloatCase{"InRange", "0.5", true, 0.5, CONFIGSTATE::VALID},
		FloatCase{"AboveRange", "2", true, 1.0, CONFIGSTATE::OUTOFRANGE}, FloatCase{"BelowRange", "-3e2x", true, -1.0, CONFIGSTATE::OUTOFRANGE},
		FloatCase{"OverflowSaturates", "1e999", true, 1.0, CONFIGSTATE::OUTOFRANGE},
		FloatCase{"NegativeOverflow", "-1e999", true, -1.0, CONFIGSTATE::OUTOFRANGE},
		FloatCase{"UnderflowIsAValue", "1e-999", true, 0.0, CONFIGSTATE::VALID},
		FloatCase{"NoNumber", "abc", false, -42, CONFIGSTATE::INVALID}),
	[](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigQueryTest, SecondQueryAnswersFromTheCache)
{
	ConfigEntry* entry = Add("g_flag", "true");
	Bool flag = false;
	ASSERT_TRUE(ConfigQueryBool("g_flag", flag, 0, nullptr));
	// Changes the text behind an entry that has already been read. The next query still gives
	// true, which can only come from the cached reading.
	ASSERT_TRUE(SetConfigEntryValue(*entry, "false", -1));
	flag = false;
	EXPECT_TRUE(ConfigQueryBool("g_flag", flag, 0, nullptr));
	EXPECT_TRUE(flag);
	// The integer query shares the number cache of a bool read as true.
	Int number = 0;
	EXPECT_TRUE(ConfigQueryInt("g_flag", number, 0, 10, 0, nullptr));
	EXPECT_EQ(number, 1);

	ConfigEntry* invalid = Add("g_bad", "yes");
	EXPECT_FALSE(ConfigQueryBool("g_bad", flag, 0, nullptr));
	ASSERT_TRUE(SetConfigEntryValue(*invalid, "true", -1));
	EXPECT_FALSE(ConfigQueryBool("g_bad", flag, 0, nullptr)) << "an invalid entry stays invalid";

	Add("g_count", "300");
	Int count = 0;
	ASSERT_TRUE(ConfigQueryInt("g_count", count, 0, 256, 0, nullptr));
	count = 0;
	// 300 would fit into 0..1000, yet 256 comes back: the clamped number from the first query is
	// cached, and the wider range does not cause a new parse. The first query of a key therefore
	// decides its value.
	EXPECT_TRUE(ConfigQueryInt("g_count", count, 0, 1000, 0, nullptr)) << "an out-of-range entry still answers";
	EXPECT_EQ(count, 256);
}

TEST_F(ConfigQueryTest, ChoiceMatchesOneWordOfAList)
{
	// The fourth argument is the answer for a key without an entry, so the same query gives true
	// or false depending on it alone.
	EXPECT_TRUE(ConfigQueryChoice("g_alloc", "debug", false, true, 1, nullptr)) << "no entry: the default answers";
	EXPECT_FALSE(ConfigQueryChoice("g_alloc", "debug", false, false, 1, nullptr));

	const ConfigEntry* entry = Add("g_alloc", "Release");
	// Once an entry exists the default no longer counts. debug is the default here and still
	// answers false, since the value is Release, and the miss marks the entry INVALID until some
	// choice matches.
	EXPECT_FALSE(ConfigQueryChoice("g_alloc", "debug", false, true, 1, nullptr));
	EXPECT_EQ(entry->_state, CONFIGSTATE::INVALID);
	EXPECT_FALSE(ConfigQueryChoice("g_alloc", "release", true, false, 1, nullptr)) << "case matters with matchCase";
	EXPECT_TRUE(ConfigQueryChoice("g_alloc", "release", false, false, 1, nullptr));
	EXPECT_EQ(entry->_state, CONFIGSTATE::VALID);
	// The choices of a key are asked one after another, so a word that does not match must leave
	// an earlier VALID alone. Otherwise the final state would depend on the order of the
	// questions.
	EXPECT_FALSE(ConfigQueryChoice("g_alloc", "c", false, false, 1, nullptr));
	EXPECT_EQ(entry->_state, CONFIGSTATE::VALID) << "a later miss keeps the match";

	const ConfigEntry* bare = Add("tarvo.RunLoop", nullptr);
	EXPECT_FALSE(ConfigQueryChoice("tarvo.RunLoop", "CmdLineRunLoopImpl", false, true, 4, nullptr));
	EXPECT_FALSE(ConfigQueryChoice("tarvo.RunLoop", "DefaultRunLoopImpl", false, true, 4, nullptr));
	EXPECT_EQ(bare->_state, CONFIGSTATE::INVALID) << "a bare key disables every choice";

	const ConfigEntry* other = Add("g_other", "x");
	// A null choice matches no value. With an entry present it answers false and marks the entry
	// INVALID, although the default is true.
	EXPECT_FALSE(ConfigQueryChoice("g_other", nullptr, false, true, 1, nullptr));
	EXPECT_EQ(other->_state, CONFIGSTATE::INVALID);
}

// Module and implementation switches reach the registry through these queries.
TEST_F(ConfigQueryTest, RegistryAsksThisDatabase)
{
	Add("test.module", "false");
	Add("tarvo.Choice", "SecondImpl");
	Bool enabled = true;
	// The hook takes the variable by address, where ConfigQueryBool takes it by reference. The
	// answer says that a value was read; the value itself, false here, is in enabled.
	EXPECT_TRUE(registryConfiguration._queryBool("test.module", &enabled, 2, "Enable/Disable Module"));
	EXPECT_FALSE(enabled);
	enabled = true;
	EXPECT_FALSE(registryConfiguration._queryBool("test.absent", &enabled, 2, nullptr));
	EXPECT_TRUE(enabled);
	EXPECT_TRUE(registryConfiguration._queryChoice("tarvo.Choice", "secondimpl", false, false, 4, nullptr));
	// The entry names SecondImpl, so FirstImpl loses although it is the default. The next line
	// asks for a key without an entry, where the same default answers true.
	EXPECT_FALSE(registryConfiguration._queryChoice("tarvo.Choice", "FirstImpl", false, true, 4, nullptr));
	EXPECT_TRUE(registryConfiguration._queryChoice("tarvo.Other", "FirstImpl", false, true, 4, nullptr));
}

TEST_F(ConfigQueryTest, HelpValueFormats)
{
	ConfigHelpRequested = true;
	Bool off = false;
	Bool on = true;
	Int zero = 0;
	Int count = 4;
	Float64 ratio = 0.5;
	// No entry is added in this test, so the variables keep their values. The help shows those
	// current values as the defaults, which is why a variable has to be set before its query.
	ConfigQueryBool("g_off", off, 1, "off switch");
	ConfigQueryBool("g_on", on, 1, "on switch");
	ConfigQueryInt("g_big", zero, 0, INT64_MAX, 0, "big");
	ConfigQueryInt("g_count", count, -3, 64, 0, "count");
	ConfigQueryFloat("g_ratio", ratio, 0, "ratio", 0.0, 1.0);
	// Only release is passed as the default, and still the recorded help has no default text.
	for (const char* choice : {"debug", "release", "c"})
		ConfigQueryChoice("g_alloc", choice, false, choice[0] == 'r', 1, "allocator");
	EXPECT_EQ(HelpLine("g_off"), "=[true|false] (default false)");
	EXPECT_EQ(HelpLine("g_on"), "=[true|false] (default true)");
	EXPECT_EQ(HelpLine("g_big"), "=[0..9223372036854775807] (default 0)");
	EXPECT_EQ(HelpLine("g_count"), "=[-3..64] (default 4)");
	EXPECT_EQ(HelpLine("g_ratio"), "=[0.000000..1.000000] (default 0.500000)");
	EXPECT_EQ(HelpLine("g_alloc"), "=[debug|release|c]") << "the query adds no default text";
	EXPECT_STREQ(Help("g_on")->_help, "on switch");
	EXPECT_EQ(Help("g_alloc")->_category, 1);
}

TEST_F(ConfigQueryTest, HelpIsRecordedOnlyOnRequestWithATextAndTheFirstDeclarationWins)
{
	Bool flag = false;
	ConfigQueryBool("g_early", flag, 1, "text");
	EXPECT_EQ(Help("g_early"), nullptr) << "help not requested";
	ConfigHelpRequested = true;
	ConfigQueryBool("g_silent", flag, 1, nullptr);
	EXPECT_EQ(Help("g_silent"), nullptr) << "no help text";
	ConfigQueryBool("g_twice", flag, 1, "first");
	Int number = 3;
	// Differs from the first declaration in type, range, category and text, so any part of it that
	// overwrote the record would show in the checks below.
	ConfigQueryInt("g_twice", number, 0, 9, 2, "second");
	EXPECT_EQ(HelpLine("g_twice"), "=[true|false] (default false)");
	EXPECT_STREQ(Help("g_twice")->_help, "first");
	EXPECT_EQ(Help("g_twice")->_category, 1);
	// Just g_twice is left: the query before the request and the one without a text added no
	// record.
	EXPECT_EQ(GetParameterHelpTable().GetCount(), 1);
}

TEST_F(ConfigQueryTest, HelpFieldsStopAt1023Characters)
{
	ConfigHelpRequested = true;
	const std::string longName(2000, 'n');
	Bool flag = false;
	// The name has 2000 characters; the table key is cut to 1023 and the record is still made.
	ConfigQueryBool(longName.c_str(), flag, 0, "long");
	ASSERT_EQ(GetParameterHelpTable().GetCount(), 1);
	EXPECT_EQ(strlen(GetParameterHelpTable().begin()->GetKey()._text), 1023u);

	const std::string choice(300, 'c');
	ParameterHelpEntry entry{};
	// The full list would take 2 + 5 * 300 + 4 + 1 = 1507 characters, past the limit of 1023. The
	// beginning must survive the cut: "=[", the 300 characters and the first "|" are the 303
	// checked below.
	for (int i = 0; i < 5; ++i)
		AddHelpChoice(entry, choice.c_str(), true);
	EXPECT_EQ(strlen(entry._valueFormat), 1023u);
	EXPECT_EQ(strlen(entry._defaultText), 1023u);
	EXPECT_EQ(std::string(entry._valueFormat, 303), "=[" + choice + "|");
}

TEST_F(ConfigQueryTest, ChoiceDefaultAddsADefaultText)
{
	ParameterHelpEntry entry{};
	// The list is closed after each call, so the next call has to replace the closing bracket:
	// "=[debug]" becomes "=[debug|release]" and then "=[debug|release|c]". The default text is
	// written by the call that passes true.
	AddHelpChoice(entry, "debug", false);
	AddHelpChoice(entry, "release", true);
	AddHelpChoice(entry, "c", false);
	EXPECT_STREQ(entry._valueFormat, "=[debug|release|c]");
	EXPECT_STREQ(entry._defaultText, " (default release)");
}

TEST_F(ConfigQueryTest, AHelpEntryThatCannotBeMadeFailsTheQueryWithoutReading)
{
	ConfigHelpRequested = true;
	const ConfigEntry* entry = Add("g_flag", "true");
	Add("g_count", "5");
	Add("g_alloc", "c");
	Add("g_ratio", "0.5");
	// Refuses each allocation from the next one on. The entries have to be added before this, as
	// they would need memory too.
	_malloc.FailFrom(_malloc.GetAllocations() + 1);
	Bool flag = false;
	Int count = 0;
	Float64 ratio = 0;
	EXPECT_FALSE(ConfigQueryBool("g_flag", flag, 0, "help"));
	EXPECT_FALSE(ConfigQueryInt("g_count", count, 0, 9, 0, "help"));
	EXPECT_FALSE(ConfigQueryFloat("g_ratio", ratio, 0, "help", 0, 1));
	// Both the value c and the default true would answer yes, so false can only come from the help
	// record that could not be made.
	EXPECT_FALSE(ConfigQueryChoice("g_alloc", "c", false, true, 0, "help"));
	_malloc.FailFrom(0);
	EXPECT_FALSE(flag);
	EXPECT_EQ(count, 0);
	// UNCHECKED shows that the query gave up before it looked at the entry, so a later query can
	// still read it.
	EXPECT_EQ(entry->_state, CONFIGSTATE::UNCHECKED);
	EXPECT_EQ(FindConfigEntry(configDatabase, "g_alloc")->_state, CONFIGSTATE::UNCHECKED);
}

// The declared-variable table lives on the system method table's memory and
// its refusals are illegal-argument errors handed to the thread.
class ConfigVariableTest : public ConfigQueryTest
{
protected:
	// Set up in the body, when the allocator, the class interface and the error class below
	// already exist.
	ConfigVariableTest() { _handOver.emplace(); }
	~ConfigVariableTest() override
	{
		// Must happen in the destructor body, while _allocator is still alive: the table's memory
		// comes from it, and members are destroyed after the body.
		FreeConfigurationVariableTable();
		_handOver.reset();
	}

	// Whether the marker holds an error of the illegal-argument class.
	Bool IsIllegalArgument(ErrorMarker marker) const
	{
		// A null marker means success and gives false. The error's class is compared by address
		// with this fixture's own object, so an error of any other class does not pass.
		return marker && testkit::TestClass::Of(*marker) == static_cast<const testkit::TestClass*>(&_illegalArgument);
	}

	// Fills in category 1 and no help text, so applying the entry records no help. Without a range
	// both limits are 0, which matters for INT and FLOAT if the key has an entry.
	static ConfigurationVariableEntry Declare(const char* name, void* variable, CONFIGTYPE type, Int minimum = 0, Int maximum = 0)
	{
		return ConfigurationVariableEntry{name, nullptr, 1, variable, type, minimum, maximum};
	}

	testkit::TestSystemMethodTable _allocator;
	testkit::TestClassInterface _classInterface;
	testkit::RecordingErrorClass _illegalArgument{illegalArgumentErrorClass};
	std::optional<testkit::TestErrorHandOver> _handOver;
};

TEST_F(ConfigVariableTest, ApplyReadsTheKeyByItsType)
{
	Add("g_b", "true");
	Add("g_i", "300");
	Add("g_f", "0.25");
	Bool b = false;
	Int i = 0;
	Float64 f = 0;
	// The record has Int fields for its range, so float limits travel as their bit pattern:
	// bit_cast keeps 1.0 intact, where a conversion would store the integer 1. The last entry has
	// a type number outside the three used here and a null variable; applying it must answer true
	// without touching the variable.
	const ConfigurationVariableEntry entries[] = {Declare("g_b", &b, CONFIGTYPE::BOOL), Declare("g_i", &i, CONFIGTYPE::INT, 0, 256),
		Declare("g_f", &f, CONFIGTYPE::FLOAT, std::bit_cast<Int>(0.0), std::bit_cast<Int>(1.0)), Declare("g_x", nullptr, CONFIGTYPE(9))};
	for (const ConfigurationVariableEntry& entry : entries)
		EXPECT_TRUE(ApplyConfigurationVariable(&entry)) << entry._name;
	EXPECT_TRUE(b);
	EXPECT_EQ(i, 256);
	EXPECT_EQ(f, 0.25);
	EXPECT_EQ(FindConfigEntry(configDatabase, "g_i")->_state, CONFIGSTATE::OUTOFRANGE);
	EXPECT_EQ(GetConfigurationVariableCount(), 0) << "no table before phase 2";
}

TEST_F(ConfigVariableTest, TableAnswersSortedCopiesAndRefusesBeforeItExistsAndBeyondItsEnd)
{
	ConfigurationVariableEntry copy{};
	EXPECT_FALSE(GetConfigurationVariable(0, &copy));
	ConfigurationTable declarations;
	Bool a = false;
	Int b = 0;
	declarations.DeclareBool("g_zeta", &a, false, 1, "z");
	declarations.DeclareInt("g_alpha", &b, 0, 0, 9, 1, "a");
	ASSERT_TRUE(BuildConfigurationVariableTable(declarations));
	Bool c = false;
	const ConfigurationVariableEntry late = Declare("g_Beta", &c, CONFIGTYPE::BOOL);
	// g_Beta has no entry, so no value is read and the answer is ignored. The declaration joins
	// the table all the same, which makes the count 3.
	ApplyConfigurationVariable(&late);
	ASSERT_EQ(GetConfigurationVariableCount(), 3);
	std::vector<std::string> names;
	for (Int index = 0; index < 3; ++index)
	{
		ASSERT_TRUE(GetConfigurationVariable(index, &copy));
		names.push_back(copy._name);
	}
	// The order is by character code, not by alphabet: B (66) comes before a (97), and a before z
	// (122). The late declaration was put in its sorted place.
	EXPECT_EQ(names, (std::vector<std::string>{"g_Beta", "g_alpha", "g_zeta"}));
	// With three records the valid indexes are 0 to 2. Both 3 and -1 are refused instead of
	// reading past the array.
	EXPECT_FALSE(GetConfigurationVariable(3, &copy));
	EXPECT_FALSE(GetConfigurationVariable(-1, &copy));
}

TEST_F(ConfigVariableTest, SystemSlotsElevenToThirteenReachTheTable)
{
	const SystemServiceHooks& hooks = defaultSystemServiceHooks;
	ConfigurationVariableEntry copy{};
	EXPECT_EQ(hooks.GetConfigurationVariableCount(), 0);
	EXPECT_FALSE(hooks.GetConfigurationVariable(0, &copy));
	Add("g_n", "7");
	Int n = 0;
	const ConfigurationVariableEntry entry = Declare("g_n", &n, CONFIGTYPE::INT, 0, 9);
	// Reads the key at once although there is no table yet, but keeps no record. That is why the
	// same entry is registered again below and the count is then 1, not 2.
	EXPECT_EQ(hooks.RegisterConfigurationVariable(&entry), 1);
	EXPECT_EQ(n, 7);
	ConfigurationTable declarations;
	ASSERT_TRUE(BuildConfigurationVariableTable(declarations));
	EXPECT_EQ(hooks.RegisterConfigurationVariable(&entry), 1);
	EXPECT_EQ(hooks.GetConfigurationVariableCount(), 1);
	ASSERT_TRUE(hooks.GetConfigurationVariable(0, &copy));
	EXPECT_STREQ(copy._name, "g_n");
	EXPECT_EQ(copy._variable, &n);
	Bool flag = false;
	const ConfigurationVariableEntry missing = Declare("g_missing", &flag, CONFIGTYPE::BOOL);
	// An answer of 0 means that no value was read; it does not prove that the record was refused.
	EXPECT_EQ(hooks.RegisterConfigurationVariable(&missing), 0);
}

TEST_F(ConfigVariableTest, TableGrowsBySixteensAndAFailedGrowthFailsTheApply)
{
	ConfigurationTable declarations;
	ASSERT_TRUE(BuildConfigurationVariableTable(declarations));
	Bool flags[17]{};
	for (int n = 0; n < 16; ++n)
	{
		// The same name is used for all sixteen. Records are not merged by name, so each call
		// takes a place of its own and fills the first block exactly.
		const ConfigurationVariableEntry entry = Declare("g_n", &flags[n], CONFIGTYPE::BOOL);
		ApplyConfigurationVariable(&entry);
	}
	EXPECT_EQ(configDatabase._declaredVariables->_capacity, 16);
	Add("g_n", "true");
	// The 17th record needs a larger table, and this refusal hits that growth. Just one allocation
	// fails, so the repeated call below succeeds and the capacity goes from 16 to 32.
	_allocator.FailNextAllocations(1);
	const ConfigurationVariableEntry entry = Declare("g_n", &flags[16], CONFIGTYPE::BOOL);
	EXPECT_FALSE(ApplyConfigurationVariable(&entry));
	EXPECT_FALSE(flags[16]) << "the key is not read when the record cannot be kept";
	EXPECT_EQ(GetConfigurationVariableCount(), 16);
	EXPECT_TRUE(ApplyConfigurationVariable(&entry));
	EXPECT_EQ(configDatabase._declaredVariables->_capacity, 32);
}

TEST_F(ConfigVariableTest, SetWritesEveryVariableOfNameAndType)
{
	Int before = 5;
	EXPECT_TRUE(IsIllegalArgument(SetConfigurationVariable("g_count", CONFIGTYPE::INT, &before))) << "no table yet";
	ConfigurationTable declarations;
	Int first = 0;
	Int second = 0;
	Bool flag = false;
	Float64 real = 0;
	declarations.DeclareInt("g_count", &first, 0, 0, 9, 1, nullptr);
	declarations.DeclareBool("g_flag", &flag, false, 1, nullptr);
	// A second declaration of g_count with its own variable. Setting the name must reach both, or
	// two parts of a program would disagree about one setting.
	declarations.DeclareInt("g_count", &second, 0, 0, 9, 1, nullptr);
	ASSERT_TRUE(BuildConfigurationVariableTable(declarations));
	const ConfigurationVariableEntry floatEntry = Declare("g_real", &real, CONFIGTYPE::FLOAT);
	ApplyConfigurationVariable(&floatEntry);

	const Int value = 1234;
	// Both declarations allow 0..9, and 1234 is written regardless: limits apply when a key is
	// read from the database, not when a variable is set directly.
	EXPECT_EQ(SetConfigurationVariable("g_count", CONFIGTYPE::INT, &value), nullptr);
	EXPECT_EQ(first, 1234) << "no range applies";
	EXPECT_EQ(second, 1234);
	// The name exists, but as BOOL. The value comes through an untyped pointer and the type alone
	// says how to read it, so a mismatch has to be refused before anything is written.
	EXPECT_TRUE(IsIllegalArgument(SetConfigurationVariable("g_flag", CONFIGTYPE::INT, &value)));
	EXPECT_FALSE(flag);
	EXPECT_TRUE(IsIllegalArgument(SetConfigurationVariable("G_COUNT", CONFIGTYPE::INT, &value))) << "names compare exactly";
	const Bool yes = true;
	EXPECT_EQ(SetConfigurationVariable("g_flag", CONFIGTYPE::BOOL, &yes), nullptr);
	EXPECT_TRUE(flag);
	const Float64 half = 0.5;
	EXPECT_EQ(SetConfigurationVariable("g_real", CONFIGTYPE::FLOAT, &half), nullptr);
	EXPECT_EQ(real, 0.5);
}

class ConfigPhaseTest : public ConfigStringTest
{
protected:
	ConfigPhaseTest() { internal::getFolderPath = &FolderPath; }
	~ConfigPhaseTest() override
	{
		// configurationTable and the folder hook outlive the test, so what phase 2 left in them is
		// undone here. This body runs ahead of the base fixture's teardown.
		configurationTable.ReleaseStrings();
		FreeConfigurationVariableTable();
		internal::getFolderPath = nullptr;
		g_outputConfiguration = false;
	}

	static Bool FolderPath(Int32 kind, char* buffer, Int size)
	{
		const char* path = nullptr;
		switch (kind)
		{
			case 0:
				path = "/app";
				break;
			case 3:
				path = "/app/corelibs";
				break;
			case 5:
				// A path that holds a placeholder must not make the replacement loop.
				path = "/tmp/%t%e%m%p%p%a%t%h";
				break;
			case 6:
				path = failPrefs ? nullptr : "/prefs";
				break;
		}
		// An unlisted kind leaves path null and gives false. snprintf returns the length it
		// needed, so a result equal to size already means a cut: "/app" needs a buffer of at least
		// 5.
		return path && snprintf(buffer, size_t(size), "%s", path) < size;
	}

	// The String variable of the executable's declaration of name.
	static const String* DeclaredString(const char* name)
	{
		for (Int i = 0; i < configurationTable.GetCount(); ++i)
			if (strcmp(configurationTable.GetEntry(i)._name, name) == 0)
				return *static_cast<String* const*>(configurationTable.GetEntry(i)._variable);
		ADD_FAILURE() << name << " is not declared";
		return nullptr;
	}

	// Static because FolderPath is a plain function without access to the fixture object. It keeps
	// its value between tests, so a test that sets it has to put it back.
	static inline Bool failPrefs = false;
};

TEST_F(ConfigPhaseTest, PhaseOneAppliesTheNonStringDeclarations)
{
	StdoutCapture capture;
	const char* argv[] = {"prog", "g_outputConfiguration=TRUE", "g_tempPath=x"};
	ASSERT_TRUE(ConfigDatabaseReadCommandLine(3, argv));
	capture.Finish();
	EXPECT_TRUE(g_outputConfiguration);
	EXPECT_EQ(FindConfigEntry(configDatabase, "g_outputconfiguration")->_state, CONFIGSTATE::VALID);
	EXPECT_EQ(FindConfigEntry(configDatabase, "g_temppath")->_state, CONFIGSTATE::UNCHECKED) << "strings wait for phase 2";
}

TEST_F(ConfigPhaseTest, PhaseTwoReplacesFolderPlaceholdersAndBuildsTheTable)
{
	StdoutCapture capture;
	// The module path is built in two steps. %{inherit} stands for the value this assignment
	// replaces, and both references first yield folder placeholders; phase 2 turns those into /app
	// and /app/corelibs, and the text around them, with the final x, stays.
	const char* argv[] = {"prog", "g_modulePath=%{g_startupPath};%{inherit};x", "g_disableConfigFile=true"};
	ASSERT_TRUE(ConfigDatabaseReadCommandLine(3, argv));
	capture.Finish();
	failPrefs = false;
	ASSERT_TRUE(CorrectConfigurationPlaceholders());
	EXPECT_EQ(Lookup("g_startupPath"), "/app");
	EXPECT_EQ(Lookup("g_modulePath"), "/app;/app/corelibs;x");
	// The folder's name contains the very placeholder being replaced. It has to appear once and
	// unchanged, which shows that inserted text is not searched again.
	EXPECT_EQ(Lookup("g_tempPath"), "/tmp/%t%e%m%p%p%a%t%h");
	EXPECT_EQ(Lookup("g_prefsPath"), "/prefs");
	EXPECT_EQ(GetConfigurationVariableCount(), configurationTable.GetCount());
	EXPECT_EQ(Text(DeclaredString("g_tempPath")), U"/tmp/%t%e%m%p%p%a%t%h") << "the string declarations read the replaced paths";
	EXPECT_EQ(Text(DeclaredString("g_prefsPath")), U"/prefs");
	EXPECT_EQ(FindConfigEntry(configDatabase, "g_prefsPath")->_state, CONFIGSTATE::VALID);
}

TEST_F(ConfigPhaseTest, FreeLeavesAnEmptyDatabase)
{
	StdoutCapture capture;
	const char* argv[] = {"prog", "help=dev", "g_x=1"};
	ASSERT_TRUE(ConfigDatabaseReadCommandLine(3, argv));
	capture.Finish();
	ASSERT_TRUE(CorrectConfigurationPlaceholders());
	ASSERT_GT(GetParameterHelpTable().GetCount(), 0) << "phase 1 recorded the declarations' help";
	// Taken after phase 2, so the table's two blocks are already counted. Entries and help records
	// are on the other allocator, _malloc, whose live count must fall to zero.
	const Int before = _allocator.GetLiveBlockCount();
	FreeConfigDatabase();
	EXPECT_EQ(_allocator.GetLiveBlockCount(), before - 2) << "the table's records and header";
	EXPECT_EQ(configDatabase._declaredVariables, nullptr);
	EXPECT_EQ(configDatabase._count, 0);
	EXPECT_EQ(GetParameterHelpTable().GetCount(), 0);
	EXPECT_EQ(_malloc.GetLiveBlocks(), 0);
	EXPECT_EQ(GetConfigurationVariableCount(), 0);
}

TEST_F(ConfigPhaseTest, PhaseTwoFailsWithoutAFolder)
{
	StdoutCapture capture;
	const char* argv[] = {"prog"};
	ASSERT_TRUE(ConfigDatabaseReadCommandLine(1, argv));
	capture.Finish();
	// Set after phase 1 has passed, so the failure belongs to phase 2 alone: the preferences
	// folder gives no path and no variable table is built.
	failPrefs = true;
	EXPECT_FALSE(CorrectConfigurationPlaceholders());
	// Reached even if the check above fails, because EXPECT does not leave the test as ASSERT
	// would.
	failPrefs = false;
	EXPECT_EQ(GetConfigurationVariableCount(), 0);
}

} // namespace
} // namespace tarvo::testing
