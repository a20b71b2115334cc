// Start and end of the string layer: the core's String and CString client
// tables filled with the implementations, the literal caches sized and freed,
// and the shared empty String and CString.
#include "implementation/kernelmodule.h"
#include "implementation/strings/cstring_operations.h"
#include "implementation/strings/unicodetables.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace xstring
{
Bool SizeLiteralCaches();
void FreeLiteralCaches();
} // namespace xstring

namespace
{

// Null until MakeDefaultString has succeeded and again after FreeDefaultString; the matching
// CString pointer follows the same course.
String* defaultString = nullptr;
CString* defaultCString = nullptr;

} // namespace

namespace xstring
{

// Assigns function pointers only and allocates nothing, so it cannot fail. A slot without a line
// here would keep what the table held before; a new table member therefore needs its own
// assignment.
void FillStringTable(StringInterfaceTable& table)
{
	table.Free = &FreeString;
	table.GetLength = &GetStringLength;
	table.Fill = &FillString;
	table.Compact = &CompactString;
	table.Append = &AppendString;
	table.SetChar = &SetStringChar;
	table.GetChar = &GetStringChar;
	table.GetUtf32Buffer = &GetStringUtf32Buffer;
	table.Create = &CreateString;
	table.Clone = &CloneString;
	table.SetChars = &SetStringChars;
	table.SetUtf8Chars = &SetStringUtf8Chars;
	table.SetUtf32Chars = &SetStringUtf32Chars;
	table.GetUtf32Literal = &GetStringUtf32Literal;
	table.GetLiteral = &GetStringLiteralEntry;
	table.GetBlock = &GetStringBlock;
	table.GetCharacterSize = &GetStringCharacterSize;
	table.AppendChars = &AppendStringChars;
	table.Find = &FindString;
	table.FindLast = &FindLastString;
	table.FindChar = &FindStringChar;
	table.FindLastChar = &FindLastStringChar;
	table.FindUpper = &FindStringUpper;
	table.FindLastUpper = &FindLastStringUpper;
	table.Erase = &EraseString;
	table.Insert = &InsertString;
	table.InsertChar = &InsertStringChar;
	table.GetPart = &GetStringPart;
	table.ToUpperCopy = &StringToUpperCopy;
	table.ToLowerCopy = &StringToLowerCopy;
	table.Compare = &CompareString;
	table.GetHashCode = &GetStringHashCode;
	table.TrimLeading = &TrimStringLeading;
	table.TrimTrailing = &TrimStringTrailing;
	table.Split = &SplitString;
	table.ReplaceChar = &ReplaceStringChar;
	table.Replace = &ReplaceString;
	table.ReplaceCharWithString = &ReplaceStringCharWithString;
	table.EncodeToBuffer = &EncodeStringToBuffer;
	table.EncodeToCollector = &EncodeStringToCollector;
	table.EncodeToArray = &EncodeStringToArray;
	table.EncodeUtf8ToArray = &EncodeStringUtf8ToArray;
	table.GetUtf16Buffer = &GetStringUtf16Buffer;
	table.SetUtf16Chars = &SetStringUtf16Chars;
	table.EnumToString = &EnumToString;
}

// Runs parallel to FillStringTable, but the tables are not alike: the encoding slots and the
// UTF-16 slots exist for String alone, while CopyToBuffer, AppendToCollector and GetCharArray
// belong to CString. Copying lines from one function to the other needs this in mind.
void FillCStringTable(CStringInterfaceTable& table)
{
	table.Free = &FreeCString;
	table.GetLength = &GetCStringLength;
	table.Create = &CreateCString;
	table.Clone = &CloneCString;
	table.SetChars = &SetCStringChars;
	table.GetCharPointer = &GetCStringCharPointer;
	table.GetLiteral = &GetCStringLiteralEntry;
	table.Fill = &FillCString;
	table.Compact = &CompactCString;
	table.Append = &AppendCString;
	table.AppendChars = &AppendCStringChars;
	table.Find = &FindCString;
	table.FindLast = &FindLastCString;
	table.FindChar = &FindCStringChar;
	table.FindLastChar = &FindLastCStringChar;
	table.FindUpper = &FindCStringUpper;
	table.FindLastUpper = &FindLastCStringUpper;
	table.Erase = &EraseCString;
	table.Insert = &InsertCString;
	table.InsertChar = &InsertCStringChar;
	table.GetPart = &GetCStringPart;
	table.ToUpperCopy = &CStringToUpperCopy;
	table.ToLowerCopy = &CStringToLowerCopy;
	table.Compare = &CompareCString;
	table.GetHashCode = &GetCStringHashCode;
	table.SetChar = &SetCStringChar;
	table.GetChar = &GetCStringChar;
	table.GetUtf32Buffer = &GetCStringUtf32Buffer;
	table.TrimLeading = &TrimCStringLeading;
	table.TrimTrailing = &TrimCStringTrailing;
	table.Split = &SplitCString;
	table.ReplaceChar = &ReplaceCStringChar;
	table.Replace = &ReplaceCString;
	table.ReplaceCharWithString = &ReplaceCStringCharWithString;
	table.CopyToBuffer = &CopyCStringToBuffer;
	table.AppendToCollector = &AppendCStringToCollector;
	table.GetCharArray = &GetCStringCharArray;
}

} // namespace xstring

namespace
{

// Takes a single reference although the object is then known in two places: the held pointer
// merely lends it out, and the returned object is what the matching free function later gives
// back. When creation failed, the held pointer stays as it was and the result carries an
// out-of-memory error.
template <typename T>
CreatedObject MakeDefault(T*& held, T* made)
{
	if (!made)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
	AddReference(made);
	held = made;
	return {nullptr, made};
}

} // namespace

namespace xstring
{

// Lends the shared String without adding a reference; a caller that keeps it must add one. The
// result can be null, so callers have to test it.
String* GetDefaultString()
{
	return defaultString;
}

CString* GetDefaultCString()
{
	return defaultCString;
}

} // namespace xstring

CreatedObject MakeDefaultString()
{
	return MakeDefault(defaultString, CreateString(TARVO_SOURCE_LOCATION));
}

// Clears the shared pointer before the release, so GetDefaultString does not hand out a freed
// object. The comparison keeps the pointer when a different object is passed; that object still
// loses a reference.
void FreeDefaultString(void* object)
{
	if (object == defaultString)
		defaultString = nullptr;
	ReleaseStringRef(static_cast<String*>(object));
}

CreatedObject MakeDefaultCString()
{
	return MakeDefault(defaultCString, CreateCString(TARVO_SOURCE_LOCATION));
}

// Same order as for the String, with the reference dropped directly: FreeCString runs only when
// DropReference reports that the object has to go.
void FreeDefaultCString(void* object)
{
	auto* s = static_cast<CString*>(object);
	if (s == defaultCString)
		defaultCString = nullptr;
	if (DropReference(s))
		FreeCString(s);
}

// The three tables are filled whatever follows; the result speaks only for the literal caches.
// False therefore means that the caches could not be sized, not that the tables are unset.
Bool InitStringInterfaces()
{
	xstring::FillStringTable(stringInterfaceTable);
	xstring::FillCStringTable(cstringInterfaceTable);
	FillUnicodeUtilsTable(unicodeUtilsTable);
	return xstring::SizeLiteralCaches();
}

// Gives up the caches only; the client tables keep their function pointers, and the shared default
// objects have free functions of their own.
void FreeStringInterfaces()
{
	xstring::FreeLiteralCaches();
}

} // namespace tarvo
