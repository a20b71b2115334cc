// The singleton UTF-8 codec called from eight threads at once: each thread's
// texts come back whole, since every call's working storage is its own.
#include <atomic>

#include "encodings/conversionfixture.h"
#include "tarvo/testkit/runtogether.h"

namespace tarvo::conversiontest
{
namespace
{

class Utf8CodecConcurrency : public ConversionFixture
{
};

TEST_F(Utf8CodecConcurrency, EightThreadsShareTheSingletonCodec)
{
	StreamConversion* encoder = GetUtf8Encoder();
	StreamConversion* decoder = GetUtf8Decoder();
	ASSERT_NE(encoder, nullptr);
	ASSERT_NE(decoder, nullptr);
	std::atomic<Int> mismatches{0};
	testkit::RunTogether([&](int t) {
		std::vector<UInt32> text;
		for (UInt32 i = 0; i < 3000; ++i)
			text.push_back((UInt32(t) * 7919 + i * 131) % 0xD000);
		for (int round = 0; round < 20; ++round)
		{
			AdapterArray<Char> bytes;
			AdapterArray<UInt32> back;
			if (ConvertAll(encoder, text.data(), Int(text.size()), MakeArrayAdapter(bytes), 65536) ||
				ConvertAll(decoder, reinterpret_cast<const UChar*>(bytes._data), bytes._count, MakeArrayAdapter(back), 65536) ||
				back._count != Int(text.size()) || !std::equal(text.begin(), text.end(), back._data))
				++mismatches;
		}
	});
	EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
} // namespace tarvo::conversiontest
