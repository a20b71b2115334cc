/*
 * Drives the Url functions through urlInterfaceTable and compares the resulting scheme, path,
 * options and printed text with expected strings. Most tests turn a text into a Url, apply one
 * operation and print it again, often over a table of cases. Naming and system paths go through
 * the handlers in the fixture's registry, so some tests add or remove entries to reach the
 * fallback rules. Failures are checked by error kind and by lastMessage, which keeps its text
 * until it is cleared or replaced. The tests own the Urls and strings they make and release them
 * by hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "io/urlfixture.h"
#include "tarvo/countedblock.h"
#include "tarvo/registrylookup.h"

namespace tarvo
{
namespace
{

class UrlTest : public testing::UrlFixture
{
protected:
	// Parses with the fallback off, so a text without a usable scheme is an error instead of being
	// read as a system path. The error is returned for the test to judge, and the Url keeps
	// whatever state the parser left.
	static ErrorMarker Parse(UrlObject* url, const std::string& text)
	{
		String* s = Text(text);
		const ErrorMarker error = urlInterfaceTable.SetUrl(url, s, false);
		Release(s);
		return error;
	}
};

TEST_F(UrlTest, SystemPathsBecomeFileOrRelativeUrls)
{
	struct Case
	{
		const char* path;
		const char* scheme;
		const char* urlPath;
		const char* systemPath;
	};
	// Any number of leading slashes marks an absolute path and is removed, so "////a/b" gives
	// "a/b". Only one trailing slash goes: "/a//" keeps "a/". A leading "./" is dropped, but "."
	// alone stays, as the path would otherwise be empty.
	const Case cases[] = {{"/Users/a/", "file", "Users/a", "/Users/a"}, {"/", "file", "", "/"}, {"///x", "file", "x", "/x"},
		{"//x", "file", "x", "/x"}, {"//", "file", "", "/"}, {"////a/b", "file", "a/b", "/a/b"}, {"x/y", "relative", "x/y", "x/y"},
		{"./x", "relative", "x", "x"}, {".", "relative", ".", "."}, {"/a/b/", "file", "a/b", "/a/b"},
		{"/a//", "file", "a/", "/a/"}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.path);
		UrlObject* url = nullptr;
		// Starting from null, this makes a new Url without a scheme, so the path alone decides
		// between "file" and "relative".
		MakeUrlWritable(&url, true);
		String* path = Text(c.path);
		EXPECT_EQ(urlInterfaceTable.SetSystemPath(url, path), nullptr);
		EXPECT_EQ(SchemeOf(url), c.scheme);
		EXPECT_EQ(PathOf(url), c.urlPath);
		// A "relative" Url's handler gives its path unchanged.
		const Result<String*> systemPath = urlInterfaceTable.GetSystemPath(url);
		EXPECT_EQ(systemPath._error, nullptr);
		EXPECT_EQ(Take(systemPath._value), c.systemPath);
		Release(path);
		ReleaseUrl(url);
	}
}

TEST_F(UrlTest, AnEmptySystemPathIsRefusedAndLeavesAFileUrl)
{
	// The Url starts with the path "h", so the call meets an existing value and not a blank
	// record.
	UrlObject* url = MakeUrl("/h");
	String* empty = Text("");
	const ErrorMarker error = urlInterfaceTable.SetSystemPath(url, empty);
	EXPECT_EQ(KindOf(error), "IllegalArgument");
	EXPECT_EQ(lastMessage, "Url path is empty.");
	EXPECT_EQ(SchemeOf(url), "file");
	Release(empty);
	ReleaseUrl(url);
}

TEST_F(UrlTest, TextFormsParseAndPrint)
{
	struct Case
	{
		const char* text;
		const char* scheme;
		const char* path;
		const char* printed;
	};
	const Case cases[] = {{"file:///Users/me/a.txt", "file", "Users/me/a.txt", "file:///Users/me/a.txt"}, {"FILE:///x/", "file", "x", "file:///x"},
		{"file:////x", "file", "/x", "file:////x"}, {"file://", "file", "", "file:///"}, {"zip://[file:///x.zip]/in/b", "zip", "in/b", "zip://[file:///x.zip]/in/b"},
		{"s://h/p", "s", "p", "s://h/p"}, {"s://h", "s", "", "s://h"}, {"/opt/a b", "file", "opt/a b", "file:///opt/a b"},
		{"a+b://x", "relative", "a+b://x", "relative:///a+b://x"}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		UrlObject* url = MakeUrl(c.text);
		EXPECT_EQ(SchemeOf(url), c.scheme);
		EXPECT_EQ(PathOf(url), c.path);
		EXPECT_EQ(TextOf(url), c.printed);
		EXPECT_EQ(Take(urlInterfaceTable.ToString(url, nullptr)), c.printed);
		ReleaseUrl(url);
	}
	// A null Url is valid input and prints as empty text.
	EXPECT_EQ(Take(urlInterfaceTable.ToString(nullptr, nullptr)), "");
}

// A "z" Url embedding the one of the level below, `levels` deep around file:///x.
std::string NestedUrlText(int levels)
{
	std::string text = "file:///x";
	for (int level = 0; level < levels; ++level)
		text = "z://[" + text + "]/p";
	return text;
}

std::string Repeated(const std::string& piece, int times)
{
	// Zero repetitions give an empty string.
	std::string text;
	for (int k = 0; k < times; ++k)
		text += piece;
	return text;
}

TEST_F(UrlTest, BadTextsAreRefused)
{
	struct Case
	{
		const char* label;
		std::string text;
		Bool fallback;
		const char* kind;
		const char* message;
	};
	const Case cases[] = {{"system path", "/a/b", false, "IllegalArgument", "No handler present."},
		{"plus", "a+b://x", false, "IllegalArgument", "No handler present."},
		{"after bracket", "zip://[file:///a]b", true, "IllegalArgument", "Url text has ']' not followed by '/'."},
		{"unclosed", "zip://[file:///a", true, "IllegalArgument", "Url text has '[' without a closing ']'."},
		{"inner fails", "zip://[/a]/b", true, "IllegalArgument", "No handler present."},
		{"long text", "file:///" + std::string(65536 - 7, 'a'), true, "IllegalArgument", "Url text is too long."},
		{"long scheme", std::string(65, 's') + ":///a", true, "IllegalArgument", "Url scheme is too long."},
		{"deep", NestedUrlText(17), true, "IllegalArgument", "Url text nests embedded Urls too deeply."},
		{"brackets", Repeated("s://[", 10000) + std::string(10000, ']'), true, "IllegalArgument",
			"Url text nests embedded Urls too deeply."},
		{"empty embedded", "zip://[]/p", true, "IllegalArgument", "No handler present."}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.label);
		// Cleared for each row, so a message left by the previous one cannot satisfy the
		// comparison.
		lastMessage.clear();
		// The Url holds a scheme and path beforehand, which shows that a failed parse empties both
		// instead of keeping the old ones.
		UrlObject* url = MakeUrl("q:///old");
		String* text = Text(c.text);
		EXPECT_EQ(KindOf(urlInterfaceTable.SetUrl(url, text, c.fallback)), c.kind);
		EXPECT_EQ(lastMessage, c.message);
		EXPECT_EQ(SchemeOf(url), "");
		EXPECT_EQ(PathOf(url), "");
		Release(text);
		ReleaseUrl(url);
	}
}

TEST_F(UrlTest, UserPasswordAndQueryTravelAsOptionsAndThePasswordIsMasked)
{
	struct Case
	{
		const char* text;
		const char* printed;
		const char* host;
		const char* user;
		const char* password;
		const char* query;
	};
	// The user ends at the first '@' and its name at the first ':', so "a@b@h" gives user "a" and
	// host "b@h", and "u:a:b" gives password "a:b". Naming a user also sets an empty password,
	// hence "u:@" in print. Without a '/' after the host nothing is split: "h?q" is all host. An
	// empty query is stored but not printed. Without a scheme the options are set, yet the text is
	// empty.
	const Case cases[] = {{"s://u:@h/p?q=1", "s://u:@h/p?q=1", "h", "u", "", "q=1"},
		{"s://u:pw@h/p?q=1", "s://u:***@h/p?q=1", "h", "u", "pw", "q=1"}, {"s://u@h/p", "s://u:@h/p", "h", "u", "", "<none>"},
		{"s://u:a:b@h/p", "s://u:***@h/p", "h", "u", "a:b", "<none>"}, {"s://a@b@h/p", "s://a:@b@h/p", "b@h", "a", "", "<none>"},
		{"s://@h/p", "s://h/p", "h", "", "", "<none>"}, {"s://h?q", "s://h?q", "h?q", "<none>", "<none>", "<none>"},
		{"s://u:pw@h", "s://u:pw@h", "u:pw@h", "<none>", "<none>", "<none>"}, {"s://h/p?", "s://h/p", "h", "<none>", "<none>", ""},
		{"s://h/a?b?c/d", "s://h/a?b?c/d", "h", "<none>", "<none>", "b?c/d"},
		{"zip://[s://u:pw@h/x]/in?v", "zip://[s://u:***@h/x]/in?v", "", "<none>", "<none>", "v"}, {"://u:pw@h/p", "", "h", "u", "pw", "<none>"}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		UrlObject* url = MakeUrl(c.text);
		EXPECT_EQ(TextOf(url), c.printed);
		const UrlObject* authority = urlInterfaceTable.GetAuthority(url);
		// An embedded Url is also an authority but has another scheme, so the zip row expects an
		// empty host here.
		EXPECT_EQ(authority && SchemeOf(authority) == "authority" ? PathOf(authority) : "", c.host);
		EXPECT_EQ(OptionOf(url, urlUserNameKey), c.user);
		EXPECT_EQ(OptionOf(url, urlUserPasswordKey), c.password);
		EXPECT_EQ(OptionOf(url, urlQueryKey), c.query);
		ReleaseUrl(url);
	}
}

TEST_F(UrlTest, ParsingKeepsTheOptionsTheTextDoesNotName)
{
	UrlObject* url = MakeUrl("s://old@g/o");
	// The query is set as an option and is not part of the first text. The next parse names a user
	// and password but no query, so it replaces the former and leaves "q=1" in place.
	SetOption(url, urlQueryKey, "q=1");
	EXPECT_EQ(Parse(url, "s://u:pw@h/p"), nullptr);
	EXPECT_EQ(TextOf(url), "s://u:***@h/p?q=1");

	// A failure leaves neither scheme nor path; the options stay.
	EXPECT_EQ(KindOf(Parse(url, "z://[s:///x")), "IllegalArgument");
	EXPECT_EQ(SchemeOf(url), "");
	EXPECT_EQ(PathOf(url), "");
	EXPECT_EQ(OptionOf(url, urlUserPasswordKey), "pw");
	EXPECT_EQ(TextOf(url), "") << "no scheme, no text";

	// A query that is no String is not printed.
	EXPECT_EQ(Parse(url, "s://h/p"), nullptr);
	Data key;
	// The option is written through SetData with a hand-built key, because the value must be an
	// Int32 where the printer expects a String.
	ASSERT_EQ(key.Set(BuiltinType("tarvo.InternedId"), &urlQueryKey), nullptr);
	Data value;
	const Int32 one = 1;
	ASSERT_EQ(value.Set(BuiltinType("tarvo.Int32"), &one), nullptr);
	EXPECT_EQ(urlInterfaceTable.SetData(url, key, value), nullptr);
	// Only the query is left out; the remaining options still print.
	EXPECT_EQ(TextOf(url), "s://u:***@h/p");
	ReleaseUrl(url);
}

TEST_F(UrlTest, TextsAtTheBoundsParse)
{
	// Counterparts of the refused sizes, exactly at the limits: 8 + 65528 = 65536 characters, a
	// scheme of 64, and 16 nested levels. Changing a limit means changing both tables.
	const std::string texts[] = {"file:///" + std::string(65536 - 8, 'a'), std::string(64, 's') + ":///a", NestedUrlText(16)};
	for (const std::string& text : texts)
	{
		// The trace is cut to 80 characters, since one of the texts is 65536 long.
		SCOPED_TRACE(text.substr(0, 80));
		UrlObject* url = MakeUrl(text);
		EXPECT_EQ(TextOf(url), text);
		ReleaseUrl(url);
	}
}

TEST_F(UrlTest, NamesAreAppendedAndRemovedThroughTheScheme)
{
	struct Case
	{
		const char* start;
		const char* name;
		const char* result;
	};
	const Case cases[] = {{"file:///a", "b", "file:///a/b"}, {"file://", "b", "file:///b"}, {"file:///a", "", "file:///a"},
		{"file:///a", "x\\y", "file:///a/x\\y"}, {"relative:///a", "b", "relative:///a/b"}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(c.start) + " + " + c.name);
		UrlObject* url = MakeUrl(c.start);
		String* name = Text(c.name);
		EXPECT_EQ(urlInterfaceTable.AppendName(url, name), nullptr);
		EXPECT_EQ(TextOf(url), c.result);
		Release(name);
		ReleaseUrl(url);
	}
	// A Url without a scheme becomes "relative" when a name is appended, so the operation works on
	// a fresh record too.
	UrlObject* bare = nullptr;
	MakeUrlWritable(&bare, true);
	String* name = Text("b");
	EXPECT_EQ(urlInterfaceTable.AppendName(bare, name), nullptr);
	EXPECT_EQ(SchemeOf(bare), "relative");
	EXPECT_EQ(PathOf(bare), "b");
	Release(name);
	ReleaseUrl(bare);
}

TEST_F(UrlTest, ANameWithASlashOrABackslashOutsideFilesIsRefused)
{
	UrlObject* url = MakeUrl("file:///a");
	String* name = Text("a/b");
	EXPECT_EQ(KindOf(urlInterfaceTable.AppendName(url, name)), "IllegalArgument");
	// The message quotes both the refused name and the text of the Url it was meant for.
	EXPECT_EQ(lastMessage, "'a/b' contains '/' as illegal character (adding to file:///a).");
	// The name is checked before the path is touched, so a refusal leaves the Url as it was.
	EXPECT_EQ(TextOf(url), "file:///a");
	Release(name);
	ReleaseUrl(url);

	UrlObject* relative = MakeUrl("relative:///a");
	String* backslash = Text("x\\y");
	EXPECT_EQ(KindOf(urlInterfaceTable.AppendName(relative, backslash)), "IllegalArgument");
	Release(backslash);
	ReleaseUrl(relative);

	// The registry has no "http" handler, so the append uses the one for "relative", while scheme
	// and host stay.
	UrlObject* http = MakeUrl("http://h/a");
	String* plain = Text("b");
	EXPECT_EQ(KindOf(urlInterfaceTable.AppendName(http, plain)), "none") << "falls back to the relative rules";
	EXPECT_EQ(TextOf(http), "http://h/a/b");
	Release(plain);
	ReleaseUrl(http);
}

TEST_F(UrlTest, DirectoriesAndNames)
{
	struct Case
	{
		const char* text;
		const char* name;
		const char* directory;
	};
	const Case cases[] = {{"file:///a/b/c", "c", "file:///a/b"}, {"file:///abc", "abc", "file:///"}, {"file:///", "", ""},
		{"file:////x", "x", "file:///"}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		UrlObject* url = MakeUrl(c.text);
		EXPECT_EQ(Take(urlInterfaceTable.GetName(url)), c.name);
		UrlObject* directory = urlInterfaceTable.GetDirectory(url);
		// Checked with ASSERT because the directory is used and released below.
		ASSERT_NE(directory, nullptr);
		EXPECT_EQ(TextOf(directory), c.directory);
		// GetDirectory hands out a Url of its own, which is why both are released separately.
		EXPECT_EQ(TextOf(url), c.text) << "the original stays";
		ReleaseUrl(directory);
		ReleaseUrl(url);
	}
	// Unlike GetDirectory, RemoveName reports an empty path as an error. The inserted text is
	// empty here, so the message ends in "from .".
	UrlObject* empty = MakeUrl("file://");
	EXPECT_EQ(KindOf(urlInterfaceTable.RemoveName(empty)), "IllegalState");
	EXPECT_EQ(lastMessage, "RemoveName: Nothing to remove from .");
	ReleaseUrl(empty);
}

TEST_F(UrlTest, SuffixesAndEmptiness)
{
	UrlObject* url = MakeUrl("file:///d/a.b.TXT");
	String* txt = Text("txt");
	String* none = Text("");
	// The suffix is given without its dot and compared without regard to case, so "txt" matches
	// ".TXT".
	EXPECT_TRUE(urlInterfaceTable.CheckSuffix(url, txt));
	EXPECT_FALSE(urlInterfaceTable.CheckSuffix(url, none));
	// Only the part from the last dot is removed: "a.b.TXT" becomes "a.b".
	urlInterfaceTable.ClearSuffix(url);
	EXPECT_EQ(PathOf(url), "d/a.b");
	ReleaseUrl(url);

	// A name without a dot has no suffix, even when the whole name equals the one asked for.
	UrlObject* bare = MakeUrl("file:///txt");
	EXPECT_FALSE(urlInterfaceTable.CheckSuffix(bare, txt));
	ReleaseUrl(bare);
	// The dot belongs to the directory "d.x", so the name "a" has no suffix and the path stays
	// whole.
	UrlObject* dotted = MakeUrl("file:///d.x/a");
	urlInterfaceTable.ClearSuffix(dotted);
	EXPECT_EQ(PathOf(dotted), "d.x/a");
	EXPECT_FALSE(urlInterfaceTable.IsEmpty(dotted));
	ReleaseUrl(dotted);
	UrlObject* root = MakeUrl("file://");
	EXPECT_TRUE(urlInterfaceTable.IsEmpty(root));
	ReleaseUrl(root);
	// A host alone makes a Url non-empty, although its path is empty.
	UrlObject* host = MakeUrl("s://h");
	EXPECT_FALSE(urlInterfaceTable.IsEmpty(host));
	ReleaseUrl(host);
	Release(txt);
	Release(none);
}

TEST_F(UrlTest, NameAndSuffixEdges)
{
	struct Case
	{
		const char* text;
		const char* path;
		const char* name;
		// The expected answer when asked for an empty suffix: true if the name ends in a dot, as
		// "a." and "." do, and false for a name with no dot at all.
		Bool emptySuffix;
	};
	// A path can keep one '/' of two trailing ones.
	const Case cases[] = {{"file://///", "/", "/", false}, {"file:///a//", "a/", "", false}, {"file:///.", ".", ".", true},
		{"file:///a.", "a.", "a.", true}, {"file:///.", ".", ".", true}, {"file:///d/b.", "d/b.", "b.", true}};
	String* none = Text("");
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		UrlObject* url = MakeUrl(c.text);
		EXPECT_EQ(PathOf(url), c.path);
		EXPECT_EQ(Take(urlInterfaceTable.GetName(url)), c.name);
		EXPECT_EQ(urlInterfaceTable.CheckSuffix(url, none), c.emptySuffix);
		ReleaseUrl(url);
	}
	Release(none);
}

TEST_F(UrlTest, AnEmptyHostRemovesTheAuthorityAndMadeUrlsDropATrailingSlash)
{
	UrlObject* url = MakeUrl("s://u@h/p");
	String* none = Text("");
	// An empty host removes the authority entirely instead of storing an empty one. The user "u"
	// then no longer prints either, as there is no host to put it before.
	EXPECT_EQ(urlInterfaceTable.SetAuthority(url, none), nullptr);
	EXPECT_EQ(urlInterfaceTable.GetAuthority(url), nullptr);
	EXPECT_EQ(TextOf(url), "s:///p");
	Release(none);
	ReleaseUrl(url);

	String* path = Text("a/b/");
	UrlObject* authority = MakeUrl("file:///x.zip");
	// The qualified name is needed because the fixture's own MakeUrl, which takes a text, hides
	// the one in the namespace.
	const Result<UrlObject*> made = tarvo::MakeUrl(URLSCHEME_FILESYSTEM, authority, path);
	ASSERT_EQ(made._error, nullptr);
	EXPECT_EQ(TextOf(made._value), "file://[file:///x.zip]/a/b");
	// Compares addresses: the new Url refers to the same authority record. The test still holds
	// its own reference, so both Urls are released below.
	EXPECT_EQ(urlInterfaceTable.GetAuthority(made._value), authority) << "the authority is shared";
	ReleaseUrl(made._value);
	ReleaseUrl(authority);
	Release(path);
}

TEST_F(UrlTest, TheSchemesHandlerIsFoundInTheRegistry)
{
	// A null handler makes the registry store a value of another type, so the scheme is present
	// but yields no handler.
	_handlers.Add(Id("other"), nullptr);
	Id copied;
	// Builds the Id from text at run time, so the lookup has to compare characters and cannot rely
	// on a shared record.
	ASSERT_TRUE(copied.Init("relative", true));
	EXPECT_NE(FindIoHandler(URLSCHEME_FILESYSTEM), nullptr);
	EXPECT_EQ(*FindIoHandler(copied), _handlers.NamingHandler()) << "found by text, not by record";
	EXPECT_EQ(FindIoHandler(Id("other")), nullptr) << "an entry of another type holds no handler";
	EXPECT_EQ(FindSchemeHandler(Id("other")), nullptr);
	EXPECT_EQ(FindIoHandler(URLSCHEME_HTTP), nullptr);
	_handlers.Remove(Id("other"));
}

TEST_F(UrlTest, WithoutItsOwnHandlerAUrlIsNamedAsRelative)
{
	// No handler is registered for "http", so appending and removing names both go through the
	// "relative" one.
	UrlObject* http = MakeUrl("http:///a");
	String* name = Text("b");
	String* none = Text("");
	EXPECT_EQ(urlInterfaceTable.AppendName(http, name), nullptr);
	EXPECT_EQ(TextOf(http), "http:///a/b");
	EXPECT_EQ(urlInterfaceTable.RemoveName(http), nullptr);
	EXPECT_EQ(TextOf(http), "http:///a");

	// With the fallback handler gone too, the naming calls below have nothing left to use and must
	// fail.
	_handlers.Remove(URLSCHEME_RELATIVE);
	EXPECT_EQ(urlInterfaceTable.AppendName(http, none), nullptr) << "an empty name needs no handler";
	// Cleared first, because this error is expected to carry no message and an older one would
	// otherwise be seen.
	lastMessage.clear();
	EXPECT_EQ(KindOf(urlInterfaceTable.AppendName(http, name)), "IllegalState");
	EXPECT_TRUE(lastMessage.empty() || lastMessage == "<null>") << lastMessage;
	EXPECT_EQ(KindOf(urlInterfaceTable.RemoveName(http)), "IllegalState");
	UrlObject* relative = MakeUrl("relative:///c");
	EXPECT_EQ(KindOf(urlInterfaceTable.AppendRelativeUrl(http, relative)), "IllegalState");
	// None of the refused operations has altered the path.
	EXPECT_EQ(TextOf(http), "http:///a");
	ReleaseUrl(relative);
	Release(none);
	Release(name);
	ReleaseUrl(http);
}

TEST_F(UrlTest, SystemPathsWithoutHandlerArePlainPaths)
{
	String* path = Text("/x/y");
	UrlObject* http = MakeUrl("http:///a");
	// Without a handler the path is stored as given, so "/x/y" keeps the leading slash that the
	// "file" handler would strip.
	EXPECT_EQ(urlInterfaceTable.SetSystemPath(http, path), nullptr);
	EXPECT_EQ(SchemeOf(http), "http");
	EXPECT_EQ(PathOf(http), "/x/y");
	ReleaseUrl(http);

	UrlObject* bare = nullptr;
	MakeUrlWritable(&bare, true);
	// With neither scheme nor handler of its own, the Url is given to the "file" handler, which
	// strips the leading slash and sets the scheme.
	EXPECT_EQ(urlInterfaceTable.SetSystemPath(bare, path), nullptr);
	EXPECT_EQ(TextOf(bare), "file:///x/y") << "the \"file\" handler";
	ReleaseUrl(bare);

	// Without the "file" handler a fresh Url still gets the scheme "file", but its path stays the
	// plain "/x/y".
	_handlers.Remove(URLSCHEME_FILESYSTEM);
	UrlObject* fallback = nullptr;
	MakeUrlWritable(&fallback, true);
	EXPECT_EQ(urlInterfaceTable.SetSystemPath(fallback, path), nullptr);
	EXPECT_EQ(SchemeOf(fallback), "file");
	EXPECT_EQ(PathOf(fallback), "/x/y");
	String* text = Text("/x");
	// The fallback is on, yet reading "/x" as a system path needs the "file" handler, so the text
	// is refused.
	EXPECT_EQ(KindOf(urlInterfaceTable.SetUrl(fallback, text, true)), "IllegalArgument");
	EXPECT_EQ(lastMessage, "No handler present.");
	Release(text);
	ReleaseUrl(fallback);
	Release(path);
}

TEST_F(UrlTest, AParsedSchemeSharesItsRegistryEntrysId)
{
	Id heap;
	// An Id made at run time gives the registry entry a text of its own, whose address can be
	// recognised later.
	ASSERT_TRUE(heap.Init("zzz", true));
	_handlers.Add(heap, _handlers.NamingHandler());
	const ExtensionEntry* file = FindEntry(testing::SchemeHandlerRegistry::Registry(), URLSCHEME_FILESYSTEM);
	const ExtensionEntry* zzz = FindEntry(testing::SchemeHandlerRegistry::Registry(), heap);
	ASSERT_NE(file, nullptr);
	ASSERT_NE(zzz, nullptr);
	const struct
	{
		const char* text;
		// The text address the scheme must share, or null for a scheme without a registry entry.
		const char* shared;
	} cases[] = {{"file:///a", file->_id.GetCString()}, {"FILE:///a", file->_id.GetCString()}, {"zzz:///a", zzz->_id.GetCString()},
		{"zip://[zzz:///x]/a", nullptr}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.text);
		UrlObject* url = MakeUrl(c.text);
		const char* scheme = urlInterfaceTable.GetScheme(url).GetCString();
		if (c.shared)
		{
			// Compares pointers, not characters. "FILE" also ends up at the entry's text, so the
			// lookup happens after the case is lowered.
			EXPECT_EQ(scheme, c.shared);
		}
		else
		{
			// "zip" has no entry here, so only its characters can be compared; the Url embedded in
			// it does share the "zzz" entry's text.
			EXPECT_STREQ(scheme, "zip");
			EXPECT_EQ(urlInterfaceTable.GetScheme(urlInterfaceTable.GetAuthority(url)).GetCString(), zzz->_id.GetCString());
		}
		ReleaseUrl(url);
	}
	_handlers.Remove(heap);
}

TEST_F(UrlTest, SchemeConstantsKeepTheirTexts)
{
	// The comparison is exact and includes case, as in "webSocket". Schemes are looked up by text,
	// so a changed constant would no longer find its handler.
	const std::pair<const Id*, const char*> constants[] = {{&URLSCHEME_HANDLER, "handler"}, {&URLSCHEME_FILESYSTEM, "file"},
		{&URLSCHEME_AUTHORITY, "authority"}, {&URLSCHEME_RELATIVE, "relative"}, {&URLSCHEME_VOLUME, "volume"}, {&URLSCHEME_NETWORK, "network"},
		{&URLSCHEME_STORAGE, "storage"}, {&URLSCHEME_ZIP, "zip"}, {&URLSCHEME_GZIP, "gzip"}, {&URLSCHEME_MEMORY, "memory"}, {&URLSCHEME_TCP, "tcp"},
		{&URLSCHEME_WEBSOCKET, "webSocket"}, {&URLSCHEME_WEBSOCKETSECURE, "webSocketSecure"}, {&URLSCHEME_HTTP, "http"},
		{&URLSCHEME_HTTPS, "https"}, {&URLSCHEME_FTP, "ftp"}, {&URLSCHEME_SFTP, "sftp"}, {&URLSCHEME_PERFORCE, "perforce"},
		{&URLSCHEME_CRYPTO, "crypto"}, {&URLSCHEME_CACHE, "cache"}, {&URLSCHEME_PIPE, "pipe"}, {&URLSCHEME_STDOUT, "stdout"},
		{&URLSCHEME_STDERR, "stderr"}, {&URLSCHEME_STDIN, "stdin"}, {&URLSCHEME_APKASSET, "apkasset"}};
	for (const auto& [constant, text] : constants)
		EXPECT_STREQ(constant->GetCString(), text);
}

TEST_F(UrlTest, SystemPathsNeedAHandlerAndAHostAuthorityAtMost)
{
	UrlObject* http = MakeUrl("http://h/a");
	// Reading a system path has no fallback to the "relative" handler, unlike naming, so a scheme
	// without a handler gives an Io error.
	const Result<String*> none = urlInterfaceTable.GetSystemPath(http);
	EXPECT_EQ(KindOf(none._error), "Io");
	EXPECT_EQ(lastMessage, "GetSystemPath: No scheme handler found.");
	ReleaseUrl(http);

	UrlObject* host = MakeUrl("file://server/a/b");
	const Result<String*> hostPath = urlInterfaceTable.GetSystemPath(host);
	EXPECT_EQ(hostPath._error, nullptr);
	EXPECT_EQ(Take(hostPath._value), "/a/b");
	String* path = Text("/c");
	EXPECT_EQ(urlInterfaceTable.SetSystemPath(host, path), nullptr);
	EXPECT_EQ(TextOf(host), "file:///c") << "the host goes";
	Release(path);
	ReleaseUrl(host);

	// An authority that is itself a Url has no system path form, so it is refused where a host was
	// not.
	UrlObject* embedded = MakeUrl("file://[file:///x.zip]/in");
	const Result<String*> embeddedPath = urlInterfaceTable.GetSystemPath(embedded);
	EXPECT_EQ(KindOf(embeddedPath._error), "Io");
	EXPECT_EQ(lastMessage, "GetSystemPath does not support an authority for this Url.");
	ReleaseUrl(embedded);
}

TEST_F(UrlTest, CopiesShareUntilOneChanges)
{
	UrlObject* url = MakeUrl("file:///a");
	// The second reference makes the record shared, which forces MakeUrlWritable to copy it; a
	// sole owner would give it no reason to.
	AddReference(url);
	UrlObject* held = url;
	UrlObject* writable = MakeUrlWritable(&url, false);
	ASSERT_NE(writable, nullptr);
	EXPECT_NE(writable, held);
	String* name = Text("b");
	EXPECT_EQ(urlInterfaceTable.AppendName(writable, name), nullptr);
	EXPECT_EQ(TextOf(held), "file:///a");
	// The append reaches the copy only. Releasing held and url below gives back both records, so
	// writable needs no release of its own.
	EXPECT_EQ(TextOf(writable), "file:///a/b");
	Release(name);
	ReleaseUrl(held);
	ReleaseUrl(url);
}

// The members a released Url record gives back, by the blocks freed.
struct FreedMembers
{
	// Addresses to look for; the position in the array is the number written to order. The members
	// are static because the hook is a plain function pointer without an object.
	static inline const void* watched[4] = {};
	static inline std::vector<int> order;
	// The system's own free function, which must be set before the hook is installed, since each
	// block is passed on to it.
	static inline void (*forward)(void* block) = nullptr;

	static void Free(void* block)
	{
		// The address is compared before the block is freed; blocks that are not watched are
		// passed on without being noted.
		for (int i = 0; i < 4; ++i)
			if (block == watched[i])
				order.push_back(i);
		forward(block);
	}
};

TEST_F(UrlTest, ReleasingAUrlReleasesOptionsAuthorityPathThenScheme)
{
	// Scheme, host, path and query are all present, so each of the four members has a block to
	// free. "zz" has no registry entry whose text it could share.
	UrlObject* url = MakeUrl("zz://h/p");
	SetOption(url, urlQueryKey, "q=1");
	ASSERT_NE(url->_data, nullptr);
	ASSERT_NE(url->_authority, nullptr);
	ASSERT_NE(url->_path, nullptr);
	// With a second owner, releasing the Url would not free the scheme's text, and the expected 3
	// would be missing from the order.
	ASSERT_TRUE(HasOneOwner(url->_scheme.GetCString())) << "the parsed scheme is a text of the Url's own";
	// The addresses are taken before the release, as the record cannot be read afterwards.
	FreedMembers::watched[0] = url->_data;
	FreedMembers::watched[1] = url->_authority;
	FreedMembers::watched[2] = url->_path;
	FreedMembers::watched[3] = url->_scheme.GetCString();
	FreedMembers::order.clear();
	// The exchange installs the hook and keeps the previous function in one step. It covers only
	// the release, so frees from the rest of the test are not recorded.
	FreedMembers::forward = std::exchange(systemMethodTable.Free, &FreedMembers::Free);
	ReleaseUrl(url);
	systemMethodTable.Free = FreedMembers::forward;
	// Exact equality also shows that each watched block was freed once and none twice.
	EXPECT_EQ(FreedMembers::order, (std::vector<int>{0, 1, 2, 3}));
}

} // namespace
} // namespace tarvo
