// The kernel registers its weak-reference services as the implementation of
// the static interface; the object model's start enters and starts it.
#include "implementation/objectmodel/entityregistry.h"
#include "implementation/objectmodel/objectmodel.h"
#include "implementation/objectmodel/weakrefservices_impl.h"
#include "objectmodel/initializationfixture.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/methodhash.h"

namespace tarvo
{
namespace
{

class WeakRefRegistrationTest : public initializationtest::InitializationFixture
{
};

TEST_F(WeakRefRegistrationTest, ObjectModelStartEntersTheImplementationWithItsEightFunctions)
{
	// The lines printed during the start are captured and ignored.
	CaptureLines([] { EXPECT_TRUE(InitObjectModel()); });
	const auto* implementation =
		static_cast<const InterfaceImplementation*>(FindDefinition(Int32(EntityBase::KIND::INTERFACE), Id("tarvo.WeakRefServices#1")));
	ASSERT_NE(implementation, nullptr);
	EXPECT_STREQ(implementation->_implementationName, "WeakRefServicesImpl");
	EXPECT_STREQ(implementation->_configurationKey, "tarvo.WeakRefServices");
	ASSERT_EQ(implementation->_slotCount, 8);
	// The eight function pointers lie directly in front of the implementation record, so the end
	// of the array is the record's own address.
	EXPECT_EQ(implementation->_functions + 8, reinterpret_cast<const MethodSlot*>(implementation));
	EXPECT_EQ(implementation->_functions[5], reinterpret_cast<MethodSlot>(&WeakRefServicesImpl::ClearWeakReferences));
	// Functions and hashes are parallel arrays: index 5 must name the same method in both. The
	// hash is made from interface id, method name and signature.
	EXPECT_EQ(implementation->_methodHashes[5], HashMethod("tarvo.WeakRefServices#1", "ClearWeakReferences", "Bool(const void*)"));
	EXPECT_NE(implementation->_flags & 0x4, 0u);
	// Frees the model only after the last read through implementation.
	CaptureLines([] { FreeObjectModel(); });
}

} // namespace
} // namespace tarvo
