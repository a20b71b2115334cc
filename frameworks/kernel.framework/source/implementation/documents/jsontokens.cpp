// The tokens of the JSON and XML document reader: JSON symbols map one to
// one, XML tags are translated into the tokens the equivalent JSON would
// give, queued in order; a token can be looked past and put back.
#include <cstdio>
#include <cstring>

#include "implementation/documents/datareader_json_impl.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/atformat.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/errorlocation.h"
#include "tarvo/stringrecord.h"

// Turns the symbols of a text parser into one stream of JSON-style tokens, whichever of the two
// formats is read. CurrentToken serves the pending queue first and asks the parser only when the
// queue is drained; AdvanceToken consumes from the same place. The parser stays on a symbol until
// it is advanced, so asking for the current token again gives the same one. XML tags fill the
// queue through ReadXmlTag, which relies on the stack of open elements and on _tokenKind, the kind
// last reported, to place commas and brackets. Queued tokens and open elements each own a
// reference to their text, released when they are consumed or dropped.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// The symbol after a comment must be read with SYMBOLS again, as ReadXmlComment does before it
// returns.
constexpr UInt32 SYMBOLS = GETSYMBOLFLAGS::STRINGS;
constexpr UInt32 COMMENT_SYMBOLS = GETSYMBOLFLAGS::NO_NUMBERS;

// What an open XML element stands for.
constexpr Int32 VALUE_NODE = 1;
// Opened by a tag whose first content, comments aside, is another tag, or by an empty element; its
// children are queued with name and colon.
constexpr Int32 OBJECT_NODE = 4;
// Needs the attribute type="array"; its children are queued without their names.
constexpr Int32 ARRAY_NODE = 6;

ErrorMarker OutOfMemory()
{
	return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
}

// Encodes one character as one to four UTF-8 bytes; true means appended, as a null result of
// AppendCopies is success. U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 |
// 0x2C give E2 82 AC.
Bool AppendUtf8(BaseArray<Char>& bytes, Utf32Char c)
{
	Char units[4];
	Int count = 1;
	if (c < 0x80)
		units[0] = Char(c);
	else if (c < 0x800)
	{
		units[0] = Char(0xC0 | (c >> 6));
		units[1] = Char(0x80 | (c & 0x3F));
		count = 2;
	}
	else if (c < 0x10000)
	{
		units[0] = Char(0xE0 | (c >> 12));
		units[1] = Char(0x80 | ((c >> 6) & 0x3F));
		units[2] = Char(0x80 | (c & 0x3F));
		count = 3;
	}
	else
	{
		units[0] = Char(0xF0 | ((c >> 18) & 0x07));
		units[1] = Char(0x80 | ((c >> 12) & 0x3F));
		units[2] = Char(0x80 | ((c >> 6) & 0x3F));
		units[3] = Char(0x80 | (c & 0x3F));
		count = 4;
	}
	return bytes.AppendCopies(units, count) == nullptr;
}

// A null string equals an empty one, because both count as zero characters.
Bool SameText(const String* a, const String* b)
{
	const Int count = a ? xstring::GetCount(a) : 0;
	if (count != (b ? xstring::GetCount(b) : 0))
		return false;
	for (Int i = 0; i < count; ++i)
		if (xstring::CharAt(a, i) != xstring::CharAt(b, i))
			return false;
	return true;
}

} // namespace

Bool TokenText::Is(const Char* text) const
{
	return strcmp(Get(), text) == 0;
}

// Null gives an empty, still terminated text.
Bool TokenText::Assign(const String* text)
{
	static_cast<void>(_bytes.Resize(0));
	return Append(text);
}

// The bytes end in one zero byte, which is taken off first so that the new characters follow the
// old ones directly, and is put back last. After a false return the terminator may be absent, so
// the text must be assigned anew before it is read.
Bool TokenText::Append(const String* text)
{
	if (!_bytes.IsEmpty())
		static_cast<void>(_bytes.Resize(_bytes.GetCount() - 1));
	const Int count = text ? xstring::GetCount(text) : 0;
	for (Int i = 0; i < count; ++i)
		if (!AppendUtf8(_bytes, xstring::CharAt(text, i)))
			return false;
	return _bytes.Append(Char(0)) != nullptr;
}

// Needs a terminated text of at least count bytes. For "ab--" and 2, the 5 stored bytes shrink to
// 5 - 1 - 2 = 2 and the new terminator gives "ab".
void TokenText::DropLast(Int count)
{
	static_cast<void>(_bytes.Resize(_bytes.GetCount() - 1 - count));
	static_cast<void>(_bytes.Append(Char(0)));
}

ErrorMarker TextReader::ReaderMessage(const Char* text, const Char* first, const Char* second) const
{
	char inner[768];
	FormatAt(inner, Int(sizeof(inner)), text, {first ? first : "", second ? second : ""});
	char line[24];
	snprintf(line, sizeof(line), "%lld", static_cast<long long>(_parser ? ioTextParserInterfaceTable.GetLineNumber(_parser) : 0));
	return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "@ reader (line @): @", {_isXml ? "XML" : "JSON", line, inner});
}

ErrorMarker TextReader::Level::Enter(const Char* where)
{
	if (_reader._depth >= MAX_NESTING_DEPTH)
		return _reader.ReaderMessage(NESTING_TOO_DEEP, where);
	// Counted only after the limit check, and _entered records it, so a refused level leaves the
	// depth unchanged.
	++_reader._depth;
	_entered = true;
	return nullptr;
}

// Called before each item of a list; true means the closing token was found and consumed, false
// that an item should follow. For "[1,2]", index 0 leaves the 1 current, index 1 consumes the
// comma and index 2 consumes the bracket. The value counts only when the error is null.
Result<Bool> TextReader::NextItem(Int index, JSON_SYMBOL close, const Char* commaMessage)
{
	const Result<JSON_SYMBOL> token = CurrentToken();
	if (token._error)
		return {token._error, false};
	if (token._value == close)
		return {AdvanceToken(), true};
	if (index == 0)
		return {nullptr, false};
	if (token._value != JSON_SYMBOL::COMMA)
		return {ReaderMessage(commaMessage), false};
	return {AdvanceToken(), false};
}

ErrorMarker TextReader::ReadParserSymbol(UInt32 flags)
{
	return ioTextParserInterfaceTable.GetSymbol(_parser, flags)._error;
}

// A null text is stored as null and costs no string; CurrentText later hands it out as an empty
// one.
ErrorMarker TextReader::QueueToken(JSON_SYMBOL kind, const Char* text)
{
	String* held = nullptr;
	if (text)
	{
		String::FromCText(held, text);
		if (!held)
			return OutOfMemory();
	}
	// The queue takes over the reference in held; only if the append fails must it be released
	// here.
	if (!_pendingTokens.Append(Token{kind, held}))
	{
		if (held)
			ReleaseStringRef(held);
		return OutOfMemory();
	}
	return nullptr;
}

void TextReader::DropPending()
{
	// Starts at the head because AdvanceToken has already released the texts before it.
	for (Int i = _pendingHead; i < _pendingTokens.GetCount(); ++i)
		if (String* text = _pendingTokens[i]._text)
			ReleaseStringRef(text);
	static_cast<void>(_pendingTokens.Resize(0));
	_pendingHead = 0;
}

void TextReader::DropOpenNodes()
{
	for (const OpenNode& node : _openNodes)
		if (node._name)
			ReleaseStringRef(node._name);
	static_cast<void>(_openNodes.Resize(0));
}

Result<JSON_SYMBOL> TextReader::CurrentToken()
{
	if (_pendingHead < _pendingTokens.GetCount())
	{
		_tokenKind = _pendingTokens[_pendingHead]._kind;
		return {nullptr, _tokenKind};
	}
	return _isXml ? ReadXmlToken() : ReadJsonToken();
}

// The caller owns the returned reference and must release it; null means no string could be made.
String* TextReader::CurrentText()
{
	if (_pendingHead < _pendingTokens.GetCount())
	{
		String* text = _pendingTokens[_pendingHead]._text;
		if (!text)
		{
			String::FromCText(text, "");
			return text;
		}
		AddReference(text);
		return text;
	}
	return ioTextParserInterfaceTable.GetSymbolString(_parser);
}

ErrorMarker TextReader::CurrentText(TokenText& text)
{
	String* current = CurrentText();
	if (!current)
		return OutOfMemory();
	const Bool assigned = text.Assign(current);
	ReleaseStringRef(current);
	return assigned ? nullptr : OutOfMemory();
}

// A queued token's text is converted into _name, which loses its former content; a parser symbol
// is compared in place.
Result<Bool> TextReader::CurrentTextIs(const Char* text)
{
	if (_pendingHead >= _pendingTokens.GetCount())
		return {nullptr, ioTextParserInterfaceTable.IsSymbolText(_parser, text)};
	if (const ErrorMarker error = CurrentText(_name))
		return {error, false};
	return {nullptr, _name.Is(text)};
}

ErrorMarker TextReader::AdvanceToken()
{
	if (_pendingHead < _pendingTokens.GetCount())
	{
		if (String* text = _pendingTokens[_pendingHead]._text)
			ReleaseStringRef(text);
		// Consumed entries stay in front of the head until the queue is drained, then all are
		// cleared at once. PeekFollowingToken uses such a freed slot to put a token back.
		if (++_pendingHead == _pendingTokens.GetCount())
		{
			static_cast<void>(_pendingTokens.Resize(0));
			_pendingHead = 0;
		}
		return nullptr;
	}
	return ReadParserSymbol(SYMBOLS);
}

// Only checks: a matching token stays current, so its text can still be read before advancing.
ErrorMarker TextReader::ExpectToken(JSON_SYMBOL kind)
{
	const Result<JSON_SYMBOL> current = CurrentToken();
	if (current._error)
		return current._error;
	if (current._value == kind)
		return nullptr;
	char line[24];
	snprintf(line, sizeof(line), "%lld", static_cast<long long>(ioTextParserInterfaceTable.GetLineNumber(_parser)));
	return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "JSON reader (line @): Illegal symbol: @, expected @",
		{line, GetJsonSymbolName(current._value), GetJsonSymbolName(kind)});
}

ErrorMarker TextReader::ExpectAndAdvance(JSON_SYMBOL kind)
{
	if (const ErrorMarker error = ExpectToken(kind))
		return error;
	return AdvanceToken();
}

// Steps past the current token, reads the next one and puts the first back in front. With NUMBER
// from the parser and a sibling tag after it, the queue becomes NUMBER, COMMA, STRING, COLON. The
// parser itself is not rewound; it has already moved on when the token put back is consumed.
Result<JSON_SYMBOL> TextReader::PeekFollowingToken()
{
	const Result<JSON_SYMBOL> current = CurrentToken();
	if (current._error)
		return current;
	// Must be taken before advancing, which releases a queued text or moves the parser off the
	// symbol. This reference then passes to the token put back.
	String* text = CurrentText();
	if (!text)
		return {OutOfMemory(), JSON_SYMBOL::ENDOFFILE};
	ErrorMarker error = AdvanceToken();
	Result<JSON_SYMBOL> next{error, JSON_SYMBOL::ENDOFFILE};
	if (!error)
		next = CurrentToken();
	// Put back in front, also after an error, so the token stays current.
	if (_pendingHead > 0)
		_pendingTokens[--_pendingHead] = Token{current._value, text};
	else if (!_pendingTokens.Insert(0, Token{current._value, text}))
	{
		ReleaseStringRef(text);
		return {OutOfMemory(), JSON_SYMBOL::ENDOFFILE};
	}
	// Reading ahead changed _tokenKind to the following token's kind; it has to describe the
	// current token again.
	_tokenKind = current._value;
	return next;
}

// Classifies the parser's symbol without consuming it; only line breaks are skipped.
Result<JSON_SYMBOL> TextReader::ReadJsonToken()
{
	for (;;)
	{
		JSON_SYMBOL kind = JSON_SYMBOL::ENDOFFILE;
		switch (ioTextParserInterfaceTable.GetSymbolType(_parser))
		{
		case PARSERSYMBOL::ENDOFFILE:
			break;
		case PARSERSYMBOL::IDENTIFIER:
			// The two truth values are reported as NUMBER and can be told from digits only by
			// their text. Any other bare word, "null" included, is an error.
			if (!ioTextParserInterfaceTable.IsSymbolText(_parser, "true") && !ioTextParserInterfaceTable.IsSymbolText(_parser, "false"))
				return {ReaderMessage("Illegal character or symbol"), JSON_SYMBOL::ENDOFFILE};
			kind = JSON_SYMBOL::NUMBER;
			break;
		case PARSERSYMBOL::STRING:
			kind = JSON_SYMBOL::STRING;
			break;
		case PARSERSYMBOL::NUMBER:
			kind = JSON_SYMBOL::NUMBER;
			break;
		case PARSERSYMBOL::NEWLINE:
			if (const ErrorMarker error = ReadParserSymbol(SYMBOLS))
				return {error, JSON_SYMBOL::ENDOFFILE};
			continue;
		case PARSERSYMBOL::CURLYBRACKET_OPEN:
			kind = JSON_SYMBOL::STRUCT_OPEN;
			break;
		case PARSERSYMBOL::CURLYBRACKET_CLOSE:
			kind = JSON_SYMBOL::STRUCT_CLOSE;
			break;
		case PARSERSYMBOL::SQUAREBRACKET_OPEN:
			kind = JSON_SYMBOL::ARRAY_OPEN;
			break;
		case PARSERSYMBOL::SQUAREBRACKET_CLOSE:
			kind = JSON_SYMBOL::ARRAY_CLOSE;
			break;
		case PARSERSYMBOL::COMMA:
			kind = JSON_SYMBOL::COMMA;
			break;
		case PARSERSYMBOL::COLON:
			kind = JSON_SYMBOL::COLON;
			break;
		default:
			return {ReaderMessage("Illegal character or symbol"), JSON_SYMBOL::ENDOFFILE};
		}
		_tokenKind = kind;
		return {nullptr, kind};
	}
}

// Loops until there is a token to report, since a comment or the tags around a plain value may
// queue nothing. For <a><b>1</b><c>2</c></a> the tokens are those of {"b":1,"c":2}; the root's
// name is dropped.
Result<JSON_SYMBOL> TextReader::ReadXmlToken()
{
	for (;;)
	{
		const PARSERSYMBOL symbol = ioTextParserInterfaceTable.GetSymbolType(_parser);
		if (symbol == PARSERSYMBOL::ENDOFFILE)
		{
			_tokenKind = JSON_SYMBOL::ENDOFFILE;
			return {nullptr, _tokenKind};
		}
		// When set, the "<" was already consumed while looking into the parent element, and the
		// parser stands on what follows it.
		if (!_afterOpenAngle)
		{
			// ENDOFFILE stands for "no content" here, as the real end of input has returned above.
			JSON_SYMBOL content = JSON_SYMBOL::ENDOFFILE;
			if (symbol == PARSERSYMBOL::IDENTIFIER &&
				(ioTextParserInterfaceTable.IsSymbolText(_parser, "true") || ioTextParserInterfaceTable.IsSymbolText(_parser, "false")))
				content = JSON_SYMBOL::NUMBER;
			else if (symbol == PARSERSYMBOL::STRING)
				content = JSON_SYMBOL::STRING;
			else if (symbol == PARSERSYMBOL::NUMBER)
				content = JSON_SYMBOL::NUMBER;
			else if (symbol != PARSERSYMBOL::ILLEGAL || !ioTextParserInterfaceTable.IsSymbolText(_parser, "<"))
				return {ReaderMessage("Expected '<'"), JSON_SYMBOL::ENDOFFILE};
			if (content != JSON_SYMBOL::ENDOFFILE)
			{
				_tokenKind = content;
				return {nullptr, content};
			}
			if (const ErrorMarker error = ReadParserSymbol(SYMBOLS))
				return {error, JSON_SYMBOL::ENDOFFILE};
		}
		// Cleared before the call, because ReadXmlTag may set it again for the first child.
		_afterOpenAngle = false;
		if (const ErrorMarker error = ReadXmlTag())
			return {error, JSON_SYMBOL::ENDOFFILE};
		if (_pendingHead < _pendingTokens.GetCount())
		{
			_tokenKind = _pendingTokens[_pendingHead]._kind;
			return {nullptr, _tokenKind};
		}
	}
}

// Entered on the symbol after "<" with the queue drained. Queues the tokens for one tag in the
// order comma, name, colon, bracket, and leaves the parser after the ">", or after the "<" of a
// first child with _afterOpenAngle set.
ErrorMarker TextReader::ReadXmlTag()
{
	PARSERSYMBOL symbol = ioTextParserInterfaceTable.GetSymbolType(_parser);
	const Bool endTag = symbol == PARSERSYMBOL::SLASH;
	if (endTag)
	{
		if (const ErrorMarker error = ReadParserSymbol(SYMBOLS))
			return error;
	}
	else if (symbol == PARSERSYMBOL::ILLEGAL && ioTextParserInterfaceTable.IsSymbolText(_parser, "!"))
		return ReadXmlComment();
	if (ioTextParserInterfaceTable.GetSymbolType(_parser) != PARSERSYMBOL::IDENTIFIER)
		return ReaderMessage("Expected node name");
	// Held until the element is closed.
	String* name = ioTextParserInterfaceTable.GetSymbolString(_parser);
	if (!name)
		return OutOfMemory();
	// Every exit from here on goes through finish, which gives back this method's own reference to
	// the name; messages are built before the call, while the name is still held.
	const auto finish = [name](ErrorMarker error) {
		ReleaseStringRef(name);
		return error;
	};
	if (const ErrorMarker error = ReadParserSymbol(SYMBOLS))
		return finish(error);
	Bool isArray = false;
	// At most one attribute is accepted. Its name may be anything, but only type="array" has an
	// effect.
	if (ioTextParserInterfaceTable.GetSymbolType(_parser) == PARSERSYMBOL::IDENTIFIER)
	{
		const Bool typeAttribute = ioTextParserInterfaceTable.IsSymbolText(_parser, "type");
		if (const ErrorMarker error = ReadParserSymbol(SYMBOLS))
			return finish(error);
		if (ioTextParserInterfaceTable.GetSymbolType(_parser) != PARSERSYMBOL::EQUAL)
			return finish(ReaderMessage("Expected '='"));
		if (const ErrorMarker error = ReadParserSymbol(SYMBOLS))
			return finish(error);
		if (ioTextParserInterfaceTable.GetSymbolType(_parser) != PARSERSYMBOL::STRING)
			return finish(ReaderMessage("Expected string"));
		isArray = typeAttribute && ioTextParserInterfaceTable.IsSymbolText(_parser, "array");
		if (const ErrorMarker error = ReadParserSymbol(SYMBOLS))
			return finish(error);
	}
	const Bool emptyElement = ioTextParserInterfaceTable.GetSymbolType(_parser) == PARSERSYMBOL::SLASH;
	if (emptyElement)
		if (const ErrorMarker error = ReadParserSymbol(SYMBOLS))
			return finish(error);
	if (ioTextParserInterfaceTable.GetSymbolType(_parser) != PARSERSYMBOL::ILLEGAL || !ioTextParserInterfaceTable.IsSymbolText(_parser, ">"))
		return finish(ReaderMessage("Expected '>'"));
	if (const ErrorMarker error = ReadParserSymbol(SYMBOLS))
		return finish(error);
	if (!endTag)
	{
		// Checked before the element is added, so the stack holds at most MAX_NESTING_DEPTH + 2
		// elements.
		if (_openNodes.GetCount() > MAX_NESTING_DEPTH + 1)
		{
			TokenText text;
			return finish(text.Assign(name) ? ReaderMessage(NESTING_TOO_DEEP, text.Get()) : OutOfMemory());
		}
		if (!_openNodes.IsEmpty())
		{
			// A comma is due unless the last reported token opened the parent, which makes this
			// its first child.
			if (_tokenKind != JSON_SYMBOL::STRUCT_OPEN && _tokenKind != JSON_SYMBOL::ARRAY_OPEN)
				if (const ErrorMarker error = QueueToken(JSON_SYMBOL::COMMA))
					return finish(error);
			if (_openNodes[_openNodes.GetCount() - 1]._kind != ARRAY_NODE)
			{
				AddReference(name);
				if (!_pendingTokens.Append(Token{JSON_SYMBOL::STRING, name}))
				{
					ReleaseStringRef(name);
					return finish(OutOfMemory());
				}
				if (const ErrorMarker error = QueueToken(JSON_SYMBOL::COLON))
					return finish(error);
			}
		}
		Int32 kind = VALUE_NODE;
		if (emptyElement)
			kind = isArray ? ARRAY_NODE : OBJECT_NODE;
		else
		{
			// A value element holds content; an element with children holds markup.
			for (;;)
			{
				// The kind depends on what follows the tag, so comments are skipped until content
				// or another tag shows up. <x></x> also counts as an object, since its end tag
				// begins with "<".
				if (ioTextParserInterfaceTable.GetSymbolType(_parser) != PARSERSYMBOL::ILLEGAL ||
					!ioTextParserInterfaceTable.IsSymbolText(_parser, "<"))
					break;
				if (const ErrorMarker error = ReadParserSymbol(SYMBOLS))
					return finish(error);
				if (ioTextParserInterfaceTable.GetSymbolType(_parser) != PARSERSYMBOL::ILLEGAL ||
					!ioTextParserInterfaceTable.IsSymbolText(_parser, "!"))
				{
					_afterOpenAngle = true;
					kind = isArray ? ARRAY_NODE : OBJECT_NODE;
					break;
				}
				if (const ErrorMarker error = ReadXmlComment())
					return finish(error);
			}
		}
		if (kind != VALUE_NODE)
			if (const ErrorMarker error = QueueToken(kind == ARRAY_NODE ? JSON_SYMBOL::ARRAY_OPEN : JSON_SYMBOL::STRUCT_OPEN))
				return finish(error);
		// The open element needs a reference of its own, as finish releases the local one.
		AddReference(name);
		if (!_openNodes.Append(OpenNode{kind, name}))
		{
			ReleaseStringRef(name);
			return finish(OutOfMemory());
		}
		// An empty element goes on to the closing code below, so <x/> queues STRUCT_OPEN and
		// STRUCT_CLOSE in one call.
		if (!emptyElement)
			return finish(nullptr);
	}
	// An end tag, or the end of an empty-element tag, closes the innermost element.
	const OpenNode* open = _openNodes.IsEmpty() ? nullptr : &_openNodes[_openNodes.GetCount() - 1];
	if (!open || !SameText(open->_name, name))
	{
		TokenText openText;
		TokenText endText;
		if ((open && !openText.Assign(open->_name)) || !endText.Assign(name))
			return finish(OutOfMemory());
		return finish(ReaderMessage("Illegal node mismatch: '@' and '@'", openText.Get(), endText.Get()));
	}
	// Copied before the stack shrinks, because open points into it.
	const Int32 kind = open->_kind;
	ReleaseStringRef(open->_name);
	static_cast<void>(_openNodes.Resize(_openNodes.GetCount() - 1));
	if (kind != VALUE_NODE)
		if (const ErrorMarker error = QueueToken(kind == ARRAY_NODE ? JSON_SYMBOL::ARRAY_CLOSE : JSON_SYMBOL::STRUCT_CLOSE))
			return finish(error);
	return finish(nullptr);
}

// Entered on the "!". Gathers the text in _comment, where it remains until the next comment
// replaces it, and moves to the first symbol after the ">".
ErrorMarker TextReader::ReadXmlComment()
{
	for (Int i = 0; i < 2; ++i)
	{
		if (const ErrorMarker error = ioTextParserInterfaceTable.CheckSymbol(_parser, PARSERSYMBOL::ILLEGAL, COMMENT_SYMBOLS))
			return error;
		if (!ioTextParserInterfaceTable.IsSymbolText(_parser, "-"))
			return ReaderMessage("Comment doesn't start with '<!--'");
	}
	TokenText& text = _comment;
	if (!text.Assign(nullptr))
		return OutOfMemory();
	for (;;)
	{
		const Result<PARSERSYMBOL> symbol = ioTextParserInterfaceTable.GetSymbol(_parser, COMMENT_SYMBOLS);
		if (symbol._error)
			return symbol._error;
		// A comment the input cuts off never ends.
		if (symbol._value == PARSERSYMBOL::ENDOFFILE)
			return ReaderMessage("Comment doesn't end with '-->'");
		if (symbol._value == PARSERSYMBOL::ILLEGAL && ioTextParserInterfaceTable.IsSymbolText(_parser, ">"))
			break;
		// The closing dashes are gathered like any other piece and cut off at the end.
		String* piece = ioTextParserInterfaceTable.GetSymbolString(_parser);
		const Bool appended = piece && text.Append(piece);
		if (piece)
			ReleaseStringRef(piece);
		if (!appended)
			return OutOfMemory();
	}
	if (const ErrorMarker error = ReadParserSymbol(SYMBOLS))
		return error;
	const Int length = text.GetLength();
	// The length test comes first so that the pointer cannot fall before the text. For <!--ab-->
	// the gathered "ab--" has length 4, passes, and is cut to "ab".
	if (length < 2 || strcmp(text.Get() + length - 2, "--") != 0)
		return ReaderMessage("Comment doesn't end with '-->'");
	text.DropLast(2);
	return nullptr;
}

} // namespace tarvo
