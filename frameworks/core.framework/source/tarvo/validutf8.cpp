/*
 * Walks the bytes one sequence at a time: the lead byte fixes how many continuation bytes follow
 * and which range the first of them may take, and the first byte that breaks a rule ends the walk
 * with false.
 */
#include "tarvo/validutf8.h"

namespace tarvo
{

Bool IsValidUtf8(const char* text, Int length)
{
	const auto* bytes = reinterpret_cast<const UInt8*>(text);
	for (Int i = 0; i < length;)
	{
		const UInt8 lead = bytes[i];
		if (lead == 0)
			return false;
		if (lead < 0x80)
		{
			++i;
			continue;
		}
		Int count;
		UInt8 low = 0x80;
		UInt8 high = 0xBF;
		if (lead >= 0xC2 && lead <= 0xDF)
			count = 1;
		else if (lead >= 0xE0 && lead <= 0xEF)
		{
			count = 2;
			// Overlong forms below U+0800, and the surrogates.
			if (lead == 0xE0)
				low = 0xA0;
			else if (lead == 0xED)
				high = 0x9F;
		}
		else if (lead >= 0xF0 && lead <= 0xF4)
		{
			count = 3;
			// Overlong forms below U+10000, and everything above U+10FFFF.
			if (lead == 0xF0)
				low = 0x90;
			else if (lead == 0xF4)
				high = 0x8F;
		}
		else
			return false;
		// Must come before the reads below: E2 82 at i = 0 with length 2 needs 2 more bytes but
		// has 1 left.
		if (count > length - i - 1)
			return false;
		if (bytes[i + 1] < low || bytes[i + 1] > high)
			return false;
		for (Int k = 2; k <= count; ++k)
			if ((bytes[i + k] & 0xC0) != 0x80)
				return false;
		i += count + 1;
	}
	return true;
}

} // namespace tarvo
