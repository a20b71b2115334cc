// The out-of-memory reserve: a private copy of the class's default error with
// a location, published while it is held and released at its stop.
#include "errorfixture.h"
#include "implementation/errors/preallocatederror.h"
#include "tarvo/errorcreators.h"

namespace tarvo
{
namespace
{

using testkit::RecordingErrorClass;

class PreallocatedErrorTest : public testing::ErrorFixture
{
};

TEST_F(PreallocatedErrorTest, ReserveIsAPrivateCopyWithALocation)
{
	RecordingErrorClass& errorClass = Bind(outOfMemoryErrorClass);
	ASSERT_TRUE(StartPreallocatedOutOfMemoryError());
	ErrorInterface* const* slot = GetPreallocatedOutOfMemoryError();
	ASSERT_NE(slot, nullptr);
	ASSERT_NE(*slot, nullptr);
	EXPECT_NE(*slot, errorClass.GetDefaultError());
	EXPECT_EQ(RecordingErrorClass::Describe(*slot).rfind("location", 0), 0u) << RecordingErrorClass::Describe(*slot);
	// A second start replaces the reserve.
	ASSERT_TRUE(StartPreallocatedOutOfMemoryError());
	StopPreallocatedOutOfMemoryError();
	EXPECT_EQ(GetPreallocatedOutOfMemoryError(), nullptr);
}

TEST_F(PreallocatedErrorTest, WithoutACopyTheStartFails)
{
	Bind(outOfMemoryErrorClass);
	_allocator.FailNextAllocations(1000);
	EXPECT_FALSE(StartPreallocatedOutOfMemoryError());
	_allocator.StopFailing();
	EXPECT_EQ(GetPreallocatedOutOfMemoryError(), nullptr);
}

} // namespace
} // namespace tarvo
