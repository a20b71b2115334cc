// The fuzzer's start for targets on the object model with the kernel's
// conversions: the model starts once for the run and is kept to its end.
// Included by one source of each fuzz target.
#pragma once

#include "encodings/conversionfixture.h"

namespace tarvo::conversiontest
{

struct StartedObjectModel : ConversionFixture
{
	void TestBody() override {}
};

} // namespace tarvo::conversiontest

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	static auto* started = new tarvo::conversiontest::StartedObjectModel;
	static_cast<void>(started);
	return 0;
}
