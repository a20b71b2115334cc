/*
 * Exercises two ways of reading a configuration entry: queries that report its value, source and
 * state without storing anything, and checks that settle its state and fill its caches. Entries
 * enter the database with the environment as their source and start unchecked. Once
 * ConfigQueryBool or ConfigQueryInt has settled an entry, the reporting queries answer from its
 * caches instead of its text. Declaring a key for the help also checks it, so the later tests read
 * both the entry's state and the help table. The choice tests need character data for their
 * comparisons, and the last one makes an allocation fail.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <optional>
#include <string>

#include "host/configstringfixture.h"
#include "host/configtestsupport.h"
#include "implementation/host/confighelp.h"
#include "implementation/host/configqueries.h"
#include "implementation/host/configreport.h"
#include "implementation/host/configurationslots.h"
#include "tarvo/errorbase.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "tarvo/testkit/testerrors.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo::testing
{
namespace
{

class ConfigSlotTest : public ConfigTest
{
protected:
	// Hides the base's three-argument Add and fixes the source, which the read test expects to get
	// back.
	ConfigEntry* Add(const char* key, const char* value) { return ConfigTest::Add(key, value, CONFIGSOURCE::ENVIRONMENT); }
};

struct ReadCase
{
	const char* name;
	const char* value;
	// 'b', 'i' or 'f'.
	char type;
	// False goes with INVALID alone: an OUTOFRANGE read still returns true with a usable value.
	Bool result;
	// Holds the value for all three types: a Bool becomes 0 or 1 and an Int is converted.
	// Float64(INT64_MAX) rounds to 2^63 on both sides of the comparison, so equality still holds.
	Float64 read;
	CONFIGSTATE state;
};

class ConfigSlotReadTest : public ConfigSlotTest, public ::testing::WithParamInterface<ReadCase>
{
};

TEST_P(ConfigSlotReadTest, ReadsWithoutChangingTheEntry)
{
	const ReadCase& c = GetParam();
	const ConfigEntry* entry = Add("g_key", c.value);
	Int32 source = -1;
	Int32 state = -1;
	Bool result = false;
	Float64 read = 0;
	switch (c.type)
	{
		case 'b':
		{
			Bool value = true;
			// The entry was added as g_key, so each query also shows that the lookup ignores case.
			result = QueryConfigBool("G_KEY", value, source, state);
			read = value;
			break;
		}
		case 'i':
		{
			// A start value no case expects: a failed read must overwrite it with 0.
			Int value = 77;
			result = QueryConfigInt("G_KEY", value, source, state);
			read = Float64(value);
			break;
		}
		default:
		{
			Float64 value = 77;
			result = QueryConfigFloat("G_KEY", value, source, state);
			read = value;
			break;
		}
	}
	EXPECT_EQ(result, c.result);
	// NaN is unequal to itself, so EXPECT_EQ would fail even on the right answer.
	if (std::isnan(c.read))
	{
		EXPECT_TRUE(std::isnan(read));
	}
	else
	{
		EXPECT_EQ(read, c.read);
	}
	EXPECT_EQ(source, Int32(CONFIGSOURCE::ENVIRONMENT));
	EXPECT_EQ(state, Int32(c.state));
	// The state went to the caller only. The entry stays unchecked with zero caches, even where
	// INVALID or OUTOFRANGE was reported.
	EXPECT_EQ(entry->_state, CONFIGSTATE::UNCHECKED);
	EXPECT_EQ(entry->_numberCache, 0);
	EXPECT_EQ(entry->_floatCache, 0);
}

// These reads know no range, so 300000 passes as it is. "12abc" gives the leading 12, while "true"
// has no digits to start from and is invalid as an Int. Text beyond 64 bits saturates at the
// nearer limit, and 1e999 becomes infinity.
INSTANTIATE_TEST_SUITE_P(Values, ConfigSlotReadTest,
	::testing::Values(ReadCase{"BoolTrue", "TRUE", 'b', true, 1, CONFIGSTATE::UNCHECKED},
		ReadCase{"BoolZero", "0", 'b', true, 0, CONFIGSTATE::UNCHECKED}, ReadCase{"BoolYes", "yes", 'b', false, 0, CONFIGSTATE::INVALID},
		ReadCase{"IntNoRange", "300000", 'i', true, 300000, CONFIGSTATE::UNCHECKED},
		ReadCase{"IntTrailingText", "12abc", 'i', true, 12, CONFIGSTATE::UNCHECKED},
		ReadCase{"IntNoNumber", "true", 'i', false, 0, CONFIGSTATE::INVALID},
		ReadCase{"IntSaturates", "99999999999999999999", 'i', true, Float64(INT64_MAX), CONFIGSTATE::OUTOFRANGE},
		ReadCase{"IntSaturatesBelow", "-99999999999999999999", 'i', true, Float64(INT64_MIN), CONFIGSTATE::OUTOFRANGE},
		ReadCase{"FloatValue", "-2.5e3", 'f', true, -2500, CONFIGSTATE::UNCHECKED},
		ReadCase{"FloatNan", "nan", 'f', true, NAN, CONFIGSTATE::OUTOFRANGE},
		ReadCase{"FloatSaturates", "1e999", 'f', true, HUGE_VAL, CONFIGSTATE::OUTOFRANGE},
		ReadCase{"FloatNoNumber", "x1", 'f', false, 0, CONFIGSTATE::INVALID}),
	[](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigSlotTest, CheckedEntriesAnswerFromTheirCache)
{
	Add("g_flag", "true");
	Bool flag = false;
	// Checks the entry and fills its cache. The Int query below then gives 1, though the text
	// "true" read directly as an Int would be invalid.
	ASSERT_TRUE(ConfigQueryBool("g_flag", flag, 0, nullptr));
	Int number = 0;
	Int32 source = 0;
	Int32 state = 0;
	EXPECT_TRUE(QueryConfigInt("g_flag", number, source, state));
	EXPECT_EQ(number, 1);
	EXPECT_EQ(state, Int32(CONFIGSTATE::VALID));

	Add("g_bad", "maybe");
	// Called for its effect: "maybe" is no Bool, so the entry becomes INVALID, and later queries
	// of another type fail too instead of parsing the text again.
	ConfigQueryBool("g_bad", flag, 0, nullptr);
	Bool value = true;
	EXPECT_FALSE(QueryConfigBool("g_bad", value, source, state));
	EXPECT_FALSE(value);
	EXPECT_FALSE(QueryConfigInt("g_bad", number, source, state)) << "invalid stays invalid";
	EXPECT_EQ(state, Int32(CONFIGSTATE::INVALID));

	Add("g_count", "300");
	Int count = 0;
	// 300 lies above the maximum of 256, so the cache holds 256. The later query returns this
	// clamped number, not the 300 in the text.
	ConfigQueryInt("g_count", count, 0, 256, 0, nullptr);
	EXPECT_TRUE(QueryConfigInt("g_count", number, source, state));
	EXPECT_EQ(number, 256);
	EXPECT_EQ(state, Int32(CONFIGSTATE::OUTOFRANGE));
	// The integer check left the float cache at 0. The query still succeeds and gives 0, not 256,
	// so a checked entry has to be read as the type it was checked as.
	Float64 real = 1;
	EXPECT_TRUE(QueryConfigFloat("g_count", real, source, state)) << "the float cache of an integer entry";
	EXPECT_EQ(real, 0.0);
}

TEST_F(ConfigSlotTest, MissingKeyClearsTheOutputs)
{
	// All outputs start nonzero, so a query that returned early without clearing them would be
	// noticed.
	Bool flag = true;
	Int number = 5;
	Float64 real = 5;
	Int32 source = 3;
	Int32 state = 3;
	EXPECT_FALSE(QueryConfigBool("g_none", flag, source, state));
	EXPECT_FALSE(flag);
	EXPECT_EQ(source, 0);
	EXPECT_EQ(state, 0);
	EXPECT_FALSE(QueryConfigInt("g_none", number, source, state));
	EXPECT_EQ(number, 0);
	EXPECT_FALSE(QueryConfigFloat("g_none", real, source, state));
	EXPECT_EQ(real, 0.0);
}

TEST_F(ConfigSlotTest, RunTimeDeclarationsKeepKeysOutOfTheReport)
{
	// Add sets the environment as source, so the entries are turned into command-line ones through
	// the returned pointer.
	Add("g_b", "false")->_source = CONFIGSOURCE::COMMANDLINE;
	Add("g_i", "4")->_source = CONFIGSOURCE::COMMANDLINE;
	Add("g_f", "0.5")->_source = CONFIGSOURCE::COMMANDLINE;
	ConfigHelpRequested = true;
	// Each declaration checks the entry of its key: 4 lies in 0..9 and 0.5 in 0..1, so they end
	// VALID. g_absent has no entry but still gets its help row.
	AddConfigHelpForBool("g_b", true, 1, "b");
	AddConfigHelpForInt("g_i", 3, 0, 9, 1, "i");
	AddConfigHelpForFloat("g_f", 0.25, 0, 1, 1, "f");
	AddConfigHelpForBool("g_absent", false, 1, "absent");
	for (const char* key : {"g_b", "g_i", "g_f"})
		EXPECT_EQ(FindConfigEntry(configDatabase, key)->_state, CONFIGSTATE::VALID) << key;
	// The text shows the declared default 3, not the 4 that the entry holds.
	EXPECT_STREQ(GetParameterHelpTable().Find("g_i")->GetValue()._valueFormat, "=[0..9] (default 3)");
	EXPECT_STREQ(GetParameterHelpTable().Find("g_b")->GetValue()._valueFormat, "=[true|false] (default true)");
	EXPECT_NE(GetParameterHelpTable().Find("g_absent"), nullptr);
	testkit::StdoutCapture capture;
	ReportUnknownParameters(configDatabase);
	EXPECT_EQ(capture.Finish(), "");
}

// The choice compares as Strings.
class ConfigChoiceSlotTest : public ConfigStringTest
{
protected:
	ConfigChoiceSlotTest() { LoadReducedTables(); }

	ConfigEntry* Add(const char* key, const char* value) { return ConfigDatabaseScope::Add(key, value, CONFIGSOURCE::ENVIRONMENT); }
};

TEST_F(ConfigChoiceSlotTest, ComparesUntilValidAndRecordsTheDefault)
{
	// Differs from the matching choice in case only, so the outcome depends on ignoreCase.
	const ConfigEntry* entry = Add("tarvo.RunLoop", "defaultrunloopimpl");
	ConfigHelpRequested = true;
	const char* help = "choose implementation for an interface";
	// The third argument marks the default choice and the fourth is ignoreCase. A mismatch gives
	// INVALID, which is not final: a later choice that matches can still make the entry VALID.
	EXPECT_EQ(AddConfigHelpChoice("tarvo.RunLoop", "CmdLineRunLoopImpl", true, true, 4, help), nullptr);
	EXPECT_EQ(entry->_state, CONFIGSTATE::INVALID);
	EXPECT_EQ(AddConfigHelpChoice("tarvo.RunLoop", "DefaultRunLoopImpl", false, false, 4, help), nullptr);
	EXPECT_EQ(entry->_state, CONFIGSTATE::INVALID) << "case matters without ignoreCase";
	EXPECT_EQ(AddConfigHelpChoice("tarvo.RunLoop", "DefaultRunLoopImpl", false, true, 4, help), nullptr);
	EXPECT_EQ(entry->_state, CONFIGSTATE::VALID);
	EXPECT_EQ(AddConfigHelpChoice("tarvo.RunLoop", "Other", false, true, 4, help), nullptr);
	EXPECT_EQ(entry->_state, CONFIGSTATE::VALID) << "a valid entry is left alone";
	const ParameterHelpEntry& helpEntry = GetParameterHelpTable().Find("tarvo.RunLoop")->GetValue();
	// Each call appends its choice in call order, and a repeated choice is listed again.
	EXPECT_STREQ(helpEntry._valueFormat, "=[CmdLineRunLoopImpl|DefaultRunLoopImpl|DefaultRunLoopImpl|Other]");
	EXPECT_STREQ(helpEntry._defaultText, " (default CmdLineRunLoopImpl)");
	EXPECT_EQ(helpEntry._category, 4);
}

TEST_F(ConfigChoiceSlotTest, ValuesCompareAsUtf8TextInAnyCase)
{
	// Rows for the letters whose case the cases below depend on. The two accented letters differ
	// in their UTF-8 bytes, c3 a9 and c3 89, so they match only through these mappings.
	LoadData("0061;LATIN SMALL LETTER A;Ll;0;L;;;;;N;;;0041;;0041\n"
			 "0063;LATIN SMALL LETTER C;Ll;0;L;;;;;N;;;0043;;0043\n"
			 "0066;LATIN SMALL LETTER F;Ll;0;L;;;;;N;;;0046;;0046\n"
			 "00C9;LATIN CAPITAL LETTER E WITH ACUTE;Lu;0;L;;;;;N;;;;00E9;\n"
			 "00E9;LATIN SMALL LETTER E WITH ACUTE;Ll;0;L;;;;;N;;;00C9;;00C9\n");
	// The byte ff cannot occur in UTF-8, so that value is INVALID although choice and value are
	// the same bytes. A null value compares as empty text and matches the empty choice.
	const struct
	{
		const char* _value;
		const char* _choice;
		Bool _ignoreCase;
		CONFIGSTATE _state;
	} cases[] = {
		{"caf\xc3\xa9", "CAF\xc3\x89", true, CONFIGSTATE::VALID},
		{"caf\xc3\xa9", "CAF\xc3\x89", false, CONFIGSTATE::INVALID},
		{"caf\xc3\xa9", "caf\xc3\xa9", false, CONFIGSTATE::VALID},
		{"caf\xff", "caf\xff", false, CONFIGSTATE::INVALID},
		{nullptr, "", true, CONFIGSTATE::VALID},
	};
	for (const auto& c : cases)
	{
		const ConfigEntry* entry = Add("g_word", c._value);
		EXPECT_EQ(AddConfigHelpChoice("g_word", c._choice, false, c._ignoreCase, 1, nullptr), nullptr);
		EXPECT_EQ(entry->_state, c._state) << c._choice << " ignoreCase " << c._ignoreCase;
		// Lets the next round add g_word as a fresh, unchecked entry; the old entry pointer is not
		// used after this.
		ClearConfigDatabase(configDatabase);
	}
}

TEST_F(ConfigChoiceSlotTest, AHelpEntryThatCannotBeMadeIsAnOutOfMemoryError)
{
	ConfigHelpRequested = true;
	const ConfigEntry* entry = Add("g_alloc", "c");
	// Counted from the allocations made so far, so the first one inside the declaration fails. The
	// entry must be added before this.
	_malloc.FailFrom(_malloc.GetAllocations() + 1);
	const ErrorMarker error = AddConfigHelpChoice("g_alloc", "c", false, true, 1, "allocator");
	// Ends the failures before the assertions, which may allocate.
	_malloc.FailFrom(0);
	ASSERT_NE(error, nullptr);
	EXPECT_EQ(testkit::TestClass::Of(*error), static_cast<const testkit::TestClass*>(&_outOfMemory));
	// The value "c" would match, so UNCHECKED shows that the error returns before the comparison.
	EXPECT_EQ(entry->_state, CONFIGSTATE::UNCHECKED);
}

} // namespace
} // namespace tarvo::testing
