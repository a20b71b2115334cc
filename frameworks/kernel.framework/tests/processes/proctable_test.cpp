// The /proc reader: stat lines whose short name holds any byte, the walk over
// the live table and the executable link with its error numbers.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "sys_linux/proctable.h"

namespace tarvo
{
namespace
{

// Checks the stat line parser on fixed lines, then the process walk and the executable link on the
// live /proc. The test's own process serves as the known entry there, as its id, parent, name and
// executable can be had from other calls.
struct StatCase
{
	std::string line;
	Bool parsed;
	Int32 pid;
	const char* name;
	Int32 parent;
};

TEST(ProcTableTest, StatLinesGiveIdNameAndParentOrAreRefused)
{
	// The name runs from the first "(" to the last ")", so "417 (a) b) (c) R 12" gives "a) b) (c"
	// and parent 12. Fifteen characters are accepted and sixteen refused. The line with a zero
	// byte needs its length given, or the string would end at that byte.
	const StatCase cases[] = {
		{"2 (kthreadd) S 0 0 0 0 -1 2129984\n", true, 2, "kthreadd", 0},
		{"417 (a) b) (c) R 12 417 417", true, 417, "a) b) (c", 12},
		{"9 () S 1\n", true, 9, "", 1},
		{"5 (fifteen-chars-x) S 3 0", true, 5, "fifteen-chars-x", 3},
		{std::string("6 (n\0l) S 1 0", 12), true, 6, "n", 1},
		{"7 (sixteen-chars-xx) S 3 0", false, 0, nullptr, 0},
		{"8 (open S 1 0", false, 0, nullptr, 0},
		{"x8 (name) S 1 0", false, 0, nullptr, 0},
		{"(name) S 1 0", false, 0, nullptr, 0},
		{"8(name) S 1 0", false, 0, nullptr, 0},
		{"8 (name) S", false, 0, nullptr, 0},
		{"8 (name) S x1", false, 0, nullptr, 0},
		{"8 (name) S 1x", false, 0, nullptr, 0},
		{"1234567890 (name) S 1", false, 0, nullptr, 0},
	};
	for (const StatCase& c : cases)
	{
		SCOPED_TRACE(c.line);
		ProcEntry entry{};
		ASSERT_EQ(ParseStatLine(c.line.data(), Int(c.line.size()), entry), c.parsed);
		// After a refusal the entry's content is not looked at.
		if (!c.parsed)
			continue;
		EXPECT_EQ(entry._pid, c.pid);
		EXPECT_STREQ(entry._name, c.name);
		EXPECT_EQ(entry._parent, c.parent);
	}
}

struct Found
{
	Int count;
	Bool self;
	ProcEntry entry;
};

TEST(ProcTableTest, TheWalkFindsTheProcessItselfWithItsParentAndStopsWhenAsked)
{
	Found found{};
	ASSERT_EQ(ForEachProcess(
				  [](const ProcEntry& entry, void* context) {
					  // The lambda must capture nothing to be passed as a plain function, so its
					  // results travel through the context pointer.
					  auto* f = static_cast<Found*>(context);
					  ++f->count;
					  if (entry._pid == getpid())
					  {
						  f->self = true;
						  f->entry = entry;
					  }
					  return Bool(true);
				  },
				  &found),
		0);
	ASSERT_TRUE(found.self);
	EXPECT_GT(found.count, 1);
	EXPECT_EQ(found.entry._parent, getppid());
	// The kernel keeps at most 15 bytes of a process's short name, so the expected name is cut to
	// that length.
	EXPECT_STREQ(found.entry._name, std::string(program_invocation_short_name).substr(0, 15).c_str());

	Int visited = 0;
	// The first visit raises the count to 1, and 1 < 1 is false, so the walk stops there. Stopping
	// on request still returns 0.
	ASSERT_EQ(ForEachProcess([](const ProcEntry&, void* context) { return Bool(++*static_cast<Int*>(context) < 1); }, &visited), 0);
	EXPECT_EQ(visited, 1);
}

TEST(ProcTableTest, TheExecutablePathIsTheWholeLinkOrAnErrorNumber)
{
	char path[PROC_PATH_CAPACITY];
	ASSERT_EQ(ReadExecutablePath(getpid(), path), 0);
	// With a null buffer realpath allocates the result, which must be freed.
	char* own = realpath("/proc/self/exe", nullptr);
	ASSERT_NE(own, nullptr);
	EXPECT_STREQ(path, own);
	free(own);

	EXPECT_EQ(ReadExecutablePath(INT_MAX, path), ESRCH) << "an id not in use";
	// Zero and negative ids name no single process and are answered like an unused one.
	EXPECT_EQ(ReadExecutablePath(0, path), ESRCH);
	EXPECT_EQ(ReadExecutablePath(-1, path), ESRCH);
	char kernelThread[PROC_PATH_CAPACITY];
	if (ReadExecutablePath(2, kernelThread) == 0)
		GTEST_SKIP() << "pid 2 is no kernel thread here";
	EXPECT_EQ(ReadExecutablePath(2, kernelThread), ENOENT) << "a kernel thread has no executable";
}

} // namespace
} // namespace tarvo
