#include "tarvo/debugoutput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarvo
{

namespace
{

constexpr size_t INLINE_CAPACITY = 2048;
constexpr size_t LOCATION_CAPACITY = 1024;
constexpr char WARNING_PREFIX[] = "WARNING: ";
constexpr char CRITICAL_PREFIX[] = "CRITICAL: ";

// A line buffer on the caller's stack; longer lines take the C heap, so
// output works before the allocators exist.
class LineBuffer
{
public:
	LineBuffer() = default;
	~LineBuffer()
	{
		if (_data != _inline)
			free(_data);
	}
	LineBuffer(const LineBuffer&) = delete;
	LineBuffer& operator=(const LineBuffer&) = delete;

	// Exactly `size` bytes; false when the heap cannot serve them.
	Bool Reserve(size_t size)
	{
		if (size <= INLINE_CAPACITY)
			return true;
		_data = static_cast<char*>(malloc(size));
		if (!_data)
		{
			_data = _inline;
			return false;
		}
		return true;
	}

	void Append(const char* text, size_t length)
	{
		memcpy(_data + _count, text, length);
		_count += length;
	}

	const char* Terminate()
	{
		_data[_count] = 0;
		return _data;
	}

private:
	char _inline[INLINE_CAPACITY];
	char* _data = _inline;
	size_t _count = 0;
};

const char* BaseName(const char* path)
{
	if (const char* slash = strrchr(path, '/'))
		return slash + 1;
	if (const char* backslash = strrchr(path, '\\'))
		return backslash + 1;
	return path;
}

Bool IsDebuggerAttached()
{
	return false;
}

} // namespace

void DebugOutput(UInt32 flags, const char* text, Int line, const char* file)
{
	if (!text)
		text = "";
	const Bool debugger = IsDebuggerAttached();

	char location[LOCATION_CAPACITY];
	size_t locationLength = 0;
	if (flags & OUTPUT_WITHLOCATION)
	{
		const char* where = file ? file : "";
		const int n = debugger ? snprintf(location, LOCATION_CAPACITY - 1, "%s(%d): ", where, int(line))
													 : snprintf(location, LOCATION_CAPACITY - 1, " [%s(%d)]", BaseName(where), int(line));
		locationLength = n < 0 ? 0 : strnlen(location, LOCATION_CAPACITY - 2);
		location[locationLength] = 0;
	}
	const char* prefix = (flags & OUTPUT_WARNING) ? WARNING_PREFIX : (flags & OUTPUT_CRITICAL) ? CRITICAL_PREFIX : "";
	const size_t prefixLength = strlen(prefix);
	const size_t textLength = strlen(text);
	const Bool lineBreak = (flags & OUTPUT_NOLINEBREAK) == 0;

	LineBuffer buffer;
	if (!buffer.Reserve(locationLength + prefixLength + textLength + (lineBreak ? 1 : 0) + 1))
		return;
	if (debugger)
		buffer.Append(location, locationLength);
	buffer.Append(prefix, prefixLength);
	buffer.Append(text, textLength);
	if (!debugger)
		buffer.Append(location, locationLength);
	if (lineBreak)
		buffer.Append("\n", 1);
	printf("%s", buffer.Terminate());
	fflush(stdout);
}

} // namespace tarvo
