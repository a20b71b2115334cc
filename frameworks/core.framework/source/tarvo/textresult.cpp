#include "tarvo/textresult.h"

#include <cstring>

#include "tarvo/countedblock.h"
#include "tarvo/entity.h"
#include "tarvo/streamconversion.h"
#include "tarvo/string.h"
#include "tarvo/validutf8.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

// A new String of the text decoded with the decoding (null: one character per
// byte), with count 0; null when it cannot be made (also before the String
// layer fills the table).
String* MakeDecodedTextString(const char* text, const StreamConversion* decoding)
{
	if (!stringInterfaceTable.Create)
		return nullptr;
	String* made = stringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	if (made && stringInterfaceTable.SetChars(made, text, -1, decoding))
	{
		stringInterfaceTable.Free(made);
		made = nullptr;
	}
	return made;
}

String* MakeUtf8TextString(const char* text)
{
	return MakeDecodedTextString(text, GetUtf8Decoder());
}

// Replaces out by made, which gets its first reference.
String*& ReplaceText(String*& out, String* made)
{
	if (made)
		AddReference(made);
	String* const old = out;
	out = made;
	if (old)
		ReleaseStringRef(old);
	return out;
}

} // namespace

namespace internal
{
String* (*makeTextString)(const char* text) = &MakeUtf8TextString;
} // namespace internal

String*& SetStringFromText(String*& out, const char* text)
{
	return ReplaceText(out, internal::makeTextString(text));
}

String*& SetStringFromSystemText(String*& out, const char* text)
{
	if (IsValidUtf8(text, Int(strlen(text))))
		return SetStringFromText(out, text);
	return ReplaceText(out, MakeDecodedTextString(text, nullptr));
}

} // namespace tarvo
