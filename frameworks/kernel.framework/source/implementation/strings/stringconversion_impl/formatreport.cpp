/*
 * Prints a diagnostic by running the message through the formatter itself, with CopyString
 * supplying the argument's text. The formatter reports its own errors through here, which cannot
 * recurse as long as each message holds exactly one placeholder.
 */
#include "implementation/strings/stringconversion_impl/formatreport.h"

#include "implementation/strings/stringconversion_impl/conversionslots.h"
#include "implementation/strings/stringconversion_impl/utf8bytes.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/debugoutput.h"

namespace tarvo
{

namespace
{

String*& CopyString(String*& out, const void* value, const FormatStatement* const*)
{
	// The new reference is taken before the old one is released, so an `out` that already holds
	// this String survives.
	String* const s = const_cast<String*>(static_cast<const String*>(value));
	if (s)
		AddReference(s);
	String* const old = out;
	out = s;
	if (old)
		ReleaseStringRef(old);
	return out;
}

} // namespace

void ReportWithString(const char* message, const String* argument, Int line, const char* file)
{
	String* text = CreateString(TARVO_SOURCE_LOCATION);
	if (!text)
		return;
	AddReference(text);
	if (SetStringChars(text, message, -1, nullptr))
	{
		ReleaseStringRef(text);
		return;
	}
	const void* arguments[] = {argument};
	const ToStringFunction functions[] = {&CopyString};
	// Replaces `text` in place and may leave it null.
	stringconversion::FormatString(text, 1, arguments, functions);
	if (!text)
		return;
	Utf32Buffer chars;
	BufferedBaseArray<Char, 256> bytes;
	if (!GetStringUtf32Buffer(text, chars) && AppendUtf8(bytes, chars.GetFirst(), chars.GetCount()))
		DebugOutput(OUTPUT_DIAGNOSTIC | OUTPUT_WITHLOCATION, bytes.GetFirst(), line, file);
	ReleaseStringRef(text);
}

} // namespace tarvo
