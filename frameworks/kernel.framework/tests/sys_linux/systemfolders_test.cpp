/*
 * Checks which path and status each kind of system folder gives, with the environment variables
 * and the parent of the private temporary folder redirected into a temporary folder.
 * EnvironmentScope carries the variables, while the parent is a global that the test itself has to
 * set back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "tarvo/testkit/environmentscope.h"
#include "sys_linux/systemfolders.h"
#include "sys_linux/userfolders.h"
#include "tarvo/testkit/temporaryfolder.h"

namespace tarvo
{
namespace
{

namespace fs = std::filesystem;

TEST(SystemFoldersTest, EveryKindWithTheUserFoldersInAFixture)
{
	testkit::TemporaryFolder folder;
	const std::string& root = folder.Path();
	testkit::EnvironmentScope environment;
	environment.Set("HOME", (root + "/home").c_str());
	environment.Set("XDG_CONFIG_HOME", (root + "/config").c_str());
	// The trailing slash is deliberate: the expected path has none.
	environment.Set("TMPDIR", (root + "/tmp/").c_str());
	folder.Make("config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");

	struct Case
	{
		FOLDERKIND kind;
		std::string path;
		FOLDERSTATUS status;
	};
	// The desktop comes from the user-dirs.dirs entry with $HOME replaced. Documents has no entry
	// there and falls back to the folder of that name in the home folder.
	const Case cases[] = {
		{FOLDERKIND::TEMPORARY, root + "/tmp", FOLDERSTATUS::FOUND},
		{FOLDERKIND::PREFS, root + "/config/Preferences/TARVO/Demo_73FDE41D", FOLDERSTATUS::FOUND},
		{FOLDERKIND::DESKTOP, root + "/home/Bureau", FOLDERSTATUS::FOUND},
		{FOLDERKIND::HOME, root + "/home", FOLDERSTATUS::FOUND},
		{FOLDERKIND::DOCUMENTS, root + "/home/Documents", FOLDERSTATUS::FOUND},
		{FOLDERKIND::APPLICATIONS, "/opt", FOLDERSTATUS::FOUND},
		{FOLDERKIND::STARTUP, "", FOLDERSTATUS::NONE},
		{FOLDERKIND::GLOBAL_PREFS, "", FOLDERSTATUS::NONE},
		{FOLDERKIND(12), "", FOLDERSTATUS::NONE},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(int(c.kind));
		char path[PATH_CAPACITY] = "";
		ASSERT_EQ(FindSystemFolderPath(c.kind, "Demo_73FDE41D", path), c.status);
		if (c.status == FOLDERSTATUS::FOUND)
		{
			EXPECT_EQ(std::string(path), c.path);
		}
	}
	// Only "Preferences" was made; the rest is the kernel start's job.
	EXPECT_TRUE(fs::is_directory(root + "/config/Preferences"));
	EXPECT_FALSE(fs::exists(root + "/config/Preferences/TARVO"));
	// FOUND promises a path, not an existing folder: the home folder was reported without being
	// there.
	EXPECT_FALSE(fs::exists(root + "/home"));
}

TEST(SystemFoldersTest, FailuresOfTheSystemGiveTheirStatus)
{
	testkit::TemporaryFolder folder;
	testkit::EnvironmentScope environment;
	// A file where the configuration base should be: no preferences, no error.
	const std::string blocked = folder.Make("blocked");
	environment.Set("XDG_CONFIG_HOME", blocked.c_str());
	char path[PATH_CAPACITY];
	EXPECT_EQ(FindSystemFolderPath(FOLDERKIND::PREFS, "Demo_00000000", path), FOLDERSTATUS::NONE);

	// A temporary folder another user could have planted: refused.
	environment.Set("TMPDIR", nullptr);
	// With TMPDIR unset, the private folder "tarvo-" plus the effective user id is looked for
	// under this parent.
	internal::privateTemporaryParent = folder.Path().c_str();
	const std::string planted = folder.Path() + "/tarvo-" + std::to_string(geteuid());
	fs::create_directory(planted);
	// The right owner is not enough: write access for everybody makes the folder unacceptable.
	fs::permissions(planted, fs::perms::all);
	EXPECT_EQ(FindSystemFolderPath(FOLDERKIND::TEMPORARY, "", path), FOLDERSTATUS::ILLEGAL_STATE);
	// The global outlives this test and would otherwise still refer to its folder. The EXPECT
	// above does not return on failure, so this line is reached.
	internal::privateTemporaryParent = "/tmp";
}

} // namespace
} // namespace tarvo
