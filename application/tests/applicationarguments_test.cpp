// The command-line arguments the application answers: the stored arguments
// first, then the files the platform asked to open; outside both the empty
// String.
#include <gtest/gtest.h>

#include "application.h"
#include "sys_linux/folderurlfixture.h"
#include "kernelappdelegate.h"

namespace tarvo
{
namespace
{

class ApplicationArgumentsTest : public testing::FolderUrlFixture
{
protected:
	// The pending files are cleared here rather than in the tests, so they do not reach the next
	// test even when an ASSERT leaves the body early.
	~ApplicationArgumentsTest() override { ClearPendingOpenFiles(); }

	static std::string Argument(Int index)
	{
		String* argument = nullptr;
		GetCommandLineArg(argument, index);
		// A null String is shown as "<null>" and never passed to Take.
		return argument ? Take(argument) : "<null>";
	}
};

TEST_F(ApplicationArgumentsTest, StoredArgumentsThenPendingFilesInOneList)
{
	char program[] = "TARVO-Inst";
	char a[] = "a.txt";
	char b[] = "b.txt";
	char* argv[] = {program, a, b, nullptr};
	// The count 3 covers the program name and both arguments, not the closing null pointer.
	SetCommandLine(3, argv);
	ASSERT_EQ(InitStartPaths(), nullptr);
	EXPECT_EQ(GetCommandLineArgCount(), 2) << "the program name is not counted";
	EXPECT_EQ(Argument(0), "a.txt");
	EXPECT_EQ(Argument(1), "b.txt");
	String* c = Text("c.txt");
	ASSERT_TRUE(AddPendingOpenFile(c));
	// The test gives up its own reference here, and the string is still read back below, so the
	// pending list has to keep it alive itself.
	Release(c);
	EXPECT_EQ(GetCommandLineArgCount(), 3);
	// Indexes 0 and 1 are the stored arguments, so the first pending file is at 2 + 0 = 2.
	EXPECT_EQ(Argument(2), "c.txt");
	// Outside the list: nothing is read past either part.
	EXPECT_EQ(Argument(3), "<null>");
	EXPECT_EQ(Argument(-1), "<null>");
	EXPECT_EQ(Argument(1000), "<null>");
}

TEST_F(ApplicationArgumentsTest, WithoutGlobalsOnlyPendingFilesCount)
{
	// Without globals the stored part counts as 0, so the same pending file that would follow the
	// arguments is found at index 0.
	applicationGlobals = nullptr;
	EXPECT_EQ(GetCommandLineArgCount(), 0);
	EXPECT_EQ(Argument(0), "<null>");
	String* c = Text("c.txt");
	ASSERT_TRUE(AddPendingOpenFile(c));
	Release(c);
	EXPECT_EQ(GetCommandLineArgCount(), 1);
	EXPECT_EQ(Argument(0), "c.txt");
	ClearPendingOpenFiles();
	EXPECT_EQ(GetCommandLineArgCount(), 0);
	applicationGlobals = &_globals;
}

TEST_F(ApplicationArgumentsTest, OpenedFilesAreAppendedUnlessAnArgumentOrAnEarlierOpenedFileEqualsThem)
{
	char program[] = "TARVO-Inst";
	char a[] = "/data/a.txt";
	char* argv[] = {program, a, nullptr};
	SetCommandLine(2, argv);
	ASSERT_EQ(InitStartPaths(), nullptr);
	// The first path equals stored argument 0 and is dropped; the second is new and lands at index
	// 1. The bytes C3 A9 are one accented letter in UTF-8.
	const char* first[] = {"/data/a.txt", "/data/\xC3\xA9t\xC3\xA9 b.txt"};
	OpenFiles(first, 2);
	EXPECT_EQ(GetCommandLineArgCount(), 2) << "only the new path is appended";
	String* expected = Text("/data/\xC3\xA9t\xC3\xA9 b.txt");
	String* opened = nullptr;
	GetCommandLineArg(opened, 1);
	EXPECT_EQ(stringInterfaceTable.Compare(opened, expected, COMPAREMODE::RAW, 0, -2), 0) << "taken as UTF-8, as given";
	Release(opened);
	Release(expected);
	// The first path was opened by the request before, the second is new, and the third repeats
	// the second, so the count goes from 2 to 3.
	const char* again[] = {"/data/\xC3\xA9t\xC3\xA9 b.txt", "/data/c.txt", "/data/c.txt"};
	OpenFiles(again, 3);
	EXPECT_EQ(GetCommandLineArgCount(), 3) << "earlier opened files count, also within one request";
	EXPECT_EQ(Argument(2), "/data/c.txt");
}

} // namespace
} // namespace tarvo
