// The kernel registers TimerImpl with its nine slots in the table's order and
// the generated method codes; the object model's start enters it.
#include "implementation/objectmodel/objectmodel.h"
#include "implementation/jobs/timer_impl.h"
#include "objectmodel/initializationfixture.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/interfacevalues.h"
#include "tarvo/methodhash.h"

namespace tarvo
{
namespace
{

// Starts the object model and checks the record that FindDefinition then returns for the timer
// interface: its names, its slot count, its nine method hashes and its nine function pointers. The
// hashes are compared with the generated table and the functions with a list written out by hand,
// both index by index, so two swapped slots fail at both positions. The lookup has to come after
// the start and before FreeObjectModel ends the test.
class TimerRegistrationTest : public initializationtest::InitializationFixture
{
};

TEST_F(TimerRegistrationTest, ObjectModelStartEntersTheTimerImplementation)
{
	CaptureLines([] { EXPECT_TRUE(InitObjectModel()); });
	const auto* implementation =
		static_cast<const InterfaceImplementation*>(FindDefinition(Int32(EntityBase::KIND::INTERFACE), Id("tarvo.TimerInterface#1")));
	ASSERT_NE(implementation, nullptr);
	EXPECT_STREQ(implementation->_implementationName, "TimerImpl");
	EXPECT_STREQ(implementation->_configurationKey, "tarvo.TimerInterface");
	ASSERT_EQ(implementation->_slotCount, 9);
	// The function array ends exactly where the record begins: nine slots on from its first entry
	// is the record's own address.
	EXPECT_EQ(implementation->_functions + 9, reinterpret_cast<const MethodSlot*>(implementation));
	for (Int i = 0; i < 9; ++i)
		EXPECT_EQ(implementation->_methodHashes[i], timerInterfaceMethodHashes[i]) << "slot " << i;
	// Hashing the signature text again checks the last generated code against its source, not
	// merely against the table.
	EXPECT_EQ(implementation->_methodHashes[8],
		HashMethod("tarvo.TimerInterface#1", "Start", "ErrorMarker(TimerObject*, JobRecord*, JobQueueObject*, Float64, Float64, Float64)"));
	const MethodSlot slots[] = {reinterpret_cast<MethodSlot>(&TimerImpl::Free), reinterpret_cast<MethodSlot>(&TimerImpl::Alloc),
		reinterpret_cast<MethodSlot>(&TimerImpl::CancelAndWait), reinterpret_cast<MethodSlot>(&TimerImpl::Cancel),
		reinterpret_cast<MethodSlot>(&TimerImpl::ObservableTimerStarted), reinterpret_cast<MethodSlot>(&TimerImpl::ObservableTimerFinished),
		reinterpret_cast<MethodSlot>(&TimerImpl::ObservableTimerOverload), reinterpret_cast<MethodSlot>(&TimerImpl::StopAllTimers),
		reinterpret_cast<MethodSlot>(&TimerImpl::Start)};
	for (Int i = 0; i < 9; ++i)
		EXPECT_EQ(implementation->_functions[i], slots[i]) << "slot " << i;
	CaptureLines([] { FreeObjectModel(); });
}

} // namespace
} // namespace tarvo
