// How the JSON and XML writer lays out its element writes: one line per
// write, held as UTF-32 characters, and the two placements that decide
// brackets, commas, indentation and closing tags.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/basearray.h"
#include "tarvo/errorbase.h"

namespace tarvo
{

// One line's characters: 256 inline, longer lines on the heap, grown in
// steps of 256 characters.
class LineBuffer
{
public:
	static constexpr Int STEP = 256;

	LineBuffer() = default;
	LineBuffer(const LineBuffer&) = delete;
	LineBuffer& operator=(const LineBuffer&) = delete;
	~LineBuffer();

	void Clear() { _count = 0; }
	const UInt32* GetFirst() const { return _heap ? _heap : _inline; }
	Int GetCount() const { return _count; }

	// False when out of memory; the line is then unchanged.
	[[nodiscard]] Bool Append(UInt32 c)
	{
		UInt32* at = _count < _capacity ? (_heap ? _heap : _inline) + _count++ : Room(1);
		if (!at)
			return false;
		*at = c;
		return true;
	}
	[[nodiscard]] Bool Append(const UInt32* units, Int count);
	// ASCII text.
	[[nodiscard]] Bool AppendAscii(const Char* text);
	[[nodiscard]] Bool AppendAscii(const Char* text, Int length);
	// The number in decimal, "-" first when negative is set.
	[[nodiscard]] Bool AppendDecimal(UInt magnitude, Bool negative);
	// UTF-8 text; a byte that starts no valid sequence stands for itself.
	[[nodiscard]] Bool AppendUtf8(const Char* text, Int length);
	// Takes the last count characters back.
	void Drop(Int count) { _count -= count; }
	// Room for up to count characters after the last one, written in place
	// and taken by Extend; null when out of memory.
	[[nodiscard]] UInt32* Reserve(Int count)
	{
		return _count + count <= _capacity ? (_heap ? _heap : _inline) + _count : Grow(count);
	}
	// The line now ends at end, inside the room Reserve gave.
	void Extend(const UInt32* end) { _count = end - GetFirst(); }

private:
	UInt32* Room(Int count);
	UInt32* Grow(Int count);

	UInt32 _inline[STEP];
	UInt32* _heap = nullptr;
	Int _count = 0;
	Int _capacity = STEP;
};

// A value text as characters; brackets are recognised only unquoted.
struct ElementValue
{
	const UInt32* _text;
	Int _count;
	Bool _quoted;

	// '{', '[', '}' or ']' for an unquoted bracket, else 0.
	UInt32 Bracket() const { return !_quoted && _count == 1 && IsBracket(_text[0]) ? _text[0] : 0; }
	static Bool IsBracket(UInt32 c) { return c == '{' || c == '[' || c == '}' || c == ']'; }
};

// The nesting state of one document and the text each element write adds.
class ElementPlacement
{
public:
	explicit ElementPlacement(Bool xml) : _xml(xml) {}

	// Appends the text of the write (name: ASCII, null counts as empty) to
	// line. XML fails, adding nothing, when it closes with no element open.
	[[nodiscard]] ErrorMarker Place(const Char* name, const ElementValue& value, LineBuffer& line);
	// The level after the document's object or root element was closed.
	void LeaveDocument() { --_level; }

	Bool _xml;
	Int _level = 0;
	// JSON: the level of the last placed line (-1: none yet) and its last character.
	Int _lastLevel = -1;
	UInt32 _lastChar = 0;
	// XML: the last write opened an element that is still empty; the names
	// of the open elements, innermost last.
	Bool _openPending = false;
	BaseArray<const Char*> _openElements;

private:
	[[nodiscard]] ErrorMarker PlaceJson(const Char* name, const ElementValue& value, UInt32 bracket, LineBuffer& line);
	[[nodiscard]] ErrorMarker PlaceXml(const Char* name, const ElementValue& value, UInt32 bracket, LineBuffer& line);
};

} // namespace tarvo
