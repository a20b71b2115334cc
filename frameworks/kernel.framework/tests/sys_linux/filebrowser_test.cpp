/*
 * Checks which folder is shown for a path and how the target reaches the file browser program.
 * Process creation goes through a global function pointer, which the fixture replaces with a
 * recorder, so most tests inspect the argument vector without starting anything. The last test
 * puts the real spawner back and runs a script as the browser, to look at the child's descriptors
 * and at its reaping. The recorder's list and the pointers are shared by all tests, so the fixture
 * resets them around each one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "sys_linux/filebrowser.h"
#include "tarvo/testkit/temporaryfolder.h"

namespace tarvo
{
namespace
{

// One element per spawn: the program, then argv from argv[0] on, which is why "xdg-open" is
// expected twice.
std::vector<std::vector<std::string>> spawned;

int RecordSpawn(pid_t* child, const char* program, char* const argv[])
{
	std::vector<std::string> call{program};
	for (char* const* argument = argv; *argument; ++argument)
		call.emplace_back(*argument);
	spawned.push_back(call);
	// No such process: the wait that follows returns at once.
	*child = 0x7FFFFFF0;
	return 0;
}

class FileBrowserTest : public ::testing::Test
{
protected:
	FileBrowserTest()
	{
		spawned.clear();
		internal::spawnFileBrowser = &RecordSpawn;
	}
	~FileBrowserTest() override
	{
		internal::spawnFileBrowser = _savedSpawner;
		internal::fileBrowserProgram = "xdg-open";
	}

	// Member initialisers run before the constructor body, so this holds the real spawner and not
	// the recorder.
	internal::SpawnFunction* const _savedSpawner = internal::spawnFileBrowser;
	testkit::TemporaryFolder _folder;
};

TEST_F(FileBrowserTest, TheFolderHoldingAFileOrTheFolderItself)
{
	const std::string file = _folder.Make("sub/file.txt");
	struct Case
	{
		std::string path;
		std::string folder;
	};
	// A file gives its parent, a folder itself, and a missing entry the parent by name alone. The
	// parent of "/entry" is "/" and not an empty text.
	const Case cases[] = {{file, _folder.Path() + "/sub"}, {_folder.Path() + "/sub", _folder.Path() + "/sub"},
		{_folder.Path() + "/missing/entry", _folder.Path() + "/missing"}, {"/entry", "/"}, {"/", "/"}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.path);
		char folder[PATH_CAPACITY];
		ASSERT_TRUE(GetRevealFolder(c.path.c_str(), folder));
		EXPECT_EQ(std::string(folder), c.folder);
	}
	char folder[PATH_CAPACITY];
	// PATH_CAPACITY characters leave no room for the closing NUL.
	EXPECT_FALSE(GetRevealFolder(std::string(PATH_CAPACITY, 'a').c_str(), folder));
}

TEST_F(FileBrowserTest, ShellCharactersReachTheChildAsOneLiteralArgument)
{
	const char* const targets[] = {"/tmp/a b;rm -rf x", "/tmp/$(touch pwned)", "/tmp/`id`|&>", "x://h/a%20b"};
	for (const char* target : targets)
		OpenInFileBrowser(target);
	ASSERT_EQ(spawned.size(), std::size(targets));
	for (size_t i = 0; i < spawned.size(); ++i)
		EXPECT_EQ(spawned[i], (std::vector<std::string>{"xdg-open", "xdg-open", targets[i]}));
}

TEST_F(FileBrowserTest, ATargetThatReadsAsAnOptionIsNotShown)
{
	// Nothing may be spawned, since the program would read the leading dashes as an option.
	OpenInFileBrowser("--help");
	EXPECT_TRUE(spawned.empty());
}

TEST_F(FileBrowserTest, ARealChildIsReapedAndGetsNoHostDescriptor)
{
	internal::spawnFileBrowser = _savedSpawner;
	// The child lists its descriptors into the folder it is asked to show.
	const std::string script = _folder.Make("browser", "#!/bin/sh\nls /proc/$$/fd > \"$1/fds\"\n");
	ASSERT_EQ(chmod(script.c_str(), 0700), 0);
	internal::fileBrowserProgram = script.c_str();
	// A plain pipe is inherited across exec, so its two numbers would show in the child's list
	// unless the spawn keeps them out.
	int leak[2];
	ASSERT_EQ(pipe(leak), 0) << "without close-on-exec";

	OpenInFileBrowser(_folder.Path().c_str());

	// With no child left, waitpid fails instead of returning 0. The script has therefore ended and
	// its list is complete before it is read.
	EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
	EXPECT_EQ(errno, ECHILD) << "no child left to reap";
	std::ifstream listing(_folder.Path() + "/fds");
	ASSERT_TRUE(listing.good());
	std::string entry;
	std::vector<std::string> descriptors;
	while (listing >> entry)
		descriptors.push_back(entry);
	// Descriptors 0, 1 and 2 at least; an empty list would let the search below succeed without
	// proving anything.
	EXPECT_GE(descriptors.size(), 3u);
	for (const int fd : leak)
		EXPECT_EQ(std::find(descriptors.begin(), descriptors.end(), std::to_string(fd)), descriptors.end()) << fd;
	close(leak[0]);
	close(leak[1]);
}

} // namespace
} // namespace tarvo
