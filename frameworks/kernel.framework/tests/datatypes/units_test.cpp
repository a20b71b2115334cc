// Units through "tarvo.UnitInterface#1" and "tarvo.Units" after the object
// model's start: the built-in units and their dimensions' lists, composite
// units with their names and factors, named units, quantities, refused
// powers and allocations, and the reference type.
#include <string>
#include <vector>

#include "datatypes/kernelendfixture.h"
#include "datatypes/unitsfixture.h"

namespace tarvo::testing
{
namespace
{

// Calls the unit and dimension interface tables and compares the names, factors, quantities and
// lists of the units they give. Results that carry a reference mostly go through Keep, which
// checks for an error and leaves the release to the fixture, while units and dimensions looked up
// in the registries are borrowed. Tests of refusals also compare live block counts, after pushing
// old errors out of the ring. The last test uses another fixture, because it must count blocks
// before the start and after the end of the kernel.
class UnitsTest : public UnitsFixture
{
protected:
	UnitObject* Divide(UnitObject* a, UnitObject* b)
	{
		Result<UnitObject*> out{nullptr, nullptr};
		return Keep(unitInterfaceTable.Divide(out, a, Ok(b)));
	}

	UnitObject* Multiply(UnitObject* a, UnitObject* b)
	{
		Result<UnitObject*> out{nullptr, nullptr};
		return Keep(unitInterfaceTable.Multiply(out, a, Ok(b)));
	}

	UnitObject* Power(UnitObject* a, Int n)
	{
		Result<UnitObject*> out{nullptr, nullptr};
		return Keep(unitInterfaceTable.Power(out, a, n));
	}

	// The dimension is borrowed, without a reference for the caller, and is null for a unit that
	// has no quantity.
	static DimensionObject* QuantityOf(const UnitObject* unit) { return *unitInterfaceTable.GetDimension(unit); }
};

TEST_F(UnitsTest, TheBuiltinUnitsAreRegisteredAndListedByTheirDimension)
{
	ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(Id("tarvo.Units"));
	ASSERT_NE(point, nullptr);
	EXPECT_EQ(extensionPointInterfaceTable.GetExtensionCount(point), 11);
	struct Builtin
	{
		const char* _id;
		const char* _dimension;
		Float64 _factor;
	};
	// The factors are compared exactly, so a unit has to carry the very double written here,
	// without rounding from a conversion. For length, the order of the rows is also the list order
	// expected below.
	const Builtin builtins[] = {{"m", "length", 1.0}, {"cm", "length", 0.01}, {"ft", "length", 0.3048}, {"kg", "mass", 1.0},
		{"s", "time", 1.0}, {"K", "temperature", 1.0}, {"mol", "amountofsubstance", 1.0}, {"A", "electriccurrent", 1.0},
		{"cd", "luminousintensity", 1.0}, {"rad", "angle", 1.0}, {"sr", "solidangle", 1.0}};
	for (const Builtin& b : builtins)
	{
		UnitObject* unit = UnitOf(b._id);
		ASSERT_NE(unit, nullptr) << b._id;
		EXPECT_EQ(Name(unit), b._id);
		EXPECT_EQ(unitInterfaceTable.GetFactor(unit), b._factor) << b._id;
		EXPECT_EQ(QuantityOf(unit), Dim(b._dimension)) << b._id;
		String* text = nullptr;
		unitInterfaceTable.ToString(text, unit, nullptr);
		EXPECT_EQ(TakeUtf8(text), b._id);
	}
	EXPECT_EQ(UnitNames(Dim("length")), (std::vector<std::string>{"m", "cm", "ft"}));
	EXPECT_EQ(UnitNames(Dim("mass")), (std::vector<std::string>{"kg"}));
	// A derived dimension can be registered and still have an empty list; no built-in unit belongs
	// to velocity.
	EXPECT_EQ(UnitNames(Dim("velocity")), (std::vector<std::string>{}));
}

TEST_F(UnitsTest, CompositeUnitsAreNamedFromTheNamedUnitsTheyAreMadeOf)
{
	UnitObject* m = UnitOf("m");
	UnitObject* cm = UnitOf("cm");
	UnitObject* s = UnitOf("s");
	UnitObject* kg = UnitOf("kg");
	struct Case
	{
		UnitObject* _made;
		const char* _name;
		Float64 _factor;
	};
	// Exponents of the same unit add up and an entry that reaches zero disappears: m.s-1 times s
	// leaves m, and m by m leaves nothing, which is named "1". Entries keep the order of the
	// operands, so s by kg.m gives s.kg-1.m-1. The factors are written as the same operations the
	// units go through, so that the exact comparison meets the same rounding.
	const Case cases[] = {
		{Divide(m, s), "m.s-1", 1.0},
		{Divide(cm, s), "cm.s-1", 0.01},
		{Multiply(Divide(m, s), s), "m", 1.0},
		{Divide(m, m), "1", 1.0},
		{Power(cm, 2), "cm2", 0.01 * 0.01},
		{Power(cm, -1), "cm-1", 1.0 / 0.01},
		{Divide(kg, Power(m, 3)), "kg.m-3", 1.0},
		{Power(Divide(m, s), 0), "1", 1.0},
		{Divide(s, Multiply(kg, m)), "s.kg-1.m-1", 1.0},
	};
	for (const Case& c : cases)
	{
		ASSERT_NE(c._made, nullptr) << c._name;
		EXPECT_EQ(Name(c._made), c._name);
		EXPECT_EQ(unitInterfaceTable.GetFactor(c._made), c._factor) << c._name;
	}
	EXPECT_EQ(Name(QuantityOf(cases[0]._made)), "length.time-1");
	// "m" made from m.s-1 and s is a composite record, not the registered one.
	EXPECT_NE(cases[2]._made, m);
	UnitObject* twice = Multiply(cases[2]._made, cases[2]._made);
	EXPECT_EQ(Name(twice), "m2") << "its single entry is the registered m";
	EXPECT_EQ(Name(QuantityOf(cases[3]._made)), "1");
	EXPECT_EQ(Name(Multiply(cases[3]._made, m)), "m") << "no entries left";

	// Neutral operands give the very record.
	UnitObject* none = nullptr;
	// A null unit without an error counts as the neutral operand. The returned m still carries a
	// reference for the caller, which Keep hands to the fixture for release.
	EXPECT_EQ(Multiply(m, none), m);
	EXPECT_EQ(Power(m, 1), m);

	// An error of the other operand is the result; a null unit gets the null-pointer error.
	Result<UnitObject*> out{nullptr, nullptr};
	const ErrorMarker error = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE);
	// The marker itself is compared, so the error has to be passed on unchanged and not wrapped or
	// made anew.
	EXPECT_EQ(unitInterfaceTable.Multiply(out, m, Result<UnitObject*>{error, nullptr})._error, error);
	EXPECT_EQ(unitInterfaceTable.Divide(out, nullptr, Ok(m))._error, PrivateGetNullReturnError(0));
	EXPECT_EQ(unitInterfaceTable.Power(out, nullptr, 2)._error, PrivateGetNullReturnError(0));
}

TEST_F(UnitsTest, NamedUnitsJoinTheirQuantityOnlyWhenAdded)
{
	UnitObject* m = UnitOf("m");
	UnitObject* s = UnitOf("s");
	DimensionObject* velocity = Dim("velocity");
	DimensionObject* time = Dim("time");
	UnitObject* perSecond = Divide(m, s);
	Result<UnitObject*> out{nullptr, nullptr};
	UnitObject* named = Keep(unitInterfaceTable.CreateNamedUnit(out, perSecond, Id("mps")));
	ASSERT_NE(named, nullptr);
	EXPECT_EQ(Name(named), "mps");
	EXPECT_EQ(unitInterfaceTable.GetFactor(named), 1.0);
	EXPECT_EQ(Name(QuantityOf(named)), "length.time-1");
	EXPECT_EQ(Name(Multiply(named, s)), "mps.s") << "a named unit stands for itself";
	// Asking for the name a unit already has gives the same record, with one more reference.
	EXPECT_EQ(Keep(unitInterfaceTable.CreateNamedUnit(out, named, Id("mps"))), named);
	DimensionObject* quantity = QuantityOf(named);
	EXPECT_EQ(UnitNames(quantity), (std::vector<std::string>{}));
	void* before = nullptr;
	// This list is taken while empty and held across both additions, to show that adding replaces
	// the dimension's list and leaves taken ones alone.
	dimensionInterfaceTable.GetUnits(before, quantity);
	EXPECT_EQ(unitInterfaceTable.AddToQuantity(named), nullptr);
	// Adding does not look for duplicates: the second call succeeds too, and the unit is then
	// listed twice.
	EXPECT_EQ(unitInterfaceTable.AddToQuantity(named), nullptr);
	EXPECT_EQ(static_cast<UnitList*>(before)->_count, 0) << "a list taken before stays as it was";
	ReleaseUnitList(static_cast<UnitList*>(before));
	EXPECT_EQ(UnitNames(quantity), (std::vector<std::string>{"mps", "mps"}));

	// A new quantity gives a copy; a non-equivalent one is refused.
	UnitObject* moved = Keep(unitInterfaceTable.SetQuantity(out, perSecond, &velocity));
	ASSERT_NE(moved, nullptr);
	EXPECT_NE(moved, perSecond);
	EXPECT_EQ(Name(moved), "m.s-1");
	EXPECT_EQ(QuantityOf(moved), velocity);
	EXPECT_EQ(UnitNames(velocity), (std::vector<std::string>{}));
	DimensionObject* own = QuantityOf(perSecond);
	// Setting the quantity the unit already has makes no copy.
	EXPECT_EQ(Keep(unitInterfaceTable.SetQuantity(out, perSecond, &own)), perSecond);
	const ErrorMarker refused = unitInterfaceTable.SetQuantity(out, m, &time)._error;
	EXPECT_EQ(ClassOf(refused), "net.tarvo.error.IllegalArgumentErrorImpl");
	EXPECT_EQ(MessageOf(refused), "Dimension time isn't equivalent to the quantity length of this unit.");

	// A dimensionless unit moved to no quantity has none: it cannot be added.
	DimensionObject* none = nullptr;
	// The quantity is passed by address, so "no quantity" is a pointer to a null pointer. The unit
	// m by m is dimensionless, which is why this is accepted.
	UnitObject* without = Keep(unitInterfaceTable.SetQuantity(out, Divide(m, m), &none));
	ASSERT_NE(without, nullptr);
	EXPECT_EQ(QuantityOf(without), nullptr);
	// Having no quantity does not make a unit fit every dimension: time is still refused, and the
	// message prints the missing quantity as nullptr.
	EXPECT_EQ(MessageOf(unitInterfaceTable.SetQuantity(out, without, &time)._error),
		"Dimension time isn't equivalent to the quantity nullptr of this unit.");
	const ErrorMarker noQuantity = unitInterfaceTable.AddToQuantity(without);
	EXPECT_EQ(ClassOf(noQuantity), "net.tarvo.error.IllegalStateErrorImpl");
	EXPECT_EQ(MessageOf(noQuantity), "Illegal state: Condition _quantity.GetPointer() not fulfilled. ");

	// AddUnit names a new unit of the dimension and lists it.
	UnitObject* mile = Keep(dimensionInterfaceTable.AddUnit(out, Dim("length"), Id("mi"), 1609.344));
	ASSERT_NE(mile, nullptr);
	EXPECT_EQ(UnitNames(Dim("length")), (std::vector<std::string>{"m", "cm", "ft", "mi"}));
	EXPECT_EQ(Keep(unitInterfaceTable.MakeUnitResult(out, mile)), mile);
}

// Powers beyond 127 and exponent sums beyond 64 bits are refused.
TEST_F(UnitsTest, PowersAndExponentsOutsideTheirRangeAreRefused)
{
	UnitObject* m = UnitOf("m");
	Result<UnitObject*> out{nullptr, nullptr};
	// 127 is accepted further down, so 128 is the first power refused. 2 to the 40th has only
	// zeros in its low bits: cut to a narrower integer it would pass as power 0 and give "1"
	// instead of an error.
	for (Int n : {Int(128), Int(-128), Int(1) << 40})
	{
		const ErrorMarker error = unitInterfaceTable.Power(out, m, n)._error;
		EXPECT_EQ(ClassOf(error), "net.tarvo.error.IllegalArgumentErrorImpl") << n;
		EXPECT_EQ(out._value, nullptr);
	}
	// A dimensionless composite keeps its entries, whose exponents grow until they would overflow.
	Result<DimensionObject*> inverse{nullptr, nullptr};
	// The unit pm has the inverse dimension of m, so the product of both is dimensionless. Its
	// dimension then stays "1" under every power, and only the exponents of the two unit entries
	// can reach a limit.
	DimensionObject* perLength = Keep(dimensionInterfaceTable.Power(inverse, QuantityOf(m), -1));
	UnitObject* perMetre = Keep(dimensionInterfaceTable.AddUnit(out, perLength, Id("pm"), 1.0));
	UnitObject* raised = Multiply(m, perMetre);
	ASSERT_NE(raised, nullptr);
	EXPECT_EQ(Name(raised), "m.pm");
	// Nine rounds give the exponent 127 to the 9th, 8594754748609397887, which still fits below 2
	// to the 63rd (about 9.22e18). Another power of 127, or adding the exponent to itself, goes
	// beyond it.
	for (int i = 0; i < 9; ++i)
		raised = Power(raised, 127);
	ASSERT_NE(raised, nullptr);
	EXPECT_EQ(Name(raised), "m8594754748609397887.pm8594754748609397887");
	// The refusals below create errors that the thread's ring keeps for a while. Both counts flush
	// the ring first, so a difference can only come from blocks the operations left.
	const Int live = SettledBlockCount();
	EXPECT_EQ(ClassOf(unitInterfaceTable.Power(out, raised, 127)._error), "net.tarvo.error.IllegalArgumentErrorImpl");
	EXPECT_EQ(ClassOf(unitInterfaceTable.Multiply(out, raised, Ok(raised))._error), "net.tarvo.error.IllegalArgumentErrorImpl");
	EXPECT_EQ(SettledBlockCount(), live) << "nothing half-made stays";
}

// Every refused allocation gives an out-of-memory error, leaves nothing behind and publishes nothing.
TEST_F(UnitsTest, RefusedAllocationsLeaveNothingAndPublishNothing)
{
	UnitObject* m = UnitOf("m");
	UnitObject* s = UnitOf("s");
	struct Operation
	{
		const char* _what;
		// A plain function pointer, so the lambdas below capture nothing and get the two units as
		// arguments.
		Result<UnitObject*>& (*_run)(Result<UnitObject*>& out, UnitObject* m, UnitObject* s);
	};
	const Operation operations[] = {
		{"divide", [](Result<UnitObject*>& out, UnitObject* a, UnitObject* b) -> Result<UnitObject*>& {
			 return unitInterfaceTable.Divide(out, a, Result<UnitObject*>{nullptr, b});
		 }},
		{"power", [](Result<UnitObject*>& out, UnitObject* a, UnitObject*) -> Result<UnitObject*>& { return unitInterfaceTable.Power(out, a, -2); }},
		{"named", [](Result<UnitObject*>& out, UnitObject* a, UnitObject*) -> Result<UnitObject*>& {
			 return unitInterfaceTable.CreateNamedUnit(out, a, Id("metre"));
		 }},
		{"add", [](Result<UnitObject*>& out, UnitObject*, UnitObject*) -> Result<UnitObject*>& {
			 // Position 0 of the base dimensions is length, the list that is compared after each
			 // refusal.
			 DimensionObject* length = *dimensionInterfaceTable.GetBaseDimension(0);
			 return dimensionInterfaceTable.AddUnit(out, length, Id("in"), 0.0254);
		 }},
	};
	// The map keeps every named dimension: the power's quantity is made beforehand.
	Result<DimensionObject*> quantity{nullptr, nullptr};
	Keep(dimensionInterfaceTable.Power(quantity, Dim("length"), -2));
	// The inner loop refuses a later allocation in each round: with 0 the first one fails, with 1
	// the second, and so on. When an operation succeeds, it needed no more allocations than were
	// let through, so each of its failure points has been tried and the next operation starts.
	for (const Operation& operation : operations)
		for (Int successes = 0;; ++successes)
		{
			// The names and the block count are taken anew in each round, before the failure is
			// armed.
			const std::vector<std::string> units = UnitNames(Dim("length"));
			const Int live = SettledBlockCount();
			Result<UnitObject*> out{nullptr, nullptr};
			_allocator.FailOneAllocationAfter(successes);
			operation._run(out, m, s);
			// Must come before the checks: an operation that needed fewer allocations leaves the
			// failure armed, and it would then hit the fixture's own calls.
			_allocator.StopFailing();
			if (!out._error)
			{
				// The successful result is kept and, for "add", stays in the list of length. That
				// is why "in" appears exactly once at the end, although the operation ran several
				// times.
				Keep(out);
				break;
			}
			EXPECT_EQ(out._value, nullptr);
			EXPECT_EQ(ClassOf(out._error), "net.tarvo.error.OutOfMemoryErrorImpl") << operation._what << " " << successes;
			EXPECT_EQ(UnitNames(Dim("length")), units) << operation._what << " " << successes;
			EXPECT_EQ(SettledBlockCount(), live) << operation._what << " " << successes;
			// Ends the otherwise unbounded loop if an operation keeps failing whatever number of
			// allocations is let through.
			ASSERT_LT(successes, 20) << operation._what;
		}
	EXPECT_EQ(UnitNames(Dim("length")), (std::vector<std::string>{"m", "cm", "ft", "in"}));
}

TEST_F(UnitsTest, TheReferenceTypeCountsButNeverCompares)
{
	const DataType* type = dataTypeLibTable.FindDataType(Id("tarvo.UnitInterface#1"));
	ASSERT_NE(type, nullptr);
	EXPECT_EQ(type->_size, 1);
	EXPECT_EQ(type->_alignment, 1);
	EXPECT_EQ(type->_flags, UInt(0x20000000000020));
	UnitObject* m = UnitOf("m");
	UnitObject* s = UnitOf("s");
	// These start values differ from the expected results, so a result that was never assigned
	// would show.
	Bool equal = true;
	Int32 order = 0;
	UInt hash = 1;
	const std::vector<std::string> lines = CaptureLines([&] {
		// The operations take the address of the reference, not the record. Even a reference
		// compared with itself is not equal here.
		equal = type->_operations.IsEqual(type, &m, &m, 0);
		order = type->_operations.Compare(type, &m, &s);
		hash = type->_operations.GetHashCode(type, &m);
	});
	EXPECT_FALSE(equal);
	// -2 is none of the usual results -1, 0 and 1, so it cannot be mistaken for an order.
	EXPECT_EQ(order, -2);
	EXPECT_EQ(hash, 0u);
	// Three lines for three calls: the unsupported operations report themselves instead of failing
	// silently.
	EXPECT_EQ(lines.size(), 3u);
	EXPECT_EQ(ClassOf(type->_operations.DescribeIO(type, nullptr)), "net.tarvo.error.FunctionNotImplementedErrorImpl");
	const CreatedValue created = type->_operations.Create(type);
	EXPECT_EQ(ClassOf(created._error), "net.tarvo.error.FunctionNotImplementedErrorImpl");
	String* text = nullptr;
	type->_operations.ToString(text, type, &m, nullptr);
	EXPECT_EQ(TakeUtf8(text), "m");

	// Each call makes a new composite of cm, with one reference for the caller. The helper makes
	// and releases one before it counts, so the quantity that the map keeps for this power does
	// not look like a leak.
	ExpectHeldReferencesBalance(type, [] {
		Result<UnitObject*> out{nullptr, nullptr};
		return unitInterfaceTable.Power(out, UnitOf("cm"), 3)._value;
	}, &ReleaseUnitRef);
}

// The kernel end breaks the unit -> quantity -> list -> unit cycles, also of
// quantities the map does not hold, and frees every record.
class UnitsShutDownTest : public KernelEndFixture
{
};

TEST_F(UnitsShutDownTest, TheKernelEndFreesEveryUnitListAndDimension)
{
	// Taken before Start, so the final comparison also covers what the object model itself
	// allocates.
	const Int before = _allocator.GetLiveBlockCount();
	Start();
	DimensionObject* length = *dimensionInterfaceTable.GetBaseDimension(0);
	DimensionObject* time = *dimensionInterfaceTable.GetBaseDimension(1);
	Result<UnitObject*> mile{nullptr, nullptr};
	ASSERT_EQ(dimensionInterfaceTable.AddUnit(mile, length, Id("mi"), 1609.344)._error, nullptr);
	// A second "length.time-1": the map keeps the first, this one only its units.
	Result<DimensionObject*> speed{nullptr, nullptr};
	ASSERT_EQ(dimensionInterfaceTable.Divide(speed, length, Result<DimensionObject*>{nullptr, time})._error, nullptr);
	Result<UnitObject*> knot{nullptr, nullptr};
	ASSERT_EQ(dimensionInterfaceTable.AddUnit(knot, speed._value, Id("kn"), 0.514444)._error, nullptr);
	Result<UnitObject*> named{nullptr, nullptr};
	// Naming the unit keeps its quantity, so AddToQuantity puts a second unit into the list of the
	// same unmapped dimension.
	ASSERT_EQ(unitInterfaceTable.CreateNamedUnit(named, knot._value, Id("knot"))._error, nullptr);
	EXPECT_EQ(unitInterfaceTable.AddToQuantity(named._value), nullptr);
	// With the test's own references gone, the records are held by each other alone, and reference
	// counting cannot free such a cycle. Only End can bring the count back.
	for (UnitObject* unit : {mile._value, knot._value, named._value})
		ReleaseUnitRef(unit);
	ReleaseDimensionRef(speed._value);
	End();
	EXPECT_EQ(_allocator.GetLiveBlockCount(), before);
}

} // namespace
} // namespace tarvo::testing
