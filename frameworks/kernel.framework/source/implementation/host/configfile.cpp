/*
 * Turns the text of "config.txt" into database entries marked as coming from the file. The open
 * stream is read whole into one buffer, the parser strips comments and leading blanks into a line
 * buffer, and each non-empty line is split into a key and an optional value. Running out of memory
 * stops the parse, while an odd line is merely skipped or cut. Both buffers are released before
 * the result is returned, so the entries must hold their own copies.
 */
#include <cstring>
#include <cstdio>

#include "implementation/host/configmemory.h"
#include "implementation/host/configsources.h"
#include "implementation/host/configplatform.h"
#include "tarvo/debugoutput.h"

namespace tarvo
{

namespace
{

constexpr Int MAX_LINE = 4096;
constexpr Int MAX_FILE_SIZE = Int(16) << 20;

constexpr Bool IsBlank(char c)
{
	return c == ' ' || c == '\t';
}

constexpr Bool IsLineEnd(char c)
{
	return c == '\r' || c == '\n';
}

// The key up to a blank, tab or '='; then optionally '=' and a value, quoted
// or up to the next blank.
Bool AddLineEntry(ConfigDatabase& database, const char* line, Int length)
{
	// For `name = "a b" rest` the key is `name` and the value `a b`; whatever follows the closing
	// quote is ignored.
	Int pos = 0;
	while (pos < length && !IsBlank(line[pos]) && line[pos] != '=')
		++pos;
	// A line that begins with '=' has no key; it is skipped without failing the file.
	if (pos == 0)
		return true;
	ConfigEntry* entry = AddConfigEntry(database, line, pos);
	if (!entry)
		return false;
	entry->_source = CONFIGSOURCE::CONFIGFILE;
	while (pos < length && IsBlank(line[pos]))
		++pos;
	// A key alone still makes an entry, whose value stays unset.
	if (pos >= length || line[pos] != '=')
		return true;
	++pos;
	while (pos < length && IsBlank(line[pos]))
		++pos;
	Int begin = pos;
	Int end = pos;
	if (pos < length && line[pos] == '"')
	{
		begin = end = pos + 1;
		while (end < length && line[end] != '"')
			++end;
	}
	else
	{
		while (end < length && !IsBlank(line[end]))
			++end;
	}
	// An empty value, quoted or not, stores nothing and counts as success.
	return end == begin || SetConfigEntryValue(*entry, line + begin, end - begin);
}

// Reads the open file whole; false on a failed seek, a size above the
// limit, a short read or no memory.
Bool ReadWholeFile(FILE* file, char*& data, Int& size)
{
	data = nullptr;
	if (fseeko(file, 0, SEEK_END) != 0)
		return false;
	const off_t end = ftello(file);
	if (end < 0 || end > MAX_FILE_SIZE || fseeko(file, 0, SEEK_SET) != 0)
		return false;
	size = Int(end);
	// An empty file succeeds with null data, so no zero-sized allocation can be mistaken for a
	// lack of memory.
	if (size == 0)
		return true;
	data = static_cast<char*>(ConfigAlloc(size_t(size)));
	if (!data)
		return false;
	if (fread(data, 1, size_t(size), file) != size_t(size))
	{
		ConfigFree(data);
		data = nullptr;
		return false;
	}
	return true;
}

} // namespace

Bool ParseConfigText(ConfigDatabase& database, const char* text, Int size)
{
	char* const line = static_cast<char*>(ConfigAlloc(MAX_LINE));
	if (!line)
		return false;
	Bool ok = true;
	Int pos = 0;
	while (ok && pos < size)
	{
		Int kept = 0;
		Bool quoted = false;
		while (pos < size && !IsLineEnd(text[pos]))
		{
			const char c = text[pos];
			// Blanks are dropped only while nothing is kept, so a key always starts at index 0 of
			// the line buffer.
			if (kept == 0 && IsBlank(c))
			{
				++pos;
				continue;
			}
			if (c == '"')
			{
				quoted = !quoted;
			}
			else if (c == '/' && !quoted && pos + 1 < size && text[pos + 1] == '/')
			{
				while (pos < size && !IsLineEnd(text[pos]))
					++pos;
				break;
			}
			else if (c == '/' && !quoted && pos + 1 < size && text[pos + 1] == '*')
			{
				const char* const close = static_cast<const char*>(memmem(text + pos + 2, size_t(size - pos - 2), "*/", 2));
				pos = close ? (close - text) + 2 : size;
				continue;
			}
			// Characters beyond 4096 are dropped, but the scan still goes on to the line end.
			if (kept < MAX_LINE)
				line[kept++] = c;
			++pos;
		}
		if (kept > 0)
			ok = AddLineEntry(database, line, kept);
		while (pos < size && IsLineEnd(text[pos]))
			++pos;
	}
	ConfigFree(line);
	return ok;
}

Bool ReadConfigFile(ConfigDatabase& database)
{
	FILE* const file = internal::openStartupFile("config.txt");
	if (!file)
	{
		// A missing file is only a warning: the command line run loop is entered as if the file
		// had named it, and the start goes on.
		DebugOutput(OUTPUT_WARNING | OUTPUT_WITHLOCATION, "Could not open configuration file", __LINE__, __FILE__);
		ConfigEntry* entry = AddConfigEntry(database, "tarvo.RunLoop", -1);
		if (!entry)
			return false;
		entry->_source = CONFIGSOURCE::CONFIGFILE;
		return SetConfigEntryValue(*entry, "CmdLineRunLoopImpl", -1);
	}
	char* data = nullptr;
	Int size = 0;
	Bool ok = ReadWholeFile(file, data, size);
	fclose(file);
	if (ok && size > 0)
		ok = ParseConfigText(database, data, size);
	ConfigFree(data);
	return ok;
}

} // namespace tarvo
