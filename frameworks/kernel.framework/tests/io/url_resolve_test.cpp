// Dot segments resolved through the Url's naming, and the connections'
// default normalisation built on it.
#include <gtest/gtest.h>

#include <string>

#include "implementation/io/urlresolve.h"
#include "io/urlfixture.h"

namespace tarvo
{
namespace
{

class UrlResolveTest : public testing::UrlFixture
{
protected:
	// A Url of the path without scheme; one reference.
	static UrlObject* SchemelessUrl(const char* path)
	{
		// Setting only the path on a fresh record leaves the scheme empty.
		UrlObject* url = nullptr;
		MakeUrlWritable(&url, true);
		String* text = Text(path);
		EXPECT_EQ(urlInterfaceTable.SetPath(url, text), nullptr);
		Release(text);
		return url;
	}
};

TEST_F(UrlResolveTest, DotSegmentsAreResolved)
{
	struct Case
	{
		const char* text;
		const char* resolved;
		const char* message;
	};
	// A name is dropped by the .. after it, so a/./b/../c goes through a, a/b and a to a/c.
	// Reaching the root exactly is fine, as in /a/.., but one step more is an error. Three dots
	// are an ordinary name. Inside a zip Url only the outer path is resolved, and the embedded Url
	// stays.
	const Case cases[] = {{"file:///a/./b/../c", "file:///a/c", ""}, {"file:///a/b/..", "file:///a", ""}, {"file:///a//b", "file:///a/b", ""},
		{"file:///./a", "file:///a", ""}, {"file:///a/b//", "file:///a/b", ""}, {"file:///a/../b", "file:///b", ""},
		{"file:///a/..", "file:///", ""}, {"file:///..", "", "can't go higher in hierarchy than root"},
		{"file:///a/../..", "", "can't go higher in hierarchy than root"}, {"file:///../a", "", "can't go higher in hierarchy than root"},
		{"memory:///a/.../b", "memory:///a/.../b", ""}, {"s://u:pw@h/a/./b?q=1", "s://u:***@h/a/b?q=1", ""},
		{"zip://[file:///x.zip]/in/../b", "zip://[file:///x.zip]/b", ""}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		UrlObject* url = MakeUrl(c.text);
		// Taken from the Url and not from the row, because the text form shows the password pw as
		// ***.
		const std::string before = TextOf(url);
		lastMessage.clear();
		const Result<UrlObject*> resolved = ResolveImpl::Resolve(url);
		if (*c.message)
		{
			EXPECT_EQ(KindOf(resolved._error), "Io");
			EXPECT_EQ(lastMessage, c.message);
			EXPECT_EQ(resolved._value, nullptr);
		}
		else
		{
			ASSERT_EQ(resolved._error, nullptr);
			EXPECT_EQ(TextOf(resolved._value), c.resolved);
			EXPECT_NE(resolved._value, url) << "a new Url";
			// The new Url shares the authority object of the input and holds no copy of it.
			EXPECT_EQ(urlInterfaceTable.GetAuthority(resolved._value), urlInterfaceTable.GetAuthority(url));
			ReleaseUrl(resolved._value);
		}
		EXPECT_EQ(TextOf(url), before) << "the input stays";
		ReleaseUrl(url);
	}
}

TEST_F(UrlResolveTest, AnEmptyPathGivesTheSameUrlAndAnEmptySchemeStays)
{
	UrlObject* root = MakeUrl("file:///");
	const Result<UrlObject*> same = ResolveImpl::Resolve(root);
	EXPECT_EQ(same._error, nullptr);
	// With nothing to resolve, the input itself comes back with a reference added, so both it and
	// the result are released.
	EXPECT_EQ(same._value, root);
	ReleaseUrl(same._value);
	ReleaseUrl(root);
	const Result<UrlObject*> none = ResolveImpl::Resolve(nullptr);
	EXPECT_EQ(none._error, nullptr);
	EXPECT_EQ(none._value, nullptr);

	UrlObject* bare = SchemelessUrl("a/./b");
	const Result<UrlObject*> resolved = ResolveImpl::Resolve(bare);
	ASSERT_EQ(resolved._error, nullptr);
	EXPECT_EQ(SchemeOf(resolved._value), "") << "not \"relative\"";
	EXPECT_EQ(PathOf(resolved._value), "a/b");
	ReleaseUrl(resolved._value);
	ReleaseUrl(bare);
}

TEST_F(UrlResolveTest, TheDefaultNormalizeLowerCasesThenResolves)
{
	struct Case
	{
		// Bit 0x8 lower-cases and 0x10 resolves dot segments, so 0x18 turns Dir/./File.TXT into
		// dir/file.txt. Bit 0x2 changes nothing here.
		UInt32 flags;
		const char* path;
	};
	const Case cases[] = {{0x18, "dir/file.txt"}, {0x8, "dir/./file.txt"}, {0x10, "Dir/File.TXT"}, {0x2, "Dir/./File.TXT"}, {0, "Dir/./File.TXT"}};
	UrlObject* url = MakeUrl("file:///Dir/./File.TXT");
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.flags);
		const Result<UrlObject*> normalized = NormalizeUrlByDefault(url, NORMALIZEFLAGS(c.flags));
		ASSERT_EQ(normalized._error, nullptr);
		EXPECT_EQ(PathOf(normalized._value), c.path);
		EXPECT_EQ(SchemeOf(normalized._value), "file");
		if ((c.flags & 0x18) == 0)
		{
			EXPECT_EQ(normalized._value, url) << "nothing to do: the same Url";
		}
		// Drops only the result's reference. This holds even when the result is url itself, which
		// the next row still needs.
		ReleaseUrl(normalized._value);
	}
	// Lower-casing and resolving work on new Urls, so after all the rows the input still has its
	// first spelling.
	EXPECT_EQ(PathOf(url), "Dir/./File.TXT");
	// An error from resolving is passed on to the caller of the normalisation.
	UrlObject* above = MakeUrl("file:///a/../..");
	EXPECT_EQ(KindOf(NormalizeUrlByDefault(above, NORMALIZEFLAGS::RESOLVE_DOT_SEGMENTS)._error), "Io");
	ReleaseUrl(above);
	ReleaseUrl(url);
}

} // namespace
} // namespace tarvo
