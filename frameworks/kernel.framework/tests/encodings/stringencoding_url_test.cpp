// The four registered URL forms: the keep sets, escapes and pass-throughs,
// the refusals, an escape held back at the end of a block, the pieces of
// 1024 and every character's round trip.
#include "encodings/codecrun.h"

namespace tarvo::conversiontest
{
namespace
{

class UrlCodecs : public CodecFixture
{
protected:
	// The round trip test pairs both arrays by index, so the forms must stand in the same order in
	// each.
	static constexpr const char* ENCODERS[] = {"string.url.enc", "string.url32.enc", "string.urlpath.enc", "string.urlquery.enc"};
	static constexpr const char* DECODERS[] = {"string.url.dec", "string.url32.dec", "string.urlpath.dec", "string.urlquery.dec"};
};

TEST_F(UrlCodecs, VectorsAndRefusals)
{
	const ObjectInterfaceDeclaration* argument = &illegalArgumentErrorInterfaceDeclaration;
	const ObjectInterfaceDeclaration* state = &illegalStateErrorInterfaceDeclaration;
	// The same inputs show how the forms differ: urlpath keeps the slash but escapes = and &,
	// urlquery keeps = and &, and url escapes all three.
	std::vector<CodecRow> rows = {
		{"string.url.enc", Values("a b+c"), true, Values("a%20b%2Bc")},
		{"string.url.enc", Values("100%"), true, Values("100%25")},
		{"string.urlpath.enc", Values("/a/b c"), true, Values("/a/b%20c")},
		{"string.url.enc", Values("/a/b c"), true, Values("%2Fa%2Fb%20c")},
		{"string.urlquery.enc", Values("x=1&y=2"), true, Values("x=1&y=2")},
		{"string.url.enc", Values("x=1&y=2"), true, Values("x%3D1%26y%3D2")},
		{"string.urlpath.enc", Values("x=1&y"), true, Values("x%3D1%26y")},
		{"string.url32.enc", Values("a b"), false, Values("a%20b")},
		{"string.url32.dec", {0x20AC, '%', '4', '1'}, true, {0x20AC, 'A'}},
	};
	for (const char* encoder : ENCODERS)
	{
		const std::string kept = "-._~09AZaz";
		rows.push_back({encoder, Values(kept), true, Values(kept)});
		rows.push_back({encoder, {0x00, 0x7F, 0xE9, 0xFF}, true, Values("%00%7F%E9%FF")});
		rows.push_back({encoder, {}, true, {}});
		rows.push_back({encoder, {0x100}, true, {}, 0, argument, "URL code 256 outside 0..255 range at index [0]"});
		// An escape holds one byte, so codes above 255 are refused. The 'a' before the refused
		// code is not output, and the index counts from the start of the input.
		rows.push_back({encoder, {'a', 0x20AC}, false, {}, 0, argument, "URL code 8364 outside 0..255 range at index [1]"});
	}
	for (const char* decoder : DECODERS)
	{
		rows.push_back({decoder, Values("%41%62c"), true, Values("Abc")});
		// Hex digits are read in either case, and a plus stays a plus instead of becoming a space.
		rows.push_back({decoder, Values("%e9%E9+%2B/"), true, {0xE9, 0xE9, '+', '+', '/'}});
		rows.push_back({decoder, {0xC3, 0xA9}, true, {0xC3, 0xA9}});
		// While more input may come, an unfinished escape is held back: 2 of the 4 characters are
		// consumed. In the next row the G is not judged until a second digit position is filled.
		rows.push_back({decoder, Values("ab%4"), false, Values("ab"), 2});
		rows.push_back({decoder, Values("ab%G"), false, Values("ab"), 2});
		rows.push_back({decoder, Values("%"), false, {}, 0});
		rows.push_back({decoder, {}, true, {}});
		// At the end of input the same tail is an error, and the staged "ab" is not output either.
		rows.push_back({decoder, Values("ab%4"), true, {}, 0, state, "2 byte hex value expected but stream too short"});
		rows.push_back({decoder, Values("%G1"), false, {}, 0, state, "not a hex value"});
		rows.push_back({decoder, Values("%1G"), true, {}, 0, state, "not a hex value"});
	}
	ExpectRows(rows);
}

TEST_F(UrlCodecs, EscapesGoInPiecesOf1024)
{
	const CodecCall call = CallCodec(Codec("string.url.enc"), std::vector<UInt32>(1000, ' '), true);
	EXPECT_EQ(call.consumed, 1000);
	EXPECT_EQ(call.insertions, (std::vector<Int>{1024, 1024, 952}));
	ASSERT_EQ(call.output.size(), 3000u);
	// 341 whole escapes fill 1023 places, so the first append ends with the % of the next escape
	// and the second append opens with its 20.
	EXPECT_EQ(std::vector<UInt32>(call.output.begin() + 1023, call.output.begin() + 1026), Values("%20")) << "an escape across two appends";
}

TEST_F(UrlCodecs, EverySplitGivesTheResultOfOneCall)
{
	// Each text ends in a refusal: a % in place of a digit, a cut escape, and a G as first digit.
	// Wherever the split falls, holding back must not change that outcome.
	for (const char* decoder : DECODERS)
		for (const std::string& text : {std::string("a%41b%e9%%2"), std::string("%4"), std::string("x%G1")})
			ExpectEverySplitAgrees(decoder, Values(text));
}

TEST_F(UrlCodecs, EveryCharacterSurvivesTheRoundTrip)
{
	for (size_t i = 0; i < std::size(ENCODERS); ++i)
		ExpectRoundTrip(ENCODERS[i], DECODERS[i], Range(0, 255));
}

} // namespace
} // namespace tarvo::conversiontest
