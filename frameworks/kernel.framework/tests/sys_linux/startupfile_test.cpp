/*
 * Builds small application layouts in a temporary folder and checks what is derived from the
 * executable's path: the bundle folder, the startup file and the start folders. The code under
 * test reads that path through a global override and reports a configuration found outside the
 * bundle through the global resourceOutsideBundle. Both outlive a test, so the fixture resets
 * them. A test creates an executable with UseExecutable, which also sets the override, and then
 * calls the lookup. Failures are provoked by pointing the override at a file that does not exist.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "sys_linux/bundlelocation.h"
#include "sys_linux/mac_tools.h"
#include "sys_linux/startfolders.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "tarvo/testkit/temporaryfolder.h"

namespace tarvo
{
namespace
{

namespace fs = std::filesystem;

// A temporary folder for fixture layouts; the executable override points into it.
class LayoutFixture : public ::testing::Test
{
protected:
	// An earlier test in the same process may have left the flag set.
	LayoutFixture() { resourceOutsideBundle = false; }

	~LayoutFixture() override
	{
		// This body runs before the members are destroyed, so the override never points at the
		// freed text of _executable.
		internal::executablePathOverride = nullptr;
		resourceOutsideBundle = false;
	}

	std::string Make(const std::string& relative, const std::string& text = "x") { return _folder.Make(relative, text); }

	void UseExecutable(const std::string& relative)
	{
		// The override holds a bare pointer, so the text is kept in a member. Assigning it again
		// can invalidate the old pointer, which is why the override is set anew on each call.
		_executable = Make(relative);
		internal::executablePathOverride = _executable.c_str();
	}

	testkit::TemporaryFolder _folder;
	// Initialised from _folder, so it must stay declared after it.
	const std::string _root = _folder.Path();
	std::string _executable;
};

using BundleLocationTest = LayoutFixture;

TEST_F(BundleLocationTest, TheAppFolderAroundContentsMacOsElseTheExecutablesFolder)
{
	struct Case
	{
		const char* executable;
		const char* bundle;
	};
	// Only an executable directly in Contents/MacOS of a folder with a name before ".app" gives
	// the app folder. A folder without the extension, one named just ".app", and an executable one
	// level too high or too deep give the executable's own folder.
	const Case cases[] = {{"Demo.app/Contents/MacOS/Demo", "Demo.app"}, {"bin/tool", "bin"}, {"Demo/Contents/MacOS/Demo", "Demo/Contents/MacOS"},
		{"x/.app/Contents/MacOS/run", "x/.app/Contents/MacOS"}, {"Demo.app/Contents/run", "Demo.app/Contents"},
		{"Demo.app/Contents/MacOS/sub/run", "Demo.app/Contents/MacOS/sub"}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.executable);
		UseExecutable(c.executable);
		char executable[PATH_CAPACITY];
		char bundle[PATH_CAPACITY];
		ASSERT_TRUE(GetExecutablePath(executable));
		EXPECT_EQ(std::string(executable), _root + "/" + c.executable);
		ASSERT_TRUE(GetBundlePathText(bundle));
		EXPECT_EQ(std::string(bundle), _root + "/" + c.bundle);
	}
}

TEST_F(BundleLocationTest, LinksAreResolvedAndAMissingExecutableFails)
{
	UseExecutable("Real.app/Contents/MacOS/Real");
	// The link lies directly in the root. Without resolving it the bundle would come out as the
	// root instead of Real.app.
	const std::string link = _root + "/link";
	fs::create_symlink(_executable, link);
	internal::executablePathOverride = link.c_str();
	char bundle[PATH_CAPACITY];
	ASSERT_TRUE(GetBundlePathText(bundle));
	EXPECT_EQ(std::string(bundle), _root + "/Real.app");

	const std::string missing = _root + "/missing";
	internal::executablePathOverride = missing.c_str();
	EXPECT_FALSE(GetBundlePathText(bundle));
	char executable[PATH_CAPACITY];
	EXPECT_FALSE(GetExecutablePath(executable));
}

TEST_F(BundleLocationTest, WithoutOverrideTheRunningProgram)
{
	char executable[PATH_CAPACITY];
	ASSERT_TRUE(GetExecutablePath(executable));
	// /proc/self/exe is the kernel's link to the running program, so it gives an independent
	// answer to compare with.
	EXPECT_EQ(fs::path(executable), fs::canonical("/proc/self/exe"));
}

TEST(PathTextTest, CutAndAppend)
{
	struct Case
	{
		const char* path;
		const char* cut;
	};
	// The cut drops the last slash and what follows: "/a" becomes empty, "a" has no slash and
	// stays, and "/a/b/" loses just its trailing slash.
	const Case cases[] = {{"/a/b/c", "/a/b"}, {"/a", ""}, {"a", "a"}, {"", ""}, {"/a/b/", "/a/b"}};
	for (const Case& c : cases)
	{
		char path[16];
		strcpy(path, c.path);
		CutAtLastSlash(path);
		EXPECT_STREQ(path, c.cut) << c.path;
	}
	// "/ab/cd" takes 7 of the 8 bytes with its terminator. Adding "/e" would need 9, so the second
	// append has to fail.
	char path[8] = "/ab";
	EXPECT_TRUE(AppendPathName(path, sizeof(path), "cd"));
	EXPECT_STREQ(path, "/ab/cd");
	EXPECT_FALSE(AppendPathName(path, sizeof(path), "e"));
	EXPECT_STREQ(path, "/ab/cd") << "untouched when it does not fit";
}

using StartupFileTest = LayoutFixture;

TEST_F(StartupFileTest, InsideWinsBesideIsTheFallbackAndNeitherWarns)
{
	struct Case
	{
		const char* name;
		bool inside;
		bool beside;
		const char* opened;
		bool outside;
	};
	// The flag tells that the file was not found inside, not that it was found beside: it is also
	// true for "neither".
	const Case cases[] = {{"inside", true, false, "in", false}, {"beside", false, true, "out", true}, {"both", true, true, "in", false},
		{"neither", false, false, nullptr, true}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// The cases share one folder, so files of the previous case must go first. The executable
		// lies in Demo.app and is therefore created again afterwards.
		fs::remove_all(_root + "/Demo.app");
		fs::remove_all(_root + "/resource");
		UseExecutable("Demo.app/Contents/MacOS/Demo");
		if (c.inside)
			Make("Demo.app/resource/config.txt", "in");
		if (c.beside)
			Make("resource/config.txt", "out");
		// The "beside" case leaves the flag true, which would spoil the "both" case after it.
		resourceOutsideBundle = false;

		testkit::StdoutCapture capture;
		FILE* file = OpenStartupFile("config.txt");
		const std::string output = capture.Finish();
		EXPECT_EQ(resourceOutsideBundle, c.outside);
		if (!c.opened)
		{
			EXPECT_EQ(file, nullptr);
			// Both tried paths are reported, the one inside the bundle before the one beside it.
			const size_t first = output.find("WARNING: File doesn't exist:");
			const size_t second = output.find("WARNING: " + _root + "/resource/config.txt");
			EXPECT_NE(first, std::string::npos) << output;
			EXPECT_NE(second, std::string::npos) << output;
			EXPECT_LT(first, second);
			continue;
		}
		ASSERT_NE(file, nullptr);
		EXPECT_EQ(output, "");
		// Reading one byte less than the zeroed buffer holds keeps the text terminated for the
		// comparison.
		char text[8] = {};
		EXPECT_EQ(fread(text, 1, sizeof(text) - 1, file), strlen(c.opened));
		EXPECT_STREQ(text, c.opened);
		// The close-on-exec flag keeps the descriptor from leaking into programs started later.
		EXPECT_TRUE(fcntl(fileno(file), F_GETFD) & FD_CLOEXEC);
		fclose(file);
	}
}

TEST_F(StartupFileTest, NoBundlePathAndPathsThatDoNotFitOpenNothing)
{
	const std::string missing = _root + "/missing";
	internal::executablePathOverride = missing.c_str();
	testkit::StdoutCapture capture;
	EXPECT_EQ(OpenStartupFile("config.txt"), nullptr);
	std::string output = capture.Finish();
	EXPECT_NE(output.find("WARNING: Couldn't obtain startup path."), std::string::npos) << output;

	// A name that makes the path too long is refused, not cut to a shorter one.
	UseExecutable("Demo.app/Contents/MacOS/Demo");
	Make("Demo.app/resource/config.txt", "in");
	// The added slashes alone number PATH_CAPACITY, so the name cannot fit, however short the root
	// is.
	const std::string longName = "config.txt" + std::string(PATH_CAPACITY, '/');
	testkit::StdoutCapture second;
	EXPECT_EQ(OpenStartupFile(longName.c_str()), nullptr);
	output = second.Finish();
	EXPECT_NE(output.find("WARNING: Couldn't get startup path."), std::string::npos) << output;
	// A refused path is not taken for a file missing inside the bundle, so the flag stays as the
	// fixture set it.
	EXPECT_FALSE(resourceOutsideBundle);
}

using StartFoldersTest = LayoutFixture;

TEST_F(StartFoldersTest, ResourceAndCorelibsFollowWhereTheConfigurationWasFound)
{
	UseExecutable("Demo.app/Contents/MacOS/Demo");
	StartFolderPaths paths;
	for (const bool outside : {false, true})
	{
		SCOPED_TRACE(outside);
		ASSERT_TRUE(ComputeStartFolderPaths(&paths, outside));
		EXPECT_EQ(std::string(paths.executable), _executable);
		EXPECT_EQ(std::string(paths.application), _root + "/Demo.app");
		EXPECT_EQ(std::string(paths.startup), _root);
		// The startup folder is the one that holds Demo.app. It becomes the base of resource and
		// corelibs when the configuration lay outside.
		const std::string base = outside ? _root : _root + "/Demo.app";
		EXPECT_EQ(std::string(paths.resource), base + "/resource");
		EXPECT_EQ(std::string(paths.corelibs), base + "/corelibs");
	}

	const std::string missing = _root + "/missing";
	internal::executablePathOverride = missing.c_str();
	// An unknown executable is no failure here. The paths still hold the texts of the loop, so the
	// empty results also show that old values are overwritten; "/resource" is the suffix on an
	// empty base.
	ASSERT_TRUE(ComputeStartFolderPaths(&paths, false));
	EXPECT_STREQ(paths.executable, "");
	EXPECT_STREQ(paths.application, "");
	EXPECT_STREQ(paths.startup, "");
	EXPECT_STREQ(paths.resource, "/resource");
}

} // namespace
} // namespace tarvo
