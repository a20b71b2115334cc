// The JSON and XML writer objects and their texts: the classes and
// factories, the fixed document lines, value texts, escaping, the neutral
// operations, closing and the identifications both formats can carry.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tarvo/testkit/stdoutcapture.h"
#include "textwriterfixture.h"

namespace tarvo::documenttest::texttest
{
namespace
{

using TextWriterTest = TextWriterFixture;

// Both factories must give an object made of the same chain of classes, differing in the last one
// and in the _xml flag.
TEST_F(TextWriterTest, BothClassesAreOneComponentCodeOnTheirFactories)
{
	const struct
	{
		ObjectDeclaration& _factory;
		const char* _components;
		Bool _xml;
	} rows[] = {
		{jsonWriterFactory, "tarvo.DataDictionaryObjectClass tarvo.DataSerializeBaseClass tarvo.DataSerializeWriterClass tarvo.DataFormatWriterJsonClass ",
			false},
		{xmlWriterFactory, "tarvo.DataDictionaryObjectClass tarvo.DataSerializeBaseClass tarvo.DataSerializeWriterClass tarvo.DataFormatWriterXmlClass ",
			true},
	};
	for (const auto& row : rows)
	{
		void* writer = MakeWriter(NewRecord(), row._factory);
		ASSERT_NE(writer, nullptr);
		std::string ids;
		const ValueBlock components = classInterfaceTable.GetComponents(GetMTable(writer)->_class);
		const auto* infos = static_cast<const ComponentInfo* const*>(components._first);
		// A space follows every id, so the four expected classes can be searched as one run: they
		// must be neighbours in this order, and the last id cannot match a longer name. Further
		// components before or after them are allowed.
		for (Int i = 0; i < components._count; ++i)
			ids += std::string(infos[i]->_descriptor->GetId().GetCString()) + " ";
		EXPECT_NE(ids.find(row._components), std::string::npos) << ids;
		ASSERT_NE(FindTextWriter(writer), nullptr);
		EXPECT_EQ(FindTextWriter(writer)->_xml, row._xml);
		EXPECT_NE(FindTextWriter(writer)->_output, nullptr) << "the character writer is made at creation";
	}
}

// The frames differ: JSON carries the identification as the first member, XML as a comment ahead
// of the root element. That comment is why some identifications are refused further down.
TEST_F(TextWriterTest, ASimpleContentGivesTheWholeDocument)
{
	const Int32 five = 5;
	EXPECT_EQ(Json(Builtin("tarvo.Int32"), &five), std::string(BYTE_ORDER_MARK) + "{\n\t\"identification\": \"x\",\n\t\"content\": 5\n}\n");
	EXPECT_EQ(Xml(Builtin("tarvo.Int32"), &five),
		std::string(BYTE_ORDER_MARK) + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--identification=x-->\n<root>\n\t<content>5</content>\n</root>\n");
}

TEST_F(TextWriterTest, TheExampleDocumentLineByLine)
{
	const DataType& type = Type("t.Example", sizeof(Example), &Example::Describe);
	Example example{5, Text("x"), {{1, 0}, {2, 0}}, nullptr};
	EXPECT_EQ(Json(&type, &example, "net.tarvo.prefs.uuid"), ReadFixture("example.json"));
	EXPECT_EQ(Xml(&type, &example, "net.tarvo.prefs.uuid"), ReadFixture("example.xml"));
	// With the list empty, both formats close it on its own line, as [] or as an element without
	// content, instead of opening a block.
	example._list.clear();
	EXPECT_NE(Json(&type, &example).find("\t\t\"s\": \"x\",\n\t\t\"list\": []\n\t}\n"), std::string::npos) << Json(&type, &example);
	EXPECT_NE(Xml(&type, &example).find("\t\t<list type=\"array\" />\n\t</content>\n"), std::string::npos) << Xml(&type, &example);
	// The pointer of the example is null. It is still named, as an empty object or element, so a
	// reader finds the member in its place.
	const DataType& pointing = Type("t.ExampleP", sizeof(Example), &Example::DescribeWithPointer);
	EXPECT_NE(Json(&pointing, &example).find("\t\t\"a\": 5,\n\t\t\"p\": {}\n\t}\n"), std::string::npos) << Json(&pointing, &example);
	EXPECT_NE(Xml(&pointing, &example).find("\t\t<a>5</a>\n\t\t<p />\n\t</content>\n"), std::string::npos) << Xml(&pointing, &example);
}

// Replaces only the layout of the XML writer and compares the result with the JSON text. Equal
// texts show that both formats go through the same element writes.
TEST_F(TextWriterTest, BothFormatsMakeTheSameElementWrites)
{
	const DataType& type = Type("t.Example", sizeof(Example), &Example::Describe);
	const Example example{5, Text("x"), {{1, 0}, {2, 0}}, nullptr};
	std::string texts[2];
	for (const Bool xml : {false, true})
	{
		OutputRecord& record = NewRecord();
		void* writer = MakeWriter(record, xml ? xmlWriterFactory : jsonWriterFactory);
		// The XML writer's element writes laid out as JSON lines.
		FindTextWriter(writer)->_placement._xml = false;
		ASSERT_EQ(Write(writer, &type, &example, "x"), nullptr);
		ASSERT_EQ(Close(writer), nullptr);
		const std::string bytes = record.Bytes();
		// The comparison starts at the content, because the lines before it hold the
		// identification, which differs from the fixture's.
		const size_t content = bytes.find("\t\"content\": {");
		ASSERT_NE(content, std::string::npos) << bytes;
		texts[xml] = bytes.substr(content);
	}
	EXPECT_EQ(texts[1], texts[0]);
	// Guards against two texts that are equal but cut short: from the content on, the length has
	// to be that of the golden document.
	EXPECT_EQ(texts[0].size(), ReadFixture("example.json").size() - ReadFixture("example.json").find("\t\"content\""));
}

TEST_F(TextWriterTest, ValueTexts)
{
	// Any byte other than zero is true, not just 1.
	const UInt8 boolTwo = 2;
	const Char charMinusOne = -1;
	const UInt uint64Max = std::numeric_limits<UInt>::max();
	const Int int64Min = std::numeric_limits<Int>::min();
	// Paired by index with the texts below. Whole numbers keep ".0"; 1e20 is still written out,
	// 1e21 takes an exponent; 1e-6 is written out, 1e-7 is not. Neither the negative zero nor the
	// negative infinity shows its sign.
	const Float64 floats[] = {0.0, -0.0, 1e21, 1e20, 1e-6, 1e-7, 1.5e-7, 12.34, 1500, std::nan(""), HUGE_VAL, -HUGE_VAL, -2.5};
	const char* floatTexts[] = {"0.0", "0.0", "1e21", "100000000000000000000.0", "0.000001", "1e-7", "1.5e-7", "12.34", "1500.0", "nan", "inf",
		"inf", "-2.5"};
	// Widened to Float64 before it becomes text, so the digits are those of the nearest Float32
	// and not "0.1".
	const Float32 tenth = 0.1F;
	const DataType* noType = nullptr;
	const Int intMinusTwo = -2;
	const UInt uintThree = 3;
	const Float64 floatOneHalf = 1.5;
	// Characters are written as the decimal number of their code: 0x263A is 9786 and 0x1F600 is
	// 128512.
	const UInt16 smiley = 0x263A;
	const UInt32 grinning = 0x1F600;
	const struct
	{
		const DataType* _type;
		const void* _value;
		const char* _text;
	} rows[] = {
		{Builtin("tarvo.Bool"), &boolTwo, "true"},
		{Builtin("tarvo.Char"), &charMinusOne, "-1"},
		{Builtin("tarvo.UInt64"), &uint64Max, "18446744073709551615"},
		{Builtin("tarvo.Int64"), &int64Min, "-9223372036854775808"},
		{Builtin("tarvo.Float32"), &tenth, "0.10000000149011612"},
		{GetFixedDataType(FIXEDTYPE::DATATYPE), &noType, "\"\""},
		{Builtin("tarvo.Int"), &intMinusTwo, "-2"},
		{Builtin("tarvo.UInt"), &uintThree, "3"},
		{Builtin("tarvo.Float"), &floatOneHalf, "1.5"},
		{Builtin("tarvo.Utf16Char"), &smiley, "9786"},
		{Builtin("tarvo.Utf32Char"), &grinning, "128512"},
	};
	for (const auto& row : rows)
		EXPECT_EQ(Json(row._type, row._value), JsonAround(row._text)) << row._type->GetId().GetCString();
	for (size_t i = 0; i < std::size(floats); ++i)
		EXPECT_EQ(Json(Builtin("tarvo.Float64"), &floats[i]), JsonAround(floatTexts[i])) << floatTexts[i];
	const DataType* int32Type = Builtin("tarvo.Int32");
	// The value of a type is a pointer to it, so the address of the pointer is passed. The text is
	// the type's id; a null pointer gave an empty text above.
	EXPECT_EQ(Json(GetFixedDataType(FIXEDTYPE::DATATYPE), &int32Type), JsonAround("\"tarvo.Int32\""));
	EXPECT_EQ(Xml(Builtin("tarvo.Utf32Char"), &grinning), XmlAround("<content>128512</content>"));
}

// JSON replaces the quote and the backslash, XML the five characters of its predefined entities.
// Line breaks, TABs and the control character go through unchanged in both. A text that already
// reads "&lt;" becomes "&amp;lt;", so it is not mistaken for an escaped "<".
TEST_F(TextWriterTest, TextsAreEscapedForTheirFormat)
{
	const struct
	{
		const char* _text;
		const char* _json;
		const char* _xml;
	} rows[] = {
		{"a\"b\\c", "\"a\\\"b\\\\c\"", "\"a&quot;b\\c\""},
		{"&lt;<>'", "\"&lt;<>'\"", "\"&amp;lt;&lt;&gt;&apos;\""},
		{"l\nt\t\x01", "\"l\nt\t\x01\"", "\"l\nt\t\x01\""},
		{"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\"", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
		{"{", "\"{\"", "\"{\""},
	};
	for (const auto& row : rows)
	{
		String* text = Text(row._text);
		EXPECT_EQ(Json(GetStringDataType(), &text), JsonAround(row._json)) << row._text;
		EXPECT_EQ(Xml(GetStringDataType(), &text), XmlAround(std::string("<content>") + row._xml + "</content>")) << row._text;
	}
	// An Id is written as a text too and passes through the same escaping.
	const Id id("a\"b");
	EXPECT_EQ(Json(Builtin("tarvo.Id"), &id), JsonAround("\"a\\\"b\""));
}

// Each character replaced on its own, as the formats define it.
std::string Escaped(const std::string& text, Bool xml)
{
	// Walks the source once and never looks at what it has added, so the "&" of an inserted entity
	// is not replaced again. Both formats keep the surrounding quotes, which are added here and
	// not escaped.
	std::string escaped = "\"";
	for (const char c : text)
		if (!xml && (c == '\\' || c == '"'))
			escaped += std::string("\\") + c;
		else if (xml && c == '&')
			escaped += "&amp;";
		else if (xml && c == '<')
			escaped += "&lt;";
		else if (xml && c == '>')
			escaped += "&gt;";
		else if (xml && c == '\'')
			escaped += "&apos;";
		else if (xml && c == '"')
			escaped += "&quot;";
		else
			escaped += c;
	return escaped + "\"";
}

// Compares the writer with the character by character Escaped for many lengths and positions, so
// any batching of unchanged runs must give the same text.
TEST_F(TextWriterTest, ReplacementsAtTheEdgesOfRunsAndOfTheLineBuffer)
{
	// Lengths around the 256 characters a line holds inline and the steps it
	// grows by, with replaced characters first, last, in a row and where a
	// replacement crosses the step.
	for (const size_t length : {size_t(1), size_t(2), size_t(254), size_t(255), size_t(256), size_t(257), size_t(511), size_t(512), size_t(513)})
		for (const char special : {'"', '\\', '&', '<', '\''})
			for (const std::vector<size_t>& places : std::vector<std::vector<size_t>>{{0}, {length - 1}, {0, length - 1}, {length / 2, length / 2 + 1},
					 {length > 250 ? size_t(250) : 0, length > 253 ? size_t(253) : 0}})
			{
				std::string text(length, 'a');
				// The guard is for short texts: with length 1 the middle pair is 0 and 1, and 1
				// lies past the end.
				for (const size_t place : places)
					if (place < length)
						text[place] = special;
				// A control character that neither format replaces. From length 4 on, none of the
				// places above is index 1, so it never overwrites a special one.
				if (length > 3)
					text[1] = '\x7F';
				String* string = Text(text);
				EXPECT_EQ(Json(GetStringDataType(), &string), JsonAround(Escaped(text, false))) << length << ' ' << special << ' ' << places[0];
				EXPECT_EQ(Xml(GetStringDataType(), &string), XmlAround("<content>" + Escaped(text, true) + "</content>"))
					<< length << ' ' << special << ' ' << places[0];
			}
	// Non-ASCII characters next to replaced ones, over the inline length.
	std::string wide;
	// Characters of two, three and four bytes take turns, each followed by a replaced candidate.
	// The 200 characters grow to 267 in JSON, where the quote and backslash double, and to 502 in
	// XML, where the quote and ampersand become entities.
	for (int i = 0; i < 100; ++i)
		wide += i % 3 == 0 ? "\xC3\xA9\"" : i % 3 == 1 ? "\xE2\x98\xBA&" : "\xF0\x9F\x98\x80\\";
	String* string = Text(wide);
	EXPECT_EQ(Json(GetStringDataType(), &string), JsonAround(Escaped(wide, false)));
	EXPECT_EQ(Xml(GetStringDataType(), &string), XmlAround("<content>" + Escaped(wide, true) + "</content>"));
}

TEST_F(TextWriterTest, IntegersOfEveryDigitCount)
{
	// Both sides of every power of ten, and the ends of the ranges.
	std::vector<UInt> magnitudes = {0, std::numeric_limits<UInt>::max(), UInt(std::numeric_limits<Int>::max()),
		UInt(std::numeric_limits<Int>::max()) + 1};
	// Ends safely: after 10^18 the power becomes 10^19, which still fits in 64 unsigned bits and
	// fails the condition. For power 1 the neighbours are 0, 1 and 2.
	for (UInt power = 1; power <= 1000000000000000000ULL; power *= 10)
		for (const UInt near : {power - 1, power, power + 1})
			magnitudes.push_back(near);
	// The first number of twenty digits, which the loop stops short of.
	magnitudes.push_back(10000000000000000000ULL);
	for (const UInt magnitude : magnitudes)
	{
		EXPECT_EQ(Json(Builtin("tarvo.UInt64"), &magnitude), JsonAround(std::to_string(magnitude))) << magnitude;
		// Larger magnitudes have no negative counterpart in Int64; the bound 2^63 itself does, as
		// the smallest value.
		if (magnitude <= UInt(std::numeric_limits<Int>::max()) + 1)
		{
			// Subtracted as unsigned, where wrapping is defined. For 2^63 the result is 2^63
			// again, which converts to the smallest Int; negating a signed value could not get
			// there.
			const Int negative = Int(0 - magnitude);
			EXPECT_EQ(Json(Builtin("tarvo.Int64"), &negative), JsonAround(std::to_string(negative))) << negative;
		}
	}
	const Int32 int32Min = std::numeric_limits<Int32>::min();
	const UInt32 uint32Max = std::numeric_limits<UInt32>::max();
	EXPECT_EQ(Json(Builtin("tarvo.Int32"), &int32Min), JsonAround("-2147483648"));
	EXPECT_EQ(Xml(Builtin("tarvo.UInt32"), &uint32Max), XmlAround("<content>4294967295</content>"));
}

// Either writer refuses all of these, even those that would harm only the other: a quote or
// backslash breaks the JSON text, "--" or ">" the XML comment. A document can therefore change its
// format without changing its identification.
TEST_F(TextWriterTest, IdentificationsThatWouldBreakEitherFormatAreRefused)
{
	const Int32 five = 5;
	for (const char* identification : {"a\"b", "a\\b", "a>b", "a--b", "a b", "a\tb"})
		for (ObjectDeclaration* format : {&jsonWriterFactory, &xmlWriterFactory})
		{
			OutputRecord& record = NewRecord();
			void* writer = MakeWriter(record, *format);
			const ErrorMarker error = Write(writer, Builtin("tarvo.Int32"), &five, identification);
			EXPECT_EQ(KindOf(error), KERNELERROR::ILLEGAL_ARGUMENT) << identification;
			EXPECT_EQ(Text(error), std::string("Identification ") + identification + " cannot be written as JSON or XML");
			// The refusal comes before the first line is written, so the writer still closes
			// without an error.
			EXPECT_EQ(Close(writer), nullptr);
			EXPECT_EQ(record.Bytes(), BYTE_ORDER_MARK) << "no text after the encoder's mark";
		}
	// Single hyphens, dots, underscores and digits are allowed.
	EXPECT_EQ(Json(Builtin("tarvo.Int32"), &five, "a-b.c_1"), std::string(BYTE_ORDER_MARK) +
		"{\n\t\"identification\": \"a-b.c_1\",\n\t\"content\": 5\n}\n");
}

// The second Write fails without touching what the first one produced: the writer still closes
// cleanly and the bytes are exactly the first document.
TEST_F(TextWriterTest, ASecondDocumentIsRefused)
{
	const Int32 five = 5;
	OutputRecord& record = NewRecord();
	void* writer = MakeWriter(record, jsonWriterFactory);
	ASSERT_EQ(Write(writer, Builtin("tarvo.Int32"), &five, "x"), nullptr);
	const ErrorMarker again = Write(writer, Builtin("tarvo.Int32"), &five, "x");
	EXPECT_EQ(KindOf(again), KERNELERROR::ILLEGAL_STATE);
	EXPECT_EQ(Text(again), "Only one Write allowed at the top level");
	EXPECT_EQ(Close(writer), nullptr);
	EXPECT_EQ(record.Bytes(), JsonAround("5"));
}

// Calls the operations directly on a writer with no Write in progress. WriteData answers that it
// is not implemented and Flush succeeds. The three describing calls need the setup that a Write
// makes and must return an error without it, even with null helpers.
TEST_F(TextWriterTest, TheNeutralOperations)
{
	void* writer = MakeWriter(NewRecord(), xmlWriterFactory);
	const ErrorMarker data = CallObjectFunction<DataFormatBaseWriterMethods::WriteDataMethod, ErrorMarker>(writer,
		dataFormatBaseWriterInterfaceDeclaration, DataFormatBaseWriterMethods::WRITE_DATA, ErrorMarker(nullptr), "x", Int(1), Int(1));
	EXPECT_EQ(Text(data), "<net.tarvo.error.FunctionNotImplementedErrorImpl>");
	const ErrorMarker flushed = CallObjectFunction<DataFormatBaseWriterMethods::FlushMethod, ErrorMarker>(writer,
		dataFormatBaseWriterInterfaceDeclaration, DataFormatBaseWriterMethods::FLUSH, PrivateGetNullReturnError(3));
	EXPECT_EQ(flushed, nullptr);
	const ErrorMarker described = CallObjectFunction<DescribeElementMethod, ErrorMarker>(writer, dataSerializeInterfaceDeclaration,
		DATASERIALIZEMETHOD::DESCRIBE_ELEMENT, PrivateGetNullReturnError(3), "a", Builtin("tarvo.Int32"), Int(0), nullptr, UInt32(0), UInt(0),
		UInt(0));
	EXPECT_EQ(Text(described), "DescribeElement setup missing");
	const ErrorMarker helper = CallObjectFunction<PrepareHelperClassMethod, ErrorMarker>(writer, dataSerializeInterfaceDeclaration,
		DATASERIALIZEMETHOD::PREPARE_HELPER_CLASS, PrivateGetNullReturnError(3), HelperFactory(nullptr), HelperDeleter(nullptr), HelperHook(nullptr),
		HelperHook(nullptr), UInt32(0));
	EXPECT_EQ(Text(helper), "PrepareHelperClass setup missing");
	const ErrorMarker defaults = CallObjectFunction<RegisterDefaultsMethod, ErrorMarker>(writer, dataSerializeInterfaceDeclaration,
		DATASERIALIZEMETHOD::REGISTER_DEFAULTS, PrivateGetNullReturnError(3), HelperFactory(nullptr), HelperDeleter(nullptr));
	EXPECT_EQ(Text(defaults), "RegisterDefaults setup missing");
	for (const ErrorMarker error : {described, helper, defaults})
		EXPECT_EQ(KindOf(error), KERNELERROR::ILLEGAL_STATE);
}

// The copy fails in two visible ways: the result has no object and carries an error, and a message
// goes to the standard output.
TEST_F(TextWriterTest, CopyingAWriterIsNotImplemented)
{
	void* writer = MakeWriter(NewRecord(), jsonWriterFactory);
	// Begins before the clone to catch its message and is finished before the checks, so that
	// their own output is not swallowed.
	testkit::StdoutCapture capture;
	const CreatedObject copy = CloneObject(writer);
	const std::string text = capture.Finish();
	EXPECT_EQ(copy._object, nullptr);
	EXPECT_EQ(Text(copy._error), "<net.tarvo.error.FunctionNotImplementedErrorImpl>");
	EXPECT_NE(text.find("has members, but CopyFrom is not implemented!"), std::string::npos) << text;
}

TEST_F(TextWriterTest, ClosingGivesTheCloseErrorBeforeTheFlushError)
{
	const Int32 five = 5;
	OutputRecord& record = NewRecord();
	void* writer = MakeWriter(record, jsonWriterFactory);
	ASSERT_EQ(Write(writer, Builtin("tarvo.Int32"), &five, "x"), nullptr);
	// Set after the successful Write, so the close is the only step that can fail.
	record._failClose = true;
	EXPECT_NE(Close(writer), nullptr);
	// The stream is closed once and the character writer is gone although the close failed. The
	// document had already reached the record and stays whole.
	EXPECT_EQ(record._closes, 1);
	EXPECT_EQ(FindTextWriter(writer)->_output, nullptr) << "the character writer is released";
	EXPECT_EQ(record.Bytes(), JsonAround("5"));
}

TEST_F(TextWriterTest, AFailingStreamEndsTheDocumentWithItsError)
{
	const Int32 five = 5;
	OutputRecord& record = NewRecord();
	// Makes the very first write to the stream fail, the one that would carry the byte order mark
	// as well; it is set before the writer exists.
	record._failingWrite = 0;
	void* writer = MakeWriter(record, xmlWriterFactory);
	const ErrorMarker written = Write(writer, Builtin("tarvo.Int32"), &five, "x");
	const ErrorMarker closed = Close(writer);
	// Also gives the comparison below its meaning: with a null error here, two successes would
	// count as a match.
	ASSERT_NE(record._writeError, nullptr) << "the document reached the stream";
	// Lines go out in batches: the failure surfaces when the document ends
	// or at the flush of the close, once.
	EXPECT_EQ(written ? written : closed, record._writeError);
	// The error may come from Write or from Close, but not from both, so a caller does not see one
	// failure twice.
	EXPECT_TRUE(written == nullptr || closed == nullptr) << Text(written) << " / " << Text(closed);
	EXPECT_EQ(record._closes, 1);
	// Released here, not by the fixture: its release must not write either.
	_writers.erase(std::find(_writers.begin(), _writers.end(), writer));
	// The writer was taken off the fixture's list first, or it would be released twice. The record
	// is read after the release because the release itself might try to write what was left over.
	ReleaseObjectRef(writer);
	EXPECT_EQ(record.Bytes(), "") << "nothing written again after the failure";
}

} // namespace
} // namespace tarvo::documenttest::texttest
