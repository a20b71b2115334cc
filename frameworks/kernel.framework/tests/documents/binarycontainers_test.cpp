// Sets, maps and arrays through the binary writer, and arrays held by Data:
// an i64 count, then the elements, checked against the golden documents.
#include <string>
#include <utility>
#include <vector>

#include "binarywriterfixture.h"
#include "containerdoubles.h"
#include "implementation/datatypes/dataregistration.h"
#include "implementation/documents/serializedmembers.h"
#include "implementation/factories/arrayfactory_impl.h"
#include "tarvo/array.h"
#include "tarvo/data.h"
#include "tarvo/parametrictype.h"

namespace tarvo::documenttest::containertest
{
namespace
{

const DataType* Int32Type()
{
	return GetBuiltinDataType(BUILTIN_INT32_INDEX);
}

const DataType* Int16Type()
{
	return GetDataTypeById(Id("tarvo.Int16"))._type;
}

using Pairs = PairsMap<Int16, Int32>;

ErrorMarker Describe(DataSerializer* stream, const char* name, const DataType* type, const void* access, UInt32 flags)
{
	return DescribeMember(stream, {name, type, 0, access, flags});
}

ErrorMarker DescribeArray(const DataType*, DataSerializer* stream)
{
	return Describe(stream, "arr", Int32Type(), nullptr, DESCRIBEFLAGS::ARRAY);
}

ErrorMarker DescribeVector(const DataType*, DataSerializer* stream)
{
	return Describe(stream, "arr", Int32Type(), &VectorAdapter<Int32>::table, DESCRIBEFLAGS::ARRAY);
}

ErrorMarker DescribeGeneric(const DataType*, DataSerializer* stream)
{
	return Describe(stream, "g", GetFixedDataType(FIXEDTYPE::GENERIC), nullptr, DESCRIBEFLAGS::ARRAY);
}

ErrorMarker DescribeSet(const DataType*, DataSerializer* stream)
{
	return Describe(stream, "s", Int16Type(), Pairs::AccessFunction(), DESCRIBEFLAGS::SET);
}

ErrorMarker DescribeMap(const DataType*, DataSerializer* stream)
{
	if (const ErrorMarker error = Describe(stream, "m", Int32Type(), Pairs::AccessFunction(), DESCRIBEFLAGS::MAP))
		return error;
	return Describe(stream, "m", Int16Type(), nullptr, DESCRIBEFLAGS::MAP);
}

// A map whose key element is missing.
ErrorMarker DescribeBrokenMap(const DataType*, DataSerializer* stream)
{
	return Describe(stream, "m", Int32Type(), Pairs::AccessFunction(), DESCRIBEFLAGS::MAP);
}

class ContainerTest : public BinaryWriterFixture
{
protected:
	~ContainerTest() override
	{
		for (ArrayInstance* array : _arrays)
			ReleaseArrayRef(array);
	}

	// A new array object of Int32 holding the values.
	ArrayInstance* Int32Array(const std::vector<Int32>& values)
	{
		const Result<void*> made = NewBaseArray(Int32Type(), nullptr, 0);
		EXPECT_EQ(made._error, nullptr);
		auto* array = static_cast<ArrayInstance*>(made._value);
		_arrays.push_back(array);
		for (Int32 value : values)
			*static_cast<Int32*>(array->_table->Append(array)) = value;
		return array;
	}

	std::vector<ArrayInstance*> _arrays;
};

TEST_F(ContainerTest, ContainersAreACountAndTheirElements)
{
	std::vector<Int32> vector{1, 2};
	Pairs::Pairs set{{3, 0}, {4, 0}};
	Pairs::Pairs map{{5, 50}, {6, 60}};
	const struct
	{
		const char* _fixture;
		const char* _type;
		ErrorMarker (*_describe)(const DataType*, DataSerializer*);
		const void* _value;
	} rows[] = {
		{"array_int32.bin", "t.A", &DescribeArray, Int32Array({1, 2})},
		{"array_empty.bin", "t.A", &DescribeArray, Int32Array({})},
		{"array_adapter.bin", "t.V", &DescribeVector, &vector},
		{"generic_int32.bin", "t.G", &DescribeGeneric, Int32Array({1, 2})},
		{"generic_empty.bin", "t.G", &DescribeGeneric, Int32Array({})},
		{"set_int16.bin", "t.Set", &DescribeSet, &set},
		{"map_int16_int32.bin", "t.Map", &DescribeMap, &map},
	};
	for (const auto& row : rows)
	{
		SCOPED_TRACE(row._fixture);
		EXPECT_EQ(Document(&Type(row._type, 24, row._describe), row._value), ReadFixture(row._fixture));
	}
}

// A map, then two more key-like elements the describe run accepts after
// it: the first of them would pass for a map without a view.
ErrorMarker DescribeMapAndStrayKeys(const DataType* type, DataSerializer* stream)
{
	if (const ErrorMarker error = DescribeMap(type, stream))
		return error;
	if (const ErrorMarker error = Describe(stream, "m", Int16Type(), nullptr, DESCRIBEFLAGS::MAP))
		return error;
	return Describe(stream, "m", Int16Type(), nullptr, DESCRIBEFLAGS::MAP);
}

TEST_F(ContainerTest, AMapNeedsItsKeyElementAndItsView)
{
	Pairs::Pairs map{{5, 50}};
	EXPECT_EQ(Document(&Type("t.Broken", 24, &DescribeBrokenMap), &map), "Map registration broken");
	EXPECT_EQ(Document(&Type("t.Stray", 24, &DescribeMapAndStrayKeys), &map), "Map/Set bit set, but access function missing.");
}

TEST_F(ContainerTest, DataHoldingAnArrayNamesTheElementType)
{
	ArrayInstance* array = Int32Array({1, 2});
	Data data;
	ASSERT_EQ(data.Set(GetArrayReferenceType(Int32Type()), &array), nullptr);
	EXPECT_EQ(Document(GetBuiltinDataType(BUILTIN_DATA_INDEX), &data), ReadFixture("data_array_int32.bin"));
}

} // namespace
} // namespace tarvo::documenttest::containertest
