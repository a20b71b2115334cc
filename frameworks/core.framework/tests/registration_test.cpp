/*
 * Each test builds zero-initialised records on the stack, passes them to the registration
 * functions and reads back links, owners, kinds and flag words. A module and its unit come first,
 * because definitions, references and declarations are attached through the unit. The functions
 * keep two orders: definitions append at a unit's tail, while units, references, declarations and
 * modules are pushed at the head. The modules share the global g_privateModules, which the fixture
 * saves and restores around each test. The death tests run forbidden calls in child processes and
 * expect a trap.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tarvo/entity.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo
{
namespace
{

using FLAGS = EntityBase::FLAGS;
using KIND = EntityBase::KIND;

// A module declaration record: the head, then its definition word.
struct TestDeclaration : EntityBase
{
	// RegisterModuleDeclaration clears this word as well as the head, so a record passed to it
	// needs room for the word behind its EntityBase.
	EntityBase* _definition;
};

// Modules defined in a test must not stay in the program's list.
class RegistrationTest : public ::testing::Test
{
protected:
	// Saving the head alone is enough: DefineModule pushes in front and leaves older nodes as they
	// were. Without the restore, the head would still point at stack records after the test body
	// has returned.
	RegistrationTest() : _savedModules(g_privateModules) {}
	~RegistrationTest() override { g_privateModules = _savedModules; }

	ModuleEntity* _savedModules;
};

struct UnitIdCase
{
	const char* path;
	const char* id;

	// googletest finds this by argument-dependent lookup and uses it to show the parameter as its
	// path instead of as raw bytes.
	friend void PrintTo(const UnitIdCase& c, std::ostream* os) { *os << c.path; }
};

// WithParamInterface only adds the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from RegistrationTest.
class UnitIdTest : public RegistrationTest, public ::testing::WithParamInterface<UnitIdCase>
{
};

TEST_P(UnitIdTest, IdIsTheBaseName)
{
	ModuleEntity module{};
	TranslationUnitEntity unit{};
	RegisterTranslationUnit(&unit, &module, GetParam().path, 0);
	EXPECT_STREQ(unit.GetId().GetCString(), GetParam().id);
}

// Both slash and backslash separate, and the last of either kind counts: "a\\b/c" gives "c". A
// path without a separator is taken whole.
INSTANTIATE_TEST_SUITE_P(Table, UnitIdTest,
	::testing::Values(UnitIdCase{"src/a/object", "object"}, UnitIdCase{"c:\\x\\y", "y"}, UnitIdCase{"a\\b/c", "c"},
		UnitIdCase{"plain", "plain"}));

TEST_F(RegistrationTest, UnitsArePushedAtTheHeadWithKernelWordsPreset)
{
	ModuleEntity module{};
	TranslationUnitEntity first{};
	TranslationUnitEntity second{};
	RegisterTranslationUnit(&first, &module, "/x/first", 0);
	RegisterTranslationUnit(&second, &module, "/x/second", FLAGS::GENERATED_UNIT);
	EXPECT_EQ(module._unitsHead, &second);
	EXPECT_EQ(second._next, &first);
	EXPECT_EQ(first._next, nullptr);
	EXPECT_EQ(second.GetModule(), &module);
	// A unit is its own owner, whereas a defined entity is owned by its unit.
	EXPECT_EQ(second._owner, &second);
	EXPECT_EQ(second._kind, KIND::TRANSLATION_UNIT);
	// Registration adds 0x201 to the flags passed in: 0 becomes 0x201, and GENERATED_UNIT makes it
	// 0x301.
	EXPECT_EQ(first.GetFlags(), 0x201u);
	EXPECT_EQ(second.GetFlags(), 0x301u);
	// The record started as all zeros, so these negative start values must have been written by
	// the registration.
	EXPECT_EQ(first._groupIndex, -1);
	EXPECT_EQ(first._searchIndex, -2);
	EXPECT_EQ(first._lowLink, -1);
}

TEST_F(RegistrationTest, DefinitionsAppendInOrder)
{
	ModuleEntity module{};
	TranslationUnitEntity unit{};
	RegisterTranslationUnit(&unit, &module, "/x/unit", 0);
	EntityBase a{};
	EntityBase b{};
	InitializationEntity init{};
	DefineEntity(&a, KIND::OBJECT, Id("tarvo.A"), &unit, "/x/unit", 0);
	DefineEntity(&b, KIND::INTERFACE, Id("tarvo.B#1"), &unit, "/x/unit", 0x20);
	auto startup = []() -> Bool { return true; };
	// The id is cut from the path as for units, so "/x/src/unit" gives "unit". The null shutdown
	// function must leave both shutdown fields null.
	DefineInitialization(&init, "/x/src/unit", startup, nullptr, &unit);
	EXPECT_EQ(unit._definitionsHead, &a);
	EXPECT_EQ(a._next, &b);
	EXPECT_EQ(b._next, &init);
	EXPECT_EQ(unit._definitionsTail, &init);
	EXPECT_EQ(init._next, nullptr);
	EXPECT_EQ(a.GetFlags(), 0x201u);
	// The caller's 0x20 is kept beside the added bits: 0x20 | 0x201 = 0x221.
	EXPECT_EQ(b.GetFlags(), 0x221u);
	EXPECT_EQ(b._owner, &unit);
	EXPECT_EQ(b._extra, nullptr);
	EXPECT_EQ(init._kind, KIND::INITIALIZATION);
	EXPECT_STREQ(init.GetId().GetCString(), "unit");
	EXPECT_EQ(init._shutdownInvoker, nullptr);
	EXPECT_EQ(init._shutdown, nullptr);
}

TEST_F(RegistrationTest, ShutdownFunctionIsCalledThroughTheInvoker)
{
	// Static, so that the shutdown lambda can count without a capture; a capturing lambda would
	// not convert to a plain function pointer.
	static int calls = 0;
	ModuleEntity module{};
	TranslationUnitEntity unit{};
	RegisterTranslationUnit(&unit, &module, "/x/unit", 0);
	InitializationEntity init{};
	DefineInitialization(&init, "unit", []() -> Bool { return true; }, [] { ++calls; }, &unit);
	ASSERT_NE(init._shutdownInvoker, nullptr);
	// The stored function is handed to the invoker as its argument, so the two fields have to be
	// used as a pair.
	init._shutdownInvoker(init._shutdown);
	EXPECT_EQ(calls, 1);
}

TEST_F(RegistrationTest, ModulesHeadTheListInReverseOrder)
{
	// Starting from an empty list makes m1 the last node, which the null check on its _nextModule
	// needs.
	g_privateModules = nullptr;
	ModuleEntity m1{};
	ModuleEntity m2{};
	TranslationUnitEntity unit{};
	RegisterTranslationUnit(&unit, &m1, "/x/unit", 0);
	DefineModule(&m1, "net.tarvo.one", &unit, FLAGS::FRAMEWORK_MODULE);
	DefineModule(&m2, "net.tarvo.two", &unit, FLAGS::KERNEL_MODULE);
	EXPECT_EQ(g_privateModules, &m2);
	EXPECT_EQ(m2._nextModule, &m1);
	EXPECT_EQ(m1._nextModule, nullptr);
	EXPECT_EQ(m1._listHead, &g_privateModules);
	EXPECT_EQ(m2._listHead, &g_privateModules);
	EXPECT_EQ(m1.GetFlags(), 0x2201u);
	// The unit was registered while m1 had no id yet, so this id can only come from the later
	// DefineModule call.
	EXPECT_EQ(unit.GetModuleId(), Id("net.tarvo.one"));
}

TEST_F(RegistrationTest, DefineModuleKeepsAnIdTheRecordHas)
{
	ModuleEntity module{};
	module._id = Id("net.tarvo.preset");
	TranslationUnitEntity unit{};
	RegisterTranslationUnit(&unit, &module, "/x/unit", 0);
	DefineModule(&module, "net.tarvo.other", &unit, FLAGS::FRAMEWORK_MODULE);
	EXPECT_STREQ(module.GetId().GetCString(), "net.tarvo.preset");
}

TEST_F(RegistrationTest, FindModuleSeesOnlyFrameworksOfTheSameList)
{
	ModuleEntity framework{};
	ModuleEntity kernel{};
	ModuleEntity elsewhere{};
	TranslationUnitEntity unit{};
	RegisterTranslationUnit(&unit, &framework, "/x/unit", 0);
	DefineModule(&framework, "net.tarvo.core.framework", &unit, FLAGS::FRAMEWORK_MODULE);
	DefineModule(&kernel, "net.tarvo.kernel", &unit, FLAGS::KERNEL_MODULE);
	// A module of another list (another library's) is not found from here.
	ModuleEntity* otherList = nullptr;
	// Linked by hand, because DefineModule would push this module on g_privateModules. FindModule
	// starts from the list that _listHead points to.
	elsewhere._id = Id("net.tarvo.system.framework");
	elsewhere._flags = FLAGS::FRAMEWORK_MODULE;
	elsewhere._listHead = &otherList;
	otherList = &elsewhere;

	EXPECT_EQ(kernel.FindModule(Id("net.tarvo.core.framework")), &framework);
	// The kernel is on the same list but lacks FRAMEWORK_MODULE, so the search passes over it. The
	// next lookup fails for the other reason: that module is a framework on another list.
	EXPECT_EQ(framework.FindModule(Id("net.tarvo.kernel")), nullptr);
	EXPECT_EQ(framework.FindModule(Id("net.tarvo.system.framework")), nullptr);
	EXPECT_EQ(elsewhere.FindModule(Id("net.tarvo.core.framework")), nullptr);
}

TEST_F(RegistrationTest, DependenciesAreTheModulesOwnArray)
{
	static const Id ids[] = {Id("net.tarvo.kernel"), Id("net.tarvo.core.framework")};
	ModuleEntity module{};
	module._dependencies = ModuleDependencies{ids, 2};
	// Comparing addresses shows that the module hands out the given array itself, which therefore
	// has to outlive it.
	EXPECT_EQ(module.GetDependencies()._ids, ids);
	EXPECT_EQ(module.GetDependencies()._count, 2);
}

TEST_F(RegistrationTest, ModuleDeclarationsArePushedWithRegisteredFlagOnly)
{
	ModuleEntity module{};
	TranslationUnitEntity unit{};
	RegisterTranslationUnit(&unit, &module, "/x/unit", FLAGS::GENERATED_UNIT);
	TestDeclaration first{};
	TestDeclaration second{};
	// Filled with non-null values first, so that the null checks below prove the registration
	// clears them.
	second._definition = &first;
	second._extra = &first;
	RegisterModuleDeclarationByName(&first, KIND::INTERFACE, "tarvo.First#1", &unit, 0x300000);
	RegisterModuleDeclaration(&second, KIND::OBJECT, Id("tarvo.Second"), &unit, 0);
	EXPECT_EQ(module._declarationsHead, &second);
	EXPECT_EQ(second._next, &first);
	EXPECT_EQ(first._next, nullptr);
	// Declarations get 0x1 but not 0x200, unlike definitions: 0x300000 | 0x1 = 0x300001. The
	// unit's GENERATED_UNIT flag is not passed on either.
	EXPECT_EQ(first.GetFlags(), 0x300001u);
	EXPECT_EQ(second.GetFlags(), 0x1u);
	EXPECT_EQ(second._definition, nullptr);
	EXPECT_EQ(second._extra, nullptr);
	EXPECT_EQ(unit._definitionsHead, nullptr);
}

TEST_F(RegistrationTest, ReferencesArePushedUnlessUnlinked)
{
	ModuleEntity module{};
	TranslationUnitEntity unit{};
	RegisterTranslationUnit(&unit, &module, "/x/unit", 0);
	TestDeclaration binding{};
	EntityBase target{};
	EntityReference iface{};
	EntityReference object{};
	EntityReference component{};
	EntityReference dependency{};
	EntityReference hidden{};
	// The cast lets a small record stand in for a full binding. The test reads only its flags,
	// which lie in the EntityBase head.
	ReferenceInterface(&iface, "tarvo.System#1", &unit, "tarvo/system", reinterpret_cast<InterfaceBinding*>(&binding), false);
	ReferenceObject(&object, &unit, "tarvo.Classes", "tarvo/object", false);
	ReferenceComponent(&component, ".configuration", "tarvo/configuration", &unit, true);
	ReferenceDependency(&dependency, ".configuration", &unit, &target);
	ReferenceObject(&hidden, &unit, "tarvo.Hidden", "tarvo/hidden", true);

	// A true last argument fills the reference but keeps it out of the list, so component and
	// hidden are missing from the chain: dependency, object, iface.
	EXPECT_EQ(unit._referencesHead, &dependency);
	EXPECT_EQ(dependency._next, &object);
	EXPECT_EQ(object._next, &iface);
	EXPECT_EQ(iface._next, nullptr);
	EXPECT_EQ(binding.GetFlags() & FLAGS::REFERENCED, FLAGS::REFERENCED);
	EXPECT_EQ(iface._kind, EntityReference::KIND::INTERFACE);
	EXPECT_EQ(iface._declaration, reinterpret_cast<InterfaceBinding*>(&binding));
	EXPECT_STREQ(iface._header, "tarvo/system");
	EXPECT_EQ(object._declaration, nullptr);
	EXPECT_EQ(dependency._kind, EntityReference::KIND::DEPENDENCY);
	EXPECT_EQ(dependency.GetDefinition(), &target);
	EXPECT_EQ(dependency._presetDefinition, &target);
	EXPECT_EQ(dependency._header, nullptr);
	EXPECT_EQ(hidden._kind, EntityReference::KIND::OBJECT);
	EXPECT_STREQ(hidden._id, "tarvo.Hidden");
	EXPECT_EQ(component._kind, EntityReference::KIND::COMPONENT);
	EXPECT_EQ(component.GetDefinition(), nullptr);
}

TEST_F(RegistrationTest, ComponentDescriptorIsBlankAndUnlinked)
{
	EntityBase descriptor{};
	PrepareComponentDescriptor(&descriptor);
	EXPECT_EQ(descriptor._kind, KIND::COMPONENT);
	EXPECT_TRUE(descriptor.GetId().IsEmpty());
	EXPECT_EQ(descriptor.GetFlags(), 0x201u);
	EXPECT_EQ(descriptor._next, nullptr);
	EXPECT_EQ(descriptor._owner, nullptr);
}

TEST_F(RegistrationTest, ClassProxyRedefinitionRestartsTheFlags)
{
	ModuleEntity module{};
	TranslationUnitEntity unit{};
	RegisterTranslationUnit(&unit, &module, "/x/unit", 0);
	EntityBase entity{};
	DefineEntity(&entity, KIND::OBJECT, Id("tarvo.A"), &unit, "", 0x20);
	entity._flags |= 0x40; // a kernel state bit
	// With CLASS_PROXY an entity may be defined again, and its flags start afresh: the earlier
	// 0x20 and 0x40 are both gone.
	DefineEntity(&entity, KIND::OBJECT, Id("tarvo.A"), &unit, "", FLAGS::CLASS_PROXY);
	EXPECT_EQ(entity.GetFlags(), FLAGS::CLASS_PROXY | 0x201u);
}

TEST_F(RegistrationTest, ReleaseEntityIdFreesACountedId)
{
	// The free is counted by this table, so it has to exist before the id is created and released.
	testkit::TestSystemMethodTable system;
	EntityBase entity{};
	ASSERT_TRUE(entity._id.Init("tarvo.Counted", true));
	ReleaseEntityId(&entity);
	EXPECT_TRUE(entity.GetId().IsEmpty());
	EXPECT_EQ(system.GetFreeCount(), 1);
}

// Programming errors halt at a trap instruction.
using RegistrationDeathTest = RegistrationTest;

TEST_F(RegistrationDeathTest, ViolatedPreconditionsTrap)
{
	// In this style googletest starts the test binary anew for each death test instead of only
	// forking, which also works when other threads are running.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	const auto trapped = ::testing::KilledBySignal(SIGILL);
	EXPECT_EXIT(
		{
			ModuleEntity module{};
			TranslationUnitEntity unit{};
			RegisterTranslationUnit(&unit, &module, "/x/unit", 0x4);
		},
		trapped, "");
	EXPECT_EXIT(
		{
			ModuleEntity module{};
			TranslationUnitEntity unit{};
			RegisterTranslationUnit(&unit, &module, "/x/unit", 0x80000000u);
		},
		trapped, "");
	// With a trailing separator nothing is left for the base name, and an empty unit id is
	// refused.
	EXPECT_EXIT(
		{
			ModuleEntity module{};
			TranslationUnitEntity unit{};
			RegisterTranslationUnit(&unit, &module, "/x/dir/", 0);
		},
		trapped, "");
	// The first call leaves its 0x201 in the flags, and a second definition without CLASS_PROXY
	// then traps.
	EXPECT_EXIT(
		{
			ModuleEntity module{};
			TranslationUnitEntity unit{};
			RegisterTranslationUnit(&unit, &module, "/x/unit", 0);
			EntityBase entity{};
			DefineEntity(&entity, KIND::OBJECT, Id("tarvo.A"), &unit, "", 0);
			DefineEntity(&entity, KIND::OBJECT, Id("tarvo.A"), &unit, "", 0);
		},
		trapped, "");
	EXPECT_EXIT(
		{
			ModuleEntity module{};
			TranslationUnitEntity unit{};
			RegisterTranslationUnit(&unit, &module, "/x/unit", 0);
			EntityReference reference{};
			ReferenceObject(&reference, &unit, nullptr, "tarvo/x", false);
		},
		trapped, "");
	// The record already has a non-zero _state, while the records in the passing tests start from
	// zero.
	EXPECT_EXIT(
		{
			ModuleEntity module{};
			TranslationUnitEntity unit{};
			RegisterTranslationUnit(&unit, &module, "/x/unit", 0);
			InitializationEntity init{};
			init._state = 1;
			DefineInitialization(&init, "unit", nullptr, nullptr, &unit);
		},
		trapped, "");
}

TEST_F(RegistrationTest, StateBitsPassWithClassProxy)
{
	ModuleEntity module{};
	TranslationUnitEntity unit{};
	RegisterTranslationUnit(&unit, &module, "/x/unit", 0);
	EntityBase entity{};
	// A unit registered with 0x4 traps, yet here the same bit is accepted beside CLASS_PROXY and
	// survives in the result.
	DefineEntity(&entity, KIND::OBJECT, Id("tarvo.A"), &unit, "", FLAGS::CLASS_PROXY | 0x4);
	EXPECT_EQ(entity.GetFlags(), FLAGS::CLASS_PROXY | 0x4 | 0x201u);
}

} // namespace
} // namespace tarvo
