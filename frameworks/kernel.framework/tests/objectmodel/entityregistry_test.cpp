// The entity registry: switches, implementation choice, duplicates, merged
// object interfaces, counters, map contents, the module array and traces.
#include <cstdlib>

#include "implementation/objectmodel/atformat.h"
#include "objectmodel/registryfixture.h"

namespace tarvo
{
namespace
{

using registrytest::ConfigQuery;
using registrytest::RegistryFixture;
using KIND = EntityBase::KIND;

// Bit set in a definition's _flags when its switch turns it off. Such a definition stays in its
// unit but does not enter a map.
constexpr UInt32 DISABLED = 0x2;

// The tests drive RegisterModule and look at what it leaves behind. It asks the configuration for
// the module's switch, then for those of its definitions, enters enabled definitions into one map
// per kind and appends the module to the module array. The fixture supplies the answers through
// _config, records each question in _queries and can make allocations fail.
class EntityRegistryTest : public RegistryFixture
{
};

// The off values are "false" and "0", compared without regard to case. The result is false just as
// for a failed registration, and neither the module array nor the module's _initializer is
// touched.
TEST_F(EntityRegistryTest, ModuleSwitchedOffStaysOutOfEveryMap)
{
	for (const char* value : {"false", "0", "FALSE"})
	{
		SCOPED_TRACE(value);
		// A new builder for each round, so that every value is tried on untouched records.
		testkit::TestModuleBuilder builder;
		ModuleEntity& module = builder.AddModule("test.off");
		TranslationUnitEntity& unit = builder.AddUnit(module, "unit");
		EntityBase& object = builder.Define(unit, KIND::OBJECT, "test.Object");
		_config = {{"test.off", value}};
		EXPECT_FALSE(RegisterModule(&module));
		EXPECT_EQ(FindDefinition(2, object._id), nullptr);
		EXPECT_EQ(module._initializer, nullptr);
		EXPECT_EQ(GetModuleList()._count, 0);
	}
}

// The key says "false" in both rounds, yet registration succeeds. The empty query list shows that
// the switch is not even looked up for flags 0x2000 and 0x4000.
TEST_F(EntityRegistryTest, FrameworkAndKernelModulesAreNeverAsked)
{
	for (const UInt32 flags : {0x2000u, 0x4000u})
	{
		ModuleEntity& module = _builder.AddModule(flags == 0x2000 ? "test.framework" : "test.kernel", flags);
		_config = {{module._id.GetCString(), "false"}};
		// Queries add up over registrations, so the first round's must not count in the second.
		_queries.clear();
		EXPECT_TRUE(RegisterModule(&module));
		EXPECT_TRUE(_queries.empty());
	}
}

// With no key to choose by, the first implementation stays in the map. The second is reported and
// left out, but not marked disabled, and the registration still succeeds. The message names the
// rejected one first.
TEST_F(EntityRegistryTest, SecondImplementationWithoutKeyIsADuplicate)
{
	ModuleEntity& module = _builder.AddModule("test.module");
	TranslationUnitEntity& unit = _builder.AddUnit(module, "unit");
	InterfaceImplementation& a = _builder.DefineImplementation(unit, "tarvo.X#1", "ImplA", 3);
	InterfaceImplementation& b = _builder.DefineImplementation(unit, "tarvo.X#1", "ImplB", 3);
	Bool registered = false;
	const std::string text = CaptureText([&] { registered = RegisterModule(&module); });
	EXPECT_TRUE(registered);
	// The text is searched only up to the opening bracket after the file name, so the position
	// that follows does not matter.
	EXPECT_NE(text.find("CRITICAL: Duplicate definition for tarvo.X#1 : ImplB and ImplA [object_impl.cpp("), std::string::npos) << text;
	EXPECT_TRUE(InMap(1, a));
	EXPECT_EQ(a._flags & DISABLED, 0u);
	EXPECT_EQ(b._flags & DISABLED, 0u);
	// The choice key is the interface id without "#1"; help category 4.
	EXPECT_EQ(_queries.at(1), (ConfigQuery{"tarvo.X", "ImplA", 4, "choose implementation for an interface", true}));
}

// The key names an implementation and is compared without regard to case, so "implb" selects
// ImplB. ImplA is disabled before it can reach the map, which is why no duplicate is reported
// although both share an id.
TEST_F(EntityRegistryTest, KeyChoosesTheImplementation)
{
	ModuleEntity& module = _builder.AddModule("test.module");
	TranslationUnitEntity& unit = _builder.AddUnit(module, "unit");
	InterfaceImplementation& a = _builder.DefineImplementation(unit, "tarvo.X#1", "ImplA", 3);
	InterfaceImplementation& b = _builder.DefineImplementation(unit, "tarvo.X#1", "ImplB", 3);
	_config = {{"tarvo.X", "implb"}};
	const auto lines = CaptureLines([&] { EXPECT_TRUE(RegisterModule(&module)); });
	EXPECT_TRUE(lines.empty());
	EXPECT_EQ(a._flags & DISABLED, DISABLED);
	EXPECT_EQ(b._flags & DISABLED, 0u);
	EXPECT_TRUE(InMap(1, b));
}

// One definition with its flags and configured value, and whether it should end up disabled.
struct SwitchCase
{
	const char* _name;
	KIND _kind;
	UInt32 _flags;
	// Empty: no key.
	const char* _value;
	Bool _disabled;
};

class SwitchTest : public RegistryFixture, public ::testing::WithParamInterface<SwitchCase>
{
};

// Registers a single definition and checks that the flag and the map agree: it is in the map of
// its kind exactly when it is not disabled.
TEST_P(SwitchTest, DefinitionFollowsItsSwitch)
{
	const SwitchCase& c = GetParam();
	ModuleEntity& module = _builder.AddModule("test.module");
	TranslationUnitEntity& unit = _builder.AddUnit(module, "unit");
	// An interface needs DefineImplementation, because its switch is compared with the
	// implementation's name. For the other kinds the key is the entity id itself.
	EntityBase& entity = c._kind == KIND::INTERFACE ? _builder.DefineImplementation(unit, "tarvo.Y#1", "ImplY", 2, c._flags)
																									: _builder.Define(unit, c._kind, "test.Entity", c._flags);
	if (*c._value)
		_config = {{c._kind == KIND::INTERFACE ? "tarvo.Y" : "test.Entity", c._value}};
	EXPECT_TRUE(RegisterModule(&module));
	EXPECT_EQ((entity._flags & DISABLED) != 0, c._disabled);
	EXPECT_EQ(InMap(Int32(c._kind), entity), !c._disabled);
	if (c._kind != KIND::INTERFACE)
	{
		// Query 0 is the module's own switch, so the definition's question is at index 1.
		// Interfaces ask a different question, which is checked with the duplicate
		// implementations.
		EXPECT_EQ(_queries.at(1), (ConfigQuery{"test.Entity", {}, 3, "Enable/Disable Extension", true}));
	}
}

// For an interface the value is a name: "IMPLY" matches ImplY and overrides the off-by-default
// flag 0x800, while "Other" matches nothing and disables it. For objects and components the value
// is a switch, and one that does not mean off, such as "maybe", leaves them on.
INSTANTIATE_TEST_SUITE_P(Table, SwitchTest,
	::testing::Values(SwitchCase{"OffByDefaultWithoutKey", KIND::INTERFACE, 0x800, "", true},
		SwitchCase{"OffByDefaultNamed", KIND::INTERFACE, 0x800, "IMPLY", false},
		SwitchCase{"ImplementationNotNamed", KIND::INTERFACE, 0, "Other", true},
		SwitchCase{"ObjectKeyZero", KIND::OBJECT, 0, "0", true}, SwitchCase{"ComponentKeyZero", KIND::COMPONENT, 0, "0", true},
		SwitchCase{"ObjectKeyMaybe", KIND::OBJECT, 0, "maybe", false}, SwitchCase{"ComponentKeyTrue", KIND::COMPONENT, 0, "true", false},
		SwitchCase{"ComponentWithoutKey", KIND::COMPONENT, 0, "", false}),
	[](const auto& info) { return std::string(info.param._name); });

// These kinds have no implementation names to choose between, so the message gives only the id.
// The duplicate is reported as critical but does not fail the module.
TEST_F(EntityRegistryTest, SecondDefinitionOfOtherKindsStopsAndTheFirstStays)
{
	for (const KIND kind : {KIND::VIRTUAL_INTERFACE, KIND::OBJECT, KIND::COMPONENT})
	{
		SCOPED_TRACE(Int32(kind));
		testkit::TestModuleBuilder builder;
		ModuleEntity& module = builder.AddModule("test.module");
		TranslationUnitEntity& unit = builder.AddUnit(module, "unit");
		EntityBase& first = builder.Define(unit, kind, "test.Same");
		builder.Define(unit, kind, "test.Same");
		Bool registered = false;
		const std::string text = CaptureText([&] { registered = RegisterModule(&module); });
		EXPECT_TRUE(registered);
		EXPECT_NE(text.find("CRITICAL: Duplicate definition for test.Same [object_impl.cpp("), std::string::npos) << text;
		EXPECT_TRUE(InMap(Int32(kind), first));
		// Each round registers test.module and test.Same again, so this round's entries have to go
		// first or the next round would collide with them.
		FreeEntityRegistry();
	}
}

// The fields are the key, an empty default, the help category 2, the help text and a flag. The
// module's question comes before those of its definitions.
TEST_F(EntityRegistryTest, ModuleSwitchAsksWithModuleHelp)
{
	ModuleEntity& module = _builder.AddModule("test.module");
	EXPECT_TRUE(RegisterModule(&module));
	EXPECT_EQ(_queries.at(0), (ConfigQuery{"test.module", {}, 2, "Enable/Disable Module", true}));
}

// Registering the same module again returns true without counting, appending or interning anything
// a second time, and without reporting its own definitions as duplicates.
TEST_F(EntityRegistryTest, SecondRegistrationChangesNothing)
{
	ModuleEntity& module = _builder.AddModule("test.module");
	TranslationUnitEntity& unit = _builder.AddUnit(module, "unit");
	_builder.Define(unit, KIND::OBJECT, "test.Object");
	InternedId slot;
	_builder.AddInternedId(module, slot, "test.Interned");
	ASSERT_TRUE(RegisterModule(&module));
	// Registration stores a pointer to the interned id in the slot. The address is kept to show
	// that the second call does not replace it.
	const void* interned = slot._entry;
	ASSERT_NE(interned, nullptr);
	EXPECT_EQ(*static_cast<const Id*>(interned), Id("test.Interned"));

	const Int objects = GetEntityList(2);
	const auto lines = CaptureLines([&] { EXPECT_TRUE(RegisterModule(&module)); });
	EXPECT_TRUE(lines.empty());
	EXPECT_EQ(GetEntityList(2), objects);
	EXPECT_EQ(GetModuleList()._count, 1);
	EXPECT_EQ(slot._entry, interned);
}

// Both modules declare the same interface, with 3 and 5 methods. They share one definition, which
// grows to fit the larger declaration and belongs to the registry's own unit, not to either
// module.
TEST_F(EntityRegistryTest, ObjectInterfacesOfTwoModulesMergeIntoOneDefinition)
{
	ModuleEntity& first = _builder.AddModule("test.first");
	ModuleEntity& second = _builder.AddModule("test.second");
	ObjectInterfaceDeclaration& three = _builder.DeclareObjectInterface(_builder.AddUnit(first, "register", 0x100), "test.Shape#1", 3, 0x300000);
	ObjectInterfaceDeclaration& five = _builder.DeclareObjectInterface(_builder.AddUnit(second, "register", 0x100), "test.Shape#1", 5, 0x300000);
	ASSERT_TRUE(RegisterModule(&first));
	ASSERT_TRUE(RegisterModule(&second));
	VirtualInterfaceDefinition* definition = FindEntityById(&three._id);
	ASSERT_NE(definition, nullptr);
	EXPECT_EQ(definition->_blockSize, 88);
	EXPECT_EQ(definition->_kind, KIND::VIRTUAL_INTERFACE);
	EXPECT_EQ(definition->_owner, &GetVirtualInterfacesUnit());
	EXPECT_EQ(std::string(GetVirtualInterfacesUnit()._id.GetCString()), "[virtual interfaces]");
	// The bits under 0xF00000 come over from the declarations, which were both made with 0x300000.
	EXPECT_EQ(definition->_flags & 0xF00000, 0x300000u);
	EXPECT_EQ(GetEntityList(0), 1);
	// The division truncates: 55 / 8 is 6. Putting the full block size of 88 into the same formula
	// would give 10.
	EXPECT_EQ(GetEntityList(8), (56 - 1) / 8);
	EXPECT_EQ(five._definition, nullptr) << "registration binds nothing";

	// Once initialised, a larger declaration fails that module; what was entered stays.
	definition->_flags |= 0x4;
	ModuleEntity& third = _builder.AddModule("test.third");
	TranslationUnitEntity& unit = _builder.AddUnit(third, "unit");
	EntityBase& object = _builder.Define(unit, KIND::OBJECT, "test.Object");
	// Six methods need a larger block than the five it was sized for, and the block can no longer
	// grow.
	_builder.DeclareObjectInterface(unit, "test.Shape#1", 6);
	Bool registered = true;
	const auto lines = CaptureLines([&] { registered = RegisterModule(&third); });
	EXPECT_FALSE(registered);
	EXPECT_EQ(lines, std::vector<std::string>{"WARNING: Interface test.Shape#1 has extra methods in module test.third"});
	EXPECT_EQ(definition->_blockSize, 88);
	// The failing module is counted in the array, but its object is not in the map, so the failure
	// comes after the module was appended and before its definitions were entered.
	EXPECT_EQ(GetModuleList()._count, 3);
	EXPECT_FALSE(InMap(2, object));
}

// Counts go by kind number from 0 to 7. They cover more than the maps hold: units, initializations
// and the dependency with flag 0x80 are counted here although none of them is a map entry.
TEST_F(EntityRegistryTest, EntityListCountsKindsComponentsAndMethodWords)
{
	ModuleEntity& module = _builder.AddModule("test.module");
	TranslationUnitEntity& unit = _builder.AddUnit(module, "unit");
	_builder.AddUnit(module, "other");
	_builder.DeclareObjectInterface(unit, "test.I#1", 4);
	_builder.DefineImplementation(unit, "tarvo.Z#1", "ImplZ", 7);
	_builder.Define(unit, KIND::OBJECT, "test.O");
	_builder.Define(unit, KIND::COMPONENT, "test.C1");
	_builder.Define(unit, KIND::COMPONENT, "test.C2", 0);
	_builder.Define(unit, KIND::INITIALIZATION, "unit");
	_builder.Define(unit, KIND::DEPENDENCY, ".dep", 0x80);
	ASSERT_TRUE(RegisterModule(&module));
	// Kind 5 is 0 because the registered module itself does not count; only a definition of kind
	// MODULE inside a unit would.
	const Int expected[] = {1, 1, 1, 2, 2, 0, 1, 1};
	for (Int kind = 0; kind < 8; ++kind)
		EXPECT_EQ(GetEntityList(kind), expected[kind]) << kind;
	EXPECT_EQ(GetEntityList(-1), 2);
	// The declared interface gives 71 / 8 = 8 and the implementation adds its 7 methods, so the
	// total is 15.
	EXPECT_EQ(GetEntityList(8), (72 - 1) / 8 + 7);
	// An index above 8 is treated like 8.
	EXPECT_EQ(GetEntityList(100), GetEntityList(8));
}

// Two conditions decide: the definition must be enabled and its kind must be kept in a map. Units
// and initializations are not, nor are modules with flag 0x2000 or dependencies with flag 0x80,
// while plain modules and dependencies are.
TEST_F(EntityRegistryTest, OnlyEnabledDefinitionsOfMapKindsEnterTheMaps)
{
	ModuleEntity& module = _builder.AddModule("test.module");
	TranslationUnitEntity& unit = _builder.AddUnit(module, "unit");
	EntityBase& initialization = _builder.Define(unit, KIND::INITIALIZATION, "unit");
	EntityBase& target = _builder.Define(unit, KIND::DEPENDENCY, ".target", 0x80);
	EntityBase& disabled = _builder.Define(unit, KIND::OBJECT, "test.Disabled");
	EntityBase& framework = _builder.Define(unit, KIND::MODULE, "test.framework", 0x2000);
	EntityBase& plugin = _builder.Define(unit, KIND::MODULE, "test.plugin");
	EntityBase& dependency = _builder.Define(unit, KIND::DEPENDENCY, ".kept");
	_config = {{"test.Disabled", "false"}};
	ASSERT_TRUE(RegisterModule(&module));
	EXPECT_FALSE(InMap(6, initialization));
	EXPECT_FALSE(InMap(7, target));
	EXPECT_FALSE(InMap(2, disabled));
	EXPECT_FALSE(InMap(5, framework));
	EXPECT_FALSE(InMap(4, unit));
	EXPECT_TRUE(InMap(5, plugin));
	EXPECT_TRUE(InMap(7, dependency));
	EntityRegistry& registry = GetEntityRegistry();
	EXPECT_EQ(registry._maps[5].GetBucketCount(), 64) << "an empty map takes 64 buckets on its first insert";
	EXPECT_EQ(registry._maps[6].GetCount(), 0);
	EXPECT_EQ(registry._maps[4].GetCount(), 0);
}

// Room for 65 entries at a load factor of 0.65 takes 100 buckets, and the next power of two is
// 128. Without this call a map starts smaller, at 64, on its first insert.
TEST_F(EntityRegistryTest, StartSizesEveryMapForSixtyFive)
{
	ASSERT_TRUE(InitEntityRegistry());
	for (const DefinitionMap& map : GetEntityRegistry()._maps)
	{
		EXPECT_EQ(map.GetBucketCount(), 128);
		EXPECT_DOUBLE_EQ(map.GetLoadFactor(), 0.65);
	}
	EXPECT_EQ(GetIdInternTable()->GetBucketCount(), 1024);
}

// The object is the only definition, so the one failing allocation falls on its map entry, and the
// error is passed up as a failed registration.
TEST_F(EntityRegistryTest, FailedMapInsertFailsTheRegistration)
{
	ModuleEntity& module = _builder.AddModule("test.module");
	TranslationUnitEntity& unit = _builder.AddUnit(module, "unit");
	_builder.Define(unit, KIND::OBJECT, "test.Object");
	g_showRegistrationProcess = 2;
	// Armed last, because building the records above may allocate too.
	_allocator.FailNextAllocations(1);
	Bool registered = true;
	const auto lines = CaptureLines([&] { registered = RegisterModule(&module); });
	EXPECT_FALSE(registered);
	ASSERT_FALSE(lines.empty());
	// Only the last line is compared, since level 2 also prints trace lines before the failure.
	EXPECT_EQ(lines.back(), "Couldn't create definition entry");
}

// Interface declarations take their own path into map 0. It uses the same text as the other
// definitions, but as a warning, and prints it without any trace level set.
TEST_F(EntityRegistryTest, FailedInterfaceEntryWarns)
{
	ModuleEntity& module = _builder.AddModule("test.module");
	_builder.DeclareObjectInterface(_builder.AddUnit(module, "unit"), "test.I#1", 2);
	_allocator.FailNextAllocations(1);
	Bool registered = true;
	const auto lines = CaptureLines([&] { registered = RegisterModule(&module); });
	EXPECT_FALSE(registered);
	EXPECT_EQ(lines, std::vector<std::string>{"WARNING: Couldn't create definition entry"});
}

TEST_F(EntityRegistryTest, FailedInterfaceDefinitionLeavesNoEntry)
{
	ModuleEntity& module = _builder.AddModule("test.module");
	ObjectInterfaceDeclaration& declaration = _builder.DeclareObjectInterface(_builder.AddUnit(module, "unit"), "test.I#1", 2);
	// The map's buckets and node succeed; the definition does not.
	_allocator.FailAllocationsAfter(3);
	Bool registered = true;
	const auto lines = CaptureLines([&] { registered = RegisterModule(&module); });
	// Every allocation after the third fails until this call, so it has to come before the checks.
	_allocator.StopFailing();
	EXPECT_FALSE(registered);
	EXPECT_EQ(lines, std::vector<std::string>{"WARNING: Couldn't create interface definition"});
	// The map node already existed when the definition failed, so it must have been taken out
	// again. Otherwise a lookup would find an entry with no definition behind it.
	EXPECT_EQ(FindEntityById(&declaration._id), nullptr);
	EXPECT_EQ(GetEntityRegistry()._maps[0].GetCount(), 0);
}

// Interning comes before the module is appended and before _initializer is set, so a failure there
// leaves the module as if it had not been registered.
TEST_F(EntityRegistryTest, FailedInterningFailsTheRegistration)
{
	ModuleEntity& module = _builder.AddModule("test.module");
	InternedId slot;
	_builder.AddInternedId(module, slot, "test.NoRoom");
	// The allocator is a global hook. It is put back right after the one call, before any check,
	// so that a failing check cannot leave it in place.
	const auto saved = internal::idInternAlloc;
	internal::idInternAlloc = [](size_t) -> void* { return nullptr; };
	const Bool registered = RegisterModule(&module);
	internal::idInternAlloc = saved;
	EXPECT_FALSE(registered);
	EXPECT_EQ(slot._entry, nullptr);
	EXPECT_EQ(module._initializer, nullptr);
	EXPECT_EQ(GetModuleList()._count, 0);
}

// Fills the inline array to its last place, so that the next module forces it to grow while the
// heap hook returns null. The modules already registered stay in the list.
TEST_F(EntityRegistryTest, FullModuleArrayThatCannotGrowFailsTheRegistration)
{
	for (Int i = 0; i < RegisteredModules::INLINE_CAPACITY; ++i)
		ASSERT_TRUE(RegisterModule(&_builder.AddModule("test.module" + std::to_string(i))));
	ModuleEntity& last = _builder.AddModule("test.last");
	const auto saved = internal::registeredModulesAlloc;
	internal::registeredModulesAlloc = [](size_t) -> void* { return nullptr; };
	const Bool registered = RegisterModule(&last);
	internal::registeredModulesAlloc = saved;
	EXPECT_FALSE(registered);
	EXPECT_EQ(GetModuleList()._count, RegisteredModules::INLINE_CAPACITY);
	GetEntityRegistry()._modules.Free();
}

// Uses an array of its own, apart from the registry's, to follow its whole life: inline up to 1000
// entries, then on the heap, and inline again after Free().
TEST_F(EntityRegistryTest, ModuleArrayMovesToTheHeapAfterAThousand)
{
	RegisteredModules modules;
	// Created at full size and not changed afterwards, so the element addresses stored in the
	// array stay valid.
	std::vector<ModuleEntity> records(1001);
	for (Int i = 0; i < 1000; ++i)
		ASSERT_TRUE(modules.Append(&records[size_t(i)]));
	EXPECT_TRUE(modules.IsInline());
	EXPECT_EQ(modules.GetCapacity(), 1000);

	const auto savedAlloc = internal::registeredModulesAlloc;
	internal::registeredModulesAlloc = [](size_t) -> void* { return nullptr; };
	// A failed growth changes nothing: the count stays at 1000 and the entries stay inline, so the
	// same append can be repeated once the allocator works again.
	EXPECT_FALSE(modules.Append(&records[1000]));
	EXPECT_EQ(modules.GetCount(), 1000);
	EXPECT_TRUE(modules.IsInline());
	internal::registeredModulesAlloc = savedAlloc;

	ASSERT_TRUE(modules.Append(&records[1000]));
	EXPECT_FALSE(modules.IsInline());
	// (1001 + 1000) * 3 / 2 = 3001, rounded up to 16.
	EXPECT_EQ(modules.GetCapacity(), 3008);
	// The move to the heap must carry over the old entries in their order, with the new one at the
	// end.
	for (Int i = 0; i < 1001; ++i)
		ASSERT_EQ(modules[i], &records[size_t(i)]);
	modules.Free();
	EXPECT_TRUE(modules.IsInline());
}

// At level 2 the module's declarations are listed first, then each unit with its definitions in
// the order they were added. A disabled definition is still listed, with a mark, since the trace
// shows what the unit contains and not what entered the maps.
TEST_F(EntityRegistryTest, TracesNameModulesUnitsAndDefinitions)
{
	ModuleEntity& module = _builder.AddModule("test.module");
	TranslationUnitEntity& unit = _builder.AddUnit(module, "unit");
	_builder.Declare(unit, KIND::OBJECT, "test.Declared");
	_builder.Define(unit, KIND::OBJECT, "test.Object");
	_builder.Define(unit, KIND::COMPONENT, "test.Off");
	_builder.Define(unit, KIND::INITIALIZATION, "unit");
	_config = {{"test.Off", "0"}};
	g_showRegistrationProcess = 2;
	const auto lines = CaptureLines([&] { EXPECT_TRUE(RegisterModule(&module)); });
	EXPECT_EQ(lines, (std::vector<std::string>{"Registering module test.module", "  references test.Declared [object]",
											 "  contains unit [translation unit]", "    defines test.Object [object]",
											 "    defines test.Off [component] [DISABLED]", "    defines unit [initialization]"}));

	// Level 1 keeps only the line for the module.
	g_showRegistrationProcess = 1;
	ModuleEntity& other = _builder.AddModule("test.other");
	_builder.Define(_builder.AddUnit(other, "unit2"), KIND::OBJECT, "test.Object2");
	const auto quiet = CaptureLines([&] { EXPECT_TRUE(RegisterModule(&other)); });
	EXPECT_EQ(quiet, std::vector<std::string>{"Registering module test.other"});
}

// The names follow the kind numbers from 0 to 7. A number on either side of that range gives a
// fixed text, so traces can print a bad kind without indexing past the table.
TEST_F(EntityRegistryTest, KindTexts)
{
	const char* expected[] = {"virtual interface", "interface", "object", "component", "translation unit", "module", "initialization",
		"dependency"};
	for (Int32 kind = 0; kind < 8; ++kind)
		EXPECT_STREQ(GetEntityKindText(kind), expected[kind]);
	EXPECT_STREQ(GetEntityKindText(8), "(unknown)");
	EXPECT_STREQ(GetEntityKindText(-1), "(unknown)");
}

// New references go to the head, so the list starts as c, drop2, b, drop1, a. Unlinking the two
// marked ones leaves c, b, a. Both lie between kept entries, so each kept neighbour has to be
// linked past them.
TEST_F(EntityRegistryTest, UnlinkEntriesIfKeepsTheOrderOfTheRest)
{
	ModuleEntity& module = _builder.AddModule("test.module");
	TranslationUnitEntity& unit = _builder.AddUnit(module, "unit");
	for (const char* id : {"a", "drop1", "b", "drop2", "c"})
		_builder.Reference(unit, 1, id);
	// Four characters are compared, so both drop1 and drop2 match.
	UnlinkEntriesIf(&unit, [](const EntityReference* reference) { return strncmp(reference->_id, "drop", 4) == 0; });
	std::vector<std::string> left;
	for (EntityReference* reference = unit._referencesHead; reference; reference = reference->_next)
		left.emplace_back(reference->_id);
	EXPECT_EQ(left, (std::vector<std::string>{"c", "b", "a"}));
}

// The system method table must lead to the same registry that RegisterModule fills. Modules are
// listed in the order they were registered, unlike the lists inside a module, which are newest
// first.
TEST_F(EntityRegistryTest, SystemSlotsReachTheRegistry)
{
	ModuleEntity& first = _builder.AddModule("test.first");
	ModuleEntity& second = _builder.AddModule("test.second");
	_builder.DeclareObjectInterface(_builder.AddUnit(first, "unit"), "test.I#1", 1);
	ASSERT_TRUE(RegisterModule(&first));
	ASSERT_TRUE(RegisterModule(&second));
	const ModuleList list = systemMethodTable.GetModuleList();
	ASSERT_EQ(list._count, 2);
	EXPECT_EQ(list._modules[0], &first);
	EXPECT_EQ(list._modules[1], &second);
	EXPECT_EQ(systemMethodTable.GetEntityList(0), 1);
	const Id missing("test.Missing#1");
	EXPECT_EQ(FindEntityById(&missing), nullptr);
	// An Id made here, apart from the one in the declaration, still finds the entry, so the lookup
	// goes by the id's content and not by its address.
	const Id present("test.I#1");
	EXPECT_NE(FindEntityById(&present), nullptr);
}

} // namespace
} // namespace tarvo
