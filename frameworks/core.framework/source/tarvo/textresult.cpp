#include "tarvo/textresult.h"

#include "tarvo/countedblock.h"
#include "tarvo/entity.h"
#include "tarvo/streamconversion.h"
#include "tarvo/string.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

// A new String of the UTF-8 text, with count 0; null when it cannot be made
// (also before the String layer fills the table).
String* MakeUtf8TextString(const char* text)
{
	if (!stringInterfaceTable.Create)
		return nullptr;
	String* made = stringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	if (made && stringInterfaceTable.SetChars(made, text, -1, GetUtf8Decoder()))
	{
		stringInterfaceTable.Free(made);
		made = nullptr;
	}
	return made;
}

} // namespace

namespace internal
{
String* (*makeTextString)(const char* text) = &MakeUtf8TextString;
} // namespace internal

String*& SetStringFromText(String*& out, const char* text)
{
	String* const made = internal::makeTextString(text);
	if (made)
		AddReference(made);
	String* const old = out;
	out = made;
	if (old)
		ReleaseStringRef(old);
	return out;
}

} // namespace tarvo
