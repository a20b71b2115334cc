// FormatStatement: the options map that carries placeholder options ("int",
// "float", ...) to the conversions; CString keys and values, held by pointer
// (null: no statement).
#pragma once

#include "tarvo/baseref.h"
#include "tarvo/hashmap.h"

namespace tarvo
{

using CStringRef = CountedReference<CString, &ReleaseCStringRef>;

// h = h * 31 + byte over the key's text up to its NUL; a null key hashes 0.
struct FormatKeyHash
{
	static UInt Hash(const char* text);
	static UInt Hash(const CStringRef& key);
};

struct FormatKeyEqual
{
	static Bool Equal(const CStringRef& a, const char* text);
	static Bool Equal(const CStringRef& a, const CStringRef& b);
};

class FormatStatement
{
public:
	using Map = HashMap<CStringRef, CStringRef, FormatKeyHash, FormatKeyEqual>;

	// out = a new empty statement, or null (reported as a stop).
	static void Create(FormatStatement*& out);
	// Frees the entries and the statement; the pointer becomes null.
	static void Free(FormatStatement*& statement);
	// dst = a copy of src (null for null); copying a statement onto itself changes nothing.
	static FormatStatement*& CopyFrom(FormatStatement*& dst, const FormatStatement* src);
	// out = the key's value, else the empty key's value, else null.
	static CString*& Get(CString*& out, const FormatStatement* statement, const char* key);
	// Stores the value under the key, replacing (and releasing) an old one; nothing without a statement.
	[[nodiscard]] static ErrorMarker Set(FormatStatement* statement, const char* key, CString* value);

	Map& GetMap() { return _map; }
	const Map& GetMap() const { return _map; }

private:
	Map _map;
};

} // namespace tarvo
