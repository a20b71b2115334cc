/*
 * Shortens a processor brand text in place within the caller's buffer, and switches the
 * floating-point unit to treat denormals as zero.
 */
#include "implementation/host/cpusettings.h"

#include <xmmintrin.h>

#include <cctype>
#include <cstring>

namespace tarvo
{

namespace
{

void RemoveRange(char* text, Int start, Int count)
{
	// The + 1 moves the terminating NUL along.
	memmove(text + start, text + start + count, strlen(text + start + count) + 1);
}

// The replacement must not be longer than the mark, since text is only ever removed.
void ReplaceAll(char* text, const char* mark, const char* replacement)
{
	const Int markLength = Int(strlen(mark));
	const Int replacementLength = Int(strlen(replacement));
	for (char* found = strstr(text, mark); found; found = strstr(found + replacementLength, mark))
	{
		RemoveRange(found, 0, markLength - replacementLength);
		memcpy(found, replacement, size_t(replacementLength));
	}
}

} // namespace

void CleanCpuBrandString(const char* brand, char* cleaned, Int capacity)
{
	if (capacity <= 0)
		return;
	strncpy(cleaned, brand, size_t(capacity) - 1);
	cleaned[capacity - 1] = 0;
	ReplaceAll(cleaned, "(R)", "");
	ReplaceAll(cleaned, "(C)", "");
	ReplaceAll(cleaned, "(TM)", " ");
	// Blanks are squeezed and trimmed last because the earlier steps leave some: "A(TM) B @
	// 3.00GHz" becomes "A  B @ 3.00GHz", "A  B ", "A B ", then "A B".
	if (char* at = strchr(cleaned, '@'))
		for (char* scan = at; scan[0] && scan[1]; ++scan)
			if (toupper(static_cast<unsigned char>(scan[0])) == 'H' && toupper(static_cast<unsigned char>(scan[1])) == 'Z')
			{
				RemoveRange(at, 0, Int(scan + 2 - at));
				break;
			}
	for (char* pair = strstr(cleaned, "  "); pair; pair = strstr(pair, "  "))
		RemoveRange(pair, 0, 1);
	Int start = 0;
	while (cleaned[start] && static_cast<unsigned char>(cleaned[start]) <= 32)
		++start;
	RemoveRange(cleaned, 0, start);
	Int end = Int(strlen(cleaned));
	while (end > 0 && static_cast<unsigned char>(cleaned[end - 1]) <= 32)
		--end;
	cleaned[end] = 0;
}

void SetFlushDenormalsToZero(Bool on)
{
	if (!on)
		return;
	// MXCSR belongs to the calling thread, so each thread needs its own call.
	_mm_setcsr(_mm_getcsr() | 0x8000);
	_mm_setcsr(_mm_getcsr() | 0x40);
}

} // namespace tarvo
