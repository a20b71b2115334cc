#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arraytypedouble.h"
#include "extensionpointdouble.h"
#include "tarvo/arraydata.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/objectbase.h"
#include "tarvo/testkit/testobjectmodel.h"

namespace tarvo
{
namespace
{

using datatypetest::ArrayTypeDouble;
using datatypetest::DataTypeFixture;
using datatypetest::DeclarationBinder;
using datatypetest::ExtensionPointDouble;
using datatypetest::MakeTypedRecord;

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
	DeclarationBinder binder(dataTypeDataType, &_recordType);
	_point._present = false;
	EXPECT_NE(RegisterDataType(&_int32), nullptr);
	EXPECT_EQ(_recorder.LastError()._kind, TEXTERROR::OUT_OF_MEMORY);
	EXPECT_TRUE(_point._added.empty());
}

TEST_F(RegisterDataTypeTest, WithoutTheRecordTypeNothingIsAdded)
{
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
		for (UInt32 v : values)
			ASSERT_NE(array.Append(v), nullptr);
	}

	static const SourceLocation* Here()
	{
		static const SourceLocation here{"arrays.cpp", 7, nullptr};
		return &here;
	}

	testkit::TestClassInterface _objects;
	DataType _int32, _uint32;
};

TEST_F(MoveArrayIntoDataTest, ElementsMoveIntoAnArrayObjectHeldByTheData)
{
	ArrayTypeDouble arrays;
	BaseArray<UInt32> array;
	Fill(array, {1, 2, 3});
	const UInt32* elements = array.GetFirst();
	Data data;
	const Int32 old = 5;
	ASSERT_EQ(data.Set(&_int32, &old), nullptr);
	ASSERT_EQ(MoveArrayIntoData(data, array, &_uint32, Here()), nullptr);
	EXPECT_EQ(arrays._lastElementType, &_uint32);
	EXPECT_EQ(data.GetType(), &arrays._reference);
	EXPECT_TRUE(array.IsEmpty());
	const BaseArray<UInt32>* held = ArrayTypeDouble::ArrayOf<UInt32>(data);
	ASSERT_NE(held, nullptr);
	EXPECT_EQ(held->GetFirst(), elements);
	EXPECT_EQ(held->GetCount(), 3);
	EXPECT_EQ((*held)[2], 3u);

	// The same type again: the new object replaces the old one, which is released.
	Fill(array, {9});
	const Int freedBefore = _objects._freedObjects;
	ASSERT_EQ(MoveArrayIntoData(data, array, &_uint32, Here()), nullptr);
	EXPECT_EQ(_objects._freedObjects, freedBefore + 1);
	held = ArrayTypeDouble::ArrayOf<UInt32>(data);
	ASSERT_EQ(held->GetCount(), 1);
	EXPECT_EQ((*held)[0], 9u);
	data.Reset();
	EXPECT_EQ(_objects._freedObjects, freedBefore + 2);
}

TEST_F(MoveArrayIntoDataTest, EmptyArrayPointsAtTheObjectsOwnArray)
{
	ArrayTypeDouble arrays;
	BaseArray<UInt32> array;
	Data data;
	ASSERT_EQ(MoveArrayIntoData(data, array, &_uint32, Here()), nullptr);
	const BaseArray<UInt32>* held = ArrayTypeDouble::ArrayOf<UInt32>(data);
	ASSERT_NE(held, nullptr);
	EXPECT_EQ(held->GetCount(), 0);
	EXPECT_EQ(held->GetCapacity(), 0);
}

TEST_F(MoveArrayIntoDataTest, FailedAllocationKeepsDataAndArray)
{
	ArrayTypeDouble arrays;
	BaseArray<UInt32> array;
	Fill(array, {4, 5});
	Data data;
	const Int32 old = 5;
	ASSERT_EQ(data.Set(&_int32, &old), nullptr);
	_system.FailNextAllocations(1);
	EXPECT_NE(MoveArrayIntoData(data, array, &_uint32, Here()), nullptr);
	EXPECT_EQ(_recorder.LastError()._kind, TEXTERROR::OUT_OF_MEMORY);
	EXPECT_EQ(_recorder.LastError()._location, Here());
	EXPECT_EQ(array.GetCount(), 2);
	EXPECT_EQ(*static_cast<const Int32*>(data.GetTypedPtr(&_int32)), 5);
}

TEST_F(MoveArrayIntoDataTest, WithoutTheArrayTypeTheDataIsLeftEmptyAndNothingLeaks)
{
	BaseArray<UInt32> array;
	Fill(array, {4, 5});
	Data data;
	const Int32 old = 5;
	ASSERT_EQ(data.Set(&_int32, &old), nullptr);
	EXPECT_NE(MoveArrayIntoData(data, array, &_uint32, Here()), nullptr);
	EXPECT_EQ(_recorder.LastError()._kind, TEXTERROR::ILLEGAL_ARGUMENT);
	EXPECT_TRUE(data.IsEmpty());
	EXPECT_EQ(_objects._freedObjects, 1);
}

} // namespace
} // namespace tarvo
