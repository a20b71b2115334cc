// A case built by the core's conversion-test builders, read back through the
// kernel's own "Array" types: its arrays are the array factory's objects, and
// the case's last release frees them.
#include "encodings/codecrun.h"
#include "tarvo/datadictionary.h"
#include "tarvo/streamconversiontest.h"

namespace tarvo::conversiontest
{
namespace
{

// Builds a conversion test case through AddConversionTest8To32 and checks that its set, source and
// compare arrays can be read back as typed array objects. TakeArray looks up an array by key,
// checks its type and takes a reference that outlives the case. Once the list is destroyed, those
// references must be the only ones left, which shows that the case gave up its own.
class ConversionTestArrays : public ConversionFixture
{
protected:
	// The array object stored under the key, with a reference of the caller's own.
	static ArrayInstance* TakeArray(const DataDictionaryRecord* testCase, const InternedId& key, const DataType* elementType)
	{
		Result<Data> found{nullptr, Data()};
		const DataType* keyType = GetDeclaredType(internedIdDataType);
		EXPECT_EQ(dataDictionaryInterfaceTable.GetData(found, testCase, ConstDataPtr{keyType, &key})._error, nullptr);
		// Compared before the slot is read, because the pointer below is meaningful only if the
		// value really is a reference to an array of this element type.
		EXPECT_EQ(found._value.GetType(), GetArrayReferenceType(elementType));
		// The value holds a pointer to the array object, so its typed pointer is the address of
		// that pointer.
		const auto* slot = static_cast<ArrayInstance* const*>(found._value.GetTypedPtr(GetArrayReferenceType(elementType)));
		if (!slot || !*slot)
			return nullptr;
		ArrayInstance* array = *slot;
		EXPECT_EQ(array->_table->GetImplementationKind(array), BASE_ARRAY_KIND);
		EXPECT_EQ(array->_table->GetValueDataType(array), elementType);
		// Taken while the lookup result is still alive; the caller must give it back with
		// ReleaseArrayRef.
		AddReference(array);
		return array;
	}
};

TEST_F(ConversionTestArrays, ArraysReadBackThroughTheArrayTypesAndGoWithTheCase)
{
	const SourceLocation here{"codec.cpp", 31, nullptr};
	const ConversionTestSet sets[] = {{Id("hex.enc"), {}}, {Id("hex.dec"), {}}};
	const Char source[] = {'h', 'i'};
	// The last value is the highest Unicode code point and does not fit into 16 bits, so a
	// narrowed element would be noticed.
	const UInt32 compare[] = {0x68, 0x69, 0x10FFFF};
	const DataType* charType = GetDeclaredType(charDataType);
	const DataType* uint32Type = GetDeclaredType(uint32DataType);
	const DataType* setType = GetDeclaredType(conversionTestSetDataType);
	// Declared outside the block so that the arrays outlive the list and its case.
	ArrayInstance* held[3] = {};
	{
		ConversionTestList tests;
		ASSERT_EQ(AddConversionTest8To32(here, tests, {sets, 2}, {source, 2}, {compare, 3}, false), nullptr);
		ASSERT_EQ(tests.GetCount(), 1);
		// Borrowed from the list, so it is usable only inside this block.
		const DataDictionaryRecord* testCase = tests[0].Get();
		{
			Result<Data> found{nullptr, Data()};
			const DataType* keyType = GetDeclaredType(internedIdDataType);
			ASSERT_EQ(dataDictionaryInterfaceTable.GetData(found, testCase, ConstDataPtr{keyType, &conversionTestSetKey})._error, nullptr);
			std::vector<std::string> ids;
			for (const ConversionTestSet& set : ArrayElements<ConversionTestSet>(found._value, setType))
				ids.emplace_back(set._conversion.GetCString());
			EXPECT_EQ(ids, (std::vector<std::string>{"hex.enc", "hex.dec"}));
			Result<Data> sourceFound{nullptr, Data()}, compareFound{nullptr, Data()};
			ASSERT_EQ(dataDictionaryInterfaceTable.GetData(sourceFound, testCase, ConstDataPtr{keyType, &conversionTestSourceDataKey})._error, nullptr);
			ASSERT_EQ(dataDictionaryInterfaceTable.GetData(compareFound, testCase, ConstDataPtr{keyType, &conversionTestCompareDataKey})._error, nullptr);
			const std::span<const Char> chars = ArrayElements<Char>(sourceFound._value, charType);
			EXPECT_EQ(std::string(chars.begin(), chars.end()), "hi");
			const std::span<const UInt32> values = ArrayElements<UInt32>(compareFound._value, uint32Type);
			EXPECT_EQ(std::vector<UInt32>(values.begin(), values.end()), (std::vector<UInt32>(std::begin(compare), std::end(compare))));
		}
		held[0] = TakeArray(testCase, conversionTestSetKey, setType);
		held[1] = TakeArray(testCase, conversionTestSourceDataKey, charType);
		held[2] = TakeArray(testCase, conversionTestCompareDataKey, uint32Type);
	}
	// The list and its case are gone: only the references taken here are left.
	for (ArrayInstance* array : held)
	{
		ASSERT_NE(array, nullptr);
		// A second owner here would mean that the case or a lookup result had kept its reference.
		EXPECT_TRUE(HasOneOwner(array));
		ReleaseArrayRef(array);
	}
}

} // namespace
} // namespace tarvo::conversiontest
