// The reflection unit registers its five implementations under the generated
// method codes, starts and ends the registry with the object model, and the
// ordered initialisation enters each lead module's registrations.
#include <ostream>

#include "implementation/objectmodel/objectmodel.h"
#include "implementation/objectmodel/reflectionproxy.h"
#include "objectmodel/reflectionfixture.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/interfaceimplementation.h"

namespace tarvo
{
namespace
{

struct ReflectionInterface
{
	const char* _id;
	const char* _name;
	const char* _key;
	Int _slotCount;
	// Parallel to the implementation's slots: entry i is the code of slot i, and there must be
	// _slotCount of them.
	const UInt* _hashes;
};

// The test library finds this through the argument's namespace; without it a failing case would be
// shown as raw bytes.
void PrintTo(const ReflectionInterface& c, std::ostream* out)
{
	*out << c._name;
}

class ReflectionUnitRegistration : public initializationtest::HostStartFixture, public ::testing::WithParamInterface<ReflectionInterface>
{
};

// Starts the whole object model rather than the registry alone, so the implementation and the
// global namespace must both appear through the unit's own entries. Afterwards a class is
// registered by hand to have a member whose text can be printed.
TEST_P(ReflectionUnitRegistration, TheObjectModelStartEntersTheImplementationAndStartsTheRegistry)
{
	const ReflectionInterface& c = GetParam();
	CaptureLines([] { EXPECT_TRUE(InitObjectModel()); });
	const auto* implementation = static_cast<const InterfaceImplementation*>(FindDefinition(Int32(EntityBase::KIND::INTERFACE), Id(c._id)));
	ASSERT_NE(implementation, nullptr);
	EXPECT_STREQ(implementation->_implementationName, c._name);
	EXPECT_STREQ(implementation->_configurationKey, c._key);
	// This is an ASSERT because the loop below indexes both the slots and the expected hashes up
	// to this count.
	ASSERT_EQ(implementation->_slotCount, c._slotCount);
	for (Int i = 0; i < c._slotCount; ++i)
	{
		EXPECT_NE(implementation->_functions[i], nullptr) << "slot " << i;
		EXPECT_EQ(implementation->_methodHashes[i], c._hashes[i]) << "slot " << i;
	}
	EXPECT_NE(implementation->_dataType, nullptr);
	// Neither callback is set: the registry's life hangs on the unit's initialisation entry, not
	// on this implementation.
	EXPECT_EQ(implementation->_start, nullptr);
	EXPECT_EQ(implementation->_stop, nullptr);
	// The unit's initialisation entry ran with the object model.
	ASSERT_NE(GetGlobalNamespace(), nullptr);
	EXPECT_EQ(FindReflectionMember(Id("")), GetGlobalNamespace());
	// Values of the interface's type print as the member's text.
	ModuleEntity& module = Module("test.printed");
	auto& registration = _builder.Record<ReflectionClassRegistration>();
	registration = {"tarvo", "X", nullptr, nullptr, nullptr};
	module._reflectionClasses = &registration;
	ASSERT_EQ(RegisterModuleReflection(&module), nullptr);
	const ReflectionMember* member = FindReflectionMember(Id("tarvo.X"));
	ASSERT_NE(member, nullptr);
	String* text = nullptr;
	// A value of this type is itself a pointer to a member, so the pointer's address is passed,
	// not the member.
	implementation->_dataType->_operations.ToString(text, implementation->_dataType, &member, nullptr);
	EXPECT_EQ(reflectiontest::ReflectionText(text), "tarvo.X");
	CaptureLines([] { FreeObjectModel(); });
	EXPECT_EQ(GetGlobalNamespace(), nullptr);
}

// A slot added to an implementation has to raise its count here and extend its table of codes, or
// the count check fails.
INSTANTIATE_TEST_SUITE_P(Interfaces, ReflectionUnitRegistration,
	::testing::Values(ReflectionInterface{"tarvo.reflection.Member#1", "MemberImpl", "tarvo.reflection.Member", 7, reflectionMemberMethodHashes},
		ReflectionInterface{"tarvo.reflection.Function#1", "FunctionImpl", "tarvo.reflection.Function", 11, reflectionFunctionMethodHashes},
		ReflectionInterface{"tarvo.reflection.Container#1", "ContainerImpl", "tarvo.reflection.Container", 12,
			reflectionContainerMethodHashes},
		ReflectionInterface{"tarvo.reflection.Namespace#1", "NamespaceImpl", "tarvo.reflection.Namespace", 15,
			reflectionNamespaceMethodHashes},
		ReflectionInterface{"tarvo.reflection.Class#1", "ClassImpl", "tarvo.reflection.Class", 15, reflectionClassMethodHashes}));

class ReflectionUnitStartTest : public initializationtest::HostStartFixture
{
};

// Goes further than the test above by comparing the slots with the functions themselves, so that
// two slots with swapped functions would be noticed.
TEST_F(ReflectionUnitStartTest, TheObjectModelStartEntersTheProxyImplementationWithItsFiveSlotsInOrder)
{
	CaptureLines([] { EXPECT_TRUE(InitObjectModel()); });
	const auto* implementation =
		static_cast<const InterfaceImplementation*>(FindDefinition(Int32(EntityBase::KIND::INTERFACE), Id("tarvo.reflection.Proxy#1")));
	ASSERT_NE(implementation, nullptr);
	EXPECT_STREQ(implementation->_implementationName, "ProxyImpl");
	EXPECT_STREQ(implementation->_configurationKey, "tarvo.reflection.Proxy");
	ASSERT_EQ(implementation->_slotCount, 5);
	const MethodSlot slots[] = {reinterpret_cast<MethodSlot>(&CreateProxyClass), reinterpret_cast<MethodSlot>(&SetObjectProxyHandler),
		reinterpret_cast<MethodSlot>(&SetClassProxyHandler), reinterpret_cast<MethodSlot>(&GetProxyClass),
		reinterpret_cast<MethodSlot>(&CreateProxyObject)};
	for (Int i = 0; i < 5; ++i)
	{
		EXPECT_EQ(implementation->_functions[i], slots[i]) << "slot " << i;
		EXPECT_EQ(implementation->_methodHashes[i], reflectionProxyMethodHashes[i]) << "slot " << i;
	}
	// A value prints as the interface id at its address.
	ASSERT_NE(implementation->_dataType, nullptr);
	// The address is made up; it is printed and not followed. It comes out padded to sixteen
	// hexadecimal digits, 0x1234 as 0x0000000000001234.
	const void* value = reinterpret_cast<const void*>(UInt(0x1234));
	String* text = nullptr;
	implementation->_dataType->_operations.ToString(text, implementation->_dataType, &value, nullptr);
	EXPECT_EQ(reflectiontest::ReflectionText(text), "tarvo.reflection.Proxy#1@0x0000000000001234");
	CaptureLines([] { FreeObjectModel(); });
}

// The slots as the implementations hand them to clients.
using ContainersSlot = ValueBlock (*)(const ReflectionMember* space);
using FindContainerSlot = ReflectionMember* (*)(const ReflectionMember* space, const Id& name);
using BaseClassesSlot = ValueBlock (*)(const ReflectionMember* cls);

// The block has an untyped start and a count, so the caller must know that it holds member
// pointers. An empty block, null and 0, gives an empty vector.
std::vector<const ReflectionMember*> MembersOf(const ValueBlock& block)
{
	const auto* first = static_cast<const ReflectionMember* const*>(block._first);
	return std::vector<const ReflectionMember*>(first, first + block._count);
}

// Calls the slots through function pointers on a small tree: tarvo, tarvo.a with class X, and
// tarvo.a.b with class Y. The three aliases above must match the signatures of the functions in
// the slots, as the compiler cannot check the casts.
TEST_F(ReflectionUnitStartTest, TheNamespaceAndClassSlotsWalkNestedNamespacesAndBaseClasses)
{
	CaptureLines([] { EXPECT_TRUE(InitObjectModel()); });
	// Returns null with a recorded failure when an implementation is missing; the ASSERT after
	// both lookups then ends the test before a slot is read.
	auto slotsOf = [](const char* id) {
		const auto* implementation = static_cast<const InterfaceImplementation*>(FindDefinition(Int32(EntityBase::KIND::INTERFACE), Id(id)));
		EXPECT_NE(implementation, nullptr) << id;
		return implementation ? implementation->_functions : nullptr;
	};
	const MethodSlot* spaceSlots = slotsOf("tarvo.reflection.Namespace#1");
	const MethodSlot* classSlots = slotsOf("tarvo.reflection.Class#1");
	ASSERT_TRUE(spaceSlots && classSlots);
	const auto containers = reinterpret_cast<ContainersSlot>(spaceSlots[12]);
	const auto findContainer = reinterpret_cast<FindContainerSlot>(spaceSlots[13]);
	const auto baseClasses = reinterpret_cast<BaseClassesSlot>(classSlots[14]);

	ModuleEntity& module = Module("test.walked");
	auto& inner = _builder.Record<ReflectionClassRegistration>();
	inner = {"tarvo.a.b", "Y", nullptr, nullptr, nullptr};
	auto& outer = _builder.Record<ReflectionClassRegistration>();
	// The last field links to the next registration, so inner is made first although the walk
	// meets X before Y.
	outer = {"tarvo.a", "X", nullptr, nullptr, &inner};
	module._reflectionClasses = &outer;
	ASSERT_EQ(RegisterModuleReflection(&module), nullptr);
	const ReflectionMember* tarvo = FindReflectionMember(Id("tarvo"));
	const ReflectionMember* a = FindReflectionMember(Id("tarvo.a"));
	const ReflectionMember* b = FindReflectionMember(Id("tarvo.a.b"));
	auto* x = static_cast<ReflectionClass*>(FindReflectionMember(Id("tarvo.a.X")));
	const ReflectionMember* y = FindReflectionMember(Id("tarvo.a.b.Y"));
	ASSERT_TRUE(tarvo && a && b && x && y);

	EXPECT_EQ(MembersOf(containers(GetGlobalNamespace())), std::vector<const ReflectionMember*>{tarvo});
	EXPECT_EQ(MembersOf(containers(a)), std::vector<const ReflectionMember*>{b});
	const ValueBlock none = containers(b);
	EXPECT_EQ(none._first, nullptr);
	EXPECT_EQ(none._count, 0);
	EXPECT_EQ(findContainer(a, Id("b")), b);
	// Classes are members, not containers; names are short names.
	EXPECT_EQ(findContainer(a, Id("X")), nullptr);
	// The namespace tarvo does contain this one, but under the short name a.
	EXPECT_EQ(findContainer(tarvo, Id("tarvo.a")), nullptr);

	EXPECT_EQ(baseClasses(x)._count, 0);
	// Nothing here fills the list; what a class holds is handed out as it is.
	ASSERT_NE(x->_baseClasses.Append(const_cast<ReflectionMember*>(y)), nullptr);
	const ValueBlock bases = baseClasses(x);
	// The same address shows that the block is a view of the class's own array and not a copy.
	EXPECT_EQ(bases._first, x->_baseClasses.GetFirst());
	EXPECT_EQ(MembersOf(bases), std::vector<const ReflectionMember*>{y});
	CaptureLines([] { FreeObjectModel(); });
}

class ReflectionStepTest : public reflectiontest::ReflectionFixture
{
};

// The failing module stands between two good ones to show that it neither undoes the one before
// nor stops the one after. Inside test.bad the first B stays, the second is refused and Later is
// not reached.
TEST_F(ReflectionStepTest, TheOrderedInitialisationEntersEachLeadModuleAndReportsAFailure)
{
	ModuleEntity& good = Module("test.good");
	Object(_builder.AddUnit(good, "good.unit"), "good.object");
	Register(good, "tarvo.good", "G");
	ModuleEntity& bad = Module("test.bad");
	Object(_builder.AddUnit(bad, "bad.unit"), "bad.object");
	Register(bad, "tarvo.bad", "B");
	Register(bad, "tarvo.bad", "B");
	Register(bad, "tarvo.bad", "Later");
	ModuleEntity& last = Module("test.last");
	Object(_builder.AddUnit(last, "last.unit"), "last.object");
	Register(last, "tarvo.last", "L");
	ASSERT_TRUE(RegisterAll({&good, &bad, &last}));

	// Run still reports success; the failure shows up in the printed line, with the module's name.
	const auto lines = CaptureLines([&] { EXPECT_TRUE(Run()); });
	EXPECT_TRUE(initializationtest::AnyContains(lines, "Reflection registration of test.bad failed: Class B has already been registered."))
		<< ::testing::PrintToString(lines);
	EXPECT_NE(Find("tarvo.good.G"), nullptr);
	EXPECT_NE(Find("tarvo.bad.B"), nullptr);
	EXPECT_EQ(Find("tarvo.bad.Later"), nullptr);
	EXPECT_NE(Find("tarvo.last.L"), nullptr) << "the run goes on after a failed module";
}

} // namespace
} // namespace tarvo
