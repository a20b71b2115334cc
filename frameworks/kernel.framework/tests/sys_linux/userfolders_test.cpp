/*
 * Checks how the per-user folders are found from HOME, TMPDIR, XDG_CONFIG_HOME and the user-dirs
 * file, and how a preferences folder name is made from a startup path. The fixture points the
 * private temporary parent at a scratch folder, so folders made in place of a missing TMPDIR land
 * there and not in /tmp. Its tests set variables through _environment, call a Find or Make
 * function with the shared _path buffer, and then compare the path and often the folder on disk.
 * The parser and name tests need no environment and work on plain text.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tarvo/testkit/environmentscope.h"
#include "sys_linux/crc32c.h"
#include "sys_linux/preferencesname.h"
#include "sys_linux/userfolders.h"
#include "tarvo/testkit/temporaryfolder.h"

namespace tarvo
{
namespace
{

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path)
{
	// lstat describes a link itself and not its target. The mask drops the file type and keeps the
	// permission, set-id and sticky bits, so a folder compares directly with 0700.
	struct stat status{};
	EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
	return status.st_mode & 07777;
}

std::string PasswordHome()
{
	// A user without an entry gives null, which becomes an empty string here. The returned string
	// is a copy, because getpwuid may overwrite its own storage on the next call.
	const passwd* entry = getpwuid(getuid());
	return entry ? entry->pw_dir : "";
}

class UserFoldersTest : public ::testing::Test
{
protected:
	// The members are built before this body runs, so the folder has a path by now. The destructor
	// body resets the pointer while _folder still exists, since members are destroyed after it.
	UserFoldersTest() { internal::privateTemporaryParent = _folder.Path().c_str(); }
	~UserFoldersTest() override { internal::privateTemporaryParent = "/tmp"; }

	// The name ends in the effective user id: user 1000 gets "tarvo-1000" below the parent.
	std::string Private() const { return _folder.Path() + "/tarvo-" + std::to_string(geteuid()); }

	testkit::TemporaryFolder _folder;
	testkit::EnvironmentScope _environment;
	char _path[PATH_CAPACITY] = {};
};

TEST_F(UserFoldersTest, HomeFromTheEnvironmentElseThePasswordDatabase)
{
	struct Case
	{
		const char* home;
		std::string expected;
	};
	// PATH_CAPACITY slashes leave no room for the terminator. The value is absolute, so only its
	// length can make it unusable.
	const std::string overlong(PATH_CAPACITY, '/');
	// One trailing slash is dropped, but "/" stays whole because removing it would leave nothing.
	// Unset, empty, relative and overlong values fall back to the password database.
	const Case cases[] = {{"/home/someone/", "/home/someone"}, {"/home/someone", "/home/someone"}, {"/", "/"}, {nullptr, PasswordHome()},
		{"", PasswordHome()}, {"relative/home", PasswordHome()}, {overlong.c_str(), PasswordHome()}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.home ? std::string(c.home).substr(0, 40) : "unset");
		_environment.Set("HOME", c.home);
		ASSERT_TRUE(FindHomePath(_path));
		EXPECT_EQ(std::string(_path), c.expected);
	}
}

TEST_F(UserFoldersTest, TmpdirLosesOneTrailingSlash)
{
	_environment.Set("TMPDIR", "/x/y/");
	ASSERT_TRUE(FindTemporaryFolderPath(_path));
	EXPECT_STREQ(_path, "/x/y");
	// An absolute TMPDIR is taken as it stands, although /x/y need not exist, and no private
	// folder is made beside it.
	EXPECT_FALSE(fs::exists(Private()));
}

TEST_F(UserFoldersTest, WithoutTmpdirAPrivateFolderIsMadeWithMode0700EvenUnderAWideUmask)
{
	for (const char* tmpdir : {static_cast<const char*>(nullptr), "", "relative"})
	{
		SCOPED_TRACE(tmpdir ? tmpdir : "unset");
		// Each value starts without the folder, so the mode checked below comes from this pass.
		fs::remove_all(Private());
		_environment.Set("TMPDIR", tmpdir);
		// This mask would turn a plain 0700 creation into 0500, so the owner's write bit survives
		// only if the mode is set apart from the mask.
		const mode_t savedMask = umask(0277);
		const Bool found = FindTemporaryFolderPath(_path);
		// The mask belongs to the whole process and is put back before the assertion, which could
		// leave the test early.
		umask(savedMask);
		ASSERT_TRUE(found);
		EXPECT_EQ(std::string(_path), Private());
		EXPECT_EQ(ModeOf(Private()), 0700u);
		// A second request accepts the folder it made.
		EXPECT_TRUE(FindTemporaryFolderPath(_path));
	}
}

TEST_F(UserFoldersTest, APlantedOrOpenTemporaryFolderIsRefused)
{
	_environment.Set("TMPDIR", nullptr);
	const std::string target = _folder.Path() + "/elsewhere";
	struct Case
	{
		const char* name;
		void (*plant)(const std::string& path, const std::string& target);
	};
	// The chmod calls follow the creation because the umask would otherwise trim the requested
	// mode. In the link case the target is a real folder with mode 0700, so the link alone must
	// cause the refusal.
	const Case cases[] = {
		{"open mode", [](const std::string& path, const std::string&) { fs::create_directory(path), chmod(path.c_str(), 0777); }},
		{"group readable", [](const std::string& path, const std::string&) { fs::create_directory(path), chmod(path.c_str(), 0750); }},
		{"link to a private folder",
			[](const std::string& path, const std::string& target) {
				fs::create_directory(target), chmod(target.c_str(), 0700), fs::create_directory_symlink(target, path);
			}},
		{"plain file", [](const std::string& path, const std::string&) { testkit::TemporaryFolder::Write(path, "x"); }},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// remove_all deletes a link without following it, so the link's target needs its own
		// removal.
		fs::remove_all(Private());
		fs::remove_all(target);
		c.plant(Private(), target);
		EXPECT_FALSE(FindTemporaryFolderPath(_path));
	}
}

TEST_F(UserFoldersTest, ConfigurationBaseAndPreferencesFolder)
{
	// This folder is not created: finding the configuration base only builds a path.
	const std::string home = _folder.Path() + "/home";
	_environment.Set("HOME", home.c_str());
	_environment.Set("XDG_CONFIG_HOME", nullptr);
	ASSERT_TRUE(FindConfigBasePath(_path));
	EXPECT_EQ(std::string(_path), home + "/.config");
	// A relative value counts as unset and gives the home fallback again.
	_environment.Set("XDG_CONFIG_HOME", "relative/config");
	ASSERT_TRUE(FindConfigBasePath(_path));
	EXPECT_EQ(std::string(_path), home + "/.config");

	// Missing parents are made private; nothing below "Preferences" is made.
	const std::string config = _folder.Path() + "/deep/config";
	_environment.Set("XDG_CONFIG_HOME", (config + "/").c_str());
	ASSERT_TRUE(MakePreferencesBasePath(_path));
	EXPECT_EQ(std::string(_path), config + "/Preferences");
	EXPECT_TRUE(fs::is_directory(_path));
	EXPECT_EQ(ModeOf(config + "/Preferences"), 0700u);
	EXPECT_EQ(ModeOf(_folder.Path() + "/deep"), 0700u);
	EXPECT_TRUE(fs::is_empty(_path));
	ASSERT_TRUE(MakePreferencesBasePath(_path)) << "an existing folder is fine";

	// A file in the way: no folder.
	const std::string blocked = _folder.Path() + "/blocked";
	testkit::TemporaryFolder::Write(blocked, "x");
	// The base is now a plain file, so no "Preferences" folder can be made below it.
	_environment.Set("XDG_CONFIG_HOME", blocked.c_str());
	EXPECT_FALSE(MakePreferencesBasePath(_path));
}

TEST(UserDirsTest, EntriesOfTheUserDirsFile)
{
	// The lines cover $HOME with and without a tail, an absolute path with a trailing slash,
	// leading blanks with escaped quotes, a relative path, a longer variable name that merely
	// starts with $HOME, a missing closing quote, and a key that merely starts with another key.
	const char* const text = "# written by xdg-user-dirs-update\n"
							 "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
							 "XDG_DOCUMENTS_DIR=\"/data/docs/\"\n"
							 "  XDG_MUSIC_DIR=\"$HOME/My \\\"Music\\\"\"\n"
							 "XDG_PICTURES_DIR=\"$HOME\"\n"
							 "XDG_VIDEOS_DIR=\"relative/videos\"\n"
							 "XDG_TEMPLATES_DIR=\"$HOMEx/t\"\n"
							 "XDG_PUBLICSHARE_DIR=\"/unterminated\n"
							 "XDG_DESKTOP_DIRX=\"/wrong\"\n";
	struct Case
	{
		const char* key;
		const char* expected;
	};
	// A null expectation means the parser returns false. The last key does not occur in the text.
	const Case cases[] = {{"XDG_DESKTOP_DIR", "/home/u/Schreibtisch"}, {"XDG_DOCUMENTS_DIR", "/data/docs"}, {"XDG_MUSIC_DIR", "/home/u/My \"Music\""},
		{"XDG_PICTURES_DIR", "/home/u"}, {"XDG_VIDEOS_DIR", nullptr}, {"XDG_TEMPLATES_DIR", nullptr}, {"XDG_PUBLICSHARE_DIR", nullptr},
		{"XDG_DOWNLOAD_DIR", nullptr}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.key);
		char path[PATH_CAPACITY] = "untouched";
		EXPECT_EQ(ParseUserDirsEntry(text, c.key, "/home/u", path), c.expected != nullptr);
		if (c.expected)
		{
			EXPECT_STREQ(path, c.expected);
		}
	}
}

TEST_F(UserFoldersTest, UserDirsFileElseTheHomeFallback)
{
	const std::string home = _folder.Path() + "/home";
	const std::string config = _folder.Path() + "/config";
	_environment.Set("HOME", home.c_str());
	_environment.Set("XDG_CONFIG_HOME", config.c_str());
	// No user-dirs file exists yet, so the second argument is appended to the home folder.
	ASSERT_TRUE(FindUserDirPath("XDG_DESKTOP_DIR", "Desktop", _path));
	EXPECT_EQ(std::string(_path), home + "/Desktop");

	testkit::TemporaryFolder::Write(config + "/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
	ASSERT_TRUE(FindUserDirPath("XDG_DESKTOP_DIR", "Desktop", _path));
	EXPECT_EQ(std::string(_path), home + "/Bureau");
	// The file has an entry for the desktop only, so another key still takes its fallback.
	ASSERT_TRUE(FindUserDirPath("XDG_DOCUMENTS_DIR", "Documents", _path));
	EXPECT_EQ(std::string(_path), home + "/Documents");
}

// Maps ASCII capitals only, for example 'D' (68) to 68 - 65 + 97 = 100, which is 'd'. One char
// becomes one code point, so the result holds for ASCII paths.
std::vector<UInt32> LowerCodePoints(const std::string& path)
{
	std::vector<UInt32> codes;
	for (const char c : path)
		codes.push_back(UInt32(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
	return codes;
}

TEST(PreferencesNameTest, LastNameAndHashOfTheLowerCasedStartupPath)
{
	struct Case
	{
		const char* startup;
		const char* name;
	};
	// The name is the last path component with ':' turned into '_', then '_' and eight hexadecimal
	// digits. The hash covers the whole path, so two programs called Demo in different folders get
	// different names.
	const Case cases[] = {{"/Applications/Demo", "Demo_73FDE41D"}, {"/opt/Demo", "Demo_29D84CFB"}, {"/tmp/a:b", "a_b_80DA75CE"}, {"", "_00000000"}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.startup);
		const std::vector<UInt32> codes = LowerCodePoints(c.startup);
		char name[64];
		ASSERT_TRUE(FormatPreferencesFolderName(c.startup, HashPreferencesPath(codes.data(), Int(codes.size())), name, sizeof(name)));
		EXPECT_STREQ(name, c.name);
	}
	// Longer than one chunk of code points, and code points above 0xFF.
	std::vector<UInt32> codes(200, 0x1F600);
	std::vector<UInt8> bytes;
	// The hash must equal a CRC over four bytes for each code point, lowest byte first: 0x1F600
	// gives 00 F6 01 00, and 200 of them give 800 bytes.
	for (const UInt32 code : codes)
		for (int shift = 0; shift < 32; shift += 8)
			bytes.push_back(UInt8(code >> shift));
	EXPECT_EQ(HashPreferencesPath(codes.data(), Int(codes.size())), ExtendCrc32cTable(0, bytes.data(), Int(bytes.size())));

	// "Demo_00000000" needs 13 characters and a terminator, so 8 bytes must be refused.
	char small[8];
	EXPECT_FALSE(FormatPreferencesFolderName("/x/Demo", 0, small, sizeof(small)));
}

} // namespace
} // namespace tarvo
