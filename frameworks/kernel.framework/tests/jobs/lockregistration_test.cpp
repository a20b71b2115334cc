// The kernel registers RCUImpl and LockServicesImpl with their slots in the
// core table's order, the generated method codes, the interface object's data
// type of the thread services and no start or end work.
#include <ostream>
#include <vector>

#include "implementation/jobs/jobinterfacetypes.h"
#include "implementation/jobs/lockservices_impl.h"
#include "implementation/jobs/rcu_impl.h"
#include "implementation/objectmodel/objectmodel.h"
#include "objectmodel/initializationfixture.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/interfacevalues.h"
#include "tarvo/lockservices.h"
#include "tarvo/rcu.h"

namespace tarvo
{
namespace
{

// The expected registration of one interface. Entry i of slots belongs to entry i of hashes, and
// hashes is a borrowed array that needs at least as many entries as slots.
struct RegisteredInterface
{
	const char* id;
	const char* name;
	const char* key;
	std::vector<MethodSlot> slots;
	const UInt* hashes;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter by name.
void PrintTo(const RegisteredInterface& c, std::ostream* out)
{
	*out << c.name;
}

class LockRegistration : public initializationtest::InitializationFixture, public ::testing::WithParamInterface<RegisteredInterface>
{
};

TEST_P(LockRegistration, ObjectModelStartEntersTheImplementation)
{
	const RegisteredInterface& c = GetParam();
	// The lookup below needs a started object model, so this has to come first.
	CaptureLines([] { EXPECT_TRUE(InitObjectModel()); });
	const auto* implementation = static_cast<const InterfaceImplementation*>(FindDefinition(Int32(EntityBase::KIND::INTERFACE), Id(c.id)));
	ASSERT_NE(implementation, nullptr);
	EXPECT_STREQ(implementation->_implementationName, c.name);
	EXPECT_STREQ(implementation->_configurationKey, c.key);
	const Int count = Int(c.slots.size());
	ASSERT_EQ(implementation->_slotCount, count);
	// The slots lie in memory directly before the implementation record: with 9 slots, _functions
	// + 9 is the address of the record itself.
	EXPECT_EQ(implementation->_functions + count, reinterpret_cast<const MethodSlot*>(implementation));
	for (Int i = 0; i < count; ++i)
	{
		EXPECT_EQ(implementation->_functions[i], c.slots[i]) << "slot " << i;
		EXPECT_EQ(implementation->_methodHashes[i], c.hashes[i]) << "slot " << i;
	}
	EXPECT_EQ(implementation->_typeBuilder, &BuildThreadServicesType);
	EXPECT_NE(implementation->_dataType, nullptr);
	EXPECT_EQ(implementation->_start, nullptr);
	EXPECT_EQ(implementation->_stop, nullptr);
	// Stays last, after the final use of the implementation found in the running object model.
	CaptureLines([] { FreeObjectModel(); });
}

// Drops the signature so that differently typed functions fit into one list. The results are only
// compared here, never called.
template <typename F>
MethodSlot Slot(F function)
{
	return reinterpret_cast<MethodSlot>(function);
}

// The order of the functions is part of the check. Moving a method in the core table means moving
// it here too, or both its slot and its hash stop matching.
INSTANTIATE_TEST_SUITE_P(Interfaces, LockRegistration,
	::testing::Values(RegisteredInterface{"tarvo.RCU#1", "RCUImpl", "tarvo.RCU", {Slot(&RCUImpl::DeferCall)}, rCUMethodHashes},
		RegisteredInterface{"tarvo.LockServices#1", "LockServicesImpl", "tarvo.LockServices",
			{Slot(&LockServicesImpl::ExecuteLocked), Slot(&LockServicesImpl::EnqueueLocked), Slot(&LockServicesImpl::InitARWLock),
				Slot(&LockServicesImpl::FreeARWLock), Slot(&LockServicesImpl::ReadLock), Slot(&LockServicesImpl::ReadUnlock),
				Slot(&LockServicesImpl::WriteLock), Slot(&LockServicesImpl::WriteUnlock), Slot(&LockServicesImpl::AttemptWriteLock)},
			lockServicesMethodHashes}));

} // namespace
} // namespace tarvo
