// Method binding by hash, the start of static-interface implementations, the
// object-interface offsets and the declarations, components and
// initialisation entries the handlers start and stop.
#include <algorithm>
#include <utility>

#include "objectmodel/initializationfixture.h"
#include "tarvo/datatype.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/objectbase.h"

namespace tarvo
{
namespace
{

using initializationtest::AnyContains;
using initializationtest::InitializationFixture;
using KIND = EntityBase::KIND;
using Lines = std::vector<std::string>;

// The bodies do nothing. Each number gives a separate function, and the tests tell the slots apart
// by comparing addresses.
template <int N>
void Function()
{
}

template <int N>
MethodSlot Slot()
{
	return &Function<N>;
}

// Builds implementations and client bindings from bare lists of hashes and owns the arrays behind
// them, because the records keep raw pointers into these arrays.
class MethodBindingTest : public InitializationFixture
{
public:
	// The implementation's functions are Function<hash> for its hashes.
	InterfaceImplementation& Implementation(TranslationUnitEntity& unit, const std::vector<UInt>& hashes)
	{
		InterfaceImplementation& implementation = _builder.DefineImplementation(unit, "test.Service#1", "ServiceImpl", Int(hashes.size()));
		auto& functions = _functionTables.emplace_back();
		// The hashes are copied because the implementation keeps a pointer to them, while the
		// callers often pass a temporary list.
		auto& copied = _hashTables.emplace_back(hashes);
		for (UInt hash : hashes)
			functions.push_back(SlotFor(hash));
		implementation._functions = functions.data();
		implementation._methodHashes = copied.data();
		return implementation;
	}

	InterfaceBinding& Binding(TranslationUnitEntity& unit, const std::vector<UInt>& hashes)
	{
		// Both the client table and its saved copy start out filled with Function<999>, so a slot
		// that binding did not touch can be recognised afterwards.
		auto& table = _functionTables.emplace_back(hashes.size(), Slot<999>());
		auto& saved = _functionTables.emplace_back(hashes.size(), Slot<999>());
		InterfaceBinding& binding = _builder.DeclareBinding(unit, "test.Service#1", table.data(), saved.data(), Int(hashes.size()),
			[](FillFunction, void*) -> Bool { return true; });
		std::copy(hashes.begin(), hashes.end(), binding._methodHashes);
		return binding;
	}

	// Maps a hash that is N times 0x11 to Function<N>, for N from 1 to 5: 0x33 gives Function<3>.
	// Other hashes give Function<0>.
	static MethodSlot SlotFor(UInt hash)
	{
		switch (hash)
		{
			case 0x11:
				return Slot<1>();
			case 0x22:
				return Slot<2>();
			case 0x33:
				return Slot<3>();
			case 0x44:
				return Slot<4>();
			case 0x55:
				return Slot<5>();
			default:
				return Slot<0>();
		}
	}

	// A deque keeps references to its elements valid when more are appended. Binding() relies on
	// this: it still uses the first vector after adding the second to the same container.
	std::deque<std::vector<MethodSlot>> _functionTables;
	std::deque<std::vector<UInt>> _hashTables;
};

struct HashCase
{
	const char* _name;
	std::vector<UInt> _implementation;
	std::vector<UInt> _client;
	// The slots after binding: Function<hash> per client slot, 999 where the stub stays.
	std::vector<int> _bound;
	// For a successful case these are the complete output. For a failing one just the first is
	// looked for among the printed lines, so the list must not be empty there.
	Lines _lines;
	const char* _error;
};

TEST_F(MethodBindingTest, ClientSlotsBindByHash)
{
	// In Reversed, client slot 0 asks for 0x33, which the implementation has at index 2, so it
	// gets Function<3>. A different order or length counts as outdated but still binds. A missing
	// or duplicate hash binds nothing: even the slots whose hashes match keep 999.
	const HashCase cases[] = {
		{"Same", {0x11, 0x22, 0x33}, {0x11, 0x22, 0x33}, {1, 2, 3}, {}, nullptr},
		{"Reversed", {0x11, 0x22, 0x33}, {0x33, 0x22, 0x11}, {3, 2, 1},
			{"Module test.client uses an outdated method table for test.Service#1"}, nullptr},
		{"MethodAddedAtTheFront", {0x44, 0x11, 0x22, 0x33}, {0x11, 0x22, 0x33}, {1, 2, 3},
			{"Module test.client uses an outdated method table for test.Service#1"}, nullptr},
		{"ClientShorterSameOrder", {0x11, 0x22, 0x33}, {0x11, 0x22}, {1, 2},
			{"Module test.client uses an outdated method table for test.Service#1"}, nullptr},
		{"MissingHash", {0x11, 0x22}, {0x11, 0xabcdef12, 0x22}, {999, 999, 999},
			{"Method with hash code abcdef12 of interface test.Service#1 not implemented by ServiceImpl"},
			// The modules that are no frameworks, in their list's order (newest first).
			"Method with hash code abcdef12 of interface test.Service#1 not implemented by ServiceImpl (requested by module(s) "
			"test.other,test.client)."},
		{"DuplicateImplementationHash", {0x11, 0x22, 0x11}, {0x22, 0x11}, {999, 999}, {"Hash code collision in interface test.Service#1."},
			"Hash code collision."},
	};
	for (const HashCase& c : cases)
	{
		SCOPED_TRACE(c._name);
		// The order matters for the expected message: test.other is added after test.client and so
		// is named first, although it has no binding. The framework in between must not be named.
		ModuleEntity& client = Module("test.client");
		Module("test.framework", 0x2000);
		Module("test.other");
		TranslationUnitEntity& unit = _builder.AddUnit(client, "unit");
		InterfaceImplementation& implementation = Implementation(unit, c._implementation);
		InterfaceBinding& binding = Binding(unit, c._client);
		binding._definition = &implementation;
		// Needed for the warnings about outdated tables. With the switch left alone, such a table
		// binds without a line, as a later test checks.
		g_warnOnOutdatedMTable = true;
		ErrorMarker error = nullptr;
		Lines lines = CaptureLines([&] { error = BindInterfaceMethods(&binding); });
		if (c._error)
		{
			ASSERT_NE(error, nullptr);
			EXPECT_EQ(Message(error), c._error);
			EXPECT_TRUE(AnyContains(lines, c._lines[0])) << ::testing::PrintToString(lines);
			if (c._name == std::string("MissingHash"))
			{
				EXPECT_EQ(Recorded(error)->_kind, KERNELERROR::FUNCTION_NOT_IMPLEMENTED);
			}
		}
		else
		{
			EXPECT_EQ(error, nullptr);
			EXPECT_EQ(lines, c._lines);
		}
		for (size_t i = 0; i < c._bound.size(); ++i)
		{
			const int expected = c._bound[i];
			// The expected number is turned back into its hash: 3 * 0x11 = 0x33, for which SlotFor
			// gives Function<3>.
			const MethodSlot slot = binding.GetSlots()[i];
			if (expected == 999)
				EXPECT_EQ(slot, Slot<999>()) << i;
			else
				EXPECT_EQ(slot, SlotFor(UInt(expected * 0x11))) << i;
		}
		// The next case adds modules with the same ids, so the registry and the list of modules
		// must be empty again. Otherwise the modules from this case would still be around for the
		// list in the error message.
		FreeEntityRegistry();
		_executableHead = nullptr;
	}
}

TEST_F(MethodBindingTest, AModuleLibrarysSystemTableTakesTheHostsImplementation)
{
	ModuleEntity& host = Module("test.host");
	TranslationUnitEntity& unit = _builder.AddUnit(host, "mysystem");
	InterfaceImplementation& implementation = _builder.DefineImplementation(unit, "tarvo.System#1", "MySystemImpl", 2);
	static MethodSlot functions[2] = {Slot<1>(), Slot<2>()};
	static UInt hashes[2] = {0x11, 0x22};
	implementation._functions = functions;
	implementation._methodHashes = hashes;
	// Starts with functions that differ from the implementation's, so the checks at the end prove
	// that both slots were replaced.
	MethodSlot table[2] = {Slot<3>(), Slot<4>()};
	MethodSlot saved[2]{};
	InterfaceBinding& binding = _builder.DeclareBinding(unit, "tarvo.System#1", table, saved, 2, [](FillFunction, void*) -> Bool { return true; });
	binding._methodHashes[0] = 0x11;
	binding._methodHashes[1] = 0x22;
	binding._definition = &implementation;
	EXPECT_EQ(BindInterfaceMethods(&binding), nullptr);
	EXPECT_EQ(table[0], Slot<1>());
	EXPECT_EQ(table[1], Slot<2>());
}

TEST_F(MethodBindingTest, ShorterClientBindsSilentlyWithoutTheOutdatedSwitch)
{
	ModuleEntity& client = Module("test.client");
	TranslationUnitEntity& unit = _builder.AddUnit(client, "unit");
	InterfaceImplementation& implementation = Implementation(unit, {0x11, 0x22, 0x33});
	// The one client hash sits at index 1 of the implementation but at slot 0 of the client, so
	// binding by position would give Function<1> instead of Function<2>.
	InterfaceBinding& binding = Binding(unit, {0x22});
	binding._definition = &implementation;
	const Lines lines = CaptureLines([&] { EXPECT_EQ(BindInterfaceMethods(&binding), nullptr); });
	EXPECT_TRUE(lines.empty());
	EXPECT_EQ(binding.GetSlots()[0], Slot<2>());
}

// Static because the type builder, start and stop callbacks are plain function pointers without
// captures. The values outlast a test run, so each round sets them again before starting.
struct StartRecord
{
	static inline std::vector<std::string> events;
	static inline InterfaceBinding* binding = nullptr;
	static inline bool fail = false;
};

TEST_F(MethodBindingTest, ImplementationStartBuildsTypeBindsThenStartsAndHandsOverTheStartValue)
{
	for (const bool fail : {false, true})
	{
		SCOPED_TRACE(fail);
		ModuleEntity& client = Module("test.client");
		TranslationUnitEntity& unit = _builder.AddUnit(client, "unit");
		InterfaceImplementation& implementation = Implementation(unit, {0x11, 0x22});
		// The hashes are in the opposite order to the implementation's, so finding Function<2> in
		// slot 0 during the start proves that binding by hash had already happened.
		InterfaceBinding& older = Binding(unit, {0x22, 0x11});
		InterfaceBinding& newer = Binding(unit, {0x11});
		DataType type;
		implementation._dataType = &type;
		implementation._typeBuilder = [](DataType* built, const Id& id, InterfaceImplementation*) {
			StartRecord::events.push_back("type " + std::string(id.GetCString()));
			built->_size = 8;
		};
		implementation._start = [](InterfaceImplementation*) -> InterfaceStart {
			// The start may already call through its own interface.
			StartRecord::events.push_back(StartRecord::binding->GetSlots()[0] == Slot<2>() ? "start bound" : "start unbound");
			// An error is signalled by a marker that is not null. The pointer it refers to is null
			// here, and it is static so that its address stays valid after the callback returns.
			static ErrorInterface* failure = nullptr;
			return {StartRecord::fail ? &failure : nullptr, &StartRecord::events};
		};
		StartRecord::events.clear();
		StartRecord::binding = &older;
		StartRecord::fail = fail;
		// No definition is set by hand in this test. Both bindings reach the implementation
		// through registration, by their common interface id.
		ASSERT_TRUE(RegisterAll({&client}));
		const ErrorMarker error = StartInterfaceImplementation(&implementation);
		EXPECT_EQ(error != nullptr, fail);
		EXPECT_EQ(StartRecord::events, (Lines{"type test.Service#1", "start bound"}));
		// The start value is kept even when the start fails, but it is handed to the bindings as
		// their default object just on success. The method slots and the data type are handed out
		// in both rounds.
		EXPECT_EQ(implementation._startValue, &StartRecord::events);
		for (InterfaceBinding* binding : {&older, &newer})
		{
			EXPECT_TRUE(binding->_flags & 0x4);
			EXPECT_EQ(binding->_defaultObject, fail ? nullptr : &StartRecord::events);
			EXPECT_EQ(binding->_referenceDataType, &type);
		}
		// The stop sees its start value; afterwards no binding keeps the freed default.
		implementation._stop = [](InterfaceImplementation* stopped) {
			StartRecord::events.push_back(stopped->_startValue == &StartRecord::events ? "stop with value" : "stop without value");
			EXPECT_EQ(StartRecord::binding->_defaultObject, nullptr);
		};
		// The default objects are cleared before the stop callback runs, and the start value after
		// it, so the callback can still use the value to release what it refers to.
		EXPECT_EQ(StopInterfaceImplementation(&implementation), nullptr);
		EXPECT_EQ(StartRecord::events.back(), "stop with value");
		EXPECT_EQ(implementation._startValue, nullptr);
		for (InterfaceBinding* binding : {&older, &newer})
			EXPECT_EQ(binding->_defaultObject, nullptr);
		FreeEntityRegistry();
		_executableHead = nullptr;
	}
}

TEST_F(MethodBindingTest, BindingTakesTheTypeOnlyWhenItWasBuilt)
{
	ModuleEntity& client = Module("test.client");
	TranslationUnitEntity& unit = _builder.AddUnit(client, "unit");
	InterfaceImplementation& implementation = Implementation(unit, {0x11});
	InterfaceBinding& binding = Binding(unit, {0x11});
	DataType unbuilt;
	implementation._dataType = &unbuilt;
	binding._definition = &implementation;
	// Set beforehand to the type that was not built, so the check shows that binding clears the
	// field rather than merely leaving it alone.
	binding._referenceDataType = &unbuilt;
	EXPECT_EQ(BindInterfaceMethods(&binding), nullptr);
	EXPECT_EQ(binding._referenceDataType, nullptr);
}

TEST_F(MethodBindingTest, BoundDeclarationsAreInitializedNewestFirstUpToTheFirstInitializedOne)
{
	// One in progress is being initialised further up the stack (its failed
	// start's error came back here): the walk ends there as well.
	struct Case
	{
		const char* name;
		UInt32 flag;
	} cases[] = {{"initialized", ENTITYFLAG::INITIALIZED}, {"inprogress", ENTITYFLAG::IN_PROGRESS}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// The registry is not emptied between the two rounds, so each one takes a module id of its
		// own.
		ModuleEntity& client = Module(std::string("test.client.") + c.name);
		TranslationUnitEntity& unit = _builder.AddUnit(client, "unit");
		InterfaceImplementation& implementation = Implementation(unit, {0x11});
		std::vector<InterfaceBinding*> bindings;
		for (int i = 0; i < 4; ++i)
		{
			InterfaceBinding& binding = Binding(unit, {0x11});
			binding._definition = &implementation;
			bindings.push_back(&binding);
		}
		// Bound oldest first: the list holds the newest first.
		implementation._extra = bindings[3];
		bindings[3]->_extra = bindings[2];
		bindings[2]->_extra = bindings[1];
		bindings[1]->_extra = bindings[0];
		// The walk binds 3 and 2 and ends at 1. Binding 0 is not reached although it carries no
		// such flag, so the order of the list is what makes stopping early correct.
		bindings[1]->_flags |= c.flag;
		EXPECT_EQ(InitializeBoundDeclarations(&implementation), nullptr);
		EXPECT_EQ(bindings[3]->GetSlots()[0], Slot<1>());
		EXPECT_EQ(bindings[2]->GetSlots()[0], Slot<1>());
		EXPECT_EQ(bindings[1]->GetSlots()[0], Slot<999>());
		EXPECT_EQ(bindings[0]->GetSlots()[0], Slot<999>());
		// Each initialised entity is put at the front of the unit's list, so the one handled last,
		// 2, is its head.
		EXPECT_EQ(unit._initializedHead, bindings[2]);
	}
}

TEST_F(MethodBindingTest, ObjectInterfacesGetOffsetsFromTheMethodTableExtent)
{
	VirtualInterfaceDefinition first{};
	first._blockSize = 40;
	VirtualInterfaceDefinition second{};
	second._blockSize = 1;
	VirtualInterfaceDefinition third{};
	third._blockSize = 24;
	SetObjectModelState(OBJECTMODELSTATE::STARTED);
	// The first block starts at 3136 and its 40 bytes move the extent to 3176. The second starts
	// there and takes 1 byte, rounded up to 8, so the third starts at 3184 and its 24 bytes end at
	// 3208. The first assignment also moves the state from started to laying out.
	EXPECT_EQ(AssignInterfaceMTableOffset(&first), nullptr);
	EXPECT_EQ(first.GetMTableOffset(), 3136);
	EXPECT_EQ(GetMethodTableExtent(), 3176);
	EXPECT_EQ(GetObjectModelState(), OBJECTMODELSTATE::LAYING_OUT);
	AssignInterfaceMTableOffset(&second);
	AssignInterfaceMTableOffset(&third);
	EXPECT_EQ(second.GetMTableOffset(), 3176);
	EXPECT_EQ(third.GetMTableOffset(), 3184);
	EXPECT_EQ(GetMethodTableExtent(), 3208);
}

TEST_F(MethodBindingTest, ObjectInterfaceDeclarationNeedsADefinitionAtLeastAsLarge)
{
	ModuleEntity& module = Module("test.module");
	TranslationUnitEntity& unit = _builder.AddUnit(module, "unit");
	ObjectInterfaceDeclaration& declaration = _builder.DeclareObjectInterface(unit, "test.Shape#1", 3);
	VirtualInterfaceDefinition definition{};
	// The definition keeps its offset as a number inside a pointer field. The declaration takes
	// over this 3200 once it binds.
	definition._value = reinterpret_cast<void*>(UInt(3200));

	const Lines none = CaptureLines([&] { EXPECT_EQ(Message(BindObjectInterfaceDeclaration(&declaration)), "test.module : GetDefinition() is nullptr!"); });
	EXPECT_TRUE(AnyContains(none, "test.module : GetDefinition() is nullptr!"));

	declaration._definition = &definition;
	// A block takes 8 bytes plus 16 per method. The declaration has 3 methods and needs 8 + 48 =
	// 56, so the 40 bytes here are too few, while the 72 bytes of 4 methods below are accepted. A
	// refused declaration keeps offset 0.
	definition._blockSize = 8 + 16 * 2;
	const Lines smaller = CaptureLines([&] {
		EXPECT_EQ(Message(BindObjectInterfaceDeclaration(&declaration)), "test.module : size of MTable differs for test.Shape#1, you need to recompile!");
	});
	EXPECT_TRUE(AnyContains(smaller, "you need to recompile!"));
	EXPECT_EQ(declaration.GetMTableOffset(), 0);

	definition._blockSize = 8 + 16 * 4;
	EXPECT_EQ(BindObjectInterfaceDeclaration(&declaration), nullptr);
	EXPECT_EQ(declaration.GetMTableOffset(), 3200);
}

// Treats the storage itself as the slot, so the test can predict the address that a bound
// declaration must hold.
void** ObjectSlotOf(void* storage)
{
	return static_cast<void**>(storage);
}

void** NoSlot(void* /*storage*/)
{
	return nullptr;
}

TEST_F(MethodBindingTest, ObjectAndComponentDeclarationsTakeTheirDefinitionsValue)
{
	ModuleEntity& module = Module("test.module");
	TranslationUnitEntity& unit = _builder.AddUnit(module, "unit");
	Declaration& object = _builder.Declare(unit, KIND::OBJECT, "test.Object");
	Declaration& component = _builder.Declare(unit, KIND::COMPONENT, "test.Component");

	EXPECT_EQ(Message(BindObjectDeclaration(&object)), "Definition not found.");
	EXPECT_EQ(Message(BindComponentDeclaration(&component)), "No definition found for test.Component.");
	EXPECT_EQ(Recorded(BindComponentDeclaration(&component))->_kind, KERNELERROR::NULLPTR);

	ObjectDefinition& definition = Object(unit, "test.Object");
	object._definition = &definition;
	// Given a value in advance to show that a failed binding clears it, so a declaration does not
	// keep a stale pointer.
	object._value = &definition;
	// Without provider, or with one that gives no slot: the out-of-memory error.
	EXPECT_NE(BindObjectDeclaration(&object), nullptr);
	EXPECT_EQ(object._value, nullptr);
	static const ObjectProvider none{&NoSlot};
	definition._provider = &none;
	EXPECT_NE(BindObjectDeclaration(&object), nullptr);
	void* slotStorage = nullptr;
	static const ObjectProvider provider{&ObjectSlotOf};
	definition._provider = &provider;
	definition._storage = &slotStorage;
	EXPECT_EQ(BindObjectDeclaration(&object), nullptr);
	// The declaration receives the address of the slot and not its content, which is still null
	// here. An object put into the slot later is therefore seen through the declaration.
	EXPECT_EQ(object._value, &slotStorage);
	EXPECT_EQ(UnbindObjectDeclaration(&object), nullptr);
	EXPECT_EQ(object._value, nullptr);

	EntityBase& componentDefinition = _builder.Define(unit, KIND::COMPONENT, "test.Component");
	component._definition = &componentDefinition;
	EXPECT_EQ(BindComponentDeclaration(&component), nullptr);
	// A component needs no provider: its declaration points directly at the definition.
	EXPECT_EQ(component._value, &componentDefinition);
	UnbindComponentDeclaration(&component);
	EXPECT_EQ(component._value, nullptr);
}

TEST_F(MethodBindingTest, FailedObjectStartStopsItOnce)
{
	ModuleEntity& module = Module("test.module");
	TranslationUnitEntity& unit = _builder.AddUnit(module, "unit");
	ObjectDefinition& definition = Object(unit, "test.Failing");
	// Makes the start of this object fail. The failed start is followed by one stop, the run as a
	// whole still succeeds, and the definition is left with flag 0x10.
	_failing = {"test.Failing"};
	ASSERT_TRUE(RegisterAll({&module}));
	CaptureLines([&] { EXPECT_TRUE(Run()); });
	EXPECT_EQ(_events, (Lines{"start test.Failing", "stop test.Failing"}));
	EXPECT_TRUE(definition._flags & 0x10);
}

struct ComponentRecord
{
	static inline std::vector<std::string> events;
	static inline bool fail = false;
};

// Records the call before it decides on failure, so a failed start also shows up in the events.
ErrorMarker StartComponent(ComponentDescriptor* component)
{
	ComponentRecord::events.push_back("start " + std::string(component->_id.GetCString()));
	static ErrorInterface* failure = nullptr;
	return ComponentRecord::fail ? &failure : nullptr;
}

void StopComponent(ComponentDescriptor* component)
{
	ComponentRecord::events.push_back("stop " + std::string(component->_id.GetCString()));
}

class ComponentTest : public MethodBindingTest
{
public:
	// Puts the component into a module of its own and empties the record, so the events checked by
	// a test begin with the latest component created.
	ComponentDescriptor& Component(const std::string& id, UInt32 flags, Int size, Int selfOffset)
	{
		ModuleEntity& module = Module("test.module." + id);
		TranslationUnitEntity& unit = _builder.AddUnit(module, "unit");
		auto& component = _builder.Record<ComponentDescriptor>();
		DefineEntity(&component, KIND::COMPONENT, Id(_builder.Keep(id)), &unit, "test", flags);
		// Callback 6 is the start and 7 the stop. They are stored as untyped slots, so the
		// functions must have exactly the types with which they are called. Callback 5 and the
		// block size of 104 are markers that the class proxy is later expected to copy.
		component._callbacks[6] = reinterpret_cast<MethodSlot>(&StartComponent);
		component._callbacks[7] = reinterpret_cast<MethodSlot>(&StopComponent);
		component._callbacks[5] = Slot<5>();
		component._mtableBlockSize = 104;
		component._size = size;
		component._selfPtrOffset = selfOffset;
		ComponentRecord::events.clear();
		ComponentRecord::fail = false;
		return component;
	}
};

TEST_F(ComponentTest, InterfaceTableHashIsTheScaledIdWordModulo389)
{
	// Worked out by hand from the id words (length << 52 | text hash).
	const std::pair<const char*, Int> cases[] = {{"net.tarvo.core.impl.Object.ObjectImpl", 49}, {"a", 86}, {"test.component.with.a.long.name", 86}};
	for (const auto& [text, expected] : cases)
	{
		EXPECT_EQ(ComputeInterfaceTableHash(Id(text)), expected) << text;
		// The same text held as a heap copy sets an extra bit in the id word. The index must not
		// depend on it, or equal ids would land in different places.
		Id counted;
		ASSERT_TRUE(counted.Init(text, true));
		EXPECT_EQ(ComputeInterfaceTableHash(counted), expected) << text << ": the heap bit is left out";
	}
	ComponentDescriptor& component = Component("test.Plain", 0, 16, 0);
	EXPECT_EQ(StartComponentDefinition(&component), nullptr);
	EXPECT_EQ(component._interfaceTableIndex, ComputeInterfaceTableHash(component._id));
	EXPECT_EQ(component._classProxy, nullptr);
	EXPECT_EQ(ComponentRecord::events, (Lines{"start test.Plain"}));
}

TEST_F(ComponentTest, OutdatedInterfaceLeavesTheComponentUnstarted)
{
	ComponentDescriptor& component = Component("test.Outdated", 0, 16, 0);
	TranslationUnitEntity& unit = *component._owner;
	ObjectInterfaceDeclaration& base = _builder.DeclareObjectInterface(unit, "test.Base#1", 1);
	ObjectInterfaceDeclaration& derived = _builder.DeclareObjectInterface(unit, "test.Derived#1", 1);
	// The component lists just the derived interface. The base is found through this flag and
	// link, and it is the one that fails the check.
	derived._flags |= 0x400;
	derived._base = &base;
	VirtualInterfaceDefinition current{};
	current._blockSize = 24;
	VirtualInterfaceDefinition larger{};
	// The derived block of 24 bytes matches its one method, 8 + 16. The base was declared with one
	// method too, but its definition has 8 + 16 * 3 = 56 bytes. A caller may bind to a larger
	// definition, but a component would leave the added methods without an implementation.
	larger._blockSize = 8 + 16 * 3;
	derived._definition = &current;
	base._definition = &larger;
	const ObjectInterfaceDeclaration* interfaces[] = {&derived};
	component._interfaces = interfaces;
	component._interfaceCount = 1;
	ErrorMarker error = nullptr;
	CaptureLines([&] { error = StartComponentDefinition(&component); });
	EXPECT_EQ(Message(error), "Invalid definition for interface test.Base#1.");
	// The interfaces are checked before the start callback, so there is nothing to stop either.
	EXPECT_TRUE(ComponentRecord::events.empty());
}

TEST_F(ComponentTest, ProxyFlagMakesAClassProxyComponent)
{
	// Flag 0x8000 asks for the class proxy. The size must be one pointer plus the proxy handler, 8
	// + 64 = 72 bytes, and the self pointer must be at offset 0.
	ComponentDescriptor& component = Component("test.Proxied", 0x8000, 72, 0);
	EXPECT_EQ(StartComponentDefinition(&component), nullptr);
	ComponentDescriptor* proxy = component._classProxy;
	ASSERT_NE(proxy, nullptr);
	EXPECT_STREQ(proxy->_id.GetCString(), "test.Proxied.ClassProxy");
	// Of the four masked bits, 0x4 and 0x10000 must be set and the other two clear. With 0x8000
	// cleared the proxy does not ask for a proxy of its own.
	EXPECT_EQ(proxy->_flags & (0x4 | 0x8 | 0x8000 | 0x10000), UInt32(0x4 | 0x10000));
	// Derived from the component's own index and kept in the range 0 to 388: an index of 86 would
	// give 86 * 997 = 85742, and modulo 389 that is 162.
	EXPECT_EQ(proxy->_interfaceTableIndex, (component._interfaceTableIndex * 997) % 389);
	EXPECT_EQ(proxy->_selfPtrOffset, -1);
	EXPECT_EQ(proxy->_size, 0);
	EXPECT_EQ(proxy->_alignment, 1);
	EXPECT_EQ(proxy->_mtableBlockSize, 104);
	EXPECT_EQ(proxy->_callbacks[5], Slot<5>());
	EXPECT_EQ(proxy->_interfaceCount, 0);
	EXPECT_EQ(proxy->_owner, nullptr);
	// Stopping the component also removes its proxy. The proxy causes no start or stop event of
	// its own.
	EXPECT_EQ(StopComponentDefinition(&component), nullptr);
	EXPECT_EQ(component._classProxy, nullptr);
	EXPECT_EQ(ComponentRecord::events, (Lines{"start test.Proxied", "stop test.Proxied"}));
}

TEST_F(ComponentTest, ProxyOfTheWrongShapeFailsAndStops)
{
	// Each pair breaks one half of the condition: 64 bytes is too small with a correct offset, and
	// 72 bytes is right but has the self pointer at 8. Both give the same message.
	for (const auto& [size, offset] : {std::pair<Int, Int>{64, 0}, {72, 8}})
	{
		ComponentDescriptor& component = Component("test.Misshapen" + std::to_string(size) + "_" + std::to_string(offset), 0x8000, size, offset);
		const ErrorMarker error = StartComponentDefinition(&component);
		EXPECT_EQ(Message(error),
			"Assertion d->_selfPtrOffset == 0 && d->_size == SIZEOF(void*) + SIZEOF(reflection::ProxyHandler) failed. ");
		EXPECT_EQ(Recorded(error)->_kind, KERNELERROR::UNEXPECTED);
		EXPECT_EQ(component._classProxy, nullptr);
		// The shape is checked after the start callback has succeeded, so the failure has to be
		// followed by a stop: two events per round.
		EXPECT_EQ(ComponentRecord::events.size(), 2u);
	}
}

TEST_F(ComponentTest, ClassProxyWithoutMemoryStopsTheComponent)
{
	ComponentDescriptor& component = Component("test.NoRoom", 0x8000, 72, 0);
	// The one allocation that fails is the proxy's. The start callback has run by then, so the
	// component must be stopped again.
	_allocator.FailNextAllocations(1);
	const ErrorMarker error = StartComponentDefinition(&component);
	_allocator.StopFailing();
	EXPECT_NE(error, nullptr);
	// An out-of-memory error carries no recorded details, so a caller has to test the marker
	// itself and not rely on a message.
	EXPECT_EQ(Recorded(error), nullptr);
	EXPECT_EQ(component._classProxy, nullptr);
	EXPECT_EQ(ComponentRecord::events, (Lines{"start test.NoRoom", "stop test.NoRoom"}));
}

TEST_F(ComponentTest, FailedComponentStartStops)
{
	// The component asks for a proxy, but its start fails first, so none is made. The stop
	// callback still runs after the failed start.
	ComponentDescriptor& component = Component("test.Failing", 0x8000, 72, 0);
	ComponentRecord::fail = true;
	EXPECT_NE(StartComponentDefinition(&component), nullptr);
	EXPECT_EQ(ComponentRecord::events, (Lines{"start test.Failing", "stop test.Failing"}));
	EXPECT_EQ(component._classProxy, nullptr);
}

struct EntryRecord
{
	static inline int starts = 0;
	static inline int stops = 0;
	static inline bool result = true;
};

TEST_F(MethodBindingTest, InitializationEntriesGiveTheStartsResultAndStopThroughTheTrampoline)
{
	ModuleEntity& module = Module("test.module");
	TranslationUnitEntity& unit = _builder.AddUnit(module, "unit");
	auto& entry = _builder.Record<InitializationEntity>();
	// The comma expression counts the call before it gives the result, so a start that returns
	// false is counted as well: two starts in all.
	DefineInitialization(
		&entry, "entry", [] { return ++EntryRecord::starts, EntryRecord::result; }, [] { ++EntryRecord::stops; }, &unit);
	auto& startOnly = _builder.Record<InitializationEntity>();
	DefineInitialization(&startOnly, "startonly", nullptr, nullptr, &unit);

	EXPECT_EQ(RunInitializationStart(&entry), nullptr);
	EntryRecord::result = false;
	EXPECT_NE(RunInitializationStart(&entry), nullptr);
	EXPECT_EQ(EntryRecord::starts, 2);
	// An entry without callbacks succeeds for both start and stop, and the stop count stays at the
	// one made by the other entry.
	EXPECT_EQ(RunInitializationStart(&startOnly), nullptr);
	EXPECT_EQ(RunInitializationStop(&entry), nullptr);
	EXPECT_EQ(RunInitializationStop(&startOnly), nullptr);
	EXPECT_EQ(EntryRecord::stops, 1);
}

} // namespace
} // namespace tarvo
