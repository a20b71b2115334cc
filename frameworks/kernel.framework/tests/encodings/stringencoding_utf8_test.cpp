// The registered UTF-8 codec: its vectors and refusals, the carry of a cut
// sequence, the staged appends, every split of a text, the round trip of
// every scalar value, and Strings of 8- and 16-bit characters encoded with it.
#include <iterator>
#include <random>
#include <string>
#include <utility>

#include "encodings/conversionfixture.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/cpuid.h"

namespace tarvo::conversiontest
{
namespace
{

class Utf8Codec : public ConversionFixture
{
protected:
	struct Outcome
	{
		ErrorMarker error;
		Int consumed;
		Bool done;
	};

	template <typename SOURCE, typename DESTINATION>
	static Outcome Call(StreamConversion* conversion, const std::vector<SOURCE>& source, std::vector<DESTINATION>& out, Bool final)
	{
		AdapterArray<std::conditional_t<sizeof(DESTINATION) == 1, Char, UInt32>> array;
		Bool done = false;
		const ConvertResult result = Operations(conversion).ConvertImpl(conversion, source.empty() ? nullptr : source.data(), Int(source.size()),
			MakeArrayAdapter(array), 10000, final, done);
		out.assign(array._data, array._data + array._count);
		return {result._error, result._consumed, done};
	}
};

TEST_F(Utf8Codec, EncoderVectorsAndRefusals)
{
	struct Case
	{
		std::vector<UInt32> codePoints;
		std::vector<UChar> bytes;
		std::string message;
	};
	const Case cases[] = {
		{{0x41, 0xE9, 0x20AC, 0x1F600, 0x10FFFF, 0}, {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 0xF4, 0x8F, 0xBF, 0xBF, 0x00}, ""},
		{{0x41, 0x42, 0x43, 0xD800}, {}, "Forbidden UTF-8 code 55296 at index [3]"},
		{{0x110000}, {}, "Forbidden UTF-8 code 1114112 at index [0]"},
		{{0xFFFFFFFF}, {}, "Forbidden UTF-8 code 4294967295 at index [0]"},
		{{0x41, 0xDFFF}, {}, "Forbidden UTF-8 code 57343 at index [1]"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.message);
		std::vector<UChar> out;
		const Outcome outcome = Call(GetUtf8Encoder(), c.codePoints, out, true);
		EXPECT_EQ(out, c.bytes);
		if (c.message.empty())
		{
			EXPECT_EQ(outcome.error, nullptr);
			EXPECT_EQ(outcome.consumed, Int(c.codePoints.size()));
			EXPECT_TRUE(outcome.done);
			continue;
		}
		EXPECT_TRUE(IsErrorOf(outcome.error, illegalArgumentErrorInterfaceDeclaration));
		EXPECT_EQ(MessageOf(outcome.error), c.message);
		EXPECT_EQ(outcome.consumed, 0);
		EXPECT_FALSE(outcome.done);
	}
}

// The encoding rules, one code point at a time.
std::vector<UChar> ReferenceEncode(const std::vector<UInt32>& codePoints)
{
	std::vector<UChar> bytes;
	for (const UInt32 c : codePoints)
		if (c < 0x80)
			bytes.push_back(UChar(c));
		else if (c < 0x800)
			bytes.insert(bytes.end(), {UChar(0xC0 | (c >> 6)), UChar(0x80 | (c & 0x3F))});
		else if (c < 0x10000)
			bytes.insert(bytes.end(), {UChar(0xE0 | (c >> 12)), UChar(0x80 | ((c >> 6) & 0x3F)), UChar(0x80 | (c & 0x3F))});
		else
			bytes.insert(bytes.end(),
				{UChar(0xF0 | (c >> 18)), UChar(0x80 | ((c >> 12) & 0x3F)), UChar(0x80 | ((c >> 6) & 0x3F)), UChar(0x80 | (c & 0x3F))});
	return bytes;
}

TEST_F(Utf8Codec, AsciiRunsOfEveryLengthBesideWiderAndRefusedCodePoints)
{
	// Wider code points just above ASCII, and ones whose low byte alone would pass for ASCII.
	for (const UInt32 wider : {0x80u, 0xFFu, 0x7FFu, 0x800u, 0x17Fu, 0xFFFFu, 0x10000u, 0x1007Fu, 0x10FFFFu})
		for (size_t before = 0; before <= 40; ++before)
		{
			std::vector<UInt32> codePoints;
			for (size_t k = 0; k < before; ++k)
				codePoints.push_back(k % 2 ? 0x7F : UInt32('a' + k % 26));
			codePoints.push_back(wider);
			codePoints.insert(codePoints.end(), 40 - before, 'z');
			std::vector<UChar> out;
			const Outcome outcome = Call(GetUtf8Encoder(), codePoints, out, true);
			EXPECT_EQ(outcome.error, nullptr);
			EXPECT_EQ(out, ReferenceEncode(codePoints)) << std::hex << wider << std::dec << " after " << before;
		}
	for (const UInt32 refused : {0xD800u, 0x110000u, 0xFFFFFF41u, 0x80000020u})
		for (const size_t before : {size_t(0), size_t(15), size_t(16), size_t(17), size_t(33), size_t(1030)})
		{
			std::vector<UInt32> codePoints(before, 'a');
			codePoints.push_back(refused);
			codePoints.insert(codePoints.end(), 20, 'b');
			std::vector<UChar> out;
			const Outcome outcome = Call(GetUtf8Encoder(), codePoints, out, true);
			EXPECT_EQ(MessageOf(outcome.error), "Forbidden UTF-8 code " + std::to_string(refused) + " at index [" + std::to_string(before) + "]");
			EXPECT_EQ(outcome.consumed, 0);
		}
	// A long mixed text still goes out in pieces of 1024.
	std::vector<UInt32> mixed;
	for (size_t k = 0; mixed.size() < 3000; ++k)
		mixed.push_back(k % 37 == 36 ? 0x20AC : UInt32('a' + k % 26));
	CountingAdapter<Char> bytes;
	Bool done = false;
	const ConvertResult result =
		Operations(GetUtf8Encoder()).ConvertImpl(GetUtf8Encoder(), mixed.data(), Int(mixed.size()), bytes._adapter, 10000, true, done);
	EXPECT_EQ(result._error, nullptr);
	const Int total = Int(ReferenceEncode(mixed).size());
	EXPECT_EQ(bytes._insertions, (std::vector<Int>{1024, 1024, 1024, total - 3072}));
}

TEST_F(Utf8Codec, RandomTextsOfEveryMixOfSequenceLengths)
{
	// The widest sequence length a text may hold: blocks of one- and two-byte
	// sequences only are written differently from blocks with longer ones.
	const UInt32 lowest[] = {0, 0x80, 0x800, 0x10000};
	const UInt32 highest[] = {0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
	std::mt19937 random(67);
	// Short sequences are packed by a byte shuffle where the processor has it.
	const Bool saved = cpuFeatureFlags.sse41;
	for (const Bool shuffle : {false, true})
		for (Int widest = 1; widest <= 4 && (!shuffle || __builtin_cpu_supports("ssse3")); ++widest)
			for (int text = 0; text < 200; ++text)
			{
				cpuFeatureFlags.sse41 = shuffle;
				std::vector<UInt32> codePoints(random() % 100);
				for (UInt32& c : codePoints)
				{
					const size_t length = random() % 3 == 0 ? random() % size_t(widest) : 0;
					c = lowest[length] + UInt32(random() % (highest[length] - lowest[length] + 1));
					if (c >= 0xD800 && c <= 0xDFFF)
						c = 0xE000;
				}
				std::vector<UChar> out;
				const Outcome outcome = Call(GetUtf8Encoder(), codePoints, out, true);
				cpuFeatureFlags.sse41 = saved;
				EXPECT_EQ(outcome.error, nullptr);
				ASSERT_EQ(out, ReferenceEncode(codePoints)) << "widest " << widest << ", text " << text << (shuffle ? ", byte shuffle" : "");
			}
}

TEST_F(Utf8Codec, ARefusalKeepsTheWholePiecesBeforeIt)
{
	// Two bytes per code point before the refused one: every 1024 staged go
	// out at once, the bytes staged after the last whole piece are dropped.
	for (const size_t before : {size_t(500), size_t(511), size_t(512), size_t(515), size_t(527), size_t(1100)})
		for (const size_t after : {size_t(0), size_t(7), size_t(40)})
		{
			std::vector<UInt32> codePoints(before, 0xE9);
			codePoints.push_back(0xDC00);
			codePoints.insert(codePoints.end(), after, 0xE9);
			CountingAdapter<Char> bytes;
			Bool done = false;
			const ConvertResult result = Operations(GetUtf8Encoder())
											 .ConvertImpl(GetUtf8Encoder(), codePoints.data(), Int(codePoints.size()), bytes._adapter, 10000, true, done);
			EXPECT_EQ(MessageOf(result._error), "Forbidden UTF-8 code 56320 at index [" + std::to_string(before) + "]");
			EXPECT_EQ(bytes._insertions, std::vector<Int>(2 * before / 1024, 1024)) << before << " before, " << after << " after";
			EXPECT_FALSE(done);
		}
}

TEST_F(Utf8Codec, DecoderVectorsCarriesAndRefusals)
{
	struct Case
	{
		std::string bytes;
		Bool final;
		Int consumed;
		std::vector<UInt32> codePoints;
		const ObjectInterfaceDeclaration* error;
		std::string message;
	};
	const ObjectInterfaceDeclaration* argument = &illegalArgumentErrorInterfaceDeclaration;
	const ObjectInterfaceDeclaration* state = &illegalStateErrorInterfaceDeclaration;
	const Case cases[] = {
		{"\xC0\x80", true, 2, {0}, nullptr, ""},
		{"\xED\xA0\x80", true, 3, {0xD800}, nullptr, ""},
		{"\xF4\x90\x80\x80", true, 4, {0x110000}, nullptr, ""},
		{"\xF7\xBF\xBF\xBF", true, 4, {0x1FFFFF}, nullptr, ""},
		{"\xC3\x41", true, 2, {0xC1}, nullptr, ""},
		{"\xEF\xBB\xBF\x41", true, 4, {0xFEFF, 0x41}, nullptr, ""},
		{"A\xE2\x82", false, 1, {0x41}, nullptr, ""},
		{"\xE2\x82", false, 0, {}, nullptr, ""},
		{"\xE2\x82\xAC", false, 3, {0x20AC}, nullptr, ""},
		{"", false, 0, {}, nullptr, ""},
		{"", true, 0, {}, nullptr, ""},
		{"A\xE2\x82", true, 0, {}, state, "3 byte value expected but stream too short"},
		{"A\xC3", true, 0, {}, state, "2 byte value expected but stream too short"},
		{"\xF0\x9F\x98", true, 0, {}, state, "4 byte value expected but stream too short"},
		{"\x80", true, 0, {}, argument, "unknown UTF8 code"},
		{"A\xBF", false, 0, {}, argument, "unknown UTF8 code"},
		{"A\xF8", false, 0, {}, argument, "unknown UTF8 code"},
		{"\xFF" "A", true, 0, {}, argument, "unknown UTF8 code"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(::testing::PrintToString(c.bytes) + (c.final ? " final" : ""));
		std::vector<UInt32> out;
		const Outcome outcome = Call(GetUtf8Decoder(), Bytes(c.bytes), out, c.final);
		EXPECT_EQ(outcome.consumed, c.consumed);
		EXPECT_EQ(out, c.codePoints);
		if (c.error)
		{
			EXPECT_TRUE(IsErrorOf(outcome.error, *c.error));
			EXPECT_EQ(MessageOf(outcome.error), c.message);
			EXPECT_FALSE(outcome.done);
		}
		else
		{
			EXPECT_EQ(outcome.error, nullptr);
			EXPECT_EQ(outcome.done, c.final) << "finished only with the end of input";
		}
	}
}

TEST_F(Utf8Codec, OutputIsAppendedInPiecesOf1024AndAFailureKeepsTheAppendedPieces)
{
	{
		CountingAdapter<Char> bytes;
		const std::vector<UInt32> ascii(1025, 'a');
		Bool done = false;
		const ConvertResult result =
			Operations(GetUtf8Encoder()).ConvertImpl(GetUtf8Encoder(), ascii.data(), 1025, bytes._adapter, 10000, true, done);
		EXPECT_EQ(result._error, nullptr);
		EXPECT_EQ(bytes._insertions, (std::vector<Int>{1024, 1}));
	}
	{
		CountingAdapter<UInt32> codePoints;
		const std::string ascii(2048, 'a');
		Bool done = false;
		const ConvertResult result =
			Operations(GetUtf8Decoder()).ConvertImpl(GetUtf8Decoder(), ascii.data(), 2048, codePoints._adapter, 10000, true, done);
		EXPECT_EQ(result._error, nullptr);
		EXPECT_EQ(codePoints._insertions, (std::vector<Int>{1024, 1024}));
	}
	{
		CountingAdapter<UInt32> codePoints;
		const std::string text = std::string(1500, 'a') + "\xE2\x82";
		Bool done = false;
		const ConvertResult result =
			Operations(GetUtf8Decoder()).ConvertImpl(GetUtf8Decoder(), text.data(), Int(text.size()), codePoints._adapter, 10000, true, done);
		EXPECT_NE(result._error, nullptr);
		EXPECT_EQ(result._consumed, 0);
		EXPECT_FALSE(done);
		EXPECT_EQ(codePoints._insertions, (std::vector<Int>{1024})) << "the staged rest is dropped";
	}
}

// The sequence rules spelt out one byte at a time: the code points up to
// the first refused lead or cut sequence, and that sequence's length (-1
// when there is none).
std::pair<std::vector<UInt32>, Int> ReferenceDecode(const std::string& text)
{
	std::vector<UInt32> codePoints;
	for (size_t p = 0; p < text.size();)
	{
		const UInt32 lead = UChar(text[p]);
		const Int length = lead < 0x80 ? 1 : lead < 0xC0 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 0;
		if (length == 0 || p + size_t(length) > text.size())
			return {codePoints, length};
		UInt32 value = lead & (0xFFu >> (length + (length > 1 ? 1 : 0)));
		for (Int k = 1; k < length; ++k)
			value = (value << 6) | (UChar(text[p + size_t(k)]) & 0x3F);
		codePoints.push_back(value);
		p += size_t(length);
	}
	return {codePoints, -1};
}

// ASCII runs of every length beside sequences of each length, lenient ones
// and, now and then, a refused lead or a cut sequence at the end: the
// code points, the refusal and the pieces of 1024 match the rules.
TEST_F(Utf8Codec, MixedTextsDecodeAsTheRulesSayInPiecesOf1024)
{
	const char* const pieces[] = {"\xC3\xA9", "\xD0\x96", "\xE4\xB8\xAD", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC0\x80", "\xC3\x41",
		"\xE0\x41\x42", "\xF7\xBF\xBF\xBF"};
	const char* const endings[] = {"", "\x80", "\xF8", "\xC3", "\xE2\x82", "\xF0\x9F\x98"};
	std::mt19937 random(67);
	for (int round = 0; round < 400; ++round)
	{
		std::string text;
		const size_t size = random() % 3000;
		while (text.size() < size)
		{
			text += std::string(random() % 40, char('a' + random() % 26));
			text += pieces[random() % std::size(pieces)];
		}
		text += endings[random() % 4 == 0 ? random() % std::size(endings) : 0];
		const auto [expected, refused] = ReferenceDecode(text);
		SCOPED_TRACE(round);
		CountingAdapter<UInt32> out;
		Bool done = false;
		const ConvertResult result =
			Operations(GetUtf8Decoder()).ConvertImpl(GetUtf8Decoder(), text.data(), Int(text.size()), out._adapter, 10000, true, done);
		if (refused < 0)
		{
			ASSERT_EQ(result._error, nullptr);
			EXPECT_EQ(result._consumed, Int(text.size()));
			EXPECT_EQ(out.Elements(), expected);
			continue;
		}
		ASSERT_NE(result._error, nullptr);
		EXPECT_EQ(MessageOf(result._error), refused == 0 ? "unknown UTF8 code" : std::to_string(refused) + " byte value expected but stream too short");
		// Only whole pieces were appended before the refusal.
		const size_t kept = expected.size() / 1024 * 1024;
		EXPECT_EQ(out.Elements(), std::vector<UInt32>(expected.begin(), expected.begin() + std::ptrdiff_t(kept)));
		for (const Int insertion : out._insertions)
			EXPECT_EQ(insertion, 1024);
	}
}

// Fed in two blocks at every split, the unconsumed tail carried over and the
// end of input on the last call, a text gives what one call gives.
TEST_F(Utf8Codec, EverySplitGivesTheResultOfOneCall)
{
	const std::string texts[] = {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", "ab\xE2\x82", "\xC3\xA9\x80x", "\xEF\xBB\xBF"};
	for (const std::string& text : texts)
	{
		std::vector<UInt32> whole;
		const Outcome one = Call(GetUtf8Decoder(), Bytes(text), whole, true);
		for (size_t split = 0; split <= text.size(); ++split)
		{
			SCOPED_TRACE(::testing::PrintToString(text) + " split at " + std::to_string(split));
			std::vector<UInt32> first;
			const Outcome head = Call(GetUtf8Decoder(), Bytes(text.substr(0, split)), first, false);
			std::vector<UInt32> second;
			Outcome tail = head;
			if (!head.error)
				tail = Call(GetUtf8Decoder(), Bytes(text.substr(size_t(head.consumed))), second, true);
			const ErrorMarker error = head.error ? head.error : tail.error;
			ASSERT_EQ(error != nullptr, one.error != nullptr);
			if (error)
			{
				EXPECT_EQ(MessageOf(error), MessageOf(one.error));
				continue;
			}
			first.insert(first.end(), second.begin(), second.end());
			EXPECT_EQ(first, whole);
			EXPECT_TRUE(tail.done);
		}
	}
}

TEST_F(Utf8Codec, EveryScalarValueSurvivesTheRoundTrip)
{
	std::vector<UInt32> scalars;
	for (UInt32 c = 0; c <= 0x10FFFF; ++c)
		if (c < 0xD800 || c > 0xDFFF)
			scalars.push_back(c);
	AdapterArray<Char> bytes;
	ASSERT_EQ(ConvertAll(GetUtf8Encoder(), scalars.data(), Int(scalars.size()), MakeArrayAdapter(bytes), 65536), nullptr);
	AdapterArray<UInt32> back;
	ASSERT_EQ(ConvertAll(GetUtf8Decoder(), reinterpret_cast<const UChar*>(bytes._data), bytes._count, MakeArrayAdapter(back), 65536), nullptr);
	ASSERT_EQ(back._count, Int(scalars.size()));
	EXPECT_TRUE(std::equal(scalars.begin(), scalars.end(), back._data));
}

// What an encoding left in a collector: the error's message and location,
// the insertions and the bytes.
struct Appended
{
	std::string message;
	std::string location;
	std::vector<Int> insertions;
	std::vector<Char> bytes;

	Appended(ErrorMarker error, const CountingAdapter<Char>& out)
		: message(error ? ConversionFixture::MessageOf(error) : ""), insertions(out._insertions), bytes(out.Elements())
	{
		if (const SourceLocation* at = error && *error ? (*error)->GetLocation() : nullptr)
			location = std::string(at->_file) + "(" + std::to_string(at->GetLine()) + ")";
	}
	bool operator==(const Appended&) const = default;
};

// The code points through the encoder's object, and a String of the kind
// holding them through the String layer, each into a collector that
// refuses the insertions after `refusedAfter` (-1: none).
std::pair<Appended, Appended> EncodedBothWays(const std::vector<UInt32>& codePoints, STRINGKIND kind, Int refusedAfter = -1)
{
	CountingAdapter<Char> direct;
	direct._refusedAfter = refusedAfter;
	const ErrorMarker directError = ConvertAll(GetUtf8Encoder(), codePoints.data(), Int(codePoints.size()), direct._adapter, 65536);
	String* s = stringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	AddReference(s);
	EXPECT_EQ(stringInterfaceTable.SetUtf32Chars(s, codePoints.data(), Int(codePoints.size())), nullptr);
	EXPECT_EQ(s->_kind, kind);
	CountingAdapter<Char> fromString;
	fromString._refusedAfter = refusedAfter;
	const ErrorMarker stringError = stringInterfaceTable.EncodeToCollector(s, fromString._adapter, GetUtf8Encoder());
	ReleaseStringRef(s);
	return {Appended(directError, direct), Appended(stringError, fromString)};
}

// Latin-1 and UCS-2 Strings skip the 32-bit copy of their characters: what
// they append must still be what their code points append, byte for byte
// and piece for piece, with each packing of short sequences.
TEST_F(Utf8Codec, NarrowStringsAppendWhatTheirCodePointsAppend)
{
	std::mt19937 random(67);
	const auto pick = [&random](UInt32 lowest, UInt32 highest) { return lowest + UInt32(random() % (highest - lowest + 1)); };
	// One character in `rate` (1 in 64 to all of them) lies above ASCII; in
	// UCS-2 text half of those need three bytes.
	const auto text = [&](STRINGKIND kind, size_t length, UInt32 rate) {
		std::vector<UInt32> codePoints(length);
		for (UInt32& c : codePoints)
			if (random() % rate != 0)
				c = pick(0, 0x7F);
			else if (kind == STRINGKIND::LATIN1)
				c = pick(0x80, 0xFF);
			else
				c = random() % 2 ? pick(0x80, 0x7FF) : pick(0x800, 0xD7FF);
		codePoints[random() % length] = kind == STRINGKIND::LATIN1 ? 0xFF : 0x100;
		return codePoints;
	};
	const Bool saved = cpuFeatureFlags.sse41;
	for (const Bool shuffle : {false, true})
	{
		if (shuffle && !__builtin_cpu_supports("ssse3"))
			continue;
		for (const STRINGKIND kind : {STRINGKIND::LATIN1, STRINGKIND::UCS2})
			for (const size_t length : {1, 15, 16, 17, 33, 511, 512, 513, 1023, 1024, 1025, 2500})
				for (const UInt32 rate : {1u, 2u, 7u, 64u})
				{
					const std::vector<UInt32> codePoints = text(kind, length, rate);
					cpuFeatureFlags.sse41 = shuffle;
					const auto [direct, fromString] = EncodedBothWays(codePoints, kind);
					cpuFeatureFlags.sse41 = saved;
					ASSERT_EQ(fromString, direct) << (shuffle ? "shuffled, " : "") << (kind == STRINGKIND::LATIN1 ? "Latin-1, " : "UCS-2, ")
												  << length << " characters, 1 in " << rate << " wide";
					const std::vector<UChar> expected = ReferenceEncode(codePoints);
					EXPECT_TRUE(std::equal(expected.begin(), expected.end(), fromString.bytes.begin(), fromString.bytes.end(),
						[](UChar a, Char b) { return a == UChar(b); }));
				}
	}
}

TEST_F(Utf8Codec, NarrowStringsRefuseSurrogatesAndFailedAppendsAsTheirCodePointsDo)
{
	// A lone surrogate in a UCS-2 String, after two-byte characters that
	// fill some whole pieces, at block edges and in a block's middle.
	for (const UInt32 surrogate : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu})
		for (const size_t at : {size_t(0), size_t(7), size_t(15), size_t(16), size_t(17), size_t(600), size_t(1100)})
		{
			std::vector<UInt32> codePoints(at + 40, 0x3A9);
			codePoints[at] = surrogate;
			const auto [direct, fromString] = EncodedBothWays(codePoints, STRINGKIND::UCS2);
			EXPECT_EQ(fromString, direct) << std::hex << surrogate << std::dec << " at " << at;
			EXPECT_EQ(fromString.message, "Forbidden UTF-8 code " + std::to_string(surrogate) + " at index [" + std::to_string(at) + "]");
		}
	// Code points just outside the surrogates are encoded.
	const auto [direct, fromString] = EncodedBothWays({0xD7FF, 0xE000, 0xFFFF, 0xE9}, STRINGKIND::UCS2);
	EXPECT_EQ(fromString, direct);
	EXPECT_EQ(fromString.message, "");
	// A refused append ends it at the codec's out-of-memory error, the pieces before it kept.
	for (const STRINGKIND kind : {STRINGKIND::LATIN1, STRINGKIND::UCS2})
		for (const Int refusedAfter : {0, 1, 3})
		{
			const std::vector<UInt32> codePoints(3000, kind == STRINGKIND::LATIN1 ? 0xE9 : 0x20AC);
			const auto [direct, fromString] = EncodedBothWays(codePoints, kind, refusedAfter);
			EXPECT_EQ(fromString, direct) << refusedAfter;
			EXPECT_NE(fromString.location.find("codecstaging"), std::string::npos) << fromString.location;
			EXPECT_EQ(fromString.insertions.size(), size_t(refusedAfter));
		}
}

} // namespace
} // namespace tarvo::conversiontest
