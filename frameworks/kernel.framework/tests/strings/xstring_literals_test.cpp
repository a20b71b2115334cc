// The literal caches: one value per literal address, the kinds of literal
// values, start-up sizing, tear-down reports and failures.
#include <string>

#include "implementation/strings/literalcache.h"
#include "strings/stringfixture.h"
#include "tarvo/stringfrontends.h"

namespace tarvo::testing
{
namespace
{

using LiteralCaches = StringFixture;

// Exercises the caches that map a literal's address to its one String or CString, from the bare
// LiteralCache template up to the interface tables. The first lookup of an address makes the entry
// and its value; later lookups return the same pointer without adding a reference, so a test that
// keeps a value past FreeStringInterfaces takes its own. Because the address is the key, two
// arrays with equal text are two literals. Failures are provoked through the test allocator, and
// reports are read back with Capture.
const char sameTextA[] = "same text";
const char sameTextB[] = "same text";

// The one set bit of 0x1000, bit 12, must also reach bits 8, 5 and 0: 0x1000 + 0x100 + 0x20 + 0x1
// = 0x1121. Aligned addresses have zero low bits, so a bucket picked from unmixed low bits would
// be shared by many of them.
TEST(LiteralCacheHash, MixesTheAddressBits)
{
	EXPECT_EQ(MixHashBits(0x1000), 0x1121u);
}

TEST(LiteralCacheMap, FirstUseMakesThirtyTwoBucketsAndSizingRelinksTheEntries)
{
	testkit::TestSystemMethodTable allocator;
	LiteralCache<String> cache;
	EXPECT_EQ(cache.GetBucketCount(), 0);
	static String values[40];
	auto release = [](String*) {};
	for (UInt key = 0; key < 40; ++key)
		ASSERT_NE(cache.FindOrMake(key * 8, [&] { return &values[key]; }, release), nullptr);
	// Forty entries in 32 buckets have to share some: filling does not grow the array, that takes
	// a SetBucketCount call.
	EXPECT_EQ(cache.GetBucketCount(), 32);
	EXPECT_EQ(cache.GetCount(), 40);
	ASSERT_TRUE(cache.SetBucketCount(4096));
	EXPECT_EQ(cache.GetBucketCount(), 4096);
	// The maker returns null here, so getting &values[key] back proves that the entry made before
	// the resize was found again.
	for (UInt key = 0; key < 40; ++key)
		EXPECT_EQ(*cache.FindOrMake(key * 8, [] { return static_cast<String*>(nullptr); }, release), &values[key]);
	allocator.FailNextAllocations(1);
	EXPECT_FALSE(cache.SetBucketCount(8192));
	EXPECT_EQ(cache.GetBucketCount(), 4096);
	cache.Clear();
	EXPECT_EQ(cache.GetBucketCount(), 0);
	EXPECT_EQ(allocator.GetLiveBlockCount(), 0);
}

TEST_F(LiteralCaches, InitSizesBothCachesAndFailsWithoutBucketArrays)
{
	EXPECT_EQ(xstring::GetLiteralCacheBucketCount(false), 4096);
	EXPECT_EQ(xstring::GetLiteralCacheBucketCount(true), 4096);
	// Freed first, so the failing init has its bucket arrays to allocate; the last init leaves the
	// interfaces running, as on entry.
	FreeStringInterfaces();
	_allocator.FailNextAllocations(1);
	EXPECT_FALSE(InitStringInterfaces());
	_allocator.StopFailing();
	EXPECT_TRUE(InitStringInterfaces());
}

TEST_F(LiteralCaches, OneStringPerLiteralAddress)
{
	String* a = GetStringLiteral(sameTextA);
	EXPECT_EQ(GetStringLiteral(sameTextA), a);
	String* b = GetStringLiteral(sameTextB);
	EXPECT_NE(b, a);
	EXPECT_EQ(Chars(a), Chars(b));
	// One reference counts as 8. It is the cache's own, and the second lookup added nothing.
	EXPECT_EQ(CountOf(a), 8u);
	EXPECT_EQ(xstring::GetLiteralCacheCount(false), 2);
}

// Mode -1 borrows pure ASCII and decodes the rest; mode 0 borrows the bytes whatever they are,
// still marked ASCII; mode 1 makes an owned text even of "xyz". With no decoder installed, C3 A9
// becomes the two characters U+00C3 and U+00A9. Each row has its own array because an address
// keeps the value of its first lookup.
TEST_F(LiteralCaches, EightBitLiteralsBorrowAsciiAndDecodeTheRest)
{
	static const char ascii[] = "abc";
	static const char utf8[] = "\xC3\xA9";
	static const char undecoded[] = "\xC3\xA9!";
	static const char borrowedMode0[] = "\xC3\xA9?";
	static const char decodedMode1[] = "xyz";
	const struct
	{
		const char* literal;
		Int mode;
		Bool withDecoding;
		Bool borrowed;
		STRINGKIND kind;
		std::u32string text;
	} cases[] = {{ascii, -1, true, true, STRINGKIND::ASCII, U"abc"}, {utf8, -1, true, false, STRINGKIND::LATIN1, U"\u00e9"},
		{undecoded, -1, false, false, STRINGKIND::LATIN1, U"\u00c3\u00a9!"},
		{borrowedMode0, 0, true, true, STRINGKIND::ASCII, {0xC3, 0xA9, U'?'}},
		{decodedMode1, 1, true, false, STRINGKIND::ASCII, U"xyz"}};
	for (const auto& c : cases)
	{
		String* s = nullptr;
		{
			testkit::ScopedDeclaredObject withDecoding(utf8DecodingEntry, c.withDecoding ? GetUtf8Decoder() : nullptr);
			s = stringInterfaceTable.GetLiteral(c.literal, Int(strlen(c.literal)), c.mode);
		}
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(s->_text == reinterpret_cast<const UChar*>(c.literal), c.borrowed) << c.literal;
		EXPECT_EQ(s->_capacity == String::BORROWED, c.borrowed);
		EXPECT_EQ(s->_kind, c.kind);
		EXPECT_EQ(Chars(s), c.text);
	}
}

// The entry is still made and keeps what the String holds: the bytes as characters.
TEST_F(LiteralCaches, ALiteralThatDoesNotDecodeIsReportedAndStillCached)
{
	static const char broken[] = "\x80x";
	String* s = nullptr;
	EXPECT_TRUE(IsStop(Capture([&] { s = GetStringLiteral(broken); }), "Stop"));
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(Chars(s), U"\u0080x");
	// The second lookup finds the entry and does not decode again, hence no second stop.
	EXPECT_EQ(Capture([&] { EXPECT_EQ(GetStringLiteral(broken), s); }), "");
}

TEST_F(LiteralCaches, ThirtyTwoBitLiteralsOwnACopy)
{
	static const Utf32Char text[] = {0x41, 0x20AC, 0};
	String* s = stringInterfaceTable.GetUtf32Literal(text, -1);
	ASSERT_NE(s, nullptr);
	// U+20AC needs more than one byte and fits in two, so the 4-byte source cannot serve as the
	// String's storage.
	EXPECT_EQ(s->_kind, STRINGKIND::UCS2);
	EXPECT_EQ(Chars(s), U"A\u20ac");
	EXPECT_NE(s->_capacity, String::BORROWED);
	EXPECT_EQ(stringInterfaceTable.GetUtf32Literal(text, -1), s);
}

TEST_F(LiteralCaches, CStringLiteralsBorrowWithTheirNulCounted)
{
	static const char text[] = "abc";
	CString* s = cstringInterfaceTable.GetLiteral(text, 3);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->_text, text);
	// Three characters and the NUL, which GetLength leaves out.
	EXPECT_EQ(s->_storedCount, 4);
	EXPECT_EQ(s->_capacity, CString::BORROWED);
	EXPECT_EQ(cstringInterfaceTable.GetLength(s), 3);
	EXPECT_EQ(cstringInterfaceTable.GetLiteral(text, 3), s);
}

TEST_F(LiteralCaches, AFailedEntryOrValueCachesNothingAndIsTriedAgain)
{
	static const char text[] = "not cached yet";
	// With 0 the first allocation fails; with 1 the first succeeds and the second fails, so a
	// lookup stopped halfway must not leave an entry behind.
	for (Int failAfter : {0, 1})
	{
		_allocator.FailAllocationsAfter(failAfter);
		EXPECT_EQ(GetStringLiteral(text), nullptr) << failAfter;
		_allocator.StopFailing();
		EXPECT_EQ(xstring::GetLiteralCacheCount(false), 0);
	}
	EXPECT_NE(GetStringLiteral(text), nullptr);
	EXPECT_EQ(xstring::GetLiteralCacheCount(false), 1);
}

TEST_F(LiteralCaches, HeldLiteralsAreReportedAtTearDownAndReadEmpty)
{
	static const char held[] = "still held";
	static const char cheld[] = "c held";
	static const char dropped[] = "dropped";
	String* holder = GetStringLiteral(held);
	AddReference(holder);
	CString* cholder = cstringInterfaceTable.GetLiteral(cheld, 6);
	AddReference(cholder);
	// Only the cache refers to this one, so tear-down frees it without a report.
	GetStringLiteral(dropped);
	const std::string output = Capture([] { FreeStringInterfaces(); });
	EXPECT_EQ(output, "CRITICAL: CONSTSTRING not freed: still held\nCRITICAL: CONSTSTRING not freed: c held\n");
	// The String no longer points at the literal but at its empty inline room, and only the
	// holder's reference is left.
	EXPECT_EQ(stringInterfaceTable.GetLength(holder), 0);
	EXPECT_EQ(holder->_text, holder->_inline);
	EXPECT_EQ(cstringInterfaceTable.GetLength(cholder), 0);
	EXPECT_EQ(CountOf(holder), 8u);
	Release(holder);
	ReleaseCStringRef(cholder);
	EXPECT_EQ(xstring::GetLiteralCacheCount(false), 0);
	EXPECT_EQ(xstring::GetLiteralCacheCount(true), 0);
	EXPECT_EQ(xstring::GetLiteralCacheBucketCount(false), 0);

	// After tear-down a lookup gives null before it allocates anything, even for an address that
	// was cached.
	const Int allocations = _allocator.GetAllocationCount();
	EXPECT_EQ(GetStringLiteral(held), nullptr);
	EXPECT_EQ(cstringInterfaceTable.GetLiteral(cheld, 6), nullptr);
	EXPECT_EQ(_allocator.GetAllocationCount(), allocations);
}

TEST_F(LiteralCaches, TheNotFreedLineIsCutTo999Bytes)
{
	static const std::string longText(2000, 'x');
	String* holder = stringInterfaceTable.GetLiteral(longText.c_str(), Int(longText.size()), -1);
	AddReference(holder);
	const std::string output = Capture([] { FreeStringInterfaces(); });
	// The limit covers the 23-byte prefix and the text, not the "CRITICAL: " in front or the line
	// end: 999 - 23 leaves 976 of the 2000 x's.
	const std::string line = "CONSTSTRING not freed: " + longText;
	EXPECT_EQ(output, "CRITICAL: " + line.substr(0, 999) + "\n");
	Release(holder);
}

} // namespace
} // namespace tarvo::testing
