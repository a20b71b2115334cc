// The registration of "tarvo.ArrayFactory#1": its names and its two slots.
#include "factories/arrayfixture.h"
#include "implementation/factories/arrayfactory_impl.h"

namespace tarvo::testing
{
namespace
{

using ArrayFactoryTest = ArrayFixture;

TEST_F(ArrayFactoryTest, TheImplementationOffersBaseAndBlockArrays)
{
	const InterfaceImplementation& record = GetArrayFactoryImplementationRecord();
	EXPECT_STREQ(record._id.GetCString(), "tarvo.ArrayFactory#1");
	EXPECT_STREQ(record._configurationKey, "tarvo.ArrayFactory");
	EXPECT_STREQ(record._implementationName, "ArrayFactoryImpl");
	ASSERT_EQ(record._slotCount, 2);
	const auto* slots = reinterpret_cast<const ArrayFactoryTable*>(record._functions);
	EXPECT_EQ(slots->NewBaseArray, &NewBaseArray);

	DataType pointer{};
	datatypetest::MakeBareRecord(pointer, "test.Pointer", 8, VALUEKIND::POINTER);
	// The flag is narrowed to a byte on its way; the block-array factory ignores it.
	auto* array = static_cast<ArrayInstance*>(slots->NewBlockArray(&pointer, nullptr, 0x1ff)._value);
	ASSERT_NE(array, nullptr);
	EXPECT_EQ(GetBlockArrayImplementation(array), 24);
	ReleaseArrayRef(array);
	EXPECT_EQ(slots->NewBlockArray(nullptr, nullptr, 0)._value, nullptr);
	ASSERT_EQ(errors.size(), 1u);
	ExpectError(0, TEXTERROR::ILLEGAL_ARGUMENT, "blockarrayfactory_impl", 500, "Illegal argument: Condition type not fulfilled. ");
}

} // namespace
} // namespace tarvo::testing
