// Texts of the JSON text protocol: the characters a write collects, the
// escapes of names and values, and UTF-8 forms for messages.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/basearray.h"
#include "tarvo/coreinterfacetypes.h"

namespace tarvo
{

// The characters of a write, turned into a String at its end.
class ProtocolText
{
public:
	Int GetCount() const { return _chars.GetCount(); }
	[[nodiscard]] Bool Append(Utf32Char c) { return _chars.Append(c) != nullptr; }
	[[nodiscard]] Bool AppendAscii(const char* text);
	[[nodiscard]] Bool AppendString(const String* text);
	// Backslash and double quote escaped, characters below 0x20 as \b, \f,
	// \n, \r, \t or \u and four lower-case hexadecimal digits.
	[[nodiscard]] Bool AppendEscaped(const String* text);
	void Truncate(Int count) { static_cast<void>(_chars.Resize(count)); }
	// out = a new String of the characters (null when it cannot be made).
	[[nodiscard]] ErrorMarker MoveTo(String*& out);
	[[nodiscard]] static ErrorMarker OutOfMemory();

private:
	BaseArray<Utf32Char> _chars;
};

// A String's text as UTF-8 for messages; "" when it cannot be had.
class ProtocolUtf8
{
public:
	explicit ProtocolUtf8(const String* text);
	~ProtocolUtf8();
	ProtocolUtf8(const ProtocolUtf8&) = delete;
	ProtocolUtf8& operator=(const ProtocolUtf8&) = delete;

	const char* Get() const;

private:
	ByteArrayResult _bytes{nullptr, nullptr};
};

// A new String of the symbol text with \", \\, \/, \b, \f, \n, \r, \t and
// \uXXXX decoded (a surrogate pair into one character); other backslash
// pairs stay as written. Null when memory runs out.
String* DecodeProtocolEscapes(const String* text);

} // namespace tarvo
