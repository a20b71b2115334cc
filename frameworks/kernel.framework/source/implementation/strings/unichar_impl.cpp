// UnicodeUtilsImpl: case mapping, decomposition of characters and Strings,
// and the order of two characters by their decompositions; the unit registers
// it with the key that chooses the Unicode data.
#include <iterator>

#include "implementation/datatypes/interfacetype.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "implementation/strings/unicodetables.h"
#include "implementation/strings/xstring_impl.h"
#include "implementation/strings/xstring_operations.h"
#include "memory/memoryglobals.h"
#include "tarvo/configuration.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/errorbase.h"
#include "tarvo/errorlocation.h"
#include "tarvo/unicodeutils.h"

// Answers character queries from the shared unicode::tables and builds Strings out of the answers.
// One recursive expansion serves the single lookups, the comparison and both String
// decompositions, which differ in the table they use. The tables must be loaded first for real
// mappings: while they are null, case mapping reports a stop and returns its input, and a
// character decomposes to itself. Static initialisation fills the method slots before it registers
// them.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)
TARVO_CONFIGURATION_DEPENDENCY()

namespace tarvo
{

using unicode::tables;

namespace
{

// Deeper than any mapping of the published data; a cyclic file stops here.
constexpr Int MAX_DECOMPOSITION_DEPTH = 16;

// Expands depth first, so the output holds only characters without an entry of their own. With the
// entries 01D5 -> 00DC 0304 and 00DC -> 0055 0308, U+01D5 gives 0055 0308 0304. On false, out may
// already hold part of the result.
template <typename ENTRY, typename ARRAY, typename CHAR>
Bool Decompose(const BaseArray<ENTRY>* table, CHAR c, ARRAY& out, Int depth)
{
	if (depth > MAX_DECOMPOSITION_DEPTH)
		return false;
	if (table && UInt32(c) < unicode::TABLE_SIZE)
	{
		const ENTRY& entry = (*table)[Int(c)];
		if (!entry.IsEmpty())
		{
			for (const auto element : entry)
				if (!Decompose(table, CHAR(element), out, depth + 1))
					return false;
			return true;
		}
	}
	// Reached with no table, for a character from 0x10000 on and for an empty entry: the character
	// stands for itself.
	return out.Append(c) != nullptr;
}

// The caller passes its own line so that the stop names the mapping that was asked for. Characters
// from 0x10000 on map to themselves.
UInt32 MapCase(const unicode::CaseTable* table, UInt32 c, Int line)
{
	if (!table)
	{
		ReportStop("Stop", line, __FILE__);
		return c;
	}
	return c < unicode::TABLE_SIZE ? (*table)[c] : c;
}

// The text's characters, each decomposed by decompose into the output array;
// the String itself when no character decomposed, else a new String set by set.
template <typename OUT, typename DECOMPOSE, typename SET>
StringResult DecomposeText(const String* text, DECOMPOSE decompose, SET set)
{
	if (!text)
		text = xstring::GetDefaultString();
	StringBlock block;
	GetStringBlock(block, text);
	if (block._stride != 1 && block._stride != 2 && block._stride != 4)
		return {xstring::CreateMessageError(illegalArgumentErrorClass, TARVO_SOURCE_LOCATION, "Unknown stride"), nullptr};
	BaseArray<OUT> output;
	Bool decomposed = false;
	for (Int i = 0; i < block._count; ++i)
	{
		const Utf32Char c = xstring::CharAt(text, i);
		Bool appended = false;
		if (c <= 0xFFFF)
			appended = decompose(c, output, decomposed);
		// Takes a character above 0xFFFF, or one that decompose refused, as it is.
		if (!appended && !output.Append(OUT(c)))
			return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
	}
	if (!decomposed)
	{
		// The caller receives a reference of its own here too, as it does with a new String.
		AddReference(text);
		return {nullptr, const_cast<String*>(text)};
	}
	String* made = CreateString(TARVO_SOURCE_LOCATION);
	if (!made)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
	AddReference(made);
	if (ErrorMarker error = set(made, output.GetFirst(), output.GetCount()))
	{
		ReleaseStringRef(made);
		return {error, nullptr};
	}
	return {nullptr, made};
}

// Decomposes c with the scratch array and appends the result to output.
template <typename SCRATCH, typename OUT, typename CHAR, typename GET>
Bool AppendDecomposition(CHAR c, BaseArray<OUT>& output, Bool& decomposed, GET get)
{
	// The scratch array keeps the partial result of a failed expansion out of output, so the
	// caller can still append c itself.
	SCRATCH scratch;
	if (!get(c, scratch))
		return false;
	// Also set for a character that is its own decomposition, since get succeeds for it.
	decomposed = true;
	for (const auto element : scratch)
		if (!output.Append(OUT(element)))
			return false;
	return true;
}

} // namespace

UInt32 ToUpper(UInt32 c)
{
	return MapCase(tables._upper, c, __LINE__);
}

UInt32 ToTitle(UInt32 c)
{
	return MapCase(tables._title, c, __LINE__);
}

UInt32 ToLower(UInt32 c)
{
	return MapCase(tables._lower, c, __LINE__);
}

// Appends to out without clearing it, so the caller passes an empty array.
Bool GetDecomposition(UInt32 c, DecompositionArray& out)
{
	return Decompose(tables._file, c, out, 0);
}

Bool GetCanonicalDecomposition(UInt16 c, CanonicalDecompositionArray& out)
{
	return Decompose(tables._canonical, c, out, 0);
}

// Compares element by element, and a decomposition that is a prefix of the other comes first. If
// U+00C4 decomposes to 0041 0308, comparing it with U+0041 finds the first elements equal and the
// counts 2 and 1, and returns 1. The result -2 means that a decomposition failed, not an order.
Int32 CompareCharacters(UInt32 a, UInt32 b)
{
	DecompositionArray first;
	DecompositionArray second;
	if (!GetDecomposition(a, first) || !GetDecomposition(b, second))
		return -2;
	const Int n = first.GetCount() < second.GetCount() ? first.GetCount() : second.GetCount();
	for (Int i = 0; i < n; ++i)
		if (first[i] != second[i])
			return first[i] < second[i] ? -1 : 1;
	if (first.GetCount() != second.GetCount())
		return first.GetCount() < second.GetCount() ? -1 : 1;
	return 0;
}

StringResult DecomposeString(const String* text)
{
	return DecomposeText<UInt32>(
		text,
		[](Utf32Char c, BaseArray<UInt32>& output, Bool& decomposed)
		{ return AppendDecomposition<DecompositionArray>(UInt32(c), output, decomposed, &GetDecomposition); },
		[](String* made, const UInt32* characters, Int count) { return SetStringUtf32Chars(made, characters, count); });
}

StringResult DecomposeCanonical(const String* text)
{
	// The canonical table is also null after the reduced set was loaded; the text then comes back
	// unchanged with a reference added.
	if (!tables._canonical)
	{
		if (!text)
			text = xstring::GetDefaultString();
		if (text)
			AddReference(text);
		return {nullptr, const_cast<String*>(text)};
	}
	// Four-byte text may hold characters above 0xFFFF, which sixteen-bit output would cut off.
	const Bool wide = text && (text->_shift & 63) == 2;
	// The generic output parameter lets one lambda serve both widths.
	auto decompose = [](Utf32Char c, auto& output, Bool& decomposed)
	{ return AppendDecomposition<CanonicalDecompositionArray>(UInt16(c), output, decomposed, &GetCanonicalDecomposition); };
	if (wide)
		return DecomposeText<UInt32>(text, decompose,
			[](String* made, const UInt32* characters, Int count) { return SetStringUtf32Chars(made, characters, count); });
	return DecomposeText<UInt16>(text, decompose,
		[](String* made, const UInt16* units, Int count) { return SetStringUtf16Chars(made, units, count); });
}

StringResult NormalizeString(Int32 kind, const String* text)
{
	if (kind == NORMALIZATION::DECOMPOSE_CANONICAL)
		return DecomposeCanonical(text);
	if (kind == NORMALIZATION::DECOMPOSE)
		return DecomposeString(text);
	return {xstring::CreateMessageError(unexpectedErrorClass, TARVO_SOURCE_LOCATION, "conversion is not implemented yet"), nullptr};
}

String* const& GetUnicodeVersion()
{
	static constexpr char VERSION[] = "8.0.0";
	// The length leaves out the terminating NUL: 6 bytes less 1 gives 5.
	return GetStringLiteralEntry(VERSION, Int(sizeof(VERSION)) - 1, -1);
}

void FillUnicodeUtilsTable(UnicodeUtilsTable& table)
{
	// The order is the slot order. Several neighbours share a signature, such as the three case
	// mappings, so the compiler would accept a swap.
	table = {&DecomposeCanonical, &DecomposeString, &GetUnicodeVersion, &NormalizeString, &GetDecomposition, &GetCanonicalDecomposition,
		&CompareCharacters, &ToUpper, &ToTitle, &ToLower};
}

ErrorMarker InitUnicodeTable()
{
	// A null marker means success; the loader's own error is replaced by the general one below.
	if (!unicode::LoadUnicodeTables())
		return nullptr;
	return xstring::CreateMessageError(unknownErrorClass, TARVO_SOURCE_LOCATION, "Could not initialize unicode table.");
}

// Resets the table pointers to null, so a repeated call does nothing.
void FreeUnicodeTable()
{
	unicode::FreeUnicodeTables();
}

// LoadUnicodeTables reads this when it runs, so a change takes effect at the next load. With false
// only the ASCII letters get case mappings and no character decomposes further.
Bool g_loadUnicodeTable = DeclareConfigBool("g_loadUnicodeTable", &g_loadUnicodeTable, true, 1,
	"load unicode table for character decomposition.\nif not loaded a simple substitution table will be used");

namespace
{

// The reference type of the interface, filled when it starts.
DataType unicodeType{Id("uninitialized")};

// Initialised at compile time, so it is ready before the dynamic initialiser below writes its
// slots.
constinit StaticImplementation<UnicodeUtilsTable, std::size(unicodeUtilsMethodHashes)> unicodeImpl{};

const bool registered = [] {
	FillUnicodeUtilsTable(unicodeImpl._slots);
	DefineStaticImplementation(unicodeImpl,
		{"tarvo.UnicodeUtils#1", "tarvo.UnicodeUtils", "UnicodeUtilsImpl", 0, &BuildPlainInterfaceType, &unicodeType, nullptr, nullptr},
		unicodeUtilsMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

struct ReleaseAtExit
{
	~ReleaseAtExit()
	{
		// After an exit without the kernel's end other threads may still use them.
		if (IsMemoryStarted())
			return;
		ReleaseEntityId(&unicodeImpl._record);
		unicodeType.ReleaseOwnedData();
	}
} releaseAtExit;

} // namespace

namespace xstring
{

const InterfaceImplementation& GetUnicodeUtilsImplementationRecord()
{
	return unicodeImpl._record;
}

} // namespace xstring

} // namespace tarvo
