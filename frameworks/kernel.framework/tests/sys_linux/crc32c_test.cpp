/*
 * Checks ExtendCrc32c against fixed results and against ExtendCrc32cTable on random data, running
 * each test once with the SSE4.2 flag off and once with it on. The fixture changes the global
 * cpuFeatureFlags for the duration of a test and puts the old value back afterwards.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sys_linux/crc32c.h"
#include "tarvo/cpuid.h"

namespace tarvo
{
namespace
{

class Crc32cTest : public ::testing::TestWithParam<bool>
{
protected:
	void SetUp() override
	{
		// The processor is asked before the flag is set, so the flag is never forced on where the
		// instructions are missing.
		if (GetParam() && !__builtin_cpu_supports("sse4.2"))
			GTEST_SKIP() << "no SSE4.2 on this processor";
		cpuFeatureFlags.sse42 = GetParam();
	}
	~Crc32cTest() override { cpuFeatureFlags.sse42 = _saved; }

	// Initialised during construction and therefore before SetUp changes the flag; the destructor
	// restores it even when the test is skipped.
	const Bool _saved = cpuFeatureFlags.sse42;
};

TEST_P(Crc32cTest, KnownValues)
{
	struct Case
	{
		std::string text;
		UInt32 crc;
	};
	const Case cases[] = {{"", 0}, {"123456789", 0xE3069283}, {"a", 0xC1D04330}, {std::string(32, '\0'), 0x8A9136AA},
		{std::string(32, '\xFF'), 0x62A8AB43}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text.size());
		EXPECT_EQ(ExtendCrc32c(0, c.text.data(), Int(c.text.size())), c.crc);
	}
}

TEST_P(Crc32cTest, AgreesWithTheTablesOnRandomBuffersAtAnyAlignmentAndSplit)
{
	std::mt19937 random(12345);
	// The 8 extra bytes leave room for the largest size, 4096, at the largest offset, 7.
	std::vector<UInt8> buffer(4096 + 8);
	for (UInt8& byte : buffer)
		byte = UInt8(random());
	for (int round = 0; round < 300; ++round)
	{
		const Int size = Int(random() % 4097);
		const Int offset = Int(random() % 8);
		// The split ranges from 0 to size inclusive, so either part may be empty. Feeding the
		// first part's result into the second call must give the checksum of the whole.
		const Int split = size ? Int(random() % UInt(size + 1)) : 0;
		const UInt8* data = buffer.data() + offset;
		const UInt32 expected = ExtendCrc32cTable(0, data, size);
		ASSERT_EQ(ExtendCrc32c(0, data, size), expected) << "size " << size << " offset " << offset;
		ASSERT_EQ(ExtendCrc32c(ExtendCrc32c(0, data, split), data + split, size - split), expected) << "split " << split;
	}
}

INSTANTIATE_TEST_SUITE_P(BothPaths, Crc32cTest, ::testing::Values(false, true),
	[](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Hardware" : "Table"; });

} // namespace
} // namespace tarvo
