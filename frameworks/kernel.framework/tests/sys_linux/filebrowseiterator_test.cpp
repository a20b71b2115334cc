// The file-system folder browser: byte order, lstat flags, errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sys_linux/filebrowseiterator.h"
#include "tarvo/testkit/temporaryfolder.h"

namespace tarvo
{
namespace
{

ModuleUrl Folder(const std::string& path)
{
	ModuleUrl url;
	EXPECT_TRUE(url.SetPath(path.c_str(), Int(path.size())));
	return url;
}

TEST(FileBrowseIteratorTest, EntriesComeInByteOrderWithTheirFlags)
{
	testkit::TemporaryFolder folder;
	for (const char* name : {"b", "B", "a.xlib", ".dot", "\xc3\xa4", "Z/inner"})
		folder.Make(name);
	ASSERT_EQ(symlink((folder.Path() + "/Z").c_str(), (folder.Path() + "/link").c_str()), 0);
	FileBrowseIterator browser;
	KernelError error;
	ASSERT_TRUE(browser.Open(Folder(folder.Path()), &error)) << error.GetText();
	std::vector<std::pair<std::string, UInt32>> entries;
	while (browser.HasEntry())
	{
		EXPECT_EQ(std::string(browser.GetCurrentPath()._path), folder.Path() + "/" + browser.GetCurrentPath().GetName());
		entries.emplace_back(browser.GetCurrentPath().GetName(), browser.IoGetFlags());
		ASSERT_TRUE(browser.GetNext(&error));
	}
	EXPECT_EQ(entries, (std::vector<std::pair<std::string, UInt32>>{
						   {".dot", 0x108}, {"B", 0}, {"Z", 0x1}, {"a.xlib", 0}, {"b", 0}, {"link", 0x20}, {"\xc3\xa4", 0}}));
}

TEST(FileBrowseIteratorTest, MissingFoldersFilesAndOtherSchemesFail)
{
	testkit::TemporaryFolder folder;
	const std::string file = folder.Make("file");
	ModuleUrl other = Folder(folder.Path());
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

} // namespace
} // namespace tarvo
