// Searching, comparing and hashing Strings: one loop per pair of widths, no
// copies and no allocation.
#include "implementation/kernelmodule.h"
#include "implementation/strings/textalgorithms.h"
#include "implementation/strings/xstring_operations.h"
#include "tarvo/entity.h"

// Finds, compares and hashes text by handing Strings to text::Visit, which calls the given lambda
// with views typed by character width, so the algorithms in text run on the stored characters
// directly. A missing pattern or comparison text is first replaced through OrEmpty. Exact and
// upper-case searches share the same algorithms and differ only in the character function they
// pass.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

const String* OrEmpty(const String* s)
{
	// Used while GetDefaultString has nothing to give. Being static, it outlives the call, so the
	// returned pointer stays valid, and it must not be released.
	static const String empty{STRINGKIND::ASCII, 0, 0, 0, {}, nullptr, 0, 0};
	if (s)
		return s;
	const String* shared = xstring::GetDefaultString();
	return shared ? shared : &empty;
}

} // namespace

Int FindString(const String* s, const String* pattern, Int start)
{
	return text::Visit(s, OrEmpty(pattern), [&](auto t, auto p) { return text::Find(t, p, start, &text::Same); });
}

Int FindLastString(const String* s, const String* pattern, Int start)
{
	return text::Visit(s, OrEmpty(pattern), [&](auto t, auto p) { return text::FindLast(t, p, start, &text::Same); });
}

Int FindStringUpper(const String* s, const String* pattern, Int start)
{
	// ToUpper takes the place of Same here, so case is handled character by character during the
	// search.
	return text::Visit(s, OrEmpty(pattern), [&](auto t, auto p) { return text::Find(t, p, start, &ToUpper); });
}

Int FindLastStringUpper(const String* s, const String* pattern, Int start)
{
	return text::Visit(s, OrEmpty(pattern), [&](auto t, auto p) { return text::FindLast(t, p, start, &ToUpper); });
}

Int FindStringChar(const String* s, Utf32Char c, Int start)
{
	return text::Visit(s, [&](auto t) { return text::FindChar(t, c, start); });
}

Int FindLastStringChar(const String* s, Utf32Char c, Int start)
{
	return text::Visit(s, [&](auto t) { return text::FindLastChar(t, c, start); });
}

Int32 CompareString(const String* s, const String* other, Int32 mode, Int start, Int rangeWord)
{
	return text::Visit(s, OrEmpty(other), [&](auto a, auto b) { return text::Compare(a, b, mode, start, rangeWord); });
}

UInt GetStringHashCode(const String* s)
{
	return text::Visit(s, [](auto t) { return text::HashCode(t); });
}

} // namespace tarvo
