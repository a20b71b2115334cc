// A real object-model start that the test ends itself, for checks of what the
// kernel end frees: errors go to the kernel's ring, as in the host.
#pragma once

#include <clocale>

#include "implementation/objectmodel/objectmodel.h"
#include "objectmodel/initializationfixture.h"

namespace tarvo::testing
{

class KernelEndFixture : public initializationtest::InitializationFixture
{
protected:
	void Start()
	{
		setlocale(LC_ALL, "C");
		coreFrameworkModule._initializer = nullptr;
		CaptureLines([] {
			EXPECT_TRUE(InitObjectModel());
			EXPECT_TRUE(ResolveAndInitializeModules());
		});
	}

	void End()
	{
		CaptureLines([] { FreeObjectModel(); });
	}

	initializationtest::KernelRingHandOver _handOver;
};

} // namespace tarvo::testing
