/*
 * Builds String objects from finished 32-bit characters and puts them into a caller's reference,
 * or appends them to a String or CString already there. MakeString creates the new object, and
 * Replace swaps it in and gives up the old reference. Failures are recorded through the
 * null-return error, since the functions that callers use return nothing.
 */
#include "implementation/strings/stringconversion_impl/stringresult.h"

#include "implementation/strings/stringconversion_impl/utf8bytes.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/baseref.h"
#include "tarvo/errorlocation.h"

namespace tarvo
{

namespace
{

// The returned String carries one reference, which passes to the caller.
String* MakeString(const Utf32Char* chars, Int count)
{
	String* s = CreateString(TARVO_SOURCE_LOCATION);
	if (!s)
		return nullptr;
	AddReference(s);
	if (SetStringUtf32Chars(s, chars, count))
	{
		ReleaseStringRef(s);
		return nullptr;
	}
	return s;
}

// Stores the new pointer before releasing the old one, so the reference does not point to a freed
// String in between.
void Replace(String*& out, String* made)
{
	String* const old = out;
	out = made;
	if (old)
		ReleaseStringRef(old);
}

} // namespace

void ClearResultString(String*& out)
{
	// The null-return error goes to the thread; the null result tells the caller.
	static_cast<void>(PrivateGetNullReturnError(0));
	Replace(out, nullptr);
}

void SetResultString(String*& out, const Utf32Char* chars, Int count)
{
	String* made = MakeString(chars, count);
	if (!made)
		static_cast<void>(PrivateGetNullReturnError(0));
	Replace(out, made);
}

void AppendToString(String*& target, const Utf32Char* chars, Int count)
{
	if (!target)
		return;
	String* const text = MakeString(chars, count);
	String* const writable = text ? MakeStringWritable(&target, true) : nullptr;
	if (!writable || !AppendString(writable, text))
	{
		static_cast<void>(PrivateGetNullReturnError(0));
		Replace(target, nullptr);
	}
	if (text)
		ReleaseStringRef(text);
}

// Gathers old and new bytes before touching the target; a failure up to there leaves it unchanged.
void AppendToCString(CString*& target, const Utf32Char* chars, Int count)
{
	if (!target)
		return;
	BufferedBaseArray<Char, 256> bytes;
	const CharPointer old = GetCStringCharPointer(target);
	if (bytes.AppendCopies(old._text ? old._text : "", old._text ? old._length : 0) || !AppendUtf8(bytes, chars, count))
	{
		static_cast<void>(PrivateGetNullReturnError(0));
		return;
	}
	CString* const writable = MakeCStringWritable(&target, true);
	if (!writable)
	{
		static_cast<void>(PrivateGetNullReturnError(0));
		return;
	}
	if (SetCStringChars(writable, bytes.GetFirst(), bytes.GetCount()))
	{
		ReleaseCStringRef(target);
		target = nullptr;
	}
}

} // namespace tarvo
