// The first call through a stand-by entry of a registered module binds the
// interface through the module initializer and continues in the real function.
#include "objectmodel/stubbinding.h"

namespace tarvo
{
namespace
{

using namespace stubtest;

// StubClient takes the addresses of binding and table as template arguments, which requires static
// storage. Each test has its own set of four objects, so no test begins with a table that another
// one has bound.
constinit InterfaceBinding boundBinding{};
constinit ServiceTable boundTable{};
MethodSlot boundSaved[SLOT_COUNT];
UInt boundHashes[SLOT_COUNT];

constinit InterfaceBinding offBinding{};
constinit ServiceTable offTable{};
MethodSlot offSaved[SLOT_COUNT];
UInt offHashes[SLOT_COUNT];

using BoundClient = StubClient<&boundBinding, &boundTable>;
using OffClient = StubClient<&offBinding, &offTable>;

class StubBindingTest : public StubFixture
{
};

TEST_F(StubBindingTest, FirstCallBindsAndReturnsTheRealResultForEveryReturnKind)
{
	StartService<BoundClient>("test.Stubbed#1", boundSaved, boundHashes, true);
	// Binding replaces the entries in boundTable. This copy keeps the stand-by entries, so every
	// slot can still be called through its own one after the first call has bound the interface.
	const ServiceTable stubs = boundTable;

	// Each slot's first call goes through its own stand-by entry.
	const Int before = ServiceRecord::resets;
	boundTable.Reset();
	// The counter is shared by the whole program, so the test compares it with its value before
	// the call.
	EXPECT_EQ(ServiceRecord::resets, before + 1);
	EXPECT_EQ(ServiceRecord::starts, 1);
	Int block = 5;
	stubs.Free(&block);
	EXPECT_EQ(block, 0);
	// RealFree writes through its argument, so null must not reach it: the stand-by entry of the
	// FREE kind has to return first.
	stubs.Free(nullptr);
	// Seven integers and nine floating-point values are more than the registers of a System V
	// x86-64 call hold, so some travel on the stack. The integers give 140, the others 58.5 cut to
	// 58, together 198.
	EXPECT_EQ(stubs.Sum(1, 2, 3, 4, 5, 6, 7, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 2.5),
		RealSum(1, 2, 3, 4, 5, 6, 7, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 2.5));
	EXPECT_DOUBLE_EQ(stubs.Scale(1.25, 4), 5.0);
	const Int first = 11;
	const Int second = 22;
	// Addresses are compared because the reference itself must come through, not one to a copy.
	EXPECT_EQ(&stubs.Pick(first, &second, true), &second);
	EXPECT_EQ(&stubs.Pick(first, &second, false), &first);

	// Later calls go straight to the implementation.
	EXPECT_EQ(boundTable.Sum, &RealSum);
	EXPECT_EQ(boundTable.Scale, &RealScale);
	EXPECT_EQ(boundTable.Pick, &RealPick);
	EXPECT_EQ(ServiceRecord::starts, 1);
	EXPECT_TRUE(boundBinding._flags & 0x4);
}

TEST_F(StubBindingTest, WithoutImplementationEveryKindGivesItsNeutralValueAfterTheReport)
{
	StartService<OffClient>("test.Off#1", offSaved, offHashes, false);
	const Int value = 3;
	const auto lines = CaptureLines([&] {
		EXPECT_EQ(offTable.Sum(1, 2, 3, 4, 5, 6, 7, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0), 0);
		EXPECT_EQ(offTable.Scale(2.0, 3), 0.0);
		EXPECT_EQ(offTable.Pick(value, &value, false), 0);
		// The neutral reference leads to a zero of its own, not to the argument, which holds 3.
		EXPECT_NE(&offTable.Pick(value, &value, false), &value);
	});
	ASSERT_FALSE(lines.empty());
	EXPECT_NE(lines[0].find("Method invocation of unresolvable interface test.Off#1"), std::string::npos) << lines[0];
}

constinit InterfaceBinding partialBinding{};
constinit ServiceTable partialTable{};
MethodSlot partialSaved[SLOT_COUNT];
UInt partialHashes[SLOT_COUNT];

using PartialClient = StubClient<&partialBinding, &partialTable>;

TEST_F(StubBindingTest, FailedBindingKeepsItsStubsAndEveryCallGivesTheNeutralValue)
{
	ModuleEntity& module = StartService<PartialClient>("test.Partial#1", partialSaved, partialHashes, true);
	// The implementation lacks the client's first method.
	auto* implementation = static_cast<InterfaceImplementation*>(FindDefinition(1, Id("test.Partial#1")));
	ASSERT_NE(implementation, nullptr);
	// The implementation lists its functions in reverse, so the last hash belongs to Reset, the
	// client's slot 0. Scale's own hash is still there, yet its call fails too: an interface is
	// bound as a whole or not at all. The array is static because the implementation keeps a
	// pointer to it.
	static UInt lacking[SLOT_COUNT] = {HASHES[4], HASHES[3], HASHES[2], HASHES[1], 0x7777};
	implementation->_methodHashes = lacking;
	const auto stub = partialTable.Scale;
	// The first call has to print something. For the second only the result and the unchanged
	// entry are checked.
	for (int call = 0; call < 2; ++call)
	{
		const auto lines = CaptureLines([&] { EXPECT_EQ(partialTable.Scale(2.0, 3), 0.0); });
		if (call == 0)
		{
			EXPECT_FALSE(lines.empty());
		}
		EXPECT_EQ(partialTable.Scale, stub);
	}
	EXPECT_TRUE(partialBinding._flags & 0x10);
	EXPECT_EQ(module._unitsHead->_flags & 0x10, 0u);
}

} // namespace
} // namespace tarvo
