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

namespace
{

int CompareNames(const void* a, const void* b)
{
	return strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

void SetIoError(KernelError* error, const char* reason, const ModuleUrl& url)
{
	char text[URL_TEXT_CAPACITY];
	url.GetText(text, URL_TEXT_CAPACITY);
	error->Set(KERNELERROR::IO, "%s (%s)", reason, text);
}

} // namespace

FileBrowseIterator::~FileBrowseIterator()
{
	for (Int index = 0; index < _count; ++index)
		free(_names[index]);
	free(_names);
}

Bool FileBrowseIterator::Open(const ModuleUrl& folder, KernelError* error)
{
	if (!folder.IsFile())
	{
		SetIoError(error, "Url is not URLSCHEME_FILESYSTEM.", folder);
		return false;
	}
	_folder = folder;
	if (!Load(error))
		return false;
	_position = -1;
	return GetNext(error);
}

Bool FileBrowseIterator::Load(KernelError* error)
{
	const int descriptor = open(_folder._path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	DIR* stream = descriptor >= 0 ? fdopendir(descriptor) : nullptr;
	if (!stream)
	{
		const int code = errno;
		if (descriptor >= 0)
			close(descriptor);
		SetIoError(error, strerror(code), _folder);
		return false;
	}
	Int capacity = 0;
	Bool ok = true;
	while (const dirent* entry = readdir(stream))
	{
		if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
			continue;
		if (!GrowForOneMore(_names, _count, capacity))
		{
			ok = false;
			break;
		}
		if (!(_names[_count] = strdup(entry->d_name)))
		{
			ok = false;
			break;
		}
		++_count;
	}
	closedir(stream);
	if (!ok)
	{
		error->Set(KERNELERROR::OUT_OF_MEMORY);
		return false;
	}
	if (_count > 1)
		qsort(_names, size_t(_count), sizeof(char*), &CompareNames);
	return true;
}

Bool FileBrowseIterator::GetNext(KernelError* error)
{
	if (++_position >= _count)
		return true;
	const char* name = _names[_position];
	_current = _folder;
	if (!_current.AppendName(name))
	{
		SetIoError(error, "path too long", _folder);
		_position = _count;
		return false;
	}
	_flags = name[0] == '.' ? BROWSEFLAGS::HIDDEN | BROWSEFLAGS::HIDDEN_NAME : 0;
	struct stat status{};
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
