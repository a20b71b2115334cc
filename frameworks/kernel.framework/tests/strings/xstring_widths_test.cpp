// UTF-16 in and out, encoded bytes into buffers, collectors and arrays, the
// UTF-8 encoding and enumeration texts.
#include <vector>

#include "tarvo/arrayadapter.h"
#include "strings/textfixture.h"

namespace tarvo::testing
{
namespace
{

using StringWidths = TextFixture;

TEST_F(StringWidths, Utf16UnitsPairAndChooseTheNarrowestKind)
{
	// An unpaired surrogate, high or low, is kept as one 16-bit character when the text has no
	// pair. 0x100 is the first value too large for LATIN1, so that case needs UCS2.
	const struct
	{
		std::vector<UInt16> _units;
		STRINGKIND _kind;
		std::u32string _text;
	} cases[] = {{{0xD83D, 0xDE00}, STRINGKIND::UTF32, U"\U0001F600"}, {{0xD83D}, STRINGKIND::UCS2, {char32_t(0xD83D)}},
		{{0x41, 0xE9}, STRINGKIND::LATIN1, U"A\u00e9"}, {{0x41, 0x42}, STRINGKIND::ASCII, U"AB"}, {{0x41, 0x100}, STRINGKIND::UCS2, U"A\u0100"},
		{{0xDE00, 0x41}, STRINGKIND::UCS2, {char32_t(0xDE00), U'A'}}, {{}, STRINGKIND::ASCII, U""}};
	for (const auto& c : cases)
	{
		// The string starts with 32-bit content, so each case shows that the kind is chosen anew
		// from the new text, for example from UTF32 down to ASCII.
		String* s = Make(U"\U0001F600 text before");
		EXPECT_EQ(stringInterfaceTable.SetUtf16Chars(s, c._units.data(), Int(c._units.size())), nullptr);
		EXPECT_EQ(s->_kind, c._kind);
		EXPECT_EQ(Chars(s), c._text);
		Release(s);
	}
	String* s = Make(U"");
	// With a count of -1 the units are read up to the zero, so 0x62 is not reached.
	const UInt16 terminated[] = {0x61, 0xD83D, 0xDE00, 0, 0x62};
	EXPECT_EQ(stringInterfaceTable.SetUtf16Chars(s, terminated, -1), nullptr);
	EXPECT_EQ(Chars(s), U"a\U0001F600");
	// The first unit has no low surrogate after it, while the last two form a pair. This mix is
	// refused, although the cases above accept an unpaired unit in text without a pair.
	const UInt16 broken[] = {0xD83D, 0x41, 0xD83D, 0xDE00};
	EXPECT_TRUE(IsErrorOf(stringInterfaceTable.SetUtf16Chars(s, broken, 4), _illegalArgument));
	EXPECT_EQ(lastMessage, U"Illegal UTF-16 encoding");
	Release(s);
}

TEST_F(StringWidths, Utf16BufferPairsAndRefusesNonScalarValues)
{
	Utf16Buffer buffer;
	String* emoji = Make(U"a\U0001F600");
	EXPECT_EQ(stringInterfaceTable.GetUtf16Buffer(emoji, buffer), nullptr);
	EXPECT_EQ(std::vector<UInt16>(buffer.begin(), buffer.end()), (std::vector<UInt16>{0x61, 0xD83D, 0xDE00}));
	for (Utf32Char bad : {0x110000u, 0xD800u})
	{
		// U+D800 would fit 16 bits, and the lone string below passes it through unchanged. Next to
		// U+1F600 the text needs 32-bit characters, and there a surrogate is refused just like a
		// value above U+10FFFF. The buffer must keep the three units from emoji.
		const Utf32Char chars[] = {0x1F600, bad};
		String* s = Make(U"");
		ASSERT_EQ(stringInterfaceTable.SetUtf32Chars(s, chars, 2), nullptr);
		EXPECT_TRUE(IsErrorOf(stringInterfaceTable.GetUtf16Buffer(s, buffer), _illegalArgument));
		EXPECT_EQ(lastMessage, U"Illegal 32-Bit encoding");
		EXPECT_EQ(buffer.GetCount(), 3) << "untouched";
		Release(s);
	}
	String* lone = Make({char32_t(0xD800), U'\u00e9'});
	EXPECT_EQ(stringInterfaceTable.GetUtf16Buffer(lone, buffer), nullptr);
	EXPECT_EQ(std::vector<UInt16>(buffer.begin(), buffer.end()), (std::vector<UInt16>{0xD800, 0xE9}));
	Release(lone);
	Release(emoji);

	// Beyond the 512 units of inline room the buffer needs a block.
	String* longer = Make(std::u32string(600, U'\U0001F600'));
	// 600 characters outside the 16-bit range make 1200 units. The first call fails for lack of
	// memory, and the second shows that the same buffer can still be used after that.
	_allocator.FailNextAllocations(1);
	EXPECT_TRUE(IsErrorOf(stringInterfaceTable.GetUtf16Buffer(longer, buffer), _outOfMemory));
	EXPECT_EQ(stringInterfaceTable.GetUtf16Buffer(longer, buffer), nullptr);
	EXPECT_EQ(buffer.GetCount(), 1200);
	Release(longer);
}

// Converts the text in a single call marked as final, so the encoder has to deliver everything and
// report done at once. The bytes are copied out as unsigned values, which lets expected bytes such
// as 0xC3 be compared directly.
std::vector<UChar> Encode(const std::u32string& text)
{
	AdapterArray<Char> out;
	Bool done = false;
	const StreamConversion* encoding = GetUtf8Encoder();
	const ConvertResult result =
		GetStreamConversionOperations(encoding).ConvertImpl(encoding, text.data(), Int(text.size()), MakeArrayAdapter(out), 65536, true, done);
	EXPECT_EQ(result._error, nullptr);
	EXPECT_TRUE(done);
	return std::vector<UChar>(out._data, out._data + out._count);
}

TEST_F(StringWidths, TheUtf8EncodingWritesOneToFourBytes)
{
	EXPECT_EQ(Encode(U"A"), (std::vector<UChar>{0x41}));
	EXPECT_EQ(Encode(U"\u00e9"), (std::vector<UChar>{0xC3, 0xA9}));
	// U+20AC splits into the bit groups 0010, 000010 and 101100, which with the lead and
	// continuation marks give E2 82 AC.
	EXPECT_EQ(Encode(U"\u20ac"), (std::vector<UChar>{0xE2, 0x82, 0xAC}));
	EXPECT_EQ(Encode(U"\U0001F600"), (std::vector<UChar>{0xF0, 0x9F, 0x98, 0x80}));
	EXPECT_EQ(Encode(U"\U0010FFFF"), (std::vector<UChar>{0xF4, 0x8F, 0xBF, 0xBF}));
	EXPECT_EQ(Encode(std::u32string(3000, U'\u00e9')).size(), 6000u) << "staged in chunks";
	// These are the first and last surrogate and the first value after U+10FFFF. A valid 'a' comes
	// before each, so the error is met in the middle of the text, and done must stay false.
	for (char32_t bad : {char32_t(0xD800), char32_t(0xDFFF), char32_t(0x110000)})
	{
		AdapterArray<Char> out;
		Bool done = false;
		const std::u32string text = {U'a', bad};
		const StreamConversion* encoding = GetUtf8Encoder();
		EXPECT_TRUE(IsErrorOf(
			GetStreamConversionOperations(encoding).ConvertImpl(encoding, text.data(), 2, MakeArrayAdapter(out), 65536, true, done)._error,
			_illegalArgument));
		EXPECT_FALSE(done);
	}
}

// Counts its calls and otherwise is the UTF-8 encoding.
struct CountingEncoding : testkit::ConversionDouble
{
	// The encoding argument is not used: the algorithm behind the UTF-8 encoder is called directly
	// with a null encoding, and its result is returned unchanged.
	static ConvertResult Convert(const StreamConversion*, const void* source, Int count, const ArrayAdapter& destination, Int hint, Bool final,
		Bool& done)
	{
		++calls;
		return GetUtf8EncoderAlgorithm()._convertImpl(nullptr, source, count, destination, hint, final, done);
	}
	static Int BlockSize(const StreamConversion*) { return 1; }
	static const Id& Counterpart(const StreamConversion*) { return GetUtf8EncoderAlgorithm()._getCounterpart(nullptr); }
	// Convert is a static function reached through the table and has no object to count in. The
	// count is therefore shared by all instances and must be set to 0 before a test relies on it.
	static inline Int calls = 0;
	static constexpr StreamConversionOperations OPERATIONS{&BlockSize, &BlockSize, &Counterpart, nullptr, nullptr, &Convert};

	CountingEncoding() : testkit::ConversionDouble{&OPERATIONS} {}
};

TEST_F(StringWidths, CollectorsTakeLowBytesOrEncodedText)
{
	CountingEncoding counting;
	testkit::ScopedDeclaredObject installed(utf8EncodingEntry, counting.Get());
	CountingEncoding::calls = 0;
	AdapterArray<Char> out;
	String* wide = Make(U"\u0141\u00e9");
	// Without an encoding each character gives its low byte: 0x0141 becomes 0x41 and 0xE9 stays as
	// it is.
	EXPECT_EQ(stringInterfaceTable.EncodeToCollector(wide, MakeArrayAdapter(out), nullptr), nullptr);
	EXPECT_EQ(std::string(out._data, size_t(out._count)), "\x41\xE9");
	String* ascii = Make(U"plain");
	EXPECT_EQ(stringInterfaceTable.EncodeToCollector(ascii, MakeArrayAdapter(out), counting.Get()), nullptr);
	EXPECT_EQ(CountingEncoding::calls, 0) << "one block copy";
	EXPECT_EQ(stringInterfaceTable.EncodeToCollector(wide, MakeArrayAdapter(out), counting.Get()), nullptr);
	String* emoji = Make(U"\U0001F600");
	EXPECT_EQ(stringInterfaceTable.EncodeToCollector(emoji, MakeArrayAdapter(out), counting.Get()), nullptr);
	EXPECT_EQ(CountingEncoding::calls, 2);
	// The collector appends, so out holds the results of all four calls in order: 2 low bytes, 5
	// ASCII bytes, 4 bytes for the two accented characters and 4 for the emoji.
	EXPECT_EQ(std::string(out._data, size_t(out._count)), "\x41\xE9plain\xC5\x81\xC3\xA9\xF0\x9F\x98\x80");
	Release(wide);
	Release(ascii);
	Release(emoji);
}

TEST_F(StringWidths, FixedBuffersAreCutAndTerminated)
{
	String* s = Make(U"abcdef");
	char buffer[8];
	// The size includes the terminating zero, but the returned count does not. Size 4 leaves room
	// for 3 characters, size 1 for the zero alone, and size 7 holds all 6 characters exactly.
	const struct
	{
		Int _size;
		Int _written;
		const char* _text;
	} cases[] = {{4, 3, "abc"}, {1, 0, ""}, {7, 6, "abcdef"}, {8, 6, "abcdef"}};
	for (const auto& c : cases)
	{
		// The fill makes sure that a zero found after the text was written by the call and was not
		// left there before.
		memset(buffer, 'x', sizeof(buffer));
		const CountResult result = stringInterfaceTable.EncodeToBuffer(s, {buffer, c._size}, GetUtf8Encoder());
		EXPECT_EQ(result._count, c._written);
		EXPECT_STREQ(buffer, c._text);
	}
	memset(buffer, 'x', sizeof(buffer));
	EXPECT_EQ(stringInterfaceTable.EncodeToBuffer(s, {buffer, 0}, GetUtf8Encoder())._count, 0);
	EXPECT_EQ(buffer[0], 'x') << "nothing written";
	// A null buffer with a size above 0 is reported as out of memory, while a size of 0 is no
	// error and leaves the memory alone.
	EXPECT_TRUE(IsErrorOf(stringInterfaceTable.EncodeToBuffer(s, {nullptr, 4}, nullptr)._error, _outOfMemory));
	Release(s);
}

// A cut inside a multi-byte sequence would hand C interfaces invalid UTF-8.
TEST_F(StringWidths, Utf8IsCutAfterTheLastCompleteSequence)
{
	String* s = Make(U"a\u20ac\U0001F600");
	char buffer[16];
	// The text takes 1, 3 and 4 bytes. Size 4 leaves 3 bytes beside the zero, which would split
	// the second character, so only "a" remains; size 5 fits it. Size 8 is one byte short of the
	// emoji, and size 9 takes the whole text.
	const struct
	{
		Int _size;
		const char* _text;
	} cases[] = {{2, "a"}, {3, "a"}, {4, "a"}, {5, "a\xE2\x82\xAC"}, {8, "a\xE2\x82\xAC"}, {9, "a\xE2\x82\xAC\xF0\x9F\x98\x80"}};
	for (const auto& c : cases)
	{
		const CountResult result = stringInterfaceTable.EncodeToBuffer(s, {buffer, c._size}, GetUtf8Encoder());
		EXPECT_EQ(result._count, Int(strlen(c._text))) << c._size;
		EXPECT_STREQ(buffer, c._text);
	}
	char bytes[4];
	// The low byte of U+1F600 is itself 0, so the length can only be told from the count, not by
	// looking for the first zero.
	EXPECT_EQ(stringInterfaceTable.EncodeToBuffer(s, {bytes, 4}, nullptr)._count, 3) << "without an encoding each character is a byte";
	Release(s);
}

TEST_F(StringWidths, ByteArraysKeepAZeroByteAfterTheCount)
{
	// The 16 characters fill a block exactly, so the zero needs further room, and the empty text
	// shows that memory is provided even when there is nothing to store.
	for (const std::u32string& text : {std::u32string(U"caf\u00e9"), std::u32string(16, U'a'), std::u32string()})
	{
		String* s = Make(text);
		ByteArrayResult result = stringInterfaceTable.EncodeUtf8ToArray(s);
		ASSERT_EQ(result._error, nullptr);
		// Reading at the index of the count is valid only because the capacity is larger than the
		// count, as checked next.
		EXPECT_EQ(result._array->_data[result._array->_count], 0);
		EXPECT_GT(result._array->_capacity, result._array->_count);
		FreeByteArray(result._array);
		result = stringInterfaceTable.EncodeToArray(s, nullptr);
		// Without an encoding there is one byte per character, so the accented text has 4 bytes
		// here but 5 in UTF-8.
		EXPECT_EQ(result._array->_count, Int(text.size()));
		EXPECT_EQ(result._array->_data[result._array->_count], 0);
		FreeByteArray(result._array);
		Release(s);
	}
	String* s = Make(U"\U0001F600 and text");
	// The array record, then its bytes.
	for (Int successes = 0; successes < 2; ++successes)
	{
		// With 0 successes the record itself fails; with 1 the record exists and its bytes fail.
		// In both cases the caller gets an error and no array to free.
		_allocator.FailAllocationsAfter(successes);
		const ByteArrayResult result = stringInterfaceTable.EncodeUtf8ToArray(s);
		_allocator.StopFailing();
		EXPECT_TRUE(IsErrorOf(result._error, _outOfMemory)) << successes;
		EXPECT_EQ(result._array, nullptr);
	}
	Release(s);
}

TEST_F(StringWidths, AsciiByteArraysHaveTheCapacityOfTheirGrowth)
{
	// The bytes go in as one block (rounded up to 16); a full block grows by
	// half for the 0 byte, also when its size is known before it is filled.
	const struct
	{
		Int _length;
		Int _capacity;
	} cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {1000, 1008}, {1024, 1552}, {4096, 6160}};
	for (const auto& c : cases)
	{
		String* s = Make(std::u32string(size_t(c._length), U'x'));
		const ByteArrayResult result = stringInterfaceTable.EncodeUtf8ToArray(s);
		ASSERT_EQ(result._error, nullptr);
		EXPECT_EQ(result._array->_count, c._length);
		EXPECT_EQ(result._array->_capacity, c._capacity) << c._length;
		// One byte more than the count is compared, so the zero after the text is checked too.
		EXPECT_EQ(std::string(result._array->_data, size_t(c._length) + 1), std::string(size_t(c._length), 'x') + '\0');
		FreeByteArray(result._array);
		Release(s);
	}
}

TEST_F(StringWidths, EnumerationTexts)
{
	const UInt values[] = {1, 4, 0};
	// The names stand in the same order as the values, each ended by a zero byte.
	const char names[] = "A\0B\0NONE\0";
	// As flags, 5 splits into 1 and 4 and gives both names; without flags it has to match one
	// value as a whole and does not. 7 leaves bit 2 without a name, so the entire value is written
	// in hexadecimal, with two digits for each byte of the size.
	const struct
	{
		UInt _value;
		Bool _flags;
		Int _size;
		const char32_t* _text;
	} cases[] = {{5, true, 4, U"A|B"}, {4, false, 4, U"B"}, {0, true, 4, U"NONE"}, {7, true, 4, U"Flags(0x00000007)"},
		{5, false, 8, U"Flags(0x0000000000000005)"}, {1, true, 4, U"A"}};
	for (const auto& c : cases)
	{
		String* out = Make(U"");
		// The result is the string that was passed in, so there is only one reference to release.
		EXPECT_EQ(stringInterfaceTable.EnumToString(out, c._value, "Flags", c._size, c._flags, values, names), out);
		EXPECT_EQ(Chars(out), c._text) << c._value;
		Release(out);
	}
	const UInt bits[] = {1};
	String* out = Make(U"");
	stringInterfaceTable.EnumToString(out, 0, "Bits", 4, true, bits, "A\0");
	EXPECT_EQ(Chars(out), U"Bits(0x00000000)") << "0 is named only by a name of value 0";
	Release(out);
}

} // namespace
} // namespace tarvo::testing
