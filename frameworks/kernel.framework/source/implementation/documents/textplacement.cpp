/*
 * Lays out a document as indented JSON or XML, one element per call, into a buffer of 32-bit
 * units. Place keeps the nesting level and hands each element to the writer of the format. Line
 * ends are late in both: a JSON write first adds the comma and LF owed to the one before, and an
 * XML write first adds the ">" that the last tag still lacks. Elements must therefore come in
 * document order through one ElementPlacement, whose state links each write to the previous one.
 */
#include "implementation/documents/textplacement.h"

#include <cstring>
#include <iterator>

#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelmodule.h"
#include "tarvo/errorlocation.h"
#include "tarvo/system.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

ErrorMarker OutOfMemory()
{
	return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
}

constexpr Char ITEM_NAME[] = "element";
constexpr Char ARRAY_ATTRIBUTE[] = " type=\"array\"";

Bool AppendTabs(LineBuffer& line, Int level)
{
	for (Int i = 0; i < level; ++i)
		if (!line.Append('\t'))
			return false;
	return true;
}

Bool AppendValue(LineBuffer& line, const ElementValue& value)
{
	if (value._quoted && !line.Append('"'))
		return false;
	if (!line.Append(value._text, value._count))
		return false;
	return !value._quoted || line.Append('"');
}

} // namespace

LineBuffer::~LineBuffer()
{
	if (_heap)
		systemMethodTable.Free(_heap);
}

// Returns the place after the last unit without counting the new ones; the caller does that once
// they are written. Earlier pointers into the buffer may be stale afterwards.
UInt32* LineBuffer::Grow(Int count)
{
	if (_count + count > _capacity)
	{
		// Rounded up to whole steps: were STEP 256, a need of 300 units would give 512.
		const Int capacity = (_count + count + STEP - 1) / STEP * STEP;
		auto* grown = static_cast<UInt32*>(systemMethodTable.Alloc(capacity * Int(sizeof(UInt32)), TARVO_SOURCE_LOCATION));
		if (!grown)
			return nullptr;
		// Copied before the old block is freed, as the units may lie in it. When the allocation
		// above fails, the old contents are still in place.
		memcpy(grown, GetFirst(), size_t(_count) * sizeof(UInt32));
		if (_heap)
			systemMethodTable.Free(_heap);
		_heap = grown;
		_capacity = capacity;
	}
	return (_heap ? _heap : _inline) + _count;
}

UInt32* LineBuffer::Room(Int count)
{
	UInt32* at = Reserve(count);
	if (at)
		_count += count;
	return at;
}

Bool LineBuffer::Append(const UInt32* units, Int count)
{
	if (count <= 0)
		return true;
	UInt32* at = Room(count);
	if (!at)
		return false;
	memcpy(at, units, size_t(count) * sizeof(UInt32));
	return true;
}

Bool LineBuffer::AppendAscii(const Char* text, Int length)
{
	UInt32* at = Room(length);
	if (!at)
		return false;
	// The cast keeps bytes from 0x80 up from being sign-extended into huge units where Char is
	// signed.
	for (Int i = 0; i < length; ++i)
		at[i] = UChar(text[i]);
	return true;
}

namespace
{

// The length of the valid UTF-8 sequence at text and its character; 0 when
// none starts there.
Int DecodeUtf8(const UChar* text, Int left, UInt32& c)
{
	const UChar lead = text[0];
	// Continuation bytes and the leads 0xC0 and 0xC1 get length 0. Leads from 0xF5 up fall into
	// the three-byte case and are refused by the next test.
	Int length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
	if (lead >= 0xF5 || length > left)
		return 0;
	c = length == 4 ? lead & 0x07 : length == 3 ? lead & 0x0F : lead & 0x1F;
	for (Int i = 1; i < length; ++i)
	{
		if ((text[i] & 0xC0) != 0x80)
			return 0;
		// Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
		c = (c << 6) | (text[i] & 0x3F);
	}
	const UInt32 smallest = length == 4 ? 0x10000 : length == 3 ? 0x800 : 0x80;
	// Refuses overlong forms, such as E0 80 80 for 0, as well as surrogates. Length 0 ends here
	// too, since its five bits stay below 0x80.
	if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
		return 0;
	return length;
}

} // namespace

Bool LineBuffer::AppendUtf8(const Char* text, Int length)
{
	const auto* bytes = reinterpret_cast<const UChar*>(text);
	const Int start = _count;
	for (Int i = 0; i < length;)
	{
		UInt32 c = bytes[i];
		const Int used = c < 0x80 ? 1 : DecodeUtf8(bytes + i, length - i, c);
		// A byte that starts no valid sequence is kept as the character of its own value, and
		// decoding resumes at the next byte. It is read again from the text because a failed
		// decode may have changed c.
		if (!Append(used ? c : bytes[i]))
		{
			// A failed append takes back the part of the text already added.
			_count = start;
			return false;
		}
		i += used ? used : 1;
	}
	return true;
}

Bool LineBuffer::AppendDecimal(UInt magnitude, Bool negative)
{
	// Two digits per division, from the last one backwards.
	static constexpr char PAIRS[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
									"40414243444546474849505152535455565758596061626364656667686970717273747576777879"
									"8081828384858687888990919293949596979899";
	// A 64-bit magnitude has at most 20 digits.
	UInt32 digits[20];
	UInt32* first = std::end(digits);
	// 12345 gives 45, then 23, and leaves 1 for the single digit below; 0 skips the loop and is
	// written as "0".
	while (magnitude >= 100)
	{
		const UInt pair = magnitude % 100 * 2;
		magnitude /= 100;
		*--first = UInt32(PAIRS[pair + 1]);
		*--first = UInt32(PAIRS[pair]);
	}
	if (magnitude >= 10)
	{
		*--first = UInt32(PAIRS[magnitude * 2 + 1]);
		*--first = UInt32(PAIRS[magnitude * 2]);
	}
	else
		*--first = UInt32('0' + magnitude);
	const Int length = std::end(digits) - first;
	UInt32* at = Reserve(length + 1);
	if (!at)
		return false;
	if (negative)
		*at++ = '-';
	memcpy(at, first, size_t(length) * sizeof(UInt32));
	Extend(at + length);
	return true;
}

Bool LineBuffer::AppendAscii(const Char* text)
{
	return AppendAscii(text, text ? Int(strlen(text)) : 0);
}

ErrorMarker ElementPlacement::Place(const Char* name, const ElementValue& value, LineBuffer& line)
{
	// A closing bracket belongs on the level of its opening one, so the level drops before the
	// write; an opening bracket raises it only afterwards, for its contents.
	const UInt32 bracket = value.Bracket();
	if (bracket == '}' || bracket == ']')
		--_level;
	const Int start = line.GetCount();
	const ErrorMarker error = _xml ? PlaceXml(name, value, bracket, line) : PlaceJson(name, value, bracket, line);
	if (error)
	{
		line.Drop(line.GetCount() - start);
		if (bracket == '}' || bracket == ']')
			++_level;
		return error;
	}
	if (bracket == '{' || bracket == '[')
		++_level;
	return nullptr;
}

ErrorMarker ElementPlacement::PlaceJson(const Char* name, const ElementValue& value, UInt32 bracket, LineBuffer& line)
{
	const Int nameLength = name ? Int(strlen(name)) : 0;
	// The longest text of the write: comma, LF, tabs, quoted name with ": " and quoted value.
	UInt32* at = line.Reserve(2 + (_level > 0 ? _level : 0) + nameLength + 4 + value._count + 2);
	// This is the only failure, and it comes before any state changes; the writes below go through
	// the pointer unchecked and rely on the reserved length.
	if (!at)
		return OutOfMemory();
	if (_lastLevel != -1)
	{
		// A container closed right after it was opened stays on one line, as [] or {}.
		if (nameLength == 0 && ((bracket == ']' && _lastChar == '[' && _level == _lastLevel) || (bracket == '}' && _lastChar == '{')))
		{
			*at++ = bracket;
			line.Extend(at);
			_lastChar = bracket;
			return nullptr;
		}
		// A comma only joins neighbours on one level: a first child lies deeper than the bracket
		// before it, and a closing bracket lies higher than the last child.
		if (_level == _lastLevel && _lastChar != '{' && _lastChar != '[')
			*at++ = ',';
		*at++ = '\n';
		for (Int i = 0; i < _level; ++i)
			*at++ = '\t';
	}
	if (nameLength > 0)
	{
		*at++ = '"';
		for (Int i = 0; i < nameLength; ++i)
			*at++ = UChar(name[i]);
		*at++ = '"';
		*at++ = ':';
		*at++ = ' ';
	}
	if (value._quoted)
		*at++ = '"';
	for (Int i = 0; i < value._count; ++i)
		*at++ = value._text[i];
	if (value._quoted)
		*at++ = '"';
	line.Extend(at);
	_lastLevel = _level;
	// A quoted text counts as ending in its quote, so one whose last character is "[" is not
	// mistaken for an open array.
	if (value._quoted)
		_lastChar = '"';
	else if (value._count > 0)
		_lastChar = value._text[value._count - 1];
	else
		_lastChar = nameLength > 0 ? ' ' : 0;
	return nullptr;
}

ErrorMarker ElementPlacement::PlaceXml(const Char* name, const ElementValue& value, UInt32 bracket, LineBuffer& line)
{
	if ((!name || !*name) && bracket != '[' && bracket != ']' && bracket != '}')
		name = ITEM_NAME;
	if (!name)
		name = "";
	const Bool closing = bracket == '}' || bracket == ']';
	// Checked first: below the document's level a write only ends the last line.
	if (closing && _openElements.IsEmpty())
		return kernelErrors._create(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, nullptr);
	if (_level < 0)
		return line.AppendAscii(">\n") ? nullptr : OutOfMemory();
	if (bracket == '{' || bracket == '[')
	{
		if (!_openElements.Append(name))
			return OutOfMemory();
		// Stays set until the next element, so a close that still finds it set knows the element
		// is empty.
		_openPending = true;
	}
	else if (closing)
	{
		const Bool wasEmpty = _openPending;
		_openPending = false;
		// The tag closes under the name it was opened with; the caller's name is ignored.
		name = _openElements[_openElements.GetCount() - 1];
		static_cast<void>(_openElements.Resize(_openElements.GetCount() - 1));
		// The opening tag still lacks its ">", so <a becomes <a / here and the next write
		// completes it.
		if (wasEmpty)
			return line.AppendAscii(" /") ? nullptr : OutOfMemory();
	}
	else
		_openPending = false;
	if (!line.AppendAscii(">\n") || !AppendTabs(line, _level) || !line.Append('<') || (closing && !line.Append('/')) || !line.AppendAscii(name))
		return OutOfMemory();
	if (bracket == '[')
		return line.AppendAscii(ARRAY_ATTRIBUTE) ? nullptr : OutOfMemory();
	if (bracket)
		return nullptr;
	// Only an unquoted empty value shortens the tag; an empty text is written with its quotes.
	if (value._count == 0 && !value._quoted)
		return line.AppendAscii(" /") ? nullptr : OutOfMemory();
	if (!line.Append('>') || !AppendValue(line, value) || !line.AppendAscii("</") || !line.AppendAscii(name))
		return OutOfMemory();
	return nullptr;
}

} // namespace tarvo
