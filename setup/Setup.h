// The chooser's plain functions and its three process-wide values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace setup
{

using LanguageEntries = std::vector<std::u16string>;

// The folder that holds the installer, ending in "bin/"; none until Init succeeded.
extern std::optional<std::u16string> strResourcePath;
// The language entries ("<code> - <name>") in list order; none until
// FillLanguageList, which always gives it (an empty list needs no memory).
extern std::optional<LanguageEntries> languagelist;
// The chosen entry; -1 when nothing is chosen.
extern int32_t nSelection;

// Language files are read up to this many bytes.
inline constexpr size_t LANGUAGE_FILE_LIMIT = 2400;

// Derives strResourcePath from the chooser's own path; false when it cannot.
bool Init(const char* path);
void Free();

// Decodes the "\u" escapes of a NUL-terminated text; none when memory is short.
std::optional<std::u16string> GetUnicodeString(const char* text);
// The language name a language file holds; none when it has none.
std::optional<std::u16string> GetLanguageFromFile(const std::u16string& path);
// Builds languagelist once from the language folders and preselects the entry
// of the preferred language, else the "us" entry, into *preselected and nSelection.
LanguageEntries* FillLanguageList(const std::optional<std::u16string>& preferred, int32_t* preselected);
void ChangeSelection(int32_t row);
// The built-in prompt, confirm and cancel texts of the preferred language.
bool GetGUIStrings(const std::optional<std::u16string>& preferred, std::u16string* prompt, std::u16string* confirm,
	std::u16string* cancel);

// Starts the host with the chosen language code and ends the chooser; does
// nothing without a usable choice or when the host cannot be started.
bool SetupButtonPressed();
// Ends the chooser.
bool CancelButtonPressed();
// Starts program with the one argument; true when it started.
bool ExecuteFile(const char* program, const char* argument);

} // namespace setup
