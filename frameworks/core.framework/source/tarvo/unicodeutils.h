// The client table of "tarvo.UnicodeUtils#1" (header "tarvo/unicodeutils"):
// case mapping, decomposition and character order from the Unicode tables.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/basearray.h"
#include "tarvo/string.h"

namespace tarvo
{

// Kinds of NormalizeString; no other kind is implemented.
struct NORMALIZATION
{
	static constexpr Int32 DECOMPOSE = 2;
	static constexpr Int32 DECOMPOSE_CANONICAL = 5;
};

// An error, or a String with one reference for the caller.
struct StringResult
{
	ErrorMarker _error;
	String* _string;
};

// Scratch arrays of one character's decomposition: 8 characters without allocating.
using DecompositionArray = BufferedBaseArray<UInt32, 8>;
using CanonicalDecompositionArray = BufferedBaseArray<UInt16, 8>;

struct UnicodeUtilsTable
{
	StringResult (*DecomposeCanonical)(const String* text);
	StringResult (*DecomposeString)(const String* text);
	String* const& (*GetUnicodeVersion)();
	StringResult (*NormalizeString)(Int32 kind, const String* text);
	Bool (*GetDecomposition)(UInt32 c, DecompositionArray& out);
	Bool (*GetCanonicalDecomposition)(UInt16 c, CanonicalDecompositionArray& out);
	// -1, 0 or 1; -2 when a decomposition cannot be built.
	Int32 (*CompareCharacters)(UInt32 a, UInt32 b);
	UInt32 (*ToUpper)(UInt32 c);
	UInt32 (*ToTitle)(UInt32 c);
	UInt32 (*ToLower)(UInt32 c);
};

inline constexpr Int UNICODE_UTILS_SLOT_COUNT = 10;
static_assert(sizeof(UnicodeUtilsTable) == sizeof(void*) * UNICODE_UTILS_SLOT_COUNT);

extern UnicodeUtilsTable unicodeUtilsTable;

} // namespace tarvo
