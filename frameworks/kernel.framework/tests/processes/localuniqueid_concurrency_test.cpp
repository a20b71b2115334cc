// Eight threads ask eight local-machine objects for the unique id at once:
// one of them determines it (one new preferences file), the others wait for
// it, and all answer the same id.
#include <string>

#include "processes/machinefixture.h"
#include "tarvo/testkit/runtogether.h"

namespace tarvo::machinetest
{
namespace
{

class LocalUniqueIdRaceTest : public MachineFixture
{
};

TEST_F(LocalUniqueIdRaceTest, OneDeterminationServesEveryThread)
{
	ForgetLocalUniqueId();
	MachineObject* machines[testkit::RACE_THREADS] = {};
	for (MachineObject*& machine : machines)
		machine = NewMachine();
	std::string ids[testkit::RACE_THREADS];
	testkit::RunTogether([&](int t) { ids[t] = UniqueIdOf(machines[t]); });
	EXPECT_EQ(ids[0].size(), 36u);
	for (const std::string& id : ids)
		EXPECT_EQ(id, ids[0]);
	EXPECT_EQ(_uniqueUrls.load(), 1) << "one determination wrote one file";
	for (MachineObject* machine : machines)
		ReleaseObjectRef(machine);
}

} // namespace
} // namespace tarvo::machinetest
