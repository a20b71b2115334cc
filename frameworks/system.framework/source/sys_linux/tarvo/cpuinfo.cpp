/*
 * Looks up a named field in the cpuinfo text and turns its value into a scaled integer without
 * floating point. The reader loads the start of the file into a stack buffer, and the finder
 * returns a pointer and length into that buffer instead of a copy. The found value therefore has
 * no NUL of its own and lives only as long as the text.
 */
#include "tarvo/cpuinfo.h"

#include <cstring>

#include "tarvo/smallfile.h"

namespace tarvo
{

namespace
{

// The fields asked for sit in the first block; the rest of a large file is not read.
constexpr Int CPUINFO_CAPACITY = 16384;

Bool IsBlank(char c)
{
	return c == ' ' || c == '\t';
}

} // namespace

Bool FindCpuInfoField(const char* text, const char* field, const char** value, Int* length)
{
	const Int fieldLength = Int(strlen(field));
	// An empty line ends a processor's block, so the search stops there and later processors are
	// never consulted.
	for (const char* line = text; *line && *line != '\n';)
	{
		const char* end = strchr(line, '\n');
		if (!end)
			end = line + strlen(line);
		const char* colon = static_cast<const char*>(memchr(line, ':', size_t(end - line)));
		if (colon)
		{
			const char* nameEnd = colon;
			// Names are padded with tabs before the colon. Trimming them and comparing the full
			// length keeps "cpu" from matching "cpu MHz".
			while (nameEnd > line && IsBlank(nameEnd[-1]))
				--nameEnd;
			if (nameEnd - line == fieldLength && memcmp(line, field, size_t(fieldLength)) == 0)
			{
				const char* start = colon + 1;
				while (start < end && IsBlank(*start))
					++start;
				const char* stop = end;
				while (stop > start && IsBlank(stop[-1]))
					--stop;
				*value = start;
				*length = stop - start;
				return true;
			}
		}
		line = *end ? end + 1 : end;
	}
	return false;
}

Bool ReadCpuInfoNumber(const char* field, UInt scale, UInt* number)
{
	char path[4096];
	char text[CPUINFO_CAPACITY];
	if (!ComposeSystemFilePath(path, sizeof(path), "/proc/cpuinfo") || ReadSmallFile(path, text, sizeof(text)) <= 0)
		return false;
	const char* value = nullptr;
	Int length = 0;
	if (!FindCpuInfoField(text, field, &value, &length) || length <= 0 || length > 24)
		return false;
	UInt whole = 0;
	UInt fraction = 0;
	UInt fractionScale = scale;
	Bool inFraction = false;
	Bool digits = false;
	for (Int i = 0; i < length; ++i)
	{
		const char c = value[i];
		if (c == '.' && !inFraction && digits && scale > 1)
		{
			inFraction = true;
			continue;
		}
		if (c < '0' || c > '9')
			return false;
		digits = true;
		if (!inFraction)
		{
			// Uses the largest digit, 9, for the bound, so it may refuse a value just below the
			// maximum but never lets one wrap.
			if (whole > (~UInt(0) - 9) / 10)
				return false;
			whole = whole * 10 + UInt(c - '0');
		}
		else if (fractionScale >= 10)
		{
			// With scale 1000000, "2400.125" adds 100000, 20000 and 5000 to the fraction, giving
			// 2400125000 in all. Once fractionScale is down to 1, further digits are checked but
			// dropped.
			fractionScale /= 10;
			fraction += UInt(c - '0') * fractionScale;
		}
	}
	if (!digits || (scale > 1 && whole > ~UInt(0) / scale))
		return false;
	*number = whole * scale + fraction;
	return true;
}

} // namespace tarvo
