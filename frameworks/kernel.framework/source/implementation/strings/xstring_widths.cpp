// Text leaving and entering a String in other forms: UTF-16 units, encoded
// bytes in fixed buffers, collectors and byte arrays, and enumeration texts.
#include <cstring>

#include "implementation/encodings/stringencoding_utf8.h"
#include "implementation/kernelmodule.h"
#include "implementation/strings/xstring_operations.h"
#include "tarvo/entity.h"
#include "tarvo/errorbase.h"
#include "tarvo/errorlocation.h"
#include "tarvo/formattobuffer.h"
#include "tarvo/system.h"

// Converts String text to UTF-16 units or encoded bytes, reads UTF-16 back in, and names
// enumeration values. The byte paths meet in EncodeStringToCollector: the buffer and array
// functions wrap their target in an adapter, let it append there, then add a 0 byte. The UTF-16
// functions go through their input twice, first to measure it and then to write it. Storage is
// always sized from the kind and shift of the String, so these two must agree.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

using namespace xstring;

namespace
{

ErrorMarker OutOfMemory()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

Bool IsHighSurrogate(UInt32 u)
{
	return u >= 0xD800 && u <= 0xDBFF;
}

Bool IsLowSurrogate(UInt32 u)
{
	return u >= 0xDC00 && u <= 0xDFFF;
}

// Compares classes, not addresses, so a separately created UTF-8 encoder is recognised too.
// Callers rule out a null encoding first.
Bool IsUtf8Encoding(const StreamConversion* encoding)
{
	const StreamConversion* utf8 = GetUtf8Encoder();
	return utf8 && GetConversionClass(encoding) == GetConversionClass(utf8);
}

void MakeEmptyOfKind(String* s, STRINGKIND kind)
{
	ReleaseStorage(s);
	s->_kind = kind;
	s->_shift = ShiftOf(kind);
}

Bool AppendBytes(const ArrayAdapter& collector, const void* bytes, Int count)
{
	// Nothing to add counts as success without asking the collector.
	return count == 0 || collector._table->InsertBlock(&collector, collector._table->GetCount(&collector), {bytes, count});
}

// Each character's low 8 bits, staged in chunks.
ErrorMarker AppendLowBytes(const String* s, const ArrayAdapter& collector)
{
	const Int n = GetCount(s);
	// With shift 0 each character is already one byte, so the stored text can be appended as it
	// is.
	if ((s->_shift & 63) == 0)
		return AppendBytes(collector, s->_text, n) ? nullptr : OutOfMemory();
	UChar staged[1024];
	for (Int done = 0; done < n;)
	{
		const Int chunk = n - done < Int(sizeof(staged)) ? n - done : Int(sizeof(staged));
		// The cast drops the upper bits: 0x20AC is stored as 0xAC.
		for (Int i = 0; i < chunk; ++i)
			staged[i] = UChar(CharAt(s, done + i));
		if (!AppendBytes(collector, staged, chunk))
			return OutOfMemory();
		done += chunk;
	}
	return nullptr;
}

// Stores a 0 byte after the array's last element, outside its count.
Bool TerminateByteArray(AdapterArray<Char>& array)
{
	if (array._count == array._capacity)
	{
		// Grows by about half, rounded up to a multiple of 16: capacity 0 becomes 16, 16 becomes
		// 32, 32 becomes 64. The result always exceeds the old capacity, so the 0 byte fits.
		const Int capacity = ((array._capacity * 3 + 3) / 2 + 15) / 16 * 16;
		// With capacity 0 the array owns no block, so there is nothing that Realloc could resize.
		void* block = array._capacity > 0 ? systemMethodTable.Realloc(array._data, capacity, TARVO_SOURCE_LOCATION)
										  : systemMethodTable.Alloc(capacity, TARVO_SOURCE_LOCATION);
		if (!block)
			return false;
		array._data = static_cast<Char*>(block);
		array._capacity = capacity;
	}
	array._data[array._count] = 0;
	return true;
}

// Appends text (count bytes, or up to its 0 byte) to the byte array.
Bool AppendText(BaseArray<Char>& text, const Char* chars, Int count)
{
	if (count < 0)
		count = Int(strlen(chars));
	// Room is reserved first and the count raised only after the copy; NO_CONSTRUCT keeps Resize
	// from overwriting the copied bytes.
	Char* room = text.PrepareAppend(count);
	if (!room)
		return false;
	memcpy(room, chars, size_t(count));
	return text.Resize(text.GetCount() + count, RESIZEFLAGS::NO_CONSTRUCT);
}

} // namespace

ErrorMarker GetStringUtf16Buffer(const String* s, Utf16Buffer& buffer)
{
	const Int n = GetCount(s);
	// Characters of the narrower kinds fit in one unit each, so they are copied without a check.
	if (s->_kind != STRINGKIND::UTF32)
	{
		if (!buffer.Resize(n, RESIZEFLAGS::NO_CONSTRUCT))
			return OutOfMemory();
		for (Int i = 0; i < n; ++i)
			buffer[i] = UInt16(CharAt(s, i));
		return nullptr;
	}
	// Checking and counting come first, so an illegal character is reported before the buffer is
	// touched.
	Int units = 0;
	for (Int i = 0; i < n; ++i)
	{
		const UInt32 c = CharAt(s, i);
		if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
			return CreateMessageError(illegalArgumentErrorClass, TARVO_SOURCE_LOCATION, "Illegal 32-Bit encoding");
		units += c > 0xFFFF ? 2 : 1;
	}
	if (!buffer.Resize(units))
		return OutOfMemory();
	Int u = 0;
	for (Int i = 0; i < n; ++i)
	{
		const UInt32 c = CharAt(s, i);
		if (c > 0xFFFF)
		{
			// 0x1F600 less 0x10000 is 0xF600; its upper bits give 0xD83D and its low ten bits
			// 0xDE00. The low unit can use c directly, since 0x10000 has no bits among the low
			// ten.
			buffer[u++] = UInt16(0xD800 + ((c - 0x10000) >> 10));
			buffer[u++] = UInt16(0xDC00 + (c & 0x3FF));
		}
		else
			buffer[u++] = UInt16(c);
	}
	return nullptr;
}

ErrorMarker SetStringUtf16Chars(String* s, const UInt16* units, Int count)
{
	if (count == -1)
	{
		count = 0;
		if (units)
			while (units[count] != 0)
				++count;
	}
	if (count < 0 || (count > 0 && !units))
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT);
	// Releases the old storage before the units are read, so units must not point into the text of
	// s.
	MakeEmptyOfKind(s, STRINGKIND::ASCII);
	Int characters = 0;
	Bool wide = false;
	Bool latin = false;
	for (Int i = 0; i < count; ++characters)
	{
		if (IsHighSurrogate(units[i]) && i + 1 < count && IsLowSurrogate(units[i + 1]))
		{
			i += 2;
			continue;
		}
		wide = wide || units[i] > 0xFF;
		latin = latin || units[i] > 0x7F;
		++i;
	}
	// Fewer characters than units means at least one surrogate pair was joined, which needs UTF32.
	// The units D83D DE00 0041 give 2 characters from 3 units.
	if (characters < count)
	{
		MakeEmptyOfKind(s, STRINGKIND::UTF32);
		if (!MakeRoom(s, 0, characters * 4))
			return OutOfMemory();
		Int at = 0;
		for (Int i = 0; i < count; ++at)
		{
			const UInt32 u = units[i];
			if (IsHighSurrogate(u) && i + 1 < count && IsLowSurrogate(units[i + 1]))
			{
				StoreChar(s, at, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
				i += 2;
				continue;
			}
			if (u >= 0xD800 && u <= 0xDFFF)
				return CreateMessageError(illegalArgumentErrorClass, TARVO_SOURCE_LOCATION, "Illegal UTF-16 encoding");
			StoreChar(s, at, u);
			++i;
		}
		return nullptr;
	}
	// Without a pair each unit is one character, and the largest decides the kind: above 0xFF
	// UCS2, above 0x7F LATIN1, otherwise ASCII.
	MakeEmptyOfKind(s, wide ? STRINGKIND::UCS2 : (latin ? STRINGKIND::LATIN1 : STRINGKIND::ASCII));
	if (count > 0 && !MakeRoom(s, 0, count << (s->_shift & 63)))
		return OutOfMemory();
	for (Int i = 0; i < count; ++i)
		StoreChar(s, i, units[i]);
	return nullptr;
}

ErrorMarker EncodeStringToCollector(const String* s, const ArrayAdapter& collector, const StreamConversion* encoding)
{
	if (!s)
		s = xstring::GetDefaultString();
	if (!s)
		return nullptr;
	if (!encoding)
		return AppendLowBytes(s, collector);
	// ASCII text is its own UTF-8 form. LATIN1 is excluded because characters above 0x7F take two
	// bytes.
	if (s->_kind == STRINGKIND::ASCII && IsUtf8Encoding(encoding))
		return AppendBytes(collector, s->_text, s->_byteCount) ? nullptr : OutOfMemory();
	if (s->_kind == STRINGKIND::UTF32)
		return ConvertAll(encoding, reinterpret_cast<const UInt32*>(s->_text), GetCount(s), collector, CONVERSION_SIZE_HINT);
	// The codec's own object would append the same: its conversion runs on
	// the narrow characters, without their 32-bit copy.
	if (IsUtf8EncoderObject(encoding))
		return (s->_shift & 63) == 0 ? EncodeUtf8(s->_text, GetCount(s), collector)
									 : EncodeUtf8(reinterpret_cast<const UInt16*>(s->_text), GetCount(s), collector);
	Utf32Buffer characters;
	if (ErrorMarker error = GetStringUtf32Buffer(s, characters))
		return error;
	return ConvertAll(encoding, characters.GetFirst(), characters.GetCount(), collector, CONVERSION_SIZE_HINT);
}

// With the UTF-8 encoding the cut falls after the last complete sequence.
CountResult EncodeStringToBuffer(const String* s, CharBuffer buffer, const StreamConversion* encoding)
{
	if (buffer._size < 1)
		return {nullptr, 0};
	if (!buffer._chars)
		return {OutOfMemory(), 0};
	// The text is encoded in full before it is cut; the array may move to a block of its own when
	// the caller's buffer is too small.
	FixedBufferByteArray bytes(buffer._chars, buffer._size);
	if (ErrorMarker error = EncodeStringToCollector(s, MakeArrayAdapter(bytes), encoding))
		return {error, 0};
	Int kept = bytes._count < buffer._size - 1 ? bytes._count : buffer._size - 1;
	// The byte at kept is the first one dropped. If it is a continuation byte, the cut would split
	// a sequence, so kept moves back to the lead byte. With size 4 and bytes 61 62 E2 82 AC, kept
	// goes from 3 to 2.
	if (kept < bytes._count && encoding && IsUtf8Encoding(encoding))
		while (kept > 0 && (UChar(bytes._data[kept]) & 0xC0) == 0x80)
			--kept;
	if (bytes._data != buffer._chars)
		memcpy(buffer._chars, bytes._data, size_t(kept));
	buffer._chars[kept] = 0;
	return {nullptr, kept};
}

// On success the caller owns the array; on failure it is freed here and null is returned.
ByteArrayResult EncodeStringToArray(const String* s, const StreamConversion* encoding)
{
	void* block = systemMethodTable.Alloc(Int(sizeof(AdapterArray<Char>)), TARVO_SOURCE_LOCATION);
	if (!block)
		return {OutOfMemory(), nullptr};
	auto* array = new (block) AdapterArray<Char>();
	ErrorMarker error = EncodeStringToCollector(s, MakeArrayAdapter(*array), encoding);
	if (!error && !TerminateByteArray(*array))
		error = OutOfMemory();
	if (error)
	{
		FreeByteArray(array);
		return {error, nullptr};
	}
	return {nullptr, array};
}

ByteArrayResult EncodeStringUtf8ToArray(const String* s)
{
	return EncodeStringToArray(s, GetUtf8Encoder());
}

// The names lie one after another, each ended by a 0 byte, with an empty name last; values must
// hold an entry for each. The result is out, or null on failure.
String* EnumToString(String* out, UInt value, const Char* typeName, Int valueSize, Bool flagSet, const UInt* values, const Char* names)
{
	BaseArray<Char> collected;
	UInt unnamed = value;
	Bool complete = true;
	Int index = 0;
	for (const Char* name = names; name && *name; name += strlen(name) + 1, ++index)
	{
		const UInt v = values[index];
		// An exact match wins at once, even over flag names collected so far.
		if (v == value)
			return SetStringUtf8Chars(out, name, -1) ? nullptr : out;
		// Only single-bit values are combined. Clearing the bit afterwards keeps a second name for
		// the same value from being added.
		if (flagSet && v != 0 && (v & (v - 1)) == 0 && (unnamed & v) != 0)
		{
			if (collected.GetCount() > 0)
				complete = complete && AppendText(collected, "|", 1);
			complete = complete && AppendText(collected, name, -1);
			unnamed &= ~v;
		}
	}
	// Needs every bit named: with A=1, B=2 and C=4, value 5 gives "A|C", while 9 leaves bit 8 over
	// and falls through to the type name with a hexadecimal number.
	if (flagSet && unnamed == 0 && collected.GetCount() > 0 && complete)
		return SetStringUtf8Chars(out, collected.GetFirst(), collected.GetCount()) ? nullptr : out;
	char hex[24];
	if (valueSize == 8)
		FormatToBuffer(hex, Int(sizeof(hex)), "(0x%016llX)", static_cast<unsigned long long>(value));
	else
		FormatToBuffer(hex, Int(sizeof(hex)), "(0x%08X)", UInt32(value));
	// Shrinking cannot fail.
	static_cast<void>(collected.Resize(0));
	if (!AppendText(collected, typeName ? typeName : "", -1) || !AppendText(collected, hex, -1))
		return nullptr;
	return SetStringUtf8Chars(out, collected.GetFirst(), collected.GetCount()) ? nullptr : out;
}

} // namespace tarvo
