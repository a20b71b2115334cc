// Preparing a module's client tables: typed stand-by entries in every empty
// slot, filled slots kept, glue faults reported, saved copies, and the calls
// through an unbound slot after registration.
#include <cstring>

#include "implementation/objectmodel/declarationresolution.h"
#include "implementation/objectmodel/lazybinding.h"
#include "objectmodel/registryfixture.h"
#include "tarvo/standbyentry.h"

namespace tarvo
{
namespace
{

using registrytest::RegistryFixture;

struct Thing
{
	Int _value;
};

// Read as an array of MethodSlot by the fillers and by Slot(), so the members must all be plain
// function pointers. Their order fixes the slot index: Free is 0, Wrapped is 5. RETURN_KINDS and
// ENTRIES are parallel to it, so a method inserted here needs a new element at the same position
// in both.
struct LazyServiceTable
{
	void (*Free)(Thing* thing);
	Int (*Add)(Int a, Int b);
	Float64 (*Ratio)(Float64 value);
	const Thing& (*Default)();
	void (*Reset)(Int value);
	Int (*Wrapped)(Int value);
};

constexpr Int SLOTS = Int(sizeof(LazyServiceTable) / sizeof(MethodSlot));
// One kind per slot in member order: Free 1, Add 2, Ratio 3, Default 4, Reset 0, Wrapped 5. Kind 5
// marks the slot whose pointer the filler writes itself, which is why ENTRIES holds null at that
// index.
constexpr UInt8 RETURN_KINDS[SLOTS] = {1, 2, 3, 4, 0, 5};

// The table and the binding need static storage because Entry() passes their addresses as template
// arguments, which must be constants. All tests therefore share them, and the fixture's
// constructor has to reset them.
LazyServiceTable table{};
MethodSlot saved[SLOTS];
InterfaceBinding binding{};

template <Int INDEX, RETURNKIND KIND, typename SIGNATURE>
MethodSlot Entry()
{
	// INDEX must be the position of the method in LazyServiceTable and SIGNATURE its exact type,
	// since the entry is later called through the typed member at that position.
	return StandByEntry<&binding, &table, INDEX, KIND, SIGNATURE>::GetEntry();
}

const MethodSlot ENTRIES[SLOTS] = {Entry<0, RETURNKIND::FREE, void(Thing*)>(), Entry<1, RETURNKIND::VALUE, Int(Int, Int)>(),
	Entry<2, RETURNKIND::FLOAT, Float64(Float64)>(), Entry<3, RETURNKIND::CONSTREF, const Thing&()>(),
	Entry<4, RETURNKIND::NONE, void(Int)>(), nullptr};

Int WrappedFunction(Int value)
{
	return value + 1;
}

Int AddFunction(Int a, Int b)
{
	return a + b;
}

// What the glue's table initialiser does: its wrappers into the kind-5
// slots, then the fill with the part's entries.
Bool FillWithWrapper(FillFunction fill, void* clientTable)
{
	auto* slots = static_cast<LazyServiceTable*>(clientTable);
	// Has to happen before the fill: slot 5 has no stand-by entry, so if it is still empty when
	// fill runs, it is reported as a fault.
	slots->Wrapped = &WrappedFunction;
	return fill(&binding, reinterpret_cast<MethodSlot*>(clientTable), RETURN_KINDS, SLOTS, ENTRIES);
}

// Leaves slot 5 empty while ENTRIES has null for it, which produces exactly one fault.
Bool FillWithoutWrapper(FillFunction fill, void* clientTable)
{
	return fill(&binding, reinterpret_cast<MethodSlot*>(clientTable), RETURN_KINDS, SLOTS, ENTRIES);
}

// Passes no entries at all. Wrapped is set, so the other five slots of an empty table have nothing
// to receive.
Bool FillWithoutEntries(FillFunction fill, void* clientTable)
{
	static_cast<LazyServiceTable*>(clientTable)->Wrapped = &WrappedFunction;
	return fill(&binding, reinterpret_cast<MethodSlot*>(clientTable), RETURN_KINDS, SLOTS, nullptr);
}

Bool FailingFiller(FillFunction /*fill*/, void* /*clientTable*/)
{
	return false;
}

class LazyBindingTest : public RegistryFixture
{
protected:
	LazyBindingTest()
	{
		// Undoes what an earlier test left in the shared statics. A filled slot would be kept by
		// the next preparation instead of getting its entry.
		table = {};
		memset(saved, 0, sizeof(saved));
		binding = InterfaceBinding{};
		_module = &_builder.AddModule("test.client");
		_unit = &_builder.AddUnit(*_module, "client");
	}

	// Registers the shared binding under _unit, so that preparing _module reaches it. Both are
	// members and can be replaced before the call, as the glue fault test does.
	void Declare(TableInitializer initializer, DefaultImplementation fallback = nullptr)
	{
		RegisterInterfaceBinding(&binding, "test.Service#1", &table, saved, _hashes, SLOTS, [](UInt*) {}, initializer, fallback, _unit, 0);
	}

	MethodSlot Slot(Int index) const { return reinterpret_cast<const MethodSlot*>(&table)[index]; }

	ModuleEntity* _module = nullptr;
	TranslationUnitEntity* _unit = nullptr;
	UInt _hashes[SLOTS]{};
};

TEST_F(LazyBindingTest, EmptySlotsGetTheirEntriesAndFilledSlotsStay)
{
	Declare(&FillWithWrapper);
	// Set after registration but before preparation, so slot 1 is already filled when the stand-by
	// entries are handed out and must keep this function.
	table.Add = &AddFunction;
	const auto lines = CaptureLines([&] { EXPECT_TRUE(PrepareModuleStubs(_module)); });
	EXPECT_TRUE(lines.empty());
	// Index 1 is left out because Add was filled beforehand, and index 5 because the filler wrote
	// its wrapper there.
	for (const Int index : {0, 2, 3, 4})
		EXPECT_EQ(Slot(index), ENTRIES[index]) << index;
	EXPECT_EQ(table.Add, &AddFunction);
	EXPECT_EQ(table.Wrapped, &WrappedFunction);
	// The saved copy is taken after the fill, so it holds the entries as well as the two slots
	// that were already set.
	EXPECT_EQ(memcmp(saved, &table, sizeof(saved)), 0);
	// A prepared module points to itself here. The failing filler test shows the field staying
	// null when preparation fails.
	EXPECT_EQ(_module->_stubPage, _module);

	// Prepared once: a second call copies nothing.
	table.Reset = nullptr;
	EXPECT_TRUE(PrepareModuleStubs(_module));
	EXPECT_EQ(table.Reset, nullptr);
	EXPECT_EQ(saved[4], ENTRIES[4]);
}

TEST_F(LazyBindingTest, GlueFaultsAreReportedAndLeaveTheSlotEmpty)
{
	// Each round needs a new module, because a prepared one is not filled again, and an empty
	// table and binding, because the first round's entries would hide the second round's faults.
	for (const TableInitializer initializer : {&FillWithoutWrapper, &FillWithoutEntries})
	{
		table = {};
		binding = InterfaceBinding{};
		_module = &_builder.AddModule("test.other");
		_unit = &_builder.AddUnit(*_module, "other");
		Declare(initializer);
		const auto lines = CaptureLines([&] { EXPECT_TRUE(PrepareModuleStubs(_module)); });
		// Without the wrapper only slot 5 is empty, giving 1 line. Without entries slots 0 to 4
		// are empty, giving 6 - 1 = 5 lines. Preparation still returns true in both rounds.
		const Int faults = initializer == &FillWithoutWrapper ? 1 : SLOTS - 1;
		EXPECT_EQ(lines, std::vector<std::string>(size_t(faults), "CRITICAL: Assertion failed: *ptr != 0"));
	}
}

TEST_F(LazyBindingTest, FailingFillerLeavesTheModuleUnregistered)
{
	Declare(&FailingFiller);
	EXPECT_FALSE(PrepareModuleStubs(_module));
	EXPECT_EQ(_module->_stubPage, nullptr);
	// Registration prepares the module first, so the same filler fails again and the module gets
	// no initializer and does not enter the module list.
	EXPECT_FALSE(PrepareAndRegisterModule(_module));
	EXPECT_EQ(_module->_initializer, nullptr);
	EXPECT_EQ(GetModuleList()._count, 0);
}

// One call through a slot whose binding has no definition: the printed
// lines and whether the result is the slot's null result.
struct NeutralCase
{
	const char* _name;
	// Makes the call and returns whether its result was the null result for that return type.
	// Methods that return nothing simply give true, so for them the printed lines are the real
	// check.
	Bool (*_call)();
	Bool _reports;
};

// Freeing null is the one call that stays silent. A reference cannot be null, so Default must
// refer to StaticZeroBlock, which is compared by address. The lambdas capture nothing, as they are
// stored in plain function pointers.
const NeutralCase NEUTRAL_CASES[] = {
	{"FreeWithNull", [] { table.Free(nullptr); return true; }, false},
	{"FreeWithThing", [] { Thing thing{1}; table.Free(&thing); return true; }, true},
	{"Value", [] { return table.Add(2, 3) == 0; }, true},
	{"Float", [] { return table.Ratio(2.5) == 0.0; }, true},
	{"ConstRef", [] { return static_cast<const void*>(&table.Default()) == StaticZeroBlock; }, true},
	{"Nothing", [] { table.Reset(4); return true; }, true},
};

class NeutralResultTest : public LazyBindingTest, public ::testing::WithParamInterface<NeutralCase>
{
};

TEST_P(NeutralResultTest, UnboundSlotReportsAndGivesItsNullResult)
{
	// The only implementation is off by default: the binding stays unbound.
	ModuleEntity& provider = _builder.AddModule("test.provider");
	_builder.DefineImplementation(_builder.AddUnit(provider, "provider"), "test.Service#1", "ServiceImpl", SLOTS, 0x800);
	Declare(&FillWithWrapper);
	ASSERT_TRUE(PrepareAndRegisterModule(&provider));
	ASSERT_TRUE(PrepareAndRegisterModule(_module));
	ASSERT_EQ(ResolveAllModules(false, false), nullptr);
	// Guards the setup: with a definition present, the calls would not take the unresolved path
	// that the cases describe.
	ASSERT_EQ(binding.GetDefinition(), nullptr);

	Bool neutral = false;
	const auto lines = CaptureLines([&] { neutral = GetParam()._call(); });
	EXPECT_TRUE(neutral);
	const std::vector<std::string> report = {"Method invocation of unresolvable interface test.Service#1", "CRITICAL: Stop"};
	EXPECT_EQ(lines, GetParam()._reports ? report : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, NeutralResultTest, ::testing::ValuesIn(NEUTRAL_CASES), [](const auto& info) { return std::string(info.param._name); });

TEST_F(LazyBindingTest, FallbackFillsTheTableOnTheFirstCall)
{
	// The fallback sets Add alone. No resolution runs afterwards, so the first call enters the
	// stand-by entry, which lets the fallback fill the table and then passes the call on: Add(2,
	// 3) gives 5 with nothing printed.
	Declare(&FillWithWrapper, [](void* clientTable) { static_cast<LazyServiceTable*>(clientTable)->Add = &AddFunction; });
	ASSERT_TRUE(PrepareAndRegisterModule(_module));
	const auto lines = CaptureLines([&] { EXPECT_EQ(table.Add(2, 3), 5); });
	EXPECT_TRUE(lines.empty());
	EXPECT_EQ(table.Add, &AddFunction);
	EXPECT_EQ(saved[1], ENTRIES[1]) << "the saved table keeps the entry";
}

} // namespace
} // namespace tarvo
