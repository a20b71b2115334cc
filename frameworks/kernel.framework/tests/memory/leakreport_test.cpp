// The leak report: its forms, the dangling references between leaked
// objects and the leak graph, compared whole with golden files.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "memory/debugbacktrace.h"
#include "memory/debugtestsupport.h"
#include "memory/leakobjects.h"
#include "memory/leakreport.h"
#include "tarvo/debugoutput.h"
#include "tarvo/testkit/environmentscope.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "tarvo/testkit/temporaryfolder.h"
#include "tarvo/testkit/testprogrampath.h"

namespace tarvo::test
{
namespace
{

// A file that cannot be opened gives an empty string, not an error, so a missing golden file shows
// up as a failed comparison. Binary mode keeps the bytes as they are.
std::string ReadFile(const std::string& path)
{
	std::ifstream file(path, std::ios::binary);
	std::ostringstream text;
	text << file.rdbuf();
	return text.str();
}

std::string Golden(const char* name)
{
	return ReadFile(std::string(TARVO_MEMORY_GOLDEN_DIR) + "/" + name);
}

// Sorted by FixedAddressScope. Global because the address hook is a plain function pointer and
// carries no state.
std::vector<const void*> fixedOrder;

// The nth lowest of the registered addresses is shown as (n + 1) * 0x1000.
const void* FixedLeakAddress(const void* data)
{
	const auto found = std::find(fixedOrder.begin(), fixedOrder.end(), data);
	return found == fixedOrder.end() ? data : reinterpret_cast<const void*>(UInt(found - fixedOrder.begin() + 1) * 0x1000);
}

class FixedAddressScope
{
public:
	explicit FixedAddressScope(std::vector<const void*> addresses)
	{
		// The numbers follow the addresses, not the order of allocation: the lowest block is shown
		// as 0x1000, the next as 0x2000. The blocks must therefore exist before the scope is made;
		// one leaked later keeps its real address.
		std::sort(addresses.begin(), addresses.end());
		fixedOrder = addresses;
		internal::shownLeakAddress = &FixedLeakAddress;
	}
	~FixedAddressScope() { internal::shownLeakAddress = _saved; }

private:
	const void* (*_saved)(const void*) = internal::shownLeakAddress;
};

// Runs a report and returns what it printed.
std::string Report(DebugAllocator& allocator, Int form, Bool* printed = nullptr)
{
	testkit::StdoutCapture capture;
	const Bool result = allocator.ReportLeaks(form);
	if (printed)
		*printed = result;
	return capture.Finish();
}

class LeakReportTest : public DebugAllocatorTest
{
protected:
	void TearDown() override
	{
		// The leaks are freed before the base class tears down, as they live in its allocator; the
		// two switches go back so that the next test starts alike.
		for (void* block : _blocks)
			allocator.Free(block);
		g_displayShortLeakList = true;
		g_writeLeakGraph = false;
		DebugAllocatorTest::TearDown();
	}

	UInt* Leak(Int size, const char* file, Int line, const char* typeText)
	{
		// The location is gone on return, but the block may keep the file pointer until the texts
		// are preserved, so callers pass literals.
		const SourceLocation location{file, UInt(line), typeText};
		void* block = allocator.Alloc(size, false, &location);
		EXPECT_NE(block, nullptr);
		_blocks.push_back(block);
		return static_cast<UInt*>(block);
	}

	const std::vector<void*>& Blocks() const { return _blocks; }
	std::vector<const void*> Addresses() const { return {_blocks.begin(), _blocks.end()}; }

private:
	std::vector<void*> _blocks;
};

TEST_F(LeakReportTest, NothingLeakedPrintsNothing)
{
	Bool printed = true;
	EXPECT_EQ(Report(allocator, SHORT_LEAK_REPORT, &printed), "");
	EXPECT_FALSE(printed);
}

TEST_F(LeakReportTest, TheReportForms)
{
	// Three leaks alike in place, size and type can be grouped into one entry; the others cover a
	// leak without type, one without place and one from another file. Reports free nothing, so the
	// same six serve the three forms.
	for (Int i = 0; i < 3; ++i)
		Leak(24, "fixture/leaks.cpp", 10, "[T = tarvo.Foo]");
	Leak(40, "fixture/leaks.cpp", 12, nullptr);
	Leak(16, nullptr, 0, nullptr);
	Leak(8, "fixture/early.cpp", 300, nullptr);
	const FixedAddressScope fixed(Addresses());
	const struct
	{
		const char* golden;
		Int form;
		Bool grouped;
	} cases[] = {
		{"leaks_short_grouped.txt", SHORT_LEAK_REPORT, true},
		{"leaks_short_ungrouped.txt", SHORT_LEAK_REPORT, false},
		{"leaks_full_grouped.txt", FULL_LEAK_REPORT, true},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.golden);
		g_displayShortLeakList = c.grouped;
		Bool printed = false;
		EXPECT_EQ(Report(allocator, c.form, &printed), Golden(c.golden));
		EXPECT_TRUE(printed);
	}
}

TEST_F(LeakReportTest, OnlyBlocksWithoutPlaceLeaveTheShortFormEmpty)
{
	Leak(16, nullptr, 0, nullptr);
	Bool printed = true;
	EXPECT_EQ(Report(allocator, SHORT_LEAK_REPORT, &printed), "");
	EXPECT_FALSE(printed);
	const std::string full = Report(allocator, FULL_LEAK_REPORT, &printed);
	EXPECT_TRUE(printed);
	EXPECT_NE(full.find("WARNING:  (0): Memory leak of 16 bytes () at "), std::string::npos) << full;
}

TEST_F(LeakReportTest, UnderADebuggerTheLinesAreDiagnostics)
{
	Leak(24, "fixture/leaks.cpp", 10, nullptr);
	const FixedAddressScope fixed(Addresses());
	const auto saved = internal::detectDebugger;
	internal::detectDebugger = [] { return true; };
	const std::string output = Report(allocator, SHORT_LEAK_REPORT);
	internal::detectDebugger = saved;
	// The lines lack the "WARNING: " prefix of the ordinary output.
	EXPECT_EQ(output, "Memory Leaks Detected:\nfixture/leaks.cpp (10): Memory leak of 24 bytes () at 0x1000\n1 blocks not freed\n");
}

TEST_F(LeakReportTest, ASymbolisedBacktraceFollowsItsLine)
{
	g_memoryBacktrace = true;
	void* traced = Leak(24, "fixture/traced.cpp", 7, nullptr);
	// The room for a backtrace is reserved when the block is allocated, so switching it off now
	// leaves the traced block unaffected.
	g_memoryBacktrace = false;
	const FixedAddressScope fixed(Addresses());
	const std::string unsymbolised = Report(allocator, FULL_LEAK_REPORT);
	EXPECT_EQ(unsymbolised.find("Callstack:"), std::string::npos) << "symbols come only with the preservation";
	const auto saved = stackTraceTable;
	stackTraceTable.GetSymbolForAddress = [](const void*, FixedBuffer& symbol, FixedBuffer& module, Int* offset) -> Bool {
		snprintf(static_cast<char*>(symbol._address), size_t(symbol._size), "Caller()");
		snprintf(static_cast<char*>(module._address), size_t(module._size), "app");
		*offset = 12;
		return true;
	};
	allocator.PreserveTexts();
	stackTraceTable = saved;
	const char* callstack = GetSymbolisedBacktrace(DebugBlock::Of(traced)->BacktraceArea());
	ASSERT_NE(callstack, nullptr);
	// The number of frames depends on the build, and the stub names them alike, so the first line
	// stands for the rest; it is 17 characters long with tab and newline.
	EXPECT_EQ(std::string(callstack).substr(0, 17), "\tCaller() app 12\n");
	// The callstack text goes in whole: one prefix precedes its first line, further lines have
	// none, and its final newline lets the count follow directly.
	EXPECT_EQ(Report(allocator, SHORT_LEAK_REPORT),
		std::string("WARNING: Memory Leaks Detected:\n"
					"WARNING: fixture/traced.cpp (7): Memory leak of 24 bytes () at 0x1000\n"
					"WARNING: Callstack:\n"
					"WARNING: ") +
			callstack + "WARNING: 1 blocks not freed\n");
}

TEST_F(LeakReportTest, DanglingReferences)
{
	UInt* x = Leak(24, "fixture/graph/x.cpp", 1, "[T = tarvo.Node]");
	UInt* y = Leak(16, "fixture/graph/y.cpp", 2, "[T = tarvo::Edge<fixture/graph/Kind>]");
	UInt* v = Leak(8, "fixture/graph/v.cpp", 3, "[T = tarvo.Node]");
	UInt* w = Leak(8, "fixture/graph/w.cpp", 4, "[T = tarvo.Holder]");
	UInt* z = Leak(8, "fixture/graph/z.cpp", 5, "[T = tarvo.Leaf]");
	UInt* s = Leak(8, "fixture/graph/s.cpp", 6, "[T = SuperMTable]");
	// x and y hold each other, as do x and v, while s and z are given no references. x needs its
	// 24 bytes for the three words.
	x[0] = reinterpret_cast<UInt>(y);
	x[1] = reinterpret_cast<UInt>(s);
	x[2] = reinterpret_cast<UInt>(v);
	y[0] = reinterpret_cast<UInt>(x);
	v[0] = reinterpret_cast<UInt>(x);
	// Held by an object that holds nothing itself: dropped.
	w[0] = reinterpret_cast<UInt>(z);
	const FixedAddressScope fixed(Addresses());
	EXPECT_EQ(Report(allocator, SHORT_LEAK_REPORT), Golden("dangling_references.txt"));
}

// Leaks eight objects without references first, so the graph's ids need two octal digits.
struct CycleFixture
{
	UInt* x;
	UInt* y;
};

class LeakGraphTest : public LeakReportTest
{
protected:
	void SetUp() override
	{
		g_writeLeakGraph = true;
		// The graph is written below HOME, so the test's own folder takes it.
		environment.Set("HOME", home.Path().c_str());
	}

	CycleFixture LeakCycleAfterEightOthers()
	{
		// Ids count from 0, so the fillers take 0 to 7, and x and y get 8 and 9, which are 10 and
		// 11 in octal.
		for (Int i = 0; i < 8; ++i)
			Leak(8, "fixture/graph/filler.cpp", 100, "[T = tarvo.Filler]");
		UInt* x = Leak(24, "fixture/graph/x.cpp", 1, "[T = tarvo.Node]");
		UInt* y = Leak(16, "fixture/graph/y.cpp", 2, "[T = tarvo::Edge<fixture/graph/Kind>]");
		x[0] = reinterpret_cast<UInt>(y);
		y[0] = reinterpret_cast<UInt>(x);
		return {x, y};
	}

	std::string GraphPath() const { return home.Path() + "/leakgraph.gml"; }

	testkit::TemporaryFolder home;
	testkit::EnvironmentScope environment;
};

TEST_F(LeakGraphTest, TheGraphOfTwoObjectsHoldingEachOther)
{
	LeakCycleAfterEightOthers();
	// The file is made anew.
	testkit::TemporaryFolder::Write(GraphPath(), std::string(10000, 'x'));
	const FixedAddressScope fixed(Addresses());
	const std::vector<std::string> lines = SplitLines(Report(allocator, SHORT_LEAK_REPORT));
	ASSERT_FALSE(lines.empty());
	EXPECT_EQ(lines.back(), "WARNING: Leak graph written to " + GraphPath());
	// The old content was 10000 characters long; if the file were not truncated, the leftover x's
	// would follow the graph and break the comparison.
	EXPECT_EQ(ReadFile(GraphPath()), Golden("leakgraph_cycle.gml"));
}

TEST_F(LeakGraphTest, DoublyLinkedChainsAreLeftOutAndCyclesKept)
{
	// A list a <-> b <-> c: next at word 0, previous at word 1.
	UInt* a = Leak(16, "fixture/list.cpp", 1, "[T = tarvo.ListNode]");
	UInt* b = Leak(16, "fixture/list.cpp", 2, "[T = tarvo.ListNode]");
	UInt* c = Leak(16, "fixture/list.cpp", 3, "[T = tarvo.ListNode]");
	a[0] = reinterpret_cast<UInt>(b);
	// The block was allocated without clearing, so the missing previous link has to be zeroed, or
	// a stale word could pass for a reference.
	a[1] = 0;
	b[0] = reinterpret_cast<UInt>(c);
	b[1] = reinterpret_cast<UInt>(a);
	c[0] = 0;
	c[1] = reinterpret_cast<UInt>(b);
	// A cycle p -> q -> r -> p.
	UInt* p = Leak(8, "fixture/ring.cpp", 1, "[T = tarvo.Ring]");
	UInt* q = Leak(8, "fixture/ring.cpp", 2, "[T = tarvo.Ring]");
	UInt* r = Leak(8, "fixture/ring.cpp", 3, "[T = tarvo.Ring]");
	p[0] = reinterpret_cast<UInt>(q);
	q[0] = reinterpret_cast<UInt>(r);
	r[0] = reinterpret_cast<UInt>(p);
	const FixedAddressScope fixed(Addresses());
	static_cast<void>(Report(allocator, SHORT_LEAK_REPORT));
	// The neighbours a and b, and b and c, hold each other too, yet are left out. The nodes keep
	// the numbers they had among the six blocks: p is the fourth, hence id 3 and address 0x4000.
	// Type and file appear without "tarvo." and "fixture/".
	EXPECT_EQ(ReadFile(GraphPath()),
		"graph\n[\n\tdirected 1\n\thierarchic 1\n"
		"\tnode [ id 3 LabelGraphics [ text \"Ring @ 0x4000\n(ring.cpp, 1)\" alignment \"centered\" ] ]\n"
		"\tnode [ id 4 LabelGraphics [ text \"Ring @ 0x5000\n(ring.cpp, 2)\" alignment \"centered\" ] ]\n"
		"\tnode [ id 5 LabelGraphics [ text \"Ring @ 0x6000\n(ring.cpp, 3)\" alignment \"centered\" ] ]\n"
		"\tedge [ source 3 target 4 ]\n"
		"\tedge [ source 4 target 5 ]\n"
		"\tedge [ source 5 target 3 ]\n"
		"]\n");
}

TEST_F(LeakGraphTest, WithoutAUsableHomeNoFileIsWritten)
{
	LeakCycleAfterEightOthers();
	// The last part alone has PATH_MAX characters, so the path exceeds the limit whatever the
	// folder's own length.
	const std::string tooLong = home.Path() + "/" + std::string(PATH_MAX, 'h');
	for (const char* value : {static_cast<const char*>(nullptr), "", tooLong.c_str()})
	{
		SCOPED_TRACE(value ? std::to_string(strlen(value)) + " characters" : "unset");
		environment.Set("HOME", value);
		const std::vector<std::string> lines = SplitLines(Report(allocator, SHORT_LEAK_REPORT));
		ASSERT_FALSE(lines.empty());
		EXPECT_EQ(lines.back(), "WARNING: Leak graph not written: HOME is not set or too long");
		// Exactly one line may mention the graph, so the message is not joined by a report of
		// success.
		EXPECT_EQ(
			std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.find("Leak graph") != std::string::npos; }),
			1);
	}
	EXPECT_FALSE(std::ifstream(GraphPath()).good());
}

// Thousands of objects in one cycle: the search needs no deep stack.
TEST_F(LeakGraphTest, AHugeCycleOnASmallStack)
{
	constexpr Int COUNT = 20000;
	std::vector<UInt*> ring;
	for (Int i = 0; i < COUNT; ++i)
		ring.push_back(Leak(8, "fixture/huge.cpp", 1, "[T = tarvo.Ring]"));
	// The remainder closes the ring: object 19999 points back to object 0.
	for (Int i = 0; i < COUNT; ++i)
		ring[size_t(i)][0] = reinterpret_cast<UInt>(ring[size_t((i + 1) % COUNT)]);
	struct Run
	{
		DebugAllocator* allocator;
		std::string output;
	} run{&allocator, {}};
	pthread_attr_t attributes;
	pthread_attr_init(&attributes);
	// std::thread offers no stack size, hence pthreads. 256 KiB for 20000 objects is about 13
	// bytes each, too little for a search that recurses once per object.
	pthread_attr_setstacksize(&attributes, 256 * 1024);
	pthread_t thread;
	ASSERT_EQ(pthread_create(
				  &thread, &attributes,
				  [](void* argument) -> void* {
					  auto* r = static_cast<Run*>(argument);
					  r->output = Report(*r->allocator, SHORT_LEAK_REPORT);
					  return nullptr;
				  },
				  &run),
		0);
	pthread_join(thread, nullptr);
	pthread_attr_destroy(&attributes);
	const std::string graph = ReadFile(GraphPath());
	Int nodes = 0;
	for (size_t at = graph.find("\tnode ["); at != std::string::npos; at = graph.find("\tnode [", at + 1))
		++nodes;
	EXPECT_EQ(nodes, COUNT);
	// The 20000 leaks share place, size and type and come out as one line; the text searched for
	// ends before the address, which is not fixed here.
	EXPECT_NE(
		run.output.find("WARNING: fixture/huge.cpp (1): 20000 Memory leaks of 8 bytes (tarvo.Ring, first leak at "), std::string::npos);
}

} // namespace
} // namespace tarvo::test
