/*
 * Builds the list of installed languages from the module folders, tracks the chosen row and starts
 * the host program with that language's code. Init sets the resource path first; without it the
 * list gets no entries and the setup button does nothing. FillLanguageList writes the entries as
 * "code - name" and preselects a row, ChangeSelection replaces that row, and SetupButtonPressed
 * cuts the code back out of the chosen entry. The path, list and selection are shared by these
 * functions without locking.
 */
#include "Setup.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "sys_linux/folderlisting.h"
#include "sys_linux/processcontrol.h"
#include "sys_linux/utf16text.h"

namespace setup
{

// Unset until Init succeeds and again after Free.
std::optional<std::u16string> strResourcePath;
std::optional<LanguageEntries> languagelist;
// A row of languagelist, or -1 while nothing is chosen.
int32_t nSelection = -1;

namespace
{

constexpr size_t LANGUAGE_PATH_CAPACITY = 2500;
constexpr size_t CODE_CAPACITY = 100;
constexpr size_t ARGUMENT_CAPACITY = 200;
constexpr size_t HOST_PATH_CAPACITY = 8000;
// The first characters of a language folder's name; the code follows them.
constexpr size_t FOLDER_PREFIX_LENGTH = 8;

constexpr const char16_t* MODULES_FOLDER = u"resource/modules/vx9plugin/";
constexpr const char16_t* LANGUAGE_FILE = u"/vx9_language.str";
constexpr const char16_t* HOST_PROGRAM = u"TARVO-Inst.app/Contents/MacOS/TARVO-Inst";

struct GuiStrings
{
	const char16_t* _code;
	const char* _prompt;
	const char* _confirm;
	const char* _cancel;
};

// The doubled backslashes keep the escapes as plain ASCII text, which GetUnicodeString decodes
// when the strings are asked for.
constexpr GuiStrings GUI_STRINGS[] = {
	{u"de", "Bitte w\\u00E4hlen Sie Ihre Sprache aus", "OK", "Abbrechen"},
	{u"jp", "\\u8A00\\u8A9E\\u3092\\u304A\\u9078\\u3073\\u304F\\u3060\\u3055\\u3044", "OK", "\\u30AD\\u30E3\\u30F3\\u30BB\\u30EB"},
	{u"pl", "Prosz\\u0119 wybra\\u0107 j\\u0119zyk", "OK", "Anuluj"},
	{u"fr", "Veuillez s\\u00E9lectionner votre langue", "OK", "Annuler"},
};

bool IsHexDigit(char c)
{
	return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned HexValue(char c)
{
	// Expects a character that IsHexDigit accepted. Setting bit 0x20 folds upper case to lower:
	// 'E' becomes 'e', giving 14.
	return c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
}

// The preferred language, then its primary subtag when it has one: a Linux
// locale names a region ("de-ch") where folders are named by language.
std::vector<std::u16string_view> LanguageCandidates(const std::optional<std::u16string>& preferred)
{
	if (!preferred)
		return {};
	// The views point into preferred, which must outlive the returned vector. "de-ch" gives
	// "de-ch" and then "de".
	std::vector<std::u16string_view> candidates{*preferred};
	const size_t dash = preferred->find(u'-');
	if (dash != std::u16string::npos && dash > 0)
		candidates.push_back(std::u16string_view(*preferred).substr(0, dash));
	return candidates;
}

// The index of the last code equal to language, else -1.
int32_t LastMatch(const std::vector<std::u16string>& codes, std::u16string_view language)
{
	int32_t match = -1;
	for (size_t i = 0; i < codes.size(); ++i)
	{
		if (EqualIgnoringCase(codes[i], language))
			match = int32_t(i);
	}
	return match;
}

} // namespace

bool Init(const char* path)
{
	try
	{
		std::string folder(path);
		// For a program inside a bundle, "/a/X.app/Contents/MacOS/X" is cut to "/a/X", then to
		// "/a/", and ends as "/a/bin/".
		const size_t bundle = folder.find(".app/");
		if (bundle != std::string::npos)
			folder.resize(bundle);
		const size_t slash = folder.rfind('/');
		if (slash != std::string::npos)
			folder.resize(slash + 1);
		folder += "bin/";
		std::optional<std::u16string> text = Utf16FromUtf8(folder);
		if (!text)
			return false;
		strResourcePath = std::move(*text);
		return true;
	}
	catch (const std::bad_alloc&)
	{
		return false;
	}
}

// Drops only the path; the list stays, so pointers returned by FillLanguageList remain valid.
void Free()
{
	strResourcePath.reset();
}

std::optional<std::u16string> GetUnicodeString(const char* text)
{
	try
	{
		const size_t length = strlen(text);
		std::u16string units;
		units.reserve(length);
		size_t i = 0;
		while (i < length)
		{
			if (text[i] != '\\')
			{
				// Each byte becomes one UTF-16 unit, so text outside ASCII has to be written as
				// escapes.
				units += char16_t(static_cast<unsigned char>(text[i]));
				++i;
				continue;
			}
			// At the end of the text, text[i + 1] is the NUL, and the first test stops before
			// anything beyond it is read.
			if (text[i + 1] != 'u' || !IsHexDigit(text[i + 2]))
			{
				units += u'\\';
				++i;
				continue;
			}
			unsigned value = 0;
			for (size_t digit = i + 2; digit < i + 6 && IsHexDigit(text[digit]); ++digit)
				value = value * 16 + HexValue(text[digit]);
			units += char16_t(value);
			// The escape takes six bytes whatever they are; a shorter rest ends the walk.
			if (length - i < 6)
				break;
			i += 6;
		}
		return units;
	}
	catch (const std::bad_alloc&)
	{
		return std::nullopt;
	}
}

std::optional<std::u16string> GetLanguageFromFile(const std::u16string& path)
{
	char utf8Path[LANGUAGE_PATH_CAPACITY];
	if (!Utf8FromUtf16(path, utf8Path, sizeof(utf8Path)))
		return std::nullopt;
	FILE* file = fopen(utf8Path, "re");
	if (!file)
		return std::nullopt;
	// The extra byte holds the NUL when the file fills the limit; a longer file is cut.
	char bytes[LANGUAGE_FILE_LIMIT + 1];
	const size_t count = fread(bytes, 1, LANGUAGE_FILE_LIMIT, file);
	fclose(file);
	// An empty file counts as no name, so FillLanguageList leaves that folder out.
	if (count == 0)
		return std::nullopt;
	bytes[count] = 0;
	return GetUnicodeString(bytes);
}

LanguageEntries* FillLanguageList(const std::optional<std::u16string>& preferred, int32_t* preselected)
{
	// The list is created even when the folder cannot be read, so callers get a usable pointer. A
	// repeated call appends to the earlier entries.
	if (!languagelist)
		languagelist.emplace();
	if (!strResourcePath)
		return &*languagelist;
	std::u16string modules = *strResourcePath + MODULES_FOLDER;
	char utf8Modules[LANGUAGE_PATH_CAPACITY];
	if (!Utf8FromUtf16(modules, utf8Modules, sizeof(utf8Modules)))
		return &*languagelist;
	std::optional<std::vector<FolderEntry>> entries = ListFolder(utf8Modules);
	if (!entries)
		return &*languagelist;
	// The codes of this listing's entries, in list order.
	std::vector<std::u16string> codes;
	for (const FolderEntry& entry : *entries)
	{
		// A name shorter than the prefix has no code.
		if (!entry._isFolder || entry._name.size() < FOLDER_PREFIX_LENGTH)
			continue;
		try
		{
			std::optional<std::u16string> name = GetLanguageFromFile(modules + entry._name + LANGUAGE_FILE);
			if (!name)
				continue;
			std::u16string code = entry._name.substr(FOLDER_PREFIX_LENGTH);
			std::u16string text = code + u" - " + *name;
			// Reserving first means the last push_back cannot run out of memory after the list has
			// grown, so codes and the new list entries stay equal in number.
			codes.reserve(codes.size() + 1);
			languagelist->push_back(std::move(text));
			codes.push_back(std::move(code));
		}
		catch (const std::bad_alloc&)
		{
			// Leaves this entry out; the others are built as usual.
		}
	}
	// Entries from earlier calls come first: with 3 old and 5 new ones, first is 3, and match 2
	// stands for row 5.
	const size_t first = languagelist->size() - codes.size();
	int32_t match = -1;
	for (std::u16string_view language : LanguageCandidates(preferred))
	{
		match = LastMatch(codes, language);
		if (match >= 0)
			break;
	}
	// The "us" fallback applies only while nothing is chosen, so it does not override an earlier
	// selection.
	if (match < 0 && nSelection < 0)
		match = LastMatch(codes, u"us");
	// Without a match, both *preselected and nSelection keep their values.
	if (match >= 0)
	{
		*preselected = int32_t(first) + match;
		nSelection = *preselected;
	}
	return &*languagelist;
}

void ChangeSelection(int32_t row)
{
	// The row is stored unchecked; SetupButtonPressed tests its range before using it.
	nSelection = row;
}

bool GetGUIStrings(const std::optional<std::u16string>& preferred, std::u16string* prompt, std::u16string* confirm,
	std::u16string* cancel)
{
	for (std::u16string_view language : LanguageCandidates(preferred))
	{
		for (const GuiStrings& strings : GUI_STRINGS)
		{
			if (!EqualIgnoringCase(strings._code, language))
				continue;
			std::optional<std::u16string> promptText = GetUnicodeString(strings._prompt);
			std::optional<std::u16string> confirmText = GetUnicodeString(strings._confirm);
			std::optional<std::u16string> cancelText = GetUnicodeString(strings._cancel);
			// All three texts are decoded before the outputs are touched, so a failure leaves the
			// caller's own texts whole.
			if (!promptText || !confirmText || !cancelText)
				return false;
			*prompt = std::move(*promptText);
			*confirm = std::move(*confirmText);
			*cancel = std::move(*cancelText);
			return true;
		}
	}
	return false;
}

bool SetupButtonPressed()
{
	// Returns true even when there is nothing to start, so the result does not tell whether the
	// host program ran.
	if (!languagelist || !strResourcePath || nSelection < 0 || size_t(nSelection) >= languagelist->size())
		return true;
	const std::u16string& entry = (*languagelist)[size_t(nSelection)];
	// The code ends at the first space: "de - Deutsch" gives "de".
	const size_t space = entry.find(u' ');
	if (space == std::u16string::npos)
		return true;
	char code[CODE_CAPACITY] = {};
	if (!Utf8FromUtf16(std::u16string_view(entry).substr(0, space), code, sizeof(code)))
		return true;
	char argument[ARGUMENT_CAPACITY];
	// Always fits: 10 characters of prefix, at most 99 of code and the NUL make 110 of 200 bytes.
	snprintf(argument, sizeof(argument), "-language=%s", code);
	char host[HOST_PATH_CAPACITY];
	try
	{
		if (!Utf8FromUtf16(*strResourcePath + HOST_PROGRAM, host, sizeof(host)))
			return true;
	}
	catch (const std::bad_alloc&)
	{
		return true;
	}
	// The chooser ends only when the start is reported as successful; otherwise it stays open for
	// another try.
	if (ExecuteFile(host, argument))
		EndChooser();
	return true;
}

bool CancelButtonPressed()
{
	EndChooser();
	return true;
}

bool ExecuteFile(const char* program, const char* argument)
{
	return StartProgram(program, argument);
}

} // namespace setup
