// The data-type conversions between String and the six numeric types, on test
// records standing in for the built-in types.
#include <cmath>
#include <string>

#include "strings/conversionfixture.h"
#include "implementation/strings/stringconversion_impl/stringconversions.h"
#include "tarvo/corebindings.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/id.h"

namespace tarvo::testing
{
namespace
{

// Each test gets its own type records: the constructor points the global number declarations and
// the string binding at them, and the destructor undoes it. RegisterStringConversions then fills
// the records' empty conversion lists, and ToText and FromText call the registered delegates
// directly. One index k runs through all the arrays and through _stringValue's entries: 0 Float32,
// 1 Float64, 2 Int32, 3 Int64, 4 UInt32, 5 UInt64.
class StringConversionsTest : public ConversionFixture
{
protected:
	StringConversionsTest()
	{
		_stringType._id = Id("tarvo.StringInterface");
		_stringValue._id = Id("tarvo.ParametricTypes:COWReference(tarvo.StringInterface)");
		// The conversions are registered on this derived record, not on _stringType, so the tests
		// look in _stringValue.
		_stringType._derived[Int(DERIVEDTYPE::COW_REFERENCE)] = &_stringValue;
		stringInterfaceBinding._referenceDataType = &_stringType;
		// Both lists must keep the same order, which is also the registration order the tests
		// expect.
		ObjectDeclaration* declarations[] = {&float32DataType, &float64DataType, &int32DataType, &int64DataType, &uint32DataType, &uint64DataType};
		const char* ids[] = {"tarvo.Float32", "tarvo.Float64", "tarvo.Int32", "tarvo.Int64", "tarvo.UInt32", "tarvo.UInt64"};
		for (Int k = 0; k < 6; ++k)
		{
			_numbers[k]._id = Id(ids[k]);
			_slots[k] = &_numbers[k];
			_saved[k] = declarations[k]->_value;
			// A declaration reaches its type through two pointers, so the slot has to be a member
			// that outlives the constructor.
			declarations[k]->_value = &_slots[k];
			_declarations[k] = declarations[k];
		}
	}

	// The body runs before the members and the base fixture are destroyed, so the records still
	// exist while their entries are released.
	~StringConversionsTest() override
	{
		for (Int k = 0; k < 6; ++k)
		{
			_declarations[k]->_value = _saved[k];
			ReleaseConversions(_numbers[k]);
		}
		ReleaseConversions(_stringValue);
		_stringType._derived[Int(DERIVEDTYPE::COW_REFERENCE)] = nullptr;
		stringInterfaceBinding._referenceDataType = nullptr;
	}

	// The entries lie in a raw block, so each delegate is destroyed by hand before the block is
	// freed.
	static void ReleaseConversions(DataType& type)
	{
		for (Int i = 0; i < type._conversions._count; ++i)
			type._conversions._entries[i]._delegate.~ConversionDelegate();
		systemMethodTable.Free(type._conversions._entries);
		type._conversions = {};
	}

	// Number k to String through its registered entry.
	template <typename T>
	std::string ToText(Int k, T value)
	{
		// No count is checked here: registration must have succeeded before this call.
		DataTypeConversionEntry& entry = _stringValue._conversions._entries[k];
		EXPECT_EQ(entry._source, &_numbers[k]);
		String* text = nullptr;
		EXPECT_EQ(entry._delegate(DataPtr{&_stringValue, &text}, ConstDataPtr{&_numbers[k], &value}), nullptr);
		return Take(text);
	}

	// String to number k; the error's message, or "".
	template <typename T>
	std::string FromText(Int k, String* text, T& value)
	{
		DataTypeConversionEntry& entry = _numbers[k]._conversions._entries[0];
		EXPECT_EQ(entry._source, &_stringValue);
		// Cleared so that back() below can only be a message of this conversion.
		messages.clear();
		ErrorMarker error = entry._delegate(DataPtr{&_numbers[k], &value}, ConstDataPtr{&_stringValue, &text});
		// An error that left no message still gives a text other than "", which stands for
		// success.
		return error ? (messages.empty() ? "error" : messages.back()) : "";
	}

	DataType _stringType;
	DataType _stringValue;
	DataType _numbers[6];
	void* _slots[6];
	void* _saved[6];
	ObjectDeclaration* _declarations[6];
};

TEST_F(StringConversionsTest, RegistersTwelveConversionsInOrder)
{
	ASSERT_EQ(RegisterStringConversions(), nullptr);
	ASSERT_EQ(_stringValue._conversions._count, 6);
	for (Int k = 0; k < 6; ++k)
	{
		EXPECT_EQ(_stringValue._conversions._entries[k]._source, &_numbers[k]);
		// The level depends on the direction: 2 for number to String, 0 for String to number.
		EXPECT_EQ(_stringValue._conversions._entries[k]._level, 2);
		ASSERT_EQ(_numbers[k]._conversions._count, 1);
		EXPECT_EQ(_numbers[k]._conversions._entries[0]._source, &_stringValue);
		EXPECT_EQ(_numbers[k]._conversions._entries[0]._level, 0);
	}
}

TEST_F(StringConversionsTest, NumbersBecomeTextAndReadBack)
{
	ASSERT_EQ(RegisterStringConversions(), nullptr);
	// The text is the shortest one for the value widened to Float64, hence not "0.1".
	EXPECT_EQ(ToText<Float32>(0, 0.1f), "0.10000000149011612");
	EXPECT_EQ(ToText<Float64>(1, 0.1), "0.1");
	EXPECT_EQ(ToText<Int32>(2, INT32_MIN), "-2147483648");
	EXPECT_EQ(ToText<Int>(3, INT64_MIN), "-9223372036854775808");
	EXPECT_EQ(ToText<UInt32>(4, UINT32_MAX), "4294967295");
	EXPECT_EQ(ToText<UInt>(5, UINT64_MAX), "18446744073709551615");

	// T comes from the argument, so each call must pass exactly the type of number k; otherwise
	// the delegate would work on an object of the wrong type.
	const auto roundTrip = [this](Int k, auto value) {
		using T = decltype(value);
		String* text = MakeText(ToText<T>(k, value));
		T back{};
		EXPECT_EQ(FromText<T>(k, text, back), "") << k;
		EXPECT_EQ(back, value) << k;
		Release(text);
	};
	roundTrip(0, 3.4e38f);
	roundTrip(1, 5e-324);
	roundTrip(1, -1.7976931348623157e308);
	roundTrip(2, Int32(-7));
	roundTrip(3, Int(1) << 62);
	roundTrip(4, UInt32(4000000000u));
	roundTrip(5, ~UInt(0));
}

TEST_F(StringConversionsTest, BadTextsGiveTheSharedErrors)
{
	ASSERT_EQ(RegisterStringConversions(), nullptr);
	String* text = MakeText("12x");
	// Starting at 5 shows that a failed conversion writes 0 instead of leaving the target alone.
	Int32 value = 5;
	EXPECT_EQ(FromText<Int32>(2, text, value), "ToInt/ToFloat: String contains additional characters.");
	EXPECT_EQ(value, 0);
	Release(text);
	Int none = 5;
	EXPECT_EQ(FromText<Int>(3, nullptr, none), "StringToInt conversion failed.");
	EXPECT_EQ(none, 0);
}

TEST_F(StringConversionsTest, TheFirstFailingRegistrationEndsTheJob)
{
	_allocator.FailNextAllocations(1);
	EXPECT_NE(RegisterStringConversions(), nullptr);
	_allocator.StopFailing();
	EXPECT_EQ(_stringValue._conversions._count, 0);
	EXPECT_EQ(_numbers[0]._conversions._count, 0);

	// Declaration 3, Int64, now leads to a null type. The three conversions to String before it
	// stay registered, and the numbers after it are never reached.
	const void* saved = _declarations[3]->_value;
	static void* missing = nullptr;
	_declarations[3]->_value = &missing;
	EXPECT_NE(RegisterStringConversions(), nullptr);
	EXPECT_EQ(_stringValue._conversions._count, 3);
	EXPECT_EQ(_numbers[4]._conversions._count, 0);
	_declarations[3]->_value = const_cast<void*>(saved);
}

} // namespace
} // namespace tarvo::testing
