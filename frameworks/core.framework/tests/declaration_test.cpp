/*
 * Checks how declarations are registered and later resolved, for plain objects, interface bindings
 * and object interfaces. The fixture swaps the core module's initializer for a recording double
 * and registers a local unit and module. A test registers a declaration against that unit, then
 * sets its _definition by hand and asks for a value, which leads to the double. The order matters,
 * because registration clears _definition. The double's fields and the binding tables are statics
 * shared by the tests, so the fixture constructors reset what the previous test left behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debugoutputfixture.h"
#include "tarvo/interfacebinding.h"
#include "tarvo/objectinterface.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo
{
namespace
{

using FLAGS = EntityBase::FLAGS;
using KIND = EntityBase::KIND;
using testkit::StdoutCapture;

// A module initializer double: records its calls, fills the value of the
// declaration it is told about and returns the marker it is given.
struct InitializerDouble
{
	// The state is static because the initializer is installed as a plain function pointer and
	// gets no context argument. It therefore outlives a test.
	static inline std::vector<std::pair<EntityBase*, const Id*>> calls;
	static inline Declaration* declaration = nullptr;
	static inline void* value = nullptr;
	static inline ErrorMarker result = nullptr;
	static inline void (*onCall)() = nullptr;

	static ErrorMarker Initialize(EntityBase* definition, const Id* id)
	{
		calls.emplace_back(definition, id);
		// Filled before returning, so a caller that reads the declaration again after the call
		// finds the value. With no declaration set, the call reports a result but resolves
		// nothing.
		if (declaration)
			declaration->_value = value;
		if (onCall)
			onCall();
		return result;
	}
};

// Only the address matters. A marker points at an error reference, and a non-null marker means
// failure even when the reference it points at is null, as here.
ErrorInterface* const someError = nullptr;

// Keeps the real initializer while a test runs and owns the module, unit and definition that the
// declarations refer to. The definition is an empty entity used for its address.
class DeclarationTest : public testing::DebugOutputFixture
{
protected:
	// The member list saves the initializer before the body overwrites it. The unit is registered
	// here, ahead of the declarations, because registering one takes the unit and links the
	// declaration into the unit's module.
	DeclarationTest() : _savedInitializer(coreFrameworkModule._initializer)
	{
		InitializerDouble::calls.clear();
		InitializerDouble::declaration = nullptr;
		InitializerDouble::value = nullptr;
		InitializerDouble::result = nullptr;
		InitializerDouble::onCall = nullptr;
		coreFrameworkModule._initializer = &InitializerDouble::Initialize;
		RegisterTranslationUnit(&_unit, &_module, "/t/declarations", 0);
		// The warning about an outdated interface prints this id, so the expected text in that
		// test depends on it.
		_module._id = Id("net.tarvo.test");
	}
	// The module is global, so leaving the double installed would affect tests outside this
	// fixture.
	~DeclarationTest() override { coreFrameworkModule._initializer = _savedInitializer; }

	ModuleInitializer _savedInitializer;
	ModuleEntity _module{};
	TranslationUnitEntity _unit{};
	EntityBase _definition{};
};

TEST_F(DeclarationTest, ResolveDeclarationReturnsTheInitializersResult)
{
	InitializerDouble::result = &someError;
	const Id id("tarvo.test.Object");
	EXPECT_EQ(ResolveDeclaration(&_definition, id), &someError);
	ASSERT_EQ(InitializerDouble::calls.size(), 1u);
	EXPECT_EQ(InitializerDouble::calls[0].first, &_definition);
	// Compares addresses, not text: the caller's own Id object is passed through to the
	// initializer.
	EXPECT_EQ(InitializerDouble::calls[0].second, &id);
}

TEST_F(DeclarationTest, WithoutAnInitializerTheDeclarationStaysUnresolved)
{
	coreFrameworkModule._initializer = nullptr;
	ObjectDeclaration declaration{};
	RegisterModuleDeclarationByName(&declaration, KIND::OBJECT, "tarvo.test.Object", &_unit, 0);
	// Has to follow the registration, which would otherwise reset it to null and leave nothing to
	// resolve.
	declaration._definition = &_definition;
	StdoutCapture capture;
	EXPECT_EQ(ResolveDeclaration(&_definition, declaration.GetId()), nullptr);
	// The failed attempt above stored no value, so this call tries to resolve again and prints the
	// assertion a second time.
	EXPECT_EQ(declaration.GetObject(), nullptr);
	const std::string text = capture.Finish();
	const std::string report = "CRITICAL: Assertion failed: PRIVATE_TARVO_MODULE.GetInitializer() [declaration.cpp(";
	ASSERT_EQ(text.find(report), 0u) << text;
	// Searching from position 1 skips the report found at 0, so this passes only if the text holds
	// a second one.
	EXPECT_NE(text.find(report, 1), std::string::npos) << text;
}

TEST_F(DeclarationTest, FirstUseResolvesOnceAndReadsTheValueAgain)
{
	void* object = &_module;
	ObjectDeclaration declaration{};
	// Set before registration on purpose, to show that registration clears it.
	declaration._definition = &_definition;
	RegisterModuleDeclarationByName(&declaration, KIND::OBJECT, "tarvo.test.Object", &_unit, 0);
	EXPECT_EQ(declaration._definition, nullptr) << "registration clears the definition word after the head";
	EXPECT_EQ(declaration.GetObject(), nullptr) << "unresolved: nothing to initialise";
	EXPECT_TRUE(InitializerDouble::calls.empty());

	declaration._definition = &_definition;
	InitializerDouble::declaration = &declaration;
	// The declaration's value is the address of a slot, and GetObject returns what the slot holds.
	// That is why &object goes in here and object is expected below.
	InitializerDouble::value = &object;
	EXPECT_EQ(declaration.GetObject(), object);
	// The stored value answers the second request, so the call count stays at 1.
	EXPECT_EQ(declaration.GetObject(), object);
	ASSERT_EQ(InitializerDouble::calls.size(), 1u);
	EXPECT_EQ(InitializerDouble::calls[0].second, &declaration.GetId());
}

TEST_F(DeclarationTest, AMissingEntityGivesNull)
{
	ObjectDeclaration declaration{};
	RegisterModuleDeclarationByName(&declaration, KIND::OBJECT, "tarvo.test.Missing", &_unit, 0);
	declaration._definition = &_definition;
	// The double's declaration is left null, so the attempt fails without storing a value.
	// GetValue turns that into null after a single call and does not pass the marker on.
	InitializerDouble::result = &someError;
	EXPECT_EQ(declaration.GetValue(), nullptr);
	EXPECT_EQ(InitializerDouble::calls.size(), 1u);
}

// Interface bindings.
struct TwoSlots
{
	Int (*first)();
	Int (*second)();
};

TwoSlots clientTable{};
// This array and the hash array need as many elements as the slot count passed to
// RegisterInterfaceBinding, here 2.
MethodSlot savedTable[2];
UInt methodHashes[2];
int hashListCalls = 0;
void* defaultImplementationTable = nullptr;

// Writes two entries without knowing the array's size, so it must agree with the registered slot
// count. The counter shows how often registration calls it.
void HashList(UInt* hashes)
{
	++hashListCalls;
	hashes[0] = 0x11;
	hashes[1] = 0x22;
}

Bool TableInitializer(FillFunction, void*)
{
	return true;
}

// Keeps the address it was asked to fill, so a test can tell whether the fallback ran and on which
// table. The table itself is left unchanged.
void FillByDefault(void* table)
{
	defaultImplementationTable = table;
}

class InterfaceBindingTest : public DeclarationTest
{
protected:
	InterfaceBindingTest()
	{
		hashListCalls = 0;
		defaultImplementationTable = nullptr;
	}

	void Register(tarvo::DefaultImplementation defaultImplementation)
	{
		// These fields get non-null values first. Otherwise the checks that registration clears
		// them would pass on the zeros from the initial state.
		_binding._definition = &_definition;
		_binding._referenceDataType = &_module;
		_binding._defaultObject = &_module;
		_binding._reserved = 9;
		RegisterInterfaceBinding(&_binding, "tarvo.test.Binding#1", &clientTable, savedTable, methodHashes, 2, &HashList, &TableInitializer,
			defaultImplementation, &_unit, 0x500000);
	}

	InterfaceBinding _binding{};
};

TEST_F(InterfaceBindingTest, RegistrationStoresTheTablesAndClearsTheRest)
{
	Register(&FillByDefault);
	EXPECT_EQ(_binding._kind, KIND::INTERFACE);
	EXPECT_STREQ(_binding.GetId().GetCString(), "tarvo.test.Binding#1");
	// The caller's flag bits survive, and registration adds its own. HAS_DEFAULT_IMPLEMENTATION is
	// there because a fill function was passed; the next test passes null and expects it clear.
	EXPECT_EQ(_binding.GetFlags(), 0x500000u | FLAGS::HAS_DEFAULT_IMPLEMENTATION | FLAGS::REGISTERED);
	EXPECT_EQ(_module._declarationsHead, &_binding);
	// The hash list runs during registration itself, so the hashes are ready before anything is
	// resolved.
	EXPECT_EQ(hashListCalls, 1);
	EXPECT_EQ(methodHashes[0], 0x11u);
	EXPECT_EQ(methodHashes[1], 0x22u);
	EXPECT_EQ(_binding.GetClientTable(), &clientTable);
	EXPECT_EQ(_binding._savedTable, savedTable);
	EXPECT_EQ(_binding._methodHashes, methodHashes);
	EXPECT_EQ(_binding._slotCount, 2);
	EXPECT_EQ(_binding._tableInitializer, &TableInitializer);
	EXPECT_EQ(_binding._defaultImplementation, &FillByDefault);
	EXPECT_EQ(_binding._definition, nullptr);
	EXPECT_EQ(_binding._referenceDataType, nullptr);
	EXPECT_EQ(_binding._defaultObject, nullptr);
	EXPECT_EQ(_binding._reserved, 0u);

	EntityReference reference{};
	ReferenceInterface(&reference, "tarvo.test.Binding#1", &_unit, "tarvo/test", &_binding, false);
	EXPECT_TRUE(_binding.GetFlags() & FLAGS::REFERENCED);
}

TEST_F(InterfaceBindingTest, WithoutADefaultImplementationFlag0x20StaysClear)
{
	Register(nullptr);
	EXPECT_FALSE(_binding.GetFlags() & FLAGS::HAS_DEFAULT_IMPLEMENTATION);
}

// One row of the resolve table. The first four flags set up the binding and the initializer, the
// rest state the outcome. Rows are filled by position, so a new field in the middle would shift
// the values after it.
struct ResolveCase
{
	const char* name;
	bool definition;
	bool initializer;
	bool initializerFails;
	bool defaultImplementation;
	bool expected;
	bool defaultImplementationCalled;
	// Lines printed, in order of appearance ("" for none).
	std::vector<std::string> lines;
};

class ResolveInterfaceBindingTest : public InterfaceBindingTest, public ::testing::WithParamInterface<ResolveCase>
{
};

const std::string unresolvable = "Method invocation of unresolvable interface tarvo.test.Binding#1";
const std::string stop = "CRITICAL: Stop [interfacebinding.cpp(";
const std::string noInitializer = "CRITICAL: Assertion failed: PRIVATE_TARVO_MODULE.GetInitializer() [declaration.cpp(";

TEST_P(ResolveInterfaceBindingTest, Resolves)
{
	const ResolveCase& c = GetParam();
	Register(c.defaultImplementation ? &FillByDefault : nullptr);
	// Set after Register, which clears the field. Null stands for a binding that was never given a
	// definition.
	_binding._definition = c.definition ? &_definition : nullptr;
	if (!c.initializer)
		coreFrameworkModule._initializer = nullptr;
	InitializerDouble::result = c.initializerFails ? &someError : nullptr;
	// Runs twice because the outcome is not remembered: both calls must return the same result and
	// print the same lines.
	for (int call = 0; call < 2; ++call)
	{
		StdoutCapture capture;
		EXPECT_EQ(ResolveInterfaceBinding(&_binding), c.expected);
		const std::string text = capture.Finish();
		size_t at = 0;
		for (const std::string& line : c.lines)
		{
			// Each search starts after the end of the previous match's line, which enforces the
			// order. After the last expected line the position must equal the text's length, so
			// trailing output fails. With no expected lines it stays 0 and the text must be empty.
			at = text.find(line, at);
			ASSERT_NE(at, std::string::npos) << line << " in\n" << text;
			at = text.find('\n', at) + 1;
		}
		EXPECT_EQ(at, text.size()) << text;
	}
	// The fallback must be handed the client table itself, not the saved one.
	EXPECT_EQ(defaultImplementationTable, c.defaultImplementationCalled ? &clientTable : nullptr);
	// The initializer is reached only with both a definition and an installed function, once per
	// call. InitializerFailsDefaultFills thus counts 2, NoDefinitionDefaultFills 0.
	EXPECT_EQ(InitializerDouble::calls.size(), c.definition && c.initializer ? 2u : 0u);
}

// In Bound a default implementation exists but is not called, because the initializer succeeds. It
// fills in when the initializer fails or there is no definition. Without it the call returns false
// and prints the method invocation line before the stop.
INSTANTIATE_TEST_SUITE_P(Table, ResolveInterfaceBindingTest,
	::testing::Values(ResolveCase{"Bound", true, true, false, true, true, false, {}},
		ResolveCase{"InitializerFailsDefaultFills", true, true, true, true, true, true, {}},
		ResolveCase{"NoDefinitionDefaultFills", false, true, false, true, true, true, {}},
		ResolveCase{"Unresolvable", false, true, false, false, false, false, {unresolvable, stop}},
		ResolveCase{"InitializerFailsNoDefault", true, true, true, false, false, false, {unresolvable, stop}},
		ResolveCase{"NoInitializerInstalled", true, false, false, false, false, false, {noInitializer, unresolvable, stop}}),
	[](const ::testing::TestParamInfo<ResolveCase>& info) { return std::string(info.param.name); });

TEST_F(InterfaceBindingTest, WithDiagnosticsOffOnlyTheStopShows)
{
	InstallHostOutput(0x6);
	SetBindingInitialized(systemBinding, true);
	Register(nullptr);
	StdoutCapture capture;
	EXPECT_FALSE(ResolveInterfaceBinding(&_binding));
	// Position 0 means that nothing, in particular not the unresolvable-interface message, was
	// printed ahead of the stop.
	EXPECT_EQ(capture.Finish().find(stop), 0u);
}

// Object interface declarations.
class ObjectInterfaceTest : public DeclarationTest
{
};

TEST_F(ObjectInterfaceTest, AnInlineBaseIsOneBase)
{
	ObjectInterfaceDeclaration base{};
	ObjectInterfaceDeclaration declaration{};
	DeclareObjectInterface(&declaration, "tarvo.test.Derived#1", 40, &base, &_unit, 0x300000);
	EXPECT_EQ(declaration._kind, KIND::VIRTUAL_INTERFACE);
	EXPECT_EQ(declaration.GetFlags(), 0x300000u | FLAGS::INLINE_BASE | FLAGS::REGISTERED);
	EXPECT_EQ(declaration._blockSize, 40);
	EXPECT_EQ(_module._declarationsHead, &declaration);
	// A single base passed directly is still reported as a list, with count 1 and the base as
	// first entry, so callers need not treat INLINE_BASE separately.
	const ObjectInterfaceDeclaration::Bases bases = declaration.GetBases();
	ASSERT_EQ(bases._count, 1);
	EXPECT_EQ(bases._bases[0], &base);
}

TEST_F(ObjectInterfaceTest, ABaseListCountsTheEntriesBeforeTheNull)
{
	ObjectInterfaceDeclaration a{};
	ObjectInterfaceDeclaration b{};
	// The null ends the list and is not counted: two gives 2, none gives 0. A list without it
	// would be read past its end.
	const ObjectInterfaceDeclaration* const two[] = {&a, &b, nullptr};
	const ObjectInterfaceDeclaration* const none[] = {nullptr};
	ObjectInterfaceDeclaration declaration{};
	DeclareObjectInterfaceWithBases(&declaration, "tarvo.test.Two#1", 1, two, &_unit, 0);
	EXPECT_FALSE(declaration.GetFlags() & FLAGS::INLINE_BASE);
	ObjectInterfaceDeclaration::Bases bases = declaration.GetBases();
	ASSERT_EQ(bases._count, 2);
	// The declaration keeps the caller's array rather than a copy, so the array must live as long
	// as the declaration.
	EXPECT_EQ(bases._bases, two);

	ObjectInterfaceDeclaration root{};
	DeclareObjectInterfaceWithBases(&root, "tarvo.test.Root#1", 1, none, &_unit, 0);
	bases = root.GetBases();
	EXPECT_EQ(bases._count, 0);
	EXPECT_EQ(bases._bases, none);
}

TEST_F(ObjectInterfaceTest, UpToDateUnlessTheDefinitionsBlockIsLarger)
{
	ObjectInterfaceDeclaration definition{};
	ObjectInterfaceDeclaration declaration{};
	// The declared block size of 40 is the limit. A definition of 24 or 40 bytes passes, one of 56
	// is too large and gives the warning. With no definition yet the check fails as well.
	DeclareObjectInterface(&declaration, "tarvo.test.Checked#1", 40, nullptr, &_unit, 0);
	EXPECT_FALSE(CheckInterfaceUpToDate(&declaration));

	declaration._definition = &definition;
	for (Int size : {Int(24), Int(40)})
	{
		definition._blockSize = size;
		EXPECT_TRUE(CheckInterfaceUpToDate(&declaration)) << size;
	}
	definition._blockSize = 56;
	StdoutCapture capture;
	EXPECT_FALSE(CheckInterfaceUpToDate(&declaration));
	const std::string text = capture.Finish();
	EXPECT_EQ(text.find("WARNING: Interface tarvo.test.Checked#1 is outdated in module net.tarvo.test, so the module can't define a component which "
											"implements the interface. [objectinterface.cpp("),
		0u)
		<< text;
}

TEST(CopyNullTerminatedListTest, CopiesUpToTheFirstZeroWord)
{
	const UInt source[] = {5, 6, 7, 0, 9};
	// The ones reveal which elements are written. Three values are copied, the terminating zero is
	// not, and the 9 behind it is never reached, which leaves {5, 6, 7, 1, 1}.
	UInt destination[5] = {1, 1, 1, 1, 1};
	EXPECT_EQ(CopyNullTerminatedList(destination, source), nullptr);
	const UInt expected[] = {5, 6, 7, 1, 1};
	EXPECT_TRUE(std::equal(std::begin(destination), std::end(destination), std::begin(expected)));
}

} // namespace
} // namespace tarvo
