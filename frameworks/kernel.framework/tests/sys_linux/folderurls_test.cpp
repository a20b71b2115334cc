/*
 * Checks how the application's folders are found, cached and shown. The start paths come from the
 * command line and the executable's place in a bundle, and are stored in the ApplicationGlobals
 * record; later requests by kind read that record, the environment or the cached Urls. The fixture
 * points all of these into a temporary folder, and tests that run several cases clear the record
 * in between where a stored value would hide the next one. Other tests append names to Urls and
 * reveal them in the file browser, with the random source, the String table or the spawner
 * replaced for a while.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "sys_linux/folderurlfixture.h"
#include "sys_linux/filebrowser.h"
#include "sys_linux/kernelrandom.h"

namespace tarvo
{
namespace
{

namespace fs = std::filesystem;

class FolderUrlsTest : public testing::FolderUrlFixture
{
protected:
	void RunInitStartPaths(std::vector<const char*> arguments)
	{
		// SetCommandLine keeps the pointer and copies nothing, so the vector must live in the
		// fixture and not in the parameter.
		_arguments = arguments;
		SetCommandLine(Int32(_arguments.size()), const_cast<char**>(_arguments.data()));
		_initError = InitStartPaths();
	}

	std::vector<std::string> StoredArguments() const
	{
		std::vector<std::string> texts;
		for (Int i = 0; i < _globals._arguments.GetCount(); ++i)
		{
			String* argument = const_cast<BaseArray<String*>&>(_globals._arguments).GetFirst()[i];
			// Take uses up a reference, so one is added first and the globals keep theirs.
			AddReference(argument);
			texts.push_back(Take(argument));
		}
		return texts;
	}

	std::vector<const char*> _arguments;
	ErrorMarker _initError = nullptr;
};

TEST_F(FolderUrlsTest, StartPathsLieInsideOrBesideTheBundle)
{
	for (const Bool outside : {false, true})
	{
		SCOPED_TRACE(outside ? "beside" : "inside");
		// Drops the arguments and folders of the previous round before the start paths are set up
		// again.
		ClearApplicationGlobals(_globals);
		resourceOutsideBundle = outside;
		RunInitStartPaths({"Demo", "-language=de", "a b"});
		EXPECT_EQ(_initError, nullptr);
		// The program name, argument 0, is not stored.
		EXPECT_EQ(StoredArguments(), (std::vector<std::string>{"-language=de", "a b"}));
		const std::string bundle = _root + "/apps/Demo.app";
		// The flag moves resource and corelibs alone, from inside Demo.app to the folder beside
		// it. Executable, application and startup stay the same in both rounds.
		const std::string base = outside ? _root + "/apps" : bundle;
		EXPECT_EQ(FolderPath(FOLDERKIND::EXECUTABLE), bundle + "/Contents/MacOS/Demo");
		EXPECT_EQ(FolderPath(FOLDERKIND::APPLICATION), bundle);
		EXPECT_EQ(FolderPath(FOLDERKIND::STARTUP), _root + "/apps");
		EXPECT_EQ(FolderPath(FOLDERKIND::RESOURCE), base + "/resource");
		EXPECT_EQ(FolderPath(FOLDERKIND::CORELIBS), base + "/corelibs");
	}
	EXPECT_EQ(Take(GetBundlePath()), _root + "/apps/Demo.app");
}

TEST_F(FolderUrlsTest, AnArgumentThatIsNotUtf8EndsTheStartWithoutFolders)
{
	// 0xC3 opens a two-byte UTF-8 sequence that never gets its second byte. The arguments are
	// taken in order, so "ok" is already stored, "never" is not reached and no folder is set.
	RunInitStartPaths({"Demo", "ok", "bad\xC3", "never"});
	EXPECT_NE(_initError, nullptr);
	EXPECT_EQ(StoredArguments(), std::vector<std::string>{"ok"});
	EXPECT_FALSE(_globals._application);
	EXPECT_FALSE(_globals._resource);
}

TEST_F(FolderUrlsTest, WithoutABundleTheBundlePathIsEmpty)
{
	internal::executablePathOverride = "/nonexistent/tarvo/exe";
	EXPECT_EQ(Take(GetBundlePath()), "");
}

TEST_F(FolderUrlsTest, EveryKindGivesItsFolder)
{
	// The startup path feeds both STARTUP and the name of the PREFS folder.
	SetStartup("/Applications/Demo");
	fs::create_directories(_root + "/home/Desktop");
	const std::string prefsRoot = _root + "/config/Preferences/TARVO";
	// TMPDIR is set with a closing slash, which the result no longer has. Documents is answered
	// although the test does not create it.
	const struct
	{
		FOLDERKIND kind;
		std::string path;
	} cases[] = {{FOLDERKIND::TEMPORARY, _root + "/tmp"}, {FOLDERKIND::PREFS, prefsRoot + "/Demo_73FDE41D"}, {FOLDERKIND::GLOBAL_PREFS, prefsRoot},
		{FOLDERKIND::DESKTOP, _root + "/home/Desktop"}, {FOLDERKIND::HOME, _root + "/home"}, {FOLDERKIND::DOCUMENTS, _root + "/home/Documents"},
		{FOLDERKIND::APPLICATIONS, "/opt"}, {FOLDERKIND::STARTUP, "/Applications/Demo"}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(Int32(c.kind));
		EXPECT_EQ(FolderPath(c.kind), c.path);
	}
	// Asking for the preferences creates their parent as a side effect, but the TARVO folder below
	// it is left to be made by others.
	EXPECT_TRUE(fs::is_directory(_root + "/config/Preferences")) << "only Preferences is created";
	EXPECT_FALSE(fs::exists(prefsRoot));
}

TEST_F(FolderUrlsTest, ThePreferencesNameHashesTheLowerCasedStartupPath)
{
	// The name is the last part of the startup path plus eight hex digits from the whole path, so
	// two folders called Demo get different preferences. A ':' becomes '_', and without a startup
	// path the name is empty and the digits are zero.
	const struct
	{
		const char* startup;
		const char* name;
	} cases[] = {{"/Applications/Demo", "Demo_73FDE41D"}, {"/opt/Demo", "Demo_29D84CFB"}, {"/tmp/a:b", "a_b_80DA75CE"}, {nullptr, "_00000000"}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.startup ? c.startup : "empty");
		// The PREFS Url is cached in the globals; without this the second case would answer with
		// the first one's name.
		ClearApplicationGlobals(_globals);
		if (c.startup)
			SetStartup(c.startup);
		EXPECT_EQ(FolderPath(FOLDERKIND::PREFS), _root + "/config/Preferences/TARVO/" + c.name);
	}
}

TEST_F(FolderUrlsTest, CachedKindsAnswerTheSameUrlWithoutAskingAgain)
{
	fs::create_directories(_root + "/home/Desktop");
	for (const FOLDERKIND kind : {FOLDERKIND::TEMPORARY, FOLDERKIND::PREFS, FOLDERKIND::DESKTOP})
	{
		SCOPED_TRACE(Int32(kind));
		const Result<UrlObject*> first = GetFolderUrlByKind(kind);
		_environment.Set("TMPDIR", "/elsewhere");
		_environment.Set("XDG_CONFIG_HOME", (_root + "/other").c_str());
		_environment.Set("HOME", (_root + "/other").c_str());
		const Result<UrlObject*> second = GetFolderUrlByKind(kind);
		EXPECT_NE(first._value, nullptr);
		// Compares the pointers and not the texts: from the second kind on, the environment
		// already holds the changed values, so only the identity of the Url shows the cache. Both
		// calls hand out a reference, hence two releases.
		EXPECT_EQ(first._value, second._value);
		ReleaseUrl(first._value);
		ReleaseUrl(second._value);
	}
	// An empty cached Url is computed again.
	UrlObject* empty = nullptr;
	MakeUrlWritable(&empty, true);
	// The record holds a reference of its own, so the local one can go. The next request reads
	// TMPDIR again, which the loop above left at "/elsewhere".
	_globals._temporary = Url(empty);
	ReleaseUrl(empty);
	EXPECT_EQ(FolderPath(FOLDERKIND::TEMPORARY), "/elsewhere");
}

TEST_F(FolderUrlsTest, NoGlobalsOrAKindAbove11StopsWithTheEmptyUrl)
{
	// The first round asks for a valid kind without globals, the second for kind 12 with them.
	// Both leave the error null, so a caller has to test the value as well.
	for (const Bool withGlobals : {false, true})
	{
		applicationGlobals = withGlobals ? &_globals : nullptr;
		Result<UrlObject*> folder{nullptr, nullptr};
		const std::string output = Capture([&] { folder = GetFolderUrlByKind(withGlobals ? FOLDERKIND(12) : FOLDERKIND::HOME); });
		EXPECT_TRUE(IsStop(output, "Stop")) << output;
		EXPECT_EQ(folder._error, nullptr);
		EXPECT_EQ(folder._value, nullptr);
	}
}

TEST_F(FolderUrlsTest, AForeignPrivateTemporaryFolderIsRefused)
{
	testkit::TemporaryFolder parent;
	const char* savedParent = internal::privateTemporaryParent;
	internal::privateTemporaryParent = parent.Path().c_str();
	// Without TMPDIR the choice falls on a folder named after the user id below the private
	// parent.
	_environment.Set("TMPDIR", nullptr);
	const std::string privateFolder = parent.Path() + "/tarvo-" + std::to_string(getuid());
	// The folder belongs to the same user; its mode, open to group and others, is what gets it
	// refused. Once it is 0700 the same request succeeds, so a refusal is not cached.
	ASSERT_EQ(mkdir(privateFolder.c_str(), 0755), 0);
	const Result<UrlObject*> refused = GetFolderUrlByKind(FOLDERKIND::TEMPORARY);
	EXPECT_EQ(KindOf(refused._error), "IllegalState");
	EXPECT_EQ(refused._value, nullptr);
	ASSERT_EQ(chmod(privateFolder.c_str(), 0700), 0);
	EXPECT_EQ(FolderPath(FOLDERKIND::TEMPORARY), privateFolder);
	internal::privateTemporaryParent = savedParent;
}

TEST_F(FolderUrlsTest, UniqueUrlsAppendANewIdentifier)
{
	UrlObject* base = MakeUrl("/var/data");
	const Result<UrlObject*> first = MakeUniqueUrl(base);
	const Result<UrlObject*> second = MakeUniqueUrl(base);
	ASSERT_EQ(first._error, nullptr);
	ASSERT_EQ(second._error, nullptr);
	const std::string a = SystemPathOf(first._value);
	const std::string b = SystemPathOf(second._value);
	// "/var/data/" has 10 characters and the identifier 36, which makes 46.
	EXPECT_EQ(a.size(), std::string("/var/data/").size() + 36);
	EXPECT_EQ(a.rfind("/var/data/", 0), 0u);
	EXPECT_NE(a, b);
	EXPECT_EQ(SystemPathOf(base), "/var/data") << "the base stays";
	ReleaseUrl(first._value);
	ReleaseUrl(second._value);
	ReleaseUrl(base);
}

// Without random bytes the reason is the system's, not a lack of memory.
TEST_F(FolderUrlsTest, NoRandomBytesForAUniqueUrlIsNoOutOfMemory)
{
	UrlObject* base = MakeUrl("/var/data");
	// The real source is put back right after the call, before the assertions, because a failed
	// ASSERT leaves the test at once.
	auto* const saved = internal::getRandom;
	internal::getRandom = [](void*, size_t, unsigned int) -> ssize_t {
		errno = EIO;
		return -1;
	};
	const Result<UrlObject*> refused = MakeUniqueUrl(base);
	internal::getRandom = saved;
	ASSERT_NE(refused._error, nullptr);
	EXPECT_NE(KindOf(refused._error), "OutOfMemory");
	EXPECT_EQ(refused._value, nullptr);
	ReleaseUrl(base);
}

TEST_F(FolderUrlsTest, AppendingANameWithASlashFails)
{
	UrlObject* base = MakeUrl("/var");
	// A name must be a single path part; with the slash it would add two levels.
	String* name = Text("a/b");
	const Result<UrlObject*> appended = AppendUrlName(base, name);
	EXPECT_EQ(KindOf(appended._error), "IllegalArgument");
	EXPECT_EQ(appended._value, nullptr);
	Release(name);
	ReleaseUrl(base);
}

// Whichever of its allocations fails, appending gives the named Url or an
// error, never the base itself.
StringInterfaceTable stringsBeforeRefusal;

// The first String is refused; later ones are made.
String* RefuseTheFirstString(const SourceLocation* /*location*/)
{
	// Puts the real function back from inside the call, so exactly one String is refused.
	stringInterfaceTable.Create = stringsBeforeRefusal.Create;
	return nullptr;
}

TEST_F(FolderUrlsTest, ANameWhoseTextCannotBeMadeFailsRatherThanGivingTheBase)
{
	UrlObject* base = MakeUrl("/var/data");
	// The copy must be taken before the swap, since the refusing function reads the real Create
	// from it. The whole table is put back after the call, even if no String was asked for.
	stringsBeforeRefusal = stringInterfaceTable;
	stringInterfaceTable.Create = &RefuseTheFirstString;
	const Result<UrlObject*> appended = AppendUrlName(base, "UnicodeData.txt");
	stringInterfaceTable = stringsBeforeRefusal;
	EXPECT_EQ(KindOf(appended._error), "OutOfMemory");
	EXPECT_EQ(appended._value, nullptr);
	ReleaseUrl(base);
}

TEST_F(FolderUrlsTest, ANullBaseStandsForTheSharedEmptyUrl)
{
	String* name = Text("n");
	const Result<UrlObject*> missing = AppendUrlName(nullptr, name);
	EXPECT_EQ(KindOf(missing._error), "Nullptr") << "no shared empty Url is bound";
	UrlObject* empty = nullptr;
	MakeUrlWritable(&empty, true);
	// Binds a Url owned by this test, and the binding is cleared right after the call, before that
	// Url is released.
	urlInterfaceBinding._defaultObject = empty;
	const Result<UrlObject*> appended = AppendUrlName(nullptr, name);
	urlInterfaceBinding._defaultObject = nullptr;
	EXPECT_EQ(appended._error, nullptr);
	EXPECT_EQ(SchemeOf(appended._value), "relative");
	EXPECT_EQ(PathOf(appended._value), "n");
	EXPECT_EQ(PathOf(empty), "") << "the shared Url stays empty";
	ReleaseUrl(appended._value);
	ReleaseUrl(empty);
	Release(name);
}

std::vector<std::vector<std::string>> revealed;

// Starts at argv[1], so a record is the program and its target without the repeated program name.
int RecordReveal(pid_t* child, const char* program, char* const argv[])
{
	std::vector<std::string> call{program};
	for (char* const* argument = argv + 1; *argument; ++argument)
		call.emplace_back(*argument);
	revealed.push_back(call);
	*child = 0x7FFFFFF0;
	return 0;
}

TEST_F(FolderUrlsTest, RevealShowsTheFolderOfAFileOrTheEscapedUrl)
{
	internal::SpawnFunction* const saved = internal::spawnFileBrowser;
	internal::spawnFileBrowser = &RecordReveal;
	revealed.clear();
	const std::string odd = _folder.Make("a; b $(rm -rf x)/file.txt");
	const std::string oddFolder = fs::path(odd).parent_path().string();
	// A file-system Url reaches the program as a plain path with its odd characters untouched.
	// With another scheme the Url text is passed, escaped: the space becomes %20 and '#' becomes
	// %23.
	const struct
	{
		std::string url;
		std::string shown;
	} cases[] = {{odd, oddFolder}, {oddFolder, oddFolder}, {"x://h/a b#c", "x://h/a%20b%23c"}};
	for (const auto& c : cases)
	{
		UrlObject* url = MakeUrl(c.url);
		EXPECT_EQ(RevealInFileBrowser(url), nullptr);
		ReleaseUrl(url);
	}
	internal::spawnFileBrowser = saved;
	ASSERT_EQ(revealed.size(), 3u);
	for (size_t i = 0; i < 3; ++i)
		EXPECT_EQ(revealed[i], (std::vector<std::string>{"xdg-open", cases[i].shown}));
	EXPECT_EQ(ReturnNullHook(true), nullptr);
}

} // namespace
} // namespace tarvo
