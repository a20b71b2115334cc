// The object model's start and tear-down in this test program: the kernel
// module and its frameworks are registered, resolved and initialised; the
// tear-down frees everything and puts the records back. The object model
// starts once per process; ctest runs each test in a process of its own.
#include <algorithm>
#include <cstring>

#include "implementation/objectmodel/objectmodel.h"
#include "tarvo/stringconversion.h"
#include "implementation/objectmodel/idinterntable.h"
#include "implementation/kernelmodule.h"
#include "objectmodel/stubbinding.h"
#include "tarvo/configuration.h"
#include "tarvo/objectbase.h"

namespace tarvo
{
namespace
{

using Lines = std::vector<std::string>;

// Takes the object model through InitObjectModel, the later arrival of modules and
// FreeObjectModel, and compares the global records before and after. Modules built by the fixture
// are registered only once the start has succeeded, and ResolveAndInitializeModules then binds
// their client tables and starts their objects, which note themselves in _events. The tear-down
// stops them in reverse and must leave units, references and bindings ready to be used anew. Other
// tests make the start fail on purpose and compare the declared developer settings with a list.
class ObjectModelTest : public initializationtest::InitializationFixture
{
};

using stubtest::ServiceTable;
using stubtest::SLOT_COUNT;

// These records live at namespace scope because StubClient takes their addresses as template
// arguments; constinit guarantees that they are initialised before any dynamic initialiser can use
// them.
constinit InterfaceBinding clientBinding{};
constinit ServiceTable clientTable{};
MethodSlot clientSaved[SLOT_COUNT];
UInt clientHashes[SLOT_COUNT];

// A second client of the same service, placed in the framework module, because the tear-down
// treats a framework's table differently from a plugin's.
constinit InterfaceBinding frameworkBinding{};
constinit ServiceTable frameworkTable{};
MethodSlot frameworkSaved[SLOT_COUNT];
UInt frameworkHashes[SLOT_COUNT];

using Client = stubtest::StubClient<&clientBinding, &clientTable>;
using FrameworkClient = stubtest::StubClient<&frameworkBinding, &frameworkTable>;

TEST_F(ObjectModelTest, LoadedModulesAreInitializedAfterTheKernelAndFreedGroupByGroupLastFirst)
{
	CaptureLines([] { EXPECT_TRUE(InitObjectModel()); });
	// Kept as the baseline for the method table's growth, since the start itself may already have
	// laid out interfaces.
	const Int extentAfterStart = GetMethodTableExtent();

	ModuleEntity& framework = Module("test.framework", 0x2000);
	TranslationUnitEntity& service = _builder.AddUnit(framework, "service");
	stubtest::DefineService(_builder, service, "test.Service#1");
	Object(service, "framework.object");
	FrameworkClient::Register("test.Service#1", service, frameworkSaved, frameworkHashes);
	// Taken before resolving, while the table still holds its stand-by entries; a later copy would
	// save the bound functions, and the comparisons with it would prove nothing.
	memcpy(frameworkSaved, &frameworkTable, sizeof(frameworkTable));

	ModuleEntity& plugin = Module("test.plugin");
	TranslationUnitEntity& client = _builder.AddUnit(plugin, "client");
	Client::Register("test.Service#1", client, clientSaved, clientHashes);
	memcpy(clientSaved, &clientTable, sizeof(clientTable));
	// This reference makes the plugin's unit depend on the framework's service, so the framework
	// must start before the plugin and stop after it.
	_builder.Reference(client, 1, "test.Service#1", {}, &clientBinding);
	Object(client, "plugin.object");
	ObjectInterfaceDeclaration& shape = _builder.DeclareObjectInterface(client, "test.Shape#1", 2);
	static Int32 stateAtStop = -1;
	// Its own _stop takes the place of the recording one, which is why "stop plugin.watcher" is
	// absent from the events expected below. The state is static because a plain function pointer
	// cannot capture.
	Object(client, "plugin.watcher")._stop = [](ObjectDefinition*) { stateAtStop = GetObjectModelState(); };

	ASSERT_TRUE(RegisterModule(&framework));
	ASSERT_TRUE(RegisterModule(&plugin));
	CaptureLines([] { EXPECT_TRUE(ResolveAndInitializeModules()); });
	EXPECT_EQ(_events, (Lines{"start framework.object", "start plugin.object", "start plugin.watcher"}));
	// The new object interface got its offset in the run after loading.
	EXPECT_GE(shape.GetMTableOffset(), 3136);
	// The new interface goes behind whatever the start laid out, but not below 3136, and takes 40.
	// From an extent of 3000 the result would be 3136 + 40 = 3176, from 3200 it would be 3240.
	EXPECT_EQ(GetMethodTableExtent(), std::max<Int>(extentAfterStart, 3136) + 40);
	EXPECT_EQ(GetObjectModelState(), OBJECTMODELSTATE::LAYING_OUT);
	EXPECT_DOUBLE_EQ(clientTable.Scale(2.0, 3), 6.0);
	// The result 2.0 * 3 = 6.0 could also come by way of a stand-by entry; comparing the pointer
	// shows that the slot now holds the implementation itself.
	EXPECT_EQ(clientTable.Scale, &stubtest::RealScale);
	// While the framework is registered, the end's restore puts its saved
	// table back.
	MethodSlot bound[SLOT_COUNT];
	// The restore overwrites the whole table, so the bound functions are set aside here and copied
	// back afterwards. Without that, the check after the tear-down that the framework's functions
	// were kept would fail.
	memcpy(bound, &frameworkTable, sizeof(frameworkTable));
	RestoreFrameworkBindings();
	EXPECT_EQ(memcmp(&frameworkTable, frameworkSaved, sizeof(frameworkTable)), 0);
	memcpy(&frameworkTable, bound, sizeof(frameworkTable));

	// Drops the start events, so that the next comparison sees the stops alone.
	_events.clear();
	CaptureLines([] { FreeObjectModel(); });
	EXPECT_EQ(_events, (Lines{"stop plugin.object", "stop framework.object"}));
	EXPECT_EQ(stateAtStop, OBJECTMODELSTATE::SHUTTING_DOWN);
	EXPECT_EQ(GetObjectModelState(), OBJECTMODELSTATE::NOT_RUNNING);
	// The plugin's table holds its stand-by entries again; the framework's keeps its functions.
	EXPECT_EQ(memcmp(&clientTable, clientSaved, sizeof(clientTable)), 0);
	EXPECT_EQ(clientBinding.GetDefinition(), nullptr);
	EXPECT_EQ(frameworkTable.Scale, &stubtest::RealScale);
	// After the tear-down no module is registered: the restore changes nothing.
	RestoreFrameworkBindings();
	EXPECT_EQ(frameworkTable.Scale, &stubtest::RealScale);
	// None of the bits in this mask may survive the tear-down; the definitions below and the
	// kernel module's units are held to the same mask.
	EXPECT_EQ(clientBinding._flags & 0xff0c005e, 0u);
	EXPECT_EQ(client._groupIndex, -1);
	// The search index goes back to -2, not to -1 like the group index and the low link.
	EXPECT_EQ(client._searchIndex, -2);
	EXPECT_EQ(client._lowLink, -1);
	EXPECT_EQ(client._initializedHead, nullptr);
	for (const EntityBase* definition = client._definitionsHead; definition; definition = definition->_next)
	{
		EXPECT_EQ(definition->_flags & 0xff0c005e, 0u);
		EXPECT_EQ(definition->_extra, nullptr);
	}
	// References return to their preset definition, which is not the same as being cleared to
	// null.
	for (const EntityReference* reference = client._referencesHead; reference; reference = reference->_next)
		EXPECT_EQ(reference->_definition, reference->_presetDefinition);
	EXPECT_EQ(shape.GetDefinition(), nullptr);

	// A call through the plugin's table after the tear-down no longer reaches the implementation.
	const Lines lines = CaptureLines([] { EXPECT_EQ(clientTable.Scale(2.0, 3), 0.0); });
	EXPECT_FALSE(lines.empty());
}

TEST_F(ObjectModelTest, StartRegistersTheKernelModuleAndTearDownResetsEverything)
{
	// A late reader of an interned Id must find the empty Id after the tear-down.
	static InternedId interned;
	// Static because kernelModule's list links to this record until the test takes it off again.
	static InternedIdRegistration registration;
	RegisterInternedId(&registration, &interned, "test.interned", &kernelModule);
	// Must be set before the start, whose "Initializing registered entities" line is looked for
	// below; it is switched off again once the lines are captured.
	g_showRegistrationProcess = 1;
	Bool started = false;
	const Lines lines = CaptureLines([&] { started = InitObjectModel(); });
	EXPECT_TRUE(started) << ::testing::PrintToString(lines);
	EXPECT_GE(GetObjectModelState(), OBJECTMODELSTATE::STARTED);
	EXPECT_NE(stringConversionTable.FormatString, nullptr) << "the start binds the string conversions";
	const ModuleList modules = GetModuleList();
	ASSERT_GE(modules._count, 1);
	// The kernel module comes last in the list, after any frameworks registered with it.
	EXPECT_EQ(modules._modules[modules._count - 1], &kernelModule);
	EXPECT_TRUE(std::find(lines.begin(), lines.end(), "Initializing registered entities") != lines.end()) << ::testing::PrintToString(lines);
	g_showRegistrationProcess = 0;
	// This program defines none of the core's entities the object model uses,
	// so its unit is missing; the run goes on.
	EXPECT_TRUE(std::find(lines.begin(), lines.end(),
					"WARNING: net.tarvo.kernel(object_impl): Definition for tarvo.System#1 is missing, did you forget the TARVO_REGISTER_XXX "
					"macro?") != lines.end())
		<< ::testing::PrintToString(lines);
	// The missing definition above is only warned about, and this bit stays clear in the unit that
	// refers to it.
	EXPECT_FALSE(initializationRoles._objectModelUnit->_flags & 0x4);
	// The start takes the string interfaces out of the object model's references.
	Int references = 0;
	for (const EntityReference* reference = initializationRoles._objectModelUnit->_referencesHead; reference; reference = reference->_next)
	{
		++references;
		for (const char* id : {"tarvo.StringConversion#1", "tarvo.UnicodeUtils#1", "tarvo.StringInterface#1", "tarvo.CStringInterface#1"})
			EXPECT_STRNE(reference->_id, id);
	}
	// Guards the loop above: with an empty reference list the check for absent Ids would pass
	// without comparing anything.
	EXPECT_GT(references, 60);
	EXPECT_GE(kernelModule._searchIndex, 0);
	EXPECT_STREQ(static_cast<const Id*>(interned._entry)->GetCString(), "test.interned");

	CaptureLines([] { FreeObjectModel(); });
	// The entry points to the shared empty Id and not into the table that the tear-down has freed.
	EXPECT_EQ(interned._entry, &GetEmptyId());
	// Unlinks the test's record by moving the head to its successor, which is right only while
	// that record is still the first in the list.
	kernelModule._internedIds = registration._next;
	EXPECT_EQ(GetObjectModelState(), OBJECTMODELSTATE::NOT_RUNNING);
	EXPECT_EQ(GetModuleList()._count, 0);
	EXPECT_EQ(GetMethodTableExtent(), 0);
	// The kernel module's units are permanent records, so they must be reset in place, field by
	// field, to the values checked here.
	for (auto* unit = kernelModule._unitsHead; unit; unit = static_cast<TranslationUnitEntity*>(unit->_next))
	{
		EXPECT_EQ(unit->_flags & 0xff0c005e, 0u) << unit->_id.GetCString();
		EXPECT_EQ(unit->_groupIndex, -1);
		EXPECT_EQ(unit->_searchIndex, -2);
		EXPECT_EQ(unit->_lowLink, -1);
		EXPECT_EQ(unit->_initializedHead, nullptr);
		for (const EntityReference* reference = unit->_referencesHead; reference; reference = reference->_next)
			EXPECT_EQ(reference->_definition, reference->_presetDefinition);
	}
}

TEST_F(ObjectModelTest, StartFailsWhenItsTablesOrTheStringStartFail)
{
	const auto savedAlloc = internal::idInternAlloc;
	internal::idInternAlloc = [](size_t) -> void* { return nullptr; };
	EXPECT_FALSE(InitObjectModel());
	// Restored before the second attempt, which must get past the intern table in order to fail at
	// the string interfaces instead.
	internal::idInternAlloc = savedAlloc;

	const StringStartServices savedStrings = stringStartServices;
	stringStartServices._initStringInterfaces = [] { return false; };
	EXPECT_FALSE(InitObjectModel());
	stringStartServices = savedStrings;
	// A failed start leaves no module registered.
	EXPECT_EQ(GetModuleList()._count, 0);
	// The second attempt had a working allocator, and FreeObjectModel is not called in this test,
	// so the intern table is freed by hand.
	FreeIdInternTable();
}

TEST_F(ObjectModelTest, DeveloperSettingsAreDeclaredWithTheirDefaultsRangesAndHelp)
{
	// _maximum counts for INT settings only; the BOOL rows hold 0 there, and it is not compared.
	struct Setting
	{
		const char* _name;
		CONFIGTYPE _type;
		Int _maximum;
		const char* _help;
	};
	const Setting settings[] = {
		{"g_showRegistrationProcess", CONFIGTYPE::INT, 3,
			"output diagnostic data for registration and initialization of entities (1 = high level info, 2 = more detailed output, 3 = "
			"extremely detailed output"},
		{"g_showExtensions", CONFIGTYPE::BOOL, 0, "show list of extension points and their registered extensions"},
		{"g_warnOnOutdatedMTable", CONFIGTYPE::BOOL, 0, "warn if a module uses an outdated method table of a non-virtual interface"},
		{"g_warnOnUnresolved", CONFIGTYPE::BOOL, 0, "warn if entities are unresolved"},
		{"g_warnOnUnresolvedOptionals", CONFIGTYPE::BOOL, 0, "inform if optional entities are unresolved"},
		{"g_writeDependencyGraph", CONFIGTYPE::INT, 3,
			"write dependency graph to file (1 = simple graph, 2 = show dependency graphs within dependency groups, 3 = also show per-file "
			"dependencies between different modules"},
		{"g_listSingletonCandidates", CONFIGTYPE::BOOL, 0, "show list of singleton candidates, i.e., non-singleton classes without data members"},
		{"g_showInterfaceHistogram", CONFIGTYPE::BOOL, 0, "show a histogram how many interfaces are implemented by how many classes"},
	};
	for (const Setting& setting : settings)
	{
		const ConfigurationVariableEntry* found = nullptr;
		// Compares the text of the names, not their pointers. The walk does not stop at a match,
		// so the last of several equal names would be taken, and found stays null if there is
		// none.
		for (Int i = 0; i < configurationTable.GetCount(); ++i)
			if (std::string(configurationTable.GetEntry(i)._name) == setting._name)
				found = &configurationTable.GetEntry(i);
		ASSERT_NE(found, nullptr) << setting._name;
		EXPECT_EQ(found->_type, setting._type) << setting._name;
		EXPECT_EQ(found->_flags, 1) << setting._name;
		EXPECT_STREQ(found->_help, setting._help);
		// _variable is untyped, so the declared type decides how it is read; reading a Bool as an
		// Int would take in bytes beyond it.
		if (setting._type == CONFIGTYPE::INT)
		{
			EXPECT_EQ(found->_minimum, 0);
			EXPECT_EQ(found->_maximumOrDefault, setting._maximum);
			// This reads the live variable and not a stored default, so it holds only while
			// nothing in the process has changed the setting.
			EXPECT_EQ(*static_cast<const Int*>(found->_variable), 0);
		}
		else
			EXPECT_FALSE(*static_cast<const Bool*>(found->_variable));
	}
}

} // namespace
} // namespace tarvo
