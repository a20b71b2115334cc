// The search, comparison and hash rules on plain character sequences, shared
// by the String (any of three widths) and the CString (bytes) implementations.
#pragma once

#include <cstring>

#include "implementation/strings/unicodetables.h"
#include "implementation/strings/xstring_operations.h"

namespace tarvo::text
{

// Views of character sequences are searched, compared and hashed here without copying; a view owns
// nothing, so the text must outlive it. Visit picks the element type from a String's shift and
// hands the view to a callable, which lets the templates below work on mixed widths by widening
// characters to UInt32. The searches return an index or -1 and count a negative start from the
// end. Compare narrows its first text to a window and leaves digit runs to CompareDigitRuns.
template <typename T>
struct Chars
{
	const T* _data;
	Int _count;
};

// Calls f with the String's characters as their element type.
template <typename F>
decltype(auto) Visit(const String* s, F&& f)
{
	const Int n = xstring::GetCount(s);
	switch (s->_shift & 63)
	{
	case 0:
		return f(Chars<UChar>{s->_text, n});
	case 1:
		return f(Chars<UInt16>{reinterpret_cast<const UInt16*>(s->_text), n});
	default:
		return f(Chars<UInt32>{reinterpret_cast<const UInt32*>(s->_text), n});
	}
}

// Nested visits cover the nine width pairs; f must return the same type for each.
template <typename F>
decltype(auto) Visit(const String* a, const String* b, F&& f)
{
	return Visit(a, [&](auto x) { return Visit(b, [&](auto y) { return f(x, y); }); });
}

inline UInt32 Same(UInt32 c)
{
	return c;
}

// Only the text goes through map, so the pattern must already be in mapped form. The caller
// ensures that at + pattern._count stays within the text.
template <typename A, typename B, typename MAP>
Bool MatchesAt(Chars<A> text, Int at, Chars<B> pattern, MAP map)
{
	for (Int k = 0; k < pattern._count; ++k)
		if (map(UInt32(text._data[at + k])) != UInt32(pattern._data[k]))
			return false;
	return true;
}

template <typename A, typename B, typename MAP>
Int Find(Chars<A> text, Chars<B> pattern, Int start, MAP map)
{
	const Int n = text._count;
	const Int m = pattern._count;
	// -1 becomes n, the position after the last character, so -2 is the last character.
	if (start < 0)
		start += n + 1;
	// As unsigned, a start that is still negative is huge and fails the same test as one past the
	// end.
	if (m == 0 || UInt(start) >= UInt(n) || start + m > n)
		return -1;
	for (Int p = start; p <= n - m; ++p)
		if (MatchesAt(text, p, pattern, map))
			return p;
	return -1;
}

template <typename A, typename B, typename MAP>
Int FindLast(Chars<A> text, Chars<B> pattern, Int start, MAP map)
{
	const Int n = text._count;
	const Int m = pattern._count;
	if (start < 0)
		start += n + 1;
	if (m == 0 || UInt(start) > UInt(n))
		return -1;
	// A match must begin before start but may reach beyond it: "ab" in "abab" with start 3 tries p
	// = 2 first and returns 2. A pattern longer than the text makes p negative at once.
	for (Int p = n - m < start - 1 ? n - m : start - 1; p >= 0; --p)
		if (MatchesAt(text, p, pattern, map))
			return p;
	return -1;
}

template <typename A>
Int FindChar(Chars<A> text, UInt32 c, Int start)
{
	if (start < 0)
		start += text._count + 1;
	if (start < 0 || start >= text._count)
		return -1;
	for (Int p = start; p < text._count; ++p)
		if (UInt32(text._data[p]) == c)
			return p;
	return -1;
}

template <typename A>
Int FindLastChar(Chars<A> text, UInt32 c, Int start)
{
	if (start < 0)
		start += text._count + 1;
	if (UInt(start) > UInt(text._count))
		return -1;
	// start is exclusive, so -1, turned into the count, searches the whole text.
	for (Int p = start - 1; p >= 0; --p)
		if (UInt32(text._data[p]) == c)
			return p;
	return -1;
}

inline Bool IsDigit(UInt32 c)
{
	return c >= '0' && c <= '9';
}

// Two digit runs as numbers of any length: leading zeros skipped, then the
// digit count decides, then the first differing digit. Both ends are returned.
template <typename A, typename B>
Int32 CompareDigitRuns(Chars<A> a, Int& i, Chars<B> b, Int& j)
{
	// The last zero of a run stays, so "000" is compared as "0" and "007" equals "7".
	auto skipZeros = [](auto chars, Int& at)
	{
		while (at < chars._count && chars._data[at] == '0' && at + 1 < chars._count && IsDigit(chars._data[at + 1]))
			++at;
	};
	auto runEnd = [](auto chars, Int at)
	{
		while (at < chars._count && IsDigit(chars._data[at]))
			++at;
		return at;
	};
	skipZeros(a, i);
	skipZeros(b, j);
	const Int ie = runEnd(a, i);
	const Int je = runEnd(b, j);
	Int32 result = 0;
	if (ie - i != je - j)
		result = ie - i < je - j ? -1 : 1;
	else
		for (Int k = 0; k < ie - i && result == 0; ++k)
			if (a._data[i + k] != b._data[j + k])
				result = UInt32(a._data[i + k]) < UInt32(b._data[j + k]) ? -1 : 1;
	i = ie;
	j = je;
	return result;
}

// The window of a from start with the range word against the whole of b.
template <typename A, typename B>
Int32 Compare(Chars<A> a, Chars<B> b, Int32 mode, Int start, Int rangeWord)
{
	if (start < 0)
		start += a._count + 1;
	if (start < 0)
		return -1;
	const Int c = xstring::CountOfRange(rangeWord, start, a._count);
	Int w = a._count - start > 0 ? a._count - start : 0;
	if (c < w)
		w = c;
	if (w < 0)
		w = 0;
	// A start past the end gives an empty window at the end of a, never a pointer beyond it.
	const Chars<A> window{a._data + (start < a._count ? start : a._count), w};
	const Int v = b._count;
	if (mode == 0)
	{
		// In mode 0 length decides before content: "b" sorts before "aa".
		if (w != v)
			return w < v ? -1 : 1;
		if constexpr (sizeof(A) == sizeof(B))
		{
			const int r = memcmp(window._data, b._data, size_t(w) * sizeof(A));
			return r < 0 ? -1 : (r > 0 ? 1 : 0);
		}
		else
		{
			for (Int k = 0; k < w; ++k)
				if (UInt32(window._data[k]) != UInt32(b._data[k]))
					return 1;
			return 0;
		}
	}
	const Bool numbers = mode == 2 || mode == 4;
	const Bool noCase = mode == 3 || mode == 4;
	Int i = 0;
	Int j = 0;
	while (i < w && j < v)
	{
		UInt32 x = window._data[i];
		UInt32 y = b._data[j];
		if (numbers && IsDigit(x) && IsDigit(y))
		{
			if (const Int32 r = CompareDigitRuns(window, i, b, j))
				return r;
			// Both indexes already stand after their runs, at least one digit further, so the loop
			// advances.
			continue;
		}
		++i;
		++j;
		if (x == y)
			continue;
		if (noCase)
		{
			x = ToTitle(x);
			y = ToTitle(y);
		}
		if (const Int32 r = CompareCharacters(x, y))
			return r;
	}
	// With no difference found, the side with characters left is the greater.
	return w < v ? -1 : (w > v ? 1 : 0);
}

// Unsigned overflow simply wraps. "ab" gives 97 * 31 + 98 = 3105, at any of the String widths.
template <typename A>
UInt HashCode(Chars<A> text)
{
	UInt h = 0;
	for (Int k = 0; k < text._count; ++k)
		h = h * 31 + UInt(text._data[k]);
	return h;
}

} // namespace tarvo::text
