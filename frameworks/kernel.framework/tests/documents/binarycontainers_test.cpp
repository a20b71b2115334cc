// Sets, maps and arrays through the binary writer and back through the
// reader, and arrays held by Data: an i64 count, then the elements, checked
// against the golden documents.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "binaryreaderfixture.h"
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

// The offset is fixed at 0, so the described member is the container itself. The pointers given to
// Document and ReadAll are therefore the address of the vector, the pairs or the array instance,
// with no struct around it.
ErrorMarker Describe(DataSerializer* stream, const char* name, const DataType* type, const void* access, UInt32 flags)
{
	return DescribeMember(stream, {name, type, 0, access, flags});
}

// No access table is passed because the value is an ArrayInstance, which carries its own _table
// for reaching its elements.
ErrorMarker DescribeArray(const DataType*, DataSerializer* stream)
{
	return Describe(stream, "arr", Int32Type(), nullptr, DESCRIBEFLAGS::ARRAY);
}

// A std::vector has no table of its own, so the element needs the adapter's table. The member
// keeps the name "arr" and the element type of DescribeArray; what differs is how memory is
// reached.
ErrorMarker DescribeVector(const DataType*, DataSerializer* stream)
{
	return Describe(stream, "arr", Int32Type(), &VectorAdapter<Int32>::table, DESCRIBEFLAGS::ARRAY);
}

// The described element type is the GENERIC placeholder, so the array at hand decides the real
// one. A read may change it: an Int16 target takes the stored Int32 elements in the golden test
// below.
ErrorMarker DescribeGeneric(const DataType*, DataSerializer* stream)
{
	return Describe(stream, "g", GetFixedDataType(FIXEDTYPE::GENERIC), nullptr, DESCRIBEFLAGS::ARRAY);
}

// A set reuses the pairs container through the same access function. The key half holds the
// element, and the value half is unused, which is why the tests fill it with 0.
ErrorMarker DescribeSet(const DataType*, DataSerializer* stream)
{
	return Describe(stream, "s", Int16Type(), Pairs::AccessFunction(), DESCRIBEFLAGS::SET);
}

// A map takes two elements of the same name, in this order: first the value type together with the
// access function, then the key type with no access function. Leaving out the second one gives
// "Map registration broken".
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

class ContainerTest : public BinaryReaderFixture
{
protected:
	// The tests pass raw array pointers around in their row tables, so the references are held
	// here and released when the test ends.
	~ContainerTest() override
	{
		for (ArrayInstance* array : _arrays)
			ReleaseArrayRef(array);
	}

	// A new array object of Int32 holding the values.
	ArrayInstance* Int32Array(const std::vector<Int32>& values) { return NewArray(Int32Type(), values); }

	// T must be the C++ type that the DataType describes: Append hands back the address of the new
	// element's slot, and the value is written there as a T without a check.
	template <typename T>
	ArrayInstance* NewArray(const DataType* type, const std::vector<T>& values)
	{
		const Result<void*> made = NewBaseArray(type, nullptr, 0);
		EXPECT_EQ(made._error, nullptr);
		auto* array = static_cast<ArrayInstance*>(made._value);
		_arrays.push_back(array);
		for (T value : values)
			*static_cast<T*>(array->_table->Append(array)) = value;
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
	// Document yields either the bytes or the error's text, so a writer that fails shows up here
	// as a message that differs from the golden bytes.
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
	// The map is already complete with its value and key elements. This third element stands where
	// a new map's value element would, but it brings no access function, and that is what the
	// writer must notice.
	if (const ErrorMarker error = Describe(stream, "m", Int16Type(), nullptr, DESCRIBEFLAGS::MAP))
		return error;
	return Describe(stream, "m", Int16Type(), nullptr, DESCRIBEFLAGS::MAP);
}

// Both describe runs succeed by themselves; the faults lie in how the elements combine. The
// expected values are therefore the writer's error texts, not documents.
TEST_F(ContainerTest, AMapNeedsItsKeyElementAndItsView)
{
	Pairs::Pairs map{{5, 50}};
	EXPECT_EQ(Document(&Type("t.Broken", 24, &DescribeBrokenMap), &map), "Map registration broken");
	EXPECT_EQ(Document(&Type("t.Stray", 24, &DescribeMapAndStrayKeys), &map), "Map/Set bit set, but access function missing.");
}

TEST_F(ContainerTest, DataHoldingAnArrayNamesTheElementType)
{
	// The value of an array reference type is the pointer to the instance, so Set receives the
	// address of that pointer and not the pointer itself.
	ArrayInstance* array = Int32Array({1, 2});
	Data data;
	ASSERT_EQ(data.Set(GetArrayReferenceType(Int32Type()), &array), nullptr);
	EXPECT_EQ(Document(GetBuiltinDataType(BUILTIN_DATA_INDEX), &data), ReadFixture("data_array_int32.bin"));
}

// Copies the elements out through the array's own table, so they can be compared with a plain
// vector. T must match the element type the array has at that moment, as nothing here checks it.
template <typename T>
std::vector<T> Elements(const ArrayInstance* array)
{
	std::vector<T> values;
	for (Int i = 0; i < array->_table->GetCount(array); ++i)
		values.push_back(*static_cast<const T*>(array->_table->GetElement(array, i)));
	return values;
}

// One byte a call and loads as large as the stream gives.
constexpr Int CHUNKS[] = {Int(1) << 30, 1};

TEST_F(ContainerTest, TheGoldenContainersReadBackAndWriteTheSameDocument)
{
	// The key and value types are static members of the container double and outlast a test, so a
	// test that reads a map sets them first. The reader compares them with the types it found in
	// the document.
	Pairs::keyType = Int16Type();
	Pairs::valueType = Int32Type();
	const DataType& arrays = Registered("t.A", 24, &DescribeArray);
	const DataType& vectors = Registered("t.V", 24, &DescribeVector);
	const DataType& generics = Registered("t.G", 24, &DescribeGeneric);
	const DataType& sets = Registered("t.Set", 24, &DescribeSet);
	const DataType& maps = Registered("t.Map", 24, &DescribeMap);
	// The targets are built anew for each chunk size. Otherwise the second pass would start from
	// the right contents and could not show that the read replaced anything.
	for (const Int chunk : CHUNKS)
	{
		// Each target holds stale contents that the document replaces.
		std::vector<Int32> vector{9, 9, 9};
		Pairs::Pairs set{{7, 0}};
		Pairs::Pairs map{{7, 70}, {5, 1}};
		// The generic target starts as an Int16 array while the document holds Int32 elements, so
		// it can only write the golden bytes again if the read changed its element type too.
		const struct
		{
			const char* _fixture;
			const DataType* _type;
			void* _value;
		} rows[] = {
			{"array_int32.bin", &arrays, Int32Array({9, 9, 9})},
			{"array_empty.bin", &arrays, Int32Array({9})},
			{"array_adapter.bin", &vectors, &vector},
			{"generic_int32.bin", &generics, NewArray<Int16>(Int16Type(), {9, 9, 9})},
			{"set_int16.bin", &sets, &set},
			{"map_int16_int32.bin", &maps, &map},
		};
		for (const auto& row : rows)
		{
			SCOPED_TRACE(std::string(row._fixture) + " in chunks of " + std::to_string(chunk));
			const std::string golden = ReadFixture(row._fixture);
			// ReadAll proves that the document is accepted, and writing the target again proves
			// what landed in it. This checks the arrays and the set without a comparison of their
			// own.
			EXPECT_EQ(ReadAll(golden, row._type, row._value, chunk), "<success>");
			EXPECT_EQ(Document(row._type, row._value), golden);
		}
		EXPECT_EQ(vector, (std::vector<Int32>{1, 2}));
		// The stale map was {7: 70, 5: 1}. Key 7 must be gone and key 5 must hold 50, so the old
		// entries are neither merged nor kept.
		EXPECT_EQ(map, (Pairs::Pairs{{5, 50}, {6, 60}}));

		// The Data begins with an Int32 value, so the read has to replace the held type and not
		// just the value.
		Data data;
		const Int32 three = 3;
		ASSERT_EQ(data.Set(Int32Type(), &three), nullptr);
		const std::string golden = ReadFixture("data_array_int32.bin");
		EXPECT_EQ(ReadAll(golden, GetBuiltinDataType(BUILTIN_DATA_INDEX), &data, chunk), "<success>");
		EXPECT_EQ(Document(GetBuiltinDataType(BUILTIN_DATA_INDEX), &data), golden);
	}
}

TEST_F(ContainerTest, AnEmptyGenericArrayKeepsItsTargetAnEmptyArrayEmptiesIt)
{
	const DataType& arrays = Registered("t.A", 24, &DescribeArray);
	const DataType& generics = Registered("t.G", 24, &DescribeGeneric);
	ArrayInstance* generic = NewArray<Int16>(Int16Type(), {4, 5});
	// A generic array without elements leaves the target as it was, both its Int16 element type
	// and its values 4 and 5. The typed array further down is emptied by the same count of 0.
	EXPECT_EQ(ReadAll(ReadFixture("generic_empty.bin"), &generics, generic), "<success>");
	EXPECT_EQ(generic->_table->GetValueDataType(generic), Int16Type());
	EXPECT_EQ(Elements<Int16>(generic), (std::vector<Int16>{4, 5}));
	ArrayInstance* typed = Int32Array({4, 5});
	EXPECT_EQ(ReadAll(ReadFixture("array_empty.bin"), &arrays, typed), "<success>");
	EXPECT_EQ(Elements<Int32>(typed), std::vector<Int32>{});
}

TEST_F(ContainerTest, AMapKeepsTheLaterValueOfAKeyAndNeedsItsOwnTypes)
{
	// The container double can hold key 5 twice, so the writer stores two entries. On reading, the
	// later one wins: {5, 50} and {5, 60} become the single entry {5, 60}.
	Pairs::Pairs twice{{5, 50}, {5, 60}};
	const std::string document = Document(&Type("t.Map", 24, &DescribeMap), &twice);
	const DataType& maps = Registered("t.Map", 24, &DescribeMap);
	Pairs::keyType = Int16Type();
	Pairs::valueType = Int32Type();
	Pairs::Pairs read;
	EXPECT_EQ(ReadAll(document, &maps, &read), "<success>");
	EXPECT_EQ(read, (Pairs::Pairs{{5, 60}}));

	// Types as large as the described ones are not enough.
	const struct
	{
		const DataType* _key;
		const DataType* _value;
		const char* _error;
	} rows[] = {
		{nullptr, Int32Type(), "No Key DataType."},
		{Int16Type(), nullptr, "No Value DataType,"},
		{Int32Type(), Int32Type(), "Map DataType mismatch."},
		{Int16Type(), GetBuiltinDataType(BUILTIN_INT64_INDEX), "Map DataType mismatch."},
	};
	// The document stays the same and the container's own types change. An Int32 key against the
	// stored Int16, or an Int64 value against the stored Int32, is refused before an entry is
	// stored, so the map stays empty.
	for (const auto& row : rows)
	{
		SCOPED_TRACE(row._error);
		Pairs::keyType = row._key;
		Pairs::valueType = row._value;
		Pairs::Pairs untouched;
		EXPECT_EQ(ReadAll(document, &maps, &untouched), row._error);
		EXPECT_TRUE(untouched.empty());
	}
}

// A map whose keys take the type the DATATYPE member before them names.
struct DynamicMap
{
	const DataType* _type;
	Pairs::Pairs _map;
};

// The type member must come before the map, because the key element has no type of its own and
// takes the one that "t" holds. The order inside the map stays value first, then key.
ErrorMarker DescribeDynamicMap(const DataType*, DataSerializer* stream)
{
	const MemberDeclaration members[] = {
		{"t", nullptr, offsetof(DynamicMap, _type), nullptr, DESCRIBEFLAGS::DATATYPE},
		{"m", Int32Type(), offsetof(DynamicMap, _map), Pairs::AccessFunction(), DESCRIBEFLAGS::MAP},
		{"m", nullptr, offsetof(DynamicMap, _map), nullptr, DESCRIBEFLAGS::MAP | DESCRIBEFLAGS::DYNAMIC_TYPE},
	};
	return DescribeMembers(stream, members);
}

TEST_F(ContainerTest, DynamicallyTypedKeysAreWrittenAsTheNamedTypeAndMustFitTheMapsKeys)
{
	const DataType& type = Registered("t.DynMap", sizeof(DynamicMap), &DescribeDynamicMap);
	Pairs::keyType = Int16Type();
	Pairs::valueType = Int32Type();
	// The negative key shows that the sign survives the 16-bit round trip. The read starts with a
	// null type, so the type must come from the document as well.
	DynamicMap narrow{Int16Type(), {{5, 50}, {-6, 60}}};
	DynamicMap read{nullptr, {}};
	EXPECT_EQ(ReadAll(Document(&type, &narrow), &type, &read), "<success>");
	EXPECT_EQ(read._type, Int16Type());
	EXPECT_EQ(read._map, narrow._map);

	// Keys stored wider than the map's own would not fit its storage.
	DynamicMap wide{GetBuiltinDataType(BUILTIN_INT64_INDEX), {{5, 50}}};
	DynamicMap refused{nullptr, {}};
	EXPECT_EQ(ReadAll(Document(&type, &wide), &type, &refused), "Map DataType mismatch.");
	EXPECT_TRUE(refused._map.empty());
}

Int32 kept = 0;

// Describes one member whose name matches none of the stored "arr", "g", "s" and "m". The reader
// must step over a whole container without any description of it in memory.
ErrorMarker DescribeOther(const DataType*, DataSerializer* stream)
{
	return Describe(stream, "other", Int32Type(), nullptr, 0);
}

TEST_F(ContainerTest, ContainersTheTypeNoLongerHasAreReadAndDropped)
{
	const struct
	{
		const char* _fixture;
		const char* _type;
	} rows[] = {
		{"array_int32.bin", "t.A"},
		{"array_adapter.bin", "t.V"},
		{"generic_empty.bin", "t.G"},
		{"set_int16.bin", "t.Set"},
		{"map_int16_int32.bin", "t.Map"},
	};
	for (const auto& row : rows)
	{
		SCOPED_TRACE(row._fixture);
		const DataType& type = Registered(row._type, 24, &DescribeOther);
		// The value is the Int32 behind "other". Since the document has no such member, the 11
		// must still be there after the read.
		kept = 11;
		EXPECT_EQ(ReadAll(ReadFixture(row._fixture), &type, &kept), "<success>") << "every stored byte is used up";
		EXPECT_EQ(kept, 11);
	}
}

// Validated values: the hook records each object it validates.
std::vector<const void*> validated;

// Only the address of this pointer is used, as a marker that differs from success. The pointer
// itself stays null.
ErrorInterface* unused = nullptr;

// Keeps the address of the object and not its value, because the test asks where the elements lie
// when validation runs. Other codes pass without a record.
ErrorMarker RecordValidation(void* object, void*, UInt code)
{
	if (code == HELPERCODE::VALIDATE)
		validated.push_back(object);
	return nullptr;
}

void* NewHelper()
{
	return new Int32(0);
}

void DeleteHelper(void* instance)
{
	delete static_cast<Int32*>(instance);
}

// The helper is prepared before the first member is described. With VALIDATE_AFTER_DOCUMENT the
// hook runs once the document has been read, so an element's address may have changed between its
// read and its validation.
ErrorMarker DescribeValidated(const DataType*, DataSerializer* stream)
{
	if (const ErrorMarker error = CallObjectFunction<PrepareHelperClassMethod, ErrorMarker>(stream, dataSerializeInterfaceDeclaration,
			DATASERIALIZEMETHOD::PREPARE_HELPER_CLASS, ErrorMarker(&unused), &NewHelper, &DeleteHelper, &RecordValidation, nullptr,
			HELPERFLAGS::VALIDATE_AFTER_DOCUMENT))
		return error;
	return Describe(stream, "a", Int32Type(), nullptr, 0);
}

// The describe functions have a fixed signature, so the element type registered during the test
// reaches them through this variable. It must be set before a type that uses it is described.
const DataType* validatedType = nullptr;

ErrorMarker DescribeValidatedVector(const DataType*, DataSerializer* stream)
{
	return Describe(stream, "arr", validatedType, &VectorAdapter<Int32>::table, DESCRIBEFLAGS::ARRAY);
}

ErrorMarker DescribeValidatedSet(const DataType*, DataSerializer* stream)
{
	return Describe(stream, "s", validatedType, PairsMap<Int32, Int32>::AccessFunction(), DESCRIBEFLAGS::SET);
}

TEST_F(ContainerTest, ValidationFindsArrayElementsWhereTheyMovedAndRefusesSetElements)
{
	validatedType = &Registered("t.Val", 4, &DescribeValidated);
	const DataType& vectors = Registered("t.VV", 24, &DescribeValidatedVector);
	// More elements than one growth step holds, so the storage moves.
	std::vector<Int32> written(size_t((Int(1) << 20) / 4 + 3));
	// (1 << 20) / 4 + 3 gives 262147 elements of 4 bytes, 12 bytes more than 1 MiB. The values
	// count up, so an element out of place would be seen.
	for (size_t i = 0; i < written.size(); ++i)
		written[i] = Int32(i);
	const std::string document = Document(&vectors, &written);
	std::vector<Int32> read;
	validated.clear();
	EXPECT_EQ(ReadAll(document, &vectors, &read), "<success>");
	EXPECT_EQ(read, written);
	// This has to stop the test on a mismatch, since the loop below indexes both vectors with the
	// same counter.
	ASSERT_EQ(validated.size(), read.size());
	// The first wrong address ends the test, so a failure does not print hundreds of thousands of
	// messages.
	for (size_t i = 0; i < read.size(); ++i)
		if (validated[i] != &read[i])
			FAIL() << "element " << i << " validated at its old place";

	const DataType& sets = Registered("t.VS", 24, &DescribeValidatedSet);
	PairsMap<Int32, Int32>::Pairs set{{1, 0}};
	PairsMap<Int32, Int32>::Pairs setRead;
	validated.clear();
	// The same element type that works in an array is refused in a set, and the hook is not called
	// for it.
	EXPECT_EQ(ReadAll(Document(&sets, &set), &sets, &setRead), "Values with a validation helper cannot be set elements or map entries");
	EXPECT_TRUE(validated.empty());
}

} // namespace
} // namespace tarvo::documenttest::containertest
