// Search and trim front ends with a found flag, String to CString, and the
// text of a reflection parameter.
#include "tarvo/stringtextfrontends.h"

#include <cstring>

#include "tarvo/arrayadapter.h"
#include "tarvo/baseref.h"
#include "tarvo/entity.h"
#include "tarvo/streamconversion.h"
#include "tarvo/system.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

const String* OrDefault(const String* string)
{
	return string ? string : GetDefaultString();
}

const CString* OrDefault(const CString* string)
{
	return string ? string : GetDefaultCString();
}

// Writes position on a miss too, so no stale value stays there: 5 gives 5 and true, -1 gives -1
// and false.
Bool Found(Int found, Int* position)
{
	if (position)
		*position = found;
	return found != -1;
}

// A search of a null String (and no shared empty one) finds nothing.
template <typename T, typename SEARCH>
Bool Search(const T* string, Int* position, SEARCH search)
{
	string = OrDefault(string);
	return Found(string ? search(string) : -1, position);
}

void AppendText(String* string, const char32_t* text)
{
	// Only -1 is passed as the count, so text has to end in a 0 character, as the literals in
	// ParameterToString do.
	stringInterfaceTable.AppendChars(string, reinterpret_cast<const Utf32Char*>(text), -1);
}

} // namespace

Bool String::Find(const String* string, String* const& pattern, Int* position, Int start)
{
	return Search(string, position, [&](const String* s) { return stringInterfaceTable.Find(s, pattern, start); });
}

Bool String::FindLast(const String* string, String* const& pattern, Int* position, Int start)
{
	return Search(string, position, [&](const String* s) { return stringInterfaceTable.FindLast(s, pattern, start); });
}

Bool String::FindUpper(const String* string, String* const& pattern, Int* position, Int start)
{
	return Search(string, position, [&](const String* s) { return stringInterfaceTable.FindUpper(s, pattern, start); });
}

Bool String::FindChar(const String* string, Utf32Char c, Int* position, Int start)
{
	return Search(string, position, [&](const String* s) { return stringInterfaceTable.FindChar(s, c, start); });
}

Bool String::FindLastChar(const String* string, Utf32Char c, Int* position, Int start)
{
	return Search(string, position, [&](const String* s) { return stringInterfaceTable.FindLastChar(s, c, start); });
}

Bool CString::Find(const CString* string, CString* const& pattern, Int* position, Int start)
{
	return Search(string, position, [&](const CString* s) { return cstringInterfaceTable.Find(s, pattern, start); });
}

Bool CString::FindChar(const CString* string, Char c, Int* position, Int start)
{
	// The cast through UChar keeps a byte above 127 from being sign-extended where Char is signed:
	// 0xC3 is searched as 0xC3, not as 0xFFFFFFC3.
	return Search(string, position, [&](const CString* s) { return cstringInterfaceTable.FindChar(s, UInt32(UChar(c)), start); });
}

ErrorMarker String::Trim(String* string)
{
	// An error here leaves the trailing end untrimmed. Unlike in the searches, null is not
	// replaced by the shared empty object.
	if (ErrorMarker error = stringInterfaceTable.TrimLeading(string))
		return error;
	return stringInterfaceTable.TrimTrailing(string);
}

ErrorMarker CString::Trim(CString* string)
{
	if (ErrorMarker error = cstringInterfaceTable.TrimLeading(string))
		return error;
	return cstringInterfaceTable.TrimTrailing(string);
}

void String::ToCString(CString*& out, const String* string, const StreamConversion* encoding)
{
	if (out)
		ReleaseCStringRef(out);
	// Cleared so that MakeCStringWritable below does not work on the reference just released.
	out = nullptr;
	string = OrDefault(string);
	ByteArrayResult bytes{nullptr, nullptr};
	if (string)
		bytes = stringInterfaceTable.EncodeToArray(string, encoding);
	// The error in the result is not passed on: without an array the count is 0, and out becomes
	// an empty CString.
	const Int count = bytes._array ? bytes._array->_count : 0;
	CString* made = MakeCStringWritable(&out, true);
	// Fill comes first because it gives the CString its count bytes, which memcpy then overwrites;
	// a null marker from it means success. The test of count also keeps a null array from being
	// read.
	if (made && !cstringInterfaceTable.Fill(made, count, 0) && count > 0)
		memcpy(const_cast<Char*>(cstringInterfaceTable.GetCharPointer(made)._text), bytes._array->_data, size_t(count));
	FreeByteArray(bytes._array);
}

CString*& TakeBoxedStringAsCString(CString*& out, StringBox* box)
{
	if (!box)
	{
		if (out)
			ReleaseCStringRef(out);
		out = nullptr;
		return out;
	}
	String::ToCString(out, box->_string, GetUtf8Encoder());
	// The box's reference is dropped only now, as ToCString reads the String.
	if (box->_string)
		ReleaseStringRef(box->_string);
	systemMethodTable.Free(box);
	return out;
}

// Starts from the type's text and edits it in place. For example, "Int*" with flags 0x15 loses its
// "*", gets "&" for bit 0 and "[in]" for direction 4, and ends as "Int&[in]".
String*& ParameterToString(String*& out, const ParameterDescription& parameter, const FormatStatement* const* format)
{
	ObjectToStringOrNullptr(out, parameter._type ? parameter._typeId : nullptr, format);
	// 0x13 joins both reference bits and the direction-given bit. Direction bits alone, such as
	// flags 4, leave the text unchanged and spare making it writable.
	if (!parameter._type || (parameter._flags & 0x13) == 0)
		return out;
	String* text = MakeStringWritable(&out, true);
	if (!text)
		return out;
	if (parameter._flags & 3)
	{
		const Int length = stringInterfaceTable.GetLength(text);
		if (length > 0 && stringInterfaceTable.GetChar(text, length - 1) == '*')
			stringInterfaceTable.Erase(text, length - 1, 3);
		// Bit 0 wins when both reference bits are set, so flags 3 gives "&".
		AppendText(text, parameter._flags & 1 ? U"&" : U"&&");
	}
	if (parameter._flags & 0x10)
	{
		// Both direction bits (0xC) and neither (0) end as "[in,out]".
		const Int32 direction = parameter._flags & 0xC;
		AppendText(text, direction == 4 ? U"[in]" : (direction == 8 ? U"[out]" : U"[in,out]"));
	}
	return out;
}

} // namespace tarvo
