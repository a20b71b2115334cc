/*
 * Reads a whole folder into a sorted list of names and then walks it, building one path and its
 * flags per step. Open reads the names and already steps to the first entry, so a caller uses the
 * current entry before calling GetNext. Both return true at the end of the list as well, so
 * HasEntry must be asked after each step.
 */
#include "sys_linux/filebrowseiterator.h"

#include "implementation/growablearray.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tarvo
{

namespace internal
{
Int folderEntryLimit = 1000000;
} // namespace internal

namespace
{

int CompareNames(const void* a, const void* b)
{
	// strcmp compares unsigned bytes and ignores the locale: "B" (0x42) comes before "a" (0x61).
	return strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

void SetIoError(KernelError* error, const char* reason, const ModuleUrl& url)
{
	char text[URL_TEXT_CAPACITY];
	url.GetText(text, URL_TEXT_CAPACITY);
	error->Set(KERNELERROR::IO, "%s (%s)", reason, text);
}

} // namespace

void FolderNames::Clear()
{
	for (Int index = 0; index < _count; ++index)
		free(_names[index]);
	free(_names);
	_names = nullptr;
	_count = 0;
}

FolderNames::RESULT FolderNames::Read(const char* folder, int* code)
{
	Clear();
	const int descriptor = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	DIR* stream = descriptor >= 0 ? fdopendir(descriptor) : nullptr;
	if (!stream)
	{
		*code = errno;
		// Without a stream the descriptor is still ours to close. errno was saved first because
		// close may change it.
		if (descriptor >= 0)
			close(descriptor);
		return RESULT::CANNOT_OPEN;
	}
	Int capacity = 0;
	RESULT result = RESULT::OK;
	for (;;)
	{
		// readdir returns null both at the end and on failure; only a changed errno tells them
		// apart.
		errno = 0;
		const dirent* entry = readdir(stream);
		if (!entry)
		{
			if (errno != 0)
			{
				*code = errno;
				result = RESULT::READ_FAILED;
			}
			break;
		}
		if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
			continue;
		// Checked before adding: with a limit of 3, three entries pass and the fourth ends the
		// reading.
		if (_count >= internal::folderEntryLimit)
		{
			result = RESULT::TOO_MANY;
			break;
		}
		char* name = GrowForOneMore(_names, _count, capacity) ? strdup(entry->d_name) : nullptr;
		if (!name)
		{
			result = RESULT::OUT_OF_MEMORY;
			break;
		}
		_names[_count++] = name;
	}
	// This also closes the descriptor, which fdopendir took over.
	closedir(stream);
	if (result != RESULT::OK)
		Clear();
	else if (_count > 1)
		qsort(_names, size_t(_count), sizeof(char*), &CompareNames);
	return result;
}

Bool FileBrowseIterator::Open(const ModuleUrl& folder, KernelError* error)
{
	if (!folder.IsFile())
	{
		SetIoError(error, "Url is not URLSCHEME_FILESYSTEM.", folder);
		return false;
	}
	_folder = folder;
	int code = 0;
	switch (_names.Read(_folder._path, &code))
	{
	case FolderNames::RESULT::OK:
		break;
	case FolderNames::RESULT::CANNOT_OPEN:
	case FolderNames::RESULT::READ_FAILED:
		SetIoError(error, strerror(code), _folder);
		return false;
	case FolderNames::RESULT::TOO_MANY:
	{
		char text[URL_TEXT_CAPACITY];
		_folder.GetText(text, URL_TEXT_CAPACITY);
		error->Set(KERNELERROR::IO, "Folder %s has too many entries.", text);
		return false;
	}
	case FolderNames::RESULT::OUT_OF_MEMORY:
		error->Set(KERNELERROR::OUT_OF_MEMORY);
		return false;
	}
	// GetNext increments first, so -1 makes it start at name 0.
	_position = -1;
	return GetNext(error);
}

Bool FileBrowseIterator::GetNext(KernelError* error)
{
	if (++_position >= _names.GetCount())
		return true;
	const char* name = _names[_position];
	_current = _folder;
	if (!_current.AppendName(name))
	{
		SetIoError(error, "path too long", _folder);
		// Moving to the end makes HasEntry false, so a loop over the entries stops here.
		_position = _names.GetCount();
		return false;
	}
	_flags = name[0] == '.' ? BROWSEFLAGS::HIDDEN | BROWSEFLAGS::HIDDEN_NAME : 0;
	struct stat status{};
	// lstat does not follow links, so a link to a folder is marked LINK, not FOLDER. If it fails,
	// the entry stays with only its name's flags.
	if (lstat(_current._path, &status) == 0)
	{
		if (S_ISDIR(status.st_mode))
			_flags |= BROWSEFLAGS::FOLDER;
		else if (S_ISLNK(status.st_mode))
			_flags |= BROWSEFLAGS::LINK;
	}
	return true;
}

} // namespace tarvo
