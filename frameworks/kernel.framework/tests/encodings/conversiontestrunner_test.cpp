// The runner of the cases the codecs publish in "tarvo.StreamConversionTests":
// each case's chain, made from the factories with the case's settings, turns
// the source (twice over where duplication is allowed) into the compare data,
// or back into the source when there are none.
#include <random>

#include "encodings/unicodesamplefixture.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "tarvo/datadictionary.h"

namespace tarvo::conversiontest
{
namespace
{

// Every entry the kernel's codecs publish.
const char* const ENTRIES[] = {"base64", "hex", "string.bit7hex", "string.bit8", "string.codepage437", "string.systemcodepage", "string.url", "string.urlpath", "string.urlquery", "string.utf16", "string.utf8", "utftext"};

// Fetches the cases that a codec registers and runs them through real conversions. The
// parameterized test looks up the entry, lets its function fill a list and hands each case to
// RunCase, which builds the chain, picks the sources and compares the outcome of RunChain.
// Conversions made on the way are collected in _held and released with the fixture. The other
// tests check the order of the "utftext" cases and the exact set of entries.
class ConversionTestRunner : public UnicodeSampleFixture, public ::testing::WithParamInterface<const char*>
{
protected:
	static ExtensionPoint* Registry() { return FindExtensionPoint(Id("tarvo.StreamConversionTests")); }

	// The returned pointer points into the caller's found, which must therefore outlive it. A
	// failed lookup and an empty value both give null.
	static const Data* Value(const DataDictionaryRecord* testCase, const InternedId& key, Result<Data>& found)
	{
		const DataType* keyType = GetDeclaredType(internedIdDataType);
		if (dataDictionaryInterfaceTable.GetData(found, testCase, ConstDataPtr{keyType, &key})._error)
			return nullptr;
		return found._value.IsEmpty() ? nullptr : &found._value;
	}

	// The stored elements of the width as bytes; empty when there are none.
	static std::vector<UChar> Elements(const Data* value, Int width)
	{
		if (!value)
			return {};
		if (width == 1)
		{
			const std::span<const Char> chars = ArrayElements<Char>(*value, GetDeclaredType(charDataType));
			return std::vector<UChar>(reinterpret_cast<const UChar*>(chars.data()), reinterpret_cast<const UChar*>(chars.data() + chars.size()));
		}
		if (width == 4)
		{
			const std::span<const UInt32> values = ArrayElements<UInt32>(*value, GetDeclaredType(uint32DataType));
			return Pack(std::vector<UInt32>(values.begin(), values.end()), 4);
		}
		// Widths other than 1 and 4 give an empty vector, which RunCase treats like a missing
		// array.
		return {};
	}

	// The 256 byte values, then 4 KiB of seeded random bytes, as elements of the width.
	static std::vector<std::vector<UChar>> OwnPayloads(Int width)
	{
		std::vector<UInt32> all = Range(0, 255);
		std::vector<UInt32> random(4096);
		// A fixed seed makes the payload the same in every run, so a failure can be repeated.
		std::mt19937 generator(54);
		// Masked to one byte so that the values fit elements of any width.
		for (UInt32& value : random)
			value = generator() & 0xFF;
		return {Pack(all, width), Pack(random, width)};
	}

	// The chain over the source; the error's message when a step fails.
	std::string RunChain(const std::vector<StreamConversion*>& chain, std::vector<UChar> data, std::vector<UChar>& result)
	{
		for (StreamConversion* conversion : chain)
		{
			// Sized anew for every step, since the output elements of one conversion are the input
			// elements of the next.
			ElementArray out(DestinationWidth(conversion));
			// Stops at the first failing step and leaves result as it was.
			if (ErrorMarker error = ConvertWhole(conversion, data, out._adapter))
				return MessageOf(error);
			data = out._bytes;
		}
		result = data;
		return "";
	}

	void RunCase(const DataDictionaryRecord* testCase, Int index)
	{
		SCOPED_TRACE("case " + std::to_string(index));
		// These own what the pointers and spans below refer to, so they live as long as the whole
		// function.
		Result<Data> setsFound{nullptr, Data()}, sourceFound{nullptr, Data()}, compareFound{nullptr, Data()};
		const Data* setsValue = Value(testCase, conversionTestSetKey, setsFound);
		ASSERT_NE(setsValue, nullptr);
		const std::span<const ConversionTestSet> sets = ArrayElements<ConversionTestSet>(*setsValue, GetDeclaredType(conversionTestSetDataType));
		ASSERT_FALSE(sets.empty());
		std::vector<StreamConversion*> chain;
		for (const ConversionTestSet& set : sets)
		{
			const Result<void*> made = CreateStreamConversion(set._conversion, set._options.Get());
			ASSERT_EQ(made._error, nullptr) << set._conversion.GetCString() << ": " << MessageOf(made._error);
			chain.push_back(static_cast<StreamConversion*>(made._value));
			// Stored at once, so that conversions already made are still released when a later one
			// fails and the assertion leaves the function.
			_held.push_back(chain.back());
		}
		// The source is packed for the first conversion and the compare data for the last; the
		// check for an empty set list above makes both ends exist.
		const Int sourceWidth = SourceWidth(chain.front());
		const Int resultWidth = DestinationWidth(chain.back());
		std::vector<std::vector<UChar>> sources{Elements(Value(testCase, conversionTestSourceDataKey, sourceFound), sourceWidth)};
		// A case without source data is run over two payloads of our own, the 256 byte values and
		// the random bytes.
		if (sources[0].empty())
			sources = OwnPayloads(sourceWidth);
		const std::vector<UChar> compare = Elements(Value(testCase, conversionTestCompareDataKey, compareFound), resultWidth);
		// A case that does not say otherwise counts as forbidding duplication, so doubling needs
		// an explicit false.
		const Bool duplicate = !DataDictionary::GetWithDefault(testCase, conversionTestForbidSourceDuplicationKey, true);
		for (const std::vector<UChar>& source : sources)
		{
			// Without compare data the chain has to be a round trip, such as an encoder followed
			// by its decoder.
			const std::vector<UChar>& expected = compare.empty() ? source : compare;
			std::vector<UChar> result;
			EXPECT_EQ(RunChain(chain, source, result), "");
			EXPECT_TRUE(result == expected) << "the chain does not give " << (compare.empty() ? "the source back" : "the compare data");
			if (!duplicate)
				continue;
			// Doubling holds only where the output of two halves is the two outputs joined. In hex
			// "hi" gives 6869 and "hihi" gives 68696869, but in Base64 "h" gives "aA==" while "hh"
			// gives "aGg=".
			std::vector<UChar> twice = source;
			twice.insert(twice.end(), source.begin(), source.end());
			std::vector<UChar> expectedTwice = expected;
			expectedTwice.insert(expectedTwice.end(), expected.begin(), expected.end());
			EXPECT_EQ(RunChain(chain, twice, result), "");
			EXPECT_TRUE(result == expectedTwice) << "the doubled source";
		}
	}

	// Runs even when an assertion has ended the test early.
	~ConversionTestRunner() override
	{
		for (StreamConversion* held : _held)
			ReleaseObjectRef(held);
	}

	// Holds one reference per conversion, for the chains of every case in the test.
	std::vector<StreamConversion*> _held;
};

TEST_P(ConversionTestRunner, EveryPublishedCasePasses)
{
	ExtensionPoint* registry = Registry();
	ASSERT_NE(registry, nullptr);
	const Data* value = FindExtension(registry, Id(GetParam()));
	ASSERT_NE(value, nullptr) << "no entry " << GetParam();
	const ConversionTestsFunction function = GetConversionTestsFunction(*value);
	ASSERT_NE(function, nullptr);
	ConversionTestList cases;
	if (ErrorMarker error = function(cases))
	{
		// This one error means that the sample could not be served, so the entry is skipped; any
		// other error fails the test.
		if (IsErrorOf(error, nullptrErrorInterfaceDeclaration))
			GTEST_SKIP() << GetParam() << ": no handler serves its sample";
		FAIL() << MessageOf(error);
	}
	// An empty list would otherwise pass without having tested anything.
	ASSERT_GT(cases.GetCount(), 0);
	for (Int i = 0; i < cases.GetCount(); ++i)
		RunCase(cases[i].Get(), i);
}

// GoogleTest accepts only letters, digits and underscores in these names, so "string.utf8" becomes
// "string_utf8".
INSTANTIATE_TEST_SUITE_P(Entries, ConversionTestRunner, ::testing::ValuesIn(ENTRIES), [](const auto& info) {
	std::string name = info.param;
	for (char& c : name)
		if (c == '.')
			c = '_';
	return name;
});

// "utftext" publishes, per encoding in the order 0, 1, 3, 2, 5, 4, its
// encoding case before its decoding case, the sources never doubled.
class UtfTextPublishedCases : public ConversionTestRunner
{
};

TEST_F(UtfTextPublishedCases, ComeInTheirOrder)
{
	const Data* value = FindExtension(Registry(), Id("utftext"));
	ASSERT_NE(value, nullptr);
	ConversionTestList cases;
	ASSERT_EQ(GetConversionTestsFunction(*value)(cases), nullptr);
	ASSERT_EQ(cases.GetCount(), 12);
	// Two cases per encoding make the twelve. Case 7, for example, has the index 7 / 2 = 3 and so
	// belongs to encoding 2, and being odd it is the decoding one.
	const UInt32 encodings[] = {0, 1, 3, 2, 5, 4};
	for (Int i = 0; i < cases.GetCount(); ++i)
	{
		SCOPED_TRACE("case " + std::to_string(i));
		Result<Data> setsFound{nullptr, Data()};
		const Data* setsValue = Value(cases[i].Get(), conversionTestSetKey, setsFound);
		ASSERT_NE(setsValue, nullptr);
		const std::span<const ConversionTestSet> sets = ArrayElements<ConversionTestSet>(*setsValue, GetDeclaredType(conversionTestSetDataType));
		ASSERT_EQ(sets.size(), 1u);
		const ConversionTestSet& set = sets[0];
		EXPECT_STREQ(set._conversion.GetCString(), i % 2 == 0 ? "utftext.enc" : "utftext.dec");
		if (i % 2 == 0)
		{
			// The default 99 is not among the expected encodings, so a missing setting fails
			// instead of passing by chance.
			EXPECT_EQ(DataDictionary::GetWithDefault(set._options.Get(), utfTextEncodingKey, UInt32(99)), encodings[i / 2]);
		}
		// The default is false here, so the case must carry the key itself.
		EXPECT_TRUE(DataDictionary::GetWithDefault(cases[i].Get(), conversionTestForbidSourceDuplicationKey, false));
	}
}

class ConversionTestRegistry : public ConversionFixture
{
};

TEST_F(ConversionTestRegistry, HoldsExactlyTheCodecsEntries)
{
	ExtensionPoint* registry = FindExtensionPoint(Id("tarvo.StreamConversionTests"));
	ASSERT_NE(registry, nullptr);
	std::vector<std::string> names;
	ExtensionIterator* iterator = CreateIterator(registry);
	// The ids are copied into strings, which stay valid after the iterator is freed.
	for (; HasValue(iterator); MoveToNext(iterator))
		names.push_back(GetIteratorId(iterator)->GetCString());
	FreeIterator(iterator);
	std::vector<std::string> expected(std::begin(ENTRIES), std::end(ENTRIES));
	std::sort(expected.begin(), expected.end());
	// Only the expected names are sorted, so the registry must also iterate in sorted order. A
	// new, missing or renamed entry fails here until ENTRIES agrees.
	EXPECT_EQ(names, expected);
}

} // namespace
} // namespace tarvo::conversiontest
