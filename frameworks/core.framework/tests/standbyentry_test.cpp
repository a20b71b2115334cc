/*
 * Tests what a method slot does before its interface is bound: the stand-by entry in it tries to
 * resolve the interface, then continues in the implementation or gives a null result that fits the
 * return kind. The fixture registers the binding afresh and fills the slots with their entries. A
 * test that wants resolution sets binding._definition and swaps coreFrameworkModule._initializer
 * for a function that binds the table or leaves it alone. With neither step, calls report the
 * interface as unresolvable.
 */
#include <gtest/gtest.h>

#include <string>

#include "debugoutputfixture.h"
#include "tarvo/standbyentry.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo
{
namespace
{

struct Thing
{
	Int _value;
};

// A result type whose null result carries more than zero.
struct Outcome
{
	Int _value;
	Int _error;
};

} // namespace

// The specialisation has to stand in tarvo itself, outside the unnamed namespace, and ahead of the
// code that instantiates the entry for Make. Its -1 tells this result from a merely zeroed
// Outcome.
template <>
struct NullResult<Outcome>
{
	static Outcome Get() { return {0, -1}; }
};

namespace
{

// An interface that no test implements until a test binds it by hand.
struct StandByTable
{
	void (*Reset)(Int value);
	void (*Free)(Thing* thing);
	Int (*Add)(Int a, Int b);
	Float64 (*Ratio)(Float64 value);
	const Thing& (*Default)();
	const Thing* (*Find)(Int key);
	Outcome (*Make)(Int value);
	std::string (*Join)(std::string a, const std::string& b);
};

// The struct holds nothing but function pointers, so the division gives the number of slots, here
// 8. A member of another kind would break this and the fixture's cast to MethodSlot*.
constexpr Int SLOTS = Int(sizeof(StandByTable) / sizeof(MethodSlot));
// StandByEntry takes both addresses as template arguments, so these need static storage and can't
// be fixture members. The fixture resets them for each test instead.
StandByTable table{};
InterfaceBinding binding{};

template <Int INDEX, RETURNKIND KIND, typename SIGNATURE>
MethodSlot Entry()
{
	return StandByEntry<&binding, &table, INDEX, KIND, SIGNATURE>::GetEntry();
}

// Runs in slot order, parallel to the entries in the fixture; Fill accepts it but doesn't read it.
const UInt8 returnKinds[SLOTS] = {0, 1, 2, 3, 4, 4, 2, 2};

// The kernel's fill, as far as these entries need it: empty slots get theirs.
Bool Fill(InterfaceBinding*, MethodSlot* firstSlot, const UInt8*, Int count, const MethodSlot* entries)
{
	for (Int k = 0; k < count; ++k)
		if (!firstSlot[k])
			firstSlot[k] = entries[k];
	return true;
}

// The implementation a bound table reaches.
Int lastReset = 0;
Thing* lastFreed = nullptr;
const Thing implementedThing{42};

void BindImplementation()
{
	table.Reset = [](Int value) { lastReset = value; };
	table.Free = [](Thing* thing) { lastFreed = thing; };
	table.Add = [](Int a, Int b) { return a + b; };
	table.Ratio = [](Float64 value) { return value / 2; };
	table.Default = []() -> const Thing& { return implementedThing; };
	table.Find = [](Int) { return &implementedThing; };
	table.Make = [](Int value) { return Outcome{value, 0}; };
	table.Join = [](std::string a, const std::string& b) { return a + b; };
}

ErrorMarker BindingInitializer(EntityBase*, const Id*)
{
	// Overwrites all the slots at once, so whichever method is called first binds the others too.
	BindImplementation();
	return nullptr;
}

ErrorMarker ResolvesWithoutBinding(EntityBase*, const Id*)
{
	// Returns no error but leaves the table as it is, so the slots keep their entries.
	return nullptr;
}

class StandByEntryTest : public testing::DebugOutputFixture
{
protected:
	StandByEntryTest() : _savedInitializer(coreFrameworkModule._initializer)
	{
		RegisterTranslationUnit(&_unit, &_module, "/t/standby", 0);
		binding = InterfaceBinding{};
		RegisterInterfaceBinding(&binding, "tarvo.test.StandBy#1", &table, _saved, _hashes, SLOTS, [](UInt*) {}, nullptr, nullptr, &_unit, 0);
		// Fill writes only to empty slots, so without this reset an implementation bound by an
		// earlier test would stay in the table.
		table = StandByTable{};
		const MethodSlot entries[SLOTS] = {
			Entry<0, RETURNKIND::NONE, void(Int)>(),
			Entry<1, RETURNKIND::FREE, void(Thing*)>(),
			Entry<2, RETURNKIND::VALUE, Int(Int, Int)>(),
			Entry<3, RETURNKIND::FLOAT, Float64(Float64)>(),
			Entry<4, RETURNKIND::CONSTREF, const Thing&()>(),
			Entry<5, RETURNKIND::CONSTREF, const Thing*(Int)>(),
			Entry<6, RETURNKIND::VALUE, Outcome(Int)>(),
			Entry<7, RETURNKIND::VALUE, std::string(std::string, const std::string&)>(),
		};
		Fill(&binding, reinterpret_cast<MethodSlot*>(&table), returnKinds, SLOTS, entries);
		lastReset = 0;
		lastFreed = nullptr;
	}
	~StandByEntryTest() override { coreFrameworkModule._initializer = _savedInitializer; }

	// Runs the call and tells whether the interface was reported.
	template <typename CALL>
	bool Reported(CALL call)
	{
		testkit::StdoutCapture capture;
		call();
		const std::string text = capture.Finish();
		return text.find("Method invocation of unresolvable interface tarvo.test.StandBy#1\nCRITICAL: Stop [") == 0;
	}

	ModuleInitializer _savedInitializer;
	ModuleEntity _module{};
	TranslationUnitEntity _unit{};
	MethodSlot _saved[SLOTS]{};
	UInt _hashes[SLOTS]{};
	EntityBase _definition{};
};

TEST_F(StandByEntryTest, UnresolvableSlotsGiveTheNullResultOfTheirKind)
{
	Thing thing{1};
	EXPECT_TRUE(Reported([] { table.Reset(5); }));
	EXPECT_FALSE(Reported([] { table.Free(nullptr); })) << "a null object to free is ignored without resolving";
	EXPECT_TRUE(Reported([&] { table.Free(&thing); }));
	EXPECT_TRUE(Reported([] { EXPECT_EQ(table.Add(3, 4), 0); }));
	EXPECT_TRUE(Reported([] { EXPECT_EQ(table.Ratio(8.0), 0.0); }));
	// A reference or pointer result needs an object that outlives the call, so these kinds give
	// the address of StaticZeroBlock.
	EXPECT_TRUE(Reported([] { EXPECT_EQ(static_cast<const void*>(&table.Default()), StaticZeroBlock); }));
	EXPECT_TRUE(Reported([] { EXPECT_EQ(static_cast<const void*>(table.Find(3)), StaticZeroBlock); }));
	EXPECT_TRUE(Reported([] {
		const Outcome outcome = table.Make(3);
		EXPECT_EQ(outcome._value, 0);
		EXPECT_EQ(outcome._error, -1);
	}));
	EXPECT_TRUE(Reported([] { EXPECT_EQ(table.Join("a", "b"), ""); }));
	EXPECT_EQ(lastReset, 0);
	EXPECT_EQ(lastFreed, nullptr);
}

TEST_F(StandByEntryTest, AfterResolutionTheCallContinuesInTheBoundSlot)
{
	binding._definition = &_definition;
	coreFrameworkModule._initializer = &BindingInitializer;
	Thing thing{1};
	// Only Reset goes through its entry. That call binds the table, so the ones after it reach the
	// lambdas directly.
	EXPECT_FALSE(Reported([&] {
		table.Reset(5);
		EXPECT_EQ(lastReset, 5);
		table.Free(&thing);
		EXPECT_EQ(lastFreed, &thing);
		EXPECT_EQ(table.Ratio(8.0), 4.0);
		EXPECT_EQ(table.Default()._value, 42);
		EXPECT_EQ(table.Find(1), &implementedThing);
		EXPECT_EQ(table.Make(6)._value, 6);
		EXPECT_EQ(table.Join(std::string(40, 'x'), "y"), std::string(40, 'x') + "y");
	}));
}

TEST_F(StandByEntryTest, TheFirstCallOfAnySlotBindsTheTable)
{
	binding._definition = &_definition;
	coreFrameworkModule._initializer = &BindingInitializer;
	const StandByTable before = table;
	EXPECT_EQ(table.Add(3, 4), 7);
	EXPECT_NE(table.Ratio, before.Ratio) << "every slot now holds the implementation";
	EXPECT_EQ(table.Ratio(3.0), 1.5);
}

TEST_F(StandByEntryTest, ASlotStillHoldingItsEntryAfterResolutionGivesTheNullResult)
{
	// The base of a derived interface resolved while the derived one did not.
	binding._definition = &_definition;
	coreFrameworkModule._initializer = &ResolvesWithoutBinding;
	EXPECT_FALSE(Reported([] {
		// If the entry called on through its slot here, it would call itself without end. Nothing
		// is reported, because the interface did resolve.
		EXPECT_EQ(table.Add(3, 4), 0);
		EXPECT_EQ(table.Ratio(8.0), 0.0);
		EXPECT_EQ(static_cast<const void*>(table.Find(3)), StaticZeroBlock);
		EXPECT_EQ(table.Make(3)._error, -1);
	}));
}

} // namespace
} // namespace tarvo
