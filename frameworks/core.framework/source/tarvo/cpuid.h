// Which processor extensions the system's special code paths may use. The
// host's processor detection writes the flags during start-up; everything
// else only reads them.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/entity.h"

namespace tarvo
{

struct CpuFeatureFlags
{
	Bool sse2;
	Bool sse3;
	Bool sse41;
	Bool sse42;
	Bool avx;
	Bool fma;
	Bool aes;
	Bool pclmulqdq;
	Bool avx2;
};

// All false until the detection sets them.
extern CpuFeatureFlags cpuFeatureFlags;

// Reads the flags from the application's machine information, where the
// host's detection published them after its switches; a missing key gives
// false, a value that is not a Bool false and an illegal-state error for the
// thread, no machine information all false. It never fails.
Bool LoadCpuFeatureFlags();

// The dependency target "cpuidinit": units whose start needs the flags name it
// through a ".cpuidinit" dependency reference.
extern EntityBase cpuidDependency;

} // namespace tarvo
