// The general unit's settings and its two processor routines.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <string>

#include "implementation/host/cpusettings.h"
#include "implementation/host/generalsettings.h"
#include "tarvo/configuration.h"

namespace tarvo
{
namespace
{

// Feeds the brand text cleaner, the denormal switch and the settings table known input and
// compares the results exactly. The three tests share no state of their own, but two of them touch
// state that outlives them. The denormal test changes the processor's control register and puts it
// back at the end. The settings test reads the configuration table and the global variables as
// they stand at start, so it relies on no configuration having been applied in this process.
TEST(CleanCpuBrandStringTest, MarksClockTailsAndBlanksGo)
{
	// A clock tail runs from the at sign through a number and its unit, in either letter case, and
	// only that stretch goes: "Speed @ 3 ghz tail" keeps "tail". Without a number after the sign,
	// as in "No clock @ here", the text stays whole.
	struct Case
	{
		const char* brand;
		const char* cleaned;
	} cases[] = {
		{"Acme(R) Fast(TM) X1 CPU @ 3.40GHz", "Acme Fast X1 CPU"},
		{"Intel(R) Xeon(R) CPU E5-2697 @ 2.70GHz", "Intel Xeon CPU E5-2697"},
		{"  A(C)  B  ", "A B"},
		{"Plain(TM)(R)  Chip\t", "Plain Chip"},
		{"Speed @ 3 ghz tail", "Speed tail"},
		{"No clock @ here", "No clock @ here"},
		{"", ""},
	};
	for (const Case& c : cases)
	{
		char cleaned[128];
		CleanCpuBrandString(c.brand, cleaned, sizeof(cleaned));
		EXPECT_STREQ(cleaned, c.cleaned) << c.brand;
	}
	// Six bytes hold five characters and the terminator, so ten letters must be cut to "ABCDE" and
	// still end properly.
	char small[6];
	CleanCpuBrandString("ABCDEFGHIJ", small, sizeof(small));
	EXPECT_STREQ(small, "ABCDE");
}

TEST(FlushDenormalsTest, TrueSetsBothBitsAndFalseChangesNothing)
{
	const unsigned saved = _mm_getcsr();
	// 0x8040 is bit 15, flush to zero, together with bit 6, denormals are zero. Both are cleared
	// first so that the outcome does not depend on the mode the thread started in.
	_mm_setcsr(saved & ~0x8040u);
	SetFlushDenormalsToZero(false);
	EXPECT_EQ(_mm_getcsr() & 0x8040u, 0u);
	SetFlushDenormalsToZero(true);
	EXPECT_EQ(_mm_getcsr() & 0x8040u, 0x8040u);
	SetFlushDenormalsToZero(false);
	EXPECT_EQ(_mm_getcsr() & 0x8040u, 0x8040u) << "never cleared here";
	// The register belongs to the thread, so without this later tests on it would compute with
	// denormals flushed.
	_mm_setcsr(saved);
}

TEST(GeneralSettingsTest, TheSixteenKeysAreDeclaredInOrder)
{
	// The two number fields are compared for INT keys only. For a STRING key the table's last
	// field holds the address of the default text, which cannot be listed here as a number.
	struct Key
	{
		const char* name;
		CONFIGTYPE type;
		Int32 category;
		Int minimum;
		Int maximumOrDefault;
		const char* help;
	};
	const Key keys[] = {
		{"g_disableConsoleOutput", CONFIGTYPE::BOOL, 0, 0, 0, "enable/disable all kind of console output"},
		{"g_console", CONFIGTYPE::BOOL, 0, 0, 0, "enable/disable console (Windows only and only if no debugger is present)"},
		{"g_consoleDebugger", CONFIGTYPE::BOOL, 0, 0, 0, "enable console even when debugger is present (Windows only)"},
		{"g_warning", CONFIGTYPE::BOOL, 0, 0, 0, "enable/disable output of warnings to the console"},
		{"g_critical", CONFIGTYPE::BOOL, 0, 0, 0, "enable/disable output of critical warnings to the console"},
		{"g_threadCount", CONFIGTYPE::INT, 0, 0, 256,
			"set the number of threads used\nnote that the number can be higher than the actual number of cores\na value of 0 will utilize "
			"the real number of available cores"},
		{"g_logFile", CONFIGTYPE::STRING, 0, 0, 0,
			"log all output to a file\nif no path is specified the log file will be created in the temporary directory"},
		{"g_modulePath", CONFIGTYPE::STRING, 0, 0, 0,
			"override the default module path. it can contain multiple entries. use ';' as delimiter."},
		{"g_modulePositives", CONFIGTYPE::STRING, 0, 0, 0,
			"list of modules that will exclusively be loaded (do not include path or suffix). use ';' as delimiter."},
		{"g_moduleNegatives", CONFIGTYPE::STRING, 0, 0, 0,
			"list of modules that will not be loaded (do not include path or suffix). use ';' as delimiter."},
		{"g_checkFloatZeroDivide", CONFIGTYPE::BOOL, 1, 0, 0, "enable/disable checks for divide by zero"},
		{"g_checkFloatInvalid", CONFIGTYPE::BOOL, 1, 0, 0, "enable/disable checks for invalid floating point numbers"},
		{"g_checkFloatOverflow", CONFIGTYPE::BOOL, 1, 0, 0, "enable/disable checks for floating point overflows"},
		{"g_diagnostic", CONFIGTYPE::BOOL, 0, 0, 0, "enable/disable diagnostic output to the console"},
		{"g_moduleDiagnostic", CONFIGTYPE::BOOL, 0, 0, 0, "enable/disable diagnostic messages of module loading."},
		{"g_waitForDebugger", CONFIGTYPE::BOOL, 1, 0, 0, "wait after launch for the debugger"},
	};
	// The position is searched by name because the table may hold entries from other units; only
	// the order within these sixteen is fixed.
	Int first = -1;
	for (Int index = 0; index < configurationTable.GetCount(); ++index)
		if (std::string(configurationTable.GetEntry(index)._name) == "g_disableConsoleOutput")
			first = index;
	ASSERT_GE(first, 0);
	// Keeps first + offset inside the table for the loop below; a failed ASSERT leaves the test
	// before any entry is read.
	ASSERT_LE(first + 16, configurationTable.GetCount());
	for (Int offset = 0; offset < 16; ++offset)
	{
		const Key& key = keys[offset];
		const ConfigurationVariableEntry& entry = configurationTable.GetEntry(first + offset);
		EXPECT_STREQ(entry._name, key.name);
		EXPECT_EQ(entry._type, key.type) << key.name;
		EXPECT_EQ(entry._flags, key.category) << key.name;
		EXPECT_STREQ(entry._help, key.help);
		if (key.type == CONFIGTYPE::INT)
		{
			EXPECT_EQ(entry._minimum, key.minimum);
			EXPECT_EQ(entry._maximumOrDefault, key.maximumOrDefault);
		}
	}
	// Offset 7 is g_modulePath and offset 6 is g_logFile, whose defaults are stored as addresses
	// and cast back to text.
	EXPECT_STREQ(reinterpret_cast<const char*>(configurationTable.GetEntry(first + 7)._maximumOrDefault), "%{g_startupPath}");
	EXPECT_STREQ(reinterpret_cast<const char*>(configurationTable.GetEntry(first + 6)._maximumOrDefault), "");
	const Bool defaults[] = {g_disableConsoleOutput, g_console, g_consoleDebugger, g_warning, g_critical, g_checkFloatZeroDivide,
		g_checkFloatInvalid, g_checkFloatOverflow, g_diagnostic, g_moduleDiagnostic, g_waitForDebugger};
	// Runs parallel to the array above, so a new switch needs a value at the same index in both.
	const Bool expected[] = {false, true, false, true, true, false, false, false, false, false, false};
	for (size_t index = 0; index < std::size(defaults); ++index)
		EXPECT_EQ(defaults[index], expected[index]) << index;
	EXPECT_EQ(g_threadCount, 0);
	EXPECT_EQ(g_logFile, nullptr) << "no String until the configuration is applied";
}

} // namespace
} // namespace tarvo
