/*
 * Converts between the framework's String objects and NUL-terminated UTF-8 texts on the heap.
 * Towards String, a failure falls back to the shared default String; towards text, it stops with a
 * message and returns null. Results belong to the caller: a String as a counted reference, a text
 * as a block from the system allocator that FreePlatformText gives back.
 */
#include "tarvo/mac_strings.h"

#include <cstring>

#include "tarvo/arrayadapter.h"
#include "tarvo/countedblock.h"
#include "tarvo/debugoutput.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/stringrecord.h"
#include "tarvo/system.h"
#include "tarvo/systemframeworkmodule.h"

TARVO_TRANSLATION_UNIT(::tarvo::systemFrameworkModule)

namespace tarvo
{

namespace
{

constexpr Utf32Char FIRST_SURROGATE = 0xD800;
constexpr Utf32Char LAST_SURROGATE = 0xDFFF;
constexpr Utf32Char LAST_CODE_POINT = 0x10FFFF;

String* NewReferenceToEmptyString()
{
	// The extra reference lets callers release the result in the same way whether it is the shared
	// String or a new one.
	auto* empty = const_cast<String*>(GetDefaultString());
	if (empty)
		AddReference(empty);
	return empty;
}

// Surrogates and values above U+10FFFF have no UTF-8 form; 8-bit texts
// cannot hold them.
Bool HasUtf8Form(const String* string)
{
	if (stringInterfaceTable.GetCharacterSize(string) == 1)
		return true;
	const Int length = stringInterfaceTable.GetLength(string);
	for (Int i = 0; i < length; ++i)
	{
		const Utf32Char c = stringInterfaceTable.GetChar(string, i);
		// U+D800 to U+DFFF are refused even as a pair, because the test looks at one character at
		// a time.
		if ((c >= FIRST_SURROGATE && c <= LAST_SURROGATE) || c > LAST_CODE_POINT)
			return false;
	}
	return true;
}

} // namespace

String* ConvertNSStringToString(const char* text)
{
	if (!text)
		return NewReferenceToEmptyString();
	String* made = nullptr;
	if (!String::FromCText(made, text))
		return NewReferenceToEmptyString();
	return made;
}

char* ConvertStringToCFString(const String* string)
{
	if (!string)
		string = GetDefaultString();
	if (!string)
	{
		TARVO_STOP("Stop: String conversion failed: Not enough memory.");
		return nullptr;
	}
	// Checked before encoding, so that a bad character is reported as an encoding problem and not
	// as missing memory.
	if (!HasUtf8Form(string))
	{
		TARVO_STOP("Stop: String conversion failed: Check for invalid encoding.");
		return nullptr;
	}
	const ByteArrayResult bytes = stringInterfaceTable.EncodeUtf8ToArray(string);
	char* text = nullptr;
	if (!bytes._error)
	{
		// The array keeps its NUL after its count.
		const Int size = bytes._array->_count + 1;
		text = static_cast<char*>(systemMethodTable.Alloc(size, TARVO_SOURCE_LOCATION));
		if (text)
			memcpy(text, bytes._array->_data, size_t(size));
	}
	// Runs on the error path as well; the text is already a separate copy by now.
	FreeByteArray(bytes._array);
	if (!text)
		TARVO_STOP("Stop: String conversion failed: Not enough memory.");
	return text;
}

void FreePlatformText(char* text)
{
	if (text)
		systemMethodTable.Free(text);
}

} // namespace tarvo
