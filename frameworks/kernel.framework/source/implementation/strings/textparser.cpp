// IoTextParserObjectImpl, "tarvo.IoTextParserInterface#1": symbols of a text
// read through a character conversion, with line numbers, one symbol handed
// back on request, comments skipped, and a rewind that leaves a shared stream
// at the first character the parser has not consumed.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "implementation/datatypes/interfacetype.h"
#include "implementation/datatypes/refusedcomparisons.h"
#include "implementation/documents/dataformatslots.h"
#include "implementation/encodings/conversionstreams.h"
#include "implementation/io/url_impl.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "implementation/strings/textparser.h"
#include "implementation/strings/textparserclasses.h"
#include "implementation/strings/utftext.h"
#include "implementation/strings/xstring_impl.h"
#include "implementation/usedentities.h"
#include "memory/memoryglobals.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/baseref.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/errorlocation.h"
#include "tarvo/inputstream.h"
#include "tarvo/streamconversion.h"
#include "tarvo/string.h"
#include "tarvo/texterrors.h"
#include "tarvo/urlref.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

using namespace textparserclasses;

constexpr Int BUFFER_SIZE = 2000;
// Characters after the buffer's end that CopyText may read; the first one
// holds the end mark Refill writes.
constexpr Int COPY_ROOM = 8;
constexpr char DEFAULT_DECODING[] = "utftext.dec";

// A growable run of characters from the system method table.
struct CharRun
{
	UInt32* _data = nullptr;
	Int _count = 0;
	Int _capacity = 0;

	Bool Reserve(Int count)
	{
		if (count <= _capacity)
			return true;
		Int capacity = _capacity < 16 ? 16 : _capacity * 2;
		if (capacity < count)
			capacity = count;
		void* grown = systemMethodTable.Realloc(_data, capacity * Int(sizeof(UInt32)), TARVO_SOURCE_LOCATION);
		if (!grown)
			return false;
		_data = static_cast<UInt32*>(grown);
		_capacity = capacity;
		return true;
	}
	void Free()
	{
		if (_data)
			systemMethodTable.Free(_data);
		_data = nullptr;
		_count = _capacity = 0;
	}
};

// A character read: a line break taken with the other one of its pair keeps it as partner.
struct ReadCharacter
{
	UInt32 _c;
	UInt32 _partner;
	Bool _end;
};

} // namespace

class IoTextParserObject
{
public:
	void* _reader = nullptr;
	InputStreamInterface* _stream = nullptr;
	Url _url;
	StreamConversion* _counterpart = nullptr;
	PARSERSYMBOL _symbolType = PARSERSYMBOL::ILLEGAL;
	Bool _symbolFlag = false;
	Bool _lineBreakSeen = false;
	Bool _unget = false;
	// The reader has given its last character.
	Bool _ended = false;
	UInt8* _classes = nullptr;
	// Handed back, read again first: pairs of a character and its line-break
	// partner, the next one to read last, so that handing back and taking
	// again move nothing.
	CharRun _handedBack;
	// With nothing else handed back: the character at scanPosition is handed
	// back where it lies, the common case of a symbol's end; the buffer's
	// position is then the one after it.
	Bool _backInBuffer = false;
	// The next character to read in the buffer, one handed back in place
	// included, so that reading a whole symbol depends on this index alone.
	Int _scanPosition = 0;
	// The characters the buffer holds.
	Int _bufferFill = 0;
	CharRun* _symbolText = nullptr;
	UInt32 _flags = 0;
	Int _line = 1;
	Int _symbolLimit = MAX_SYMBOL_LENGTH;
	UInt32* _buffer = nullptr;
	CharRun _textA;
	CharRun _textB;
	CharRun _stringText;
	// CHARACTER_BITS with the escapes ending a double-quoted text.
	std::array<UInt8, CLASS_COUNT + 1> _characterBits = CHARACTER_BITS;
	String* _escapes = nullptr;
	// Up to four escape characters for the block scan of strings, the rest
	// filled with the double quote; with more the scan goes one by one.
	UInt32 _scanEscapes[4] = {'"', '"', '"', '"'};
	Int _scanEscapeCount = 0;
	Bool _manyEscapes = false;
	StreamConversion* _conversion = nullptr;
};

namespace
{

using Parser = IoTextParserObject;

Bool IsLineBreak(UInt32 c)
{
	return c == '\n' || c == '\r';
}

ErrorMarker OutOfMemory()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

// No class for characters of 128 and above, whatever their value.
UInt8 ClassOf(const Parser* parser, UInt32 c)
{
	return c < CLASS_COUNT ? parser->_classes[c] : 0;
}

template <typename T>
void Release(T*& object)
{
	if (T* old = std::exchange(object, nullptr))
		ReleaseObjectRef(old);
}

// Input -------------------------------------------------------------------------

Int BufferPosition(const Parser* parser)
{
	return parser->_scanPosition + Int(parser->_backInBuffer);
}

Int BufferLeft(const Parser* parser)
{
	return parser->_bufferFill - BufferPosition(parser);
}

ErrorMarker Refill(Parser* parser)
{
	parser->_scanPosition = 0;
	parser->_bufferFill = 0;
	if (parser->_ended || !parser->_reader || !parser->_buffer)
	{
		parser->_ended = true;
		return nullptr;
	}
	const Result<Int> read = CallObjectFunction<DataFormatBaseReaderMethods::ReadDataEOSMethod, Result<Int>>(parser->_reader,
		dataFormatBaseReaderInterfaceDeclaration, DataFormatBaseReaderMethods::READ_DATA_EOS, Result<Int>{PrivateGetNullReturnError(0), 0},
		parser->_buffer, Int(sizeof(UInt32)), BUFFER_SIZE);
	if (read._error)
		return read._error;
	parser->_bufferFill = read._value;
	// A line break after the last character, which has no class bit and is no
	// blank, ends every scan of the symbol read from the buffer without a
	// bound check.
	parser->_buffer[read._value] = '\n';
	// The reader gives fewer only at the end.
	parser->_ended = read._value < BUFFER_SIZE;
	return nullptr;
}

// The next character of the buffer, refilled when used up; end when none.
ErrorMarker PeekBuffer(Parser* parser, UInt32& c, Bool& end)
{
	if (BufferLeft(parser) == 0)
	{
		if (ErrorMarker error = Refill(parser))
			return error;
	}
	end = BufferLeft(parser) == 0;
	c = end ? 0 : parser->_buffer[BufferPosition(parser)];
	return nullptr;
}

void TakeFromBuffer(Parser* parser)
{
	++parser->_scanPosition;
}

// Handed-back characters first. A line break from the buffer takes the other
// one of its pair along, also across a refill, and counts one line; read
// again after being handed back it counts no more.
ErrorMarker Read(Parser* parser, ReadCharacter& out)
{
	out = {0, 0, false};
	CharRun& back = parser->_handedBack;
	if (back._count > 0)
	{
		back._count -= 2;
		out._c = back._data[back._count];
		out._partner = back._data[back._count + 1];
		return nullptr;
	}
	if (parser->_backInBuffer)
	{
		parser->_backInBuffer = false;
		out._c = parser->_buffer[parser->_scanPosition++];
		return nullptr;
	}
	if (ErrorMarker error = PeekBuffer(parser, out._c, out._end))
		return error;
	if (out._end)
		return nullptr;
	TakeFromBuffer(parser);
	if (!IsLineBreak(out._c))
		return nullptr;
	++parser->_line;
	UInt32 next = 0;
	Bool end = false;
	if (ErrorMarker error = PeekBuffer(parser, next, end))
		return error;
	if (!end && IsLineBreak(next) && next != out._c)
	{
		TakeFromBuffer(parser);
		out._partner = next;
	}
	return nullptr;
}

ErrorMarker PushBack(Parser* parser, UInt32 c, UInt32 partner)
{
	CharRun& back = parser->_handedBack;
	if (!back.Reserve(back._count + 2))
		return OutOfMemory();
	back._data[back._count++] = c;
	back._data[back._count++] = partner;
	return nullptr;
}

// Back to the front of the handed-back characters.
ErrorMarker Unread(Parser* parser, const ReadCharacter& c)
{
	if (c._end)
		return nullptr;
	if (parser->_handedBack._count == 0 && !parser->_backInBuffer && c._partner == 0 && parser->_scanPosition > 0 &&
		parser->_buffer[parser->_scanPosition - 1] == c._c)
	{
		parser->_backInBuffer = true;
		--parser->_scanPosition;
		return nullptr;
	}
	if (parser->_backInBuffer)
	{
		if (ErrorMarker error = PushBack(parser, parser->_buffer[parser->_scanPosition], 0))
			return error;
		parser->_backInBuffer = false;
		++parser->_scanPosition;
	}
	return PushBack(parser, c._c, c._partner);
}

// Runs of ordinary characters are scanned in the buffer as a block; what is
// handed back on the stack, line breaks and the end go one at a time.

// Ready when nothing is on the stack and a character lies in the buffer,
// refilled when used up.
ErrorMarker PrepareScan(Parser* parser, Bool& ready)
{
	ready = false;
	if (parser->_handedBack._count > 0)
		return nullptr;
	if (!parser->_backInBuffer && BufferLeft(parser) == 0)
	{
		if (ErrorMarker error = Refill(parser))
			return error;
	}
	ready = parser->_backInBuffer || BufferLeft(parser) > 0;
	return nullptr;
}

// The characters next in line once PrepareScan is ready: the one handed back
// in place, then the buffer's rest.
const UInt32* Buffered(const Parser* parser, Int& count)
{
	count = parser->_bufferFill - parser->_scanPosition;
	return parser->_buffer + parser->_scanPosition;
}

void TakeBuffered(Parser* parser, Int count)
{
	if (count > 0)
		parser->_backInBuffer = false;
	parser->_scanPosition += count;
}

// Symbol texts -------------------------------------------------------------------

// The Url's text for messages, as UTF-8.
struct UrlText
{
	ByteArrayResult _bytes{nullptr, nullptr};

	explicit UrlText(const Url& url)
	{
		if (String* text = url.Get() ? GetUrlText(url.Get()) : nullptr)
		{
			_bytes = stringInterfaceTable.EncodeUtf8ToArray(text);
			ReleaseStringRef(text);
		}
	}
	~UrlText() { FreeByteArray(_bytes._array); }
	UrlText(const UrlText&) = delete;
	UrlText& operator=(const UrlText&) = delete;

	const char* Get() const { return _bytes._array ? _bytes._array->_data : ""; }
};

// Appends the characters as one at a time would: the array grows at the same
// counts, and a character that overflows the limit or finds no room is taken
// (counted in taken) but not added.
ErrorMarker AppendRun(Parser* parser, CharRun& text, const UInt32* chars, Int count, Int& taken)
{
	taken = 0;
	while (taken < count)
	{
		if (text._count >= parser->_symbolLimit)
		{
			++taken;
			const UrlText url(parser->_url);
			return CreateFormattedError(TEXTERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "%s(%lld): symbol longer than %lld characters.",
				url.Get(), static_cast<long long>(parser->_line), static_cast<long long>(parser->_symbolLimit));
		}
		if (!text.Reserve(text._count + 1))
		{
			++taken;
			return OutOfMemory();
		}
		const Int n = std::min({count - taken, text._capacity - text._count, parser->_symbolLimit - text._count});
		std::memcpy(text._data + text._count, chars + taken, size_t(n) * sizeof(UInt32));
		text._count += n;
		taken += n;
	}
	return nullptr;
}

ErrorMarker Append(Parser* parser, CharRun& text, UInt32 c)
{
	Int taken = 0;
	return AppendRun(parser, text, &c, 1, taken);
}

ErrorMarker AppendRead(Parser* parser, CharRun& text, const ReadCharacter& c)
{
	if (ErrorMarker error = Append(parser, text, c._c))
		return error;
	return c._partner ? Append(parser, text, c._partner) : nullptr;
}

// The other text array, emptied, so that the previous symbol's text stays intact.
void SwitchText(Parser* parser)
{
	parser->_symbolText = parser->_symbolText == &parser->_textA ? &parser->_textB : &parser->_textA;
	parser->_symbolText->_count = 0;
	parser->_symbolType = PARSERSYMBOL::NONE;
}

// Reading ------------------------------------------------------------------------

Result<Bool> SkipWhiteSpace(Parser* parser)
{
	parser->_symbolFlag = false;
	const Bool newlines = (parser->_flags & PARSERFLAGS::NEWLINES) != 0;
	ReadCharacter c{};
	for (;;)
	{
		Bool ready = false;
		if (ErrorMarker error = PrepareScan(parser, ready))
			return {error, false};
		if (ready)
		{
			Int count = 0;
			const UInt32* at = Buffered(parser, count);
			Int n = 0;
			while (n < count && (at[n] == ' ' || at[n] == '\t'))
				++n;
			if (n > 0)
			{
				parser->_symbolFlag = true;
				TakeBuffered(parser, n);
				if (n == count)
					continue;
			}
		}
		if (ErrorMarker error = Read(parser, c))
			return {error, false};
		if (c._end)
			return {nullptr, false};
		if (c._c == ' ' || c._c == '\t')
		{
			parser->_symbolFlag = true;
			continue;
		}
		if (IsLineBreak(c._c))
		{
			if (newlines)
				return {Unread(parser, c), true};
			parser->_symbolFlag = true;
			continue;
		}
		if (c._c != '/')
			return {Unread(parser, c), true};
		ReadCharacter next{};
		if (ErrorMarker error = Read(parser, next))
			return {error, false};
		if (next._end)
			return {nullptr, false};
		if (next._c == '/')
		{
			// A line comment ends at the next line break.
			do
			{
				if (ErrorMarker error = Read(parser, c))
					return {error, false};
				if (c._end)
					return {nullptr, false};
			} while (!IsLineBreak(c._c));
			if (newlines)
				return {Unread(parser, c), true};
			parser->_symbolFlag = true;
			continue;
		}
		if (next._c != '*')
		{
			if (ErrorMarker error = Unread(parser, next))
				return {error, false};
			return {Unread(parser, c), true};
		}
		// A block comment ends at "*/"; a line break in it ends it as a symbol.
		Bool examine = false;
		for (;;)
		{
			if (!examine)
			{
				if (ErrorMarker error = Read(parser, c))
					return {error, false};
				if (c._end)
					return {nullptr, false};
			}
			examine = false;
			if (IsLineBreak(c._c))
			{
				parser->_symbolFlag = true;
				if (newlines)
					return {Unread(parser, c), true};
				continue;
			}
			if (c._c != '*')
				continue;
			if (ErrorMarker error = Read(parser, c))
				return {error, false};
			if (c._end)
				return {nullptr, false};
			if (c._c == '/')
				break;
			examine = true;
		}
	}
}

Bool IsEscape(const Parser* parser, UInt32 c)
{
	const String* escapes = parser->_escapes;
	const Int count = escapes ? xstring::GetCount(escapes) : 0;
	for (Int i = 0; i < count; ++i)
	{
		if (xstring::CharAt(escapes, i) == c)
			return true;
	}
	return false;
}

// The index of the first character from "from" on that is one of the
// stops; count when there is none.
template <size_t N>
Int FindAny(const UInt32* at, Int from, Int count, const UInt32 (&stops)[N])
{
	__m128i wanted[N];
	for (size_t k = 0; k < N; ++k)
		wanted[k] = _mm_set1_epi32(Int32(stops[k]));
	for (; from + 4 <= count; from += 4)
	{
		const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + from));
		__m128i hit = _mm_cmpeq_epi32(v, wanted[0]);
		for (size_t k = 1; k < N; ++k)
			hit = _mm_or_si128(hit, _mm_cmpeq_epi32(v, wanted[k]));
		if (const int bits = _mm_movemask_ps(_mm_castsi128_ps(hit)))
			return from + __builtin_ctz(unsigned(bits));
	}
	while (from < count && std::find(std::begin(stops), std::end(stops), at[from]) == std::end(stops))
		++from;
	return from;
}

// The index of the first character from "from" on that ends a quoted
// string's plain run: the quote, a line break (counted one at a time) or an
// escape character; count when there is none. Four stops cover the common
// case of at most one escape character.
Int FindStringStop(const Parser* parser, const UInt32* at, Int from, Int count, UInt32 quote, Bool escapes)
{
	const UInt32* scan = parser->_scanEscapes;
	if (!escapes || parser->_scanEscapeCount <= 1)
	{
		const UInt32 stops[] = {quote, '\n', '\r', escapes ? scan[0] : quote};
		return FindAny(at, from, count, stops);
	}
	if (parser->_manyEscapes)
	{
		while (from < count && at[from] != quote && !IsLineBreak(at[from]) && !IsEscape(parser, at[from]))
			++from;
		return from;
	}
	const UInt32 stops[] = {quote, '\n', '\r', scan[0], scan[1], scan[2], scan[3]};
	return FindAny(at, from, count, stops);
}

void NoteEscapes(Parser* parser)
{
	std::fill(std::begin(parser->_scanEscapes), std::end(parser->_scanEscapes), UInt32('"'));
	parser->_scanEscapeCount = 0;
	parser->_manyEscapes = false;
	parser->_characterBits = CHARACTER_BITS;
	const String* escapes = parser->_escapes;
	const Int count = escapes ? xstring::GetCount(escapes) : 0;
	for (Int i = 0; i < count; ++i)
		parser->_characterBits[ClassIndex(xstring::CharAt(escapes, i))] &= UInt8(~IN_DOUBLE_QUOTES_BIT);
	Int kept = 0;
	for (Int i = 0; i < count; ++i)
	{
		const UInt32 c = xstring::CharAt(escapes, i);
		if (std::find(parser->_scanEscapes, parser->_scanEscapes + kept, c) != parser->_scanEscapes + kept)
			continue;
		if (kept == Int(std::size(parser->_scanEscapes)))
		{
			parser->_manyEscapes = true;
			return;
		}
		parser->_scanEscapes[kept++] = c;
		parser->_scanEscapeCount = kept;
	}
}

// The characters after the opening quote up to the same quote.
Result<PARSERSYMBOL> ReadQuoted(Parser* parser, UInt32 quote)
{
	CharRun& text = parser->_stringText;
	text._count = 0;
	parser->_symbolText = &text;
	const Bool escapes = quote == '"';
	const Bool keepEscape = (parser->_flags & PARSERFLAGS::KEEP_ESCAPED_ESCAPE) != 0;
	ReadCharacter c{};
	for (;;)
	{
		Bool ready = false;
		if (ErrorMarker error = PrepareScan(parser, ready))
			return {error, PARSERSYMBOL::NONE};
		if (ready)
		{
			Int count = 0;
			const UInt32* at = Buffered(parser, count);
			const Int n = FindStringStop(parser, at, 0, count, quote, escapes);
			Int taken = 0;
			const ErrorMarker error = AppendRun(parser, text, at, n, taken);
			TakeBuffered(parser, taken);
			if (error)
				return {error, PARSERSYMBOL::NONE};
			if (n == count)
				continue;
		}
		if (ErrorMarker error = Read(parser, c))
			return {error, PARSERSYMBOL::NONE};
		if (c._end)
			return {nullptr, PARSERSYMBOL::ENDOFFILE};
		if (c._c == quote)
			return {nullptr, quote == '"' ? PARSERSYMBOL::STRING : PARSERSYMBOL::STRINGCHR};
		if (!escapes || !IsEscape(parser, c._c))
		{
			if (ErrorMarker error = AppendRead(parser, text, c))
				return {error, PARSERSYMBOL::NONE};
			continue;
		}
		ReadCharacter next{};
		if (ErrorMarker error = Read(parser, next))
			return {error, PARSERSYMBOL::NONE};
		if (next._end)
			return {nullptr, PARSERSYMBOL::ENDOFFILE};
		ErrorMarker error = nullptr;
		if (next._c == '"')
			error = Append(parser, text, '"');
		else if (next._c == c._c && !keepEscape)
			error = Append(parser, text, c._c);
		else
		{
			error = Append(parser, text, c._c);
			if (!error)
				error = AppendRead(parser, text, next);
		}
		if (error)
			return {error, PARSERSYMBOL::NONE};
	}
}

// Takes characters while accept (character, its index in the text) says so;
// the first other one is handed back.
template <typename ACCEPT>
ErrorMarker ReadRun(Parser* parser, ACCEPT accept)
{
	CharRun& text = *parser->_symbolText;
	ReadCharacter c{};
	for (;;)
	{
		Bool ready = false;
		if (ErrorMarker error = PrepareScan(parser, ready))
			return error;
		if (ready)
		{
			Int count = 0;
			const UInt32* at = Buffered(parser, count);
			Int n = 0;
			while (n < count && accept(at[n], text._count + n))
				++n;
			Int taken = 0;
			const ErrorMarker error = AppendRun(parser, text, at, n, taken);
			TakeBuffered(parser, taken);
			if (error)
				return error;
			if (n == count)
				continue;
		}
		if (ErrorMarker error = Read(parser, c))
			return error;
		if (c._end || !accept(c._c, text._count))
			return Unread(parser, c);
		if (ErrorMarker error = Append(parser, text, c._c))
			return error;
	}
}

// Copied in groups of eight characters, the first without a test, the rest
// without a call: the buffer keeps eight characters of room after its end for
// the last group's reads, and the text has room for (count | 7) + 1.
void CopyText(UInt32* to, const UInt32* from, Int count)
{
	_mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
	_mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4)));
	for (Int k = 8; k < count; k += 8) [[unlikely]]
	{
		_mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
		_mm_storeu_si128(reinterpret_cast<__m128i*>(to + k + 4), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k + 4)));
	}
}

// The common symbol read whole from the buffer, with the state the reading
// one character at a time leaves; false, with nothing changed, when the
// symbol needs more than the buffer holds, a line break, a comment, an
// escape, a handed-back character, an error or room in the text. The
// tables decide per character with one load, so that the common symbol
// takes few branches.
[[gnu::always_inline]] inline Bool ReadSymbolInBuffer(Parser* parser, UInt32 flags, PARSERSYMBOL& kind)
{
	if (parser->_handedBack._count > 0)
		return false;
	Int count = 0;
	const UInt32* at = Buffered(parser, count);
	// From here on at[count] is the line break Refill put after the characters.
	if (count == 0)
		return false;
	// Blanks, and line breaks unless they are symbols: a pair of different
	// ones counts one line, and one at the end may pair with the next batch.
	const Bool lineBreaksAreBlanks = (parser->_flags & PARSERFLAGS::NEWLINES) == 0;
	Int i = 0;
	Int lines = 0;
	// One handed back in place was counted, with its pair, when it was read.
	if (parser->_backInBuffer && lineBreaksAreBlanks && IsLineBreak(at[0]))
		i = 1;
	UInt32 c = 0;
	SymbolStart start{};
	for (;;)
	{
		while (at[i] == ' ' || at[i] == '\t')
			++i;
		c = at[i];
		start = SYMBOL_STARTS[flags & UInt32(FLAG_VARIANTS - 1)][ClassIndex(c)];
		if (start._shape != SHAPE::OTHER) [[likely]]
			break;
		// Comments, line breaks that are symbols, a line break whose pair may
		// lie in the next batch, and the end mark are left to the reading
		// one character at a time.
		if (!IsLineBreak(c) || !lineBreaksAreBlanks || i + 1 >= count)
			return false;
		if (IsLineBreak(at[i + 1]) && at[i + 1] != c)
			++i;
		++i;
		++lines;
	}
	Int end = i + 1;
	// x or X continues a number only as the second character of "0x".
	if (c == '0' && start._kind == PARSERSYMBOL::NUMBER && (at[end] | 0x20) == 'x')
		++end;
	const UInt8* bits = parser->_characterBits.data();
	while ((bits[ClassIndex(at[end])] & start._continues) != 0)
		++end;
	const Bool run = start._shape == SHAPE::RUN;
	const Bool quoted = start._shape == SHAPE::QUOTED;
	if (run || quoted)
	{
		// A run ends at a character handed back in place, unless it is a
		// line break (as the end mark is); a quoted text at its closing quote.
		if (run ? IsLineBreak(at[end]) : at[end] != c)
			return false;
	}
	// The other text array, as SwitchText chooses it.
	CharRun* text = quoted ? &parser->_stringText : parser->_symbolText == &parser->_textA ? &parser->_textB : &parser->_textA;
	const Int length = end - i - Int(quoted);
	if (length > parser->_symbolLimit || (length | 7) + 1 > text->_capacity)
		return false;
	CopyText(text->_data, at + i + Int(quoted), length);
	text->_count = length;
	parser->_symbolText = text;
	parser->_symbolFlag = i > 0 || parser->_lineBreakSeen;
	parser->_lineBreakSeen = false;
	parser->_line += lines;
	parser->_scanPosition += end + Int(quoted);
	parser->_backInBuffer = run;
	kind = start._kind;
	return true;
}

// After SwitchText, one character at a time; kept out of line so that the
// common symbol's path stays small.
[[gnu::noinline]] Result<PARSERSYMBOL> ReadSymbolByCharacters(Parser* parser, UInt32 flags)
{
	const Result<Bool> skipped = SkipWhiteSpace(parser);
	if (skipped._error)
		return {skipped._error, PARSERSYMBOL::NONE};
	if (!skipped._value)
		return {nullptr, PARSERSYMBOL::ENDOFFILE};
	parser->_symbolFlag = parser->_symbolFlag || parser->_lineBreakSeen;
	parser->_lineBreakSeen = false;
	ReadCharacter first{};
	if (ErrorMarker error = Read(parser, first))
		return {error, PARSERSYMBOL::NONE};
	if (first._end)
		return {nullptr, PARSERSYMBOL::ENDOFFILE};
	const UInt32 c = first._c;
	CharRun& text = *parser->_symbolText;
	if ((flags & GETSYMBOLFLAGS::NO_NUMBERS) == 0 && IsNumberStart(c))
	{
		if (ErrorMarker error = Append(parser, text, c))
			return {error, PARSERSYMBOL::NONE};
		const ErrorMarker error = ReadRun(parser, [c](UInt32 n, Int at) {
			return IsNumberCharacter(n) || ((n == 'x' || n == 'X') && at == 1 && c == '0');
		});
		return {error, PARSERSYMBOL::NUMBER};
	}
	const UInt8 cls = ClassOf(parser, c);
	if (cls == IDENTIFIER_CLASS)
	{
		if (ErrorMarker error = Append(parser, text, c))
			return {error, PARSERSYMBOL::NONE};
		const ErrorMarker error = ReadRun(parser, [parser](UInt32 n, Int) { return ClassOf(parser, n) == IDENTIFIER_CLASS; });
		return {error, PARSERSYMBOL::IDENTIFIER};
	}
	if ((flags & GETSYMBOLFLAGS::STRINGS) != 0 && (c == '\'' || c == '"'))
		return ReadQuoted(parser, c);
	if (ErrorMarker error = AppendRead(parser, text, first))
		return {error, PARSERSYMBOL::NONE};
	return {nullptr, SYMBOL_STARTS[flags & UInt32(FLAG_VARIANTS - 1)][ClassIndex(c)]._kind};
}

// A symbol handed back, or one the buffer's common case does not cover; out
// of line, so that the common symbol's path stays small.
[[gnu::noinline]] Result<PARSERSYMBOL> GetSymbolSlowly(Parser* parser, UInt32 flags)
{
	if (parser->_unget)
	{
		parser->_unget = false;
		return {nullptr, parser->_symbolType};
	}
	SwitchText(parser);
	const Result<PARSERSYMBOL> read = ReadSymbolByCharacters(parser, flags);
	if (read._error)
		return read;
	parser->_symbolType = read._value;
	if (read._value == PARSERSYMBOL::NEWLINE)
		parser->_lineBreakSeen = true;
	return read;
}

Result<PARSERSYMBOL> GetSymbol(Parser* parser, UInt32 flags)
{
	PARSERSYMBOL kind = PARSERSYMBOL::NONE;
	if (!parser->_unget && ReadSymbolInBuffer(parser, flags, kind)) [[likely]]
	{
		parser->_symbolType = kind;
		return {nullptr, kind};
	}
	return GetSymbolSlowly(parser, flags);
}

// The public form answers 0 at the end as for a NUL, as the interface fixes.
Result<UInt32> ReadChar(Parser* parser)
{
	ReadCharacter c{};
	if (ErrorMarker error = Read(parser, c))
		return {error, 0};
	if (c._partner)
	{
		// The partner is not lost: the next read gives it.
		const ReadCharacter partner{c._partner, 0, false};
		if (ErrorMarker error = Unread(parser, partner))
			return {error, 0};
	}
	return {nullptr, c._end ? 0 : c._c};
}

Result<Bool> SkipLine(Parser* parser, Bool keepText)
{
	if (keepText)
		SwitchText(parser);
	ReadCharacter c{};
	for (;;)
	{
		if (ErrorMarker error = Read(parser, c))
			return {error, false};
		if (c._end)
			return {nullptr, false};
		if (IsLineBreak(c._c))
			break;
		if (keepText)
		{
			if (ErrorMarker error = Append(parser, *parser->_symbolText, c._c))
				return {error, false};
		}
	}
	if ((parser->_flags & PARSERFLAGS::NEWLINES) != 0)
	{
		if (keepText)
			parser->_symbolType = PARSERSYMBOL::NEWLINE;
		return {Unread(parser, c), true};
	}
	for (;;)
	{
		if (ErrorMarker error = Read(parser, c))
			return {error, false};
		if (c._end)
			return {nullptr, false};
		if (!IsLineBreak(c._c) && c._c != ' ' && c._c != '\t')
			return {Unread(parser, c), true};
	}
}

ErrorMarker CheckSymbol(Parser* parser, PARSERSYMBOL expected, UInt32 flags)
{
	const Result<PARSERSYMBOL> read = GetSymbol(parser, flags);
	if (read._error)
		return read._error;
	if (read._value == expected)
		return nullptr;
	const UrlText url(parser->_url);
	return CreateFormattedError(TEXTERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "%s(%lld): symbol #%s required, but %s found.", url.Get(),
		static_cast<long long>(parser->_line), GetParserSymbolName(expected), GetParserSymbolName(read._value));
}

void UngetSymbol(Parser* parser)
{
	parser->_unget = true;
}

PARSERSYMBOL GetSymbolType(const Parser* parser)
{
	return parser->_symbolType;
}

Bool GetSymbolFlag(const Parser* parser)
{
	return parser->_symbolFlag;
}

const CharRun& TextOf(const Parser* parser)
{
	static const CharRun none{};
	return parser->_symbolText ? *parser->_symbolText : none;
}

String* GetSymbolString(const Parser* parser)
{
	String* text = CreateString(TARVO_SOURCE_LOCATION);
	if (!text)
		return nullptr;
	AddReference(text);
	const CharRun& run = TextOf(parser);
	if (SetStringUtf32Chars(text, run._data, run._count))
	{
		ReleaseStringRef(text);
		return nullptr;
	}
	return text;
}

// The number conversion of the String layer on the symbol's text.
template <typename T, Result<T> (*CONVERT)(const String*, Int)>
ErrorMarker GetNumber(Parser* parser, T* out)
{
	*out = T(0);
	if (parser->_symbolType != PARSERSYMBOL::NUMBER)
		return CreateTextError(TEXTERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "invalid symbol");
	String* text = GetSymbolString(parser);
	if (!text)
		return OutOfMemory();
	const Result<T> converted = CONVERT(text, 0);
	ReleaseStringRef(text);
	if (converted._error)
		return converted._error;
	*out = converted._value;
	return nullptr;
}

Result<Int> GetBufferPosition(const Parser* parser)
{
	return {nullptr, BufferPosition(parser)};
}

// Bytes are taken as signed values: only ASCII can match.
Bool IsSymbolText(const Parser* parser, const Char* text)
{
	const CharRun& run = TextOf(parser);
	Int i = 0;
	for (; text && text[i]; ++i)
	{
		if (UChar(text[i]) >= 0x80 || i >= run._count || run._data[i] != UInt32(UChar(text[i])))
			return false;
	}
	return i == run._count;
}

Bool IsSymbolString(const Parser* parser, const String* text)
{
	const CharRun& run = TextOf(parser);
	const Int count = text ? xstring::GetCount(text) : 0;
	if (count != run._count)
		return false;
	for (Int i = 0; i < count; ++i)
	{
		if (xstring::CharAt(text, i) != run._data[i])
			return false;
	}
	return true;
}

Int GetLineNumber(const Parser* parser)
{
	return parser->_line;
}

// Closing -------------------------------------------------------------------------

// The characters not consumed, in input order: handed back (each with its
// pair partner), the buffer's rest and what the reader converted but has
// not delivered.
ErrorMarker CollectUnconsumed(Parser* parser, const HeldInput& held, CharRun& out)
{
	const CharRun& back = parser->_handedBack;
	if (!out.Reserve(back._count + 1))
		return OutOfMemory();
	for (Int i = back._count - 2; i >= 0; i -= 2)
	{
		out._data[out._count++] = back._data[i];
		if (const UInt32 partner = back._data[i + 1])
			out._data[out._count++] = partner;
	}
	if (parser->_backInBuffer)
		out._data[out._count++] = parser->_buffer[parser->_scanPosition];
	const Int left = BufferLeft(parser);
	const Int total = out._count + left + held._convertedCount;
	if (!out.Reserve(total))
		return OutOfMemory();
	if (left > 0)
		std::memcpy(out._data + out._count, parser->_buffer + BufferPosition(parser), size_t(left) * sizeof(UInt32));
	out._count += left;
	if (held._convertedCount > 0)
		std::memcpy(out._data + out._count, held._converted, size_t(held._convertedCount) * sizeof(UInt32));
	out._count = total;
	return nullptr;
}

// The stream goes back to the byte of the first character not consumed.
ErrorMarker Rewind(Parser* parser)
{
	HeldInput held{nullptr, 0, 0};
	if (!GetHeldInput(parser->_reader, held))
		held = {nullptr, 0, 0};
	CharRun characters;
	ErrorMarker error = parser->_buffer ? CollectUnconsumed(parser, held, characters) : nullptr;
	AdapterArray<Char> bytes;
	if (!error && characters._count > 0)
	{
		MatchUtfTextCounterpart(parser->_counterpart, parser->_conversion);
		error = ConvertAll(parser->_counterpart, characters._data, characters._count, MakeArrayAdapter(bytes), characters._count * 4);
	}
	characters.Free();
	if (error)
		return error;
	const Int back = bytes._count + held._unconvertedCount;
	if (back == 0)
		return nullptr;
	const Result<Int> position = parser->_stream->GetPosition();
	if (position._error)
		return position._error;
	return parser->_stream->Seek(position._value - back);
}

ErrorMarker Close(Parser* parser)
{
	ErrorMarker error = nullptr;
	if (parser->_stream && parser->_counterpart && parser->_reader)
		error = Rewind(parser);
	Release(parser->_reader);
	Release(parser->_stream);
	if (parser->_buffer)
		systemMethodTable.Free(std::exchange(parser->_buffer, nullptr));
	parser->_bufferFill = 0;
	parser->_scanPosition = 0;
	parser->_handedBack._count = 0;
	parser->_backInBuffer = false;
	parser->_ended = false;
	return error;
}

void Free(Parser* parser)
{
	static_cast<void>(Close(parser));
	Release(parser->_conversion);
	Release(parser->_counterpart);
	if (String* escapes = std::exchange(parser->_escapes, nullptr))
		ReleaseStringRef(escapes);
	if (parser->_classes)
		systemMethodTable.Free(parser->_classes);
	parser->_handedBack.Free();
	parser->_textA.Free();
	parser->_textB.Free();
	parser->_stringText.Free();
	parser->~IoTextParserObject();
	systemMethodTable.Free(parser);
}

// Without a class table the parser is still made; its initialisation fails.
Parser* Alloc(const SourceLocation* location)
{
	void* block = systemMethodTable.Alloc(Int(sizeof(Parser)), location);
	if (!block)
		return nullptr;
	auto* parser = new (block) Parser();
	parser->_symbolText = &parser->_textA;
	parser->_classes = static_cast<UInt8*>(systemMethodTable.Alloc(CLASS_COUNT, location));
	if (parser->_classes)
		std::memcpy(parser->_classes, CLASSES.data(), CLASSES.size());
	return parser;
}

// Initialisation ---------------------------------------------------------------------

ErrorMarker MakeReader(Parser* parser, StreamConversion* conversion)
{
	if ((parser->_flags & PARSERFLAGS::REWIND_WHEN_DONE) != 0)
	{
		if (!parser->_stream->SeekSupported())
			return xstring::CreateMessageError(illegalStateErrorClass, TARVO_SOURCE_LOCATION, "REWIND_WHEN_DONE set, but stream does not support Seek");
		const Result<void*> counterpart =
			CreateStreamConversion(GetStreamConversionOperations(conversion).GetCounterpart(conversion), nullptr);
		if (counterpart._error)
			return counterpart._error;
		parser->_counterpart = static_cast<StreamConversion*>(counterpart._value);
	}
	const Result<void*> reader = CallObjectFunction<StreamConversionMethods::WrapMethod, Result<void*>>(conversion,
		streamConversionInterfaceDeclaration, StreamConversionMethods::READER_FROM_INPUT_STREAM, Result<void*>{PrivateGetNullReturnError(0), nullptr},
		static_cast<void*>(parser->_stream));
	if (reader._error)
		return reader._error;
	parser->_reader = reader._value;
	return nullptr;
}

ErrorMarker InitStream(Parser* parser, InputStreamInterface* stream, UInt32 flags, const String* escapes, StreamConversion* conversion,
	UInt32 firstSymbolFlags)
{
	if (!stream)
		return xstring::CreateMessageError(nullptrErrorClass, TARVO_SOURCE_LOCATION, "invalid input stream.");
	static_cast<void>(Close(parser));
	Release(parser->_conversion);
	Release(parser->_counterpart);
	AddReference(stream);
	parser->_stream = stream;
	parser->_symbolFlag = true;
	parser->_lineBreakSeen = true;
	parser->_unget = false;
	parser->_flags = flags;
	if (conversion)
	{
		AddReference(conversion);
		parser->_conversion = conversion;
	}
	else
	{
		const Result<void*> made = CreateStreamConversion(Id(DEFAULT_DECODING), nullptr);
		if (made._error)
			return made._error;
		parser->_conversion = static_cast<StreamConversion*>(made._value);
	}
	if (ErrorMarker error = MakeReader(parser, parser->_conversion))
		return error;
	if (escapes)
		AddReference(escapes);
	if (String* old = std::exchange(parser->_escapes, const_cast<String*>(escapes)))
		ReleaseStringRef(old);
	NoteEscapes(parser);
	if (!parser->_classes)
		return OutOfMemory();
	parser->_buffer = static_cast<UInt32*>(systemMethodTable.Alloc((BUFFER_SIZE + COPY_ROOM) * Int(sizeof(UInt32)), TARVO_SOURCE_LOCATION));
	if (!parser->_buffer)
		return OutOfMemory();
	return GetSymbol(parser, firstSymbolFlags)._error;
}

ErrorMarker InitUrl(Parser* parser, const UrlObject* url, UInt32 flags, const String* escapes, StreamConversion* conversion,
	UInt32 firstSymbolFlags)
{
	Url kept(const_cast<UrlObject*>(url));
	const Result<InputStreamInterface*> opened = kept.OpenInputStream(OPENSTREAMFLAGS::NONE);
	if (opened._error)
		return opened._error;
	ErrorMarker error = InitStream(parser, opened._value, flags, escapes, conversion, firstSymbolFlags);
	ReleaseObjectRef(opened._value);
	if (!error)
		parser->_url = std::move(kept);
	return error;
}

ErrorMarker InitFromUrl(Parser* parser, const UrlObject* url, UInt32 flags, const String* escapes, const StreamConversionObject* conversion)
{
	return InitUrl(parser, url, flags, escapes, reinterpret_cast<StreamConversion*>(const_cast<StreamConversionObject*>(conversion)), 0);
}

ErrorMarker InitFromStream(Parser* parser, InputStreamObject* stream, UInt32 flags, const String* escapes, const StreamConversionObject* conversion)
{
	return InitStream(parser, reinterpret_cast<InputStreamInterface*>(stream), flags, escapes,
		reinterpret_cast<StreamConversion*>(const_cast<StreamConversionObject*>(conversion)), 0);
}

// Registration ----------------------------------------------------------------------

void FillParserReferenceOperations(DataTypeOperations& operations)
{
	CountObjectReferences<Parser, &Free>(operations);
	RefuseComparisons(operations);
}

void BuildParserType(DataType* type, const Id& id, InterfaceImplementation* implementation)
{
	BuildInterfaceType(type, id, implementation, &FillParserReferenceOperations);
}

constexpr UInt32 PARSER_INTERFACE_FLAGS = 0x300000;

constexpr UsedEntity USED_ENTITIES[] = {
	{true, "tarvo.UrlInterface#1", "tarvo/url"},
	{false, "tarvo.StreamConversions:utftext.dec", "tarvo/streamconversion"},
	{false, "tarvo.StreamConversionBaseClass", "tarvo/streamconversion"},
};
EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};

constinit StaticImplementation<IoTextParserInterfaceTable, std::size(ioTextParserInterfaceMethodHashes)> parserImpl{};
DataType parserType{Id("uninitialized")};

const bool registered = [] {
	ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT, true);
	IoTextParserInterfaceTable& slots = parserImpl._slots;
	slots.Free = &Free;
	slots.Alloc = &Alloc;
	slots.InitFromUrl = &InitFromUrl;
	slots.InitFromStream = &InitFromStream;
	slots.Close = &Close;
	slots.ReadChar = &ReadChar;
	slots.SkipWhiteSpace = &SkipWhiteSpace;
	slots.SkipLine = &SkipLine;
	slots.GetSymbol = &GetSymbol;
	slots.CheckSymbol = &CheckSymbol;
	slots.UngetSymbol = &UngetSymbol;
	slots.GetSymbolType = &GetSymbolType;
	slots.GetSymbolFlag = &GetSymbolFlag;
	slots.GetSymbolString = &GetSymbolString;
	slots.GetFloat32 = &GetNumber<Float32, &String::ToFloat32>;
	slots.GetFloat64 = &GetNumber<Float64, &String::ToFloat64>;
	slots.GetInt32 = &GetNumber<Int32, &String::ToInt32>;
	slots.GetInt64 = &GetNumber<Int, &String::ToInt64>;
	slots.GetUInt32 = &GetNumber<UInt32, &String::ToUInt32>;
	slots.GetUInt64 = &GetNumber<UInt, &String::ToUInt64>;
	slots.GetBufferPosition = &GetBufferPosition;
	slots.IsSymbolText = &IsSymbolText;
	slots.IsSymbolString = &IsSymbolString;
	slots.GetLineNumber = &GetLineNumber;
	DefineStaticImplementation(parserImpl,
		{"tarvo.IoTextParserInterface#1", "tarvo.IoTextParserInterface", "IoTextParserObjectImpl", PARSER_INTERFACE_FLAGS, &BuildParserType,
			&parserType, nullptr, nullptr},
		ioTextParserInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

struct ReleaseAtExit
{
	~ReleaseAtExit()
	{
		if (IsMemoryStarted())
			return;
		ReleaseEntityId(&parserImpl._record);
		parserType.ReleaseOwnedData();
	}
} releaseAtExit;

} // namespace

ErrorMarker InitTextParserFromUrl(IoTextParserObject* parser, const UrlObject* url, UInt32 flags, const String* escapes,
	const StreamConversionObject* conversion, UInt32 firstSymbolFlags)
{
	return InitUrl(parser, url, flags, escapes, reinterpret_cast<StreamConversion*>(const_cast<StreamConversionObject*>(conversion)), firstSymbolFlags);
}

ErrorMarker InitTextParserFromStream(IoTextParserObject* parser, InputStreamObject* stream, UInt32 flags, const String* escapes,
	const StreamConversionObject* conversion, UInt32 firstSymbolFlags)
{
	return InitStream(parser, reinterpret_cast<InputStreamInterface*>(stream), flags, escapes,
		reinterpret_cast<StreamConversion*>(const_cast<StreamConversionObject*>(conversion)), firstSymbolFlags);
}

void SetTextParserSymbolLimit(IoTextParserObject* parser, Int limit)
{
	parser->_symbolLimit = std::min(limit, MAX_SYMBOL_LENGTH);
}

} // namespace tarvo
