/*
 * Exercises two operations: registering a data type at an extension point, and moving the elements
 * of a typed array into a Data. The registration tests bind a record type through a
 * DeclarationBinder, call RegisterDataType and read what the extension point double logged. The
 * move tests first give the Data an Int32, so that replacing, keeping and clearing the old content
 * can be told apart. Errors are read back from _recorder, and allocation failures are staged
 * through _system.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arraytypedouble.h"
#include "extensionpointdouble.h"
#include "tarvo/arraydata.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/objectbase.h"

namespace tarvo
{
namespace
{

using datatypetest::ArrayFactoryDouble;
using datatypetest::ArrayTypeDouble;
using datatypetest::DataTypeFixture;
using datatypetest::DeclarationBinder;
using datatypetest::ExtensionPointDouble;
using datatypetest::MakeTypedRecord;

// The record type is not bound here. Each test that needs dataTypeDataType creates its own
// DeclarationBinder, which leaves the unbound case testable.
class RegisterDataTypeTest : public DataTypeFixture
{
protected:
	RegisterDataTypeTest()
	{
		MakeTypedRecord<const DataType*>(_recordType, "tarvo.DataType", VALUEKIND::BOX_INLINE);
		MakeTypedRecord<Int32>(_int32, "tarvo.Int32");
	}

	ExtensionPointDouble _point{"tarvo.DataTypes"};
	DataType _recordType, _int32;
};

TEST_F(RegisterDataTypeTest, TypeIsAddedUnderItsIdAsADataOfTheRecordType)
{
	DeclarationBinder binder(dataTypeDataType, &_recordType);
	// Only the address of this variable matters. Getting &refused back shows that RegisterDataType
	// returns the extension point's own result unchanged, and the call must still be logged.
	static ErrorInterface* const refused = nullptr;
	_point._result = &refused;
	EXPECT_EQ(RegisterDataType(&_int32), &refused);
	ASSERT_EQ(_point._added.size(), 1u);
	EXPECT_EQ(_point._added[0]._point, _point.GetPoint());
	EXPECT_EQ(_point._added[0]._id, "tarvo.Int32");
	EXPECT_EQ(_point._added[0]._type, &_recordType);
	EXPECT_EQ(_point._added[0]._word, &_int32);
	EXPECT_TRUE(_recorder._errors.empty());
}

TEST_F(RegisterDataTypeTest, WithoutTheExtensionPointAnOutOfMemoryError)
{
	// The record type is bound so that the absent extension point is the one cause of the error.
	DeclarationBinder binder(dataTypeDataType, &_recordType);
	_point._present = false;
	EXPECT_NE(RegisterDataType(&_int32), nullptr);
	EXPECT_EQ(_recorder.LastError()._kind, TEXTERROR::OUT_OF_MEMORY);
	EXPECT_TRUE(_point._added.empty());
}

TEST_F(RegisterDataTypeTest, WithoutTheRecordTypeNothingIsAdded)
{
	// No binder exists in this test, so dataTypeDataType has no record type and the call must fail
	// before it reaches the extension point.
	EXPECT_NE(RegisterDataType(&_int32), nullptr);
	EXPECT_EQ(_recorder.LastError()._kind, TEXTERROR::ILLEGAL_ARGUMENT);
	EXPECT_TRUE(_point._added.empty());
}

class MoveArrayIntoDataTest : public DataTypeFixture
{
protected:
	MoveArrayIntoDataTest()
	{
		MakeTypedRecord<Int32>(_int32, "tarvo.Int32", VALUEKIND::BOX_INLINE);
		MakeTypedRecord<UInt32>(_uint32, "tarvo.UInt32", VALUEKIND::BOX_INLINE);
	}

	static void Fill(BaseArray<UInt32>& array, std::initializer_list<UInt32> values)
	{
		// A failed ASSERT leaves only this helper, not the calling test, which would carry on with
		// a partly filled array.
		for (UInt32 v : values)
			ASSERT_NE(array.Append(v), nullptr);
	}

	void HoldInt32(Data& data)
	{
		const Int32 old = 5;
		ASSERT_EQ(data.Set(&_int32, &old), nullptr);
	}

	DataType _int32, _uint32;
};

TEST_F(MoveArrayIntoDataTest, FactoryTakesTheElementsOverAndTheDataHoldsTheOnlyReference)
{
	ArrayTypeDouble arrays;
	BaseArray<UInt32> array;
	Fill(array, {1, 2, 3});
	// Taken before the move and compared with held.data() below. Equal addresses prove that the
	// element block changed owner instead of being copied.
	const UInt32* elements = array.GetFirst();
	Data data;
	HoldInt32(data);
	ASSERT_EQ(MoveArrayIntoData(data, array, &_uint32), nullptr);
	EXPECT_EQ(arrays._lastElementType, &_uint32);
	EXPECT_EQ(arrays._factory._lastSource, &array);
	EXPECT_EQ(arrays._factory._lastMove, 1);
	EXPECT_EQ(data.GetType(), &arrays._reference);
	EXPECT_TRUE(array.IsEmpty());
	std::span<const UInt32> held = ArrayTypeDouble::ArrayOf<UInt32>(data);
	EXPECT_EQ(held.data(), elements);
	EXPECT_EQ(std::vector<UInt32>(held.begin(), held.end()), (std::vector<UInt32>{1, 2, 3}));
	// The Data stores a pointer to the array object, hence the extra level of indirection before
	// the owner count is checked.
	EXPECT_TRUE(HasOneOwner(*static_cast<ArrayInstance* const*>(data.GetTypedPtr(&arrays._reference))));

	// The same type again: the new object replaces the old one, which is freed.
	Fill(array, {9});
	ASSERT_EQ(MoveArrayIntoData(data, array, &_uint32), nullptr);
	EXPECT_EQ(arrays._factory._freed, 1);
	held = ArrayTypeDouble::ArrayOf<UInt32>(data);
	EXPECT_EQ(std::vector<UInt32>(held.begin(), held.end()), (std::vector<UInt32>{9}));
	data.Reset();
	EXPECT_EQ(arrays._factory._freed, 2);
}

TEST_F(MoveArrayIntoDataTest, EmptyArrayGivesAnEmptyArrayObject)
{
	ArrayTypeDouble arrays;
	BaseArray<UInt32> array;
	Data data;
	ASSERT_EQ(MoveArrayIntoData(data, array, &_uint32), nullptr);
	EXPECT_EQ(data.GetType(), &arrays._reference);
	EXPECT_TRUE(ArrayTypeDouble::ArrayOf<UInt32>(data).empty());
	EXPECT_TRUE(array.IsEmpty());
}

TEST_F(MoveArrayIntoDataTest, FailedAllocationKeepsDataAndArray)
{
	ArrayTypeDouble arrays;
	BaseArray<UInt32> array;
	Fill(array, {4, 5});
	Data data;
	HoldInt32(data);
	// Armed after Fill and HoldInt32, so that their allocations cannot use up the failure meant
	// for MoveArrayIntoData.
	_system.FailNextAllocations(1);
	EXPECT_NE(MoveArrayIntoData(data, array, &_uint32), nullptr);
	EXPECT_EQ(_recorder.LastError()._kind, TEXTERROR::OUT_OF_MEMORY);
	EXPECT_EQ(array.GetCount(), 2);
	EXPECT_EQ(array[1], 5u);
	// The Int32 survives here, whereas the missing array type in the next test clears the Data.
	// Callers therefore cannot rely on the old content after every error.
	EXPECT_EQ(*static_cast<const Int32*>(data.GetTypedPtr(&_int32)), 5);
}

TEST_F(MoveArrayIntoDataTest, WithoutTheArrayTypeTheDataIsLeftEmptyAndTheArrayKeepsItsElements)
{
	// Only the factory is set up, without ArrayTypeDouble, so the lookup of the array type for
	// UInt32 fails.
	ArrayFactoryDouble factory;
	BaseArray<UInt32> array;
	Fill(array, {4, 5});
	Data data;
	HoldInt32(data);
	EXPECT_NE(MoveArrayIntoData(data, array, &_uint32), nullptr);
	EXPECT_EQ(_recorder.LastError()._kind, TEXTERROR::ILLEGAL_ARGUMENT);
	EXPECT_TRUE(data.IsEmpty());
	EXPECT_EQ(factory._lastMove, -1) << "no object is made";
	EXPECT_EQ(array.GetCount(), 2);
}

} // namespace
} // namespace tarvo
