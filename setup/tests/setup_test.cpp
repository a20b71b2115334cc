/*
 * Tests the chooser's logic below its views: finding the resource folder, decoding language files,
 * building and preselecting the list, the built-in texts, and confirming or cancelling. These
 * functions share the globals strResourcePath, languagelist and nSelection, so the order is Init,
 * then FillLanguageList, then ChangeSelection and the buttons. Most list and button tests work on
 * a temporary tree and look at recorded starts and ends instead of real ones.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Setup.h"
#include "setupfixture.h"
#include "sys_linux/utf16text.h"

namespace setup::testing
{
namespace
{

std::string Utf8(const std::u16string& text)
{
	// One UTF-16 unit needs at most 3 bytes, as a surrogate pair takes 4 bytes for its two units;
	// the extra byte is for the NUL. Returning c_str() cuts the unused rest of the buffer.
	std::string buffer(text.size() * 3 + 1, '\0');
	if (!Utf8FromUtf16(text, buffer.data(), buffer.size()))
		return "<no UTF-8>";
	return buffer.c_str();
}

TEST(SetupInitTest, ResourcePathLiesInBinBesideTheChooser)
{
	struct Case
	{
		const char* path;
		const char16_t* expected;
	};
	// With ".app" in the path, the folder holding the first such bundle counts, so
	// "/a.app/b.app/Setup" gives "/bin/" and not "/a.app/bin/". Without it, the last slash ends
	// the folder, and a path with no slash is kept whole: "Setup" becomes "Setupbin/". The French
	// literal is split because "\xa7a" would be read as one longer hex escape.
	const Case cases[] = {
		{"/Volumes/Disk/Setup.app/Contents/MacOS/Setup", u"/Volumes/Disk/bin/"},
		{"/opt/inst/Setup", u"/opt/inst/bin/"},
		{"Setup", u"Setupbin/"},
		{"/a.app/b.app/Setup", u"/bin/"},
		{"/opt/Fran\xc3\xa7" "ais/Setup", u"/opt/Fran\u00e7ais/bin/"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.path);
		// Clears the previous case's path, which could otherwise hide an Init that sets nothing.
		strResourcePath.reset();
		ASSERT_TRUE(Init(c.path));
		EXPECT_EQ(*strResourcePath, c.expected);
	}
	Free();
	EXPECT_FALSE(strResourcePath);
}

TEST(SetupInitTest, PathThatIsNotUtf8Fails)
{
	strResourcePath.reset();
	// The byte 0xFF does not occur in UTF-8, so the path cannot be converted, and the global stays
	// unset.
	EXPECT_FALSE(Init("/opt/\xff/Setup"));
	EXPECT_FALSE(strResourcePath);
}

TEST(GetUnicodeStringTest, DecodesEscapesOnTheirOwnRules)
{
	struct Case
	{
		const char* input;
		std::u16string expected;
	};
	const Case cases[] = {
		{"Fran\\u00e7ais", u"Fran\u00e7ais"},
		{"\\\\u0041", u"\\A"},
		{"\\u41xyz", u"Az"},
		{"ends in \\u41", u"ends in A"},
		{"x\\u4", std::u16string(u"x") + char16_t(4)},
		{"\\u4abcdef", u"\u4abc" u"def"},
		{"\\q", u"\\q"},
		{"\\u", u"\\u"},
		{"\\uxyz", u"\\uxyz"},
		{"\\", u"\\"},
		{"\\U0041", u"\\U0041"},
		{"\\u001B", std::u16string(1, char16_t(0x1B))},
		{"\x80\xff", std::u16string{char16_t(0x80), char16_t(0xFF)}},
		{"", u""},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.input);
		// A heap copy of exactly the text and its NUL: a read past it is an error under the sanitizer.
		const std::vector<char> input(c.input, c.input + strlen(c.input) + 1);
		std::optional<std::u16string> text = GetUnicodeString(input.data());
		ASSERT_TRUE(text);
		EXPECT_EQ(*text, c.expected);
	}
}

class LanguageFileTest : public ChooserTest
{
protected:
	std::optional<std::u16string> Read(const std::string& path) const { return GetLanguageFromFile(*Utf16FromUtf8(path)); }
};

TEST_F(LanguageFileTest, ReadsTheFirst2400BytesUpToTheFirstNul)
{
	EXPECT_EQ(Read(_folder.Make("a", "Deutsch\n")), u"Deutsch\n");
	// The length 7 is given so that the NUL and "ski" reach the file too.
	EXPECT_EQ(Read(_folder.Make("b", std::string("Pol\0ski", 7))), u"Pol");
	// 2399 letters and "b" make 2400 bytes; the rest of the 3000 is left out.
	const std::string long3000 = std::string(2399, 'a') + "bcdef" + std::string(596, 'z');
	EXPECT_EQ(Read(_folder.Make("c", long3000)), std::u16string(2399, u'a') + u"b");
	// An escape cut at the limit ends the walk there.
	EXPECT_EQ(Read(_folder.Make("d", std::string(2398, 'a') + "\\u0041")), std::u16string(2398, u'a') + u"\\u");
	// An empty file gives no name at all, not an empty one, just like a missing file or a folder.
	EXPECT_FALSE(Read(_folder.Make("e", "")));
	EXPECT_FALSE(Read(_folder.Path() + "/missing"));
	EXPECT_FALSE(Read(_folder.Path()));
}

TEST_F(LanguageFileTest, PathNeedingMoreThan2499BytesGivesNoName)
{
	// 2499 bytes fit the buffer with their NUL: "/./" repeated leads to the file.
	const std::string file = _folder.Make("f", "Nederlands");
	const std::string prefix = _folder.Path() + "/";
	// Stretches the path to exactly the given length without changing where it leads. Each "./"
	// adds two bytes, and a doubled slash adds the last one when the remaining gap is odd; one
	// byte is kept for "f".
	auto padded = [&](size_t length) {
		std::string path = prefix;
		while (path.size() + 2 <= length - 1)
			path += "./";
		if (path.size() < length - 1)
			path += "/";
		return path + "f";
	};
	ASSERT_EQ(padded(2499).size(), 2499u);
	EXPECT_EQ(Read(padded(2499)), u"Nederlands");
	ASSERT_EQ(padded(2500).size(), 2500u);
	// The path leads to the same file as before, so the one extra byte alone makes the difference.
	EXPECT_FALSE(Read(padded(2500)));
}

class FillLanguageListTest : public ChooserTest
{
protected:
	std::vector<std::string> Entries() const
	{
		std::vector<std::string> texts;
		for (const std::u16string& entry : *languagelist)
			texts.push_back(Utf8(entry));
		return texts;
	}
};

TEST_F(FillLanguageListTest, ListsLanguageFoldersInByteOrderWithTheirNames)
{
	// Made in reverse byte order: the list still comes in byte order.
	AddLanguage("lang0003fr", "Fran\\u00e7ais");
	// The code is what follows the first 8 characters of the folder's name, here "us".
	AddLanguage("lang0002us", "English");
	AddLanguage("lang0001de", "Deutsch\n");
	AddLanguage("Lang0004it", "Italiano");
	InitAtFolder();
	int32_t preselected = -1;
	ASSERT_EQ(FillLanguageList(std::nullopt, &preselected), &*languagelist);
	// The capital L of "Lang0004it" is 0x4C and sorts before the small one, 0x6C, whatever the
	// digits say. The line feed from the German file stays in the entry; removing it is left to
	// the display.
	EXPECT_EQ(Entries(), (std::vector<std::string>{"it - Italiano", "de - Deutsch\n", "us - English", "fr - Fran\u00e7ais"}));
	// No preferred language falls back to us, which is row 2 here. The row goes to the caller and
	// to nSelection alike.
	EXPECT_EQ(preselected, 2);
	EXPECT_EQ(nSelection, 2);
}

TEST_F(FillLanguageListTest, SkipsWhatIsNotALanguageFolder)
{
	// Left out are an empty language file, a folder without one, a plain file, a name shorter than
	// 8 characters, a name that is not UTF-8, and a symbolic link to a folder. "12345678" has
	// exactly 8 characters, so it stays with an empty code.
	AddLanguage("lang0001de", "Deutsch");
	AddLanguage("lang0002nl", "");
	tarvo::testkit::TemporaryFolder::Write(Modules() + "lang0003pl/other.str", "Polski");
	tarvo::testkit::TemporaryFolder::Write(Modules() + "lang0004fi", "a file");
	AddLanguage("short", "Short");
	AddLanguage("12345678", "No code");
	AddLanguage(std::string("lang0005\xff"), "Not UTF-8");
	std::filesystem::create_directory_symlink(Modules() + "lang0001de", Modules() + "lang0006sv");
	InitAtFolder();
	int32_t preselected = -1;
	// "sv" would match the link if that were listed. With no us row to fall back to, nothing is
	// preselected.
	FillLanguageList(u"sv", &preselected);
	EXPECT_EQ(Entries(), (std::vector<std::string>{" - No code", "de - Deutsch"}));
	EXPECT_EQ(preselected, -1);
	EXPECT_EQ(nSelection, -1);
}

TEST_F(FillLanguageListTest, MissingModulesFolderGivesAnEmptyListThatConfirmsNothing)
{
	InitAtFolder();
	int32_t preselected = -1;
	ASSERT_NE(FillLanguageList(u"de", &preselected), nullptr);
	EXPECT_TRUE(languagelist->empty());
	EXPECT_EQ(preselected, -1);
	// Pressing the button still returns true, though nothing is started and the chooser does not
	// end.
	EXPECT_TRUE(SetupButtonPressed());
	EXPECT_TRUE(g_processRecord._spawns.empty());
	EXPECT_TRUE(g_processRecord._ends.empty());
	EXPECT_TRUE(CancelButtonPressed());
	EXPECT_EQ(g_processRecord._ends, std::vector<int>{0});
}

TEST_F(FillLanguageListTest, PreselectsFullCodeThenPrimarySubtagThenUs)
{
	struct Case
	{
		std::vector<std::string> folders;
		std::optional<std::u16string> preferred;
		int32_t expected;
	};
	const std::vector<std::string> deUsFr = {"lang0001de", "lang0002us", "lang0003fr"};
	// Letter case does not matter: "DE" finds de. A full match beats a primary one whichever comes
	// first, so "de-ch" picks row 1 after de and row 0 before it. Among equal codes the last row
	// wins, as with two de folders. "-x" has an empty primary subtag, which must not match the
	// empty code of "12345678", so us is taken.
	const Case cases[] = {
		{deUsFr, u"DE", 0},
		{deUsFr, u"de-ch", 0},
		{deUsFr, u"en", 1},
		{deUsFr, u"en-us", 1},
		{deUsFr, u"ja", 1},
		{deUsFr, std::nullopt, 1},
		{deUsFr, u"FR", 2},
		{{"lang0001de", "lang0003fr"}, u"ja", -1},
		{{"lang0001de", "lang0002de-ch"}, u"de-ch", 1},
		{{"lang0001de-ch", "lang0002de"}, u"de-ch", 0},
		{{"lang0001de", "lang0002de"}, u"de", 1},
		{{"lang0001us", "lang0002us", "lang0003fr"}, u"ja", 1},
		{{"lang0001pt", "lang0002us"}, u"pt-br", 0},
		{{"12345678", "lang0002us"}, u"-x", 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(::testing::PrintToString(c.folders) + " " + (c.preferred ? Utf8(*c.preferred) : "none"));
		Reset();
		// Folders of the previous case would add rows and shift the expected numbers.
		std::filesystem::remove_all(_folder.Path() + "/bin");
		for (const std::string& folder : c.folders)
			AddLanguage(folder, "Name");
		InitAtFolder();
		int32_t preselected = -1;
		FillLanguageList(c.preferred, &preselected);
		EXPECT_EQ(languagelist->size(), c.folders.size());
		EXPECT_EQ(preselected, c.expected);
		EXPECT_EQ(nSelection, c.expected);
	}
}

TEST(GetGuiStringsTest, BuiltInTextsForFourLanguagesAndTheirRegions)
{
	struct Case
	{
		std::optional<std::u16string> preferred;
		const char16_t* prompt;
		const char16_t* confirm;
		const char16_t* cancel;
	};
	// The primary subtag is compared whole and in either case: "DE-AT" finds the German texts but
	// "dex" does not. The Japanese texts answer to "JP", not to "ja".
	const Case cases[] = {
		{u"de", u"Bitte w\u00e4hlen Sie Ihre Sprache aus", u"OK", u"Abbrechen"},
		{u"DE-AT", u"Bitte w\u00e4hlen Sie Ihre Sprache aus", u"OK", u"Abbrechen"},
		{u"JP", u"\u8A00\u8A9E\u3092\u304A\u9078\u3073\u304F\u3060\u3055\u3044", u"OK", u"\u30AD\u30E3\u30F3\u30BB\u30EB"},
		{u"pl-pl", u"Prosz\u0119 wybra\u0107 j\u0119zyk", u"OK", u"Anuluj"},
		{u"fr", u"Veuillez s\u00e9lectionner votre langue", u"OK", u"Annuler"},
		{u"ja", nullptr, nullptr, nullptr},
		{u"en", nullptr, nullptr, nullptr},
		{u"dex", nullptr, nullptr, nullptr},
		{std::nullopt, nullptr, nullptr, nullptr},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.preferred ? Utf8(*c.preferred) : "none");
		// These marks show that a language without built-in texts leaves all three strings
		// untouched.
		std::u16string prompt = u"p";
		std::u16string confirm = u"c";
		std::u16string cancel = u"x";
		const bool found = GetGUIStrings(c.preferred, &prompt, &confirm, &cancel);
		EXPECT_EQ(found, c.prompt != nullptr);
		EXPECT_EQ(prompt, c.prompt ? c.prompt : u"p");
		EXPECT_EQ(confirm, c.confirm ? c.confirm : u"c");
		EXPECT_EQ(cancel, c.cancel ? c.cancel : u"x");
	}
}

class ConfirmTest : public ChooserTest
{
protected:
	// Filling the list sets nSelection itself, so the wanted row has to be set afterwards.
	// Language folders must be added before this call.
	void Choose(int32_t row)
	{
		InitAtFolder();
		int32_t preselected = -1;
		FillLanguageList(std::nullopt, &preselected);
		ChangeSelection(row);
	}
	std::string Host() const { return Bin() + "TARVO-Inst.app/Contents/MacOS/TARVO-Inst"; }
};

TEST_F(ConfirmTest, StartsTheHostWithTheCodeAndAnEmptyEnvironmentThenEnds)
{
	AddLanguage("lang0001de", "Deutsch\n");
	Choose(0);
	EXPECT_TRUE(SetupButtonPressed());
	ASSERT_EQ(g_processRecord._spawns.size(), 1u);
	const RecordedSpawn& spawn = g_processRecord._spawns[0];
	EXPECT_EQ(spawn._path, Host());
	EXPECT_EQ(spawn._argv, (std::vector<std::string>{Host(), "-language=de"}));
	EXPECT_TRUE(spawn._environment.empty());
	// posix_spawn applies the signal mask and the default signals of its attributes just when
	// these flags are set, so the two checks below depend on them.
	EXPECT_EQ(spawn._flags, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
	EXPECT_TRUE(spawn._emptyMask);
	EXPECT_TRUE(spawn._everySignalDefault);
	EXPECT_EQ(g_processRecord._ends, std::vector<int>{0});
}

TEST_F(ConfirmTest, CodeIsTheEntryUpToItsFirstSpace)
{
	// A digit sorts before "l", so this folder is row 0 and "pt br" is row 1.
	AddLanguage("12345678", "Empty code");
	AddLanguage("lang0001pt br", "Portugu\\u00eas");
	Choose(1);
	SetupButtonPressed();
	ChangeSelection(0);
	SetupButtonPressed();
	ASSERT_EQ(g_processRecord._spawns.size(), 2u);
	// The entry "pt br - ..." is cut at its first space, leaving "pt". Row 0 begins with the
	// space, which gives an empty code, and that still starts the host.
	EXPECT_EQ(g_processRecord._spawns[0]._argv.at(1), "-language=pt");
	EXPECT_EQ(g_processRecord._spawns[1]._argv.at(1), "-language=");
}

TEST_F(ConfirmTest, StartsNothingWithoutAUsableChoice)
{
	AddLanguage("lang0001de", "Deutsch");
	AddLanguage("lang0002" + std::string(100, 'x'), "Overlong code");
	AddLanguage("lang0003" + std::string(99, 'y'), "Longest code");
	Choose(-1);
	// -1 is no choice, 3 and 100 lie past the three rows, and row 1 has a code of 100 characters,
	// one more than is accepted. Row 2 with 99 is then the longest that starts.
	for (int32_t row : {-1, 3, 100, 1})
	{
		SCOPED_TRACE(row);
		ChangeSelection(row);
		EXPECT_TRUE(SetupButtonPressed());
	}
	EXPECT_TRUE(g_processRecord._spawns.empty());
	EXPECT_TRUE(g_processRecord._ends.empty());
	ChangeSelection(2);
	SetupButtonPressed();
	ASSERT_EQ(g_processRecord._spawns.size(), 1u);
	EXPECT_EQ(g_processRecord._spawns[0]._argv.at(1), "-language=" + std::string(99, 'y'));
}

TEST_F(ConfirmTest, EntryWithoutASpaceOrWithALoneSurrogateStartsNothing)
{
	InitAtFolder();
	// The list is set by hand to get one entry with no space to end its code and one whose code, a
	// lone surrogate, has no UTF-8 form.
	languagelist.emplace(LanguageEntries{u"nospace", std::u16string(1, char16_t(0xD800)) + u" - x"});
	for (int32_t row : {0, 1})
	{
		ChangeSelection(row);
		SetupButtonPressed();
	}
	EXPECT_TRUE(g_processRecord._spawns.empty());
}

TEST_F(ConfirmTest, HostPathOver7999BytesIsNeverCut)
{
	AddLanguage("lang0001de", "Deutsch");
	Choose(0);
	// Host() is built from the fixture's folder and not from strResourcePath, so this length stays
	// right while the path below grows. Each added slash is one byte and does not change where the
	// path leads.
	const size_t hostLength = Host().size();
	// Exactly 7999 bytes of host path start; one more starts nothing.
	*strResourcePath = std::u16string(7999 - hostLength, u'/') + *strResourcePath;
	SetupButtonPressed();
	ASSERT_EQ(g_processRecord._spawns.size(), 1u);
	EXPECT_EQ(g_processRecord._spawns[0]._path.size(), 7999u);
	*strResourcePath = u"/" + *strResourcePath;
	SetupButtonPressed();
	// The count stays at 1: a path one byte too long is refused before anything is spawned.
	EXPECT_EQ(g_processRecord._spawns.size(), 1u);
}

TEST_F(ConfirmTest, FailedStartKeepsTheChooserAndItsChoice)
{
	AddLanguage("lang0001de", "Deutsch");
	Choose(0);
	// The recorder still notes the attempt when it reports an error, hence one start and no end.
	// The kept selection lets the user confirm again.
	g_processRecord._spawnError = ENOENT;
	SetupButtonPressed();
	EXPECT_EQ(g_processRecord._spawns.size(), 1u);
	EXPECT_TRUE(g_processRecord._ends.empty());
	EXPECT_EQ(nSelection, 0);
}

TEST_F(ConfirmTest, RealStartOfAMissingOrNonExecutableHostFails)
{
	// Replaces the recorder with the system's call, so that its real errors reach the chooser.
	g_spawnFunction = posix_spawn;
	AddLanguage("lang0001de", "Deutsch");
	Choose(0);
	SetupButtonPressed();
	EXPECT_TRUE(g_processRecord._ends.empty());
	// The file is written as plain data without permission to execute, so the start fails although
	// the path now exists.
	tarvo::testkit::TemporaryFolder::Write(Host(), "#!/bin/sh\n");
	SetupButtonPressed();
	EXPECT_TRUE(g_processRecord._ends.empty());
	EXPECT_FALSE(ExecuteFile(Host().c_str(), "-language=de"));
}

TEST_F(ConfirmTest, CancelEndsWithoutStarting)
{
	AddLanguage("lang0001de", "Deutsch");
	Choose(0);
	EXPECT_TRUE(CancelButtonPressed());
	EXPECT_TRUE(g_processRecord._spawns.empty());
	EXPECT_EQ(g_processRecord._ends, std::vector<int>{0});
}

} // namespace
} // namespace setup::testing
