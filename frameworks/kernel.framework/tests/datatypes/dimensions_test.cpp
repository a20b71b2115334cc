// Dimensions through "tarvo.DimensionInterface#1" and "tarvo.Dimensions" after
// the object model's start: the registry, names made from exponents, records
// returned as they are, equivalence, refused indexes and exponents, calls
// through null references, refused allocations and the reference type.
#include <string>

#include "datatypes/unitsfixture.h"
#include "implementation/datatypes/units_impl.h"
#include "tarvo/valuekind.h"

namespace tarvo::testing
{
namespace
{

class DimensionsTest : public UnitsFixture
{
protected:
	DimensionObject* Length() { return Dim("length"); }
	DimensionObject* Time() { return Dim("time"); }
	DimensionObject* Mass() { return Dim("mass"); }

	DimensionObject* Divide(DimensionObject* a, DimensionObject* b)
	{
		Result<DimensionObject*> out{nullptr, nullptr};
		return Keep(dimensionInterfaceTable.Divide(out, a, Ok(b)));
	}

	DimensionObject* Multiply(DimensionObject* a, DimensionObject* b)
	{
		Result<DimensionObject*> out{nullptr, nullptr};
		return Keep(dimensionInterfaceTable.Multiply(out, a, Ok(b)));
	}

	DimensionObject* Power(DimensionObject* a, Int n)
	{
		Result<DimensionObject*> out{nullptr, nullptr};
		return Keep(dimensionInterfaceTable.Power(out, a, n));
	}

	static const DataType* DimensionType() { return dataTypeLibTable.FindDataType(Id("tarvo.DimensionInterface#1")); }
};

TEST_F(DimensionsTest, TheRegistryHoldsTheBaseDimensionsVelocityAndDensity)
{
	ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(Id("tarvo.Dimensions"));
	ASSERT_NE(point, nullptr);
	EXPECT_EQ(extensionPointInterfaceTable.GetExtensionCount(point), 11);
	const char* const entries[] = {"length", "time", "mass", "temperature", "amountofsubstance", "electriccurrent", "luminousintensity",
		"angle", "solidangle"};
	for (Int i = 0; i < 9; ++i)
	{
		DimensionObject* base = Dim(entries[i]);
		ASSERT_NE(base, nullptr) << entries[i];
		EXPECT_EQ(base, *dimensionInterfaceTable.GetBaseDimension(Int32(i)));
		EXPECT_EQ(Name(base), i == 6 ? "luminousIntensity" : entries[i]);
		for (Int32 k = 0; k < 9; ++k)
			EXPECT_EQ(dimensionInterfaceTable.GetExponent(base, k), k == i ? 1 : 0) << entries[i] << " " << k;
	}
	DimensionObject* velocity = Dim("velocity");
	DimensionObject* density = Dim("density");
	ASSERT_NE(velocity, nullptr);
	ASSERT_NE(density, nullptr);
	EXPECT_EQ(Name(velocity), "velocity");
	EXPECT_EQ(Name(density), "density");
	EXPECT_EQ(dimensionInterfaceTable.GetExponent(velocity, 0), 1);
	EXPECT_EQ(dimensionInterfaceTable.GetExponent(velocity, 1), -1);
	EXPECT_EQ(dimensionInterfaceTable.GetExponent(density, 0), -3);
	EXPECT_EQ(dimensionInterfaceTable.GetExponent(density, 2), 1);
	DimensionObject* lengthPerTime = Divide(Length(), Time());
	EXPECT_TRUE(dimensionInterfaceTable.IsEquivalent(velocity, &lengthPerTime));
	EXPECT_FALSE(dimensionInterfaceTable.IsEquivalent(velocity, &density));
	String* text = nullptr;
	dimensionInterfaceTable.ToString(text, velocity, nullptr);
	EXPECT_EQ(TakeUtf8(text), "velocity");
}

TEST_F(DimensionsTest, CombinedDimensionsAreNamedFromTheirExponents)
{
	DimensionObject* luminous = Dim("luminousintensity");
	struct Case
	{
		DimensionObject* _made;
		const char* _name;
	};
	const Case cases[] = {
		{Divide(Length(), Time()), "length.time-1"},
		{Divide(Mass(), Power(Length(), 3)), "mass.length-3"},
		{Power(Length(), 2), "length2"},
		{Divide(Divide(Multiply(Mass(), Power(Length(), -1)), Time()), Time()), "mass.length-1.time-2"},
		{Power(Time(), -2), "time-2"},
		{Divide(Length(), Length()), "1"},
		{Power(Length(), 0), "1"},
		{Divide(Multiply(luminous, Length()), Time()), "length.luminousIntensity.time-1"},
		{Power(Divide(Time(), Dim("angle")), 2), "time2.angle-2"},
	};
	for (const Case& c : cases)
	{
		ASSERT_NE(c._made, nullptr) << c._name;
		EXPECT_EQ(Name(c._made), c._name);
	}
	// Each is a record of its own; a second of one name is not the first.
	EXPECT_NE(cases[5]._made, Length());
	EXPECT_NE(cases[5]._made, cases[6]._made);
	DimensionObject* again = Divide(Length(), Time());
	EXPECT_NE(again, cases[0]._made);
	EXPECT_TRUE(dimensionInterfaceTable.IsEquivalent(again, &cases[0]._made));
}

TEST_F(DimensionsTest, NeutralOperandsAndOwnNamesReturnTheVeryRecord)
{
	DimensionObject* dimensionless = Divide(Length(), Length());
	DimensionObject* none = nullptr;
	EXPECT_EQ(Multiply(Length(), dimensionless), Length());
	EXPECT_EQ(Multiply(Length(), none), Length());
	EXPECT_EQ(Divide(Length(), none), Length());
	EXPECT_EQ(Power(Length(), 1), Length());
	Result<DimensionObject*> out{nullptr, nullptr};
	EXPECT_EQ(Keep(dimensionInterfaceTable.CreateQuantity(out, Length(), Id("length"))), Length());
	DimensionObject* speed = Keep(dimensionInterfaceTable.CreateQuantity(out, Divide(Length(), Time()), Id("speed")));
	ASSERT_NE(speed, nullptr);
	EXPECT_EQ(Name(speed), "speed");
	EXPECT_EQ(dimensionInterfaceTable.GetExponent(speed, 1), -1);

	// Equivalence sees exponents only; null is dimensionless.
	EXPECT_TRUE(dimensionInterfaceTable.IsEquivalent(dimensionless, &none));
	EXPECT_FALSE(dimensionInterfaceTable.IsEquivalent(Length(), &none));
	EXPECT_EQ(dimensionInterfaceTable.GetExponent(Length(), 8), 0);

	// An error in the other operand is the result, unchanged.
	const ErrorMarker error = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE);
	const Result<DimensionObject*> failed{error, nullptr};
	EXPECT_EQ(dimensionInterfaceTable.Multiply(out, Length(), failed)._error, error);
	EXPECT_EQ(dimensionInterfaceTable.Divide(out, Length(), failed)._error, error);

	// Calls through a null reference get the shared null-pointer error.
	const ErrorMarker nullError = PrivateGetNullReturnError(0);
	EXPECT_EQ(dimensionInterfaceTable.Multiply(out, nullptr, Ok(Length()))._error, nullError);
	EXPECT_EQ(dimensionInterfaceTable.Divide(out, nullptr, Ok(Length()))._error, nullError);
	EXPECT_EQ(dimensionInterfaceTable.Power(out, nullptr, 2)._error, nullError);
	EXPECT_EQ(dimensionInterfaceTable.CreateQuantity(out, nullptr, Id("x"))._error, nullError);
	Result<UnitObject*> unit{nullptr, nullptr};
	EXPECT_EQ(dimensionInterfaceTable.AddUnit(unit, nullptr, Id("x"), 1.0)._error, nullError);
}

// Indexes outside the base dimensions and exponents beyond eight bits are refused.
TEST_F(DimensionsTest, IndexesAndExponentsOutsideTheirRangeAreRefused)
{
	for (Int32 index : {-1, 9, 1000})
	{
		std::vector<std::string> lines;
		Int exponent = 7;
		DimensionObject* const* slot = nullptr;
		lines = CaptureLines([&] {
			exponent = dimensionInterfaceTable.GetExponent(Length(), index);
			slot = dimensionInterfaceTable.GetBaseDimension(index);
		});
		EXPECT_EQ(exponent, 0) << index;
		ASSERT_NE(slot, nullptr) << index;
		EXPECT_EQ(*slot, nullptr) << index;
		ASSERT_EQ(lines.size(), 2u) << index;
		for (const std::string& line : lines)
			EXPECT_NE(line.find("Assertion failed: "), std::string::npos) << line;
		Result<DimensionObject*> out{nullptr, nullptr};
		EXPECT_EQ(dimensionInterfaceTable.Power(out, *slot, 2)._error, PrivateGetNullReturnError(0));
	}

	DimensionObject* hundred = Power(Length(), 100);
	ASSERT_NE(hundred, nullptr);
	EXPECT_EQ(dimensionInterfaceTable.GetExponent(Power(Length(), 127), 0), 127);
	EXPECT_EQ(dimensionInterfaceTable.GetExponent(Power(Length(), -128), 0), -128);
	DimensionObject* minusHundred = Power(Length(), -100);
	struct Refusal
	{
		const char* _what;
		const char* _base;
		Result<DimensionObject*> _result;
	};
	// The first round also makes what the error texts need once; the second makes nothing.
	for (int round = 0; round < 2; ++round)
	{
		const Int live = SettledBlockCount();
		Result<DimensionObject*> out{nullptr, nullptr};
		const Refusal refusals[] = {
			{"power 128", "length", dimensionInterfaceTable.Power(out, Length(), 128)},
			{"power -129", "length", dimensionInterfaceTable.Power(out, Length(), -129)},
			{"power 2^40", "time", dimensionInterfaceTable.Power(out, Time(), Int(1) << 40)},
			{"product", "length", dimensionInterfaceTable.Multiply(out, hundred, Ok(hundred))},
			{"quotient", "length", dimensionInterfaceTable.Divide(out, minusHundred, Ok(hundred))},
		};
		for (const Refusal& r : refusals)
		{
			EXPECT_EQ(r._result._value, nullptr) << r._what;
			EXPECT_EQ(ClassOf(r._result._error), "net.tarvo.error.IllegalArgumentErrorImpl") << r._what;
			EXPECT_NE(MessageOf(r._result._error).find(r._base), std::string::npos) << r._what << ": " << MessageOf(r._result._error);
		}
		if (round == 1)
		{
			EXPECT_EQ(SettledBlockCount(), live) << "no record made";
		}
	}
	// Zero exponents stay zero whatever the power.
	EXPECT_EQ(Name(Power(Divide(Length(), Length()), Int(1) << 40)), "1");
}

// Every refused allocation gives an out-of-memory error and leaves nothing behind.
TEST_F(DimensionsTest, RefusedAllocationsLeaveNoRecord)
{
	DimensionObject* lengthPerTime = nullptr;
	for (Int successes = 0;; ++successes)
	{
		const Int live = SettledBlockCount();
		_allocator.FailOneAllocationAfter(successes);
		Result<DimensionObject*> out{nullptr, nullptr};
		dimensionInterfaceTable.Divide(out, Length(), Ok(Time()));
		_allocator.StopFailing();
		if (!out._error)
		{
			lengthPerTime = Keep(out);
			break;
		}
		EXPECT_EQ(out._value, nullptr);
		EXPECT_EQ(ClassOf(out._error), "net.tarvo.error.OutOfMemoryErrorImpl") << successes;
		EXPECT_EQ(SettledBlockCount(), live) << successes;
		ASSERT_LT(successes, 10);
	}
	ASSERT_NE(lengthPerTime, nullptr);
	EXPECT_EQ(Name(lengthPerTime), "length.time-1");
}

// The one look inside a record: its lock, which only unit-list writers take.
TEST_F(DimensionsTest, FreeingARecordWithItsLockTakenReportsItAndStillFrees)
{
	Result<DimensionObject*> out{nullptr, nullptr};
	DimensionObject* made = dimensionInterfaceTable.Divide(out, Length(), Ok(Time()))._value;
	ASSERT_NE(made, nullptr);
	made->_lock.Lock();
	const Int live = _allocator.GetLiveBlockCount();
	const std::vector<std::string> lines = CaptureLines([made] { ReleaseDimensionRef(made); });
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_NE(lines[0].find("Assertion failed: The Spinlock is still set while being destructed."), std::string::npos) << lines[0];
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live - 2) << "the record and its name";
}

TEST_F(DimensionsTest, TheReferenceTypeCountsButNeverCompares)
{
	const DataType* type = DimensionType();
	ASSERT_NE(type, nullptr);
	EXPECT_EQ(type->_size, 1);
	EXPECT_EQ(type->_alignment, 1);
	EXPECT_EQ(type->_flags, UInt(0x20000000000020));
	EXPECT_EQ(type->_flags, VALUEKIND::INTERFACE | VALUEKIND::BOX_INLINE);
	DimensionObject* velocity = Dim("velocity");
	DimensionObject* length = Length();
	Bool equal = true;
	Int32 order = 0;
	UInt hash = 1;
	const std::vector<std::string> lines = CaptureLines([&] {
		equal = type->_operations.IsEqual(type, &velocity, &velocity, 0);
		order = type->_operations.Compare(type, &velocity, &length);
		hash = type->_operations.GetHashCode(type, &velocity);
	});
	EXPECT_FALSE(equal);
	EXPECT_EQ(order, -2);
	EXPECT_EQ(hash, 0u);
	ASSERT_EQ(lines.size(), 3u);
	for (const std::string& line : lines)
		EXPECT_NE(line.find("Stop"), std::string::npos) << line;
	EXPECT_EQ(ClassOf(type->_operations.DescribeIO(type, nullptr)), "net.tarvo.error.FunctionNotImplementedErrorImpl");
	const CreatedValue created = type->_operations.Create(type);
	EXPECT_EQ(created._value, nullptr);
	EXPECT_EQ(ClassOf(created._error), "net.tarvo.error.FunctionNotImplementedErrorImpl");
	String* text = nullptr;
	type->_operations.ToString(text, type, &velocity, nullptr);
	EXPECT_EQ(TakeUtf8(text), "velocity");

	// A value held through the strong-reference instance counts its record.
	DimensionObject* made = Divide(Length(), Time());
	{
		Data held;
		ASSERT_EQ(held.Set(GetStrongReferenceType(type), &made), nullptr);
		Data copy;
		ASSERT_EQ(copy.Set(GetStrongReferenceType(type), &made), nullptr);
	}
	EXPECT_EQ(Name(made), "length.time-1") << "the fixture's reference still holds it";
	ExpectHeldReferencesBalance(type, [] {
		Result<DimensionObject*> out{nullptr, nullptr};
		return dimensionInterfaceTable.Power(out, Dim("mass"), 3)._value;
	}, &ReleaseDimensionRef);
}

} // namespace
} // namespace tarvo::testing
