/*
 * Checks a text identifier whose 64-bit word holds the length of the text above its hash, with one
 * bit between them for a counted copy. Init makes such a copy on request; copies of that Id share
 * the block by reference count, and the last to go frees it. Equality leaves the counted bit out
 * but has to compare the characters too, since different texts can have one word. An Init that
 * fails gives an empty Id, not the former one.
 */
#include <gtest/gtest.h>

#include <string>

#include "tarvo/countedblock.h"
#include "tarvo/id.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo
{
namespace
{

// Literal Ids are constant-initialised: no unit waits for another's initialiser.
static_assert(Id("handler").GetWord() == 0x700016294b574aULL);
constinit const Id literalHandler("handler");

struct WordCase
{
	std::string text;
	UInt word;

	// gtest prints parameters through this; the cut keeps the text of 4095 characters out of the
	// output.
	friend void PrintTo(const WordCase& c, std::ostream* os) { *os << '"' << c.text.substr(0, 32) << '"'; }
};

class IdWordTest : public ::testing::TestWithParam<WordCase>
{
};

TEST_P(IdWordTest, WordIsLengthAndHash)
{
	const WordCase& c = GetParam();
	Id id;
	// No copy is asked for, as this fixture sets up no method table to allocate from.
	ASSERT_TRUE(id.Init(c.text.c_str(), false));
	// The top 12 bits are the length: "file" gives 0x004 and then its hash 0x2ff57c. The text of
	// 4095 characters fills them with 0xfff.
	EXPECT_EQ(id.GetWord(), c.word);
	EXPECT_EQ(id.GetLength(), Int(c.text.size()));
	EXPECT_EQ(id.IsEmpty(), c.text.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, IdWordTest,
	::testing::Values(WordCase{"", 0}, WordCase{"a", 0x10000000000061ULL}, WordCase{"file", 0x400000002ff57cULL},
		WordCase{"handler", 0x700016294b574aULL}, WordCase{"tarvo.System#1", 0xe3bfafd071e5cdULL},
		WordCase{"tarvo.Object#1", 0xe3bf91600e12ddULL}, WordCase{"tarvo.DataTypes:tarvo.Int64", 0x1b315836ad2c902ULL},
		WordCase{"net.tarvo.core.framework", 0x1822a2b48d040f0ULL}, WordCase{std::string(4095, 'a'), 0xfff576c139a11081ULL},
		WordCase{"Aa", 0x20000000000840ULL}, WordCase{"BB", 0x20000000000840ULL}));

TEST(IdTest, NullAndEmptyTextGiveTheEmptyId)
{
	Id fromNull;
	// Copying null counts as success and gives the same Id as an empty literal.
	ASSERT_TRUE(fromNull.Init(nullptr, true));
	Id fromEmpty("");
	EXPECT_EQ(fromNull.GetCString(), nullptr);
	EXPECT_EQ(fromEmpty.GetCString(), nullptr);
	EXPECT_EQ(fromNull.GetWord(), 0u);
	EXPECT_EQ(fromNull, fromEmpty);
	EXPECT_EQ(fromNull, Id());
}

TEST(IdTest, SameWordDifferentBytesAreDifferentIds)
{
	const Id aa("Aa");
	const Id bb("BB");
	// Both hash to 2112, or 0x840: 65 * 31 + 97 for "Aa" and 66 * 31 + 66 for "BB".
	ASSERT_EQ(aa.GetWord(), bb.GetWord());
	EXPECT_FALSE(aa == bb);
}

// "Aa" and "BB" add the same to the hash wherever they stand, so every length
// and position gives two texts of one word that differ in two bytes.
TEST(IdTest, TextsOfOneWordAreComparedAtEveryLengthAndPosition)
{
	for (size_t length = 1; length <= 80; ++length)
	{
		const std::string plain(length, 'x');
		// A second buffer, so equality cannot come from the pointers being the same.
		const std::string copy = plain;
		EXPECT_TRUE(Id(plain.c_str()) == Id(copy.c_str())) << length;
		for (size_t at = 0; at + 2 <= length; ++at)
		{
			const std::string aa = plain.substr(0, at) + "Aa" + plain.substr(at + 2);
			const std::string bb = plain.substr(0, at) + "BB" + plain.substr(at + 2);
			const Id a(aa.c_str());
			const Id b(bb.c_str());
			ASSERT_EQ(a.GetWord(), b.GetWord()) << length << " " << at;
			EXPECT_FALSE(a == b) << length << " " << at;
		}
	}
}

TEST(IdTest, NullTextEqualsOnlyNullText)
{
	EXPECT_FALSE(Id() == Id("a"));
	EXPECT_FALSE(Id("a") == Id());
}

class CountedIdTest : public ::testing::Test
{
protected:
	testkit::TestSystemMethodTable _system;
};

TEST_F(CountedIdTest, CopiedTextIsCountedAndEqualsTheLiteral)
{
	std::string text = "handler";
	{
		Id copied;
		ASSERT_TRUE(copied.Init(text.c_str(), true));
		// The literal's word with bit 51 set, the mark of a counted text: 0x70 at the front
		// becomes 0x78.
		EXPECT_EQ(copied.GetWord(), 0x780016294b574aULL);
		EXPECT_TRUE(copied.IsCounted());
		EXPECT_NE(copied.GetCString(), text.c_str());
		EXPECT_EQ(CountedBlockHeader::Of(copied.GetCString())->_countWord, 8u);
		EXPECT_EQ(copied, literalHandler);
		EXPECT_EQ(literalHandler, copied);
		EXPECT_EQ(copied.GetHashCode(), literalHandler.GetHashCode());
		text[0] = 'X'; // the Id owns its own bytes
		EXPECT_EQ(copied, literalHandler);
	}
	// One block serves the whole test and is freed at the end of the scope.
	EXPECT_EQ(_system.GetAllocationCount(), 1);
	EXPECT_EQ(_system.GetFreeCount(), 1);
}

TEST_F(CountedIdTest, CopiesShareTheTextAndTheLastOneFreesItOnce)
{
	// On the heap, so that it outlives the other two and the test decides when the last reference
	// goes.
	auto* copy = new Id();
	{
		Id original;
		ASSERT_TRUE(original.Init("tarvo.System#1", true));
		*copy = original;
		EXPECT_EQ(copy->GetCString(), original.GetCString());
		EXPECT_EQ(CountedBlockHeader::Of(original.GetCString())->_countWord, 16u);
		Id third(original);
		EXPECT_EQ(CountedBlockHeader::Of(original.GetCString())->_countWord, 24u);
	}
	// original and third are gone, which takes the count from 24 back to 8.
	EXPECT_EQ(_system.GetFreeCount(), 0);
	EXPECT_EQ(*copy, Id("tarvo.System#1"));
	delete copy;
	EXPECT_EQ(_system.GetFreeCount(), 1);
}

TEST_F(CountedIdTest, MoveTakesTheReference)
{
	Id source;
	ASSERT_TRUE(source.Init("file", true));
	Id target(std::move(source));
	EXPECT_TRUE(source.IsEmpty()); // NOLINT(bugprone-use-after-move)
	// Still one reference: the move hands it over without counting up.
	EXPECT_EQ(CountedBlockHeader::Of(target.GetCString())->_countWord, 8u);
	target = Id("handler");
	// Assigning the literal releases the block that held "file".
	EXPECT_EQ(_system.GetFreeCount(), 1);
}

TEST_F(CountedIdTest, ReinitReleasesTheOldText)
{
	Id id;
	ASSERT_TRUE(id.Init("first", true));
	ASSERT_TRUE(id.Init("second", false));
	EXPECT_EQ(_system.GetFreeCount(), 1);
	EXPECT_FALSE(id.IsCounted());
}

TEST_F(CountedIdTest, FailedCopyLeavesTheIdEmpty)
{
	Id id;
	ASSERT_TRUE(id.Init("file", true));
	_system.FailNextAllocations(1);
	// The old text is released although the new one cannot be allocated, so no block is left.
	EXPECT_FALSE(id.Init("handler", true));
	EXPECT_TRUE(id.IsEmpty());
	EXPECT_EQ(id.GetWord(), 0u);
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

TEST_F(CountedIdTest, TextsLongerThanMaxLengthAreRefused)
{
	const std::string longest(Id::MAX_LENGTH, 'x');
	const std::string tooLong(Id::MAX_LENGTH + 1, 'x');
	for (const Bool copy : {false, true})
	{
		Id id;
		EXPECT_TRUE(id.Init(longest.c_str(), copy));
		EXPECT_EQ(id.GetLength(), Id::MAX_LENGTH);
		// The Id holds the longest text at this point; a refusal empties it and, for a copy, frees
		// its block.
		EXPECT_FALSE(id.Init(tooLong.c_str(), copy));
		EXPECT_TRUE(id.IsEmpty());
		EXPECT_EQ(id.GetWord(), 0u);
	}
	// A constructor returns no result, so the refusal shows only as an empty Id.
	EXPECT_TRUE(Id(tooLong.c_str()).IsEmpty());
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

} // namespace
} // namespace tarvo
