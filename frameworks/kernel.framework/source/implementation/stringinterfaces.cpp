// Start and end of the string layer: the core's String and CString client
// tables filled with the implementations, the literal caches sized and freed,
// and the shared empty String and CString.
#include "implementation/kernelmodule.h"
#include "implementation/utf8decoding.h"
#include "implementation/xstring_impl.h"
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

String* defaultString = nullptr;
CString* defaultCString = nullptr;

// The built slots; a slot whose operation is not here keeps what the binding gave it.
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
}

void FillCStringTable(CStringInterfaceTable& table)
{
	table.Free = &FreeCString;
	table.GetLength = &GetCStringLength;
	table.Create = &CreateCString;
	table.Clone = &CloneCString;
	table.SetChars = &SetCStringChars;
	table.GetCharPointer = &GetCStringCharPointer;
	table.GetLiteral = &GetCStringLiteralEntry;
}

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

void FreeDefaultCString(void* object)
{
	auto* s = static_cast<CString*>(object);
	if (s == defaultCString)
		defaultCString = nullptr;
	if (DropReference(s))
		FreeCString(s);
}

Bool InitStringInterfaces()
{
	FillStringTable(stringInterfaceTable);
	FillCStringTable(cstringInterfaceTable);
	internal::utf8Decoding = GetUtf8DecodingStandIn();
	return xstring::SizeLiteralCaches();
}

void FreeStringInterfaces()
{
	xstring::FreeLiteralCaches();
}

} // namespace tarvo
