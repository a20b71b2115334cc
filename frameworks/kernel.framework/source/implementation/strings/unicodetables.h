// The Unicode tables of UnicodeUtilsImpl: three case tables and two
// decomposition tables over U+0000 to U+FFFF, each absent (null) until loaded.
#pragma once

#include "tarvo/basearray.h"
#include "tarvo/inputstream.h"
#include "tarvo/unicodeutils.h"

namespace tarvo
{

extern Bool g_loadUnicodeTable;

namespace unicode
{

inline constexpr Int TABLE_SIZE = 65536;

using CaseTable = BaseArray<UInt32>;
using DecompositionTable = BaseArray<BaseArray<UInt32>>;
using CanonicalTable = BaseArray<BaseArray<UInt16>>;

struct Tables
{
	CaseTable* _lower;
	CaseTable* _upper;
	CaseTable* _title;
	DecompositionTable* _file;
	CanonicalTable* _canonical;
};

extern Tables tables;

// One record of the built-in canonical decomposition data.
struct CanonicalRecord
{
	Int16 _count;
	UInt16 _character;
	UInt16 _elements[4];
};

// The built-in data, ended by a record whose count is 0.
extern const CanonicalRecord canonicalRecords[];

// Builds the tables by g_loadUnicodeTable: from "UnicodeData.txt" of the
// resource folder and the built-in data, or the reduced ASCII set.
ErrorMarker LoadUnicodeTables();
// Builds the full tables from the stream (which stays open).
ErrorMarker LoadUnicodeTablesFrom(InputStreamInterface* stream);
ErrorMarker LoadReducedUnicodeTables();
void FreeUnicodeTables();

} // namespace unicode

// The UnicodeUtilsImpl operations, in slot order.
StringResult DecomposeCanonical(const String* text);
StringResult DecomposeString(const String* text);
String* const& GetUnicodeVersion();
StringResult NormalizeString(Int32 kind, const String* text);
Bool GetDecomposition(UInt32 c, DecompositionArray& out);
Bool GetCanonicalDecomposition(UInt16 c, CanonicalDecompositionArray& out);
Int32 CompareCharacters(UInt32 a, UInt32 b);
UInt32 ToUpper(UInt32 c);
UInt32 ToTitle(UInt32 c);
UInt32 ToLower(UInt32 c);

void FillUnicodeUtilsTable(UnicodeUtilsTable& table);

// The string layer's start and end of the Unicode tables.
ErrorMarker InitUnicodeTable();
void FreeUnicodeTable();

} // namespace tarvo
