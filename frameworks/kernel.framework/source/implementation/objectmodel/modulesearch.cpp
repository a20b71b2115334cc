/*
 * Cuts the search settings into lists and walks folders for module libraries to load and register.
 * BuildModuleSearchLists fills a ModuleSearchLists, which SearchModuleFolder then only reads while
 * it calls itself for each sub-folder. Each other entry goes through IsCandidate, and those that
 * pass go to LoadCandidate, which hands the library's modules one by one to the registerModule
 * service. Errors in browsing end the search, while a library that cannot be loaded only gives a
 * warning.
 */
#include "implementation/objectmodel/modulesearch.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "implementation/growablearray.h"
#include "sys_linux/filebrowseiterator.h"
#include "tarvo/debugoutput.h"
#include "tarvo/formattobuffer.h"

namespace tarvo
{

extern Bool g_moduleDiagnostic;

namespace
{

// Only the text after the last dot counts: "a.b.xlib" has the suffix "xlib", while a name without
// a dot has none.
Bool HasSuffix(const char* name, const char* suffix)
{
	const char* dot = strrchr(name, '.');
	return dot && strcasecmp(dot + 1, suffix) == 0;
}

// The lengths are compared first because name goes on past length (its suffix follows); without
// that a list text "Image" would match "Imaging" cut to the same number of letters.
Bool ListHolds(const TextList& list, const char* name, Int length)
{
	for (Int index = 0; index < list._count; ++index)
		if (Int(strlen(list._texts[index])) == length && strncasecmp(list._texts[index], name, size_t(length)) == 0)
			return true;
	return false;
}

// Out of line, as is the browser's memory, so that a deep folder tree costs
// little stack per level.
__attribute__((noinline)) Bool InUpdateMode(const ModuleSearchServices& services, Bool* update, KernelError* error)
{
	// The mode follows from the last component of the application folder, without regard to case:
	// "Upd_Tool" gives true.
	ModuleUrl application;
	if (!services.getFolderUrl(FOLDERKIND::APPLICATION, &application, error))
		return false;
	*update = strncasecmp(application.GetName(), "upd_", 4) == 0;
	return true;
}

void PrintModules(const char* urlText, const ModuleEntity* modules)
{
	char line[KernelError::MESSAGE_CAPACITY];
	Int used = FormatToBuffer(line, sizeof(line), "Loading %s with module(s)", urlText);
	for (const ModuleEntity* module = modules; module; module = module->_nextModule)
		if (!(module->_flags & EntityBase::FLAGS::FRAMEWORK_MODULE))
			used += FormatToBuffer(line + used, Int(sizeof(line)) - used, " %s", module->_id.GetCString());
	DebugOutput(OUTPUT_DIAGNOSTIC, line, 0, nullptr);
}

__attribute__((noinline)) void LoadCandidate(const ModuleUrl& url, const ModuleSearchServices& services)
{
	char text[URL_TEXT_CAPACITY];
	url.GetText(text, URL_TEXT_CAPACITY);
	KernelError error;
	ModuleLibraryHandle handle = LoadModuleLibrary(url, &error);
	if (!handle)
	{
		DebugOutput(OUTPUT_WARNING | OUTPUT_WITHLOCATION, error.GetText(), __LINE__, __FILE__);
		return;
	}
	ModuleEntity* modules = nullptr;
	if (!DllGetModuleList(handle, &modules, &error))
	{
		char line[KernelError::MESSAGE_CAPACITY + URL_TEXT_CAPACITY];
		FormatToBuffer(line, sizeof(line), "Loading %s DllGetModuleList failed: %s", text, error.GetText());
		DebugOutput(OUTPUT_WARNING | OUTPUT_WITHLOCATION, line, __LINE__, __FILE__);
		return;
	}
	if (g_moduleDiagnostic)
		PrintModules(text, modules);
	for (ModuleEntity* module = modules; module;)
	{
		// Registration may relink the module; take the next one first.
		ModuleEntity* next = module->_nextModule;
		services.registerModule(module);
		module = next;
	}
}

// The cheap flag test comes first, then the suffix, then the two filters on the bare name.
Bool IsCandidate(const ModuleSearchLists& lists, const ModuleUrl& url, UInt32 flags, Bool update)
{
	if (flags & (BROWSEFLAGS::EXCLUDED | BROWSEFLAGS::HIDDEN))
		return false;
	const char* name = url.GetName();
	if (update && strncmp(name, "._", 2) == 0)
		return false;
	const char* suffix = update ? "xlib_upd" : "xlib";
	if (!HasSuffix(name, suffix))
		return false;
	// HasSuffix has found a dot, so strrchr cannot give null here. "Imaging.xlib" gives 7, the
	// length of "Imaging".
	const Int length = Int(strrchr(name, '.') - name);
	// The negative list is asked first, so a name that stands in both lists is refused.
	if (ListHolds(lists._negatives, name, length))
		return false;
	// An empty positive list admits every name that got this far.
	return lists._positives._count == 0 || ListHolds(lists._positives, name, length);
}

} // namespace

// The count rises only after the copy is made, so Clear never meets a slot without a text.
Bool TextList::Append(const char* text, Int length)
{
	if (!GrowForOneMore(_texts, _count, _capacity))
		return false;
	char* copy = static_cast<char*>(malloc(size_t(length) + 1));
	if (!copy)
		return false;
	memcpy(copy, text, size_t(length));
	copy[length] = 0;
	_texts[_count++] = copy;
	return true;
}

void TextList::Clear()
{
	for (Int index = 0; index < _count; ++index)
		free(_texts[index]);
	free(_texts);
	_texts = nullptr;
	_count = _capacity = 0;
}

void ModuleSearchLists::Clear()
{
	// A ModuleUrl holds only byte arrays and a number, so the array can be freed without running
	// destructors.
	free(_folders);
	_folders = nullptr;
	_folderCount = _folderCapacity = 0;
	_positives.Clear();
	_negatives.Clear();
}

Bool BuildModuleSearchLists(ModuleSearchLists* lists, const char* modulePath, const char* positives, const char* negatives,
	KernelError* error)
{
	const Bool built = ForEachListEntry(modulePath,
		[&](const char* entry, Int length) {
			if (!GrowForOneMore(lists->_folders, lists->_folderCount, lists->_folderCapacity))
			{
				error->Set(KERNELERROR::OUT_OF_MEMORY);
				return false;
			}
			// The Url is built in the slot behind the last counted one; the count rises only when
			// SetPath accepts the entry.
			ModuleUrl* folder = new (&lists->_folders[lists->_folderCount]) ModuleUrl();
			if (!folder->SetPath(entry, length))
			{
				// The entry is not terminated at its length, so the precision bounds what is
				// printed, to 256 bytes at most.
				error->Set(KERNELERROR::ILLEGAL_ARGUMENT, "Invalid module path '%.*s'", int(length > 256 ? 256 : length), entry);
				return false;
			}
			++lists->_folderCount;
			return true;
		});
	if (!built)
		return false;
	auto appendTo = [](TextList* list) { return [list](const char* entry, Int length) { return list->Append(entry, length); }; };
	if (ForEachListEntry(positives, appendTo(&lists->_positives)) && ForEachListEntry(negatives, appendTo(&lists->_negatives)))
		return true;
	error->Set(KERNELERROR::OUT_OF_MEMORY);
	return false;
}

Bool SearchModuleFolder(const ModuleSearchLists& lists, const ModuleUrl& folder, const ModuleSearchServices& services,
	KernelError* error)
{
	Bool update = false;
	if (!InUpdateMode(services, &update, error))
		return false;
	std::unique_ptr<FileBrowseIterator> owned(new (std::nothrow) FileBrowseIterator());
	if (!owned)
	{
		error->Set(KERNELERROR::OUT_OF_MEMORY);
		return false;
	}
	FileBrowseIterator& browser = *owned;
	if (!browser.Open(folder, error))
		return false;
	while (browser.HasEntry())
	{
		const ModuleUrl& entry = browser.GetCurrentPath();
		const UInt32 flags = browser.IoGetFlags();
		if (flags & BROWSEFLAGS::FOLDER)
		{
			// A false from a sub-folder is passed up through every level and ends the whole
			// search.
			if (!SearchModuleFolder(lists, entry, services, error))
				return false;
		}
		else if (IsCandidate(lists, entry, flags, update))
			LoadCandidate(entry, services);
		if (!browser.GetNext(error))
			return false;
	}
	return true;
}

} // namespace tarvo
