// The file-system folder browser: byte order, lstat flags, errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <vector>

#include "sys_linux/filebrowseiterator.h"
#include "tarvo/testkit/temporaryfolder.h"

namespace tarvo
{
namespace
{

// A path that is refused is recorded as a failure but does not end the test, because an ASSERT
// cannot be used in a function that returns a value.
ModuleUrl Folder(const std::string& path)
{
	ModuleUrl url;
	EXPECT_TRUE(url.SetPath(path.c_str(), Int(path.size())));
	return url;
}

TEST(FileBrowseIteratorTest, EntriesComeInByteOrderWithTheirFlags)
{
	testkit::TemporaryFolder folder;
	// Made out of order on purpose. "Z/inner" creates the folder Z with a file in it, and that
	// file must not appear in the listing of the parent.
	for (const char* name : {"b", "B", "a.xlib", ".dot", "\xc3\xa4", "Z/inner"})
		folder.Make(name);
	ASSERT_EQ(symlink((folder.Path() + "/Z").c_str(), (folder.Path() + "/link").c_str()), 0);
	FileBrowseIterator browser;
	KernelError error;
	ASSERT_TRUE(browser.Open(Folder(folder.Path()), &error)) << error.GetText();
	std::vector<std::pair<std::string, UInt32>> entries;
	// Open already stands on the first entry, so the loop steps at its end. Stepping past the last
	// entry also returns true; HasEntry is what ends the walk.
	while (browser.HasEntry())
	{
		EXPECT_EQ(std::string(browser.GetCurrentPath()._path), folder.Path() + "/" + browser.GetCurrentPath().GetName());
		entries.emplace_back(browser.GetCurrentPath().GetName(), browser.IoGetFlags());
		ASSERT_TRUE(browser.GetNext(&error));
	}
	// Bytes compare as unsigned: '.' is 0x2E, 'B' 0x42, 'Z' 0x5A, 'a' 0x61, and 0xC3 comes last,
	// where a signed comparison would put it first. The link to Z has 0x20 without the folder's
	// 0x1, so the flags describe the link and not its target.
	EXPECT_EQ(entries, (std::vector<std::pair<std::string, UInt32>>{
						   {".dot", 0x108}, {"B", 0}, {"Z", 0x1}, {"a.xlib", 0}, {"b", 0}, {"link", 0x20}, {"\xc3\xa4", 0}}));
}

TEST(FileBrowseIteratorTest, MissingFoldersFilesAndOtherSchemesFail)
{
	testkit::TemporaryFolder folder;
	const std::string file = folder.Make("file");
	ModuleUrl other = Folder(folder.Path());
	// The path still names an existing folder, so the scheme alone causes the refusal.
	ASSERT_TRUE(other.SetScheme("memory"));
	struct Case
	{
		ModuleUrl url;
		std::string message;
	} cases[] = {
		{Folder(folder.Path() + "/missing"), "No such file or directory (file://" + folder.Path() + "/missing)"},
		{Folder(file), "Not a directory (file://" + file + ")"},
		{other, "Url is not URLSCHEME_FILESYSTEM. (memory://" + folder.Path() + ")"},
	};
	for (const Case& c : cases)
	{
		FileBrowseIterator browser;
		KernelError error;
		EXPECT_FALSE(browser.Open(c.url, &error));
		EXPECT_EQ(error._kind, KERNELERROR::IO);
		EXPECT_EQ(std::string(error.GetText()), c.message);
		EXPECT_FALSE(browser.HasEntry());
	}
}

TEST(FileBrowseIteratorTest, AnEmptyFolderHasNoEntry)
{
	testkit::TemporaryFolder folder;
	FileBrowseIterator browser;
	KernelError error;
	ASSERT_TRUE(browser.Open(Folder(folder.Path()), &error));
	EXPECT_FALSE(browser.HasEntry());
}

// Lowers the entry limit while it lives.
class EntryLimit
{
public:
	// The limit is a global, so guards that overlap must end in reverse order for the first value
	// to come back.
	explicit EntryLimit(Int limit) : _saved(internal::folderEntryLimit) { internal::folderEntryLimit = limit; }
	~EntryLimit() { internal::folderEntryLimit = _saved; }
	// A copy would write the saved limit back a second time, possibly over the value of a later
	// guard.
	EntryLimit(const EntryLimit&) = delete;
	EntryLimit& operator=(const EntryLimit&) = delete;

private:
	Int _saved;
};

TEST(FolderNamesTest, AFolderIsReadUpToTheLimitAndRefusedBeyondIt)
{
	testkit::TemporaryFolder folder;
	for (const char* name : {"c", "a", "b"})
		folder.Make(name);
	// The folder holds three entries: a limit of 3 is still enough, which also shows that "." and
	// ".." are not counted, while 2 refuses the whole folder instead of cutting the list.
	const struct
	{
		Int _limit;
		FolderNames::RESULT _result;
		Int _count;
	} cases[] = {{3, FolderNames::RESULT::OK, 3}, {2, FolderNames::RESULT::TOO_MANY, 0}};
	for (const auto& c : cases)
	{
		EntryLimit limit(c._limit);
		FolderNames names;
		int code = 0;
		EXPECT_EQ(names.Read(folder.Path().c_str(), &code), c._result) << c._limit;
		ASSERT_EQ(names.GetCount(), c._count) << "a refused folder leaves no names";
		if (c._count == 3)
		{
			EXPECT_EQ(std::vector<std::string>({names[0], names[1], names[2]}), std::vector<std::string>({"a", "b", "c"}));
		}
	}

	// The same refusal seen through the browser, which turns TOO_MANY into an Io error with a text
	// of its own.
	EntryLimit limit(2);
	FileBrowseIterator browser;
	KernelError error;
	EXPECT_FALSE(browser.Open(Folder(folder.Path()), &error));
	EXPECT_EQ(error._kind, KERNELERROR::IO);
	EXPECT_EQ(std::string(error.GetText()), "Folder file://" + folder.Path() + " has too many entries.");
	EXPECT_FALSE(browser.HasEntry());
}

TEST(FolderNamesTest, AFolderThatCannotBeOpenedGivesItsErrnoAndNoNames)
{
	testkit::TemporaryFolder folder;
	// One object serves all three reads, an empty folder, one entry and a failure, so names left
	// over from an earlier read would show in the counts.
	FolderNames names;
	int code = 0;
	ASSERT_EQ(names.Read(folder.Path().c_str(), &code), FolderNames::RESULT::OK);
	folder.Make("x");
	ASSERT_EQ(names.Read(folder.Path().c_str(), &code), FolderNames::RESULT::OK);
	ASSERT_EQ(names.GetCount(), 1);
	EXPECT_EQ(names.Read((folder.Path() + "/missing").c_str(), &code), FolderNames::RESULT::CANNOT_OPEN);
	EXPECT_EQ(code, ENOENT);
	EXPECT_EQ(names.GetCount(), 0) << "the names of the earlier read are gone";
}

} // namespace
} // namespace tarvo
