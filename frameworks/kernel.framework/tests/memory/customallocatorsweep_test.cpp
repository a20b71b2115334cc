// Custom allocators under refused allocations: a refused record gives null,
// and nothing of a failed or destroyed allocator stays behind.
#include <gtest/gtest.h>

#include "implementation/host/systemfunctions.h"
#include "memory/customallocator_impl.h"
#include "memory/memorytestsupport.h"
#include "tarvo/testkit/allocationfailuresweep.h"
#include "tarvo/testkit/memoryhookinstaller.h"

namespace tarvo::test
{
namespace
{

// Repeats one create, allocate, free and destroy cycle on a custom allocator while the sweep
// refuses allocations, in a process started in the debug model. Each run reports whether it was
// served in full or met a null.
class CustomAllocatorSweep : public ::testing::Test
{
protected:
	static void SetUpTestSuite() { StartMemoryWithoutTick(true); }

	CustomAllocatorSweep() { systemMethodTable.FreeObject = &System::FreeObject; }

	testkit::MemoryHookInstaller installer;
	HookScope scope;
};

TEST_F(CustomAllocatorSweep, CreateAllocAndDestroyLoseNothingWhenAnAllocationIsRefused)
{
	const Int refusedRuns = testkit::ForEachAllocationFailure([] {
		CustomAllocatorObject* allocator = CustomAllocatorImpl::Create(TARVO_SOURCE_LOCATION);
		if (!allocator)
			return testkit::SWEEPOUTCOME::FAILURE_RETURNED;
		void* small = CustomAllocatorImpl::Alloc(allocator, 100, TARVO_SOURCE_LOCATION);
		void* large = CustomAllocatorImpl::AllocClear(allocator, 100000, TARVO_SOURCE_LOCATION);
		const Bool served = small && large;
		// The small pointer may be null here if its allocation was refused. The large block is
		// left alone on purpose, so Destroy meets an allocator that still has a block out.
		CustomAllocatorImpl::Free(allocator, small);
		CustomAllocatorImpl::Destroy(allocator);
		return served ? testkit::SWEEPOUTCOME::NORMAL : testkit::SWEEPOUTCOME::FAILURE_RETURNED;
	});
	// Without at least one refused run the sweep would pass and never have entered a failure path.
	EXPECT_GE(refusedRuns, 1) << "the record comes through the debug allocator";
}

} // namespace
} // namespace tarvo::test
