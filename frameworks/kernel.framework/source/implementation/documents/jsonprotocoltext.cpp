// The protocol's character collection, escapes and message texts.
#include "implementation/documents/jsonprotocoltext.h"

#include "implementation/errors/kernelerrors.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/errorlocation.h"
#include "tarvo/string.h"

namespace tarvo
{

namespace
{

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// The short escapes, each character with the letter after its backslash.
struct ShortEscape
{
	Utf32Char _c;
	Utf32Char _letter;
};
// Used in both directions: AppendEscaped looks up the character, DecodeAt the letter. A new pair
// therefore changes what is written as well as what is read.
constexpr ShortEscape SHORT_ESCAPES[] = {{'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}};

Int HexValue(Utf32Char c)
{
	if (c >= '0' && c <= '9')
		return Int(c - '0');
	if (c >= 'a' && c <= 'f')
		return Int(c - 'a' + 10);
	if (c >= 'A' && c <= 'F')
		return Int(c - 'A' + 10);
	// Zero is a valid digit, so a character that is none needs a negative result.
	return -1;
}

// The four hexadecimal digits after "\u" at index (the backslash); -1 when they are not.
Int UnicodeEscapeAt(const String* text, Int index, Int count)
{
	// The length is tested first, so no character past the end is read: an escape at index 0 needs
	// a count of at least 6.
	if (index + 6 > count || xstring::CharAt(text, index) != '\\' || xstring::CharAt(text, index + 1) != 'u')
		return -1;
	Int value = 0;
	for (Int i = index + 2; i < index + 6; ++i)
	{
		const Int digit = HexValue(xstring::CharAt(text, i));
		if (digit < 0)
			return -1;
		value = value * 16 + digit;
	}
	return value;
}

Bool IsHighSurrogate(Int c)
{
	return c >= 0xD800 && c <= 0xDBFF;
}

Bool IsLowSurrogate(Int c)
{
	return c >= 0xDC00 && c <= 0xDFFF;
}

// The character the escape at index stands for and the characters it takes; 0 taken: none.
struct Decoded
{
	Utf32Char _c;
	Int _taken;
};

// The caller makes sure that index is a backslash and that a character follows it.
Decoded DecodeAt(const String* text, Int index, Int count)
{
	const Utf32Char letter = xstring::CharAt(text, index + 1);
	// The slash is decoded here and not through the table, because a table entry would make the
	// writer escape every slash.
	if (letter == '/')
		return {'/', 2};
	for (const ShortEscape& escape : SHORT_ESCAPES)
		if (escape._letter == letter)
			return {escape._c, 2};
	const Int first = UnicodeEscapeAt(text, index, count);
	// A low surrogate without a high one before it is no character, so the escape is left
	// undecoded.
	if (first < 0 || IsLowSurrogate(first))
		return {0, 0};
	if (!IsHighSurrogate(first))
		return {Utf32Char(first), 6};
	const Int second = UnicodeEscapeAt(text, index + 6, count);
	// When no escape follows, second is -1, which is outside the range, so a lone high surrogate
	// is refused here as well.
	if (!IsLowSurrogate(second))
		return {0, 0};
	return {Utf32Char(0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00)), 12};
}

} // namespace

Bool ProtocolText::AppendAscii(const char* text)
{
	// The cast through UChar keeps a byte above 0x7F from becoming a huge value where char is
	// signed.
	for (; *text; ++text)
		if (!Append(Utf32Char(UChar(*text))))
			return false;
	return true;
}

Bool ProtocolText::AppendString(const String* text)
{
	// The text is copied without escaping, so this suits number texts but not names or strings.
	// Null adds nothing.
	const Int count = text ? xstring::GetCount(text) : 0;
	const Int start = _chars.GetCount();
	if (!_chars.Resize(start + count))
		return false;
	for (Int i = 0; i < count; ++i)
		_chars.GetFirst()[start + i] = xstring::CharAt(text, i);
	return true;
}

Bool ProtocolText::AppendEscaped(const String* text)
{
	const Int count = text ? xstring::GetCount(text) : 0;
	for (Int i = 0; i < count; ++i)
	{
		const Utf32Char c = xstring::CharAt(text, i);
		Utf32Char letter = 0;
		for (const ShortEscape& escape : SHORT_ESCAPES)
			if (escape._c == c)
				letter = escape._letter;
		if (letter)
		{
			if (!(Append('\\') && Append(letter)))
				return false;
		}
		else if (c < 0x20)
		{
			if (!(AppendAscii("\\u00") && Append(Utf32Char(HEX_DIGITS[c >> 4])) && Append(Utf32Char(HEX_DIGITS[c & 15]))))
				return false;
		}
		else if (!Append(c))
			return false;
	}
	return true;
}

ErrorMarker ProtocolText::MoveTo(String*& out)
{
	String* text = stringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	if (!text)
		return OutOfMemory();
	AddReference(text);
	// A failure releases the new String and leaves both out and the collected characters
	// unchanged.
	if (const ErrorMarker error = stringInterfaceTable.SetUtf32Chars(text, _chars.GetFirst(), _chars.GetCount()))
	{
		ReleaseStringRef(text);
		return error;
	}
	_chars.Free();
	out = text;
	return nullptr;
}

ErrorMarker ProtocolText::OutOfMemory()
{
	return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
}

ProtocolUtf8::ProtocolUtf8(const String* text)
{
	if (text)
		_bytes = stringInterfaceTable.EncodeUtf8ToArray(text);
}

ProtocolUtf8::~ProtocolUtf8()
{
	FreeByteArray(_bytes._array);
}

// The pointer leads into this object's bytes, so it must not be used after the object is gone.
const char* ProtocolUtf8::Get() const
{
	return _bytes._array ? _bytes._array->_data : "";
}

String* DecodeProtocolEscapes(const String* text)
{
	const Int count = xstring::GetCount(text);
	BaseArray<Utf32Char> decoded;
	// Decoding never lengthens the text, so room for count characters is enough and the results of
	// the appends below can be ignored.
	if (!decoded.EnsureCapacity(count))
		return nullptr;
	for (Int i = 0; i < count;)
	{
		const Utf32Char c = xstring::CharAt(text, i);
		const Decoded escape = c == '\\' && i + 1 < count ? DecodeAt(text, i, count) : Decoded{0, 0};
		if (escape._taken > 0)
		{
			static_cast<void>(decoded.Append(escape._c));
			i += escape._taken;
			continue;
		}
		static_cast<void>(decoded.Append(c));
		++i;
		// A backslash pair that is no escape stays as written, both characters.
		if (c == '\\' && i < count)
			static_cast<void>(decoded.Append(xstring::CharAt(text, i++)));
	}
	String* result = stringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	if (!result)
		return nullptr;
	AddReference(result);
	if (stringInterfaceTable.SetUtf32Chars(result, decoded.GetFirst(), decoded.GetCount()))
	{
		ReleaseStringRef(result);
		return nullptr;
	}
	return result;
}

} // namespace tarvo
