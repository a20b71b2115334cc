/*
 * Pins down what debug output prints, where it goes and when it is held back. The fixture resets
 * the output state and swaps the host slots and the debugger detector for doubles; a test then
 * sets binding state, prints, and compares the captured stdout or the recorded host lines. Stops
 * and assertions run the same way, with a signal handler counting breaks. The last tests drive the
 * character buffer directly, checking its growth arithmetic and its behaviour when the heap
 * refuses.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "debugoutputfixture.h"
#include "tarvo/debugcharbuffer.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo
{
namespace
{

using testing::DebugOutputFixture;
using testkit::StdoutCapture;

struct LineCase
{
	const char* name;
	UInt32 flags;
	const char* text;
	Int line;
	const char* file;
	bool debugger;
	// A second call continuing the line, when flags2 is not 0.
	UInt32 flags2;
	const char* text2;
	const char* expected;
};

class DebugOutputLineTest : public DebugOutputFixture, public ::testing::WithParamInterface<LineCase>
{
};

TEST_P(DebugOutputLineTest, PrintsTheExactLine)
{
	const LineCase& c = GetParam();
	// Has to come before the first print, because the detector's answer is kept from then on.
	debuggerAttached = c.debugger;
	StdoutCapture capture;
	DebugOutput(c.flags, c.text, c.line, c.file);
	if (c.flags2)
		DebugOutput(c.flags2, c.text2, 0, nullptr);
	EXPECT_EQ(capture.Finish(), c.expected);
}

// With a debugger the location leads and keeps its full path; without one it trails in brackets,
// cut to the part after the last slash or backslash. It appears just in the rows whose flags
// contain 0x40000000. Flags 6 hold both 2 and 4, and the warning prefix wins. Null text counts as
// empty, which leaves two spaces before the bracket.
INSTANTIATE_TEST_SUITE_P(Table, DebugOutputLineTest,
	::testing::Values(LineCase{"StopWithoutDebugger", 0x40000004, "Stop", 450, "/x/src/object", false, 0, nullptr, "CRITICAL: Stop [object(450)]\n"},
		LineCase{"StopWithDebugger", 0x40000004, "Stop", 450, "/x/src/object", true, 0, nullptr, "/x/src/object(450): CRITICAL: Stop\n"},
		LineCase{"WarningWithLocation", 0x40000002, "text", 12, "/x/file", false, 0, nullptr, "WARNING: text [file(12)]\n"},
		LineCase{"WarningWinsOverCritical", 6, "both", 0, nullptr, false, 0, nullptr, "WARNING: both\n"},
		LineCase{"ContinuedLine", 0x20000001, "ab", 0, nullptr, false, 1, "cd", "abcd\n"},
		LineCase{"BackslashPath", 0x40000004, "Stop", 7, "c:\\x\\unit", false, 0, nullptr, "CRITICAL: Stop [unit(7)]\n"},
		LineCase{"PlainDiagnostic", 1, "plain", 3, "/x/y", false, 0, nullptr, "plain\n"},
		LineCase{"NullText", 0x40000004, nullptr, 1, "/a/b", false, 0, nullptr, "CRITICAL:  [b(1)]\n"}),
	[](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

class DebugOutputTest : public DebugOutputFixture
{
};

TEST_F(DebugOutputTest, LongTextIsPrintedWhole)
{
	// Well past the buffer's 2048 inline bytes, so the line has to move to the heap without losing
	// anything.
	const std::string text(5000, 'x');
	StdoutCapture capture;
	DebugOutput(0x40000002, text.c_str(), 5, "/p/long");
	EXPECT_EQ(capture.Finish(), "WARNING: " + text + " [long(5)]\n");
}

TEST_F(DebugOutputTest, LocationIsCutTo1022Characters)
{
	// A debugger puts the location first. The 2000-character path alone fills the 1022 allowed, so
	// the line number and the colon are cut off too and the prefix follows directly.
	debuggerAttached = true;
	const std::string path(2000, 'p');
	StdoutCapture capture;
	DebugOutput(0x40000004, "x", 1, path.c_str());
	EXPECT_EQ(capture.Finish(), path.substr(0, 1022) + "CRITICAL: x\n");
}

// Growing that fails, and counts how often it was asked.
int failedGrowths = 0;
void* FailingRealloc(void*, size_t)
{
	++failedGrowths;
	return nullptr;
}

class DebugOutputHeapFailureTest : public DebugOutputFixture
{
protected:
	DebugOutputHeapFailureTest()
	{
		failedGrowths = 0;
		// The base fixture does not save this hook, so the destructor has to put realloc back or
		// later tests could not grow a buffer.
		internal::debugBufferRealloc = &FailingRealloc;
	}
	~DebugOutputHeapFailureTest() override { internal::debugBufferRealloc = &realloc; }
};

TEST_F(DebugOutputHeapFailureTest, ALineThatCannotGrowIsDroppedAndShortLinesNeedNoHeap)
{
	// The longest line that fits inline: 2046 characters and the newline make 2047, which leaves
	// one of the 2048 bytes for the terminator.
	const std::string longest(2047 - 1, 'y');
	StdoutCapture capture;
	DebugOutput(1, std::string(5000, 'x').c_str(), 0, nullptr);
	DebugOutput(1, longest.c_str(), 0, nullptr);
	EXPECT_EQ(capture.Finish(), longest + "\n");
	// One request, from the 5000-character line: it is not retried, and the line after it never
	// asks.
	EXPECT_EQ(failedGrowths, 1);
}

TEST_F(DebugOutputHeapFailureTest, TheLevelTestComesBeforeAnyFormatting)
{
	// Mask 0x4 leaves out level 1. Had the long text been formatted before that test, the failing
	// realloc would have been counted.
	InstallHostOutput(0x4);
	SetBindingInitialized(systemBinding, true);
	StdoutCapture capture;
	DebugOutput(1, std::string(5000, 'x').c_str(), 0, nullptr);
	EXPECT_EQ(capture.Finish(), "");
	EXPECT_EQ(failedGrowths, 0);
}

TEST_F(DebugOutputTest, BeforeTheHostIsUpEveryLevelPrints)
{
	// This mask would suppress the level 1 line, but with the system binding not initialized it is
	// not even queried.
	InstallHostOutput(0x6);
	StdoutCapture capture;
	DebugOutput(1, "d", 0, nullptr);
	DebugOutput(2, "w", 0, nullptr);
	DebugOutput(4, "c", 0, nullptr);
	EXPECT_EQ(capture.Finish(), "d\nWARNING: w\nCRITICAL: c\n");
	EXPECT_EQ(_maskQueries, 0);
}

struct MaskCase
{
	const char* name;
	bool bindingInitialized;
	bool definitionInitialized;
	UInt32 hostMask;
	// What three diagnostic-warning-critical rounds print, and how often slot 1 is asked.
	const char* expected;
	int queries;
};

class DebugOutputMaskTest : public DebugOutputFixture, public ::testing::WithParamInterface<MaskCase>
{
};

TEST_P(DebugOutputMaskTest, TheHostsMaskDecidesOnceTheSystemIsUp)
{
	const MaskCase& c = GetParam();
	InstallHostOutput(c.hostMask);
	SetBindingInitialized(systemBinding, c.bindingInitialized, c.definitionInitialized);
	StdoutCapture capture;
	for (int round = 0; round < 3; ++round)
	{
		DebugOutput(1, "d", 0, nullptr);
		DebugOutput(2, "w", 0, nullptr);
	}
	EXPECT_EQ(capture.Finish(), c.expected);
	EXPECT_EQ(_maskQueries, c.queries);
}

// A mask containing 0x20000000 is not kept, so each of the 3 x 2 calls asks again, giving 6
// queries; the other masks are asked for once and reused. In the last two rows 0x4 would silence
// both lines, so their appearance shows that binding and definition must both be initialized
// before the host is asked.
INSTANTIATE_TEST_SUITE_P(Table, DebugOutputMaskTest,
	::testing::Values(MaskCase{"FinalMaskWithoutDiagnostics", true, true, 0x6, "WARNING: w\nWARNING: w\nWARNING: w\n", 1},
		MaskCase{"ProvisionalMaskIsAskedAgain", true, true, 0x20000002, "WARNING: w\nWARNING: w\nWARNING: w\n", 6},
		MaskCase{"DiagnosticsOn", true, true, 0x7, "d\nWARNING: w\nd\nWARNING: w\nd\nWARNING: w\n", 1},
		MaskCase{"DefinitionNotInitialised", true, false, 0x4, "d\nWARNING: w\nd\nWARNING: w\nd\nWARNING: w\n", 0},
		MaskCase{"BindingNotInitialised", false, true, 0x4, "d\nWARNING: w\nd\nWARNING: w\nd\nWARNING: w\n", 0}),
	[](const ::testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

TEST_F(DebugOutputTest, LinesGoToTheHostOnceSystemAndThreadServicesAreUp)
{
	InstallHostOutput(0x7);
	SetBindingInitialized(systemBinding, true);
	StdoutCapture capture;
	// The system binding alone is enough for the mask but not for the host's output slot, so this
	// line still goes to stdout.
	DebugOutput(1, "only system", 0, nullptr);
	SetBindingInitialized(threadServicesBinding, true);
	DebugOutput(0x40000002, "both", 9, "/s/unit");
	EXPECT_EQ(capture.Finish(), "only system\n");
	EXPECT_EQ(_hostLines, std::vector<std::string>{"WARNING: both [unit(9)]\n"});
}

TEST_F(DebugOutputTest, NothingPrintsWhileConsoleOutputIsDisabled)
{
	InstallHostOutput(0x7);
	StdoutCapture capture;
	// Disabling silences both routes: the first hidden line would have gone to stdout, the second
	// to the host.
	SetConsoleOutputDisabled(true);
	DebugOutput(0x40000004, "hidden", 1, "/a");
	SetBindingInitialized(systemBinding, true);
	SetBindingInitialized(threadServicesBinding, true);
	DebugOutput(0x40000004, "hidden", 1, "/a");
	SetConsoleOutputDisabled(false);
	DebugOutput(4, "shown", 1, "/a");
	EXPECT_EQ(capture.Finish(), "");
	EXPECT_EQ(_hostLines, std::vector<std::string>{"CRITICAL: shown\n"});
}

TEST_F(DebugOutputTest, TheFirstCallDetectsTheDebuggerOnce)
{
	// Static because the hook is a plain function pointer, so the lambda cannot capture a local.
	// The reset keeps the count right when the test runs repeatedly in one process.
	static int detections = 0;
	detections = 0;
	internal::detectDebugger = [] {
		++detections;
		return true;
	};
	StdoutCapture capture;
	DebugOutput(0x40000004, "a", 1, "/d/f");
	DebugOutput(0x40000004, "b", 2, "/d/f");
	EXPECT_EQ(capture.Finish(), "/d/f(1): CRITICAL: a\n/d/f(2): CRITICAL: b\n");
	EXPECT_EQ(detections, 1);
}

// Stops and assertions.
volatile sig_atomic_t traps = 0;

struct BreakCase
{
	const char* name;
	bool debugger;
	bool enableBreak;
	int traps;
};

class StopTest : public DebugOutputFixture, public ::testing::WithParamInterface<BreakCase>
{
protected:
	StopTest()
	{
		traps = 0;
		struct sigaction action = {};
		// By default SIGTRAP would end the test process; the handler counts the break and lets the
		// statement after it run.
		action.sa_handler = [](int) { traps = traps + 1; };
		sigaction(SIGTRAP, &action, &_savedAction);
	}
	~StopTest() override { sigaction(SIGTRAP, &_savedAction, nullptr); }

	struct sigaction _savedAction = {};
};

TEST_P(StopTest, StopsAndAssertionsBreakOnlyUnderADebuggerWithBreaksEnabled)
{
	const BreakCase& c = GetParam();
	debuggerAttached = c.debugger;
	g_enableDebugBreak = c.enableBreak;
	StdoutCapture capture;
	int reached = 0;
	TARVO_STOP("Stop");
	++reached;
	TARVO_STOP("Stop: Something failed.");
	++reached;
	// Only 2 has been reached here, so this assertion fails, and so does the next one, at 3. The
	// last one holds at 4 and prints nothing, which leaves two stops and two failures: four lines
	// and, when breaks are enabled, four traps.
	TARVO_ASSERT(reached == 3);
	++reached;
	TARVO_ASSERT_MESSAGE(reached == 4, "the condition");
	++reached;
	TARVO_ASSERT(reached == 4);
	const std::string text = capture.Finish();
	EXPECT_EQ(reached, 4);
	EXPECT_EQ(traps, c.traps);
	// Four lines, each with the location of its statement.
	const std::string location = c.debugger ? std::string(__FILE__) + "(" : " [debugoutput_test.cpp(";
	size_t lines = 0;
	for (size_t at = text.find(location); at != std::string::npos; at = text.find(location, at + 1))
		++lines;
	EXPECT_EQ(lines, 4u) << text;
	for (const char* message : {"CRITICAL: Stop", "CRITICAL: Stop: Something failed.", "CRITICAL: Assertion failed: reached == 3",
			 "CRITICAL: Assertion failed: the condition"})
		EXPECT_NE(text.find(message), std::string::npos) << message;
	// The failing assertion with a message prints that message instead of its condition, and the
	// other one with this condition passes.
	EXPECT_EQ(text.find("reached == 4"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, StopTest,
	::testing::Values(BreakCase{"NoDebugger", false, true, 0}, BreakCase{"DebuggerBreaksDisabled", true, false, 0},
		BreakCase{"DebuggerBreaksEnabled", true, true, 4}),
	[](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

TEST_F(DebugOutputTest, AStopNamesItsStatement)
{
	StdoutCapture capture;
	// Keep this directly above the stop, since the expected number is that of the very next line.
	const int line = __LINE__ + 1;
	TARVO_STOP("Stop");
	EXPECT_EQ(capture.Finish(), "CRITICAL: Stop [debugoutput_test.cpp(" + std::to_string(line) + ")]\n");
}

// The character buffer.
struct GrowthCase
{
	Int capacity;
	Int added;
	Int grown;
};

TEST(DebugCharBufferTest, GrowthRule)
{
	// Totals up to 2048 give 2048. Beyond that, a zero capacity grows to the total and any other
	// to one and a half times the total, both rounded up to a multiple of 16: 0 + 5000 gives 5008,
	// and 2048 + 2048 gives 4096 * 3 / 2 = 6144.
	const GrowthCase cases[] = {
		{2048, 0, 2048},
		{0, 2048, 2048},
		{0, 2049, 2064},
		{0, 5000, 5008},
		{2048, 1, 3088},    // 2049 * 3 / 2 = 3073, rounded up to 3088
		{2048, 2048, 6144},
		{1000, 1048, 2048},
		{1000, 1049, 3088}, // 2049 * 3 / 2
	};
	for (const GrowthCase& c : cases)
		EXPECT_EQ(DebugCharBuffer::GetGrownCapacity(c.capacity, c.added), c.grown) << c.capacity << " + " << c.added;
}

TEST(DebugCharBufferTest, InlineUpTo2048BytesThenExactOrGrownOnTheHeap)
{
	DebugCharBuffer inlineBuffer;
	ASSERT_TRUE(inlineBuffer.MakeRoom(2048, true));
	EXPECT_TRUE(inlineBuffer.IsInline());

	DebugCharBuffer exact;
	exact.Append("abc", 3);
	// The 3 characters already held count as well: 3 + 2046 = 2049, one byte too many for the
	// inline storage. Passing true asks for exactly that size, false for the growth rule.
	ASSERT_TRUE(exact.MakeRoom(2046, true));
	EXPECT_FALSE(exact.IsInline());
	EXPECT_EQ(exact.GetCapacity(), 2049);
	EXPECT_EQ(std::string(exact.GetData(), 3), "abc");

	DebugCharBuffer grown;
	ASSERT_TRUE(grown.MakeRoom(2049, false));
	EXPECT_EQ(grown.GetCapacity(), 6160); // (2048 + 2049) * 3 / 2 = 6145, rounded up
}

TEST(DebugCharBufferTest, AFailedGrowthKeepsTheContents)
{
	internal::debugBufferRealloc = [](void*, size_t) -> void* { return nullptr; };
	DebugCharBuffer buffer;
	buffer.Append("keep", 4);
	// 4 + 3000 bytes exceed the inline storage, so the failing hook is reached. EXPECT rather than
	// ASSERT matters here: an early return would skip restoring realloc, and this test has no
	// fixture to do it.
	EXPECT_FALSE(buffer.MakeRoom(3000, true));
	internal::debugBufferRealloc = &realloc;
	EXPECT_TRUE(buffer.IsInline());
	EXPECT_EQ(buffer.GetCapacity(), 2048);
	EXPECT_EQ(std::string(buffer.GetData(), size_t(buffer.GetCount())), "keep");
}

} // namespace
} // namespace tarvo
