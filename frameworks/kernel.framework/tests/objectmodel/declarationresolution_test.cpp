// Declaration resolution: binding order and flags, units that keep their
// references, later runs, and the configured reports.
#include "implementation/objectmodel/declarationresolution.h"
#include "objectmodel/registryfixture.h"

namespace tarvo
{
namespace
{

using registrytest::RegistryFixture;
using KIND = EntityBase::KIND;

// Bit that resolution sets in a definition's _flags once something is bound to it. The tests mask
// with it, so other flag bits do not matter.
constexpr UInt32 REFERENCED = 0x40;

// Base of the resolution tests. A test builds modules through _builder, registers them, then
// resolves one module or all of them and checks the pointers that were filled in and the lines
// that were printed. Registration has to come first, because resolution looks ids up among the
// registered definitions.
class ResolutionTest : public RegistryFixture
{
protected:
	// Adds a module with a single unit and leaves that unit in _providerUnit, where the test then
	// puts its definitions. It does not register the module, so definitions can still be added
	// before RegisterModule.
	ModuleEntity& Provider(const std::string& id)
	{
		ModuleEntity& module = _builder.AddModule(id);
		_providerUnit = &_builder.AddUnit(module, "provider");
		return module;
	}

	// Null until Provider() has run, and a further call points it at the newer unit.
	TranslationUnitEntity* _providerUnit = nullptr;
};

TEST_F(ResolutionTest, BoundDeclarationsGoToTheHeadOfTheDefinitionsList)
{
	ModuleEntity& provider = Provider("test.provider");
	EntityBase& definition = _builder.Define(*_providerUnit, KIND::OBJECT, "test.Object");
	ModuleEntity& client = _builder.AddModule("test.client");
	TranslationUnitEntity& unit = _builder.AddUnit(client, "client");
	Declaration& first = _builder.Declare(unit, KIND::OBJECT, "test.Object");
	Declaration& second = _builder.Declare(unit, KIND::OBJECT, "test.Object");
	Declaration& missing = _builder.Declare(unit, KIND::OBJECT, "test.Missing");
	ASSERT_TRUE(RegisterModule(&provider));
	ASSERT_TRUE(RegisterModule(&client));
	// At level 3 resolution prints a line for each declaration, found or not, which makes the
	// order of the walk visible.
	g_showRegistrationProcess = 3;
	const auto lines = CaptureLines([&] { EXPECT_EQ(ResolveModuleReferences(&client, nullptr, nullptr), nullptr); });
	// The module's list is newest first: missing, second, first.
	EXPECT_EQ(lines, (std::vector<std::string>{"  could not resolve test.Missing", "  resolved test.Object to definition in test.provider",
											 "  resolved test.Object to definition in test.provider"}));
	EXPECT_EQ(first.GetDefinition(), &definition);
	EXPECT_EQ(second.GetDefinition(), &definition);
	EXPECT_EQ(missing.GetDefinition(), nullptr);
	// Binding pushes each declaration onto the front of a chain that starts at the definition's
	// _extra. The walk meets second before first, so first is pushed last and the chain reads
	// definition, first, second, null.
	EXPECT_EQ(definition._extra, &first) << "the most recently bound first";
	EXPECT_EQ(first._extra, &second);
	EXPECT_EQ(second._extra, nullptr);
	EXPECT_EQ(definition._flags & REFERENCED, REFERENCED);
}

TEST_F(ResolutionTest, GeneratedUnitsKeepTheirReferencesAndLaterDefinitionsBindNextRun)
{
	ModuleEntity& client = _builder.AddModule("test.client");
	// Flag 0x100 marks the unit as generated. Resolution passes over the references of such a
	// unit.
	TranslationUnitEntity& generated = _builder.AddUnit(client, "register", 0x100);
	TranslationUnitEntity& unit = _builder.AddUnit(client, "client");
	EntityReference& kept = _builder.Reference(generated, 2, "test.Late");
	EntityReference& reference = _builder.Reference(unit, 2, "test.Late");
	ASSERT_TRUE(RegisterModule(&client));
	// With both reports off, a reference without a definition is neither an error nor a printed
	// line; it just stays null.
	const auto silent = CaptureLines([&] { EXPECT_EQ(ResolveAllModules(false, false), nullptr); });
	EXPECT_TRUE(silent.empty());
	EXPECT_EQ(reference._definition, nullptr);

	ModuleEntity& provider = Provider("test.provider");
	EntityBase& definition = _builder.Define(*_providerUnit, KIND::OBJECT, "test.Late");
	ASSERT_TRUE(RegisterModule(&provider));
	// An unbound reference is tried again on each run, so a provider registered after the first
	// run is still picked up.
	const auto later = CaptureLines([&] { EXPECT_EQ(ResolveAllModules(false, false), nullptr); });
	EXPECT_TRUE(later.empty());
	EXPECT_EQ(reference._definition, &definition);
	EXPECT_EQ(definition._flags & REFERENCED, REFERENCED);
	// Still null although test.Late can now be found, so it is the unit's flag and not a missing
	// definition that keeps it unbound.
	EXPECT_EQ(kept._definition, nullptr);
}

struct ReportCase
{
	const char* _name;
	Bool _reportRequired;
	Bool _reportOptional;
	// Compared as a whole, so the order of the lines counts as well as their text.
	std::vector<std::string> _expected;
};

class ReportTest : public ResolutionTest, public ::testing::WithParamInterface<ReportCase>
{
};

// Walk with both reports on: second yields Off#1, Header, Optional, Missing of kind 3 and Missing
// of kind 2. Then first yields Fallback, which is not reported, and Missing of kind 2 again, which
// is dropped because that id and kind were already reported in this run.
TEST_P(ReportTest, MissingDefinitionsAreReportedOncePerKindAndRun)
{
	const ReportCase& c = GetParam();
	ModuleEntity& provider = Provider("test.provider");
	// Flag 0x800 switches the implementation off unless a configuration key names it. No key is
	// set, so it stays out of the map and a reference to it counts as missing.
	_builder.DefineImplementation(*_providerUnit, "test.Off#1", "OffImpl", 1, 0x800);
	ModuleEntity& client = _builder.AddModule("test.client");
	TranslationUnitEntity& first = _builder.AddUnit(client, "first");
	TranslationUnitEntity& second = _builder.AddUnit(client, "second");
	// Only references made through this header are optional. The one through test/other is
	// therefore reported as required.
	_builder.AddOptionalHeader(second, "test/optional");
	// Units and references are met newest first: second before first.
	_builder.Reference(first, 2, "test.Missing");
	_builder.Reference(second, 2, "test.Missing");
	_builder.Reference(second, 3, "test.Missing");
	_builder.Reference(second, 2, "test.Optional", "test/optional");
	_builder.Reference(second, 2, "test.Header", "test/other");
	_builder.Reference(second, 1, "test.Off#1");
	// The binding carries a callback to fall back on, so the unresolved reference that points to
	// it gives no line in any of the cases.
	auto& fallback = _builder.DeclareBinding(first, "test.Fallback#1", nullptr, nullptr, 0, nullptr, [](void*) {});
	_builder.Reference(first, 1, "test.Fallback#1", {}, &fallback);
	ASSERT_TRUE(RegisterModule(&provider));
	ASSERT_TRUE(RegisterModule(&client));
	const auto lines = CaptureLines([&] { EXPECT_EQ(ResolveAllModules(c._reportRequired, c._reportOptional), nullptr); });
	EXPECT_EQ(lines, c._expected);
}

// The two equal lines are not a repeat: one is for kind 3 and one for kind 2, and the text does
// not show the kind.
const std::vector<std::string> REQUIRED = {"WARNING: test.client: Couldn't resolve test.Off#1, referenced by second",
	"WARNING: test.client: Couldn't resolve test.Header, referenced by second",
	"WARNING: test.client: Couldn't resolve test.Missing, referenced by second",
	"WARNING: test.client: Couldn't resolve test.Missing, referenced by second"};

// Takes the list by value, so REQUIRED itself stays unchanged. Index 2 is right after Off#1 and
// Header, because test.Optional was added just before test.Header and the walk runs newest first.
std::vector<std::string> WithOptional(std::vector<std::string> lines)
{
	lines.insert(lines.begin() + 2, "test.client: Couldn't resolve test.Optional, optionally referenced by second");
	return lines;
}

// The names become part of the test names, so GoogleTest requires them to be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, ReportTest,
	::testing::Values(ReportCase{"BothOff", false, false, {}}, ReportCase{"RequiredOnly", true, false, REQUIRED},
		ReportCase{"OptionalOnly", false, true, {"test.client: Couldn't resolve test.Optional, optionally referenced by second"}},
		ReportCase{"Both", true, true, WithOptional(REQUIRED)}),
	[](const auto& info) { return std::string(info.param._name); });

// Kind 9 is the first value past the range. It is reported as critical and skipped before any
// lookup report, so there is no warning about a missing definition even with both reports on, and
// the run still returns null.
TEST_F(ResolutionTest, KindOutOfRangeIsAStopAndSkipped)
{
	ModuleEntity& client = _builder.AddModule("test.client");
	TranslationUnitEntity& unit = _builder.AddUnit(client, "client");
	EntityReference& bad = _builder.Reference(unit, 9, "test.Bad");
	ASSERT_TRUE(RegisterModule(&client));
	const auto lines = CaptureLines([&] { EXPECT_EQ(ResolveAllModules(true, true), nullptr); });
	EXPECT_EQ(lines, std::vector<std::string>{"CRITICAL: entity type 9 of test.Bad is out of range (0 to 8)"});
	EXPECT_EQ(bad._definition, nullptr);
}

TEST_F(ResolutionTest, FailedReportInsertStopsTheRun)
{
	ModuleEntity& client = _builder.AddModule("test.client");
	TranslationUnitEntity& unit = _builder.AddUnit(client, "client");
	_builder.Reference(unit, 2, "test.Missing");
	ASSERT_TRUE(RegisterModule(&client));
	ReportSet required;
	// Armed after registration, so that the failure hits the insert into the report set and not an
	// allocation made while registering.
	_allocator.FailNextAllocations(1);
	ErrorMarker error = nullptr;
	const auto lines = CaptureLines([&] { error = ResolveModuleReferences(&client, &required, nullptr); });
	EXPECT_NE(error, nullptr);
	EXPECT_TRUE(lines.empty());
	// The failed insert leaves nothing behind in the map for kind 2, and the warning that would
	// have followed it is not printed.
	EXPECT_EQ(required._maps[2].GetCount(), 0);
}

} // namespace
} // namespace tarvo
