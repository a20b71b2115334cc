// Eight threads that ask for the machine information at once get the one
// dictionary of one build.
#include <atomic>

#include "host/fakemachine.h"
#include "objectmodel/objectmodelfixture.h"
#include "sys_linux/machineinfo.h"
#include "tarvo/testkit/runtogether.h"

namespace tarvo::testing
{
namespace
{

// Counts how often the machine facts are gathered while several threads ask for the dictionary
// together. The fixture swaps in a counting uname and marks the dictionary as not built, so the
// race starts from nothing; one count and equal pointers then prove one shared build.
std::atomic<int> gatherCount{0};

// Each build asks uname once.
int CountingUname(utsname* name)
{
	gatherCount.fetch_add(1);
	return FakeUname(name);
}

class MachineInfoRaceTest : public initializationtest::ObjectModelFixture, public FakeMachineScope
{
protected:
	MachineInfoRaceTest()
	{
		_sources._uname = &CountingUname;
		internal::machineFactSources = &_sources;
		internal::machineInfoState.store(internal::MACHINEINFOSTATE::NOT_BUILT);
	}
	~MachineInfoRaceTest() override
	{
		// Releases the dictionary before the state is reset, so the next test neither leaks nor
		// reuses it.
		ReleaseMachineInfo();
		internal::machineInfoState.store(internal::MACHINEINFOSTATE::NOT_BUILT);
		internal::machineFactSources = &systemMachineFactSources;
	}

	MachineFactSources _sources = Sources();
};

TEST_F(MachineInfoRaceTest, ThreadsAskingAtOnceShareOneBuild)
{
	gatherCount.store(0);
	DataDictionaryRecord* answers[testkit::RACE_THREADS] = {};
	testkit::RunTogether([&answers](int t) { answers[t] = GetMachineInfo(); });
	EXPECT_EQ(gatherCount.load(), 1);
	ASSERT_NE(answers[0], nullptr);
	for (DataDictionaryRecord* answer : answers)
	{
		EXPECT_EQ(answer, answers[0]);
		// Each thread received a reference of its own, so each answer is released once.
		if (answer)
			ReleaseDataDictionaryRef(answer);
	}
	EXPECT_EQ(internal::machineInfoState.load(), internal::MACHINEINFOSTATE::BUILT);
}

} // namespace
} // namespace tarvo::testing
