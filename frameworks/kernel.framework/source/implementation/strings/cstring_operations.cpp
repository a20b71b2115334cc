// The CString operations beyond the object itself: the byte twins of the
// String searches, comparisons and edits, and the CString-only operations.
#include <cstring>

#include "implementation/strings/cstring_operations.h"
#include "implementation/kernelmodule.h"
#include "implementation/strings/textalgorithms.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/errorbase.h"
#include "tarvo/errorlocation.h"
#include "tarvo/system.h"

// Edits, searches and copies the byte text of CString objects. Reads go through LengthOf and
// BytesOf, which hide the stored 0 byte and give a missing or empty CString readable empty text.
// Insertions and appends open a gap with MakeRoom, which, like the fill, compact, case and replace
// operations, gets storage through MoveStorage. That step also turns borrowed text into an owned
// block. Trimming is built on EraseCString, and splitting on FindCString, AddPart and the trims.
// Functions that return a new CString hand the caller one reference.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// Gives BytesOf a readable address for empty text, since the _text of a CString without storage
// points to the object itself.
constexpr Char EMPTY_TEXT[1] = {0};

ErrorMarker IllegalArgument()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT);
}

ErrorMarker OutOfMemory()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

// _storedCount includes the 0 byte, so 6 stored bytes are a length of 5. Both 0 (nothing stored)
// and 1 (just the 0 byte) mean empty.
Int LengthOf(const CString* s)
{
	return s && s->_storedCount > 0 ? s->_storedCount - 1 : 0;
}

// The view points into the text of s and goes stale once its storage moves. Bytes are unsigned so
// that values from 0x80 on do not compare as negative.
text::Chars<UChar> BytesOf(const CString* s)
{
	if (!s || s->_storedCount <= 1)
		return {reinterpret_cast<const UChar*>(EMPTY_TEXT), 0};
	return {reinterpret_cast<const UChar*>(s->_text), s->_storedCount - 1};
}

Bool IsBorrowed(const CString* s)
{
	return s->_capacity == CString::BORROWED || s->_capacity == CString::BORROWED_TOO;
}

// Decides between Realloc or Free and leaving _text alone: borrowed text and the self-pointing
// _text of an empty CString must not reach the allocator.
Bool OwnsBlock(const CString* s)
{
	return s->_capacity > 0 && !IsBorrowed(s);
}

// Storage of exactly capacity bytes, the stored bytes kept; false when out of memory.
Bool MoveStorage(CString* s, Int capacity)
{
	void* block = OwnsBlock(s) ? systemMethodTable.Realloc(s->_text, capacity, TARVO_SOURCE_LOCATION)
							   : systemMethodTable.Alloc(capacity, TARVO_SOURCE_LOCATION);
	if (!block)
		return false;
	// Realloc carries the bytes over itself, while a fresh block needs them copied. This test must
	// run before _capacity is overwritten below, because OwnsBlock reads it.
	if (!OwnsBlock(s) && s->_storedCount > 0)
		memcpy(block, s->_text, size_t(s->_storedCount < capacity ? s->_storedCount : capacity));
	s->_text = static_cast<Char*>(block);
	s->_capacity = capacity;
	return true;
}

// Returns to the state of a newly created CString, with _text pointing to the object as a non-null
// placeholder.
void MakeEmptyWithoutStorage(CString* s)
{
	if (OwnsBlock(s))
		systemMethodTable.Free(s->_text);
	s->_text = reinterpret_cast<Char*>(s);
	s->_storedCount = 0;
	s->_capacity = 0;
}

// k uncleared bytes at position q (0 to L), the rest and the 0 byte moved up;
// the gap, or null (nothing changed) when q is beyond the text or out of memory.
Char* MakeRoom(CString* s, Int q, Int k, Bool single)
{
	const Int length = LengthOf(s);
	if (q < 0 || q > length || k < 0)
		return nullptr;
	const Int stored = s->_storedCount;
	const Int needed = length + k + 1;
	if (needed > s->_capacity || IsBorrowed(s))
	{
		// Grows by about half to spare later moves, then rounds up to 16. With 11 stored bytes and
		// k = 5, 16 * 3 / 2 is 24, which becomes 32. An empty CString given a single char computes
		// 1, is raised to the needed 2 and gets 16.
		Int capacity = single ? (stored * 3 + 3) / 2 : (stored + k) * 3 / 2;
		capacity = capacity < needed ? needed : capacity;
		capacity = (capacity + 15) / 16 * 16;
		if (!MoveStorage(s, capacity))
			return nullptr;
	}
	// Moves the text bytes without the 0 byte, which is written separately because a CString with
	// nothing stored has none to move.
	memmove(s->_text + q + k, s->_text + q, size_t(length - q));
	s->_text[needed - 1] = 0;
	s->_storedCount = needed;
	return s->_text + q;
}

// CreateCString sets no reference here, so one is added for the caller, who gives it back with
// ReleaseCString.
CString* MakeCString()
{
	CString* made = CreateCString(TARVO_SOURCE_LOCATION);
	if (made)
		AddReference(made);
	return made;
}

void ReleaseCString(CString* s)
{
	if (DropReference(s))
		FreeCString(s);
}

// A new CString of the bytes with its 0 byte; null when it cannot be stored.
CString* MakeCStringOf(const Char* bytes, Int count)
{
	CString* made = MakeCString();
	// SetCStringChars returns an error marker, so a non-null result means failure. A count of 0 or
	// less skips it and gives an empty CString.
	if (made && count > 0 && SetCStringChars(made, bytes, count))
	{
		ReleaseCString(made);
		return nullptr;
	}
	return made;
}

// Writes the mapped bytes straight into storage of the exact size. The source is left alone, and
// its length is kept because each byte maps to one byte.
template <typename MAP>
CString* CaseCopy(const CString* s, MAP map)
{
	const text::Chars<UChar> bytes = BytesOf(s);
	CString* made = MakeCString();
	if (!made)
		return nullptr;
	if (!MoveStorage(made, bytes._count + 1))
	{
		ReleaseCString(made);
		return nullptr;
	}
	// Only ASCII letters change: other bytes may be parts of UTF-8 sequences.
	for (Int i = 0; i < bytes._count; ++i)
		made->_text[i] = Char(bytes._data[i] < 0x80 ? UChar(map(bytes._data[i])) : bytes._data[i]);
	made->_text[bytes._count] = 0;
	made->_storedCount = bytes._count + 1;
	return made;
}

// On success the array takes over the part's reference. On an error the part is released here, and
// the parts added before it stay in the array.
ErrorMarker AddPart(BaseArray<CString*>& parts, const CString* s, Int from, Int to, Bool trim)
{
	CString* part = MakeCStringOf(s->_text + from, to - from);
	if (!part)
		return OutOfMemory();
	ErrorMarker error = nullptr;
	if (trim)
	{
		error = TrimCStringLeading(part);
		if (!error)
			error = TrimCStringTrailing(part);
	}
	if (!error && !parts.Append(part))
		error = OutOfMemory();
	if (error)
		ReleaseCString(part);
	return error;
}

// Builds the replaced text apart and sets it only when complete, so a failure changes nothing.
template <typename FIND>
CountResult ReplaceOccurrences(CString* s, const CString* replacement, Int step, FIND find)
{
	const text::Chars<UChar> source = BytesOf(s);
	const text::Chars<UChar> inserted = BytesOf(replacement);
	BaseArray<Char> built;
	Int count = 0;
	Int from = 0;
	// The search runs over the source and never over built, so inserted text is not matched again.
	// For "a,b,c" with "," replaced by "--", the rounds add "a--" and "b--" and leave from at 4.
	for (Int found = find(source, 0); found >= 0; found = find(source, from), ++count)
	{
		const Int kept = found - from;
		Char* room = built.PrepareAppend(kept + inserted._count);
		if (!room)
			return {OutOfMemory(), 0};
		memcpy(room, source._data + from, size_t(kept));
		memcpy(room + kept, inserted._data, size_t(inserted._count));
		// Within the room just prepared: cannot fail.
		static_cast<void>(built.Resize(built.GetCount() + kept + inserted._count, RESIZEFLAGS::NO_CONSTRUCT));
		from = found + step;
	}
	if (count == 0)
		return {nullptr, 0};
	// The extra byte keeps the request above zero when the last occurrence ends the text. The rest
	// is not counted into built, so the total adds it: 6 + 5 - 4 = 7 for "a--b--c".
	Char* rest = built.PrepareAppend(source._count - from + 1);
	if (!rest)
		return {OutOfMemory(), 0};
	memcpy(rest, source._data + from, size_t(source._count - from));
	const Int total = built.GetCount() + source._count - from;
	if (s->_capacity < total + 1 || IsBorrowed(s))
	{
		// By now the result lies complete in built, so replacement may be s itself and the old
		// text may move.
		if (!MoveStorage(s, total + 1))
			return {OutOfMemory(), 0};
	}
	memcpy(s->_text, built.GetFirst(), size_t(total));
	s->_text[total] = 0;
	s->_storedCount = total + 1;
	return {nullptr, count};
}

} // namespace

// A count of -1 empties the text but keeps its storage, while 0 stores just the 0 byte. A count
// below -1 or a failed allocation drops the storage and reports out of memory.
ErrorMarker FillCString(CString* s, Int count, Char c)
{
	if (count == -1)
	{
		s->_storedCount = 0;
		return nullptr;
	}
	if (count < -1 || ((s->_capacity < count + 1 || IsBorrowed(s)) && !MoveStorage(s, count + 1)))
	{
		MakeEmptyWithoutStorage(s);
		return OutOfMemory();
	}
	memset(s->_text, c, size_t(count));
	s->_text[count] = 0;
	s->_storedCount = count + 1;
	return nullptr;
}

// Brings the capacity down to the stored bytes. A CString with nothing stored ends up with a
// one-byte block holding the 0 byte.
ErrorMarker CompactCString(CString* s)
{
	const Int stored = s->_storedCount > 0 ? s->_storedCount : 1;
	if (s->_capacity != stored && !MoveStorage(s, stored))
		return OutOfMemory();
	s->_storedCount = stored;
	s->_text[stored - 1] = 0;
	return nullptr;
}

// Returns s itself without a new reference, or null when there is no memory. A null or empty other
// leaves s as it was.
CString* AppendCString(CString* s, const CString* other)
{
	if (!other)
		return s;
	const text::Chars<UChar> bytes = BytesOf(other);
	if (bytes._count == 0)
		return s;
	// Appending a CString to itself: the room may move its text, which stays first.
	Char* room = MakeRoom(s, LengthOf(s), bytes._count, false);
	if (!room)
		return nullptr;
	memcpy(room, other == s ? s->_text : reinterpret_cast<const Char*>(bytes._data), size_t(bytes._count));
	return s;
}

// The chars must not lie in the text of s, because making room can move that text before they are
// copied. A negative count gives null.
CString* AppendCStringChars(CString* s, const Char* chars, Int count)
{
	if (count <= 0)
		return count == 0 ? s : nullptr;
	Char* room = MakeRoom(s, LengthOf(s), count, false);
	if (!room)
		return nullptr;
	memcpy(room, chars, size_t(count));
	return s;
}

Int FindCString(const CString* s, const CString* pattern, Int start)
{
	return text::Find(BytesOf(s), BytesOf(pattern), start, &text::Same);
}

Int FindLastCString(const CString* s, const CString* pattern, Int start)
{
	return text::FindLast(BytesOf(s), BytesOf(pattern), start, &text::Same);
}

// Just the low byte of c is searched for, so 0x141 finds 0x41.
Int FindCStringChar(const CString* s, UInt32 c, Int start)
{
	return text::FindChar(BytesOf(s), c & 0xFF, start);
}

Int FindLastCStringChar(const CString* s, UInt32 c, Int start)
{
	return text::FindLastChar(BytesOf(s), c & 0xFF, start);
}

// Runs the same search as FindCString, with ToUpper in place of text::Same as the character
// mapping.
Int FindCStringUpper(const CString* s, const CString* pattern, Int start)
{
	return text::Find(BytesOf(s), BytesOf(pattern), start, &ToUpper);
}

Int FindLastCStringUpper(const CString* s, const CString* pattern, Int start)
{
	return text::FindLast(BytesOf(s), BytesOf(pattern), start, &ToUpper);
}

// A negative start counts from behind the last byte, so -1 is the end of the text.
ErrorMarker EraseCString(CString* s, Int start, Int rangeWord)
{
	const Int n = LengthOf(s);
	if (start < 0)
		start += n + 1;
	const Int count = xstring::CountOfRange(rangeWord, start, n);
	// The unsigned comparisons also reject negative values, which turn into very large ones.
	if (UInt(start) > UInt(n) || UInt(n - start) < UInt(count))
		return IllegalArgument();
	if (count == 0)
		return nullptr;
	// The + 1 takes the 0 byte along. Erasing 3 bytes at 2 from a length of 10 moves 6 bytes down.
	memmove(s->_text + start, s->_text + start + count, size_t(n - start - count + 1));
	s->_storedCount -= count;
	return nullptr;
}

ErrorMarker InsertCString(CString* s, Int position, const CString* other, Int start, Int rangeWord)
{
	const Int length = LengthOf(s);
	const text::Chars<UChar> bytes = BytesOf(other);
	if (position < 0)
		position += length + 1;
	if (start < 0)
		start += bytes._count + 1;
	// The low bit of the range word tells a count (1) from an end position (0), and the other bits
	// hold the value. With start 2, the word 7 is a count of 3 and ends at 5; the word -2 is end
	// -1, the end of the text.
	Int end = rangeWord >> 1;
	if (rangeWord & 1)
		end += start;
	else if (end < 0)
		end += bytes._count + 1;
	if (start < 0 || end < start || end > bytes._count || UInt(position) > UInt(length))
		return IllegalArgument();
	if (end == start)
		return nullptr;
	// Inserting a CString into itself reads from a copy of the part.
	BaseArray<Char> copy;
	const Char* part = reinterpret_cast<const Char*>(bytes._data) + start;
	if (other == s)
	{
		if (!copy.Resize(end - start, RESIZEFLAGS::NO_CONSTRUCT))
			return OutOfMemory();
		memcpy(copy.GetFirst(), part, size_t(end - start));
		part = copy.GetFirst();
	}
	Char* room = MakeRoom(s, position, end - start, false);
	if (!room)
		return OutOfMemory();
	memcpy(room, part, size_t(end - start));
	return nullptr;
}

ErrorMarker InsertCStringChar(CString* s, Int position, Char c)
{
	if (position < 0)
		position += LengthOf(s) + 1;
	Char* room = MakeRoom(s, position, 1, true);
	if (!room)
		return OutOfMemory();
	*room = c;
	return nullptr;
}

// Gives a new CString in the range cases too: a range beyond the text stops and yields an empty
// one, as do a negative start and an empty range. Null means out of memory.
CString* GetCStringPart(const CString* s, Int start, Int rangeWord)
{
	const Int n = LengthOf(s);
	if (start < 0)
		start += n + 1;
	Int count = xstring::CountOfRange(rangeWord, start, n);
	if (start + count > n)
	{
		TARVO_STOP("Stop: This is not allowed, invoking call needs to be fixed.");
		return MakeCString();
	}
	if (start < 0 || count <= 0)
		return MakeCString();
	count = count < n - start ? count : n - start;
	return MakeCStringOf(s->_text + start, count);
}

CString* CStringToUpperCopy(const CString* s)
{
	return CaseCopy(s, &ToUpper);
}

CString* CStringToLowerCopy(const CString* s)
{
	return CaseCopy(s, &ToLower);
}

Int32 CompareCString(const CString* s, const CString* other, Int32 mode, Int start, Int rangeWord)
{
	return text::Compare(BytesOf(s), BytesOf(other), mode, start, rangeWord);
}

// Hashes the text without its 0 byte, so an empty CString hashes alike with or without storage.
UInt GetCStringHashCode(const CString* s)
{
	return text::HashCode(BytesOf(s));
}

// Index -1 is the last byte, unlike the insert positions, where -1 is the end. An index outside
// the text changes nothing, which also protects the 0 byte.
void SetCStringChar(CString* s, Int index, UInt32 c)
{
	const Int n = LengthOf(s);
	if (index < 0)
		index += n;
	if (index >= 0 && index < n)
		s->_text[index] = Char(c & 0xFF);
}

Char GetCStringChar(const CString* s, Int index)
{
	const Int n = LengthOf(s);
	if (index < 0)
		index += n;
	return index >= 0 && index < n ? s->_text[index] : Char(0);
}

// Widens byte by byte without decoding UTF-8: a two-byte sequence such as C3 A9 becomes two
// entries.
ErrorMarker GetCStringUtf32Buffer(const CString* s, Utf32Buffer& buffer)
{
	const text::Chars<UChar> bytes = BytesOf(s);
	if (!buffer.Resize(bytes._count, RESIZEFLAGS::NO_CONSTRUCT))
		return OutOfMemory();
	for (Int i = 0; i < bytes._count; ++i)
		buffer[i] = bytes._data[i];
	return nullptr;
}

ErrorMarker TrimCStringLeading(CString* s)
{
	const text::Chars<UChar> bytes = BytesOf(s);
	Int blanks = 0;
	while (blanks < bytes._count && bytes._data[blanks] <= 32)
		++blanks;
	// The range word is a count with its low bit set: 3 blanks give 7. Blanks are all bytes up to
	// 32, control characters included.
	return blanks > 0 ? EraseCString(s, 0, 2 * blanks + 1) : nullptr;
}

ErrorMarker TrimCStringTrailing(CString* s)
{
	const text::Chars<UChar> bytes = BytesOf(s);
	Int last = bytes._count - 1;
	while (last >= 0 && bytes._data[last] <= 32)
		--last;
	// The word -2 means up to the end of the text. A text of blanks alone leaves last at -1 and is
	// erased from 0.
	return last + 1 < bytes._count ? EraseCString(s, last + 1, -2) : nullptr;
}

ErrorMarker SplitCString(const CString* s, const CString* separator, Bool trim, BaseArray<CString*>& parts)
{
	for (CString* part : parts)
		ReleaseCString(part);
	// Shrinking cannot fail.
	static_cast<void>(parts.Resize(0));
	const Int step = LengthOf(separator);
	if (step == 0)
		return xstring::CreateMessageError(illegalArgumentErrorClass, TARVO_SOURCE_LOCATION, "Split symbol missing.");
	// Holds s for the whole loop; the matching release follows on success and on error alike.
	AddReference(s);
	const Int n = LengthOf(s);
	ErrorMarker error = nullptr;
	Int from = 0;
	// Neighbouring separators give empty parts: "a,,b" splits into "a", "" and "b".
	for (Int found = FindCString(s, separator, 0); found >= 0 && !error; found = FindCString(s, separator, from))
	{
		error = AddPart(parts, s, from, found, trim);
		from = found + step;
	}
	// A separator at the very end adds no empty part, so "a,b," gives two. Text without a
	// separator becomes one part.
	if (!error && from < n)
		error = AddPart(parts, s, from, n, trim);
	ReleaseCString(const_cast<CString*>(s));
	return error;
}

Int ReplaceCStringChar(CString* s, UInt32 old, UInt32 replacement)
{
	const Int n = LengthOf(s);
	Int count = 0;
	for (Int i = 0; i < n; ++i)
		if (UChar(s->_text[i]) == UChar(old))
		{
			s->_text[i] = Char(replacement & 0xFF);
			++count;
		}
	return count;
}

CountResult ReplaceCString(CString* s, const CString* search, const CString* replacement)
{
	const text::Chars<UChar> pattern = BytesOf(search);
	return ReplaceOccurrences(s, replacement, pattern._count,
		[pattern](text::Chars<UChar> source, Int from) { return text::Find(source, pattern, from, &text::Same); });
}

CountResult ReplaceCStringCharWithString(CString* s, UInt32 c, const CString* replacement)
{
	return ReplaceOccurrences(
		s, replacement, 1, [c](text::Chars<UChar> source, Int from) { return text::FindChar(source, c & 0xFF, from); });
}

// Cuts the text to leave space for the 0 byte: "hello" into 4 bytes gives "hel" and returns 3. A
// buffer without space is not written to.
Int CopyCStringToBuffer(const CString* s, CharBuffer buffer)
{
	if (buffer._size < 1)
		return 0;
	const text::Chars<UChar> bytes = BytesOf(s);
	const Int kept = bytes._count < buffer._size - 1 ? bytes._count : buffer._size - 1;
	memcpy(buffer._chars, bytes._data, size_t(kept));
	buffer._chars[kept] = 0;
	return kept;
}

ErrorMarker AppendCStringToCollector(const CString* s, const ArrayAdapter& collector)
{
	const text::Chars<UChar> bytes = BytesOf(s);
	// Hands over the text as one block at the collector's end, without the 0 byte.
	if (bytes._count > 0 && !collector._table->InsertBlock(&collector, collector._table->GetCount(&collector), {bytes._data, bytes._count}))
		return OutOfMemory();
	return nullptr;
}

ByteArrayResult GetCStringCharArray(const CString* s)
{
	const text::Chars<UChar> bytes = BytesOf(s);
	void* block = systemMethodTable.Alloc(Int(sizeof(AdapterArray<Char>)), TARVO_SOURCE_LOCATION);
	if (!block)
		return {OutOfMemory(), nullptr};
	auto* array = new (block) AdapterArray<Char>();
	// Counts the 0 byte in and rounds up to 16: 15 bytes fit in 16, while 16 need 32. The array's
	// _count leaves the 0 byte out.
	const Int capacity = (bytes._count + 1 + 15) / 16 * 16;
	void* data = systemMethodTable.Alloc(capacity, TARVO_SOURCE_LOCATION);
	if (!data)
	{
		FreeByteArray(array);
		return {OutOfMemory(), nullptr};
	}
	array->_data = static_cast<Char*>(data);
	array->_capacity = capacity;
	array->_count = bytes._count;
	memcpy(array->_data, bytes._data, size_t(bytes._count));
	array->_data[bytes._count] = 0;
	return {nullptr, array};
}

} // namespace tarvo
