// Dependency-ordered initialisation over small graphs of test modules: the
// order of starts, structural failures, missing definitions, failing starts,
// the module initializer's refusals and the traces.
#include <algorithm>
#include <functional>

#include "implementation/objectmodel/objectmodel.h"
#include "objectmodel/initializationfixture.h"

namespace tarvo
{
namespace
{

using initializationtest::AnyContains;
using initializationtest::InitializationFixture;
using KIND = EntityBase::KIND;
using Lines = std::vector<std::string>;

// True when every expected line occurs in the lines.
bool ContainsAll(const Lines& lines, const Lines& expected)
{
	// Order and additional lines don't matter here. Tests that depend on them compare the whole
	// list instead.
	for (const std::string& line : expected)
		if (std::find(lines.begin(), lines.end(), line) == lines.end())
			return false;
	return true;
}

class InitializationTest : public InitializationFixture
{
public:
	// A module with one unit defining one object "<id>.object".
	ModuleEntity& Simple(const std::string& id, UInt32 flags = 0)
	{
		ModuleEntity& module = Module(id, flags);
		Object(_builder.AddUnit(module, id + ".unit"), id + ".object");
		return module;
	}
};

TEST_F(InitializationTest, HandlerTableHoldsDeclarationsAtKindAndDefinitionsAtKindPlusEight)
{
	using GROUP = EntityHandlers::GROUP;
	struct Case
	{
		GROUP _group;
		Int _index;
		EntityHandler _handler;
	};
	// A definition sits 8 above the declaration of its kind: interface methods are bound at 1 and
	// the implementation is started at 9. The null entries are part of the check, since a handler
	// there would run for entities that need none.
	const Case cases[] = {
		{GROUP::INITIALIZE, 0, &BindObjectInterfaceDeclaration},
		{GROUP::INITIALIZE, 8, &AssignInterfaceMTableOffset},
		{GROUP::INITIALIZE, 1, &BindInterfaceMethods},
		{GROUP::INITIALIZE, 9, &StartInterfaceImplementation},
		{GROUP::INITIALIZE, 2, &BindObjectDeclaration},
		{GROUP::INITIALIZE, 10, &StartObjectDefinition},
		{GROUP::INITIALIZE, 3, &BindComponentDeclaration},
		{GROUP::INITIALIZE, 11, &StartComponentDefinition},
		{GROUP::INITIALIZE, 4, nullptr},
		{GROUP::INITIALIZE, 12, &InitializeUnitDefinitions},
		{GROUP::INITIALIZE, 13, nullptr},
		{GROUP::INITIALIZE, 14, &RunInitializationStart},
		{GROUP::RESOLVE, 1, nullptr},
		{GROUP::RESOLVE, 8, &InitializeBoundDeclarations},
		{GROUP::RESOLVE, 11, &InitializeBoundDeclarations},
		{GROUP::RESOLVE, 12, &ResolveUnitDefinitions},
		{GROUP::RESOLVE, 14, nullptr},
		{GROUP::FREE, 0, nullptr},
		{GROUP::FREE, 8, nullptr},
		{GROUP::FREE, 9, &StopInterfaceImplementation},
		{GROUP::FREE, 2, &UnbindObjectDeclaration},
		{GROUP::FREE, 10, &StopObjectDefinition},
		{GROUP::FREE, 3, &UnbindComponentDeclaration},
		{GROUP::FREE, 11, &StopComponentDefinition},
		{GROUP::FREE, 12, &FreeUnitEntities},
		{GROUP::FREE, 14, &RunInitializationStop},
		{GROUP::FREE, 15, nullptr},
	};
	// The group picks the row and the index the column, so a handler in the wrong phase is noticed
	// as well as one at the wrong kind.
	for (const Case& c : cases)
		EXPECT_EQ(entityHandlers._table[Int(c._group)][c._index], c._handler) << Int(c._group) << " " << c._index;
	EXPECT_EQ(entityHandlers._moduleInitializer, &ModuleInitialize);
}

TEST_F(InitializationTest, DependenciesFirstThenRegistrationOrderOfModulesAndNewestUnitFirst)
{
	ModuleEntity& a = Simple("test.a");
	ModuleEntity& framework = Simple("test.framework", 0x2000);
	ModuleEntity& b = Module("test.b");
	// This declared dependency is what puts the framework before test.b, although test.b is
	// registered ahead of it below.
	Dependencies(b, {"test.framework"});
	TranslationUnitEntity& older = _builder.AddUnit(b, "older");
	TranslationUnitEntity& newer = _builder.AddUnit(b, "newer");
	Object(older, "b.older");
	Object(newer, "b.newer");
	// A unit that uses a definition of another unit comes after it.
	TranslationUnitEntity& user = _builder.AddUnit(b, "user");
	Object(user, "b.user");
	TranslationUnitEntity& used = _builder.AddUnit(b, "used");
	Object(used, "b.used");
	Refer(user, KIND::OBJECT, "b.used");
	// test.a needs nothing and was registered first, so it starts first. test.b comes next in the
	// list but has to wait for the framework.
	ASSERT_TRUE(RegisterAll({&a, &b, &framework}));

	// Level 1 traces modules and their groups; the tests for single units and definitions set 2.
	g_showRegistrationProcess = 1;
	const auto lines = CaptureLines([&] { EXPECT_TRUE(Run()); });
	// Within test.b the newest unit comes first and a used unit before its user, which gives used,
	// user, newer, older.
	EXPECT_EQ(_events, (Lines{"start test.a.object", "start test.framework.object", "start b.used", "start b.user", "start b.newer",
							 "start b.older"}));
	EXPECT_TRUE(ContainsAll(lines, {"Initializing registered entities", "Module dependency group:  test.a", "Framework: test.framework",
						   "Module dependency group:  test.b", "Initializing module dependency group of test.a",
						   "Initializing framework test.framework", "Initializing module dependency group of test.b"})) << ::testing::PrintToString(lines);
	// A grouped module holds its group index × 2 and the ordinal of its first unit group.
	EXPECT_EQ(a._searchIndex, 0);
	// The framework is in group 1, which gives 1 × 2 = 2, and test.b is in group 2, which gives 4.
	EXPECT_EQ(framework._searchIndex, 2);
	EXPECT_EQ(b._searchIndex, 4);
	// test.a and the framework have one unit group each, numbered 0 and 1, so the first unit group
	// of test.b is number 2.
	EXPECT_EQ(b._lowLink, 2);
	EXPECT_EQ(GetObjectSystemState()._currentModule, &b);
	for (TranslationUnitEntity* unit : {&older, &newer, &user, &used})
		EXPECT_TRUE(unit->_flags & 0x4) << unit->_id.GetCString();
}

TEST_F(InitializationTest, UnitsOfACycleFormOneGroupInTheOrderTheSearchReachedThem)
{
	ModuleEntity& module = Module("test.cycle");
	TranslationUnitEntity& first = _builder.AddUnit(module, "first");
	TranslationUnitEntity& second = _builder.AddUnit(module, "second");
	Object(first, "first.object");
	Object(second, "second.object");
	// The two references close a ring, so neither unit can come before the other and both land in
	// the same group.
	Refer(first, KIND::OBJECT, "second.object");
	Refer(second, KIND::OBJECT, "first.object");
	ASSERT_TRUE(RegisterAll({&module}));
	g_showRegistrationProcess = 2;
	const auto lines = CaptureLines([&] { EXPECT_TRUE(Run()); });
	// The module's list is newest first, so the search starts at "second".
	EXPECT_TRUE(ContainsAll(lines, {"Initializing translation unit group 0 consisting of second first"})) << ::testing::PrintToString(lines);
	// The members of a group are chained through _nextInGroup in the order they are started, so
	// "second" leads to "first".
	EXPECT_EQ(second._nextInGroup, &first);
	EXPECT_EQ(first._groupIndex, 0);
	EXPECT_EQ(_events, (Lines{"start second.object", "start first.object"}));
}

TEST_F(InitializationTest, StructuralFailuresEndTheRunWithFalse)
{
	// Each case builds and registers its own modules and lists the exact output expected from the
	// run.
	struct Case
	{
		std::string _name;
		std::function<void(InitializationTest&)> _build;
		std::vector<std::string> _lines;
	};
	const std::vector<Case> cases = {
		{"TwoModulesInACycle",
			[](InitializationTest& t) {
				ModuleEntity& a = t.Simple("test.a");
				ModuleEntity& b = t.Simple("test.b");
				// The modules declare no dependencies here. The cycle comes from the references
				// between their units alone.
				t.Refer(*a._unitsHead, KIND::OBJECT, "test.b.object");
				t.Refer(*b._unitsHead, KIND::OBJECT, "test.a.object");
				ASSERT_TRUE(t.RegisterAll({&a, &b}));
			},
			{"WARNING: Circular module dependencies involving test.a in group of test.b",
				"WARNING: Couldn't initialize modules due to circular module dependencies."}},
		{"TwoFrameworksInACycle",
			[](InitializationTest& t) {
				ModuleEntity& f = t.Simple("test.f", 0x2000);
				ModuleEntity& g = t.Simple("test.g", 0x2000);
				// Between frameworks the declared dependencies are enough for a cycle; no unit
				// refers to the other side.
				t.Dependencies(f, {"test.g"});
				t.Dependencies(g, {"test.f"});
				ASSERT_TRUE(t.RegisterAll({&f, &g}));
			},
			{"WARNING: Cyclic framework dependencies:", "WARNING: test.g", "WARNING: test.f"}},
		{"FrameworkInAnotherBinary",
			[](InitializationTest& t) {
				ModuleEntity& lead = t.Simple("test.lead");
				ModuleEntity& other = t.Simple("test.other", 0x2000);
				ModuleEntity* otherHead = &other;
				// The module keeps the address of this pointer and the run reads it after the
				// lambda has returned, so it has to be static.
				static ModuleEntity* head;
				head = otherHead;
				// A list head of its own makes test.other look as if it came from another binary,
				// and the null successor ends that list after one module.
				other._listHead = &head;
				other._nextModule = nullptr;
				t.Refer(*lead._unitsHead, KIND::OBJECT, "test.other.object");
				t.Refer(*other._unitsHead, KIND::OBJECT, "test.lead.object");
				ASSERT_TRUE(t.RegisterAll({&lead, &other}));
			},
			{"WARNING: Module depends on framework in a different binary:", "WARNING: test.lead", "WARNING: test.other"}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c._name);
		InitializationTest& self = *this;
		c._build(self);
		const auto lines = CaptureLines([&] { EXPECT_FALSE(Run()); });
		EXPECT_EQ(lines, c._lines);
		// The graph is judged before the first start, so a run that fails this way has no
		// definitions to stop again.
		EXPECT_TRUE(_events.empty());
		// The next case would otherwise run with the modules of this one still registered and the
		// old groups in the state.
		FreeEntityRegistry();
		ResetState();
		_executableHead = nullptr;
	}
}

TEST_F(InitializationTest, MissingDefinitionsSkipTheUnitAndTheUnitsThatNeedIt)
{
	ModuleEntity& base = Module("test.base");
	TranslationUnitEntity& needy = _builder.AddUnit(base, "needy");
	Object(needy, "needy.object");
	// No unit defines test.Absent, and this reference has no optional header, so it counts as
	// missing.
	Refer(needy, KIND::OBJECT, "test.Absent");
	TranslationUnitEntity& relaxed = _builder.AddUnit(base, "relaxed");
	Object(relaxed, "relaxed.object");
	_builder.AddOptionalHeader(relaxed, "tarvo/absent");
	// The reference goes through the header made optional above, so its missing definition is
	// accepted without a warning and the unit starts.
	Refer(relaxed, KIND::OBJECT, "test.AbsentToo", "tarvo/absent");
	ModuleEntity& user = Module("test.user");
	TranslationUnitEntity& client = _builder.AddUnit(user, "client");
	Object(client, "client.object");
	// needy.object does exist, but its unit is skipped. The failure therefore passes on to this
	// unit, even across modules.
	Refer(client, KIND::OBJECT, "needy.object");
	ASSERT_TRUE(RegisterAll({&base, &user}));

	// Missing definitions cost just the units concerned, so the run as a whole still answers true.
	const auto lines = CaptureLines([&] { EXPECT_TRUE(Run()); });
	EXPECT_EQ(lines, (Lines{"WARNING: test.base(needy): Definition for test.Absent is missing, did you forget the TARVO_REGISTER_XXX macro?",
						   "WARNING: test.user: client could not be initialized because needy.object is missing."}));
	EXPECT_EQ(_events, (Lines{"start relaxed.object"}));
	EXPECT_FALSE(needy._flags & 0x4);
	EXPECT_FALSE(client._flags & 0x4);
}

TEST_F(InitializationTest, ReferenceWithAFallbackNeverCountsAsMissing)
{
	ModuleEntity& module = Module("test.module");
	TranslationUnitEntity& unit = _builder.AddUnit(module, "unit");
	Object(unit, "unit.object");
	MethodSlot table[1]{};
	MethodSlot saved[1]{};
	// The binding brings its own fill function, which reports success. That is the fallback which
	// lets the unit start although nothing defines test.Absent#1.
	InterfaceBinding& binding = _builder.DeclareBinding(
		unit, "test.Absent#1", table, saved, 1, [](FillFunction, void*) -> Bool { return true; }, [](void*) {});
	_builder.Reference(unit, 1, "test.Absent#1", {}, &binding);
	ASSERT_TRUE(RegisterAll({&module}));
	const auto lines = CaptureLines([&] { EXPECT_TRUE(Run()); });
	EXPECT_TRUE(lines.empty());
	EXPECT_EQ(_events, (Lines{"start unit.object"}));
}

TEST_F(InitializationTest, FailingStartFailsItsUnitFreesWhatTheUnitStartedAndIsNeverRetried)
{
	ModuleEntity& module = Module("test.module");
	TranslationUnitEntity& bad = _builder.AddUnit(module, "bad");
	Object(bad, "bad.first");
	Object(bad, "bad.second");
	ObjectDefinition& failing = Object(bad, "bad.failing");
	// This object stands behind the failing one and must show up neither as started nor as
	// stopped.
	Object(bad, "bad.after");
	TranslationUnitEntity& good = _builder.AddUnit(module, "good");
	Object(good, "good.object");
	// The fixture makes the start of the ids listed here fail.
	_failing = {"bad.failing"};
	ASSERT_TRUE(RegisterAll({&module}));

	const auto lines = CaptureLines([&] { EXPECT_TRUE(Run()); });
	// "good" is the newer unit and goes first. In "bad" the stops run backwards through what was
	// begun, including the definition whose start failed.
	EXPECT_EQ(_events, (Lines{"start good.object", "start bad.first", "start bad.second", "start bad.failing", "stop bad.failing",
							 "stop bad.second", "stop bad.first"}));
	// The definition fails two levels deep (unit, definition), the unit one level deep.
	EXPECT_EQ(lines, (Lines{"      test.module: Initialization of bad.failing [object] failed.", "      start of bad.failing failed",
						   "    test.module: Initialization of bad [translation unit] failed.", "    (Caused by earlier failure of bad.failing.)",
						   "WARNING: test.module: bad could not be initialized.", "WARNING: (Caused by earlier failure of bad.)"}));
	// Bit 0x10 marks an entity as failed. It is set on the definition and on its unit, and later
	// calls answer from it.
	EXPECT_TRUE(failing._flags & 0x10);
	EXPECT_TRUE(bad._flags & 0x10);
	// The list of what the unit has started must be empty again, or a later free would stop those
	// definitions twice.
	EXPECT_EQ(bad._initializedHead, nullptr);

	_events.clear();
	// The call goes straight to the failed definition. It answers with an error that names the
	// earlier failure, and the empty event list shows that the start wasn't tried again.
	const ErrorMarker again = ModuleInitialize(&failing, nullptr);
	EXPECT_EQ(Message(again), "(Caused by earlier failure of bad.failing.)");
	EXPECT_TRUE(_events.empty());
	// The next run reports the failed unit again without retrying it.
	const auto rerun = CaptureLines([&] { EXPECT_TRUE(Run(true)); });
	// On a second run just the warning for the unit is left, without the details that were printed
	// when the failure happened.
	EXPECT_EQ(rerun, (Lines{"WARNING: test.module: bad could not be initialized."}));
	EXPECT_TRUE(_events.empty());
}

TEST_F(InitializationTest, ModuleInitializerRefusesOutsideTheGroupsBeingInitialized)
{
	ModuleEntity& first = Simple("test.first");
	ModuleEntity& second = Simple("test.second");
	ASSERT_TRUE(RegisterAll({&first, &second}));
	// Simple gives the module one unit with one object, so the head of the definitions is
	// test.second.object.
	EntityBase* secondObject = second._unitsHead->_definitionsHead;
	const Id cause("test.cause");

	CaptureText([&] {
		const ErrorMarker error = ModuleInitialize(secondObject, &cause);
		// This refusal comes before the checks of module and group, and its message leaves out the
		// cause although one was passed.
		EXPECT_EQ(Message(error), "Attempt to initialize test.second.object while object system isn't running.");
		EXPECT_EQ(Recorded(error)->_kind, KERNELERROR::ILLEGAL_STATE);
	});

	// Running, with the first module's group current and the second not yet grouped apart.
	GetObjectSystemState()._running = true;
	// The state of a run is set by hand: search indexes 0 and 2 put the two modules into different
	// groups, with the first one current.
	first._searchIndex = 0;
	second._searchIndex = 2;
	GetObjectSystemState()._currentModule = &first;
	const auto other = CaptureLines([&] {
		const ErrorMarker error = ModuleInitialize(secondObject, &cause);
		EXPECT_EQ(Message(error), "Attempt to initialize test.second.object of different module test.second [caused by test.cause].");
	});
	// The refusal is printed as well as returned, so it can be seen even if the caller drops the
	// error.
	EXPECT_TRUE(AnyContains(other, "Attempt to initialize test.second.object of different module test.second"));

	// After a legacy chain no module is current: any first use counts as another module.
	GetObjectSystemState()._currentModule = nullptr;
	CaptureLines([&] {
		EXPECT_EQ(Message(ModuleInitialize(secondObject, &cause)),
			"Attempt to initialize test.second.object of different module test.second [caused by test.cause].");
	});

	// Same module group, later unit group.
	GetObjectSystemState()._currentModule = &second;
	// The modules now match, so the unit groups decide: the unit is in group 1 while group 0 is
	// being initialised.
	second._unitsHead->_groupIndex = 1;
	GetObjectSystemState()._currentGroup = 0;
	const auto later = CaptureLines([&] {
		const ErrorMarker error = ModuleInitialize(secondObject, &cause);
		// The answer isn't null, yet it isn't an error recorded by the fixture either, so callers
		// can rely on no more than that the marker is set. The text is found in the printed line.
		EXPECT_EQ(Recorded(error), nullptr);
		EXPECT_NE(error, nullptr);
	});
	EXPECT_EQ(later, (Lines{"Attempt to initialize test.second.object of different dependency group 1 [caused by test.cause]."}));
	EXPECT_TRUE(_events.empty());
}

// Making a refusal's error resolves the error's class, which may come back
// here and be refused in turn: the nested refusal answers with the shared
// error instead of recursing without end.
TEST_F(InitializationTest, ARefusalWhoseErrorComesBackHereGetsTheSharedError)
{
	ModuleEntity& first = Simple("test.first");
	ModuleEntity& second = Simple("test.second");
	ASSERT_TRUE(RegisterAll({&first, &second}));
	// Static because the replaced _create is a plain function pointer, so its lambda can't
	// capture.
	static EntityBase* refused = nullptr;
	static ErrorMarker nested = nullptr;
	static KernelErrorServices recording{};
	refused = second._unitsHead->_definitionsHead;
	// The services are copied before _create is replaced. The lambda passes on to this copy;
	// through kernelErrors it would call itself.
	recording = kernelErrors;
	kernelErrors._create = [](KERNELERROR kind, const SourceLocation* location, const char* message) {
		// The nested call is made while the outer refusal is still waiting for its error, which is
		// the situation that could recurse.
		nested = ModuleInitialize(refused, nullptr);
		return recording._create(kind, location, message);
	};
	first._searchIndex = 0;
	second._searchIndex = 2;
	GetObjectSystemState()._currentModule = &first;
	const Id cause("test.cause");
	struct Case
	{
		Bool running;
		const char* message;
	} cases[] = {
		{false, "Attempt to initialize test.second.object while object system isn't running."},
		{true, "Attempt to initialize test.second.object of different module test.second [caused by test.cause]."},
	};
	// Both refusals make an error through _create, so the guard has to hold for each of them.
	for (const Case& c : cases)
	{
		GetObjectSystemState()._running = c.running;
		nested = nullptr;
		ErrorMarker error = nullptr;
		CaptureLines([&] { error = ModuleInitialize(refused, &cause); });
		EXPECT_EQ(Message(error), c.message);
		// The nested refusal answers with an error that already exists, so no further one has to
		// be made; the outer caller still gets the full message.
		EXPECT_EQ(nested, recording._sharedIllegalState()) << c.message;
	}
}

TEST_F(InitializationTest, InitializedEntityOnlyRunsItsResolveHandler)
{
	ModuleEntity& module = Simple("test.module");
	ASSERT_TRUE(RegisterAll({&module}));
	ASSERT_TRUE(Run());
	_events.clear();
	// With no current module a first use would be refused. The null answer below shows that an
	// entity already initialised gets past that check.
	GetObjectSystemState()._currentModule = nullptr;
	EXPECT_EQ(ModuleInitialize(module._unitsHead->_definitionsHead, nullptr), nullptr);
	EXPECT_TRUE(_events.empty());
}

TEST_F(InitializationTest, DefinitionTraceIsIndentedByNesting)
{
	ModuleEntity& module = Module("test.module");
	TranslationUnitEntity& unit = _builder.AddUnit(module, "unit");
	Object(unit, "unit.object");
	_builder.DefineImplementation(unit, "test.Traced#1", "TracedImpl", 0);
	ASSERT_TRUE(RegisterAll({&module}));
	// Level 2 adds units and definitions to the trace. The unit is one level deep, with two
	// blanks, and its definitions are two levels deep, with four.
	g_showRegistrationProcess = 2;
	const auto lines = CaptureLines([&] { EXPECT_TRUE(Run()); });
	EXPECT_TRUE(ContainsAll(lines, {"  unit [translation unit] [module test.module] [initialization caused by INVALID]",
						   "    unit.object [object]", "    test.Traced#1 [interface] [implemented by TracedImpl]"}))
		<< ::testing::PrintToString(lines);
}

TEST_F(InitializationTest, TraceIndentationIsTwoBlanksPerLevelUpTo200)
{
	// 99 levels give 198 blanks and 100 give 200, the limit; 5000 levels still give 200, so deep
	// nesting can't make the lines longer.
	for (const auto& [nesting, blanks] : {std::pair<Int, size_t>{0, 0}, {1, 2}, {99, 198}, {100, 200}, {5000, 200}})
	{
		GetObjectSystemState()._nesting = nesting;
		const std::string indentation = GetTraceIndentation();
		EXPECT_EQ(indentation.size(), blanks) << nesting;
		// npos means that nothing but blanks was found.
		EXPECT_EQ(indentation.find_first_not_of(' '), std::string::npos);
	}
}

TEST_F(InitializationTest, DeepChainOfUnitsDoesNotRecurseOnTheMachineStack)
{
	// With one nested call per unit, a chain this long would put tens of thousands of frames on
	// the stack.
	constexpr Int COUNT = 30000;
	ModuleEntity& module = Module("test.deep");
	std::vector<TranslationUnitEntity*> units;
	for (Int i = 0; i < COUNT; ++i)
	{
		TranslationUnitEntity& unit = _builder.AddUnit(module, "u" + std::to_string(i));
		_builder.Define(unit, KIND::DEPENDENCY, "d" + std::to_string(i));
		units.push_back(&unit);
	}
	// Each unit uses the previous one's definition; the search starts at the
	// newest unit and walks the whole chain down.
	for (Int i = 1; i < COUNT; ++i)
		Refer(*units[size_t(i)], KIND::DEPENDENCY, "d" + std::to_string(i - 1));
	ASSERT_TRUE(RegisterAll({&module}));
	EXPECT_TRUE(Run());
	const auto& groups = GetModuleDependencyGroups();
	ASSERT_EQ(groups.size(), 1u);
	// A chain has no cycle, so each unit forms a group of its own.
	EXPECT_EQ(groups[0]._unitGroups.size(), size_t(COUNT));
	// The search starts at the newest unit, but groups are numbered from the far end of the chain:
	// the first unit needs nothing and gets 0, the newest gets 29999.
	EXPECT_EQ(units.front()->_groupIndex, 0);
	EXPECT_EQ(units.back()->_groupIndex, COUNT - 1);
}

} // namespace
} // namespace tarvo

namespace tarvo
{
namespace
{

// Saves the roles around each test, because they are global and one of the tests points them at a
// unit that dies with its builder.
class InitializationRolesTest : public InitializationTest
{
public:
	InitializationRolesTest() : _savedRoles(initializationRoles) {}
	~InitializationRolesTest() override { initializationRoles = _savedRoles; }

	// Three units of one module that use each other in a ring.
	std::vector<TranslationUnitEntity*> Ring(ModuleEntity& module, const std::vector<std::string>& names)
	{
		std::vector<TranslationUnitEntity*> units;
		for (const std::string& name : names)
		{
			units.push_back(&_builder.AddUnit(module, name));
			Object(*units.back(), name + ".object");
		}
		// Unit i uses the object of unit i + 1, and the last wraps round to the first. With three
		// names that is 0 to 1, 1 to 2 and 2 to 0; with two they use each other. Either way the
		// units form a single group.
		for (size_t i = 0; i < units.size(); ++i)
			Refer(*units[i], KIND::OBJECT, names[(i + 1) % names.size()] + ".object");
		return units;
	}

	InitializationRoles _savedRoles;
};

TEST_F(InitializationRolesTest, ExtensionPointUnitFirstThenTheObjectModelsUnitThenTheRest)
{
	ModuleEntity& module = Module("test.kernel");
	const auto units = Ring(module, {"other", "objectmodel", "extensions"});
	// The first role is found through the interface a unit defines, while the object model's unit
	// is given directly by the pointer set below.
	_builder.DefineImplementation(*units[2], "tarvo.ExtensionPointInterface#1", "ExtensionPointImpl", 0);
	initializationRoles._objectModelUnit = units[1];
	ASSERT_TRUE(RegisterAll({&module}));
	CaptureLines([&] { EXPECT_TRUE(Run()); });
	// The ring leaves no order by dependency, so the roles alone decide who goes first.
	EXPECT_EQ(_events, (Lines{"start extensions.object", "start objectmodel.object", "start other.object"}));
}

TEST_F(InitializationRolesTest, SystemImplementationMustBeAloneInItsGroup)
{
	ModuleEntity& module = Module("test.host");
	// The ring forces "helper" into the group of the unit that defines tarvo.System#1, which is
	// what has to be reported.
	const auto units = Ring(module, {"mysystem", "helper"});
	_builder.DefineImplementation(*units[0], "tarvo.System#1", "MySystemImpl", 0);
	ASSERT_TRUE(RegisterAll({&module}));
	// The finding is printed together with a stop line, but the run still answers true.
	const Lines lines = CaptureLines([&] { EXPECT_TRUE(Run()); });
	const Lines expected = {"The dependency group of mysystem must consist of exactly this single file!", "But it consists of:", "  helper",
		"  mysystem", "Check the #includes of mysystem."};
	for (const std::string& line : expected)
		EXPECT_TRUE(AnyContains(lines, line)) << line << "\n" << ::testing::PrintToString(lines);
	EXPECT_TRUE(AnyContains(lines, "Stop"));
}

TEST_F(InitializationRolesTest, LegacyModuleMustNotDefineInterfaces)
{
	ModuleEntity& module = Module("test.legacy");
	TranslationUnitEntity& unit = _builder.AddUnit(module, "old");
	_builder.DefineImplementation(unit, "test.Legacy#1", "LegacyImpl", 0);
	Object(unit, "old.object");
	// Ends the chain after this module, since the call below walks from module to module.
	module._nextModule = nullptr;
	// The chain is handed over while the object system is already running, not through the normal
	// run.
	GetObjectSystemState()._running = true;
	// The call answers true even though the only unit of the chain fails, so success has to be
	// read from the unit's flags.
	const Lines lines = CaptureLines([&] { EXPECT_TRUE(systemMethodTable.InitializeModuleChain(&module)); });
	EXPECT_TRUE(AnyContains(lines, "Interfaces must not be defined in legacy modules.")) << ::testing::PrintToString(lines);
	EXPECT_TRUE(unit._flags & 0x10);
	// The interface makes the whole unit fail, so old.object in the same unit isn't started
	// either.
	EXPECT_TRUE(_events.empty());
	EXPECT_EQ(GetObjectSystemState()._currentModule, nullptr);
}

TEST_F(InitializationTest, InterfaceHistogramListsEachCountOnce)
{
	ModuleEntity& module = Module("test.module");
	TranslationUnitEntity& unit = _builder.AddUnit(module, "unit");
	// Five of the seven interfaces have the count 1, more than the histogram names on one line.
	const std::vector<std::pair<std::string, Int>> interfaces = {{"i.a#1", 7}, {"i.b#1", 1}, {"i.c#1", 0}, {"i.d#1", 1}, {"i.e#1", 1},
		{"i.f#1", 1}, {"i.g#1", 1}};
	for (const auto& interface : interfaces)
		_builder.DeclareObjectInterface(unit, interface.first, 1);
	ASSERT_TRUE(RegisterAll({&module}));
	for (const auto& interface : interfaces)
	{
		const Id id(interface.first.c_str());
		// The counts are written straight into the entities found by id, which is why the modules
		// have to be registered first.
		FindEntityById(&id)->_implementingClassCount = interface.second;
	}
	const Lines lines = CaptureLines([] { PrintInterfaceHistogram(); });
	// Interfaces of one count keep the order of their definitions (the module's declarations are newest first).
	EXPECT_EQ(lines, (Lines{"Histogram for number of classes per interface:", "0,1,i.c#1", "1,5,i.g#1 i.f#1 i.e#1 ...", "7,1,i.a#1"}));
}

} // namespace
} // namespace tarvo
