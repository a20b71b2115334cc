// The 32-bit code by which a client slot and an implementation's function
// agree on a method: FNV-1a over the interface id, the method name and the
// method's function type, each followed by a zero byte. Both sides compute it
// from the same declaration table, at compile time.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

constexpr UInt32 HashMethodPart(UInt32 hash, const char* text)
{
	for (; *text; ++text)
		hash = (hash ^ UInt32(UChar(*text))) * 16777619u;
	return (hash ^ 0u) * 16777619u;
}

constexpr UInt32 HashMethod(const char* interfaceId, const char* methodName, const char* functionType)
{
	return HashMethodPart(HashMethodPart(HashMethodPart(2166136261u, interfaceId), methodName), functionType);
}

// True when no two of the codes are equal.
template <Int N>
constexpr Bool AreCodesDistinct(const UInt (&codes)[N])
{
	for (Int i = 0; i < N; ++i)
		for (Int j = i + 1; j < N; ++j)
			if (codes[i] != 0 && codes[i] == codes[j])
				return false;
	return true;
}

} // namespace tarvo
