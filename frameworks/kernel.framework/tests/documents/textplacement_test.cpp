// The JSON and XML placements on element writes alone: commas, joined
// brackets, indentation, empty elements and the array attribute.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "implementation/documents/textplacement.h"
#include "objectmodel/objectmodelfixture.h"

namespace tarvo::documenttest
{
namespace
{

// Checks the text ElementPlacement makes of single element writes, in JSON and in XML. Place sends
// a list of Write records through one placement, clears the line buffer before each write and
// joins the resulting lines, so a test compares whole documents. The placement keeps its nesting
// level from write to write, which is why the order of the records matters and why tests on later
// state pass in their own placement.
struct Write
{
	const char* _name;
	const char* _value;
	Bool _quoted = false;
};

// Placing the writes in turn: their text, and after a failing write
// "<error>" in its place.
std::string Place(ElementPlacement& placement, const std::vector<Write>& writes)
{
	std::string text;
	LineBuffer line;
	for (const Write& write : writes)
	{
		// Widens each char to one 32-bit character, so the values in these tests have to be plain
		// ASCII.
		std::vector<UInt32> value(write._value, write._value + strlen(write._value));
		line.Clear();
		const ErrorMarker error = placement.Place(write._name, ElementValue{value.data(), Int(value.size()), write._quoted}, line);
		if (error)
		{
			EXPECT_EQ(line.GetCount(), 0) << "a failing write adds nothing";
			return text + "<error>";
		}
		for (Int i = 0; i < line.GetCount(); ++i)
			text += char(line.GetFirst()[i]);
	}
	return text;
}

// Starts with a fresh placement, so neither level nor open elements carry over from another case.
std::string Place(Bool xml, const std::vector<Write>& writes)
{
	ElementPlacement placement(xml);
	return Place(placement, writes);
}

struct PlacementCase
{
	const char* _what;
	std::vector<Write> _writes;
	const char* _json;
	const char* _xml;
};

using PlacementTest = initializationtest::ObjectModelFixture;

TEST_F(PlacementTest, ElementWritesBecomeLines)
{
	// The expected XML begins with '>' and lacks the last one: each write first ends the tag left
	// open before it. That delay lets an element still become "<o />" when its closing bracket
	// follows directly.
	const PlacementCase cases[] = {
		{"a comma only at an equal level after no opening bracket",
			{{"", "{"}, {"a", "1"}, {"b", "2"}, {"c", "{"}, {"d", "3"}, {"", "}"}, {"", "}"}},
			"{\n\t\"a\": 1,\n\t\"b\": 2,\n\t\"c\": {\n\t\t\"d\": 3\n\t}\n}",
			">\n<element>\n\t<a>1</a>\n\t<b>2</b>\n\t<c>\n\t\t<d>3</d>\n\t</c>\n</element"},
		{"empty brackets join", {{"", "{"}, {"l", "["}, {"", "]"}, {"o", "{"}, {"", "}"}, {"", "}"}},
			"{\n\t\"l\": [],\n\t\"o\": {}\n}", ">\n<element>\n\t<l type=\"array\" />\n\t<o />\n</element"},
		{"unnamed items", {{"l", "["}, {"", "1"}, {"", "{"}, {"", "}"}, {"", "]"}},
			"\"l\": [\n\t1,\n\t{}\n]", ">\n<l type=\"array\">\n\t<element>1</element>\n\t<element />\n</l"},
		{"a quoted bracket is a value", {{"", "{"}, {"q", "{", true}, {"", "}"}},
			"{\n\t\"q\": \"{\"\n}", ">\n<element>\n\t<q>\"{\"</q>\n</element"},
		{"an empty value", {{"e", ""}}, "\"e\": ", ">\n<e /"},
	};
	for (const PlacementCase& row : cases)
	{
		EXPECT_EQ(Place(false, row._writes), row._json) << row._what;
		EXPECT_EQ(Place(true, row._writes), row._xml) << row._what;
	}
}

TEST_F(PlacementTest, TheEndMarkEndsTheLastLine)
{
	for (const Bool xml : {false, true})
	{
		ElementPlacement placement(xml);
		ASSERT_NE(Place(placement, {{"root", "{"}, {"content", "5"}, {"", "}"}}), "");
		// After this call an empty write stands for the end mark. It adds just the line end in
		// JSON, and in XML also the '>' that the last tag still lacks.
		placement.LeaveDocument();
		EXPECT_EQ(Place(placement, {{"", ""}}), xml ? ">\n" : "\n") << (xml ? "xml" : "json");
	}
}

TEST_F(PlacementTest, XmlClosingWithNoOpenElementFailsAndWritesNothing)
{
	ElementPlacement placement(true);
	// The first closing bracket turns the open "<a" into "<a /". The second finds no open element
	// and fails, so the text stops there.
	EXPECT_EQ(Place(placement, {{"a", "{"}, {"", "}"}, {"", "}"}}), ">\n<a /<error>");
	EXPECT_EQ(placement._level, 0) << "the failed write changed no level";
}

} // namespace
} // namespace tarvo::documenttest
