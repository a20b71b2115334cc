// The cases "string.utf8" and "string.utf16" publish: their source data built
// around the sample, the sample's refusals, and the missing handler.
#include <algorithm>

#include "encodings/unicodesamplefixture.h"
#include "implementation/objectmodel/extensionpoint.h"

namespace tarvo::conversiontest
{
namespace
{

// The cases of the entry, or its error's class and message.
struct Published
{
	// Stays null both when the entry ran without error and when Publish did not find it, so a
	// missing entry shows up as a failed expectation and empty sources, not as an error here.
	ErrorMarker error = nullptr;
	std::vector<std::vector<UInt32>> sources;
	// The conversion ids of each case in the order they are applied, at the same index as the
	// case's values in sources.
	std::vector<std::vector<std::string>> chains;
};

// Looks the entry up in the registry, runs its function and unpacks each dictionary it put in the
// list. A missing registry, entry or function is reported without a fatal failure, so the caller
// still gets a result, an empty one.
Published Publish(const char* entry)
{
	Published published;
	ExtensionPoint* registry = FindExtensionPoint(Id("tarvo.StreamConversionTests"));
	const Data* value = registry ? FindExtension(registry, Id(entry)) : nullptr;
	EXPECT_NE(value, nullptr) << entry;
	const ConversionTestsFunction function = value ? GetConversionTestsFunction(*value) : nullptr;
	if (!function)
		return published;
	ConversionTestList cases;
	published.error = function(cases);
	// The dictionary is asked with typed keys, so the key's type has to accompany the address of
	// the key.
	const DataType* keyType = GetDeclaredType(internedIdDataType);
	for (const DataDictionaryReference& testCase : cases)
	{
		Result<Data> source{nullptr, Data()}, chain{nullptr, Data()};
		EXPECT_EQ(dataDictionaryInterfaceTable.GetData(source, testCase.Get(), ConstDataPtr{keyType, &conversionTestSourceDataKey})._error, nullptr);
		EXPECT_EQ(dataDictionaryInterfaceTable.GetData(chain, testCase.Get(), ConstDataPtr{keyType, &conversionTestSetKey})._error, nullptr);
		const std::span<const UInt32> values = ArrayElements<UInt32>(source._value, GetDeclaredType(uint32DataType));
		const std::span<const ConversionTestSet> sets = ArrayElements<ConversionTestSet>(chain._value, GetDeclaredType(conversionTestSetDataType));
		// A case lacking either part is skipped whole. Adding only one of the two would shift
		// sources against chains.
		if (values.empty() || sets.empty())
			continue;
		published.sources.emplace_back(values.begin(), values.end());
		std::vector<std::string> ids;
		for (const ConversionTestSet& set : sets)
			ids.emplace_back(set._conversion.GetCString());
		published.chains.push_back(ids);
	}
	return published;
}

bool HasSurrogate(const std::vector<UInt32>& values)
{
	// Both ends count: 0xD800 opens the high surrogates and 0xDFFF closes the low ones.
	return std::any_of(values.begin(), values.end(), [](UInt32 c) { return c >= 0xD800 && c <= 0xDFFF; });
}

bool Contains(const std::vector<UInt32>& values, UInt32 c)
{
	return std::find(values.begin(), values.end(), c) != values.end();
}

class UnicodeTestCases : public UnicodeSampleFixture
{
};

TEST_F(UnicodeTestCases, Utf8TakesTheSampleThenEvery128thCodePoint)
{
	const Published published = Publish("string.utf8");
	ASSERT_EQ(published.error, nullptr) << MessageOf(published.error);
	ASSERT_EQ(published.sources.size(), 1u);
	const std::vector<UInt32>& source = published.sources[0];
	// The multiples of 128 below 0x110000 number 8704. The surrogate range holds 0x800 / 128 = 16
	// of them, which leaves 8688, and the sample's 0x41 makes 8689. Its other unit, 0xD800, is a
	// lone surrogate and does not appear.
	EXPECT_EQ(source.size(), 8689u);
	EXPECT_EQ(std::vector<UInt32>(source.begin(), source.begin() + 4), (std::vector<UInt32>{0x41, 0, 128, 256}));
	EXPECT_EQ(source.back(), 0x10FF80u);
	EXPECT_FALSE(HasSurrogate(source));
	EXPECT_EQ(published.chains[0], (std::vector<std::string>{"string.utf8.enc", "string.utf8.dec"}));
}

TEST_F(UnicodeTestCases, Utf16TakesTheFixedPointsThenTheGeneratedRun)
{
	const Published published = Publish("string.utf16");
	ASSERT_EQ(published.error, nullptr) << MessageOf(published.error);
	ASSERT_EQ(published.sources.size(), 2u);
	// All but 0x7EDF of the last five lie above 0xFFFF and need a surrogate pair in UTF-16:
	// 0x10437 becomes 0xD801 0xDC37.
	EXPECT_EQ(published.sources[0], (std::vector<UInt32>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x2008A, 0x10437, 0x12000, 0x1D49E, 0x7EDF}));
	const std::vector<UInt32>& run = published.sources[1];
	EXPECT_EQ(run.size(), 4030u);
	EXPECT_TRUE(Contains(run, 254));
	EXPECT_FALSE(Contains(run, 255));
	EXPECT_TRUE(Contains(run, 0xFFFA));
	EXPECT_TRUE(Contains(run, 0xF00FF));
	// The UTF-8 source begins with the sample, this run ends with it. Again 0xD800 is dropped, so
	// 0x41 is the final value.
	EXPECT_EQ(run.back(), 0x41u) << "the sample last";
	EXPECT_FALSE(HasSurrogate(run));
	for (const std::vector<std::string>& chain : published.chains)
		EXPECT_EQ(chain, (std::vector<std::string>{"string.utf16.enc", "string.utf16.dec"}));
}

TEST_F(UnicodeTestCases, AnOddOrEmptySampleFailsBothEntries)
{
	struct Case
	{
		std::string bytes;
		const ObjectInterfaceDeclaration* error;
		std::string message;
	};
	// Three bytes hold one whole 16-bit unit and one byte over, hence "size 3" against "elements
	// 1". The explicit length is needed because the text contains a zero byte, at which a plain
	// literal would end.
	const Case cases[] = {
		{std::string("\x41\x00\x42", 3), &illegalStateErrorInterfaceDeclaration, "Array size 3 not matching number of elements 1 to read."},
		{"", &illegalArgumentErrorInterfaceDeclaration, std::string("Empty Asset File: ") + codec::UNICODE_SAMPLE_PATH},
	};
	for (const Case& c : cases)
		for (const char* entry : {"string.utf8", "string.utf16"})
		{
			SCOPED_TRACE(std::string(entry) + " " + c.message);
			// The sample must be replaced before Publish, as the entry's function reads it during
			// that call.
			SetSample(c.bytes);
			const Published published = Publish(entry);
			EXPECT_TRUE(IsErrorOf(published.error, *c.error));
			EXPECT_EQ(MessageOf(published.error), c.message);
			EXPECT_TRUE(published.sources.empty()) << "no case is kept";
		}
}

// Derives from ConversionFixture directly and so skips the registration of the "perforce" handler
// that UnicodeSampleFixture adds.
class UnicodeTestCasesWithoutHandler : public ConversionFixture
{
};

TEST_F(UnicodeTestCasesWithoutHandler, BothEntriesGiveTheSharedNullError)
{
	for (const char* entry : {"string.utf8", "string.utf16"})
	{
		const Published published = Publish(entry);
		EXPECT_TRUE(IsErrorOf(published.error, nullptrErrorInterfaceDeclaration)) << entry << ": " << MessageOf(published.error);
		EXPECT_TRUE(published.sources.empty());
	}
}

} // namespace
} // namespace tarvo::conversiontest
