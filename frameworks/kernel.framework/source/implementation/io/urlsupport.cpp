/*
 * Gives the Url code short forms of the String table calls and of error creation. The length,
 * search and part helpers accept a null String. The error functions build an ErrorInterface and
 * pass it through HandOver, which turns it into the marker that callers return. TextBuilder joins
 * message pieces and remembers a failure until Take, so a chain of Add calls needs no checks in
 * between.
 */
#include "implementation/io/urlsupport.h"

#include "implementation/io/url_impl.h"
#include "tarvo/errorcreators.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/stringrecord.h"
#include "tarvo/urlref.h"

namespace tarvo
{

namespace
{

ErrorMarker HandOver(ErrorInterface* error)
{
	// The move gets the address of the local pointer; a reference still in it afterwards is
	// released here so that it does not leak.
	const ErrorMarker marker = HandOverErrorMove(&error);
	if (error)
		ReleaseObjectRef(error);
	return marker;
}

// The new reference is taken before the old one goes, so value may be *slot.
template <typename T>
void StoreReference(T** slot, T* value, void (*release)(T*))
{
	if (value)
		AddReference(value);
	// The slot gets its new value before the old one is released, so anything the release sets off
	// no longer finds the old pointer there.
	T* const old = *slot;
	*slot = value;
	if (old)
		release(old);
}

} // namespace

const String* OrEmpty(const String* text)
{
	return text ? text : GetDefaultString();
}

Int LengthOf(const String* text)
{
	text = OrEmpty(text);
	// The second test covers a default String that is itself null; the length is then 0.
	return text ? stringInterfaceTable.GetLength(text) : 0;
}

Utf32Char CharAt(const String* text, Int index)
{
	return stringInterfaceTable.GetChar(text, index);
}

Int FindLast(const String* text, Utf32Char c)
{
	text = OrEmpty(text);
	return text ? stringInterfaceTable.FindLastChar(text, c, -1) : -1;
}

String* PartOf(const String* text, Int start, Int count)
{
	text = OrEmpty(text);
	// RangeOfCount packs the count into an odd word, so 3 characters become (3 << 1) | 1 = 7,
	// while RANGE_TO_END is even.
	return text ? stringInterfaceTable.GetPart(text, start, RangeOfCount(count)) : nullptr;
}

ErrorMarker IoErrnoError(const SourceLocation* location, const UrlObject* url, Int errnoValue, String* message)
{
	const Url held(const_cast<UrlObject*>(url));
	ErrorInterface* cause = nullptr;
	CreateErrnoError(cause, location, errnoValue);
	ErrorInterface* error = nullptr;
	if (message)
		CreateIoErrorWithMessageAndCause(error, location, held, message, cause);
	else
		CreateIoErrorWithCause(error, location, held, cause);
	// The local reference to the cause is dropped only after the I/O error has been built from it;
	// the test covers a cause that could not be made.
	if (cause)
		ReleaseObjectRef(cause);
	return HandOver(error);
}

void StoreString(String** slot, String* value)
{
	// The unary plus turns the lambda into a plain function pointer; from the lambda itself the
	// compiler could not deduce T for the release parameter.
	StoreReference(slot, value, +[](String* old) { ReleaseStringRef(old); });
}

void StoreUrl(UrlObject** slot, UrlObject* value)
{
	StoreReference(slot, value, &ReleaseUrlRef);
}

namespace
{

// An error of the class, with the message when there is one, handed over.
ErrorMarker HandOverLocatedError(ObjectDeclaration& errorClass, const SourceLocation* location, String* message)
{
	ErrorInterface* error = nullptr;
	if (message)
		internal::CreateLocatedErrorWithMessage(error, errorClass, location, message);
	else
		internal::CreateLocatedError(error, errorClass, location);
	return HandOver(error);
}

} // namespace

ErrorMarker IllegalArgumentError(const SourceLocation* location, String* message)
{
	return HandOverLocatedError(illegalArgumentErrorClass, location, message);
}

ErrorMarker IllegalStateError(const SourceLocation* location, String* message)
{
	return HandOverLocatedError(illegalStateErrorClass, location, message);
}

ErrorMarker FunctionNotImplementedError(const SourceLocation* location, String* message)
{
	return HandOverLocatedError(functionNotImplementedErrorClass, location, message);
}

ErrorMarker NullptrError(const SourceLocation* location, String* message)
{
	return HandOverLocatedError(nullptrErrorClass, location, message);
}

ErrorMarker UnknownError(const SourceLocation* location, String* message)
{
	return HandOverLocatedError(unknownErrorClass, location, message);
}

String* UrlMessage(const char* before, const UrlObject* url, const char* after)
{
	// A null Url, or one whose text cannot be made, adds an empty piece between before and after.
	String* urlText = url ? GetUrlText(url) : nullptr;
	String* message = TextBuilder().Add(before).Add(urlText).Add(after).Take();
	if (urlText)
		ReleaseStringRef(urlText);
	return message;
}

// The message stays the caller's to release, as UrlIoCreateDirectory does after its call.
ErrorMarker IoError(const SourceLocation* location, const UrlObject* url, String* message)
{
	const Url held(const_cast<UrlObject*>(url));
	ErrorInterface* error = nullptr;
	CreateIoErrorWithMessage(error, location, held, message);
	return HandOver(error);
}

TextBuilder::~TextBuilder()
{
	if (_text)
		ReleaseStringRef(_text);
}

TextBuilder& TextBuilder::Add(const char* piece)
{
	if (!_failed)
	{
		ConcatStringAndText(_text, _text, piece);
		_failed = _text == nullptr;
	}
	return *this;
}

TextBuilder& TextBuilder::Add(const String* piece)
{
	// Append changes the String in place, so _text must be made writable first. Either step
	// failing marks the whole text as failed, and later pieces are skipped.
	if (!_failed && (!MakeStringWritable(&_text, true) || !stringInterfaceTable.Append(_text, piece)))
		_failed = true;
	return *this;
}

String* TextBuilder::Take()
{
	// Without a single piece there is no String yet; this makes one so that Take answers an empty
	// text instead of null.
	if (!_failed && !_text)
		MakeStringWritable(&_text, true);
	String* const text = _failed ? nullptr : _text;
	// Ownership moves to the caller, and clearing _text keeps the destructor from releasing it
	// too. After a failure _text stays, and the destructor releases what was built so far.
	if (text)
		_text = nullptr;
	return text;
}

} // namespace tarvo
