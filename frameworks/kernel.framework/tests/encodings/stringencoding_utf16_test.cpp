// The registered UTF-16 codec: vectors, refusals, a surrogate held back at
// the end of a block, the pair split over two appends, every split of a
// sequence and every scalar value's round trip.
#include <random>

#include "encodings/codecrun.h"

namespace tarvo::conversiontest
{
namespace
{

class Utf16Codec : public CodecFixture
{
};

TEST_F(Utf16Codec, VectorsAndRefusals)
{
	const ObjectInterfaceDeclaration* argument = &illegalArgumentErrorInterfaceDeclaration;
	constexpr const char* ENC = "string.utf16.enc";
	constexpr const char* DEC = "string.utf16.dec";
	ExpectRows({
		{ENC, {0x20AC, 0x10437, 0x1F600, 0x10FFFF, 0xFFFF, 0xFEFF, 0}, true, {0x20AC, 0xD801, 0xDC37, 0xD83D, 0xDE00, 0xDBFF, 0xDFFF, 0xFFFF, 0xFEFF, 0}},
		{ENC, {}, true, {}},
		{ENC, {0x41}, false, {0x41}},
		{ENC, {0x41, 0xD800}, true, {}, 0, argument, "Illegal 32-Bit encoding"},
		{ENC, {0xDFFF}, true, {}, 0, argument, "Illegal 32-Bit encoding"},
		{ENC, {0x110000}, true, {}, 0, argument, "Illegal 32-Bit encoding"},
		{ENC, {0x1D800, 0x1DFFF}, true, {0xD836, 0xDC00, 0xD837, 0xDFFF}},
		{ENC, {0xFFFFFFFF}, false, {}, 0, argument, "Illegal 32-Bit encoding"},
		{DEC, {0xD801, 0xDC37, 0xDBFF, 0xDFFF, 0xFFFE}, true, {0x10437, 0x10FFFF, 0xFFFE}},
		{DEC, {0x41, 0xD801}, false, {0x41}, 1},
		{DEC, {0x41, 0xDC37}, false, {0x41}, 1},
		{DEC, {0xD801}, false, {}, 0},
		{DEC, {}, true, {}},
		{DEC, {0x41, 0xD801}, true, {}, 0, argument, "Illegal UTF-16 encoding"},
		{DEC, {0xDC37, 0x41}, true, {}, 0, argument, "Illegal UTF-16 encoding"},
		{DEC, {0xD801, 0x41}, false, {}, 0, argument, "Illegal UTF-16 encoding"},
		{DEC, {0xD801, 0xD801, 0xDC37}, false, {}, 0, argument, "Illegal UTF-16 encoding"},
	});
}

TEST_F(Utf16Codec, AHeldBackHighSurrogateCompletesWithTheNextBlock)
{
	StreamConversion* decoder = Codec("string.utf16.dec");
	const CodecCall first = CallCodec(decoder, {0x41, 0xD801}, false);
	ASSERT_EQ(first.consumed, 1);
	const CodecCall second = CallCodec(decoder, {0xD801, 0xDC37}, true);
	EXPECT_EQ(second.output, (std::vector<UInt32>{0x10437}));
	EXPECT_TRUE(second.done);
}

TEST_F(Utf16Codec, APairSplitOverTwoAppendsArrivesInOrder)
{
	// 1023 single units, then a pair whose high half is the 1024th staged unit.
	std::vector<UInt32> codePoints(1023, 0x41);
	codePoints.push_back(0x10437);
	const CodecCall encoded = CallCodec(Codec("string.utf16.enc"), codePoints, true);
	EXPECT_EQ(encoded.insertions, (std::vector<Int>{1024, 1}));
	ASSERT_EQ(encoded.output.size(), 1025u);
	EXPECT_EQ(encoded.output[1023], 0xD801u);
	EXPECT_EQ(encoded.output[1024], 0xDC37u);

	const CodecCall wide = CallCodec(Codec("string.utf16.enc"), std::vector<UInt32>(1024, 0x1F600), true);
	EXPECT_EQ(wide.insertions, (std::vector<Int>{1024, 1024}));
	const CodecCall decoded = CallCodec(Codec("string.utf16.dec"), wide.output, true);
	EXPECT_EQ(decoded.output, std::vector<UInt32>(1024, 0x1F600));
	EXPECT_EQ(decoded.insertions, (std::vector<Int>{1024}));
}

TEST_F(Utf16Codec, AFailedCallKeepsOnlyTheAppendedPieces)
{
	std::vector<UInt32> units(1500, 0x41);
	units.push_back(0xDC00);
	units.push_back(0x41);
	const CodecCall call = CallCodec(Codec("string.utf16.dec"), units, true);
	EXPECT_NE(call.error, nullptr);
	EXPECT_EQ(call.insertions, (std::vector<Int>{1024}));
	EXPECT_FALSE(call.done);
}

// Runs of plain units of every length around pairs, and now and then a
// lone surrogate, a reversed pair or a held-back high surrogate at the end:
// the code points, the refusal and the pieces of 1024 match a unit-by-unit
// reading.
TEST_F(Utf16Codec, MixedUnitsDecodeAsTheRulesSayInPiecesOf1024)
{
	std::mt19937 random(16);
	for (int round = 0; round < 300; ++round)
	{
		std::vector<UInt32> units;
		const size_t size = random() % 3000;
		while (units.size() < size)
		{
			for (UInt32 n = random() % 20; n > 0; --n)
				units.push_back(random() % 2 ? 0x41 + random() % 26 : 0xE000 + random() % 0x2000);
			units.push_back(0xD800 + random() % 0x400);
			units.push_back(0xDC00 + random() % 0x400);
		}
		const UInt32 flaw = random() % 8;
		if (flaw == 1)
			units.insert(units.begin() + std::ptrdiff_t(random() % (units.size() + 1)), 0xDC00);
		else if (flaw == 2)
			units.push_back(0xD800);
		const Bool final = random() % 2 == 0;
		// Unit by unit: the code points before the first flaw, and whether a high surrogate waits at the end.
		std::vector<UInt32> expected;
		Bool refused = false;
		size_t i = 0;
		while (i < units.size() && !refused)
		{
			const UInt32 u = units[i];
			if (u < 0xD800 || u > 0xDFFF)
			{
				expected.push_back(u);
				++i;
			}
			else if (u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
			{
				expected.push_back(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
				i += 2;
			}
			else if (u <= 0xDBFF && i + 1 == units.size() && !final)
				break;
			else
				refused = true;
		}
		SCOPED_TRACE(round);
		const CodecCall call = CallCodec(Codec("string.utf16.dec"), units, final);
		// Every piece but a successful call's last holds 1024.
		for (size_t k = 0; k < call.insertions.size(); ++k)
		{
			if (refused || k + 1 < call.insertions.size())
			{
				EXPECT_EQ(call.insertions[k], 1024);
			}
		}
		if (refused)
		{
			ASSERT_NE(call.error, nullptr);
			EXPECT_EQ(MessageOf(call.error), "Illegal UTF-16 encoding");
			EXPECT_EQ(call.output, std::vector<UInt32>(expected.begin(), expected.begin() + std::ptrdiff_t(expected.size() / 1024 * 1024)));
			continue;
		}
		ASSERT_EQ(call.error, nullptr);
		EXPECT_EQ(call.consumed, Int(i));
		EXPECT_EQ(call.output, expected);
	}
}

TEST_F(Utf16Codec, EverySplitGivesTheResultOfOneCall)
{
	for (const std::vector<UInt32>& units : {std::vector<UInt32>{0x41, 0xD801, 0xDC37, 0xD83D, 0xDE00, 0x42}, std::vector<UInt32>{0x41, 0xDC37, 0x42},
			 std::vector<UInt32>{0xD801, 0x41}, std::vector<UInt32>{0x41, 0xD801}})
		ExpectEverySplitAgrees("string.utf16.dec", units);
}

TEST_F(Utf16Codec, EveryScalarValueSurvivesTheRoundTrip)
{
	std::vector<UInt32> scalars = Range(0, 0xD7FF);
	const std::vector<UInt32> upper = Range(0xE000, 0x10FFFF);
	scalars.insert(scalars.end(), upper.begin(), upper.end());
	ExpectRoundTrip("string.utf16.enc", "string.utf16.dec", scalars);
}

} // namespace
} // namespace tarvo::conversiontest
