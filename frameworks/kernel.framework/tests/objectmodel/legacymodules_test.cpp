// Module chains that register themselves: preparation, resolution with both
// reports, initialisation in three passes, and unregistration.
#include "implementation/objectmodel/legacymodules.h"
#include "objectmodel/registryfixture.h"

namespace tarvo
{
namespace
{

using registrytest::RegistryFixture;
using KIND = EntityBase::KIND;

// Replaces the core framework's unit initializer and three entity handlers with recorders, so that
// the order of starts and frees can be read from _events as plain strings.
class LegacyModulesTest : public RegistryFixture
{
protected:
	LegacyModulesTest() : _savedCoreInitializer(coreFrameworkModule._initializer)
	{
		// The recorders are stored as plain function pointers and cannot capture the fixture, so
		// they reach it through this static pointer. It has to be set before any of them can run.
		_legacy = this;
		// In the chain test the units of all three modules arrive here, not just those of the core
		// framework. A cause that is not empty would add a suffix to the event and so fail the
		// comparison.
		coreFrameworkModule._initializer = [](EntityBase* entity, const Id* cause) -> ErrorMarker {
			_legacy->_events.push_back("unit " + std::string(entity->_id.GetCString()) + (cause->IsEmpty() ? "" : " with cause"));
			return nullptr;
		};
		// Reached by the object declarations that Module() creates. It notes the legacy state at
		// the moment of the call, which is the way to see it, since the state is cleared again
		// once the chain is done.
		entityHandlers._table[0][2] = [](EntityBase* entity) -> ErrorMarker {
			const auto& state = GetLegacyInitializationState();
			_legacy->_events.push_back("declaration " + std::string(entity->_id.GetCString()) + (state._active ? " legacy" : "") +
				(state._currentModule ? " in " + std::string(state._currentModule->_id.GetCString()) : ""));
			return nullptr;
		};
		// Object declarations are handled at index 2 and object definitions at 2 + 8 = 10. The
		// initialisation entity in the unregistration test arrives at 6 + 8 = 14 in the same way.
		entityHandlers._table[2][2 + 8] = [](EntityBase* entity) -> ErrorMarker {
			_legacy->_events.push_back("free " + std::string(entity->_id.GetCString()));
			return nullptr;
		};
		entityHandlers._table[2][6 + 8] = [](EntityBase* entity) -> ErrorMarker {
			_legacy->_events.push_back("free init " + std::string(entity->_id.GetCString()));
			return nullptr;
		};
	}

	~LegacyModulesTest() override
	{
		coreFrameworkModule._initializer = _savedCoreInitializer;
		_legacy = nullptr;
	}

	// A module with one unit, one object declaration and one reference.
	ModuleEntity& Module(const std::string& id, UInt32 flags)
	{
		ModuleEntity& module = _builder.AddModule(id, flags);
		TranslationUnitEntity& unit = _builder.AddUnit(module, id + ".unit");
		_builder.Declare(unit, KIND::OBJECT, id + ".Declared");
		// No definition with this id is ever added, so resolving the module prints one warning for
		// it.
		_builder.Reference(unit, 2, id + ".Missing");
		return module;
	}

	std::vector<std::string> _events;
	ModuleInitializer _savedCoreInitializer;
	static inline LegacyModulesTest* _legacy = nullptr;
};

TEST_F(LegacyModulesTest, ChainIsResolvedThenInitialisedFrameworksFirst)
{
	ModuleEntity& plugin = Module("test.plugin", 0);
	ModuleEntity& framework = Module("test.framework", 0x2000);
	ModuleEntity& core = Module("net.tarvo.core.framework", 0x2000);
	// Chained with the plugin first and the core framework last, the reverse of the order in which
	// they must be initialised.
	testkit::TestModuleBuilder::Chain({&plugin, &framework, &core});
	g_showRegistrationProcess = 1;
	Bool initialized = false;
	const auto lines = CaptureLines([&] { initialized = systemMethodTable.InitializeModuleChain(&plugin); });
	EXPECT_TRUE(initialized);
	// Resolution follows the chain, while initialisation goes through it in passes: the core
	// framework, then the other framework, then the plugin. The unresolved references are warnings
	// and do not stop the chain.
	EXPECT_EQ(lines, (std::vector<std::string>{"Resolving legacy module test.plugin...",
											 "WARNING: test.plugin: Couldn't resolve test.plugin.Missing, referenced by test.plugin.unit",
											 "Resolving legacy module test.framework...",
											 "WARNING: test.framework: Couldn't resolve test.framework.Missing, referenced by test.framework.unit",
											 "Resolving legacy module net.tarvo.core.framework...",
											 "WARNING: net.tarvo.core.framework: Couldn't resolve net.tarvo.core.framework.Missing, referenced by "
											 "net.tarvo.core.framework.unit",
											 "Initializing legacy module net.tarvo.core.framework...", "Initializing legacy module test.framework...",
											 "Initializing legacy module test.plugin..."}));
	// Within a module the declarations start before its unit, with the current module set
	// meanwhile. No unit line ends in a cause, so each was started with an empty one.
	EXPECT_EQ(_events, (std::vector<std::string>{"declaration net.tarvo.core.framework.Declared legacy in net.tarvo.core.framework",
											  "unit net.tarvo.core.framework.unit", "declaration test.framework.Declared legacy in test.framework",
											  "unit test.framework.unit", "declaration test.plugin.Declared legacy in test.plugin",
											  "unit test.plugin.unit"}));
	for (ModuleEntity* module : {&plugin, &framework, &core})
	{
		EXPECT_EQ(module->_stubPage, module);
		EXPECT_EQ(module->_declarationsHead->_flags & 0x4, 0x4u);
	}
	EXPECT_FALSE(GetLegacyInitializationState()._active);
	EXPECT_EQ(GetLegacyInitializationState()._currentModule, nullptr);
}

TEST_F(LegacyModulesTest, UnpreparedChainInitialisesNothing)
{
	ModuleEntity& first = Module("test.first", 0);
	ModuleEntity& second = Module("test.second", 0);
	// The filler of the second module fails, so the chain breaks after the first module has
	// already been prepared.
	_builder.DeclareBinding(*second._unitsHead, "test.Service#1", nullptr, nullptr, 0, [](FillFunction, void*) -> Bool { return false; });
	testkit::TestModuleBuilder::Chain({&first, &second});
	EXPECT_FALSE(InitializeModuleChain(&first));
	// All modules are prepared before any is initialised, so a failure in the second also keeps
	// the first from starting. The first stays prepared, as the last check shows.
	EXPECT_TRUE(_events.empty());
	EXPECT_EQ(first._stubPage, &first);
}

TEST_F(LegacyModulesTest, UnregisterFreesInitialisedEntitiesNewestFirst)
{
	ModuleEntity& module = _builder.AddModule("test.module");
	TranslationUnitEntity& unit = _builder.AddUnit(module, "unit");
	EntityBase& older = _builder.Define(unit, KIND::OBJECT, "test.Older");
	EntityBase& init = _builder.Define(unit, KIND::INITIALIZATION, "unit");
	EntityBase& newer = _builder.Define(unit, KIND::OBJECT, "test.Newer");
	// The unit's list of initialised entities, newest first.
	unit._initializedHead = &newer;
	// The state word of an initialised entity doubles as the link to the next older one. Here the
	// list runs from newer to init to older, and freeing follows it, then clears the head and the
	// links.
	newer._state = reinterpret_cast<UInt>(&init);
	init._state = reinterpret_cast<UInt>(&older);
	EXPECT_TRUE(systemMethodTable.UnregisterModuleChain(&module));
	EXPECT_EQ(_events, (std::vector<std::string>{"free test.Newer", "free init unit", "free test.Older"}));
	EXPECT_EQ(unit._initializedHead, nullptr);
	EXPECT_EQ(newer._state, 0u);
}

} // namespace
} // namespace tarvo
