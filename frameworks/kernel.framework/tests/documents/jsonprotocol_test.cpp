// The JSON text protocol: dictionaries written compact and readable, JSON
// text read from Strings and streams, escapes both ways, the nesting limit
// and what a failed read leaves behind.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "documentfixtures.h"
#include "documentstreams.h"
#include "implementation/datatypes/dataregistration.h"
#include "implementation/dictionaries/datadictionarytype.h"
#include "implementation/factories/arrayfactory_impl.h"
#include "tarvo/array.h"
#include "tarvo/baseref.h"
#include "tarvo/data.h"
#include "tarvo/datadictionary.h"
#include "tarvo/iostreams.h"
#include "tarvo/parametrictype.h"
#include "tarvo/parser_json.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/urlref.h"

namespace tarvo::documenttest::jsonprotocoltest
{
namespace
{

constexpr Int FLOAT32_INDEX = NUMBER_TYPE_INDEXES[8];
constexpr Int FLOAT64_INDEX = NUMBER_TYPE_INDEXES[9];
constexpr Int UINT32_INDEX = NUMBER_TYPE_INDEXES[6];

template <typename T>
Data Value(Int index, T value)
{
	Data data;
	EXPECT_EQ(data.Set(GetBuiltinDataType(index), &value), nullptr);
	return data;
}

Data Int64Value(Int value)
{
	return Value(BUILTIN_INT64_INDEX, value);
}

Data TextValue(const std::string& text)
{
	String* made = nullptr;
	AppendTextToString(made, text.c_str());
	const String* held = made;
	Data data;
	EXPECT_EQ(data.Set(GetStringValueType(), &held), nullptr);
	ReleaseStringRef(made);
	return data;
}

DataDictionaryReference NewDictionary()
{
	return DataDictionaryReference(dataDictionaryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION));
}

void Put(DataDictionaryRecord* dictionary, const std::string& key, Data&& value)
{
	EXPECT_EQ(dataDictionaryInterfaceTable.SetDataMove(dictionary, TextValue(key), std::move(value)), nullptr) << key;
}

Data DictionaryValue(const DataDictionaryRecord* dictionary)
{
	Data data;
	EXPECT_EQ(data.Set(GetDataDictionaryRecordType(), dictionary), nullptr);
	return data;
}

Data ArrayValue(std::vector<Data> elements)
{
	const DataType* element = GetBuiltinDataType(BUILTIN_DATA_INDEX);
	const Result<void*> made = NewBaseArray(element, nullptr, 0);
	auto* array = static_cast<ArrayInstance*>(made._value);
	for (Data& each : elements)
		*static_cast<Data*>(array->_table->Append(array)) = std::move(each);
	Data data;
	EXPECT_EQ(data.Set(GetArrayReferenceType(element), &array), nullptr);
	ReleaseArrayRef(array);
	return data;
}

// The value under the key; null when there is none.
const Data* Find(const DataDictionaryRecord* dictionary, const std::string& key, Result<Data>& found)
{
	const Data name = TextValue(key);
	dataDictionaryInterfaceTable.GetData(found, dictionary, ConstDataPtr{name.GetType(), name.GetTypedPtr(name.GetType())});
	return found._error ? nullptr : &found._value;
}

class JsonProtocolTest : public DocumentFixture
{
protected:
	~JsonProtocolTest() override { ReleaseCountedBlock(_protocol, networkProtocolJSONInterfaceTable.Free); }

	// The text written, or the error's text after "error: ".
	std::string Write(const DataDictionaryRecord* dictionary, Bool indent)
	{
		String* out = nullptr;
		const ErrorMarker error = networkProtocolJSONInterfaceTable.WriteToString(_protocol, dictionary, out, indent);
		const std::string text = TakeUtf8(out);
		return error ? "error: " + Text(error) : text;
	}

	// The dictionary read from the text, written compact, or the error's text
	// after "error: "; out must be empty after a failure.
	std::string ReadString(const std::string& json, DataDictionaryRecord* out, Int32 flags = 0)
	{
		String* text = MakeText(json.c_str());
		const ErrorMarker error = networkProtocolJSONInterfaceTable.ReadFromString(_protocol, text, flags, out);
		ReleaseStringRef(text);
		return Outcome(error, out);
	}

	// The same through a stream that hands out one byte per read.
	std::string ReadStream(const std::string& json, DataDictionaryRecord* out, Int32 flags = 0)
	{
		InputRecord record;
		record._bytes = json;
		record._chunk = 1;
		const InputStreamRef stream = MakeInputStream(record);
		const ErrorMarker error = networkProtocolJSONInterfaceTable.ReadFromStream(
			_protocol, reinterpret_cast<InputStreamObject*>(stream.Get()), flags, nullptr, out);
		return Outcome(error, out);
	}

	std::string Outcome(ErrorMarker error, DataDictionaryRecord* out)
	{
		if (!error)
			return Write(out, false);
		EXPECT_TRUE(dataDictionaryInterfaceTable.IsEmpty(out)) << "a failed read leaves the dictionary empty";
		return "error: " + Text(error);
	}

	NetworkProtocolJSONObject* _protocol = networkProtocolJSONInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
};

TEST_F(JsonProtocolTest, ADictionaryIsWrittenCompactAndReadableInIterationOrder)
{
	DataDictionaryReference inner = NewDictionary();
	Put(inner.Get(), "d", Value(BUILTIN_BOOL_INDEX, Bool(true)));
	DataDictionaryReference dictionary = NewDictionary();
	Put(dictionary.Get(), "a", Int64Value(1));
	Put(dictionary.Get(), "b", TextValue("x"));
	Put(dictionary.Get(), "c", DictionaryValue(inner.Get()));
	std::vector<Data> numbers;
	numbers.push_back(Int64Value(1));
	numbers.push_back(Int64Value(2));
	Put(dictionary.Get(), "n", ArrayValue(std::move(numbers)));
	DataDictionaryReference empty = NewDictionary();
	const struct
	{
		const DataDictionaryRecord* _dictionary;
		Bool _indent;
		const char* _text;
	} rows[] = {
		{dictionary.Get(), false, R"({"a":1,"b":"x","c":{"d":true},"n":[1,2]})"},
		{dictionary.Get(), true, "{\n\t\"a\":1,\n\t\"b\":\"x\",\n\t\"c\":{\n\t\t\"d\":true\n\t},\n\t\"n\":[1,\n\t2]\n}"},
		{empty.Get(), false, "{}"},
		{empty.Get(), true, "{\n\n}"},
		{nullptr, false, "{}"},
	};
	for (const auto& row : rows)
		EXPECT_EQ(Write(row._dictionary, row._indent), row._text) << row._text;
}

TEST_F(JsonProtocolTest, ValuesAndKeysAreWrittenInTheirJsonForm)
{
	const struct
	{
		const char* _name;
		std::string _key;
		Data (*_value)();
		const char* _text;
	} rows[] = {
		{"an integer other than Int32 and Int64 is text", "u", [] { return Value(UINT32_INDEX, UInt32(5)); }, R"({"u":"5"})"},
		{"Int32", "i", [] { return Value(BUILTIN_INT32_INDEX, Int32(-3)); }, R"({"i":-3})"},
		{"false", "f", [] { return Value(BUILTIN_BOOL_INDEX, Bool(false)); }, R"({"f":false})"},
		{"the empty Data", "e", [] { return Data(); }, R"({"e":null})"},
		{"an empty array", "a", [] { return ArrayValue({}); }, R"({"a":[]})"},
		{"a floating-point integral value keeps its mark", "g", [] { return Value(FLOAT64_INDEX, Float64(1500.0)); }, R"({"g":1500.0})"},
		{"quote and backslash", "s", [] { return TextValue("a\"b\\c"); }, R"({"s":"a\"b\\c"})"},
		{"control characters", "s", [] { return TextValue("\b\f\n\r\t\x01\x1f"); }, R"({"s":"\b\f\n\r\t\u0001\u001f"})"},
		{"a slash and other characters stay", "s", [] { return TextValue("/\x7f\xc3\xa4"); }, "{\"s\":\"/\x7f\xc3\xa4\"}"},
		{"keys are escaped like values", "k\"\n", [] { return Int64Value(1); }, R"({"k\"\n":1})"},
	};
	for (const auto& row : rows)
	{
		DataDictionaryReference dictionary = NewDictionary();
		Put(dictionary.Get(), row._key, row._value());
		EXPECT_EQ(Write(dictionary.Get(), false), row._text) << row._name;
	}
	DataDictionaryReference voidValue = NewDictionary();
	Put(voidValue.Get(), "v", Value(BUILTIN_IDENT_VOID_INDEX, UInt8(0)));
	const std::string written = Write(voidValue.Get(), false);
	EXPECT_EQ(written.rfind("{\"v\":\"", 0), 0u) << written;
	EXPECT_EQ(written.substr(written.size() - 2), "\"}") << written;
}

TEST_F(JsonProtocolTest, ANonFiniteNumberFailsTheWrite)
{
	const struct
	{
		const char* _name;
		Data (*_value)();
	} rows[] = {
		{"Float64 infinity", [] { return Value(FLOAT64_INDEX, std::numeric_limits<Float64>::infinity()); }},
		{"Float32 NaN", [] { return Value(FLOAT32_INDEX, std::numeric_limits<Float32>::quiet_NaN()); }},
	};
	for (const auto& row : rows)
	{
		DataDictionaryReference dictionary = NewDictionary();
		Put(dictionary.Get(), "x", row._value());
		String* out = nullptr;
		const ErrorMarker error = networkProtocolJSONInterfaceTable.WriteToString(_protocol, dictionary.Get(), out, false);
		ReleaseStringRef(out);
		EXPECT_EQ(KindOf(error), KERNELERROR::ILLEGAL_ARGUMENT) << row._name;
		const std::string text = Text(error);
		EXPECT_EQ(text.rfind("Number ", 0), 0u) << text;
		EXPECT_NE(text.find(" has no JSON form"), std::string::npos) << text;
	}
}

// Dictionaries nested count levels deep below the key "k".
DataDictionaryReference Nested(Int count)
{
	DataDictionaryReference inner = NewDictionary();
	for (Int i = 0; i < count; ++i)
	{
		DataDictionaryReference outer = NewDictionary();
		Put(outer.Get(), "k", DictionaryValue(inner.Get()));
		inner = std::move(outer);
	}
	return inner;
}

TEST_F(JsonProtocolTest, WritingAndReadingStopAtTheNestingLimit)
{
	// The outermost object is the first of the 256 levels.
	EXPECT_EQ(Write(Nested(255).Get(), false).rfind("{\"k\":{", 0), 0u);
	EXPECT_EQ(Write(Nested(256).Get(), false), "error: Nesting deeper than 256 levels at k");
	DataDictionaryReference out = NewDictionary();
	const std::string deepest = "{\"k\":" + std::string(255, '[') + std::string(255, ']') + "}";
	EXPECT_EQ(ReadString(deepest, out.Get()), deepest);
	EXPECT_EQ(ReadString("{\"k\":" + std::string(256, '[') + std::string(256, ']') + "}", out.Get()), "error: Nesting deeper than 256 levels at k");
	std::string objects = "{";
	for (Int i = 0; i < 256; ++i)
		objects += "\"m\":{";
	EXPECT_EQ(ReadString(objects + std::string(257, '}'), out.Get()), "error: Nesting deeper than 256 levels at m");
}

} // namespace
} // namespace tarvo::documenttest::jsonprotocoltest
