// The module search: the lists cut from the settings, the candidates of a
// fixture folder, the filters, update folders and the search's errors.
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "implementation/objectmodel/modulesearch.h"
#include "objectmodel/xlibfixture.h"

namespace tarvo
{
// Follows the module search from the text of the settings to the modules it registers.
// BuildModuleSearchLists cuts the path, positive and negative settings into lists, and
// SearchModuleFolder walks one folder with them, loads the matching libraries and hands their
// modules to a callback. The fixture's Search joins both steps, and its static callbacks reach the
// running test through _search, so one fixture object can be live at a time. Registered Ids are
// kept in order, and since alpha and beta have different lists, the tests read from them which
// libraries loaded and when.
extern Bool g_moduleDiagnostic;
}

namespace tarvo::xlibtest
{
namespace
{

TEST(ModuleSearchListTest, SettingsAreCutAtEverySemicolon)
{
	// A semicolon ends an entry and does not open a new one: "a;" gives one entry and ";" gives
	// one empty entry, while "a;;b" keeps the empty one in the middle. Blanks belong to the entry.
	struct Case
	{
		const char* text;
		std::vector<std::string> entries;
	} cases[] = {
		{"", {}},
		{"a;b", {"a", "b"}},
		{"a;", {"a"}},
		{"a;;b", {"a", "", "b"}},
		{" a ; b", {" a ", " b"}},
		{";", {""}},
	};
	for (const Case& c : cases)
	{
		std::vector<std::string> entries;
		ForEachListEntry(c.text, [&](const char* entry, Int length) {
			entries.emplace_back(entry, size_t(length));
			// Returning true lets the walk go on to the next entry.
			return true;
		});
		EXPECT_EQ(entries, c.entries) << c.text;
	}
}

TEST(ModuleSearchListTest, PathEntriesBecomeFileUrlsAndNamesStayAsGiven)
{
	ModuleSearchLists lists;
	KernelError error;
	// The trailing slash of "/a/b/" is dropped and the final semicolon adds no third folder. A
	// null setting gives an empty list.
	ASSERT_TRUE(BuildModuleSearchLists(&lists, "/a/b/;/c;", "x;Y", nullptr, &error));
	ASSERT_EQ(lists._folderCount, 2);
	EXPECT_EQ(UrlText(lists._folders[0]), "file:///a/b");
	EXPECT_EQ(UrlText(lists._folders[1]), "file:///c");
	ASSERT_EQ(lists._positives._count, 2);
	EXPECT_STREQ(lists._positives._texts[1], "Y");
	EXPECT_EQ(lists._negatives._count, 0);

	// Ten characters beyond the capacity, so the entry cannot fit and the build fails instead of
	// cutting it short.
	std::string tooLong(PATH_CAPACITY + 10, 'p');
	ModuleSearchLists bad;
	EXPECT_FALSE(BuildModuleSearchLists(&bad, tooLong.c_str(), nullptr, nullptr, &error));
	EXPECT_EQ(error._kind, KERNELERROR::ILLEGAL_ARGUMENT);
}

class ModuleSearchTest : public XlibFixture
{
protected:
	ModuleSearchTest()
	{
		_search = this;
		// An application name without a leading "upd_" selects ordinary .xlib files; the update
		// test replaces it.
		_application = "/opt/Setup.app";
	}
	~ModuleSearchTest() override
	{
		// The flag is global and would otherwise make later searches print their diagnostic line.
		g_moduleDiagnostic = false;
		_search = nullptr;
	}

	// Answers for the application folder only. Emptying _application makes it fail, which is how a
	// test produces an error from the service.
	static Bool GetFolderUrl(FOLDERKIND kind, ModuleUrl* url, KernelError* error)
	{
		if (kind != FOLDERKIND::APPLICATION || _search->_application.empty())
		{
			error->Set(KERNELERROR::ILLEGAL_STATE, "no folder");
			return false;
		}
		return url->SetPath(_search->_application.c_str(), Int(_search->_application.size()));
	}

	static Bool Register(ModuleEntity* module)
	{
		// Stored as a string of its own, so the comparison does not depend on the library staying
		// loaded.
		_search->_registered.emplace_back(module->_id.GetCString());
		return true;
	}

	// Searches each folder of the path setting as the start does.
	Bool Search(const std::string& path, const char* positives = nullptr, const char* negatives = nullptr)
	{
		ModuleSearchLists lists;
		// EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
		// returns a value.
		EXPECT_TRUE(BuildModuleSearchLists(&lists, path.c_str(), positives, negatives, &_error));
		const ModuleSearchServices services{&GetFolderUrl, &Register};
		// The first folder that fails ends the loop; later ones are not visited, and _error holds
		// the cause.
		for (Int index = 0; index < lists._folderCount; ++index)
			if (!SearchModuleFolder(lists, lists._folders[index], services, &_error))
				return false;
		return true;
	}

	static inline ModuleSearchTest* _search = nullptr;
	std::string _application;
	std::vector<std::string> _registered;
	KernelError _error;
};

// Each library's list ends with its own core copy's framework module.
const std::vector<std::string> ALPHA = {"net.tarvo.test.alpha", "net.tarvo.test.alphaextra", "net.tarvo.test.alphaframework",
	"net.tarvo.core.framework"};
const std::vector<std::string> BETA = {"net.tarvo.test.beta", "net.tarvo.core.framework"};

// Flattens the lists in the order given: Join({ALPHA, BETA, BETA}) has 4 + 2 + 2 = 8 Ids.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts)
{
	std::vector<std::string> all;
	for (const auto& part : parts)
		all.insert(all.end(), part.begin(), part.end());
	return all;
}

TEST_F(ModuleSearchTest, CandidatesLoadInByteOrderWithSubFoldersDepthFirst)
{
	// Three of the six files are candidates. The extension is compared without case, so Foo.XLIB
	// counts, while a leading dot, a further suffix and a bare "xlib" are passed over without a
	// warning.
	CopyLibrary("beta", "root/b_sub/Beta.xlib");
	CopyLibrary("alpha", "root/Foo.XLIB");
	CopyLibrary("beta", "root/c.xlib");
	CopyLibrary("alpha", "root/.hidden.xlib");
	CopyLibrary("alpha", "root/foo.xlib.bak");
	CopyLibrary("alpha", "root/xlib");
	std::vector<std::string> lines;
	lines = CaptureLines([&] { EXPECT_TRUE(Search(_folder.Path() + "/root")) << _error.GetText(); });
	// "Foo.XLIB" < "b_sub" < "c.xlib" as bytes.
	EXPECT_EQ(_registered, Join({ALPHA, BETA, BETA}));
	EXPECT_TRUE(lines.empty());
	EXPECT_EQ(GetModuleLibraryCount(), 3);
}

TEST_F(ModuleSearchTest, BrokenLibrariesAreWarnedAboutAndPassedOver)
{
	const std::string broken = _folder.Make("root/a_broken.xlib", "text\n");
	const std::string noList = CopyLibrary("nosymbol", "root/b_nolist.xlib");
	CopyLibrary("beta", "root/c.xlib");
	// The search still succeeds: each broken library costs one warning, and the one after them is
	// loaded.
	const auto lines = CaptureLines([&] { EXPECT_TRUE(Search(_folder.Path() + "/root")); });
	EXPECT_EQ(_registered, BETA);
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_TRUE(StartsWith(lines[0], "WARNING: ") && Contains(lines[0], "Could not load dll. Error code: " + broken)) << lines[0];
	EXPECT_TRUE(Contains(lines[1], "Could not find symbol g_privateModules in dll. (file://" + noList + ")")) << lines[1];
}

TEST_F(ModuleSearchTest, NameFiltersCompareWholeNamesWithoutCase)
{
	CopyLibrary("alpha", "one/foo.xlib");
	CopyLibrary("alpha", "one/FOO.xlib");
	CopyLibrary("beta", "one/foobar.xlib");
	CopyLibrary("beta", "two/deep/BAR.xlib");
	CopyLibrary("alpha", "two/bar.xlib");
	const std::string both = _folder.Path() + "/one;" + _folder.Path() + "/two";
	// The negative "foo" removes foo.xlib and FOO.xlib but not foobar.xlib, which leaves one beta
	// from the first folder, then alpha and beta from the second.
	EXPECT_TRUE(Search(both, nullptr, "foo"));
	EXPECT_EQ(_registered, Join({BETA, ALPHA, BETA}));

	_registered.clear();
	EXPECT_TRUE(Search(both, "bar", nullptr));
	EXPECT_EQ(_registered, Join({ALPHA, BETA})) << "bar.xlib < deep/ as bytes";
}

TEST_F(ModuleSearchTest, UpdateFoldersLoadOnlyUpdateLibraries)
{
	CopyLibrary("alpha", "root/a.xlib");
	CopyLibrary("beta", "root/b.XLIB_UPD");
	CopyLibrary("alpha", "root/._c.xlib_upd");
	// The "upd_" prefix turns the choice round: a.xlib is left out and b.XLIB_UPD loads, while the
	// name with a leading dot stays excluded.
	_application = "/opt/upd_Setup.app";
	EXPECT_TRUE(Search(_folder.Path() + "/root"));
	EXPECT_EQ(_registered, BETA);

	_registered.clear();
	_application.clear();
	EXPECT_FALSE(Search(_folder.Path() + "/root"));
	EXPECT_STREQ(_error.GetText(), "no folder");
	EXPECT_TRUE(_registered.empty());
}

TEST_F(ModuleSearchTest, AMissingFolderEndsTheSearchAndTwiceListedFoldersLoadTwice)
{
	CopyLibrary("beta", "root/b.xlib");
	const std::string root = _folder.Path() + "/root";
	// Folders are not compared with each other, so the same file is loaded and registered once for
	// each mention.
	EXPECT_TRUE(Search(root + ";" + root));
	EXPECT_EQ(_registered, Join({BETA, BETA}));
	EXPECT_EQ(GetModuleLibraryCount(), 2);

	_registered.clear();
	// The missing folder comes first, so the good one after it is never reached.
	EXPECT_FALSE(Search(_folder.Path() + "/missing;" + root));
	EXPECT_EQ(_error._kind, KERNELERROR::IO);
	EXPECT_TRUE(Contains(_error.GetText(), "(file://" + _folder.Path() + "/missing)")) << _error.GetText();
	EXPECT_TRUE(_registered.empty());
}

TEST_F(ModuleSearchTest, AThousandFoldersDeepIsSearched)
{
	std::string path = _folder.Path() + "/root";
	ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
	for (int depth = 0; depth < 1000; ++depth)
	{
		path += "/d";
		ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << depth;
	}
	std::ifstream source(BuiltLibrary("beta"), std::ios::binary);
	// The temporary stream is destroyed at the end of this statement, which flushes and closes the
	// library before the search opens it.
	std::ofstream(path + "/b.xlib", std::ios::binary) << source.rdbuf();
	EXPECT_TRUE(Search(_folder.Path() + "/root")) << _error.GetText();
	EXPECT_EQ(_registered, BETA);
}

TEST_F(ModuleSearchTest, DiagnosticLineNamesTheLibrarysOwnModules)
{
	const std::string path = CopyLibrary("alpha", "root/a.xlib");
	g_moduleDiagnostic = true;
	const auto lines = CaptureLines([&] { EXPECT_TRUE(Search(_folder.Path() + "/root")); });
	// The modules of alpha's list that are left out are alphaframework, defined with the
	// FRAMEWORK_MODULE flag, and the core's framework module.
	EXPECT_EQ(lines, (std::vector<std::string>{"Loading file://" + path + " with module(s) net.tarvo.test.alpha net.tarvo.test.alphaextra"}));
}

} // namespace
} // namespace tarvo::xlibtest
