// ConvertAll over the test conversions: refused block sizes, empty sources,
// appending, the size hint, and conversions that stall or stop early.
#include "encodings/conversionfixture.h"

namespace tarvo::conversiontest
{
namespace
{

// Runs ConvertAll over small registered conversions and checks the output array, the error and the
// calls each conversion recorded. Conversions made through Make are kept in _made and released in
// TearDown, so a test that ends early at an ASSERT still gives them back. The recorded calls live
// in static state shared by all runs, so they have to be cleared before each one.
class ConvertAllTest : public ConversionFixture
{
protected:
	void TearDown() override
	{
		for (StreamConversion* conversion : _made)
			ReleaseObjectRef(conversion);
	}

	StreamConversion* Make(const char* id)
	{
		StreamConversion* conversion = Create(id);
		_made.push_back(conversion);
		return conversion;
	}

	std::vector<StreamConversion*> _made;
};

TEST_F(ConvertAllTest, ScenariosOverTheTestConversions)
{
	struct Case
	{
		const char* id;
		std::string before;
		std::string source;
		// Empty: success.
		const ObjectInterfaceDeclaration* error;
		std::string message;
		std::string after;
		// Element counts of the expected calls, in order. {3, 3} means a second call was offered
		// the same three elements, {0} is one call with an empty block, and {} means the source
		// was refused before the conversion ran.
		std::vector<Int> callCounts;
	};
	const Case cases[] = {
		{"test.all", "", "abcde", nullptr, "", "abcde$", {5}},
		{"test.all", "kept", "xy", nullptr, "", "keptxy$", {2}},
		{"test.all", "", "", nullptr, "", "$", {0}},
		{"test.pairs", "kept", "abcde", &illegalStateErrorInterfaceDeclaration, "source size 5 must be a multiple of 2.", "kept", {}},
		{"test.pairs", "", "abcd", nullptr, "", "abcd", {4}},
		{"test.holdlast", "", "abc", nullptr, "", "abc", {3}},
		{"test.stuck", "", "abc", &unknownErrorInterfaceDeclaration, "", "", {3, 3}},
		{"test.stuck", "", "", &unknownErrorInterfaceDeclaration, "", "", {0}},
		{"test.early", "", "abc", &unknownErrorInterfaceDeclaration, "", "a", {3}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(c.id) + " on '" + c.source + "'");
		StreamConversion* conversion = Make(c.id);
		ASSERT_NE(conversion, nullptr);
		TestConversions::calls.clear();
		AdapterArray<Char> out;
		const ArrayAdapter adapter = MakeArrayAdapter(out);
		// The output is filled beforehand so that appending can be seen: "kept" and "xy" through
		// "test.all" give "keptxy$". A refused block size has to leave "kept" as it was.
		ASSERT_TRUE(adapter._table->InsertBlock(&adapter, 0, {c.before.data(), Int(c.before.size())}));
		const ErrorMarker error = ConvertAll(conversion, c.source.data(), Int(c.source.size()), adapter, 65536);
		if (c.error)
		{
			EXPECT_TRUE(IsErrorOf(error, *c.error));
			// Compared even where the table has an empty message, so an error without text must
			// stay without text.
			EXPECT_EQ(MessageOf(error), c.message);
		}
		else
			EXPECT_EQ(error, nullptr);
		// Checked after failures too: "test.early" stops with an error, but the "a" it already
		// wrote remains.
		EXPECT_EQ(std::string(out._data, size_t(out._count)), c.after);
		std::vector<Int> counts;
		for (const RecordedCall& call : TestConversions::calls)
		{
			counts.push_back(call._count);
			EXPECT_TRUE(call._final) << "every call has the end of input";
			if (call._count == 0)
			{
				EXPECT_EQ(call._source, nullptr) << "empty blocks have no address";
			}
		}
		EXPECT_EQ(counts, c.callCounts);
	}
}

TEST_F(ConvertAllTest, TheSizeHintReachesTheConversionUnchanged)
{
	StreamConversion* all = Make("test.all");
	// 0 is among the hints to show that it is passed on as it is and not replaced by a default.
	for (const Int hint : {Int(0), Int(17), Int(65536)})
	{
		TestConversions::calls.clear();
		AdapterArray<Char> out;
		EXPECT_EQ(ConvertAll(all, "abc", 3, MakeArrayAdapter(out), hint), nullptr);
		ASSERT_EQ(TestConversions::calls.size(), 1u);
		EXPECT_EQ(TestConversions::calls[0]._sizeHint, hint);
	}
}

} // namespace
} // namespace tarvo::conversiontest
