#include "sys_linux/osrelease.h"

#include <cstdio>
#include <cstring>

#include "tarvo/validutf8.h"
#include "tarvo/smallfile.h"

namespace tarvo
{

namespace
{

constexpr char KEY[] = "PRETTY_NAME=";
constexpr Int KEY_LENGTH = sizeof(KEY) - 1;

// Control characters would reach terminals and logs.
Bool IsControl(char c)
{
	return UInt8(c) < 0x20 || c == 0x7F;
}

// Characters the shell syntax of the file requires to be quoted or escaped.
Bool NeedsQuoting(char c)
{
	return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '`' || c == '$' || c == '\\';
}

// The value of one line (without its end), or false when it is malformed or
// does not fit.
Bool ParseValue(const char* value, const char* end, char (&name)[OS_NAME_CAPACITY])
{
	Int used = 0;
	const auto put = [&](char c) {
		if (used >= OS_NAME_CAPACITY - 1)
			return false;
		name[used++] = c;
		return true;
	};
	const char* at = value;
	const char quote = at < end && (*at == '"' || *at == '\'') ? *at++ : 0;
	Bool closed = quote == 0;
	while (at < end)
	{
		const char c = *at++;
		if (quote && c == quote)
		{
			closed = true;
			break;
		}
		if (c == '\\' && quote != '\'')
		{
			// An escape stands for the character after it.
			if (at == end || IsControl(*at) || !put(*at++))
				return false;
			continue;
		}
		if (!quote && NeedsQuoting(c))
			return false;
		if (quote == '"' && (c == '$' || c == '`'))
			return false;
		if (IsControl(c))
			return false;
		if (!put(c))
			return false;
	}
	// Only blanks (and the carriage return of a CRLF file) may follow.
	while (at < end && (*at == ' ' || *at == '\t' || *at == '\r'))
		++at;
	name[used] = 0;
	return closed && at == end && used > 0 && IsValidUtf8(name, used);
}

Bool ReadFileName(const char* root, const char* path, char (&name)[OS_NAME_CAPACITY])
{
	char file[512];
	const int n = snprintf(file, sizeof(file), "%s%s", root, path);
	if (n <= 0 || n >= int(sizeof(file)))
		return false;
	// One byte more than the limit tells a longer file.
	char text[OS_RELEASE_FILE_CAPACITY + 2];
	Int length = ReadSmallFile(file, text, sizeof(text));
	if (length < 0)
		return false;
	if (length > OS_RELEASE_FILE_CAPACITY)
	{
		// Only the lines that end within the limit count.
		length = OS_RELEASE_FILE_CAPACITY;
		while (length > 0 && text[length - 1] != '\n')
			--length;
	}
	return ParseOsPrettyName(text, length, name);
}

} // namespace

Bool ParseOsPrettyName(const char* text, Int length, char (&name)[OS_NAME_CAPACITY])
{
	Bool found = false;
	const char* const end = text + (length > 0 ? length : 0);
	for (const char* line = text; line < end;)
	{
		const char* lineEnd = static_cast<const char*>(memchr(line, '\n', size_t(end - line)));
		if (!lineEnd)
			lineEnd = end;
		if (lineEnd - line >= KEY_LENGTH && memcmp(line, KEY, size_t(KEY_LENGTH)) == 0)
			found = ParseValue(line + KEY_LENGTH, lineEnd, name);
		line = lineEnd + 1;
	}
	if (!found)
		name[0] = 0;
	return found;
}

void ReadOsPrettyName(const char* root, char (&name)[OS_NAME_CAPACITY])
{
	if (ReadFileName(root, "/etc/os-release", name) || ReadFileName(root, "/usr/lib/os-release", name))
		return;
	memcpy(name, "Linux", sizeof("Linux"));
}

} // namespace tarvo
