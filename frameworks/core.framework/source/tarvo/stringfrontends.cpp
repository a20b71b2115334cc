/*
 * Makes, appends and joins Strings from C texts, CStrings, characters, ids and arrays. Most
 * functions write to a String*& that owns one reference: the new String is made first, then Assign
 * stores it and releases the old one. Bytes become text in MakeUtf8String, which passes the UTF-8
 * decoder of the stream conversions along and gives null on failure. Array functions describe
 * their input in an ElementSource, from which JoinElementTexts fetches one element text at a time.
 */
#include "tarvo/stringfrontends.h"

#include "tarvo/arrayadapter.h"
#include "tarvo/baseref.h"
#include "tarvo/corebindings.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/id.h"
#include "tarvo/numbertexts.h"
#include "tarvo/parametrictype.h"
#include "tarvo/streamconversion.h"
#include "tarvo/system.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

// Replaces out by made (which carries its own reference).
String*& Assign(String*& out, String* made)
{
	// The slot gets its new value before the old String is released, so code that runs during the
	// release does not find a dying String in it.
	String* const old = out;
	out = made;
	if (old)
		ReleaseStringRef(old);
	return out;
}

// A new String set from the bytes as UTF-8, holding one reference; null on failure.
String* MakeUtf8String(const char* text, Int length)
{
	String* made = nullptr;
	if (!MakeStringWritable(&made, true))
		return nullptr;
	// SetChars returns an error marker, so a non-null result means failure. The marker is not
	// passed on; callers see only the null String.
	if (stringInterfaceTable.SetChars(made, text, length, GetUtf8Decoder()))
	{
		ReleaseStringRef(made);
		return nullptr;
	}
	return made;
}

const CString* CStringOrDefault(const CString* text)
{
	return text ? text : GetDefaultCString();
}

// The C text of a CString; null when even the shared empty CString is missing.
CharPointer CharPointerOf(const CString* text)
{
	text = CStringOrDefault(text);
	if (!text)
		return {nullptr, 0};
	return cstringInterfaceTable.GetCharPointer(text);
}

// An element of an array adapter or a plain array, with the statement.
struct ElementSource
{
	// Either _adapter is set, or _first and _size describe a plain array; _size is the step in
	// bytes. With a _size of 4, index 3 is read 12 bytes behind _first.
	const ArrayAdapter* _adapter;
	const void* _first;
	Int _size;
	const FormatStatement* const* _format;

	const void* Get(Int index) const
	{
		return _adapter ? _adapter->_table->GetElement(_adapter, index) : static_cast<const char*>(_first) + index * _size;
	}
};

// The source arrives untyped, so the callback has to fit the elements its caller stored:
// Utf32ElementText over Char elements would read four bytes at each one-byte step.
void CharElementText(String*& text, const void* source, Int index)
{
	const ElementSource& elements = *static_cast<const ElementSource*>(source);
	CharToString(text, *static_cast<const Char*>(elements.Get(index)), elements._format);
}

void Utf16ElementText(String*& text, const void* source, Int index)
{
	const ElementSource& elements = *static_cast<const ElementSource*>(source);
	Utf16CharToString(text, UInt16(*static_cast<const Utf16Char*>(elements.Get(index))), elements._format);
}

void Utf32ElementText(String*& text, const void* source, Int index)
{
	const ElementSource& elements = *static_cast<const ElementSource*>(source);
	Utf32CharToString(text, *static_cast<const UInt32*>(elements.Get(index)), elements._format);
}

} // namespace

String*& AppendStringToString(String*& target, const String* piece)
{
	String* const writable = MakeStringWritable(&target, true);
	// Append answers true on success, the reverse of SetChars. A failed append drops the whole
	// target, so nobody goes on with a text that lacks a piece.
	if (writable && !stringInterfaceTable.Append(writable, piece))
		Assign(target, nullptr);
	return target;
}

String*& AppendTextToString(String*& target, const char* text)
{
	// A piece that cannot be made is a failed append too: never a partial text.
	String* const piece = MakeUtf8String(text, -1);
	if (!piece)
		return Assign(target, nullptr);
	AppendStringToString(target, piece);
	ReleaseStringRef(piece);
	return target;
}

String*& JoinElementTexts(String*& out, Int count, ElementText elementText, const void* source, const char* open, const char* close)
{
	Assign(out, MakeUtf8String(open, -1));
	// Elements a and b between "(" and ")" grow as "(", "(a", "(a,", "(a,b", "(a,b)". The loop
	// ends early once a failed append has set out to null.
	for (Int i = 0; i < count && out; ++i)
	{
		String* piece = nullptr;
		elementText(piece, source, i);
		if (i > 0)
			AppendTextToString(out, ",");
		// Adding the comma may have cleared out, hence the second test. An element without text
		// keeps its comma, and its piece is released whether or not it was appended.
		if (out && piece)
			AppendStringToString(out, piece);
		if (piece)
			ReleaseStringRef(piece);
	}
	if (out)
		AppendTextToString(out, close);
	return out;
}

const DataType* GetStringValueType()
{
	const auto* stringType = static_cast<const DataType*>(stringInterfaceBinding._referenceDataType);
	return stringType ? GetCOWReferenceType(stringType) : nullptr;
}

// No reference is added here, so a caller that keeps the String must take its own.
const String* GetDefaultString()
{
	return static_cast<const String*>(stringInterfaceBinding._defaultObject);
}

const CString* GetDefaultCString()
{
	return static_cast<const CString*>(cStringInterfaceBinding._defaultObject);
}

void ReportErrorStop(ErrorMarker /*error*/, const SourceLocation* location)
{
	// The error's own text needs the object model's ToString; until then the
	// stop names the place.
	ReportStop("Stop", location->GetLine(), location->_file);
}

String*& TakeBoxedString(String*& out, StringBox* box)
{
	Assign(out, nullptr);
	if (!box)
		return out;
	// The box's reference becomes out's.
	out = box->_string;
	// Only the box's memory is freed; releasing the String too would take away the reference that
	// out now holds.
	systemMethodTable.Free(box);
	return out;
}

String*& String::FromCText(String*& out, const char* text)
{
	return Assign(out, MakeUtf8String(text, -1));
}

String*& String::FromCStringUtf8(String*& out, const CString* text)
{
	const CharPointer chars = CharPointerOf(text);
	return Assign(out, MakeUtf8String(chars._text, chars._length));
}

ErrorMarker String::FromCString(String*& out, const CString* text, const StreamConversion* decoding)
{
	// Starting from null keeps other holders of the old String unaffected by SetChars. When
	// SetChars fails, out is not cleared, so callers must go by the returned error and not by a
	// null out.
	Assign(out, nullptr);
	if (!MakeStringWritable(&out, true))
		return PrivateGetNullReturnError(1);
	return stringInterfaceTable.SetChars(out, CharPointerOf(text)._text, -1, decoding);
}

String*& String::AppendCString(String*& string, const CString* text)
{
	return AppendTextToString(string, CharPointerOf(text)._text);
}

String*& ConcatStringAndText(String*& out, const String* base, const char* text)
{
	// The reference is taken before Assign because out may already hold base: a count of 1 goes to
	// 2 and back to 1, where releasing first would free the String about to be stored.
	if (base)
		AddReference(base);
	Assign(out, const_cast<String*>(base));
	return AppendTextToString(out, text);
}

String*& CharToString(String*& out, Char c)
{
	// No null byte follows c, so the length of 1 must be given.
	return Assign(out, MakeUtf8String(&c, 1));
}

String*& ObjectToStringOrNullptr(String*& out, const Id* id, const FormatStatement* const* /*format*/)
{
	if (!id)
	{
		// Assign takes over a reference, and this one is added so that the literal's own is not
		// used up.
		String* const literal = GetStringLiteral("nullptr");
		if (literal)
			AddReference(literal);
		return Assign(out, literal);
	}
	return Id::ToString(out, *id);
}

String*& IdPointerToString(String*& out, const Id* id)
{
	// Unlike ObjectToStringOrNullptr, a null pointer gives the text of the empty id here.
	return Id::ToString(out, id ? *id : GetEmptyId());
}

String*& CharArrayToString(String*& out, const ArrayAdapter* adapter, const FormatStatement* const* format)
{
	// The source can live on the stack because JoinElementTexts makes all its callbacks before it
	// returns.
	const ElementSource source{adapter, nullptr, 0, format};
	return JoinElementTexts(out, adapter->_table->GetCount(adapter), &CharElementText, &source);
}

String*& UInt32ArrayToString(String*& out, const ArrayAdapter* adapter, const FormatStatement* const* format)
{
	const ElementSource source{adapter, nullptr, 0, format};
	return JoinElementTexts(out, adapter->_table->GetCount(adapter), &Utf32ElementText, &source);
}

String*& Utf16CharArrayToString(String*& out, const ArrayAdapter* adapter, const FormatStatement* const* format)
{
	const ElementSource source{adapter, nullptr, 0, format};
	return JoinElementTexts(out, adapter->_table->GetCount(adapter), &Utf16ElementText, &source);
}

String*& ArrayToString(String*& out, const BaseArray<Char>& array, const FormatStatement* const* format)
{
	const ElementSource source{nullptr, array.GetFirst(), Int(sizeof(Char)), format};
	return JoinElementTexts(out, array.GetCount(), &CharElementText, &source);
}

String*& ArrayToString(String*& out, const BaseArray<Utf32Char>& array, const FormatStatement* const* format)
{
	const ElementSource source{nullptr, array.GetFirst(), Int(sizeof(Utf32Char)), format};
	// Utf32ElementText reads each element as a UInt32, so this relies on Utf32Char having the same
	// size and value layout.
	return JoinElementTexts(out, array.GetCount(), &Utf32ElementText, &source);
}

} // namespace tarvo
