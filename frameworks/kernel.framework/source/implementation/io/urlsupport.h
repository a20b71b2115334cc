// Small String and error helpers the Url operations share.
#pragma once

#include "tarvo/errorlocation.h"
#include "tarvo/string.h"

namespace tarvo
{

class UrlObject;

// Range words of the String slots: count characters, or up to the end.
inline constexpr Int RangeOfCount(Int count)
{
	return (count << 1) | 1;
}
inline constexpr Int RANGE_TO_END = -2;

// The String's default object for null (the empty String).
const String* OrEmpty(const String* text);
Int LengthOf(const String* text);
// Null stands for the empty String.
Utf32Char CharAt(const String* text, Int index);
Int FindLast(const String* text, Utf32Char c);

// A new String (one reference) of count characters from start; null on failure.
String* PartOf(const String* text, Int start, Int count);

// Replaces *slot by a new reference to value (null: empty).
void StoreString(String** slot, String* value);
void StoreUrl(UrlObject** slot, UrlObject* value);

// Errors of a kind with a message, handed to the thread; message may be null.
ErrorMarker IllegalArgumentError(const SourceLocation* location, String* message);
ErrorMarker IllegalStateError(const SourceLocation* location, String* message);
ErrorMarker FunctionNotImplementedError(const SourceLocation* location, String* message);
ErrorMarker NullptrError(const SourceLocation* location, String* message);
ErrorMarker UnknownError(const SourceLocation* location, String* message);
// before, the Url's text (none for a null Url), after; null when it cannot be made.
String* UrlMessage(const char* before, const UrlObject* url, const char* after);
// An I/O error carrying the Url (a new copy of "tarvo.IoErrorObject").
ErrorMarker IoError(const SourceLocation* location, const UrlObject* url, String* message);
// An I/O error carrying the Url, with an errno error as cause; message may be null.
ErrorMarker IoErrnoError(const SourceLocation* location, const UrlObject* url, Int errnoValue, String* message = nullptr);

// Builds a text from UTF-8 pieces and Strings (null: empty); Take gives one
// new reference, or null when any piece could not be added.
class TextBuilder
{
public:
	TextBuilder() = default;
	TextBuilder(const TextBuilder&) = delete;
	TextBuilder& operator=(const TextBuilder&) = delete;
	~TextBuilder();

	TextBuilder& Add(const char* piece);
	TextBuilder& Add(const String* piece);
	String* Take();

private:
	String* _text = nullptr;
	Bool _failed = false;
};

} // namespace tarvo
