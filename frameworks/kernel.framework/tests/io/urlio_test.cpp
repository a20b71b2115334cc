/*
 * Checks Url-based entry detection and folder creation against real entries in a temporary folder.
 * Tests prepare the tree with std::filesystem or mkfifo, then go through helpers that build a Url
 * from a text, make one call and release the Url before returning. A null error marker means
 * success; a refusal is read back as an error kind and, where the wording matters, from the
 * fixture's lastMessage.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "implementation/io/urlio.h"
#include "tarvo/testkit/temporaryfolder.h"
#include "io/urlfixture.h"

namespace tarvo
{
namespace
{

namespace fs = std::filesystem;

class UrlIoTest : public testing::UrlFixture
{
protected:
	IODETECT Detect(const std::string& text)
	{
		UrlObject* url = MakeUrl(text);
		const IODETECT kind = UrlIoDetect(url);
		ReleaseUrl(url);
		return kind;
	}

	ErrorMarker CreateDirectory(const std::string& path, Bool createParents)
	{
		UrlObject* url = MakeUrl(path);
		const ErrorMarker error = UrlIoCreateDirectory(url, createParents);
		ReleaseUrl(url);
		return error;
	}

	testkit::TemporaryFolder _folder;
	// Must stay below _folder: members are initialised in declaration order and this one reads the
	// folder's path.
	const std::string _root = _folder.Path();
};

TEST_F(UrlIoTest, DetectNamesTheEntryWithoutFollowingLinks)
{
	_folder.Make("file.txt");
	fs::create_directories(_root + "/dir");
	// The target exists and is a directory, so a detection that followed the link would report
	// DIRECTORY instead of LINK.
	fs::create_directory_symlink(_root + "/dir", _root + "/link");
	ASSERT_EQ(mkfifo((_root + "/pipe").c_str(), 0600), 0);
	const struct
	{
		std::string url;
		IODETECT kind;
	} cases[] = {{_root + "/missing", IODETECT::NONEXISTENT}, {_root + "/dir", IODETECT::DIRECTORY}, {_root + "/file.txt", IODETECT::FILE},
		{_root + "/link", IODETECT::LINK}, {_root + "/pipe", IODETECT::OTHER}, {"http://h/x", IODETECT::UNKNOWN},
		{"relative:///dir", IODETECT::UNKNOWN}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.url);
		EXPECT_EQ(Detect(c.url), c.kind);
	}
}

TEST_F(UrlIoTest, MissingParentsAreCreatedFromTheTopDown)
{
	fs::create_directories(_root + "/a");
	EXPECT_EQ(CreateDirectory(_root + "/a/b/c", true), nullptr);
	EXPECT_TRUE(fs::is_directory(_root + "/a/b/c"));
	EXPECT_EQ(CreateDirectory(_root + "/a/d", false), nullptr);
	EXPECT_TRUE(fs::is_directory(_root + "/a/d"));
}

TEST_F(UrlIoTest, CreatingFailsWithoutParentExistingFolderOrPath)
{
	// With createParents false the error names the missing parent x, not the wanted y, and x is
	// not made on the way.
	EXPECT_EQ(KindOf(CreateDirectory(_root + "/x/y", false)), "Io");
	EXPECT_EQ(lastMessage, "Directory file://" + _root + "/x does not exist");
	EXPECT_FALSE(fs::exists(_root + "/x"));

	fs::create_directories(_root + "/there");
	lastMessage.clear();
	EXPECT_EQ(KindOf(CreateDirectory(_root + "/there", true)), "Io") << "mkdir's errno is the cause";

	EXPECT_EQ(KindOf(CreateDirectory("/tarvo-never", true)), "Io");
	EXPECT_EQ(lastMessage, "IoCreateDirectory empty path");
	EXPECT_NE(CreateDirectory("http://h/x", true), nullptr);
}

} // namespace
} // namespace tarvo
