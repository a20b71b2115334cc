/*
 * Builds, takes apart and prints the search's Urls in fixed buffers. The setters check the size
 * before they write, so a refused text does not overrun the buffer. SetPath, AppendName and
 * GetFolder keep _length equal to the path's byte count, which AppendName relies on to find the
 * end.
 */
#include "implementation/objectmodel/moduleurl.h"

#include <cstring>

#include "tarvo/formattobuffer.h"

namespace tarvo
{

Bool ModuleUrl::IsFile() const
{
	return strcmp(_scheme, "file") == 0;
}

Bool ModuleUrl::SetScheme(const char* scheme)
{
	const size_t length = strlen(scheme);
	if (length >= size_t(SCHEME_CAPACITY))
		return false;
	memcpy(_scheme, scheme, length + 1);
	return true;
}

Bool ModuleUrl::SetPath(const char* text, Int length)
{
	if (length < 0 || memchr(text, 0, size_t(length)))
		return false;
	// "/" alone becomes the empty path; AppendName then puts the slash back, so "a" gives "/a".
	if (length > 0 && text[length - 1] == '/')
		--length;
	// The longest path is PATH_CAPACITY - 1 bytes, which leaves room for the final NUL.
	if (length >= PATH_CAPACITY)
		return false;
	memcpy(_path, text, size_t(length));
	_path[length] = 0;
	_length = length;
	return SetScheme("file");
}

Bool ModuleUrl::AppendName(const char* name)
{
	const Int nameLength = Int(strlen(name));
	const Int separator = (_length > 0 && _path[_length - 1] == '/') ? 0 : 1;
	if (_length + separator + nameLength >= PATH_CAPACITY)
		return false;
	if (separator)
		_path[_length++] = '/';
	memcpy(_path + _length, name, size_t(nameLength) + 1);
	_length += nameLength;
	return true;
}

const char* ModuleUrl::GetName() const
{
	const char* slash = strrchr(_path, '/');
	return slash ? slash + 1 : _path;
}

void ModuleUrl::GetFolder(ModuleUrl* folder) const
{
	memcpy(folder->_scheme, _scheme, sizeof(_scheme));
	const char* slash = strrchr(_path, '/');
	// "/a/b" gives length 2, "/a"; "/a" gives 0 and is handled as the root below.
	const Int length = slash ? Int(slash - _path) : 0;
	memcpy(folder->_path, _path, size_t(length));
	folder->_path[length] = 0;
	folder->_length = length;
	// The root keeps its slash.
	if (length == 0 && slash)
	{
		folder->_path[0] = '/';
		folder->_path[1] = 0;
		folder->_length = 1;
	}
}

void ModuleUrl::GetText(char* text, Int capacity) const
{
	FormatToBuffer(text, capacity, "%s:///%s", _scheme, _path[0] == '/' ? _path + 1 : _path);
}

} // namespace tarvo
