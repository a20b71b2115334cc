// The JSON and XML document readers of the "json" and "xml" factories: their
// tokens, the document's header, values of every simple type, members found
// by name, references, skipped values and their errors.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "binaryreaderfixture.h"
#include "containerdoubles.h"
#include "implementation/datatypes/dataregistration.h"
#include "implementation/documents/datareader_json_impl.h"
#include "implementation/documents/serializedmembers.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/strings/xstring_valuetypes.h"
#include "tarvo/array.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/data.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/parametrictype.h"
#include "tarvo/stringrecord.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo::documenttest::textreadertest
{
namespace
{

// Runs small JSON and XML documents through the readers made by the two factories and checks the
// values read, the tokens and the error texts. Each test describes a local struct through a
// Describe function, which the serializer calls to learn the members, their types and offsets.
// Read then builds a reader on the text and returns either "<success>" or the error's text.
// Several Describe functions take types from globals, so a test has to set these before it reads.
ErrorMarker Describe(DataSerializer* stream, const char* name, const DataType* type, Int offset, UInt32 flags = 0)
{
	return DescribeMember(stream, {name, type, offset, nullptr, flags});
}

std::string Json(const std::string& content, const char* identification = "x")
{
	return std::string("{\"identification\":\"") + identification + "\",\"content\":" + content + "}";
}

// Writes the identification as a comment between the declaration and the root element, where the
// XML reader looks for it.
std::string Xml(const std::string& content, const char* identification = "x")
{
	return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><!--identification=") + identification + "--><root><content>" + content +
		"</content></root>";
}

Bool EndsWith(const std::string& text, const std::string& end)
{
	// The length is compared first, because the subtraction would wrap around for a text shorter
	// than its end.
	return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One member "v" of the type the test sets, in 16 bytes.
const DataType* valueType = nullptr;

// Zeroed raw storage that can take any of the tested simple types or a string pointer, so one
// described struct serves for each row.
struct Value
{
	alignas(8) UInt8 _bytes[16];
};

// Takes the member's type from the global at the time of the call, so a test can change valueType
// between reads without making a new holder type.
ErrorMarker DescribeValue(const DataType*, DataSerializer* stream)
{
	return Describe(stream, "v", valueType, 0);
}

// "Aa" and "BB" share their name hash.
struct Pair
{
	Int32 _aa;
	Int32 _b;
};

// Stops at the first error. Carrying on would hide it behind the result of the second member.
ErrorMarker DescribePair(const DataType*, DataSerializer* stream)
{
	if (const ErrorMarker error = Describe(stream, "Aa", GetBuiltinDataType(BUILTIN_INT32_INDEX), offsetof(Pair, _aa)))
		return error;
	return Describe(stream, "b", GetBuiltinDataType(BUILTIN_INT32_INDEX), offsetof(Pair, _b));
}

class TextReaderTest : public BinaryReaderFixture
{
protected:
	std::string Read(const std::string& text, const DataType* type, void* value, ObjectDeclaration& format = jsonReaderFactory,
		const char* identifier = "x")
	{
		return ReadAll(text, type, value, Int(1) << 30, identifier, format);
	}

	// The tokens of the text, the texts of strings and numbers in brackets,
	// up to the end or the first error.
	std::string Tokens(const std::string& text, ObjectDeclaration& format)
	{
		// Works on the token level with no value type, so a row can hold a fragment that is not a
		// whole document.
		void* object = MakeReader(NewInput(text), nullptr, format);
		TextReader* reader = object ? FindTextReader(object) : nullptr;
		if (!reader)
			return "<no reader>";
		std::string tokens;
		// The limit of 100 tokens keeps a reader that does not reach the end of the file from
		// hanging the test.
		for (int i = 0; i < 100; ++i)
		{
			const Result<JSON_SYMBOL> token = reader->CurrentToken();
			// The tokens before the error stay in the result, so a row also checks how far the
			// reader came.
			if (token._error)
				return tokens + Text(token._error);
			if (token._value == JSON_SYMBOL::ENDOFFILE)
				break;
			tokens += GetJsonSymbolName(token._value);
			if (token._value == JSON_SYMBOL::STRING || token._value == JSON_SYMBOL::NUMBER)
			{
				TokenText content;
				EXPECT_EQ(reader->CurrentText(content), nullptr);
				tokens += std::string("(") + content.Get() + ")";
			}
			tokens += " ";
			if (const ErrorMarker error = reader->AdvanceToken())
				return tokens + Text(error);
		}
		return tokens;
	}
};

TEST_F(TextReaderTest, XmlTagsGiveTheTokensOfTheEquivalentJson)
{
	// The root's name is dropped, and a child's name becomes a string followed by a colon. Inside
	// an element of type "array" the children's names are dropped too, so <i>1</i><j>2</j> gives
	// NUMBER(1) COMMA NUMBER(2). Commas and colons do not occur in the XML text; the reader
	// supplies them.
	const struct
	{
		const char* _text;
		const char* _tokens;
	} rows[] = {
		{"<root><content><a>1</a><b>\"x\"</b></content></root>",
			"STRUCT_OPEN STRING(content) COLON STRUCT_OPEN STRING(a) COLON NUMBER(1) COMMA STRING(b) COLON STRING(x) STRUCT_CLOSE STRUCT_CLOSE "},
		{"<e/>", "STRUCT_OPEN STRUCT_CLOSE "},
		{"<e type=\"array\"/>", "ARRAY_OPEN ARRAY_CLOSE "},
		{"<e type=\"array\"><i>1</i><j>2</j></e>", "ARRAY_OPEN NUMBER(1) COMMA NUMBER(2) ARRAY_CLOSE "},
		{"<e><t>true</t><f>false</f></e>", "STRUCT_OPEN STRING(t) COLON NUMBER(true) COMMA STRING(f) COLON NUMBER(false) STRUCT_CLOSE "},
		{"<e></e>", "STRUCT_OPEN STRUCT_CLOSE "},
		{"<e><!-- only a comment --></e>", "STRUCT_OPEN STRUCT_CLOSE "},
		{"<e>word</e>", "XML reader (line 1): Expected '<'"},
		{"<e a=\"1\" b=\"2\">", "XML reader (line 1): Expected '>'"},
		{"<e>\n<content>1</contnt>", "STRUCT_OPEN STRING(content) COLON NUMBER(1) XML reader (line 2): Illegal node mismatch: 'content' and 'contnt'"},
		{"</x>", "XML reader (line 1): Illegal node mismatch: '' and 'x'"},
		{"<!-?x-->", "XML reader (line 1): Comment doesn't start with '<!--'"},
		{"<!--->", "XML reader (line 1): Comment doesn't end with '-->'"},
		{"<!--x->", "XML reader (line 1): Comment doesn't end with '-->'"},
	};
	for (const auto& row : rows)
		EXPECT_EQ(Tokens(row._text, xmlReaderFactory), row._tokens) << row._text;
}

TEST_F(TextReaderTest, JsonSymbolsMapOneToOne)
{
	// The words true and false arrive as NUMBER tokens with their text, and a line comment
	// produces no token. The word null and single quotes are errors, reported with the line on
	// which they stand.
	const struct
	{
		const char* _text;
		const char* _tokens;
	} rows[] = {
		{"{\"a\": [1, true, false],\n // note\n \"b\": \"x\"}",
			"STRUCT_OPEN STRING(a) COLON ARRAY_OPEN NUMBER(1) COMMA NUMBER(true) COMMA NUMBER(false) ARRAY_CLOSE COMMA STRING(b) COLON STRING(x) "
			"STRUCT_CLOSE "},
		{"{\"a\": null}", "STRUCT_OPEN STRING(a) COLON JSON reader (line 1): Illegal character or symbol"},
		{"{\n\"a\": 'x'}", "STRUCT_OPEN STRING(a) COLON JSON reader (line 2): Illegal character or symbol"},
	};
	for (const auto& row : rows)
		EXPECT_EQ(Tokens(row._text, jsonReaderFactory), row._tokens) << row._text;
}

TEST_F(TextReaderTest, PeekingLeavesTheCurrentTokenAsItWas)
{
	for (ObjectDeclaration* format : {&jsonReaderFactory, &xmlReaderFactory})
	{
		// Both texts have the same tokens, so one sequence of checks serves both formats. In XML
		// the colon that is peeked at has no character of its own in the text.
		const std::string text = format == &jsonReaderFactory ? "{\"a\":{}}" : "<r><a/></r>";
		TextReader* reader = FindTextReader(MakeReader(NewInput(text), nullptr, *format));
		ASSERT_NE(reader, nullptr);
		EXPECT_EQ(reader->CurrentToken()._value, JSON_SYMBOL::STRUCT_OPEN);
		ASSERT_EQ(reader->AdvanceToken(), nullptr);
		EXPECT_EQ(reader->CurrentToken()._value, JSON_SYMBOL::STRING);
		TokenText before;
		ASSERT_EQ(reader->CurrentText(before), nullptr);
		// Finding the next token means reading ahead, so the reader has to keep the current token
		// and its text aside. The checks after it cover both.
		const Result<JSON_SYMBOL> next = reader->PeekFollowingToken();
		ASSERT_EQ(next._error, nullptr) << Text(next._error);
		EXPECT_EQ(next._value, JSON_SYMBOL::COLON);
		EXPECT_EQ(reader->CurrentToken()._value, JSON_SYMBOL::STRING);
		TokenText after;
		ASSERT_EQ(reader->CurrentText(after), nullptr);
		EXPECT_STREQ(after.Get(), "a");
		EXPECT_STREQ(before.Get(), "a");
		// Advancing now has to deliver the colon that was peeked at, not the token behind it.
		ASSERT_EQ(reader->AdvanceToken(), nullptr);
		EXPECT_EQ(reader->CurrentToken()._value, JSON_SYMBOL::COLON);
	}
}

TEST_F(TextReaderTest, TheHeaderMustNameTheDocument)
{
	const DataType* int32 = GetBuiltinDataType(BUILTIN_INT32_INDEX);
	const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
	// In JSON the identification and then the content have to come as the first members. In XML
	// the declaration and the identification comment are checked, while the root may have any
	// name. The last row leaves out the root's end tag, so the end of the text arrives where
	// STRUCT_CLOSE is expected.
	const struct
	{
		const char* _name;
		std::string _text;
		ObjectDeclaration& _format;
		const char* _result;
	} rows[] = {
		{"json", "{\"identification\":\"id\",\"content\":5}", jsonReaderFactory, "<success>"},
		{"json without identification", "{\"content\":5}", jsonReaderFactory, "Illegal file header"},
		{"json of another identifier", "{\"identification\":\"other\",\"content\":5}", jsonReaderFactory, "Wrong file header"},
		{"json without content", "{\"identification\":\"id\",\"other\":5}", jsonReaderFactory, "Illegal file header"},
		{"json without colon", "{\"identification\" \"id\"}", jsonReaderFactory, "JSON reader (line 1): Illegal symbol: STRING, expected COLON"},
		{"xml", declaration + "\n<!--identification=id-->\n<anything><content>5</content></anything>", xmlReaderFactory, "<success>"},
		{"xml of version 2.0", "<?xml version=\"2.0\" encoding=\"UTF-8\"?><!--identification=id--><r><content>5</content></r>",
			xmlReaderFactory, "Illegal file header - no XML file"},
		{"xml without identification", declaration + "<r><content>5</content></r>", xmlReaderFactory, "Illegal or wrong file header"},
		{"xml of another identifier", declaration + "<!--identification=other--><r><content>5</content></r>", xmlReaderFactory,
			"Illegal or wrong file header"},
		{"xml with a mismatched end tag", declaration + "\n<!--identification=id-->\n<root><content>5</contnt></root>", xmlReaderFactory,
			"XML reader (line 3): Illegal node mismatch: 'content' and 'contnt'"},
		{"xml without colon", declaration + "<!--identification=id--><r><content>5</content>", xmlReaderFactory,
			"JSON reader (line 1): Illegal symbol: ENDOFFILE, expected STRUCT_CLOSE"},
	};
	for (const auto& row : rows)
	{
		Int32 value = 0;
		EXPECT_EQ(Read(row._text, int32, &value, row._format, "id"), row._result) << row._name;
		if (std::string(row._result) == "<success>")
		{
			EXPECT_EQ(value, 5) << row._name;
		}
	}
	void* reader = MakeReader(NewInput(Json("5")), nullptr, jsonReaderFactory);
	Int32 value = 0;
	EXPECT_EQ(Text(ReadInto(reader, int32, &value, "x")), "<success>");
	// A reader serves one document: the second read on the same object is refused although the
	// first one succeeded.
	EXPECT_EQ(Text(ReadInto(reader, int32, &value, "x")), "Only one Read allowed at the top level");
}

TEST_F(TextReaderTest, SimpleValuesAreCheckedAgainstTheirType)
{
	const DataType& holder = Type("t.V", sizeof(Value), &DescribeValue);
	const struct
	{
		const char* _type;
		const char* _content;
		const char* _result;
		// Expected bytes of the value as an unsigned number. The Char -128 is 0x80 here and not a
		// sign-extended number, because just the type's own size is compared.
		UInt _bits;
	} rows[] = {
		{"tarvo.Char", "127", "<success>", 127},
		{"tarvo.Char", "-128", "<success>", 0x80},
		{"tarvo.Char", "128", "Value out of range", 0},
		{"tarvo.Char", "-129", "Value out of range", 0},
		{"tarvo.UChar", "255", "<success>", 255},
		{"tarvo.UChar", "256", "Value out of range", 0},
		{"tarvo.Bool", "true", "<success>", 1},
		{"tarvo.Bool", "false", "<success>", 0},
		{"tarvo.Bool", "1", "Expected 'true' or 'false'", 0},
		{"tarvo.Float32", "1e39", "Value out of range", 0},
		{"tarvo.Float32", "3.4028234663852886e38", "<success>", 0x7F7FFFFF},
		{"tarvo.Int64", "-9223372036854775808", "<success>", 0x8000000000000000},
		{"tarvo.Int32", "2147483648", "Value out of range", 0},
		{"tarvo.Int32", "\"x\"", "Expected no string", 0},
		{"tarvo.Int32", "true", "", 0},
		{"tarvo.Int", "-9223372036854775808", "<success>", 0x8000000000000000},
		{"tarvo.Int", "\"5\"", "Expected no string", 0},
		{"tarvo.UInt", "18446744073709551615", "<success>", 0xFFFFFFFFFFFFFFFF},
		{"tarvo.Float", "1500.0", "<success>", 0x4097700000000000},
		{"tarvo.Utf16Char", "65535", "<success>", 0xFFFF},
		{"tarvo.Utf16Char", "65536", "Value out of range", 0},
		{"tarvo.Utf32Char", "4294967295", "<success>", 0xFFFFFFFF},
		{"tarvo.Utf32Char", "4294967296", "Value out of range", 0},
	};
	for (const auto& row : rows)
	{
		valueType = Builtin(row._type);
		// Number rules are shared by both formats, so each row runs through both and differs just
		// in the wrapping and in the reader's name in the error.
		for (ObjectDeclaration* format : {&jsonReaderFactory, &xmlReaderFactory})
		{
			const Bool json = format == &jsonReaderFactory;
			const std::string content = std::string(json ? "{\"v\":" : "<v>") + row._content + (json ? "}" : "</v>");
			Value value{};
			const std::string result = Read(json ? Json(content) : Xml(content), &holder, &value, *format);
			const std::string where = std::string(row._type) + " " + row._content + (json ? " json" : " xml");
			if (std::string(row._result) == "<success>")
			{
				EXPECT_EQ(result, "<success>") << where;
				UInt bits = 0;
				// Copies as many bytes as the type has into a zeroed word, so on a little-endian
				// machine the upper bits are zero and the result can be compared with _bits.
				memcpy(&bits, value._bytes, size_t(valueType->_size));
				EXPECT_EQ(bits, row._bits) << where;
			}
			else
			{
				EXPECT_NE(result, "<success>") << where;
				// The reader puts its name and the line before the message, so the row gives the
				// end of the text. An empty _result fits any text and stands for a failure whose
				// wording is not checked.
				EXPECT_TRUE(EndsWith(result, row._result)) << where << ": " << result;
				if (row._result[0])
				{
					// rfind with position 0 can match at the start only, which makes this a test
					// for a prefix.
					EXPECT_EQ(result.rfind(json ? "JSON reader (line 1): " : "XML reader (line 1): ", 0), 0U) << where << ": " << result;
				}
			}
		}
	}
	valueType = GetStringDataType();
	Value text{};
	EXPECT_TRUE(EndsWith(Read(Json("{\"v\":5}"), &holder, &text), "Expected no number"));
}

TEST_F(TextReaderTest, XmlCharacterReferencesAreDecodedOnce)
{
	valueType = GetStringDataType();
	const DataType& holder = Type("t.V", sizeof(Value), &DescribeValue);
	// "&amp;#65;" becomes "&#65;" and not "A", because the result of decoding is not decoded
	// again. References that name no valid character stay as written: 0xD800 is a surrogate,
	// 1114112 is 0x110000 and so one above the last code point, and 0 is refused as well.
	const struct
	{
		const char* _written;
		const char* _xml;
	} rows[] = {
		{"a&lt;b", "a<b"},
		{"&#65;&#x42;", "AB"},
		{"&#zz;", "&#zz;"},
		{"&amp;#65;", "&#65;"},
		{"&quot;&apos;&gt;", "\"'>"},
		{"&#xD800;&#1114112;&#0;&unknown;&", "&#xD800;&#1114112;&#0;&unknown;&"},
		{"&#x1F600;", "\xF0\x9F\x98\x80"},
	};
	for (const auto& row : rows)
		for (ObjectDeclaration* format : {&jsonReaderFactory, &xmlReaderFactory})
		{
			const Bool json = format == &jsonReaderFactory;
			const std::string quoted = std::string("\"") + row._written + "\"";
			Value value{};
			ASSERT_EQ(Read(json ? Json("{\"v\":" + quoted + "}") : Xml("<v>" + quoted + "</v>"), &holder, &value, *format), "<success>")
				<< row._written;
			// The string member lies at offset 0 of the holder, so the first bytes of the value
			// are its pointer.
			String*& text = *reinterpret_cast<String**>(value._bytes);
			// The same text is read through JSON, where character references mean nothing and have
			// to come back unchanged.
			EXPECT_EQ(TakeUtf8(text), json ? row._written : row._xml) << row._written;
		}
}

TEST_F(TextReaderTest, MembersAreFoundByHashAndName)
{
	const DataType& pair = Type("t.Pair", sizeof(Pair), &DescribePair);
	const struct
	{
		const char* _content;
		const char* _result;
		// The struct's content after the read, also for rows that fail: members read before the
		// error keep their new value, as in {1, 0} for a second "Aa".
		Pair _read;
	} rows[] = {
		{"{\"b\":2,\"Aa\":1}", "<success>", {1, 2}},
		{"{\"BB\":7,\"b\":2}", "<success>", {0, 2}},
		{"{\"zz\":{\"q\":[1,{\"r\":[]},\"s\"]},\"Aa\":3}", "<success>", {3, 0}},
		{"{}", "<success>", {0, 0}},
		{"{\"Aa\":1,\"Aa\":2}", "JSON reader (line 1): Member Aa appears twice", {1, 0}},
		{"{\"Aa\":1 \"b\":2}", "JSON reader (line 1): Expected comma", {1, 0}},
		{"{\"Aa\":1,5}", "JSON reader (line 1): Expected string", {1, 0}},
		{"{\"Aa\":[1]}", "JSON reader (line 1): Expected no '{'", {0, 0}},
		{"{\"Aa\":,}", "JSON reader (line 1): Expected '{', '[', string or number", {0, 0}},
	};
	for (const auto& row : rows)
	{
		// Starts at zero so that a member the document leaves out can be told from one that was
		// read. "BB" has the hash of "Aa" but another name, so it has to be skipped and leave _aa
		// at 0.
		Pair read{0, 0};
		EXPECT_EQ(Read(Json(row._content), &pair, &read), row._result) << row._content;
		EXPECT_EQ(read._aa, row._read._aa) << row._content;
		EXPECT_EQ(read._b, row._read._b) << row._content;
	}
}

TEST_F(TextReaderTest, NestingStopsAtTheSharedLimit)
{
	const DataType& pair = Type("t.Pair", sizeof(Pair), &DescribePair);
	// 300 levels exceed the limit of 256. They stand under the unknown member "zz", which shows
	// that skipping a value obeys the limit too.
	const std::string deep = std::string(300, '[') + std::string(300, ']');
	Pair read{0, 0};
	const std::string json = Read(Json("{\"zz\":" + deep + "}"), &pair, &read);
	EXPECT_EQ(json.rfind("JSON reader (line 1): Nesting deeper than 256 levels at ", 0), 0U) << json;
	std::string elements;
	// The elements are not closed: the limit has to stop the reader before it could notice the
	// missing end tags.
	for (int i = 0; i < 300; ++i)
		elements += "<e>";
	const std::string xml = Read(Xml("<zz>" + elements), &pair, &read, xmlReaderFactory);
	EXPECT_EQ(xml.rfind("XML reader (line 1): Nesting deeper than 256 levels at ", 0), 0U) << xml;
}

// A map of Int16 to Int32, an owned Int32, a Data and a set of Pairs.
using Map = PairsMap<Int16, Int32>;
using PairSet = PairsMap<Pair, Int32>;

// One member for each form of storage: a map and a set reached through access functions, a pointer
// owned by the struct, and a Data that carries its own type.
struct Containers
{
	Map::Pairs _map;
	Int32* _owned;
	Data _data;
	PairSet::Pairs _set;
};

const DataType* pairType = nullptr;

ErrorMarker DescribeContainers(const DataType*, DataSerializer* stream)
{
	// A map is described by two calls with the same name. The first gives the value type, the
	// offset and the access function, the second the key type. The chained conditionals keep the
	// first error and skip the calls after it.
	ErrorMarker error = DescribeMember(stream, {"m", GetBuiltinDataType(BUILTIN_INT32_INDEX), offsetof(Containers, _map), Map::AccessFunction(),
											   DESCRIBEFLAGS::MAP});
	error = error ? error : DescribeMember(stream, {"m", Builtin("tarvo.Int16"), 0, nullptr, DESCRIBEFLAGS::MAP});
	error = error ? error : Describe(stream, "p", GetBuiltinDataType(BUILTIN_INT32_INDEX), offsetof(Containers, _owned), DESCRIBEFLAGS::POINTER);
	error = error ? error : Describe(stream, "d", GetBuiltinDataType(BUILTIN_DATA_INDEX), offsetof(Containers, _data));
	return error ? error : DescribeMember(stream, {"s", pairType, offsetof(Containers, _set), PairSet::AccessFunction(), DESCRIBEFLAGS::SET});
}

// Needed to compare the set's elements with the expected pairs.
Bool operator==(const Pair& a, const Pair& b)
{
	return a._aa == b._aa && a._b == b._b;
}

TEST_F(TextReaderTest, ContainersPointersAndDataValues)
{
	// Set before the containers are read, because DescribeContainers takes the set's element type
	// from this global.
	pairType = &Registered("t.Pair", sizeof(Pair), &DescribePair);
	const DataType& containers = Type("t.Containers", sizeof(Containers), &DescribeContainers);
	const DataType* int32 = GetBuiltinDataType(BUILTIN_INT32_INDEX);
	const struct
	{
		const char* _name;
		const char* _content;
		// Key and value type that the map double reports about itself. The reader compares them
		// with the described Int16 and Int32, so null or other types make the row fail even for an
		// empty map.
		const DataType* _keys;
		const DataType* _values;
		const char* _result;
	} rows[] = {
		{"pairs", "{\"m\":[1,10,2,20],\"p\":7,\"d\":{\"dataType\":\"tarvo.Int32\",\"isArray\":true,\"content\":[1,2]}}", Builtin("tarvo.Int16"),
			int32, "<success>"},
		{"an odd number of values", "{\"m\":[1,10,2]}", Builtin("tarvo.Int16"), int32,
			"JSON reader (line 1): Illegal symbol: ARRAY_CLOSE, expected COMMA"},
		{"no key type", "{\"m\":[]}", nullptr, int32, "No Key DataType."},
		{"no value type", "{\"m\":[]}", Builtin("tarvo.Int16"), nullptr, "No Value DataType,"},
		{"other types than the elements", "{\"m\":[]}", int32, int32, "Map DataType mismatch."},
		{"an empty pointer and Data", "{\"p\":{},\"d\":{}}", Builtin("tarvo.Int16"), int32, "<success>"},
		{"a Data without dataType", "{\"d\":{\"content\":1}}", Builtin("tarvo.Int16"), int32,
			"JSON reader (line 1): Illegal symbol, expected 'dataType'"},
		{"a Data without content", "{\"d\":{\"dataType\":\"tarvo.Int32\",\"value\":1}}", Builtin("tarvo.Int16"), int32,
			"JSON reader (line 1): Illegal symbol, expected 'content'"},
	};
	for (const auto& row : rows)
	{
		Map::keyType = row._keys;
		Map::valueType = row._values;
		Containers read{};
		// The pointer has an old value from the system allocator, the same one that releases the
		// result below. Reading has to deal with it: the empty pointer row expects null, and the
		// pairs row a new 7.
		auto* old = static_cast<Int32*>(systemMethodTable.Alloc(sizeof(Int32), TARVO_SOURCE_LOCATION));
		*old = 3;
		read._owned = old;
		const Int32 five = 5;
		// Filled beforehand, so that an empty "{}" has to clear the Data and not merely leave it
		// empty.
		ASSERT_EQ(read._data.Set(int32, &five), nullptr);
		EXPECT_EQ(Read(Json(row._content), &containers, &read), row._result) << row._name;
		if (std::string(row._name) == "pairs")
		{
			// Keys and values alternate in one flat array, so [1,10,2,20] gives 1 to 10 and 2 to
			// 20. With [1,10,2] the last key has no value, and the closing bracket is met where a
			// comma is expected.
			EXPECT_EQ(read._map, (Map::Pairs{{1, 10}, {2, 20}}));
			ASSERT_NE(read._owned, nullptr);
			EXPECT_EQ(*read._owned, 7);
			const DataType* held = read._data.GetType();
			// With "isArray" set, the Data holds a reference to an array of the named type and not
			// a single Int32.
			ASSERT_EQ(held, GetArrayReferenceType(int32));
			const auto* array = *static_cast<ArrayInstance* const*>(read._data.GetTypedPtr(held));
			ASSERT_EQ(array->_table->GetCount(array), 2);
			EXPECT_EQ(*static_cast<const Int32*>(array->_table->GetElement(array, 1)), 2);
		}
		if (std::string(row._name) == "an empty pointer and Data")
		{
			EXPECT_EQ(read._owned, nullptr);
			EXPECT_EQ(read._data.GetType(), nullptr);
		}
		// Frees whatever the pointer holds after the read, be it the old value or a new one.
		if (read._owned)
			systemMethodTable.Free(read._owned);
	}
	// These are static members that outlast the test, so they are cleared for the tests that
	// follow.
	Map::keyType = nullptr;
	Map::valueType = nullptr;
	// Each element anew: what a later one leaves out is not the earlier one's.
	Containers read{};
	EXPECT_EQ(Read(Json("{\"s\":[{\"Aa\":1,\"b\":2},{\"Aa\":3}]}"), &containers, &read), "<success>");
	EXPECT_EQ(read._set, (PairSet::Pairs{{Pair{1, 2}, 0}, {Pair{3, 0}, 0}}));
}

TEST_F(TextReaderTest, TheFactoriesMakeReadersOfTheirClasses)
{
	const struct
	{
		ObjectDeclaration& _format;
		const char* _class;
	} rows[] = {{jsonReaderFactory, "tarvo.DataFormatReaderJsonClass "}, {xmlReaderFactory, "tarvo.DataFormatReaderXmlClass "}};
	for (const auto& row : rows)
	{
		void* reader = MakeReader(NewInput("{"), nullptr, row._format);
		ASSERT_NE(reader, nullptr);
		std::string ids;
		const ValueBlock components = classInterfaceTable.GetComponents(GetMTable(reader)->_class);
		const auto* infos = static_cast<const ComponentInfo* const*>(components._first);
		for (Int i = 0; i < components._count; ++i)
			ids += std::string(infos[i]->_descriptor->GetId().GetCString()) + " ";
		// The ids were joined in component order, so one search checks that the bases are present,
		// stand next to each other and come before the format's own class.
		EXPECT_NE(ids.find(std::string("tarvo.DataDictionaryObjectClass tarvo.DataSerializeBaseClass tarvo.DataSerializeReaderClass ") + row._class),
			std::string::npos)
			<< ids;
		// Both classes share the TextReader; this flag tells it which format to read.
		EXPECT_EQ(FindTextReader(reader)->_isXml, &row._format == &xmlReaderFactory);
		char buffer[4];
		testkit::StdoutCapture capture;
		// The result passed in carries -1 as its value, so the 0 checked below has to come from
		// the method itself and not from a call that did not reach it.
		const Result<Int> read = CallObjectFunction<DataFormatBaseReaderMethods::ReadDataEOSMethod, Result<Int>>(reader,
			dataFormatBaseReaderInterfaceDeclaration, DataFormatBaseReaderMethods::READ_DATA_EOS, Result<Int>{nullptr, -1}, buffer, 1, 3);
		EXPECT_NE(capture.Finish().find("Stop"), std::string::npos);
		EXPECT_EQ(read._error, nullptr);
		EXPECT_EQ(read._value, 0);

		ErrorMarker error = nullptr;
		// An empty stream reference is refused when the reader is made, not at the first read.
		EXPECT_EQ(MakeReaderOn(InputStreamRef(), &error, row._format), nullptr);
		EXPECT_EQ(Text(error), "invalid input stream.");
	}
}

// A copy stops at the first component that cannot copy, a serializer base;
// each reader's own component refuses the same way.
TEST_F(TextReaderTest, CopyingAReaderIsNotImplemented)
{
	for (ObjectDeclaration* format : {&jsonReaderFactory, &xmlReaderFactory})
	{
		void* reader = MakeReader(NewInput("{"), nullptr, *format);
		ASSERT_NE(reader, nullptr);
		const std::string id = format == &xmlReaderFactory ? "tarvo.DataFormatReaderXmlClass" : "tarvo.DataFormatReaderJsonClass";
		SCOPED_TRACE(id);
		testkit::StdoutCapture cloning;
		const CreatedObject copy = CloneObject(reader);
		const std::string cloned = cloning.Finish();
		EXPECT_EQ(copy._object, nullptr);
		EXPECT_TRUE(IsErrorOf(copy._error, functionNotImplementedErrorInterfaceDeclaration)) << Text(copy._error);
		EXPECT_NE(cloned.find("has members, but CopyFrom is not implemented!"), std::string::npos) << cloned;

		void* other = MakeReader(NewInput("{"), nullptr, *format);
		const ValueBlock components = classInterfaceTable.GetComponents(GetMTable(reader)->_class);
		const auto* infos = static_cast<const ComponentInfo* const*>(components._first);
		const ComponentInfo* own = nullptr;
		// Looks for the reader's own component, since its copy callback is not reached through
		// CloneObject, which already stopped at a base.
		for (Int i = 0; i < components._count; ++i)
			if (infos[i]->_descriptor->GetId().GetCString() == id)
				own = infos[i];
		ASSERT_NE(own, nullptr);
		const auto step = reinterpret_cast<ComponentCopyCallback>(own->_descriptor->_callbacks[COMPONENTCALLBACK::COPY]);
		ASSERT_NE(step, nullptr);
		testkit::StdoutCapture capture;
		// Calls the copy step directly from one reader to another. Both have the same class, so
		// the one offset fits the component in either object.
		const ErrorMarker error = step(other, reader, own->_offset);
		const std::string text = capture.Finish();
		EXPECT_TRUE(IsErrorOf(error, functionNotImplementedErrorInterfaceDeclaration)) << Text(error);
		EXPECT_NE(text.find("Component " + id + " has members, but CopyFrom is not implemented!"), std::string::npos) << text;
		EXPECT_NE(text.find("Stop"), std::string::npos) << text;
	}
}

// The helper's hook codes with the helper instance they came with.
std::vector<std::pair<UInt, void*>> hookCalls;

void* NewHelper()
{
	return new Int32(0);
}

void DeleteHelper(void* instance)
{
	// The instance comes from NewHelper, so it has to be deleted as the Int32 that was created
	// there.
	delete static_cast<Int32*>(instance);
}

ErrorMarker RecordHook(void* object, void* instance, UInt code)
{
	// For validation the object itself is noted, which lets the test tell which of the two objects
	// was validated first. Other codes note the helper instance.
	hookCalls.emplace_back(code, code == HELPERCODE::VALIDATE ? object : instance);
	return nullptr;
}

// Its address gives a non-null marker to pass as the result for a stream that lacks the serialize
// interface, so the describe function would then fail.
ErrorInterface* notUsed = nullptr;

// {a: Int32 with its hook, next: an owned t.Helped}: validated after the document.
struct Helped
{
	Int32 _a;
	Helped* _next;
};

const DataType* helpedType = nullptr;

ErrorMarker DescribeHelped(const DataType*, DataSerializer* stream)
{
	// The helper is announced before the members, so that its INIT call can precede the reading of
	// "a".
	if (const ErrorMarker error = CallObjectFunction<PrepareHelperClassMethod, ErrorMarker>(stream, dataSerializeInterfaceDeclaration,
			DATASERIALIZEMETHOD::PREPARE_HELPER_CLASS, ErrorMarker(&notUsed), &NewHelper, &DeleteHelper, &RecordHook, nullptr,
			HELPERFLAGS::INIT_BEFORE_READ | HELPERFLAGS::FINISH_AFTER_READ | HELPERFLAGS::VALIDATE_AFTER_DOCUMENT))
		return error;
	if (const ErrorMarker error = Describe(stream, "a", GetBuiltinDataType(BUILTIN_INT32_INDEX), offsetof(Helped, _a),
			DESCRIBEFLAGS::CALL_HELPER_AFTER_READ))
		return error;
	// The type refers to itself through this global, which therefore has to be set before the
	// first read.
	return Describe(stream, "next", helpedType, offsetof(Helped, _next), DESCRIBEFLAGS::POINTER);
}

TEST_F(TextReaderTest, HelpersSeeInitTheirMembersFinaAndValidationInTheOrderObjectsFinished)
{
	helpedType = &Registered("t.Helped", sizeof(Helped), &DescribeHelped);
	for (ObjectDeclaration* format : {&jsonReaderFactory, &xmlReaderFactory})
	{
		// The list is global, so calls from the JSON round would otherwise be counted in the XML
		// round.
		hookCalls.clear();
		Helped read{0, nullptr};
		const Bool json = format == &jsonReaderFactory;
		const std::string text = json ? Json("{\"a\":1,\"next\":{\"a\":2}}") : Xml("<a>1</a><next><a>2</a></next>");
		ASSERT_EQ(Read(text, helpedType, &read, *format), "<success>");
		ASSERT_NE(read._next, nullptr);
		std::vector<UInt> codes;
		for (const auto& call : hookCalls)
			codes.push_back(call.first);
		const UInt a = GetMemberNameHash("a");
		// The outer object starts and reads "a", then "next" starts the inner one, which reads its
		// own "a" and finishes. The outer one finishes after it, and both validations follow at
		// the end of the document. A member's call has the hash of its name as its code.
		EXPECT_EQ(codes, (std::vector<UInt>{HELPERCODE::INIT, a, HELPERCODE::INIT, a, HELPERCODE::FINISH, HELPERCODE::FINISH, HELPERCODE::VALIDATE,
							 HELPERCODE::VALIDATE}));
		// The inner object finished first.
		ASSERT_EQ(hookCalls.size(), 8U);
		EXPECT_EQ(hookCalls[6].second, read._next);
		EXPECT_EQ(hookCalls[7].second, &read);
		// The pointer member is owned by the struct, and here the test stands in for the owner.
		systemMethodTable.Free(read._next);
	}
}

// A DATATYPE member and a value of the type it names.
struct Dynamic
{
	const DataType* _type;
	Int _value;
};

// The order of the two calls matters: "v" is described without a type and takes the one that "t"
// has stored before it.
ErrorMarker DescribeDynamic(const DataType*, DataSerializer* stream)
{
	if (const ErrorMarker error = DescribeMember(stream, {"t", nullptr, offsetof(Dynamic, _type), nullptr, DESCRIBEFLAGS::DATATYPE}))
		return error;
	return DescribeMember(stream, {"v", nullptr, offsetof(Dynamic, _value), nullptr, DESCRIBEFLAGS::DYNAMIC_TYPE});
}

TEST_F(TextReaderTest, ADataTypeMemberTypesTheDynamicMembersAfterIt)
{
	const DataType& dynamic = Type("t.Dynamic", sizeof(Dynamic), &DescribeDynamic);
	// With Int16 the value 70000 is above 32767 and fails, but the type member was already read
	// and stays set. Without "t" there is no type for "v", so the read fails before it stores a
	// value.
	const struct
	{
		const char* _content;
		const char* _result;
		const char* _type;
		Int _value;
	} rows[] = {
		{"{\"t\":\"tarvo.Int32\",\"v\":5}", "<success>", "tarvo.Int32", 5},
		{"{\"t\":\"tarvo.Int16\",\"v\":70000}", "JSON reader (line 1): Value out of range", "tarvo.Int16", 0},
		{"{\"v\":5}", "DYNAMIC_TYPE member v has no data type", nullptr, 0},
		{"{\"t\":5}", "JSON reader (line 1): Expected no number", nullptr, 0},
	};
	for (const auto& row : rows)
	{
		Dynamic read{nullptr, 0};
		EXPECT_EQ(Read(Json(row._content), &dynamic, &read), row._result) << row._content;
		EXPECT_EQ(read._type, row._type ? Builtin(row._type) : nullptr) << row._content;
		EXPECT_EQ(read._value, row._value) << row._content;
	}
}

// Two strong references to counted t.S {a: Int32}.
struct S
{
	Int32 _a;
};

// Two references side by side, which lets the tests destruct both with one call and a count of 2.
struct Refs
{
	void* _a;
	void* _b;
};

const DataType* strongS = nullptr;

ErrorMarker DescribeS(const DataType*, DataSerializer* stream)
{
	return Describe(stream, "a", GetBuiltinDataType(BUILTIN_INT32_INDEX), 0);
}

ErrorMarker DescribeRefs(const DataType*, DataSerializer* stream)
{
	if (const ErrorMarker error = Describe(stream, "a", strongS, offsetof(Refs, _a)))
		return error;
	return Describe(stream, "b", strongS, offsetof(Refs, _b));
}

TEST_F(TextReaderTest, ReferencesShareDelayAndRefuse)
{
	const DataType* s = &CountedType("t.S", &DescribeS);
	ASSERT_EQ(RegisterDataType(s), nullptr);
	_registered.push_back(s);
	// The reference type gets registered as well as its target, and its identifier is what the
	// documents below give as "referenceDataType".
	strongS = GetStrongReferenceType(s);
	ASSERT_NE(strongS, nullptr);
	ASSERT_EQ(RegisterDataType(strongS), nullptr);
	_registered.push_back(strongS);
	const DataType& refs = Type("t.Refs", sizeof(Refs), &DescribeRefs);
	const std::string id = strongS->GetId().GetCString();
	// Defines index 0 with the value 5. A back reference consists of the index alone, with neither
	// a type nor members.
	const std::string defined = "{\"referenceIndex\":0,\"referenceDataType\":\"" + id + "\",\"a\":5}";
	const std::string back = "{\"referenceIndex\":0}";
	// An object under an unknown member is skipped as a value but still enters the reference
	// table, so a later "b" can point at it, even if it was defined several levels deep. The index
	// 4294967296 is one above the largest 32-bit number.
	const struct
	{
		const char* _name;
		std::string _content;
		const char* _result;
		// 0: both empty, 1: a only, 2: b only, 3: one object in both.
		int _shape;
	} rows[] = {
		{"a shared object and a back reference", "{\"a\":" + defined + ",\"b\":" + back + "}", "<success>", 3},
		{"an object in place", "{\"a\":{\"referenceDataType\":\"" + id + "\",\"a\":5},\"b\":{}}", "<success>", 1},
		{"an object defined in an unknown member", "{\"zz\":" + defined + ",\"b\":" + back + "}", "<success>", 2},
		{"an object defined deep in an unknown member", "{\"zz\":[{\"q\":" + defined + "}],\"b\":" + back + "}", "<success>", 2},
		{"a back reference to no object", "{\"b\":" + back + "}", "File format contains broken reference.", 0},
		{"another data type", "{\"a\":{\"referenceDataType\":\"t.Other\",\"a\":5}}", "JSON reader (line 1): Datatype doesn't match file content", 0},
		{"an index out of range", "{\"a\":{\"referenceIndex\":4294967296}}", "JSON reader (line 1): Value out of range", 0},
	};
	for (const auto& row : rows)
	{
		Refs read{nullptr, nullptr};
		EXPECT_EQ(Read(Json(row._content), &refs, &read), row._result) << row._name;
		switch (row._shape)
		{
		case 0:
			EXPECT_EQ(read._a, nullptr) << row._name;
			EXPECT_EQ(read._b, nullptr) << row._name;
			break;
		case 1:
			ASSERT_NE(read._a, nullptr) << row._name;
			EXPECT_EQ(static_cast<S*>(read._a)->_a, 5) << row._name;
			EXPECT_EQ(read._b, nullptr) << row._name;
			break;
		case 2:
			EXPECT_EQ(read._a, nullptr) << row._name;
			ASSERT_NE(read._b, nullptr) << row._name;
			EXPECT_EQ(static_cast<S*>(read._b)->_a, 5) << row._name;
			break;
		default:
			ASSERT_NE(read._a, nullptr) << row._name;
			// Equal pointers show that the back reference shares the object and does not get a
			// copy with the same content.
			EXPECT_EQ(read._a, read._b) << row._name;
			EXPECT_EQ(static_cast<S*>(read._a)->_a, 5) << row._name;
		}
		// Releases both references at once, starting at the first; empty ones are null and are
		// passed along too.
		strongS->_operations.Destruct(strongS, &read, 2);
	}
	// A delayed object is only announced in the content: its members follow in a section named
	// "delayed" after it. The back reference in "b" still has to find it.
	const std::string delayed = "{\"a\":{\"referenceIndex\":0,\"referenceDataType\":\"" + id + "\",\"delayed\":1},\"b\":" + back + "}";
	// The section is required exactly when the content announced a delayed object. If it is absent
	// or has another name the read fails, and so does a section with nothing announced.
	const struct
	{
		std::string _text;
		const char* _result;
	} sections[] = {
		{"{\"identification\":\"x\",\"content\":" + delayed + ",\"delayed\":{\"a\":7}}", "<success>"},
		{"{\"identification\":\"x\",\"content\":" + delayed + ",\"other\":{\"a\":7}}", "Delayed statement missing"},
		{"{\"identification\":\"x\",\"content\":" + delayed + "}", "JSON reader (line 1): Illegal symbol: STRUCT_CLOSE, expected COMMA"},
		{"{\"identification\":\"x\",\"content\":{},\"delayed\":{}}", "JSON reader (line 1): Illegal symbol: COMMA, expected STRUCT_CLOSE"},
	};
	for (const auto& row : sections)
	{
		Refs read{nullptr, nullptr};
		EXPECT_EQ(Read(row._text, &refs, &read), row._result) << row._text;
		if (std::string(row._result) == "<success>")
		{
			ASSERT_NE(read._a, nullptr);
			EXPECT_EQ(read._a, read._b);
			// The 7 stands in the delayed section alone, so it proves that the section was read
			// into the object announced earlier.
			EXPECT_EQ(static_cast<S*>(read._a)->_a, 7);
		}
		strongS->_operations.Destruct(strongS, &read, 2);
	}
}

const DataType* dictionaryReference = nullptr;
void* replacement = nullptr;
Int substitutions = 0;

// Counts its calls and returns the replacement, or the object unchanged while no replacement is
// set.
Result<void*> Substitute(const DelegateBase*, void* object)
{
	++substitutions;
	return {nullptr, replacement ? replacement : object};
}

// Describes the same two-pointer struct as before, now with references that require the dictionary
// interface.
ErrorMarker DescribeObjects(const DataType*, DataSerializer* stream)
{
	if (const ErrorMarker error = Describe(stream, "a", dictionaryReference, offsetof(Refs, _a)))
		return error;
	return Describe(stream, "b", dictionaryReference, offsetof(Refs, _b));
}

TEST_F(TextReaderTest, ObjectsOfClassesAreCheckedMadeAndSubstituted)
{
	const ObjectInterfaceDeclaration* dictionary = &dataDictionaryObjectInterfaceDeclaration;
	dictionaryReference = GetStrongReferenceType(GetInterfaceSetType(ValueBlock{&dictionary, 1})._type);
	ASSERT_NE(dictionaryReference, nullptr);
	const DataType& holder = Type("t.Objects", sizeof(Refs), &DescribeObjects);
	const auto object = [](const char* cls) {
		return std::string("{\"referenceIndex\":1,\"referenceClassType\":\"") + cls + "\"}";
	};
	const std::string back = ",\"b\":{\"referenceIndex\":1}";
	// A class that is not registered does not fail the read: its value is skipped and the
	// reference stays null. A registered class that lacks the required interface is an error.
	const struct
	{
		const char* _name;
		std::string _content;
		const char* _result;
		Bool _made;
	} rows[] = {
		{"a shared object", "{\"a\":" + object("tarvo.DataDictionaryObjectClass") + back + "}", "<success>", true},
		{"an unknown class", "{\"a\":{\"referenceClassType\":\"no.such.Class\",\"x\":[1,2]},\"b\":{}}", "<success>", false},
		{"a class without the interfaces", "{\"a\":" + object("net.tarvo.core.impl.Object.ObjectImpl") + "}",
			"JSON reader (line 1): Datatype doesn't match file content", false},
	};
	for (const auto& row : rows)
	{
		Refs read{nullptr, nullptr};
		EXPECT_EQ(Read(Json(row._content), &holder, &read), row._result) << row._name;
		EXPECT_EQ(read._a != nullptr, row._made) << row._name;
		// Holds for each row: either both refer to the one shared object or both are null.
		EXPECT_EQ(read._a, read._b) << row._name;
		dictionaryReference->_operations.Destruct(dictionaryReference, &read, 2);
	}
	const Result<void*> made = NewObjectOf(FindRegisteredClass(Id("tarvo.DataDictionaryObjectClass")));
	ASSERT_EQ(made._error, nullptr);
	replacement = made._value;
	substitutions = 0;
	// The reader is made by hand and not through Read, because the substitution has to be
	// registered between making the reader and reading.
	void* reader = MakeReader(NewInput(Json("{\"a\":" + object("tarvo.DataDictionaryObjectClass") + back + "}")), nullptr, jsonReaderFactory);
	DelegateBase substitution;
	// The delegate carries the function's address in its first payload word.
	substitution._payload[0] = reinterpret_cast<void*>(&Substitute);
	const ErrorMarker registered = CallObjectFunction<RegisterObjectSubstitutionMethod, ErrorMarker>(reader,
		dataSerializeInterfaceDeclaration, DATASERIALIZEMETHOD::REGISTER_OBJECT_SUBSTITUTION, PrivateGetNullReturnError(3), substitution);
	ASSERT_EQ(registered, nullptr);
	Refs read{nullptr, nullptr};
	EXPECT_EQ(Text(ReadInto(reader, &holder, &read, "x")), "<success>");
	// The object is offered for substitution once, when it is read. The back reference takes the
	// result from the table and does not ask again.
	EXPECT_EQ(substitutions, 1);
	EXPECT_EQ(read._a, replacement);
	EXPECT_EQ(read._b, replacement) << "the later back reference finds the replacement";
	dictionaryReference->_operations.Destruct(dictionaryReference, &read, 2);
	// Gives up the test's own reference after those in the struct, and sets the global back to
	// null so that no later read returns a released object.
	ReleaseObjectRef(std::exchange(replacement, nullptr));
}

// The five number and character types written as numbers, and texts
// holding what each format must escape.
struct Numbers
{
	Int _int;
	UInt _uint;
	Float64 _float;
	UInt16 _utf16;
	UInt32 _utf32;
	String* _text;
};

// The member names here serve both the writer and the reader, which is what lets the written
// document be read back with the same type.
ErrorMarker DescribeNumbers(const DataType*, DataSerializer* stream)
{
	ErrorMarker error = Describe(stream, "i", Builtin("tarvo.Int"), offsetof(Numbers, _int));
	error = error ? error : Describe(stream, "u", Builtin("tarvo.UInt"), offsetof(Numbers, _uint));
	error = error ? error : Describe(stream, "f", Builtin("tarvo.Float"), offsetof(Numbers, _float));
	error = error ? error : Describe(stream, "c16", Builtin("tarvo.Utf16Char"), offsetof(Numbers, _utf16));
	error = error ? error : Describe(stream, "c32", Builtin("tarvo.Utf32Char"), offsetof(Numbers, _utf32));
	return error ? error : Describe(stream, "t", GetStringDataType(), offsetof(Numbers, _text));
}

TEST_F(TextReaderTest, TheWritersDocumentsReadBackEqual)
{
	const DataType& numbers = Type("t.Numbers", sizeof(Numbers), &DescribeNumbers);
	const struct
	{
		ObjectDeclaration& _writer;
		ObjectDeclaration& _reader;
	} formats[] = {{jsonWriterFactory, jsonReaderFactory}, {xmlWriterFactory, xmlReaderFactory}};
	for (const auto& format : formats)
	{
		// Holds a quote, a backslash followed by the letter n, a real line break, and markup. The
		// backslash pair must not come back as a line break, nor "&#65;" as an "A".
		String* text = MakeText("q\"b\\n\nl&<a>&#65;'");
		// The largest UInt and a negative Int check that no digits or signs are lost. 0.25 has an
		// exact binary form, so the float can be compared for equality.
		const Numbers written{-5, 0xFFFFFFFFFFFFFFFF, 0.25, 0x263A, 0x1F600, text};
		Numbers read{0, 0, 0, 0, 0, nullptr};
		EXPECT_EQ(Read(Document(&numbers, &written, format._writer, "x"), &numbers, &read, format._reader), "<success>");
		EXPECT_EQ(read._int, written._int);
		EXPECT_EQ(read._uint, written._uint);
		EXPECT_EQ(read._float, written._float);
		EXPECT_EQ(read._utf16, written._utf16);
		EXPECT_EQ(read._utf32, written._utf32);
		EXPECT_EQ(TakeUtf8(read._text), "q\"b\\n\nl&<a>&#65;'");
		ReleaseStringRef(text);
	}
}

} // namespace
} // namespace tarvo::documenttest::textreadertest
