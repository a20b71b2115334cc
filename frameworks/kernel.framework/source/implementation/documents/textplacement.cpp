#include "implementation/documents/textplacement.h"

#include <cstring>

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

UInt32* LineBuffer::Room(Int count)
{
	if (_count + count > _capacity)
	{
		const Int capacity = (_count + count + STEP - 1) / STEP * STEP;
		auto* grown = static_cast<UInt32*>(systemMethodTable.Alloc(capacity * Int(sizeof(UInt32)), TARVO_SOURCE_LOCATION));
		if (!grown)
			return nullptr;
		memcpy(grown, GetFirst(), size_t(_count) * sizeof(UInt32));
		if (_heap)
			systemMethodTable.Free(_heap);
		_heap = grown;
		_capacity = capacity;
	}
	UInt32* at = (_heap ? _heap : _inline) + _count;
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
	Int length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
	if (lead >= 0xF5 || length > left)
		return 0;
	c = length == 4 ? lead & 0x07 : length == 3 ? lead & 0x0F : lead & 0x1F;
	for (Int i = 1; i < length; ++i)
	{
		if ((text[i] & 0xC0) != 0x80)
			return 0;
		c = (c << 6) | (text[i] & 0x3F);
	}
	const UInt32 smallest = length == 4 ? 0x10000 : length == 3 ? 0x800 : 0x80;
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
		if (!Append(used ? c : bytes[i]))
		{
			_count = start;
			return false;
		}
		i += used ? used : 1;
	}
	return true;
}

Bool LineBuffer::AppendDecimal(UInt magnitude, Bool negative)
{
	Char digits[24];
	Int at = Int(sizeof(digits));
	do
	{
		digits[--at] = Char('0' + magnitude % 10);
		magnitude /= 10;
	} while (magnitude);
	if (negative)
		digits[--at] = '-';
	return AppendAscii(digits + at, Int(sizeof(digits)) - at);
}

Bool LineBuffer::AppendAscii(const Char* text)
{
	return AppendAscii(text, text ? Int(strlen(text)) : 0);
}

ErrorMarker ElementPlacement::Place(const Char* name, const ElementValue& value, LineBuffer& line)
{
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
	const Bool named = name && *name;
	const Bool first = _lastLevel == -1;
	if (!first)
	{
		const Bool closesEmpty = !named && ((bracket == ']' && _lastChar == '[' && _level == _lastLevel) || (bracket == '}' && _lastChar == '{'));
		if (closesEmpty)
		{
			if (!line.Append(bracket))
				return OutOfMemory();
			_lastChar = bracket;
			return nullptr;
		}
		if (_level == _lastLevel && _lastChar != '{' && _lastChar != '[' && !line.Append(','))
			return OutOfMemory();
		if (!line.Append('\n') || !AppendTabs(line, _level))
			return OutOfMemory();
	}
	if (named && (!line.Append('"') || !line.AppendAscii(name) || !line.AppendAscii("\": ")))
		return OutOfMemory();
	if (!AppendValue(line, value))
		return OutOfMemory();
	_lastLevel = _level;
	if (value._quoted)
		_lastChar = '"';
	else if (value._count > 0)
		_lastChar = value._text[value._count - 1];
	else
		_lastChar = named ? ' ' : 0;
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
		_openPending = true;
	}
	else if (closing)
	{
		const Bool wasEmpty = _openPending;
		_openPending = false;
		name = _openElements[_openElements.GetCount() - 1];
		static_cast<void>(_openElements.Resize(_openElements.GetCount() - 1));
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
	if (value._count == 0 && !value._quoted)
		return line.AppendAscii(" /") ? nullptr : OutOfMemory();
	if (!line.Append('>') || !AppendValue(line, value) || !line.AppendAscii("</") || !line.AppendAscii(name))
		return OutOfMemory();
	return nullptr;
}

} // namespace tarvo
