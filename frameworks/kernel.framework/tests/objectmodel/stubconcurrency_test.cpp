// First calls through one unbound stand-by entry from several threads at once:
// the module initializer lets one of them start the implementation, the others
// wait for it, and every call gets the real result.
#include "objectmodel/stubbinding.h"
#include "tarvo/testkit/runtogether.h"

namespace tarvo
{
namespace
{

using namespace stubtest;

constinit InterfaceBinding raceBinding{};
constinit ServiceTable raceTable{};
MethodSlot raceSaved[SLOT_COUNT];
UInt raceHashes[SLOT_COUNT];

using RaceClient = StubClient<&raceBinding, &raceTable>;

class StubConcurrencyTest : public StubFixture
{
};

TEST_F(StubConcurrencyTest, ConcurrentFirstCallsStartTheImplementationOnce)
{
	StartService<RaceClient>("test.Raced#1", raceSaved, raceHashes, true);

	const auto stub = std::atomic_ref<Float64 (*)(Float64, Int)>(raceTable.Scale).load();
	std::atomic<int> wrong{0};
	testkit::RunTogether([&](int t) {
		if (stub(1.5, t) != 1.5 * t)
			++wrong;
	});
	EXPECT_EQ(wrong, 0);
	EXPECT_EQ(ServiceRecord::starts, 1);
	EXPECT_EQ(std::atomic_ref<Float64 (*)(Float64, Int)>(raceTable.Scale).load(), &RealScale);
}

} // namespace
} // namespace tarvo
