// The kernel registers UrlImpl and DllImpl; the object model's start binds
// the core's client tables of both interfaces to them.
#include "implementation/objectmodel/objectmodel.h"
#include "implementation/io/url_impl.h"
#include "objectmodel/initializationfixture.h"
#include "sys_linux/dllinterface.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/url.h"

namespace tarvo
{
namespace
{

class UrlDllRegistrationTest : public initializationtest::InitializationFixture
{
	initializationtest::KernelRingHandOver _handOver;
};

void ExpectRecord(const char* id, const char* name, const char* key, const UInt* hashes, Int count)
{
	SCOPED_TRACE(id);
	const auto* implementation = static_cast<const InterfaceImplementation*>(FindDefinition(Int32(EntityBase::KIND::INTERFACE), Id(id)));
	ASSERT_NE(implementation, nullptr);
	EXPECT_STREQ(implementation->_implementationName, name);
	EXPECT_STREQ(implementation->_configurationKey, key);
	ASSERT_EQ(implementation->_slotCount, count);
	EXPECT_EQ(implementation->_functions + count, reinterpret_cast<const MethodSlot*>(implementation));
	for (Int k = 0; k < count; ++k)
		EXPECT_EQ(implementation->_methodHashes[k], hashes[k]) << k;
}

TEST_F(UrlDllRegistrationTest, ObjectModelStartBindsBothClientTables)
{
	// The core framework registers with the kernel module, as at a real start.
	coreFrameworkModule._initializer = nullptr;
	CaptureLines([] { EXPECT_TRUE(InitObjectModel()); });
	ExpectRecord("tarvo.UrlInterface#1", "UrlImpl", "tarvo.UrlInterface", urlInterfaceMethodHashes, 35);
	ExpectRecord("tarvo.DllInterface#1", "DllImpl", "tarvo.DllInterface", dllInterfaceMethodHashes, 11);
	EXPECT_EQ(&GetUrlImplementationRecord(), FindDefinition(Int32(EntityBase::KIND::INTERFACE), Id("tarvo.UrlInterface#1")));
	EXPECT_EQ(&GetDllImplementationRecord(), FindDefinition(Int32(EntityBase::KIND::INTERFACE), Id("tarvo.DllInterface#1")));

	// The client tables now reach the kernel's functions.
	EXPECT_EQ(urlInterfaceTable.Alloc, &AllocUrl);
	EXPECT_EQ(urlInterfaceTable.Compare, &CompareUrls);
	EXPECT_EQ(urlInterfaceTable.SetName, &SetUrlName);
	void* handle = &handle;
	EXPECT_EQ(dllInterfaceTable.GetNullHandle(&handle), 0);
	EXPECT_EQ(handle, nullptr);
	EXPECT_NE(dllInterfaceTable.NotImplementedOperationA(), nullptr);
	EXPECT_NE(dllInterfaceTable.NotImplementedQuery()._error, nullptr);
	CaptureLines([] { FreeObjectModel(); });
}

} // namespace
} // namespace tarvo
