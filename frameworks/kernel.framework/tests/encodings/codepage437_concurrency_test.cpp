// Eight threads making the code page 437 encoder's first call together: all
// succeed and the table is built once.
#include <atomic>

#include "encodings/codecrun.h"
#include "implementation/encodings/stringencoding_codepage437.h"
#include "tarvo/testkit/runtogether.h"

namespace tarvo::conversiontest
{
namespace
{

class CodePage437Concurrency : public CodecFixture
{
};

TEST_F(CodePage437Concurrency, EightFirstCallsBuildTheTableOnce)
{
	StreamConversion* encoder = Codec("string.codepage437.enc");
	ASSERT_NE(encoder, nullptr);
	internal::FreeCodePage437Table();
	const Int builds = internal::GetCodePage437BuildCount();
	std::atomic<Int> failures{0};
	testkit::RunTogether([&](int) {
		const CodecCall call = CallCodec(encoder, {0x41, 0xE9, 0x2591}, true);
		if (call.error || call.output != std::vector<UInt32>{0x41, 0x82, 0xB0})
			++failures;
	});
	EXPECT_EQ(failures.load(), 0);
	EXPECT_EQ(internal::GetCodePage437BuildCount(), builds + 1);
}

} // namespace
} // namespace tarvo::conversiontest
