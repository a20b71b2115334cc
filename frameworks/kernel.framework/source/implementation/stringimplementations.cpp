// The registrations of XStringImpl, CStringImpl and UnicodeUtilsImpl. The
// string layer's own start fills the client tables early; binding writes the
// same functions again, and the implementations' start only makes the
// interfaces' default objects.
#include <iterator>
#include <utility>

#include "implementation/kernelmodule.h"
#include "implementation/unicodetables.h"
#include "implementation/xstring_impl.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/methodhash.h"
#include "tarvo/string.h"
#include "tarvo/unicodeutils.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr const char* STRING_ID = "tarvo.StringInterface#1";
constexpr const char* CSTRING_ID = "tarvo.CStringInterface#1";
constexpr const char* UNICODE_ID = "tarvo.UnicodeUtils#1";
// Both string interfaces carry the reference kind of the String objects.
constexpr UInt32 STRING_INTERFACE_FLAGS = 0x500000;

// The clients' hash of each slot: the interface, the operation and its function type.
constexpr UInt STRING_HASHES[] = {
	HashMethod(STRING_ID, "Free", "void(String*)"),
	HashMethod(STRING_ID, "GetLength", "Int(const String*)"),
	HashMethod(STRING_ID, "Fill", "ErrorMarker(String*, Int, Utf32Char)"),
	HashMethod(STRING_ID, "Compact", "ErrorMarker(String*)"),
	HashMethod(STRING_ID, "Append", "String*(String*, const String*)"),
	HashMethod(STRING_ID, "AppendChars", "String*(String*, const Utf32Char*, Int)"),
	HashMethod(STRING_ID, "Find", "Int(const String*, const String*, Int)"),
	HashMethod(STRING_ID, "FindLast", "Int(const String*, const String*, Int)"),
	HashMethod(STRING_ID, "FindChar", "Int(const String*, Utf32Char, Int)"),
	HashMethod(STRING_ID, "FindLastChar", "Int(const String*, Utf32Char, Int)"),
	HashMethod(STRING_ID, "FindUpper", "Int(const String*, const String*, Int)"),
	HashMethod(STRING_ID, "FindLastUpper", "Int(const String*, const String*, Int)"),
	HashMethod(STRING_ID, "Erase", "ErrorMarker(String*, Int, Int)"),
	HashMethod(STRING_ID, "Insert", "ErrorMarker(String*, Int, const String*, Int, Int)"),
	HashMethod(STRING_ID, "InsertChar", "ErrorMarker(String*, Int, Utf32Char)"),
	HashMethod(STRING_ID, "GetPart", "String*(const String*, Int, Int)"),
	HashMethod(STRING_ID, "ToUpperCopy", "String*(const String*)"),
	HashMethod(STRING_ID, "ToLowerCopy", "String*(const String*)"),
	HashMethod(STRING_ID, "Compare", "Int32(const String*, const String*, Int32, Int, Int)"),
	HashMethod(STRING_ID, "GetHashCode", "UInt(const String*)"),
	HashMethod(STRING_ID, "SetChar", "void(String*, Int, Utf32Char)"),
	HashMethod(STRING_ID, "GetChar", "Utf32Char(const String*, Int)"),
	HashMethod(STRING_ID, "GetUtf32Buffer", "ErrorMarker(const String*, Utf32Buffer&)"),
	HashMethod(STRING_ID, "TrimLeading", "ErrorMarker(String*)"),
	HashMethod(STRING_ID, "TrimTrailing", "ErrorMarker(String*)"),
	HashMethod(STRING_ID, "Split", "ErrorMarker(const String*, const String*, Bool, StringParts&)"),
	HashMethod(STRING_ID, "ReplaceChar", "Int(String*, Utf32Char, Utf32Char)"),
	HashMethod(STRING_ID, "Replace", "CountResult(String*, const String*, const String*)"),
	HashMethod(STRING_ID, "ReplaceCharWithString", "CountResult(String*, Utf32Char, const String*)"),
	HashMethod(STRING_ID, "Create", "String*(const SourceLocation*)"),
	HashMethod(STRING_ID, "Clone", "String*(const SourceLocation*, const String*)"),
	HashMethod(STRING_ID, "EncodeToBuffer", "CountResult(const String*, CharBuffer, const StreamConversion*)"),
	HashMethod(STRING_ID, "EncodeToCollector", "ErrorMarker(const String*, const ArrayAdapter&, const StreamConversion*)"),
	HashMethod(STRING_ID, "EncodeToArray", "ByteArrayResult(const String*, const StreamConversion*)"),
	HashMethod(STRING_ID, "SetChars", "ErrorMarker(String*, const Char*, Int, const StreamConversion*)"),
	HashMethod(STRING_ID, "EncodeUtf8ToArray", "ByteArrayResult(const String*)"),
	HashMethod(STRING_ID, "SetUtf8Chars", "ErrorMarker(String*, const Char*, Int)"),
	HashMethod(STRING_ID, "SetUtf32Chars", "ErrorMarker(String*, const Utf32Char*, Int)"),
	HashMethod(STRING_ID, "GetUtf16Buffer", "ErrorMarker(const String*, Utf16Buffer&)"),
	HashMethod(STRING_ID, "SetUtf16Chars", "ErrorMarker(String*, const UInt16*, Int)"),
	HashMethod(STRING_ID, "GetUtf32Literal", "String* const&(const Utf32Char*, Int)"),
	HashMethod(STRING_ID, "GetLiteral", "String* const&(const Char*, Int, Int)"),
	HashMethod(STRING_ID, "EnumToString", "String*(String*, UInt, const Char*, Int, Bool, const UInt*, const Char*)"),
	HashMethod(STRING_ID, "GetBlock", "StringBlock&(StringBlock&, const String*)"),
	HashMethod(STRING_ID, "GetCharacterSize", "Int(const String*)"),
};

constexpr UInt CSTRING_HASHES[] = {
	HashMethod(CSTRING_ID, "Free", "void(CString*)"),
	HashMethod(CSTRING_ID, "GetLength", "Int(const CString*)"),
	HashMethod(CSTRING_ID, "Fill", "ErrorMarker(CString*, Int, Char)"),
	HashMethod(CSTRING_ID, "Compact", "ErrorMarker(CString*)"),
	HashMethod(CSTRING_ID, "Append", "CString*(CString*, const CString*)"),
	HashMethod(CSTRING_ID, "AppendChars", "CString*(CString*, const Char*, Int)"),
	HashMethod(CSTRING_ID, "Find", "Int(const CString*, const CString*, Int)"),
	HashMethod(CSTRING_ID, "FindLast", "Int(const CString*, const CString*, Int)"),
	HashMethod(CSTRING_ID, "FindChar", "Int(const CString*, UInt32, Int)"),
	HashMethod(CSTRING_ID, "FindLastChar", "Int(const CString*, UInt32, Int)"),
	HashMethod(CSTRING_ID, "FindUpper", "Int(const CString*, const CString*, Int)"),
	HashMethod(CSTRING_ID, "FindLastUpper", "Int(const CString*, const CString*, Int)"),
	HashMethod(CSTRING_ID, "Erase", "ErrorMarker(CString*, Int, Int)"),
	HashMethod(CSTRING_ID, "Insert", "ErrorMarker(CString*, Int, const CString*, Int, Int)"),
	HashMethod(CSTRING_ID, "InsertChar", "ErrorMarker(CString*, Int, Char)"),
	HashMethod(CSTRING_ID, "GetPart", "CString*(const CString*, Int, Int)"),
	HashMethod(CSTRING_ID, "ToUpperCopy", "CString*(const CString*)"),
	HashMethod(CSTRING_ID, "ToLowerCopy", "CString*(const CString*)"),
	HashMethod(CSTRING_ID, "Compare", "Int32(const CString*, const CString*, Int32, Int, Int)"),
	HashMethod(CSTRING_ID, "GetHashCode", "UInt(const CString*)"),
	HashMethod(CSTRING_ID, "SetChar", "void(CString*, Int, UInt32)"),
	HashMethod(CSTRING_ID, "GetChar", "Char(const CString*, Int)"),
	HashMethod(CSTRING_ID, "GetUtf32Buffer", "ErrorMarker(const CString*, Utf32Buffer&)"),
	HashMethod(CSTRING_ID, "TrimLeading", "ErrorMarker(CString*)"),
	HashMethod(CSTRING_ID, "TrimTrailing", "ErrorMarker(CString*)"),
	HashMethod(CSTRING_ID, "Split", "ErrorMarker(const CString*, const CString*, Bool, CStringParts&)"),
	HashMethod(CSTRING_ID, "ReplaceChar", "Int(CString*, UInt32, UInt32)"),
	HashMethod(CSTRING_ID, "Replace", "CountResult(CString*, const CString*, const CString*)"),
	HashMethod(CSTRING_ID, "ReplaceCharWithString", "CountResult(CString*, UInt32, const CString*)"),
	HashMethod(CSTRING_ID, "Create", "CString*(const SourceLocation*)"),
	HashMethod(CSTRING_ID, "Clone", "CString*(const SourceLocation*, const CString*)"),
	HashMethod(CSTRING_ID, "CopyToBuffer", "Int(const CString*, CharBuffer)"),
	HashMethod(CSTRING_ID, "AppendToCollector", "ErrorMarker(const CString*, const ArrayAdapter&)"),
	HashMethod(CSTRING_ID, "SetChars", "ErrorMarker(CString*, const Char*, Int)"),
	HashMethod(CSTRING_ID, "GetCharArray", "ByteArrayResult(const CString*)"),
	HashMethod(CSTRING_ID, "GetCharPointer", "CharPointer(const CString*)"),
	HashMethod(CSTRING_ID, "GetLiteral", "CString* const&(const Char*, Int)"),
};

constexpr UInt UNICODE_HASHES[] = {
	HashMethod(UNICODE_ID, "DecomposeCanonical", "StringResult(const String*)"),
	HashMethod(UNICODE_ID, "DecomposeString", "StringResult(const String*)"),
	HashMethod(UNICODE_ID, "GetUnicodeVersion", "String* const&()"),
	HashMethod(UNICODE_ID, "NormalizeString", "StringResult(Int32, const String*)"),
	HashMethod(UNICODE_ID, "GetDecomposition", "Bool(UInt32, DecompositionArray&)"),
	HashMethod(UNICODE_ID, "GetCanonicalDecomposition", "Bool(UInt16, CanonicalDecompositionArray&)"),
	HashMethod(UNICODE_ID, "CompareCharacters", "Int32(UInt32, UInt32)"),
	HashMethod(UNICODE_ID, "ToUpper", "UInt32(UInt32)"),
	HashMethod(UNICODE_ID, "ToTitle", "UInt32(UInt32)"),
	HashMethod(UNICODE_ID, "ToLower", "UInt32(UInt32)"),
};

// An implementation: its function slots lie right before its record.
template <typename TABLE, Int COUNT>
struct Implementation
{
	static constexpr Int SLOT_COUNT = COUNT;
	static_assert(sizeof(TABLE) == COUNT * sizeof(MethodSlot));

	TABLE _slots;
	InterfaceImplementation _record;
	UInt _methodHashes[COUNT];
};

constinit Implementation<StringInterfaceTable, std::size(STRING_HASHES)> stringImpl{};
constinit Implementation<CStringInterfaceTable, std::size(CSTRING_HASHES)> cstringImpl{};
constinit Implementation<UnicodeUtilsTable, std::size(UNICODE_HASHES)> unicodeImpl{};

// The start makes the interface's default object, the stop frees it once.
template <CreatedObject (*MAKE)(), void (*FREE)(void*)>
InterfaceStart StartWithDefault(InterfaceImplementation* /*implementation*/)
{
	const CreatedObject made = MAKE();
	return {made._error, made._object};
}

template <CreatedObject (*MAKE)(), void (*FREE)(void*)>
void StopWithDefault(InterfaceImplementation* implementation)
{
	if (void* object = std::exchange(implementation->_startValue, nullptr))
		FREE(object);
}

template <typename IMPLEMENTATION>
void Register(IMPLEMENTATION& implementation, const char* id, const char* key, const char* name, const UInt (&hashes)[IMPLEMENTATION::SLOT_COUNT],
	UInt32 flags, InterfaceStartFunction start, InterfaceStopFunction stop)
{
	for (Int k = 0; k < IMPLEMENTATION::SLOT_COUNT; ++k)
		implementation._methodHashes[k] = hashes[k];
	InterfaceImplementation& record = implementation._record;
	record._configurationKey = key;
	record._implementationName = name;
	record._functions = reinterpret_cast<MethodSlot*>(&implementation._slots);
	record._methodHashes = implementation._methodHashes;
	record._slotCount = IMPLEMENTATION::SLOT_COUNT;
	record._start = start;
	record._stop = stop;
	DefineEntity(&record, EntityBase::KIND::INTERFACE, Id(id), &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH, flags);
}

const bool registered = [] {
	FillUnicodeUtilsTable(unicodeImpl._slots);
	Register(unicodeImpl, UNICODE_ID, "tarvo.UnicodeUtils", "UnicodeUtilsImpl", UNICODE_HASHES, 0, nullptr, nullptr);
	xstring::FillStringTable(stringImpl._slots);
	Register(stringImpl, STRING_ID, "tarvo.StringInterface", "XStringImpl", STRING_HASHES, STRING_INTERFACE_FLAGS,
		&StartWithDefault<&MakeDefaultString, &FreeDefaultString>, &StopWithDefault<&MakeDefaultString, &FreeDefaultString>);
	xstring::FillCStringTable(cstringImpl._slots);
	Register(cstringImpl, CSTRING_ID, "tarvo.CStringInterface", "CStringImpl", CSTRING_HASHES, STRING_INTERFACE_FLAGS,
		&StartWithDefault<&MakeDefaultCString, &FreeDefaultCString>, &StopWithDefault<&MakeDefaultCString, &FreeDefaultCString>);
	return true;
}();

struct ReleaseAtExit
{
	~ReleaseAtExit()
	{
		ReleaseEntityId(&cstringImpl._record);
		ReleaseEntityId(&stringImpl._record);
		ReleaseEntityId(&unicodeImpl._record);
	}
} releaseAtExit;

} // namespace

namespace xstring
{

const InterfaceImplementation& GetStringImplementationRecord()
{
	return stringImpl._record;
}

const InterfaceImplementation& GetCStringImplementationRecord()
{
	return cstringImpl._record;
}

const InterfaceImplementation& GetUnicodeUtilsImplementationRecord()
{
	return unicodeImpl._record;
}

} // namespace xstring

} // namespace tarvo
