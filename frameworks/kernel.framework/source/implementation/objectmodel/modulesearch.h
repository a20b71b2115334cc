// The module search: the module folders and the two name filters cut from
// their settings, and the recursive search of one folder that loads and
// registers every module library that passes the filters.
#pragma once

#include "implementation/host/folderkind.h"
#include "implementation/objectmodel/moduledll.h"

namespace tarvo
{

// A growable array of owned C texts.
struct TextList
{
	char** _texts = nullptr;
	Int _count = 0;
	Int _capacity = 0;

	Bool Append(const char* text, Int length);
	void Clear();
};

struct ModuleSearchLists
{
	ModuleUrl* _folders = nullptr;
	Int _folderCount = 0;
	Int _folderCapacity = 0;
	TextList _positives;
	TextList _negatives;

	ModuleSearchLists() = default;
	~ModuleSearchLists() { Clear(); }
	ModuleSearchLists(const ModuleSearchLists&) = delete;
	ModuleSearchLists& operator=(const ModuleSearchLists&) = delete;

	void Clear();
};

// The calls the search makes outside itself.
struct ModuleSearchServices
{
	// Application::GetUrl.
	Bool (*getFolderUrl)(FOLDERKIND kind, ModuleUrl* url, KernelError* error);
	// PrepareAndRegisterModule; the result is not used.
	Bool (*registerModule)(ModuleEntity* module);
};

// Calls function for each ';'-separated entry of text (not trimmed; an empty
// text gives none, a trailing ';' adds none); stops at the first false.
template <typename FUNCTION>
Bool ForEachListEntry(const char* text, FUNCTION&& function);

// Null texts count as empty.
Bool BuildModuleSearchLists(ModuleSearchLists* lists, const char* modulePath, const char* positives, const char* negatives,
	KernelError* error);

// False with the error that ended the search (of this folder or a sub-folder).
Bool SearchModuleFolder(const ModuleSearchLists& lists, const ModuleUrl& folder, const ModuleSearchServices& services,
	KernelError* error);

template <typename FUNCTION>
Bool ForEachListEntry(const char* text, FUNCTION&& function)
{
	if (!text)
		return true;
	Int start = 0;
	while (text[start])
	{
		Int end = start;
		while (text[end] && text[end] != ';')
			++end;
		if (!function(text + start, end - start))
			return false;
		if (!text[end])
			break;
		start = end + 1;
	}
	return true;
}

} // namespace tarvo
