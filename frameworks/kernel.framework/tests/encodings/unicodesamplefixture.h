// The Unicode codecs' sample served as the test suite supplies it: the
// in-memory files' handler also under "perforce", the sample at its path.
#pragma once

#include <string>

#include "encodings/codecrun.h"
#include "implementation/encodings/unicodesample.h"
#include "io/memoryfilemodule.h"

namespace tarvo::conversiontest
{

class UnicodeSampleFixture : public CodecFixture
{
protected:
	UnicodeSampleFixture()
		: CodecFixture([](initializationtest::InitializationFixture& fixture, testkit::TestModuleBuilder& builder) {
			  memfiles::DefineMemoryFileModule(fixture, builder, "perforce");
		  })
	{
		// The units 0x0041 and 0xD800 in machine order.
		const UInt16 units[] = {0x0041, 0xD800};
		SetSample(std::string(reinterpret_cast<const char*>(units), sizeof(units)));
	}
	~UnicodeSampleFixture() override { memfiles::Clear(); }

	static void SetSample(const std::string& bytes) { memfiles::files[codec::UNICODE_SAMPLE_PATH]._bytes = bytes; }
};

} // namespace tarvo::conversiontest
