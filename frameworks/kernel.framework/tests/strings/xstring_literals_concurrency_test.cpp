// Lock-free insertion into the literal caches: threads racing on the same new
// literals and on distinct ones, while others read.
#include <array>
#include <atomic>

#include "strings/stringfixture.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/testkit/runtogether.h"

namespace tarvo::testing
{
namespace
{

class LiteralCacheRace : public StringFixture
{
protected:
	// The class double counts its frees without a lock; losing values are freed on many threads.
	LiteralCacheRace()
	{
		systemMethodTable.FreeObject = [](void* object, void (*destructor)(void*)) -> Int {
			destructor(object);
			systemMethodTable.Free(object);
			return 0;
		};
	}
};

constexpr int LITERALS = 64;

// Distinct addresses with the same text each.
struct LiteralTexts
{
	std::array<std::array<char, 8>, LITERALS> texts{};
	LiteralTexts()
	{
		for (auto& text : texts)
			memcpy(text.data(), "literal", 8);
	}
};

LiteralTexts shared;
LiteralTexts distinct[testkit::RACE_THREADS];

TEST_F(LiteralCacheRace, OneEntryAndOneStringPerLiteralWhateverTheRace)
{
	std::array<std::array<String*, LITERALS>, testkit::RACE_THREADS> seen{};
	std::atomic<int> reads{0};
	testkit::RunTogether([&](int t) {
		for (int i = 0; i < LITERALS; ++i)
		{
			seen[size_t(t)][size_t(i)] = stringInterfaceTable.GetLiteral(shared.texts[size_t(i)].data(), 7, -1);
			String* own = stringInterfaceTable.GetLiteral(distinct[t].texts[size_t(i)].data(), 7, -1);
			if (own && stringInterfaceTable.GetLength(own) == 7)
				reads.fetch_add(1);
			// Readers of what the others made meanwhile.
			String* other = stringInterfaceTable.GetLiteral(distinct[(t + 1) % testkit::RACE_THREADS].texts[size_t(i)].data(), 7, -1);
			if (other && stringInterfaceTable.GetLength(other) == 7)
				reads.fetch_add(1);
		}
	});
	for (int i = 0; i < LITERALS; ++i)
	{
		String* first = seen[0][size_t(i)];
		ASSERT_NE(first, nullptr);
		for (int t = 1; t < testkit::RACE_THREADS; ++t)
			EXPECT_EQ(seen[size_t(t)][size_t(i)], first);
		EXPECT_EQ(CountOf(first), 8u);
	}
	EXPECT_EQ(reads.load(), 2 * testkit::RACE_THREADS * LITERALS);
	EXPECT_EQ(xstring::GetLiteralCacheCount(false), LITERALS * (1 + testkit::RACE_THREADS));
}

// Owned values (decoded text) race too; the losers' Strings are released.
TEST_F(LiteralCacheRace, LosingValuesAreReleased)
{
	static char text[LITERALS][4];
	for (auto& t : text)
		memcpy(t, "\xC3\xA9!", 4);
	testkit::RunTogether([&](int) {
		for (int i = 0; i < LITERALS; ++i)
			EXPECT_EQ(stringInterfaceTable.GetLength(stringInterfaceTable.GetLiteral(text[i], 3, -1)), 2);
	});
	EXPECT_EQ(xstring::GetLiteralCacheCount(false), LITERALS);
	// The fixture checks that every losing String and entry was freed.
}

} // namespace
} // namespace tarvo::testing
