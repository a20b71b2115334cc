// The kernel registers UrlImpl and DllImpl; the object model's start binds
// the core's client tables of both interfaces to them.
#include "implementation/objectmodel/objectmodel.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlresolve.h"
#include "objectmodel/initializationfixture.h"
#include "sys_linux/dllinterface.h"
#include "tarvo/datatype.h"
#include "tarvo/interfacebinding.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/url.h"

namespace tarvo
{
namespace
{

// Starts the object model once and checks the result from two sides: the implementation records
// found by interface id, and the client tables through which calls reach the kernel's functions.
// ExpectRecord compares one record with its expected name, key and method hashes. ExpectUrlValues
// then works through the data type that the start has bound, so it has to run after
// InitObjectModel and before FreeObjectModel.
class UrlDllRegistrationTest : public initializationtest::InitializationFixture
{
	initializationtest::KernelRingHandOver _handOver;
};

// The fatal checks in here leave only this helper, so after a missing record the calling test
// still goes on to the next one.
void ExpectRecord(const char* id, const char* name, const char* key, const UInt* hashes, Int count)
{
	SCOPED_TRACE(id);
	const auto* implementation = static_cast<const InterfaceImplementation*>(FindDefinition(Int32(EntityBase::KIND::INTERFACE), Id(id)));
	ASSERT_NE(implementation, nullptr);
	EXPECT_STREQ(implementation->_implementationName, name);
	EXPECT_STREQ(implementation->_configurationKey, key);
	// The count must match before the loop runs, as the loop reads that many hashes from both
	// arrays.
	ASSERT_EQ(implementation->_slotCount, count);
	// The function slots lie directly in front of the record: for the Url interface, 35 slots
	// after _functions comes the record's own address.
	EXPECT_EQ(implementation->_functions + count, reinterpret_cast<const MethodSlot*>(implementation));
	for (Int k = 0; k < count; ++k)
		EXPECT_EQ(implementation->_methodHashes[k], hashes[k]) << k;
}

// A Url of the text; one reference.
UrlObject* UrlOf(const char* text)
{
	UrlObject* url = AllocUrl(TARVO_SOURCE_LOCATION);
	// This is the reference the caller gives back with ReleaseUrlRef.
	AddReference(url);
	String* s = nullptr;
	String::FromCText(s, text);
	EXPECT_EQ(SetUrlFromText(url, s, false), nullptr) << text;
	ReleaseStringRef(s);
	return url;
}

// The interface's data type: values count references, compare exactly and
// ignore options.
void ExpectUrlValues()
{
	const auto* type = static_cast<const DataType*>(urlInterfaceBinding._referenceDataType);
	ASSERT_NE(type, nullptr);
	const DataTypeOperations& ops = type->_operations;
	UrlObject* a = UrlOf("file:///a");
	UrlObject* same = UrlOf("file:///a");
	// Differs from the first Url in case alone, so a comparison that folds case would be caught.
	UrlObject* upper = UrlOf("file:///A");
	String* user = nullptr;
	String::FromCText(user, "u");
	// Only this Url gets a user name; the equality, order and hash checks below would fail if
	// options took part.
	EXPECT_EQ(SetUrlStringOption(same, urlUserNameKey, user), nullptr);
	ReleaseStringRef(user);
	// The operations take the address of the value, and the value is itself a pointer, hence &a
	// and not a.
	EXPECT_TRUE(ops.IsEqual(type, &a, &same, 0)) << "options do not count";
	EXPECT_FALSE(ops.IsEqual(type, &a, &upper, 0));
	EXPECT_EQ(ops.Compare(type, &a, &same), 0);
	EXPECT_EQ(ops.Compare(type, &upper, &a), CompareUrls(upper, a, 1));
	// Without this check, the line above would also hold if both comparisons returned zero.
	EXPECT_NE(ops.Compare(type, &upper, &a), 0);
	EXPECT_EQ(ops.GetHashCode(type, &a), UrlHashCode(same));
	String* text = nullptr;
	ops.ToString(text, type, &a, nullptr);
	String* expected = GetUrlText(a);
	EXPECT_EQ(stringInterfaceTable.Compare(text, expected, COMPAREMODE::RAW, 0, -2), 0);
	ReleaseStringRef(expected);
	ReleaseStringRef(text);
	ops.AddReference(type, &a);
	ops.RemoveReference(type, &a);
	const CreatedValue created = ops.Create(type);
	ASSERT_EQ(created._error, nullptr);
	ASSERT_NE(created._value, nullptr);
	EXPECT_TRUE(IsUrlEmpty(static_cast<UrlObject*>(created._value)));
	UrlObject* made = static_cast<UrlObject*>(created._value);
	AddReference(made);
	ReleaseUrlRef(made);
	for (UrlObject* url : {a, same, upper})
		ReleaseUrlRef(url);
}

TEST_F(UrlDllRegistrationTest, ObjectModelStartBindsBothClientTables)
{
	// The core framework registers with the kernel module, as at a real start.
	coreFrameworkModule._initializer = nullptr;
	CaptureLines([] { EXPECT_TRUE(InitObjectModel()); });
	ExpectRecord("tarvo.UrlInterface#1", "UrlImpl", "tarvo.UrlInterface", urlInterfaceMethodHashes, 35);
	ExpectRecord("tarvo.DllInterface#1", "DllImpl", "tarvo.DllInterface", dllInterfaceMethodHashes, 11);
	ExpectRecord("tarvo.ResolveInterface#1", "ResolveImpl", "tarvo.ResolveInterface", resolveInterfaceMethodHashes, 2);
	// Compares addresses: the getter and the lookup by id must lead to the same record, not to two
	// equal ones.
	EXPECT_EQ(&GetUrlImplementationRecord(), FindDefinition(Int32(EntityBase::KIND::INTERFACE), Id("tarvo.UrlInterface#1")));
	EXPECT_EQ(&GetDllImplementationRecord(), FindDefinition(Int32(EntityBase::KIND::INTERFACE), Id("tarvo.DllInterface#1")));

	// The client tables now reach the kernel's functions.
	EXPECT_EQ(urlInterfaceTable.Alloc, &AllocUrl);
	EXPECT_EQ(urlInterfaceTable.Compare, &CompareUrls);
	EXPECT_EQ(urlInterfaceTable.SetName, &SetUrlName);
	// Starts out non-null, so that the null seen below must have been written by GetNullHandle.
	void* handle = &handle;
	EXPECT_EQ(dllInterfaceTable.GetNullHandle(&handle), 0);
	EXPECT_EQ(handle, nullptr);
	EXPECT_NE(dllInterfaceTable.NotImplementedOperationA(), nullptr);
	EXPECT_NE(dllInterfaceTable.NotImplementedQuery()._error, nullptr);
	EXPECT_EQ(resolveInterfaceTable.Resolve, &ResolveImpl::Resolve);
	ExpectUrlValues();
	CaptureLines([] { FreeObjectModel(); });
}

} // namespace
} // namespace tarvo
