// The Urls of the module search and the module libraries: a scheme and a
// system path, held as bytes and bounded by PATH_CAPACITY.
#pragma once

#include "sys_linux/bundlelocation.h"

namespace tarvo
{

struct ModuleUrl
{
	static constexpr Int SCHEME_CAPACITY = 32;

	char _scheme[SCHEME_CAPACITY]{};
	// The system path; empty for the empty Url.
	char _path[PATH_CAPACITY]{};
	Int _length = 0;

	Bool IsFile() const;
	// The path of the text's first length bytes with the file scheme; one
	// trailing '/' is dropped. False when it does not fit or holds a NUL.
	Bool SetPath(const char* text, Int length);
	Bool SetScheme(const char* scheme);
	// Appends '/' and the name; false when it does not fit.
	Bool AppendName(const char* name);
	// The last path component.
	const char* GetName() const;
	// The Url without its last path component; empty when there is none.
	void GetFolder(ModuleUrl* folder) const;
	// The text form: scheme, ":///" and the path without its leading '/'.
	// Cut to capacity bytes.
	void GetText(char* text, Int capacity) const;
};

// The text form's capacity for every path that fits a ModuleUrl.
inline constexpr Int URL_TEXT_CAPACITY = PATH_CAPACITY + ModuleUrl::SCHEME_CAPACITY + 8;

} // namespace tarvo
