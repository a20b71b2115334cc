// Text entering a String: bytes with and without a decoding, 32-bit
// characters, the 32-bit buffer, the UTF-8 decoding and the conversion loop.
#include <algorithm>
#include <random>
#include <vector>

#include "strings/stringfixture.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/cpuid.h"

namespace tarvo::testing
{
namespace
{

class StringText : public StringFixture
{
protected:
	StringText()
	{
		testkit::RecordingErrorClass::messageObserver = [](String* message) { lastMessage = Chars(message); };
		lastMessage.clear();
	}
	~StringText() override { testkit::RecordingErrorClass::messageObserver = nullptr; }

	static void CompareWithTheConversionLoop(Bool longAsciiRuns);
	static void WidenAtEachPosition();
	static void DecodePairsAfterALenientPair();

	static inline std::u32string lastMessage;
};

// A decoding that counts its calls and otherwise is the UTF-8 decoding.
struct CountingDecoding : testkit::ConversionDouble
{
	static ConvertResult Convert(const StreamConversion*, const void* source, Int count, const ArrayAdapter& destination, Int hint, Bool final,
		Bool& done)
	{
		++calls;
		return GetUtf8DecoderAlgorithm()._convertImpl(nullptr, source, count, destination, hint, final, done);
	}
	static Int BlockSize(const StreamConversion*) { return blockSize; }
	static const Id& Counterpart(const StreamConversion*) { return GetUtf8DecoderAlgorithm()._getCounterpart(nullptr); }

	static inline Int calls = 0;
	static inline Int blockSize = 1;
	static constexpr StreamConversionOperations OPERATIONS{&BlockSize, &BlockSize, &Counterpart, nullptr, nullptr, &Convert};

	CountingDecoding() : testkit::ConversionDouble{&OPERATIONS} {}
};

TEST_F(StringText, BytesWithAndWithoutTheUtf8Decoding)
{
	const struct
	{
		const char* bytes;
		Bool decode;
		STRINGKIND kind;
		std::u32string text;
	} cases[] = {{"\xC3\xA9", true, STRINGKIND::LATIN1, U"\u00e9"}, {"\xC3\xA9", false, STRINGKIND::LATIN1, U"\u00c3\u00a9"},
		{"abc", true, STRINGKIND::ASCII, U"abc"}, {"abc", false, STRINGKIND::ASCII, U"abc"},
		{"a\xE2\x82\xAC", true, STRINGKIND::UCS2, U"a\u20ac"}, {"\xF0\x9F\x98\x80!", true, STRINGKIND::UTF32, U"\U0001F600!"},
		{"", true, STRINGKIND::ASCII, U""}};
	for (const auto& c : cases)
	{
		String* s = Make(U"\U0001F600 something before");
		EXPECT_EQ(stringInterfaceTable.SetChars(s, c.bytes, -1, c.decode ? GetUtf8Decoder() : nullptr), nullptr);
		EXPECT_EQ(s->_kind, c.kind) << c.bytes;
		EXPECT_EQ(Chars(s), c.text);
		Release(s);
	}
}

// Installed as the UTF-8 decoding, the counting one takes the ASCII shortcut;
// passed as another decoding, it runs through the conversion loop.
TEST_F(StringText, PureAsciiSkipsTheUtf8DecodingAndOtherTextIsDecodedOnce)
{
	CountingDecoding counting;
	CountingDecoding::calls = 0;
	String* s = Make(U"");
	{
		testkit::ScopedDeclaredObject installed(utf8DecodingEntry, counting.Get());
		EXPECT_EQ(stringInterfaceTable.SetUtf8Chars(s, "plain ascii", -1), nullptr);
	}
	EXPECT_EQ(CountingDecoding::calls, 0);
	EXPECT_EQ(s->_kind, STRINGKIND::ASCII);
	EXPECT_EQ(Chars(s), U"plain ascii");

	const std::string text = std::string(20, 'x') + "\xC3\xA9";
	EXPECT_EQ(stringInterfaceTable.SetChars(s, text.c_str(), Int(text.size()), counting.Get()), nullptr);
	EXPECT_GT(CountingDecoding::calls, 0);
	EXPECT_EQ(s->_kind, STRINGKIND::LATIN1);
	EXPECT_EQ(Chars(s), std::u32string(20, U'x') + U"\u00e9");
	// The decoded array's storage became the text: room for whole 32-bit elements.
	EXPECT_EQ(s->_capacity % 64, 0);
	EXPECT_GE(s->_capacity, 21 * 4);
	Release(s);
}

TEST_F(StringText, DecodedPureAsciiIsLatin1)
{
	CountingDecoding other;
	String* s = Make(U"");
	EXPECT_EQ(stringInterfaceTable.SetChars(s, "abc", 3, other.Get()), nullptr);
	EXPECT_EQ(s->_kind, STRINGKIND::LATIN1);
	EXPECT_EQ(Chars(s), U"abc");
	Release(s);
}

TEST_F(StringText, Utf32CharactersAreStoredUncheckedInTheirKind)
{
	const struct
	{
		std::vector<Utf32Char> characters;
		Int count;
		STRINGKIND kind;
		std::u32string text;
	} cases[] = {{{0x41, 0x1F600, 0}, -1, STRINGKIND::UTF32, U"A\U0001F600"}, {{0x41, 0, 0x42}, 3, STRINGKIND::ASCII, {U'A', 0, U'B'}},
		{{0xD800, 0x110000}, 2, STRINGKIND::UTF32, {char32_t(0xD800), char32_t(0x110000)}},
		{{0xE9, 0x100}, 2, STRINGKIND::UCS2, U"\u00e9\u0100"}, {{0}, -1, STRINGKIND::ASCII, U""}};
	for (const auto& c : cases)
	{
		String* s = Make(U"\u20ac");
		EXPECT_EQ(stringInterfaceTable.SetUtf32Chars(s, c.characters.data(), c.count), nullptr);
		EXPECT_EQ(s->_kind, c.kind);
		EXPECT_EQ(Chars(s), c.text);
		Release(s);
	}
	String* s = Make(U"x");
	EXPECT_NE(stringInterfaceTable.SetUtf32Chars(s, nullptr, -2), nullptr);
	Release(s);
}

TEST_F(StringText, TheUtf32BufferHoldsEveryCharacterAsItsValue)
{
	for (const std::u32string& text : {std::u32string(U"abc"), std::u32string(U"\u00e9\u0100x"), std::u32string(300, U'\U0001F600')})
	{
		String* s = Make(text);
		Utf32Buffer buffer;
		EXPECT_EQ(stringInterfaceTable.GetUtf32Buffer(s, buffer), nullptr);
		EXPECT_EQ(std::u32string(reinterpret_cast<const char32_t*>(buffer.GetFirst()), size_t(buffer.GetCount())), text);
		Release(s);
	}
	String* s = Make(std::u32string(300, U'a'));
	Utf32Buffer buffer;
	_allocator.FailNextAllocations(1);
	EXPECT_NE(stringInterfaceTable.GetUtf32Buffer(s, buffer), nullptr);
	Release(s);
}

struct DecodeCall
{
	std::string bytes;
	Bool final;
	Int consumed;
	std::u32string decoded;
	const char32_t* message;
};

TEST_F(StringText, TheUtf8DecodingFollowsTheSequenceRules)
{
	testkit::RecordingErrorClass illegalState(illegalStateErrorClass);
	testkit::RecordingErrorClass illegalArgument(illegalArgumentErrorClass);
	const DecodeCall calls[] = {{"\xE2\x82", false, 0, U"", nullptr}, {"\xE2\x82\xAC", false, 3, U"\u20ac", nullptr},
		{"A\xE2\x82", false, 1, U"A", nullptr}, {"A\xE2\x82", true, 0, U"", U"3 byte value expected but stream too short"},
		{"\xC3", true, 0, U"", U"2 byte value expected but stream too short"},
		{"\xF0\x9F\x98", true, 0, U"", U"4 byte value expected but stream too short"}, {"\x80", true, 0, U"", U"unknown UTF8 code"},
		{"\xF8", false, 0, U"", U"unknown UTF8 code"}, {"\xC0\x80\xED\xA0\x80", true, 5, {0, 0xD800}, nullptr},
		{"\xF7\xBF\xBF\xBF", true, 4, {char32_t(0x1FFFFF)}, nullptr}};
	const StreamConversion* decoding = GetUtf8Decoder();
	for (const DecodeCall& call : calls)
	{
		AdapterArray<UInt32> out;
		Bool done = false;
		lastMessage.clear();
		const ConvertResult result = GetStreamConversionOperations(decoding).ConvertImpl(decoding, call.bytes.data(),
			Int(call.bytes.size()), MakeArrayAdapter(out), 65536, call.final, done);
		EXPECT_EQ(result._consumed, call.consumed) << call.bytes;
		EXPECT_EQ(std::u32string(reinterpret_cast<const char32_t*>(out._data), size_t(out._count)), call.decoded);
		if (call.message)
		{
			EXPECT_NE(result._error, nullptr);
			EXPECT_EQ(lastMessage, call.message);
			EXPECT_FALSE(done);
		}
		else
		{
			EXPECT_EQ(result._error, nullptr);
			EXPECT_EQ(done, call.final);
		}
	}
}

TEST_F(StringText, ALongTextIsDecodedInStagedPieces)
{
	const std::string text = std::string(3000, 'a') + "\xE2\x82\xAC";
	String* s = Make(U"");
	EXPECT_EQ(stringInterfaceTable.SetChars(s, text.c_str(), Int(text.size()), GetUtf8Decoder()), nullptr);
	EXPECT_EQ(Chars(s), std::u32string(3000, U'a') + U"\u20ac");
	Release(s);
}

TEST_F(StringText, ASourceThatIsNotAMultipleOfTheBlockSizeIsRefused)
{
	testkit::RecordingErrorClass illegalState(illegalStateErrorClass);
	CountingDecoding pairs;
	CountingDecoding::blockSize = 2;
	CountingDecoding::calls = 0;
	String* s = Make(U"");
	EXPECT_NE(stringInterfaceTable.SetChars(s, "abc", 3, pairs.Get()), nullptr);
	EXPECT_EQ(CountingDecoding::calls, 0);
	EXPECT_EQ(lastMessage, U"source size 3 must be a multiple of 2.");
	EXPECT_EQ(stringInterfaceTable.SetChars(s, "ab", 2, pairs.Get()), nullptr);
	EXPECT_EQ(Chars(s), U"ab");
	CountingDecoding::blockSize = 1;
	Release(s);
}

// Runs the check with Latin-1 blocks packed without and, where the
// processor has them, with the byte shuffle and with 32-byte blocks of pairs.
template <typename Check>
void WithEachBlockPacking(Check check)
{
	const CpuFeatureFlags saved = cpuFeatureFlags;
	const struct
	{
		Bool shuffle;
		Bool wide;
		const char* name;
		Bool supported;
	} packings[] = {{false, false, "SSE2 only", true}, {true, false, "byte shuffle", __builtin_cpu_supports("ssse3") != 0},
		{true, true, "32-byte blocks", __builtin_cpu_supports("avx2") != 0}};
	for (const auto& packing : packings)
	{
		if (!packing.supported)
			continue;
		cpuFeatureFlags.sse41 = packing.shuffle;
		cpuFeatureFlags.avx2 = packing.wide;
		SCOPED_TRACE(packing.name);
		check();
	}
	cpuFeatureFlags = saved;
}

// The whole-text UTF-8 decoding against the stand-in run through the
// conversion loop (a copy of its class takes that path): the same
// characters, kind and refusal for every mixture of sequences.
TEST_F(StringText, WholeTextDecodingMatchesTheConversionLoop)
{
	testkit::RecordingErrorClass illegalState(illegalStateErrorClass);
	testkit::RecordingErrorClass illegalArgument(illegalArgumentErrorClass);
	WithEachBlockPacking([] { CompareWithTheConversionLoop(false); });
}

// Runs of ASCII long enough to fill whole blocks are copied apart from the
// pairs around them: they must end where the next lead or the text does.
TEST_F(StringText, WholeTextDecodingMatchesTheConversionLoopAcrossLongAsciiRuns)
{
	testkit::RecordingErrorClass illegalState(illegalStateErrorClass);
	testkit::RecordingErrorClass illegalArgument(illegalArgumentErrorClass);
	WithEachBlockPacking([] { CompareWithTheConversionLoop(true); });
}

void StringText::CompareWithTheConversionLoop(Bool longAsciiRuns)
{
	const char* const pieces[] = {longAsciiRuns ? "the quick brown fox jumps over 37 dogs" : "a", "Z ", "\xC3\xA9", "\xC2\xA0", "\xC3\xBF",
		"\xC4\x80", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC0\x80", "\xC3\x41", "\xE0\x80\x80", "\x80", "\xF8", "\xC3"};
	CountingDecoding loop;
	std::mt19937 random(7);
	for (int round = 0; round < 3000; ++round)
	{
		std::string text;
		const size_t size = random() % 300;
		// Mostly Latin-1 text so the rare other pieces land at every position.
		while (text.size() < size)
			text += pieces[random() % 64 < 60 ? random() % 5 : random() % std::size(pieces)];
		String* fast = Make(U"\U0001F600 before");
		String* slow = Make(U"\U0001F600 before");
		lastMessage.clear();
		const bool fastRefused = stringInterfaceTable.SetUtf8Chars(fast, text.data(), Int(text.size())) != nullptr;
		const std::u32string fastMessage = lastMessage;
		lastMessage.clear();
		const bool slowRefused = stringInterfaceTable.SetChars(slow, text.data(), Int(text.size()), loop.Get()) != nullptr;
		ASSERT_EQ(fastRefused, slowRefused) << round;
		EXPECT_EQ(fastMessage, lastMessage) << round;
		// Pure ASCII skips the current decoding only, so the copy decodes it to Latin-1.
		if (!std::all_of(text.begin(), text.end(), [](char c) { return UChar(c) < 0x80; }))
		{
			EXPECT_EQ(fast->_kind, slow->_kind) << round;
		}
		ASSERT_EQ(Chars(fast), Chars(slow)) << round;
		Release(fast);
		Release(slow);
	}
}

// Latin-1 text decodes sixteen bytes at a time; a character above 255
// widens what came before wherever it falls, a lead split from its
// continuation by a block's end included.
TEST_F(StringText, Latin1TextWidensAtAnyPosition)
{
	WithEachBlockPacking([] { WidenAtEachPosition(); });
}

void StringText::WidenAtEachPosition()
{
	const struct
	{
		const char* wide;
		char32_t character;
		STRINGKIND kind;
	} wides[] = {{"\xC4\x80", U'\u0100', STRINGKIND::UCS2}, {"\xE2\x82\xAC", U'\u20ac', STRINGKIND::UCS2},
		{"\xF0\x9F\x98\x80", U'\U0001F600', STRINGKIND::UTF32}};
	for (const auto& wide : wides)
		for (size_t at : {0u, 1u, 14u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 1023u, 1024u, 1025u})
		{
			// "\xC3\xA9" pairs then one "a" when needed, so the wide character starts at byte `at`.
			std::string text;
			std::u32string expected;
			for (size_t k = 0; k < at / 2; ++k, text += "\xC3\xA9")
				expected += U'\u00e9';
			if (at % 2 == 1)
			{
				text += "a";
				expected += U'a';
			}
			text = text + wide.wide + "\xC2\xBF";
			expected = expected + wide.character + U'\u00bf';
			String* s = Make(U"");
			EXPECT_EQ(stringInterfaceTable.SetUtf8Chars(s, text.data(), Int(text.size())), nullptr);
			EXPECT_EQ(s->_kind, wide.kind) << at;
			EXPECT_EQ(Chars(s), expected) << at;
			Release(s);
		}
}

// Valid pairs decode without pairing rows of leads, also after a row that
// ends in a C3 taken as a continuation, and from the text's first byte on.
TEST_F(StringText, ValidPairsAfterALenientPairAtEveryStart)
{
	WithEachBlockPacking([] { DecodePairsAfterALenientPair(); });
}

void StringText::DecodePairsAfterALenientPair()
{
	for (size_t ascii : {0u, 1u, 5u, 16u, 31u, 32u, 33u})
		for (size_t pairs : {0u, 7u, 15u, 16u, 31u})
		{
			// C3 C3 decodes to 0xC3; the next byte is ASCII, with a block's
			// start there for some of the ASCII and pair counts.
			std::string text(ascii, 'x');
			std::u32string expected(ascii, U'x');
			for (size_t k = 0; k < pairs; ++k, text += "\xC3\xA9")
				expected += U'\u00e9';
			text += "\xC3\xC3" "a";
			expected += U"\u00c3a";
			for (size_t k = 0; k < 20; ++k)
			{
				text += "\xC2\xB5\xC3\x80";
				expected += U"\u00b5\u00c0";
			}
			String* s = Make(U"");
			EXPECT_EQ(stringInterfaceTable.SetUtf8Chars(s, text.data(), Int(text.size())), nullptr);
			EXPECT_EQ(s->_kind, STRINGKIND::LATIN1);
			EXPECT_EQ(Chars(s), expected) << ascii << " ASCII, " << pairs << " pairs";
			Release(s);
		}
}

// The ASCII bytes before the first other one are copied, not decoded: the
// text decodes, widens or is refused alike wherever that first byte falls.
TEST_F(StringText, AnAsciiStartOfAnyLengthIsKeptBeforeTheDecodedRest)
{
	testkit::RecordingErrorClass illegalArgument(illegalArgumentErrorClass);
	testkit::RecordingErrorClass illegalState(illegalStateErrorClass);
	// An empty decoded text marks a refused one; the last ends in a lead cut
	// by the text's end, at a block's end for 13 and 29 ASCII bytes.
	const struct
	{
		const char* rest;
		std::u32string decoded;
		STRINGKIND kind;
	} rests[] = {{"\xC3\xA9z", U"\u00e9z", STRINGKIND::LATIN1}, {"\xE2\x82\xAC", U"\u20ac", STRINGKIND::UCS2},
		{"\xC3\xA9\x80", U"", STRINGKIND::LATIN1}, {"\xC3\xA9\xC3", U"", STRINGKIND::LATIN1}};
	for (const auto& rest : rests)
		for (size_t ascii : {0u, 1u, 13u, 15u, 16u, 17u, 29u, 63u, 64u, 65u, 127u, 128u, 1000u, 20000u})
		{
			SCOPED_TRACE(ascii);
			std::string text;
			for (size_t k = 0; k < ascii; ++k)
				text += char('a' + k % 26);
			const std::u32string start(text.begin(), text.end());
			text += rest.rest;
			String* s = Make(U"\U0001F600 before");
			const ErrorMarker error = stringInterfaceTable.SetUtf8Chars(s, text.data(), Int(text.size()));
			EXPECT_EQ(s->_kind, rest.kind);
			if (rest.decoded.empty())
			{
				// Refused: the bytes as they are.
				EXPECT_NE(error, nullptr);
				std::u32string bytes = start;
				for (const char* b = rest.rest; *b != 0; ++b)
					bytes += char32_t(UChar(*b));
				EXPECT_EQ(Chars(s), bytes);
			}
			else
			{
				EXPECT_EQ(error, nullptr);
				EXPECT_EQ(Chars(s), start + rest.decoded);
			}
			Release(s);
		}
}

TEST_F(StringText, ARefusedOrUnwidenableTextIsKeptAsItsBytes)
{
	testkit::RecordingErrorClass illegalState(illegalStateErrorClass);
	const std::string text = std::string(200, 'a') + "\xC3\xA9\xE2\x82\xAC";
	std::u32string bytes;
	for (const char c : text)
		bytes += char32_t(UChar(c));
	// Room for the bytes, not for their widening, which then fails.
	String* s = Make(std::u32string(text.size(), U'x'));
	_allocator.FailNextAllocations(1);
	EXPECT_NE(stringInterfaceTable.SetUtf8Chars(s, text.data(), Int(text.size())), nullptr);
	_allocator.StopFailing();
	EXPECT_EQ(s->_kind, STRINGKIND::LATIN1);
	EXPECT_EQ(Chars(s), bytes);
	// Cut after the widening.
	lastMessage.clear();
	EXPECT_NE(stringInterfaceTable.SetUtf8Chars(s, text.data(), Int(text.size()) - 1), nullptr);
	EXPECT_EQ(lastMessage, U"3 byte value expected but stream too short");
	EXPECT_EQ(s->_kind, STRINGKIND::LATIN1);
	EXPECT_EQ(Chars(s), bytes.substr(0, bytes.size() - 1));
	Release(s);
}

// Takes one element per call and reports done at once.
struct Stubborn : testkit::ConversionDouble
{
	static Int BlockSize(const StreamConversion*) { return 1; }
	static ConvertResult Convert(const StreamConversion*, const void*, Int count, const ArrayAdapter&, Int, Bool, Bool& done)
	{
		done = true;
		return {nullptr, count > 1 ? 1 : 0};
	}
	static constexpr StreamConversionOperations OPERATIONS{&BlockSize, &BlockSize, &CountingDecoding::Counterpart, nullptr, nullptr, &Convert};

	Stubborn() : testkit::ConversionDouble{&OPERATIONS} {}
};

// A conversion that stops taking input before the end must not lose it silently.
TEST_F(StringText, SourceLeftOverAfterTheFinalDrainIsAnError)
{
	Stubborn stubborn;
	testkit::RecordingErrorClass unknown(unknownErrorClass);
	AdapterArray<UInt32> out;
	lastMessage.clear();
	const ErrorMarker error = ConvertAll(stubborn.Get(), reinterpret_cast<const UChar*>("abc"), 3, MakeArrayAdapter(out), 65536);
	ASSERT_NE(error, nullptr);
	EXPECT_EQ(testkit::TestClass::Of(*error), &unknown);
	EXPECT_EQ(lastMessage, U"") << "no message";
}

} // namespace
} // namespace tarvo::testing
