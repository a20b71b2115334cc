// Loading and freeing the Unicode tables: the data file "UnicodeData.txt"
// read in chunks and parsed line by line, the built-in canonical data, or the
// reduced ASCII set.
#include <cstring>
#include <new>

#include "implementation/errors/errorobject.h"
#include "implementation/kernelmodule.h"
#include "implementation/io/resourcestream.h"
#include "implementation/strings/unicodetables.h"
#include "implementation/io/urlsupport.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/errorbase.h"
#include "tarvo/errorlocation.h"
#include "tarvo/objectbase.h"
#include "tarvo/stringoutput.h"
#include "tarvo/system.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace unicode
{

constinit Tables tables{};

namespace
{

constexpr UInt32 NOT_SET = 0xFFFFFFFF;
// One read never asks for more than this.
constexpr Int MAX_CHUNK = 2147483647;
// Values beyond this stay here, so long digit runs cannot overflow.
constexpr UInt32 SATURATED = 0x10000000;

template <typename T>
T* NewTable(const SourceLocation* location)
{
	void* block = systemMethodTable.Alloc(Int(sizeof(T)), location);
	if (!block)
		return nullptr;
	T* table = new (block) T();
	if (!table->Resize(TABLE_SIZE))
	{
		table->~T();
		systemMethodTable.Free(block);
		return nullptr;
	}
	return table;
}

template <typename T>
void DeleteTable(T*& table)
{
	if (!table)
		return;
	table->~T();
	systemMethodTable.Free(table);
	table = nullptr;
}

// The case tables map every character to itself. Tables of an earlier load go first.
ErrorMarker CreateCaseAndFileTables()
{
	FreeUnicodeTables();
	CaseTable** caseTables[] = {&tables._lower, &tables._upper, &tables._title};
	for (CaseTable** table : caseTables)
	{
		*table = NewTable<CaseTable>(TARVO_SOURCE_LOCATION);
		if (!*table)
			return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
		for (Int i = 0; i < TABLE_SIZE; ++i)
			(**table)[i] = UInt32(i);
	}
	tables._file = NewTable<DecompositionTable>(TARVO_SOURCE_LOCATION);
	if (!tables._file)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	return nullptr;
}

ErrorMarker FillCanonicalTable()
{
	tables._canonical = NewTable<CanonicalTable>(TARVO_SOURCE_LOCATION);
	if (!tables._canonical)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	for (const CanonicalRecord* record = canonicalRecords; record->_count != 0; ++record)
	{
		BaseArray<UInt16>& entry = (*tables._canonical)[record->_character];
		for (Int i = 0; i < record->_count; ++i)
			if (!entry.Append(record->_elements[i]))
				return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	}
	return nullptr;
}

Int HexDigit(Char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

UInt32 Accumulate(UInt32 value, Int digit)
{
	return value >= SATURATED ? SATURATED : value * 16 + UInt32(digit);
}

// A code point or mapping field: upper-case hexadecimal only; any other
// character is reported and ends the field's value.
UInt32 ParseHexField(const Char* field, Int length)
{
	UInt32 value = 0;
	for (Int i = 0; i < length; ++i)
	{
		const Int digit = HexDigit(field[i]);
		if (digit < 0)
		{
			TARVO_STOP("Stop");
			break;
		}
		value = Accumulate(value, digit);
	}
	return value;
}

// The decomposition field: tags in angle brackets skipped, values separated by any other character.
ErrorMarker ParseDecomposition(const Char* field, Int length, UInt32 codePoint)
{
	BaseArray<UInt32>& entry = (*tables._file)[codePoint];
	UInt32 value = 0;
	for (Int i = 0; i < length; ++i)
	{
		if (field[i] == '<')
		{
			while (i < length && field[i] != '>')
				++i;
			continue;
		}
		const Int digit = HexDigit(field[i]);
		if (digit >= 0)
		{
			value = Accumulate(value, digit);
			continue;
		}
		if (value != 0 && !entry.Append(value))
			return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
		value = 0;
	}
	if (value >= 1 && value <= 0xFFFF && !entry.Append(value))
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	return nullptr;
}

ErrorMarker ParseLine(const Char* line, Int length)
{
	UInt32 codePoint = NOT_SET;
	UInt32 mappings[3] = {0, 0, 0};
	Int field = 0;
	Int start = 0;
	for (Int i = 0; i <= length; ++i)
	{
		if (i < length && line[i] != ';')
			continue;
		const Char* text = line + start;
		const Int size = i - start;
		if (field == 0)
		{
			const UInt32 value = ParseHexField(text, size);
			codePoint = value <= 0xFFFF ? value : NOT_SET;
		}
		else if (field == 5 && codePoint != NOT_SET)
		{
			if (ErrorMarker error = ParseDecomposition(text, size, codePoint))
				return error;
		}
		else if (field >= 12 && field <= 14)
		{
			const UInt32 value = ParseHexField(text, size);
			mappings[field - 12] = value <= 0xFFFF ? value : 0;
		}
		++field;
		start = i + 1;
	}
	if (codePoint == NOT_SET)
		return nullptr;
	CaseTable* targets[] = {tables._upper, tables._lower, tables._title};
	for (Int m = 0; m < 3; ++m)
		if (mappings[m] != 0)
			(*targets[m])[codePoint] = mappings[m];
	return nullptr;
}

Bool EndsLine(Char c)
{
	return UChar(c) < 32 || UChar(c) >= 128;
}

constexpr UInt ONES = 0x0101010101010101;
constexpr UInt TOP_BITS = ONES * 0x80;

// The first byte from `from` on that ends a line, or count. The file is
// mostly printable ASCII, so it goes eight bytes at a time: a byte below 32
// borrows into its top bit in the subtraction, one from 128 has it set.
Int FindLineEnd(const Char* bytes, Int from, Int count)
{
	Int i = from;
	for (; i + 8 <= count; i += 8)
	{
		UInt word;
		std::memcpy(&word, bytes + i, sizeof(word));
		if (((word - ONES * 32) | word) & TOP_BITS)
			break;
	}
	while (i < count && !EndsLine(bytes[i]))
		++i;
	return i;
}

// Parses the complete lines of the bytes; the offset of the unfinished rest.
ErrorMarker ParseLines(const Char* bytes, Int count, Bool final, Int& consumed)
{
	Int start = 0;
	for (Int i = FindLineEnd(bytes, 0, count); i < count; i = FindLineEnd(bytes, start, count))
	{
		if (ErrorMarker error = ParseLine(bytes + start, i - start))
			return error;
		start = i + 1;
	}
	if (final && start < count)
	{
		if (ErrorMarker error = ParseLine(bytes + start, count - start))
			return error;
		start = count;
	}
	consumed = start;
	return nullptr;
}

// Reads the stream chunk by chunk; a line cut by a chunk's end is joined with the next chunk.
ErrorMarker ReadDataFile(InputStreamInterface* stream)
{
	BaseArray<Char> pending;
	for (;;)
	{
		const Result<Int> available = stream->BytesAvailable();
		if (available._error || available._value <= 0)
			break;
		const Int asked = available._value < MAX_CHUNK ? available._value : MAX_CHUNK;
		const Int kept = pending.GetCount();
		Char* chunk = pending.PrepareAppend(asked + 1);
		if (!chunk)
			return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
		const Result<Int> read = stream->ReadEOS(chunk, asked);
		if (read._error || read._value <= 0)
			break;
		// Within the room just prepared: cannot fail.
		static_cast<void>(pending.Resize(kept + read._value, RESIZEFLAGS::NO_CONSTRUCT));
		Int consumed = 0;
		if (ErrorMarker error = ParseLines(pending.GetFirst(), pending.GetCount(), false, consumed))
			return error;
		// In range: cannot fail.
		static_cast<void>(pending.Erase(0, consumed));
	}
	Int consumed = 0;
	return ParseLines(pending.GetFirst(), pending.GetCount(), true, consumed);
}

// The stop for a data file that could not be opened: the file and the error's text.
void ReportOpenStop(const String* where, ErrorMarker error)
{
	String* reason = nullptr;
	if (error && *error)
		errorobject::ObjectToString(reason, *error, nullptr);
	String* text = TextBuilder().Add("error open: ").Add(where).Add(" error: ").Add(reason).Take();
	if (reason)
		ReleaseStringRef(reason);
	if (!text)
	{
		TARVO_STOP("Stop");
		return;
	}
	DebugOutputString(OUTPUT_CRITICAL | OUTPUT_WITHLOCATION, text, __LINE__, __FILE__);
	ReleaseStringRef(text);
	BreakIntoDebuggerIfEnabled();
}

} // namespace

ErrorMarker LoadUnicodeTablesFrom(InputStreamInterface* stream)
{
	if (ErrorMarker error = CreateCaseAndFileTables())
		return error;
	if (ErrorMarker error = FillCanonicalTable())
		return error;
	return ReadDataFile(stream);
}

ErrorMarker LoadReducedUnicodeTables()
{
	if (ErrorMarker error = CreateCaseAndFileTables())
		return error;
	for (UInt32 c = 'a'; c <= 'z'; ++c)
	{
		(*tables._upper)[c] = c - 32;
		(*tables._title)[c] = c - 32;
		(*tables._lower)[c - 32] = c;
	}
	return nullptr;
}

ErrorMarker LoadUnicodeTables()
{
	if (!g_loadUnicodeTable)
		return LoadReducedUnicodeTables();
	String* where = nullptr;
	const Result<InputStreamInterface*> stream = OpenResourceStream("UnicodeData.txt", where);
	if (stream._error || !stream._value)
	{
		const ErrorMarker error = stream._error ? stream._error : PrivateGetNullReturnError(0);
		if (where)
		{
			ReportOpenStop(where, error);
			ReleaseStringRef(where);
		}
		return error;
	}
	const ErrorMarker error = LoadUnicodeTablesFrom(stream._value);
	ReleaseObjectRef(stream._value);
	return error;
}

void FreeUnicodeTables()
{
	DeleteTable(tables._lower);
	DeleteTable(tables._upper);
	DeleteTable(tables._title);
	DeleteTable(tables._file);
	DeleteTable(tables._canonical);
}

} // namespace unicode

} // namespace tarvo
