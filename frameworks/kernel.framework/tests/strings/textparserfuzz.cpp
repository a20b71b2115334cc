// Arbitrary bytes through the text parser on a seekable stream that hands
// them out in pieces: the first byte picks the parser's flags and whether a
// backslash escapes, the second the piece size, the rest is the text. Every
// later byte of the text also picks the next call (symbols with either flag,
// the number getters, SkipLine, CheckSymbol, a handed-back symbol), so the
// loop is bounded by the input's length. A rewinding close must leave the
// stream within the text; errors are answers, never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "encodings/conversionfixture.h"
#include "encodings/fuzzstart.h"
#include "implementation/errors/systemerrors.h"
#include "implementation/host/systemservicehooks.h"
#include "implementation/strings/textparser.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/textparser.h"

using namespace tarvo;
using namespace tarvo::conversiontest;

namespace
{

constexpr size_t HEADER = 2;

std::vector<std::string> Pieces(const uint8_t* data, size_t size, size_t piece)
{
	std::vector<std::string> pieces;
	for (size_t at = 0; at < size; at += piece)
		pieces.emplace_back(reinterpret_cast<const char*>(data + at), std::min(piece, size - at));
	return pieces;
}

void Step(IoTextParserObject* parser, uint8_t choice)
{
	const IoTextParserInterfaceTable& t = ioTextParserInterfaceTable;
	Int32 i32 = 0;
	Int i64 = 0;
	UInt32 u32 = 0;
	Float64 f64 = 0;
	switch (choice % 8)
	{
	case 0:
	case 1:
		static_cast<void>(t.GetSymbol(parser, choice / 8 % 4));
		break;
	case 2:
		static_cast<void>(t.GetInt32(parser, &i32));
		static_cast<void>(t.GetInt64(parser, &i64));
		break;
	case 3:
		static_cast<void>(t.GetUInt32(parser, &u32));
		static_cast<void>(t.GetFloat64(parser, &f64));
		break;
	case 4:
		static_cast<void>(t.SkipLine(parser, choice / 8 % 2 != 0));
		break;
	case 5:
		static_cast<void>(t.CheckSymbol(parser, PARSERSYMBOL(choice / 8 % 25), 0));
		break;
	case 6:
		t.UngetSymbol(parser);
		break;
	default:
		if (String* text = t.GetSymbolString(parser))
			ReleaseStringRef(text);
		static_cast<void>(t.IsSymbolText(parser, "a"));
		break;
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
	if (size < HEADER)
		return 0;
	const uint8_t* text = input + HEADER;
	const size_t length = size - HEADER;
	const UInt32 flags = PARSERFLAGS::REWIND_WHEN_DONE | (input[0] & 1 ? PARSERFLAGS::NEWLINES : 0) |
						 (input[0] & 2 ? PARSERFLAGS::KEEP_ESCAPED_ESCAPE : 0);
	String* escapes = nullptr;
	if (input[0] & 4)
	{
		escapes = CreateString(TARVO_SOURCE_LOCATION);
		AddReference(escapes);
		if (SetStringUtf8Chars(escapes, "\\", 1))
			abort();
	}
	StreamDoubles::Reset(Pieces(text, length, 1 + input[1] % 64));
	StreamDoubles::seekable = true;
	IoTextParserObject* parser = ioTextParserInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	if (!parser)
		abort();
	void* stream = StreamDoubles::NewInput();
	const ErrorMarker opened = ioTextParserInterfaceTable.InitFromStream(parser, static_cast<InputStreamObject*>(stream), flags, escapes, nullptr);
	ReleaseObjectRef(stream);
	if (escapes)
		ReleaseStringRef(escapes);
	if (!opened)
	{
		for (size_t i = 0; i < length && ioTextParserInterfaceTable.GetSymbolType(parser) != PARSERSYMBOL::ENDOFFILE; ++i)
		{
			Step(parser, text[i]);
			if (ioTextParserInterfaceTable.GetLineNumber(parser) < 1)
				abort();
		}
		if (!ioTextParserInterfaceTable.Close(parser))
		{
			const Int position = StreamDoubles::Position(nullptr)._value;
			if (position < 0 || position > Int(length))
				abort();
		}
	}
	ReleaseIoTextParserRef(parser);
	// The errors handed over go, so that a run's memory is balanced and the
	// leak check has no cause to scan after it.
	ReleaseRingErrors(&GetSharedErrorRing());
	return 0;
}
