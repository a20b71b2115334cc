// The String object: kinds, storage, character access, creation and copies.
#include <cstring>

#include "implementation/kernelmodule.h"
#include "implementation/strings/xstring_impl.h"
#include "memory/memoryglobals.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/errorcreators.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/system.h"

// Holds text as 8-, 16- or 32-bit characters in the object's inline room, a heap block or a
// borrowed literal, and moves it between these forms. Kind, shift and byte count change together,
// since character counts and offsets are derived from the byte count and the shift. Writers first
// widen the kind for the new character, then get storage, then store, because offsets computed
// under the old shift would be wrong. Kinds are narrowed only by CompactString.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace xstring
{

namespace
{

// Inline text can have a positive capacity too, 16 after a small MakeRoom for example, so capacity
// alone does not prove ownership. The pointer test keeps the object's own bytes from being passed
// to Free.
Bool OwnsHeapBlock(const String* s)
{
	return s->_capacity > 0 && !IsBorrowed(s) && s->_text != s->_inline;
}

// Frees nothing, so a heap block must be given back first. Kind and shift stay as they are: an
// emptied UCS2 string is still UCS2.
void MakeEmptyInline(String* s)
{
	s->_text = s->_inline;
	s->_byteCount = 0;
	s->_capacity = 0;
}

} // namespace

// UTF32 ends the scan at once, while UCS2 must keep looking for a wider character. LATIN1 is set
// only over ASCII, so it cannot undo UCS2. No characters gives ASCII.
STRINGKIND KindOfCharacters(const Utf32Char* characters, Int count)
{
	STRINGKIND kind = STRINGKIND::ASCII;
	for (Int i = count - 1; i >= 0; --i)
	{
		const Utf32Char c = characters[i];
		if (c > 0xFFFF)
			return STRINGKIND::UTF32;
		if (c > 0xFF)
			kind = STRINGKIND::UCS2;
		else if (c > 0x7F && kind == STRINGKIND::ASCII)
			kind = STRINGKIND::LATIN1;
	}
	return kind;
}

Bool SetStorage(String* s, Int capacity)
{
	// A capacity below the current byte count cuts the text.
	const Int kept = s->_byteCount < capacity ? s->_byteCount : capacity;
	if (capacity <= String::INLINE_BYTES)
	{
		if (s->_text != s->_inline)
		{
			// The bytes are copied out before the block that holds them is freed.
			memcpy(s->_inline, s->_text, size_t(kept));
			if (OwnsHeapBlock(s))
				systemMethodTable.Free(s->_text);
			s->_text = s->_inline;
		}
	}
	else if (OwnsHeapBlock(s))
	{
		void* block = systemMethodTable.Realloc(s->_text, capacity, TARVO_SOURCE_LOCATION);
		if (!block)
			return false;
		s->_text = static_cast<UChar*>(block);
	}
	else
	{
		// Reached by inline and borrowed text alike. The old bytes are copied and left alone, as
		// neither is a block to free.
		void* block = systemMethodTable.Alloc(capacity, TARVO_SOURCE_LOCATION);
		if (!block)
			return false;
		memcpy(block, s->_text, size_t(kept));
		s->_text = static_cast<UChar*>(block);
	}
	s->_capacity = capacity;
	s->_byteCount = kept;
	return true;
}

void ReleaseStorage(String* s)
{
	if (OwnsHeapBlock(s))
		systemMethodTable.Free(s->_text);
	MakeEmptyInline(s);
}

UChar* MakeRoom(String* s, Int q, Int k)
{
	const Int length = s->_byteCount;
	if (q < 0 || q > length || k < 0)
		return nullptr;
	const Int needed = length + k;
	if (needed > s->_capacity)
	{
		Int capacity = 16;
		if (needed >= 17)
		{
			// Growth leaves half as much again, rounded up to 16 bytes: 10 bytes plus 10 need 20,
			// x is 30, the capacity 32. The first text gets no such reserve: 100 bytes into an
			// empty string give 112.
			const Int x = length == 0 ? k : needed * 3 / 2;
			capacity = (x + 15) / 16 * 16;
		}
		if (!SetStorage(s, capacity))
			return nullptr;
	}
	// The old and new places of the tail can overlap, hence memmove.
	memmove(s->_text + q + k, s->_text + q, size_t(length - q));
	s->_byteCount = needed;
	return s->_text + q;
}

ErrorMarker ChangeKind(String* s, STRINGKIND kind, Int reserve)
{
	const STRINGKIND oldKind = s->_kind;
	const UInt8 oldShift = s->_shift & 63;
	const UInt8 shift = ShiftOf(kind);
	// Set before the conversion because StoreChar writes by the string's shift; the old values are
	// kept for reading and for undoing a failure.
	s->_kind = kind;
	s->_shift = shift;
	// ASCII and LATIN1 share shift 0, so between them only the label changes.
	if (shift == oldShift)
		return nullptr;
	const Int n = s->_byteCount >> oldShift;
	Int needed = (reserve != 0 ? reserve : n) << shift;
	if (needed < (n << shift))
		needed = n << shift;
	// The byte count is still the old one here, as SetStorage copies by it.
	if (s->_byteCount < needed && s->_capacity < needed && !SetStorage(s, needed < 16 ? 16 : needed))
	{
		s->_kind = oldKind;
		s->_shift = oldShift;
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	}
	s->_byteCount = n << shift;
	UChar* text = s->_text;
	if (shift > oldShift)
	{
		// Widening runs from the end so that no unread character is overwritten: for "ab" to UCS2,
		// b moves from byte 1 to bytes 2 and 3 before a fills bytes 0 and 1. Narrowing runs from
		// the front for the same reason.
		for (Int i = n - 1; i >= 0; --i)
		{
			const Utf32Char c = oldShift == 0 ? text[i] : reinterpret_cast<const UInt16*>(text)[i];
			StoreChar(s, i, c);
		}
	}
	else
	{
		for (Int i = 0; i < n; ++i)
		{
			const Utf32Char c = oldShift == 2 ? reinterpret_cast<const UInt32*>(text)[i] : reinterpret_cast<const UInt16*>(text)[i];
			StoreChar(s, i, c);
		}
	}
	return nullptr;
}

// Never narrows. From ASCII, 0xE9 only relabels the text as LATIN1, while 0x20AC converts it to
// UCS2.
ErrorMarker WidenFor(String* s, Utf32Char c)
{
	if (c >= 0x10000)
		return s->_kind != STRINGKIND::UTF32 ? ChangeKind(s, STRINGKIND::UTF32, 0) : nullptr;
	if (c >= 0x100)
		return Int8(s->_kind) < 0 ? ChangeKind(s, STRINGKIND::UCS2, 0) : nullptr;
	if (c >= 0x80 && s->_kind == STRINGKIND::ASCII)
		s->_kind = STRINGKIND::LATIN1;
	return nullptr;
}

// When the message text cannot be made, the error is created without one rather than not at all.
ErrorInterface* MakeMessageErrorObject(ObjectDeclaration& errorClass, const SourceLocation* location, const char* message)
{
	String* text = CreateString(TARVO_SOURCE_LOCATION);
	if (text)
	{
		AddReference(text);
		if (SetStringChars(text, message, -1, nullptr))
		{
			ReleaseStringRef(text);
			text = nullptr;
		}
	}
	ErrorInterface* error = nullptr;
	if (text)
	{
		internal::CreateLocatedErrorWithMessage(error, errorClass, location, text);
		ReleaseStringRef(text);
	}
	else
		internal::CreateLocatedError(error, errorClass, location);
	return error;
}

ErrorMarker CreateMessageError(ObjectDeclaration& errorClass, const SourceLocation* location, const char* message)
{
	ErrorInterface* error = MakeMessageErrorObject(errorClass, location, message);
	return HandOverErrorMove(&error);
}

void StopWithError(ErrorMarker error, const SourceLocation* location)
{
	if (!InNullAllocatorScope())
		ReportErrorStop(error, location);
}

} // namespace xstring

using namespace xstring;

namespace
{

void DestroyString(void* object)
{
	ReleaseStorage(static_cast<String*>(object));
}

// The byte offset of character index i, or -1 when it is out of range. The
// index is checked before it is scaled: a huge index must not wrap into range.
Int ByteOffsetOf(const String* s, Int index)
{
	const Int count = GetCount(s);
	// A negative index counts from the end: with 5 UCS2 characters, -1 becomes 4 and gives offset
	// 8, while -6 becomes -1 and is refused.
	if (index < 0)
		index += count;
	return index >= 0 && index < count ? index << (s->_shift & 63) : -1;
}

} // namespace

void FreeString(String* s)
{
	systemMethodTable.FreeObject(s, &DestroyString);
}

Int GetStringLength(const String* s)
{
	return s ? GetCount(s) : 0;
}

Int GetStringCharacterSize(const String* s)
{
	return Int(1) << (s->_shift & 63);
}

// The block points into the string's own text, so a change of storage makes it stale.
StringBlock& GetStringBlock(StringBlock& block, const String* s)
{
	block = {s->_text, GetCount(s), GetStringCharacterSize(s)};
	return block;
}

// The new object has no reference counted by this function; callers here add the first one
// themselves.
String* CreateString(const SourceLocation* location)
{
	auto* s = static_cast<String*>(systemMethodTable.Alloc(Int(sizeof(String)), location));
	if (!s)
		return nullptr;
	s->_kind = STRINGKIND::ASCII;
	s->_shift = 0;
	s->_reserved1 = -1;
	s->_reserved2 = -1;
	MakeEmptyInline(s);
	return s;
}

// A copy that cannot hold the text is freed: an empty copy would pass for the original.
String* CloneString(const SourceLocation* location, const String* source)
{
	String* s = CreateString(location);
	if (!s)
		return nullptr;
	s->_kind = source->_kind;
	s->_shift = source->_shift;
	if (source->_byteCount > 0)
	{
		const Int capacity = source->_byteCount > String::INLINE_BYTES ? source->_byteCount : String::INLINE_BYTES;
		if (!SetStorage(s, capacity))
		{
			// The error stays with the thread; the null copy tells the caller.
			static_cast<void>(CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY));
			// The failed SetStorage left the copy inline, so there is no text block to free with
			// it.
			systemMethodTable.Free(s);
			return nullptr;
		}
		memcpy(s->_text, source->_text, size_t(source->_byteCount));
		s->_byteCount = source->_byteCount;
	}
	return s;
}

ErrorMarker FillString(String* s, Int count, Utf32Char c)
{
	if (count < 0)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT);
	// Emptied first, so that neither widening nor new storage carries over old characters.
	s->_byteCount = 0;
	if (ErrorMarker error = WidenFor(s, c))
		return error;
	const Int bytes = count << (s->_shift & 63);
	if (s->_capacity < bytes && !SetStorage(s, bytes))
	{
		ReleaseStorage(s);
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	}
	s->_byteCount = bytes;
	if ((s->_shift & 63) == 0)
		memset(s->_text, int(c & 0xFF), size_t(count));
	else
		for (Int i = 0; i < count; ++i)
			StoreChar(s, i, c);
	return nullptr;
}

Utf32Char GetStringChar(const String* s, Int index)
{
	const Int b = ByteOffsetOf(s, index);
	if (b < 0)
	{
		if (!g_disableStringAccessCheck)
			TARVO_STOP("Stop: Invalid character index.");
		return 0;
	}
	// Shifting back gives the index with a negative one already resolved.
	return CharAt(s, b >> (s->_shift & 63));
}

void SetStringChar(String* s, Int index, Utf32Char c)
{
	// Widening comes before the offset because it changes the shift the offset is scaled by.
	if (ErrorMarker error = WidenFor(s, c))
	{
		StopWithError(error, TARVO_SOURCE_LOCATION);
		return;
	}
	const Int b = ByteOffsetOf(s, index);
	if (b < 0)
	{
		TARVO_STOP("Stop: Invalid character index.");
		return;
	}
	StoreChar(s, b >> (s->_shift & 63), c);
}

ErrorMarker CompactString(String* s)
{
	if (Int8(s->_kind) >= 0)
	{
		const Int n = GetCount(s);
		Int width = 1;
		for (Int i = 0; i < n && width < 4; ++i)
		{
			const Utf32Char c = CharAt(s, i);
			if (c > 0xFFFF)
				width = 4;
			else if (c > 0xFF)
				width = 2;
		}
		// One-byte text becomes LATIN1 even if all of it is ASCII. Narrowing needs no new storage,
		// so these calls cannot fail.
		if (width == 1)
			ChangeKind(s, STRINGKIND::LATIN1, 0);
		else if (width == 2 && s->_kind == STRINGKIND::UTF32)
			ChangeKind(s, STRINGKIND::UCS2, 0);
	}
	if (!IsBorrowed(s) && s->_capacity != s->_byteCount)
	{
		if (s->_byteCount == 0)
			ReleaseStorage(s);
		else
			SetStorage(s, s->_byteCount);
	}
	return nullptr;
}

String* AppendString(String* s, const String* other)
{
	if (!other)
		other = xstring::GetDefaultString();
	if (!other || other->_byteCount == 0)
		return s;
	const Int count = GetCount(other);
	ErrorMarker error = nullptr;
	if (Int8(other->_kind) > Int8(s->_kind))
	{
		if (Int8(other->_kind) < 0)
			s->_kind = STRINGKIND::LATIN1;
		else
			error = ChangeKind(s, other->_kind, GetCount(s) + count);
	}
	const Int at = GetCount(s);
	if (!error && !MakeRoom(s, s->_byteCount, count << (s->_shift & 63)))
		error = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	if (error)
	{
		StopWithError(error, TARVO_SOURCE_LOCATION);
		return nullptr;
	}
	// Read after the room is made, with the count from before: other may be s itself.
	if (other->_shift == s->_shift)
		memcpy(s->_text + (at << (s->_shift & 63)), other->_text, size_t(count << (s->_shift & 63)));
	else
		for (Int i = 0; i < count; ++i)
			StoreChar(s, at + i, CharAt(other, i));
	return s;
}

} // namespace tarvo
