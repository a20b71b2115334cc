// The string resources' kernel side: the start-up that finds the installed
// languages, the shut-down that lets them go, and the pieces of the lookup
// that tests and the fuzzer reach directly.
#pragma once

#include "tarvo/basearray.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/errorbase.h"

namespace tarvo
{

class String;
class CString;

// The wanted language code; the system language when empty at start-up.
extern String* g_startupLanguage;

// Fills the language list from R/"language" (R: the resource folder) and
// chooses the current and the default language; the first error ends it.
[[nodiscard]] ErrorMarker InitializeStringResources();
// Releases the language list, the current and the default language.
void FreeStringResources();

// The implementations' slots, as the bindings receive them.
const StringResourceInterfaceTable& GetStringResourceSlots();
const LanguageInterfaceTable& GetLanguageSlots();
const ResourceTable& GetResourceSlots();

// The folder of a resource: the text after the first ".vx9.", else the text
// after the last "." followed by ".module", else the name itself. The bytes
// go to folder, which is emptied first; false without memory.
[[nodiscard]] Bool GetResourceFolderName(const Char* name, Int count, BaseArray<Char>& folder);

// A language's name from the characters of its "language.txt": the first
// line without the blanks that end it; "Invalid language name" when nothing
// is left or more than 255 characters are.
Result<String*> ExtractLanguageName(const Utf32Char* text, Int count);

} // namespace tarvo
