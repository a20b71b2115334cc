// String resources on the real object model over resource folders built per
// case: the languages found at start-up with the current and the default
// one, the names read from "language.txt", the entries of "string.txt", and
// lookups with their errors, fallback and remembered failures.
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "implementation/errors/systemerrors.h"
#include "implementation/host/systemoutput.h"
#include "implementation/host/systemservicehooks.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/entityregistry.h"
#include "io/memoryfilemodule.h"
#include "tarvo/arrayadapter.h"
#include "strings/stringresourcefixture.h"
#include "sys_linux/folderurls.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo
{
namespace
{

using stringresourcetest::Files;

// Runs string resources on one started object model, part after part, with a resource folder built
// for each case. A part publishes its folder with UseResources, sets the start-up key, calls
// InitializeStringResources, checks lists or lookups, and ends with FreeStringResources so that
// the next one finds no languages left. The parts share the fixture's globals, the start-up key
// and the allocator, so each puts back what it changes. A second test leaves the order of start
// and end to the kernel itself and then looks at the same languages.
class StringResourceTest : public stringresourcetest::StringResourceFixture
{
protected:
	// In-memory files count their opens.
	StringResourceTest() : StringResourceFixture(&memfiles::RegisterMemoryFileModule) {}
	~StringResourceTest() override { memfiles::Clear(); }

	void StartUpCasesChooseTheLanguages();
	void LanguageNamesAreTheFirstLine();
	void ResourceFolderNamesFollowTheResourceName();
	void StringFilesGiveTheirEntries();
	void LookupsFallBackOnlyForEmptyTexts();
	void AFailedReadIsRemembered();
	void AMissingFileIsOpenedOnce();
	void StringsAreListedInNumericOrder();
	void TheImplementationsAreRegisteredUnderTheGeneratedHashes();
	void RefusedAllocationsAreReportedAndLeaveNothing();

};

// The object model starts once per process, so one test runs the parts.
TEST_F(StringResourceTest, LanguagesAreFoundAndTextsLookedUp)
{
	// This has to run before the parts: no resource folder is published yet, so the list is empty
	// and a lookup has no language to ask.
	EXPECT_EQ(Listed(), "");
	EXPECT_EQ(resourceTable.GetCurrentLanguage(), nullptr);
	EXPECT_EQ(Lookup("res", "A"), "error: <none>") << "no current language: the shared null-return error";

	StartUpCasesChooseTheLanguages();
	LanguageNamesAreTheFirstLine();
	ResourceFolderNamesFollowTheResourceName();
	StringFilesGiveTheirEntries();
	LookupsFallBackOnlyForEmptyTexts();
	AFailedReadIsRemembered();
	AMissingFileIsOpenedOnce();
	StringsAreListedInNumericOrder();
	TheImplementationsAreRegisteredUnderTheGeneratedHashes();
	RefusedAllocationsAreReportedAndLeaveNothing();
}

// Each row gives the folders, LANG and the start-up key, and expects the list, both languages and
// the key afterwards. An empty key is filled from LANG even if no such folder exists:
// "de_AT.UTF-8" is stored as "de", while "pt_BR" keeps its region as "pt-br". "C" leaves the key
// empty, and a key that is already set, such as "EN-us", is not rewritten. Without any language
// folder the list still holds en-US.
void StringResourceTest::StartUpCasesChooseTheLanguages()
{
	const Files deAndEnglish = {{"language/de/language.txt", "Deutsch"}, {"language/en-US/language.txt", "English"}};
	const struct
	{
		const char* _name;
		Files _files;
		const char* _lang;
		const char* _startup;
		std::string _listed;
		std::string _current;
		std::string _default;
		std::string _startupAfter;
	} cases[] = {
		{"no language folder", {{"other/", ""}}, "de_AT.UTF-8", "", "en-US:English", "en-US", "en-US", "de"},
		{"the system language", deAndEnglish, "de_AT.UTF-8", "", "de:Deutsch en-US:English", "de", "en-US", "de"},
		{"the key ignores case", deAndEnglish, "de_AT.UTF-8", "EN-us", "de:Deutsch en-US:English", "en-US", "en-US", "EN-us"},
		{"no system language", deAndEnglish, "C", "", "de:Deutsch en-US:English", "en-US", "en-US", ""},
		{"a system language without folder", deAndEnglish, "pt_BR", "", "de:Deutsch en-US:English", "en-US", "en-US", "pt-br"},
		{"a system language with region matches its folder", {{"language/en-US/language.txt", "English"}, {"language/pt-BR/language.txt", "Português"}},
			"pt_BR", "", "en-US:English pt-BR:Português", "pt-BR", "en-US", "pt-br"},
		{"folders in byte order, no en-US: the first is the default",
			{{"language/fr/language.txt", "Français"}, {"language/en-GB/language.txt", "British"}, {"language/de/language.txt", "Deutsch"},
				{"language/de-CH/language.txt", "Schwiizerdütsch"}},
			"C", "", "de:Deutsch de-CH:Schwiizerdütsch en-GB:British fr:Français", "de", "de", ""},
		{"entries that are no language are skipped",
			{{"language/notes.txt", "x"}, {"language/empty/", ""}, {"language/folder/language.txt/", ""}, {"language/de/language.txt", "Deutsch"}},
			"C", "", "de:Deutsch", "de", "de", ""},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._name);
		UseResources(c._files);
		_environment.Set("LANG", c._lang);
		SetStartupLanguage(c._startup);
		const ErrorMarker error = InitializeStringResources();
		EXPECT_EQ(error, nullptr) << MessageOf(error);
		EXPECT_EQ(Listed(), c._listed);
		EXPECT_EQ(CodeOf(resourceTable.GetCurrentLanguage()), c._current);
		EXPECT_EQ(CodeOf(resourceTable.GetDefaultLanguage()), c._default);
		EXPECT_EQ(StartupLanguage(), c._startupAfter);
		// Ends the row's languages, so that the next row is read from its own folder.
		FreeStringResources();
		EXPECT_EQ(StartupLanguage(), c._startupAfter) << "the key keeps its value";
	}

	// A link named "language.txt" is no language file.
	UseResources({{"language/de/language.txt", "Deutsch"}, {"language/xx/", ""}});
	// The link points to a valid language file, so "xx" can only be left out because of the link,
	// not because of its text. The key asks for "xx" to show that it cannot be chosen either.
	ASSERT_EQ(symlink((_resources->Path() + "/language/de/language.txt").c_str(), (_resources->Path() + "/language/xx/language.txt").c_str()), 0);
	SetStartupLanguage("xx");
	EXPECT_EQ(InitializeStringResources(), nullptr);
	EXPECT_EQ(Listed(), "de:Deutsch");
	EXPECT_EQ(CodeOf(resourceTable.GetCurrentLanguage()), "de") << "a key without folder: the default";
	FreeStringResources();
}

// The name runs to the first CR, LF or NUL and loses its trailing blanks, but not a tab. It must
// have 1 to 255 characters. Only the first 65536 bytes count: in the cut character row, 8 bytes of
// "Deutsch\n" and 65527 of filling put the first byte of the two-byte character at offset 65535
// and its second one just outside, and the name is still read.
void StringResourceTest::LanguageNamesAreTheFirstLine()
{
	const struct
	{
		const char* _name;
		std::string _text;
		std::string _result;
	} cases[] = {
		{"blanks and CR LF end the line", "Deutsch  \r\nmore text", "Deutsch"},
		{"no line end", "Deutsch", "Deutsch"},
		{"a line feed", "Deutsch\nx", "Deutsch"},
		{"a NUL", std::string("Deu\0tsch", 8), "Deu"},
		{"a tab is kept", "Deutsch\t \r", "Deutsch\t"},
		{"255 characters", std::string(255, 'n'), std::string(255, 'n')},
		{"256 characters", std::string(256, 'n'), "error: Invalid language name"},
		{"a line end first", "\nDeutsch", "error: Invalid language name"},
		{"blanks only", "   \r\nDeutsch", "error: Invalid language name"},
		{"not UTF-8", "Deu\xFF\xFEtsch", "error: "},
		{"nothing after 64 KiB is read", "Deutsch\n" + std::string(65536, 'x') + "\xFF", "Deutsch"},
		{"a character cut at 64 KiB", "Deutsch\n" + std::string(65527, 'x') + "\xC3\xA9", "Deutsch"},
		{"no line end within 64 KiB", std::string(70000, 'n'), "error: Invalid language name"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._name);
		// The tested folder lies between "aa" and "en-US" in byte order. A failure there shows
		// both that the language before it stays and that the one after it is no longer reached.
		UseResources({{"language/aa/language.txt", "First"}, {"language/de/language.txt", c._text}, {"language/en-US/language.txt", "English"}});
		SetStartupLanguage("aa");
		testkit::StdoutCapture output;
		const ErrorMarker error = InitializeStringResources();
		EXPECT_EQ(output.Finish(), "") << "nothing is printed";
		if (c._result.starts_with("error: "))
		{
			EXPECT_NE(error, nullptr);
			// Compares only as much as the row gives, so the row that is not UTF-8, with just
			// "error: ", accepts whatever message the decoder has.
			EXPECT_EQ(("error: " + MessageOf(error)).substr(0, c._result.size()), c._result);
			EXPECT_EQ(Listed(), "aa:First") << "languages found before stay, no default step runs";
			EXPECT_EQ(resourceTable.GetDefaultLanguage(), nullptr);
		}
		else
		{
			EXPECT_EQ(error, nullptr) << MessageOf(error);
			EXPECT_EQ(Listed(), "aa:First de:" + c._result + " en-US:English");
		}
		FreeStringResources();
	}
}

// Expects two rules. A name with ".vx9." gives all that follows its first occurrence, so
// "a.vx9.b.vx9.c" becomes "b.vx9.c". Otherwise the part after the last dot gets ".module", which
// leaves ".module" alone for "res.". A name without a dot stays as it is.
void StringResourceTest::ResourceFolderNamesFollowTheResourceName()
{
	const struct
	{
		std::string _resource;
		std::string _folder;
	} cases[] = {
		{"net.tarvo.kernel", "kernel.module"},
		{"net.tarvo.vx9.ui", "ui"},
		{"a.vx9.b.c", "b.c"},
		{"a.vx9.b.vx9.c", "b.vx9.c"},
		{"res", "res"},
		{"res.", ".module"},
	};
	for (const auto& c : cases)
	{
		BaseArray<Char> folder;
		ASSERT_TRUE(GetResourceFolderName(c._resource.data(), Int(c._resource.size()), folder));
		EXPECT_EQ(std::string(folder.GetFirst(), size_t(folder.GetCount())), c._folder) << c._resource;
	}

	// The same rule through a whole lookup: "net.tarvo.kernel" must lead to the file in
	// "kernel.module", and the comment ahead of the entry must not disturb it.
	UseResources({{"language/fr/language.txt", "Français"}, {"language/fr/kernel.module/string.txt", "// kernel\n\"A\" \"texte\"\n"}});
	SetStartupLanguage("fr");
	ASSERT_EQ(InitializeStringResources(), nullptr);
	EXPECT_EQ(Lookup("net.tarvo.kernel", "A"), "texte");
	FreeStringResources();
}

// An entry is a double-quoted symbol followed by its text, and what lies between entries is
// skipped. A symbol with nothing after it on its line takes the line end as its text, so "C"
// before CR LF gives both characters. Of the escapes, the quote and the backslash are resolved,
// while a backslash before "n" stays as two characters. An empty symbol fails the whole file: even
// "A", read before it, then gives the error.
void StringResourceTest::StringFilesGiveTheirEntries()
{
	const struct
	{
		const char* _name;
		std::string _file;
		std::vector<std::pair<std::string, std::string>> _lookups;
	} cases[] = {
		{"a later entry replaces an earlier one", "// comment\n\"A\" \"x\"\n\"A\" \"y\"\n", {{"A", "y"}}},
		{"an entry on the first line", "\"A\" \"x\"\n\"B\" \"z\"", {{"A", "x"}, {"B", "z"}}},
		{"a symbol at the line end takes the line end", "\"A\"\n\"B\" \"z\"\r\n\"C\"\r\n", {{"A", "\n"}, {"B", "z"}, {"C", "\r\n"}}},
		{"other symbols between entries are skipped", "name 12 ; 'A' 'x'\n\"A\" \"x\" ident 3.5 {}\n/* \"B\" \"no\" */\"C\" \"w\"",
			{{"A", "x"}, {"B", "error: symbol B not found"}, {"C", "w"}}},
		{"escapes", "\"A\" \"a\\\"b\\\\c\\nd\"", {{"A", "a\"b\\c\\nd"}}},
		{"an empty symbol", "\"A\" \"x\"\n\"\" \"y\"", {{"A", "error: Identifier missing in resource"}}},
		{"an empty file", "", {{"A", "error: symbol A not found"}}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._name);
		// German is the only language here and so also the default, which means that no other
		// language's file can supply a text.
		UseResources({{"language/de/language.txt", "Deutsch"}, {"language/de/res/string.txt", c._file}});
		SetStartupLanguage("de");
		ASSERT_EQ(InitializeStringResources(), nullptr);
		for (const auto& [symbol, text] : c._lookups)
			EXPECT_EQ(Lookup("res", symbol), text) << symbol;
		FreeStringResources();
	}
}

// The default language is asked only if the current one has the symbol with an empty text. "Empty"
// is "" in German and so comes from English as "filled". "Missing" stays an error, although
// English has it.
void StringResourceTest::LookupsFallBackOnlyForEmptyTexts()
{
	UseResources({{"language/de/language.txt", "Deutsch"}, {"language/de/res/string.txt", "\"Empty\" \"\"\n\"Own\" \"eigen\"\n"},
		{"language/en-US/language.txt", "English"}, {"language/en-US/res/string.txt", "\"Empty\" \"filled\"\n\"Missing\" \"there\"\n"}});
	SetStartupLanguage("de");
	ASSERT_EQ(InitializeStringResources(), nullptr);
	// The flag is global, so its value is kept here and put back before the method ends.
	const Bool diagnostic = g_diagnostic;
	g_diagnostic = true;
	testkit::StdoutCapture output;
	EXPECT_EQ(Lookup("res", "Own"), "eigen");
	EXPECT_EQ(Lookup("res", "Empty"), "filled");
	EXPECT_EQ(Lookup("res", "Missing"), "error: symbol Missing not found") << "an absent symbol does not fall back";
	const std::string printed = output.Finish();
	EXPECT_NE(printed.find("String error "), std::string::npos) << printed;
	EXPECT_NE(printed.find("symbol Missing not found"), std::string::npos) << printed;

	// A failing fallback.
	LanguageObject* english = resourceTable.GetDefaultLanguage();
	ReleaseCountedBlock(english, languageInterfaceTable.Free);
	// English now has no "string.txt". The empty German text still sends the lookup there, and
	// this time the second step is the one that fails, which the printed "(2)" tells apart from a
	// failure in the first.
	UseResources({{"language/de/language.txt", "Deutsch"}, {"language/de/res/string.txt", "\"Empty\" \"\"\n"},
		{"language/en-US/language.txt", "English"}});
	FreeStringResources();
	ASSERT_EQ(InitializeStringResources(), nullptr);
	testkit::StdoutCapture second;
	EXPECT_NE(Lookup("res", "Empty").find("error: "), std::string::npos);
	EXPECT_NE(second.Finish().find("String error (2) "), std::string::npos);
	g_diagnostic = false;
	testkit::StdoutCapture quiet;
	// The lookup fails as before, but its result does not matter here; only the printed output is
	// checked.
	static_cast<void>(Lookup("res", "Nothing"));
	EXPECT_EQ(quiet.Finish(), "") << "the lines only under g_diagnostic";
	g_diagnostic = diagnostic;

	// No current language: the null-return error, and the language comes back.
	LanguageObject* none = nullptr;
	EXPECT_EQ(resourceTable.SetCurrentLanguage(&none), nullptr);
	EXPECT_EQ(Lookup("res", "Empty"), "error: <none>");
	// This holds the default language, which is en-US in this folder, as the code checked below
	// confirms.
	LanguageObject* german = resourceTable.GetDefaultLanguage();
	EXPECT_EQ(resourceTable.SetCurrentLanguage(&german), nullptr);
	EXPECT_EQ(german, nullptr) << "the reference is taken over";
	EXPECT_EQ(CodeOf(resourceTable.GetCurrentLanguage()), "en-US");
	FreeStringResources();
}

// A resource whose file could not be read keeps its error until the languages are freed. The file
// is added after the first failure, so a second read would succeed and show up as "x".
void StringResourceTest::AFailedReadIsRemembered()
{
	UseResources({{"language/de/language.txt", "Deutsch"}});
	SetStartupLanguage("de");
	ASSERT_EQ(InitializeStringResources(), nullptr);
	const std::string first = Lookup("res", "A");
	EXPECT_TRUE(first.starts_with("error: ")) << first;
	_resources->Make("language/de/res/string.txt", "\"A\" \"x\"\n");
	EXPECT_EQ(Lookup("res", "A"), first) << "the file is not read again";
	// "B" is not in the new file either, but it gets the old read error and not "symbol B not
	// found": the failure is kept for the resource, not for the symbol.
	EXPECT_EQ(Lookup("res", "B"), first);
	FreeStringResources();
	ASSERT_EQ(InitializeStringResources(), nullptr);
	EXPECT_EQ(Lookup("res", "A"), "x") << "a new start reads it";
	FreeStringResources();
}

// Counts the opens themselves, where the part before could judge only by the text. The start has
// to read the languages from disk first; after that the resource Url is switched, so that the hook
// sees nothing but the lookup's own file.
void StringResourceTest::AMissingFileIsOpenedOnce()
{
	UseResources({{"language/de/language.txt", "Deutsch"}});
	SetStartupLanguage("de");
	ASSERT_EQ(InitializeStringResources(), nullptr);
	// The languages are known; the texts now come from in-memory files.
	_globals._resource = MakeUrlRef("testmem:///res");
	std::vector<std::string> opened;
	// The hook writes to the local vector by reference, so it must not be called once this method
	// has returned.
	memfiles::openHook = [&opened](const std::string& path) { opened.push_back(path); };
	// Returns the error itself and not its message, so that two failures can be compared for being
	// the same one.
	const auto load = [](const char* symbol) {
		CString* resource = MakeCText("net.tarvo.kernel");
		CString* s = MakeCText(symbol);
		const Result<String*> text = resourceTable.LoadStringResources(resource, s);
		ReleaseCStringRef(resource);
		ReleaseCStringRef(s);
		EXPECT_EQ(text._value, nullptr) << symbol;
		return text._error;
	};
	const ErrorMarker first = load("A");
	ASSERT_TRUE(first && *first);
	// The path joins the new root "res", the language's folder "de", and "kernel.module" as made
	// from "net.tarvo.kernel".
	const std::vector<std::string> once = {"res/language/de/kernel.module/string.txt"};
	EXPECT_EQ(opened, once);
	// From here on the file exists in memory, so a second open would find "A" and fail the checks
	// below.
	memfiles::files[once[0]]._bytes = "\"A\" \"x\"\n";
	for (const char* symbol : {"A", "B"})
	{
		const ErrorMarker again = load(symbol);
		ASSERT_TRUE(again && *again) << symbol;
		EXPECT_EQ(*again, *first) << symbol << ": the same error";
	}
	EXPECT_EQ(opened, once) << "the file is not opened again";
	memfiles::Clear();
	FreeStringResources();
}

// Runs of digits compare by their value, so "a9" comes before "a10". "a1" and "a01" have the same
// value and are still two entries, the shorter one first. Adding "b" again replaces its text and
// adds no second entry, which leaves "b=B" at the end.
void StringResourceTest::StringsAreListedInNumericOrder()
{
	StringResourceObject* table = stringResourceInterfaceTable.Alloc();
	ASSERT_NE(table, nullptr);
	for (const char* symbol : {"b", "a10", "a1", "a9", "a01"})
	{
		CString* s = MakeCText(symbol);
		String* text = MakeText(symbol);
		EXPECT_EQ(stringResourceInterfaceTable.AddString(table, s, text), nullptr);
		// The table keeps what it needs of the symbol and the text, so the caller still has its
		// own references to release.
		ReleaseStringRef(text);
		ReleaseCStringRef(s);
	}
	CString* s = MakeCText("b");
	String* replaced = MakeText("B");
	EXPECT_EQ(stringResourceInterfaceTable.AddString(table, s, replaced), nullptr);
	ReleaseStringRef(replaced);
	ReleaseCStringRef(s);
	ObjectArray pairs;
	EXPECT_EQ(stringResourceInterfaceTable.GetAllStrings(table, pairs), nullptr);
	std::string listed;
	// The array is flat, with each symbol followed by its text, hence the step of 2. Both carry a
	// reference for the caller: the symbol is released here, and TakeUtf8 uses up the text.
	for (Int i = 0; i + 1 < pairs.GetCount(); i += 2)
	{
		auto* symbol = static_cast<CString*>(pairs[i]);
		listed += std::string(symbol->_text) + "=" + TakeUtf8(static_cast<String*>(pairs[i + 1])) + " ";
		ReleaseCStringRef(symbol);
	}
	EXPECT_EQ(listed, "a1=a1 a01=a01 a9=a9 a10=a10 b=B ");
	ReleaseCountedBlock(table, stringResourceInterfaceTable.Free);
}

// Allocations refused from each point on, in the start-up (languages, the
// list) and in a lookup that reads a file (table, parser, map nodes): the
// refusal comes back as an error, never as a missing entry or a wrong text,
// and the allocator is back where it was once the languages are let go.
// Refusals in the layers below may come back as their own errors.
void StringResourceTest::RefusedAllocationsAreReportedAndLeaveNothing()
{
	UseResources({{"language/de/language.txt", "Deutsch"}, {"language/de/res/string.txt", "\"A\" \"x\"\n\"B\" \"y\"\n\"C\" \"z\"\n"},
		{"language/en-US/language.txt", "English"}});
	SetStartupLanguage("de");
	// Both names are made before the first count of live blocks and released after the last, so
	// they never show up as a difference.
	CString* resource = MakeCText("res");
	CString* symbol = MakeCText("B");
	const auto liveBlocks = [this] {
		// A new error may take a ring slot or free one.
		ReleaseRingErrors(&GetSharedErrorRing());
		return _allocator.GetLiveBlockCount();
	};
	for (const Bool lookup : {false, true})
	{
		// With 0 the first allocation is refused, with 1 the second, and so on. There is no upper
		// bound: the loop ends at the first run that needs no more allocations than it was
		// granted.
		for (Int successes = 0;; ++successes)
		{
			SCOPED_TRACE(::testing::Message() << (lookup ? "lookup" : "start-up") << ", " << successes << " allocations");
			const Int live = liveBlocks();
			if (lookup)
			{
				// The start runs before refusals are switched on, so only the lookup's own
				// allocations are counted off. Its blocks come after the count in "live" and must
				// be gone again after FreeStringResources.
				ASSERT_EQ(InitializeStringResources(), nullptr);
			}
			testkit::StdoutCapture stops;
			_allocator.FailAllocationsAfter(successes);
			Result<String*> text{nullptr, nullptr};
			if (lookup)
				text = resourceTable.LoadStringResources(resource, symbol);
			else
				text._error = InitializeStringResources();
			// Refusals end before the message and the text are taken, as those steps may allocate
			// too.
			_allocator.StopFailing();
			static_cast<void>(stops.Finish());
			const std::string message = text._error ? MessageOf(text._error) : "";
			// "symbol B not found" would mean that a refused allocation was taken for an absent
			// entry.
			EXPECT_EQ(message.find("not found"), std::string::npos) << message;
			const std::string found = text._value ? TakeUtf8(text._value) : "";
			FreeStringResources();
			EXPECT_EQ(liveBlocks(), live);
			if (!text._error)
			{
				EXPECT_EQ(found, lookup ? "y" : "");
				// The runs with 0, 1 and 2 granted allocations must have failed, which proves that
				// the refusals reached this code at all.
				EXPECT_GT(successes, 2);
				break;
			}
		}
	}
	ReleaseCStringRef(symbol);
	ReleaseCStringRef(resource);
}

// The method hashes are compared by address, so the registered implementation must use the very
// table named in the row and not an equal copy.
void StringResourceTest::TheImplementationsAreRegisteredUnderTheGeneratedHashes()
{
	const struct
	{
		const char* _id;
		const char* _key;
		const char* _name;
		const UInt* _hashes;
		Int _slots;
		UInt32 _flags;
	} cases[] = {
		{"tarvo.StringResourceInterface#1", "tarvo.StringResourceInterface", "StringResourceImpl", stringResourceInterfaceMethodHashes, 5, 0x300000},
		{"tarvo.Resource#1", "tarvo.Resource", "ResourceImpl", resourceMethodHashes, 6, 0},
		{"tarvo.LanguageInterface#1", "tarvo.LanguageInterface", "LanguageImpl", languageInterfaceMethodHashes, 6, 0x300000},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._id);
		const auto* implementation = static_cast<const InterfaceImplementation*>(FindDefinition(Int32(EntityBase::KIND::INTERFACE), Id(c._id)));
		ASSERT_NE(implementation, nullptr);
		EXPECT_EQ(implementation->_methodHashes, c._hashes);
		EXPECT_EQ(implementation->_slotCount, c._slots);
		EXPECT_STREQ(implementation->_implementationName, c._name);
		EXPECT_STREQ(implementation->_configurationKey, c._key);
		// Only the two bits of 0x300000 are compared; other flags may be set. The "tarvo.Resource"
		// row expects neither of them.
		EXPECT_EQ(implementation->GetFlags() & 0x300000, c._flags);
	}
	// The 32-bit array table is filled by static initialisation, whichever unit ran first.
	EXPECT_EQ(uint32ArrayAdapterTable._flag.load(), 2);
	// Views the table as a plain row of 23 pointers, so the bound has to match its number of
	// functions. A failure names the index of the empty one.
	const auto* functions = reinterpret_cast<void* const*>(&uint32ArrayAdapterTable._table);
	for (Int i = 0; i < 23; ++i)
		EXPECT_NE(functions[i], nullptr) << "function " << i;
}

// The kernel's ordered start runs the unit's entry before the application
// publishes its folders: the languages are read by the first call that needs
// them, and the end of the object model lets them go.
using StringResourceStartTest = initializationtest::HostStartFixture;

// The order is the point here: the kernel starts while no folder is published, then the folders
// and the Unicode table follow, and only then is a language asked for.
TEST_F(StringResourceStartTest, TheKernelStartRunsTheEntryAndItsEndFreesTheLanguages)
{
	testkit::TemporaryFolder folder;
	folder.Make("language/de/language.txt", "Deutsch");
	folder.Make("language/en-US/language.txt", "English");
	testkit::EnvironmentScope environment;
	// These variables take precedence over LANG for messages, so they are removed to let
	// "de_AT.UTF-8" decide.
	for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
		environment.Set(name, nullptr);
	environment.Set("LANG", "de_AT.UTF-8");
	const Bool savedLoad = g_loadUnicodeTable;
	g_loadUnicodeTable = false;
	const ResourceTable& resources = GetResourceSlots();
	ASSERT_EQ(applicationGlobals, nullptr);

	CaptureLines([] { EXPECT_TRUE(InitObjectModel()); });
	// Walks the kernel module's linked units by their id, and the flag then shows that this unit's
	// entry has run.
	const TranslationUnitEntity* unit = kernelModule._unitsHead;
	while (unit && std::string(unit->_id.GetCString()) != "stringresource_impl")
		unit = static_cast<const TranslationUnitEntity*>(unit->_next);
	ASSERT_NE(unit, nullptr);
	constexpr UInt32 UNIT_INITIALIZED = 0x4;
	EXPECT_TRUE(unit->_flags & UNIT_INITIALIZED);

	ApplicationGlobals globals;
	*globals._resource.GetSlot() = MakeUrlOfSystemPath(folder.Path().c_str());
	applicationGlobals = &globals;
	// As the application's start does after publishing its folders.
	ASSERT_EQ(InitUnicodeTable(), nullptr);
	// Takes over the language's reference and releases it along with the code's text. A null
	// language or text counts as no match.
	const auto isCode = [](LanguageObject* language, const String* code) {
		String* text = language ? GetLanguageSlots().GetCode(language) : nullptr;
		const Bool same = text && stringInterfaceTable.Compare(text, code, 0, 0, RANGE_TO_END) == 0;
		if (text)
			ReleaseStringRef(text);
		if (language)
			ReleaseCountedBlock(language, GetLanguageSlots().Free);
		return same;
	};
	EXPECT_TRUE(isCode(resources.GetCurrentLanguage(), GetStringLiteral("de"))) << "the system language";
	EXPECT_TRUE(isCode(resources.GetDefaultLanguage(), GetStringLiteral("en-US")));
	// The globals are a local object, so the pointer to them is withdrawn before they are cleared.
	applicationGlobals = nullptr;
	ClearApplicationGlobals(globals);
	// Reading the languages stored the system language in this global key. It is released while
	// the object model still runs, as it is one of its Strings.
	if (String* key = std::exchange(g_startupLanguage, nullptr))
		ReleaseStringRef(key);

	CaptureLines([] { FreeObjectModel(); });
	// The slots can still be called after the end and must give null, not a language that was
	// freed.
	EXPECT_EQ(resources.GetCurrentLanguage(), nullptr);
	EXPECT_EQ(resources.GetDefaultLanguage(), nullptr);
	FreeUnicodeTable();
	g_loadUnicodeTable = savedLoad;
}

} // namespace
} // namespace tarvo
