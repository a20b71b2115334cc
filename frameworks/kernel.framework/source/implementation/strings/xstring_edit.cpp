// Editing Strings in place and making new Strings from parts of one:
// appending characters, inserting, erasing, parts, case copies, trims,
// splitting and replacing.
#include <cstring>

#include "implementation/kernelmodule.h"
#include "implementation/strings/textalgorithms.h"
#include "implementation/strings/xstring_operations.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/errorbase.h"
#include "tarvo/errorlocation.h"
#include "tarvo/system.h"

// Characters take one, two or four bytes depending on the String's kind, so an edit first widens
// the kind where a new character needs it, then opens or closes a gap measured in bytes. The
// trims, the split and the replacements are built on InsertString, EraseString and GetStringPart.
// A range word is twice an end index when even and twice a count plus one when odd; -2 reaches to
// the end. Negative positions count from the end, with -1 behind the last character.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

using namespace xstring;

namespace
{

ErrorMarker IllegalArgument()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT);
}

ErrorMarker OutOfMemory()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

UInt8 ShiftOf(const String* s)
{
	return s->_shift & 63;
}

UInt8 ShiftOf(STRINGKIND kind)
{
	return xstring::ShiftOf(kind);
}

// The kind of the characters appended to s (widening only), by a scan from the last.
STRINGKIND WidenedKind(const String* s, const Utf32Char* characters, Int count)
{
	// The numeric order of the kinds matters: ASCII and Latin-1 are negative, UCS2 and UTF32 are
	// not. The scan can end early only above 0xFFFF, when no other character could change the
	// answer.
	STRINGKIND kind = s->_kind;
	if (kind == STRINGKIND::UTF32)
		return kind;
	for (Int i = count - 1; i >= 0; --i)
	{
		const Utf32Char c = characters[i];
		if (c > 0xFFFF)
			return STRINGKIND::UTF32;
		if (c > 0xFF && Int8(kind) < 0)
			kind = STRINGKIND::UCS2;
		else if (c > 0x7F && kind == STRINGKIND::ASCII)
			kind = STRINGKIND::LATIN1;
	}
	return kind;
}

// s takes over the text of from, which is left empty; no allocation.
void TakeText(String* s, String* from)
{
	// The old block must go before the fields are overwritten. Inline text is copied, because a
	// pointer to it would lead into the other String; a separate block just changes owner, and
	// from then points back to its own buffer.
	ReleaseStorage(s);
	s->_kind = from->_kind;
	s->_shift = from->_shift;
	s->_byteCount = from->_byteCount;
	s->_capacity = from->_capacity;
	if (from->_text == from->_inline)
		memcpy(s->_inline, from->_inline, sizeof(s->_inline));
	else
		s->_text = from->_text;
	from->_text = from->_inline;
	from->_byteCount = 0;
	from->_capacity = 0;
}

// A new String with one reference for the caller, of the kind, with room for
// count characters (count set); null when it cannot be had.
String* MakeString(STRINGKIND kind, Int count)
{
	String* made = CreateString(TARVO_SOURCE_LOCATION);
	if (!made)
		return nullptr;
	AddReference(made);
	made->_kind = kind;
	made->_shift = ShiftOf(kind);
	const Int bytes = count << made->_shift;
	if (bytes > 0 && !SetStorage(made, bytes))
	{
		ReleaseStringRef(made);
		return nullptr;
	}
	made->_byteCount = bytes;
	return made;
}

template <typename MAP>
String* CaseCopy(const String* s, MAP map)
{
	// The text is mapped twice: once to find the highest result, which decides the kind before
	// storage is taken, and once to store. A Latin-1 text with a result of 0x178 becomes UCS2. An
	// 8-bit source can narrow to ASCII, but the wider kinds are never narrowed.
	const Int n = GetCount(s);
	UInt32 highest = 0;
	for (Int i = 0; i < n; ++i)
	{
		const UInt32 c = map(CharAt(s, i));
		highest = c > highest ? c : highest;
	}
	STRINGKIND kind = s->_kind;
	if (highest > 0xFFFF)
		kind = STRINGKIND::UTF32;
	else if (highest > 0xFF && Int8(kind) < 0)
		kind = STRINGKIND::UCS2;
	else if (Int8(kind) < 0)
		kind = highest > 0x7F ? STRINGKIND::LATIN1 : STRINGKIND::ASCII;
	String* made = MakeString(kind, n);
	if (!made)
		return nullptr;
	for (Int i = 0; i < n; ++i)
		StoreChar(made, i, map(CharAt(s, i)));
	return made;
}

// Appends the part [from, to) of source to s.
ErrorMarker AppendPart(String* s, const String* source, Int from, Int to)
{
	if (to <= from)
		return nullptr;
	return InsertString(s, GetCount(s), source, from, 2 * to);
}

// The replacement loop of Replace and ReplaceCharWithString. On an error s
// gets its original text back from the private copy.
template <typename FIND>
CountResult ReplaceOccurrences(String* s, const String* replacement, Int step, FIND find)
{
	// The search runs over this copy while s is rebuilt from nothing, so inserted text is not
	// searched again. Replacing - by + in a-b-c appends a, +, b, + and then the tail c, with a
	// count of 2.
	String* source = CloneString(TARVO_SOURCE_LOCATION, s);
	if (!source)
		return {OutOfMemory(), 0};
	AddReference(source);
	Int found = find(source, 0);
	if (found < 0)
	{
		ReleaseStringRef(source);
		return {nullptr, 0};
	}
	FillString(s, 0, 0);
	Int count = 0;
	Int from = 0;
	ErrorMarker error = nullptr;
	while (found >= 0 && !error)
	{
		error = AppendPart(s, source, from, found);
		if (!error)
			error = InsertString(s, GetCount(s), replacement, 0, -2);
		++count;
		from = found + step;
		found = find(source, from);
	}
	if (!error)
		error = AppendPart(s, source, from, GetCount(source));
	if (error)
	{
		TakeText(s, source);
		count = 0;
	}
	ReleaseStringRef(source);
	return {error, count};
}

// A part of text with the trim applied when asked, appended to parts.
ErrorMarker AddPart(BaseArray<String*>& parts, const String* text, Int from, Int rangeWord, Bool trim)
{
	String* part = GetStringPart(text, from, rangeWord);
	if (!part)
		return OutOfMemory();
	ErrorMarker error = nullptr;
	if (trim)
	{
		error = TrimStringLeading(part);
		if (!error)
			error = TrimStringTrailing(part);
	}
	// On success the list holds the part's one reference, which SplitString releases when the list
	// is filled anew. On an error it is given back here.
	if (!error && !parts.Append(part))
		error = OutOfMemory();
	if (error)
		ReleaseStringRef(part);
	return error;
}

} // namespace

String* AppendStringChars(String* s, const Utf32Char* characters, Int count)
{
	// With -1 the characters end at a zero, and a null pointer counts as no characters.
	if (count == -1)
	{
		count = 0;
		if (characters)
			while (characters[count] != 0)
				++count;
	}
	if (count <= 0)
		return s;
	const STRINGKIND kind = WidenedKind(s, characters, count);
	ErrorMarker error = nullptr;
	// ASCII and Latin-1 both take one byte per character, so the label alone changes; a wider kind
	// needs the stored text converted.
	if (kind == STRINGKIND::LATIN1 && s->_kind == STRINGKIND::ASCII)
		s->_kind = kind;
	else if (kind != s->_kind)
		error = ChangeKind(s, kind, GetCount(s) + count);
	const Int at = GetCount(s);
	if (!error && !MakeRoom(s, s->_byteCount, count << ShiftOf(s)))
		error = OutOfMemory();
	if (error)
	{
		StopWithError(error, TARVO_SOURCE_LOCATION);
		return nullptr;
	}
	for (Int i = 0; i < count; ++i)
		StoreChar(s, at + i, characters[i]);
	return s;
}

ErrorMarker EraseString(String* s, Int start, Int rangeWord)
{
	const Int n = GetCount(s);
	if (start < 0)
		start += n + 1;
	const Int count = CountOfRange(rangeWord, start, n);
	// The unsigned comparisons also catch negative values, which become huge. A range past the end
	// is refused and s stays as it was.
	if (UInt(start) > UInt(n) || UInt(n - start) < UInt(count))
		return IllegalArgument();
	const UInt8 shift = ShiftOf(s);
	// The two ranges may overlap, hence memmove. With n = 5, start = 1 and count = 2, the two
	// characters from index 3 move to index 1 and three remain.
	memmove(s->_text + (start << shift), s->_text + ((start + count) << shift), size_t((n - start - count) << shift));
	s->_byteCount = (n - count) << shift;
	return nullptr;
}

ErrorMarker InsertString(String* s, Int position, const String* other, Int start, Int rangeWord)
{
	if (!other)
		other = xstring::GetDefaultString();
	const Int length = GetCount(s);
	const Int otherLength = other ? GetCount(other) : 0;
	if (position < 0)
		position += length + 1;
	if (UInt(position) > UInt(length))
		return IllegalArgument();
	if (start < 0)
		start += otherLength + 1;
	if (UInt(start) > UInt(otherLength))
		return IllegalArgument();
	const Int count = CountOfRange(rangeWord, start, otherLength);
	if (UInt(start + count) > UInt(otherLength))
		return IllegalArgument();
	if (count <= 0)
		return nullptr;
	// Inserting a String into itself reads from a copy.
	String* copy = nullptr;
	if (other == s)
	{
		copy = CloneString(TARVO_SOURCE_LOCATION, s);
		if (!copy)
			return OutOfMemory();
		AddReference(copy);
		other = copy;
	}
	ErrorMarker error = nullptr;
	// Only widening happens here, never narrowing. When the room is then refused, s may already
	// have the wider kind.
	if (Int8(other->_kind) > Int8(s->_kind))
	{
		if (Int8(other->_kind) < 0)
			s->_kind = STRINGKIND::LATIN1;
		else
			error = ChangeKind(s, other->_kind, length + count);
	}
	if (!error && !MakeRoom(s, position << ShiftOf(s), count << ShiftOf(s)))
		error = OutOfMemory();
	if (!error)
		for (Int i = 0; i < count; ++i)
			StoreChar(s, position + i, CharAt(other, start + i));
	if (copy)
		ReleaseStringRef(copy);
	return error;
}

ErrorMarker InsertStringChar(String* s, Int position, Utf32Char c)
{
	// Widening comes first because the byte offset below depends on the shift, which it may
	// change.
	if (ErrorMarker error = WidenFor(s, c))
		return error;
	if (position < 0)
		position += GetCount(s) + 1;
	if (position < 0 || !MakeRoom(s, position << ShiftOf(s), Int(1) << ShiftOf(s)))
		return OutOfMemory();
	StoreChar(s, position, c);
	return nullptr;
}

String* GetStringPart(const String* s, Int start, Int rangeWord)
{
	// Made before the range is looked at, so an empty or out-of-range request still gives an empty
	// String, which the caller must release.
	String* made = MakeString(STRINGKIND::ASCII, 0);
	if (!made)
		return nullptr;
	const Int n = GetCount(s);
	if (start < 0)
		start += n + 1;
	Int count = CountOfRange(rangeWord, start, n);
	if (start + count > n)
	{
		TARVO_STOP("Stop: This is not allowed, invoking call needs to be fixed.");
		return made;
	}
	if (start < 0 || count <= 0)
		return made;
	count = count < n - start ? count : n - start;
	made->_kind = s->_kind;
	made->_shift = s->_shift;
	const Int bytes = count << ShiftOf(s);
	if (!SetStorage(made, bytes))
	{
		ReleaseStringRef(made);
		return nullptr;
	}
	memcpy(made->_text, s->_text + (start << ShiftOf(s)), size_t(bytes));
	made->_byteCount = bytes;
	return made;
}

String* StringToUpperCopy(const String* s)
{
	return CaseCopy(s, &ToUpper);
}

String* StringToLowerCopy(const String* s)
{
	return CaseCopy(s, &ToLower);
}

ErrorMarker TrimStringLeading(String* s)
{
	const Int n = GetCount(s);
	// Everything up to 32 counts as blank, tabs and line ends included. Three blanks give the
	// range word 7, a count of three.
	Int blanks = 0;
	while (blanks < n && CharAt(s, blanks) <= 32)
		++blanks;
	return blanks > 0 ? EraseString(s, 0, 2 * blanks + 1) : nullptr;
}

ErrorMarker TrimStringTrailing(String* s)
{
	const Int n = GetCount(s);
	Int last = n - 1;
	while (last >= 0 && CharAt(s, last) <= 32)
		--last;
	// A text of blanks alone leaves last at -1 and is erased from index 0.
	return last + 1 < n ? EraseString(s, last + 1, -2) : nullptr;
}

ErrorMarker SplitString(const String* s, const String* separator, Bool trim, BaseArray<String*>& parts)
{
	for (String* part : parts)
		ReleaseStringRef(part);
	// Shrinking cannot fail.
	static_cast<void>(parts.Resize(0));
	if (!separator || GetCount(separator) == 0)
		return CreateMessageError(illegalArgumentErrorClass, TARVO_SOURCE_LOCATION, "Split symbol missing.");
	AddReference(s);
	const Int n = GetCount(s);
	ErrorMarker error = nullptr;
	Int from = 0;
	// Adjacent separators give an empty part, but one at the very end adds nothing: split at
	// commas, "a,,b," gives a, an empty part and b. After an error the parts already added stay in
	// the list.
	for (Int found = FindString(s, separator, 0); found >= 0 && !error; found = FindString(s, separator, from))
	{
		error = AddPart(parts, s, from, 2 * found, trim);
		from = found + GetCount(separator);
	}
	if (!error && from < n)
		error = AddPart(parts, s, from, -2, trim);
	ReleaseStringRef(s);
	return error;
}

Int ReplaceStringChar(String* s, Utf32Char old, Utf32Char replacement)
{
	if ((Int8(s->_kind) < 0 && old > 0xFF) || (s->_kind == STRINGKIND::UCS2 && old > 0xFFFF))
		return 0;
	// Has to precede the loop, since StoreChar writes in place at the width of the kind. It
	// happens even when old turns out not to occur.
	if (WidenFor(s, replacement))
		return 0;
	Int count = 0;
	const Int n = GetCount(s);
	for (Int i = 0; i < n; ++i)
		if (CharAt(s, i) == old)
		{
			StoreChar(s, i, replacement);
			++count;
		}
	return count;
}

CountResult ReplaceString(String* s, const String* search, const String* replacement)
{
	const Int step = search ? GetCount(search) : 0;
	return ReplaceOccurrences(s, replacement, step, [search](const String* source, Int from) { return FindString(source, search, from); });
}

CountResult ReplaceStringCharWithString(String* s, Utf32Char c, const String* replacement)
{
	// The step is 1 whatever the length of the replacement, because positions refer to the private
	// copy and not to s.
	return ReplaceOccurrences(s, replacement, 1, [c](const String* source, Int from) { return FindStringChar(source, c, from); });
}

} // namespace tarvo
