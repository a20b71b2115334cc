// The JSON text protocol: dictionaries written compact and readable, JSON
// text read from Strings and streams, escapes both ways, the nesting limit
// and what a failed read leaves behind.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "documentfixtures.h"
#include "documentstreams.h"
#include "implementation/datatypes/dataregistration.h"
#include "implementation/dictionaries/datadictionarytype.h"
#include "implementation/documents/jsonprotocol.h"
#include "implementation/factories/arrayfactory_impl.h"
#include "implementation/objectmodel/entityregistry.h"
#include "protocolvalues.h"
#include "tarvo/array.h"
#include "tarvo/baseref.h"
#include "tarvo/data.h"
#include "tarvo/datadictionary.h"
#include "tarvo/iostreams.h"
#include "tarvo/parametrictype.h"
#include "tarvo/parser_json.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/urlref.h"

namespace tarvo::documenttest::jsonprotocoltest
{
namespace
{

// Drives the JSON protocol through its interface table and compares the results with literal
// texts, error messages and typed values. Small helpers build Data values and dictionaries. The
// fixture's Write, ReadString and ReadStream fold each outcome into one string, with a failure as
// "error: " plus its message, so a table row can expect either. A successful read is shown by
// writing the dictionary again, so these read tests depend on the writer too; tests of stored
// types and decoded text look into the dictionary with Find. Cases that need the error's kind, the
// stream's position or an unchanged dictionary after a failure call the table directly.
constexpr Int FLOAT32_INDEX = NUMBER_TYPE_INDEXES[8];
constexpr Int FLOAT64_INDEX = NUMBER_TYPE_INDEXES[9];
constexpr Int UINT32_INDEX = NUMBER_TYPE_INDEXES[6];

// T has to be the C++ type that belongs to the index: Set is given only the data type and an
// address, so a mismatch such as UInt32 under a Float64 index would not be caught by the compiler.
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

// The value of a string type is the pointer itself, so Set gets the address of held. The text goes
// through c_str() and therefore ends at the first zero byte.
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

// The record itself is handed to Set here, not the address of a pointer as for strings and arrays.
// Callers let the source dictionary go afterwards, as Nested does with each inner one, so the
// value has to outlive it.
Data DictionaryValue(const DataDictionaryRecord* dictionary)
{
	Data data;
	EXPECT_EQ(data.Set(GetDataDictionaryRecordType(), dictionary), nullptr);
	return data;
}

// The element type is Data, so one array can mix numbers, texts, dictionaries and further arrays.
// Append gives the address of the new element, into which the value is moved; an empty vector
// gives an array without elements.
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
	// name stays in a variable because the ConstDataPtr points into it during the call. The
	// pointer returned points into the caller's found, so it holds only while found lives and is
	// not filled again.
	const Data name = TextValue(key);
	dataDictionaryInterfaceTable.GetData(found, dictionary, ConstDataPtr{name.GetType(), name.GetTypedPtr(name.GetType())});
	return found._error ? nullptr : &found._value;
}

class JsonProtocolTest : public DocumentFixture
{
protected:
	// Runs before the base fixture is torn down, just as _protocol is made after the base is
	// constructed, so the object lives entirely within the fixture's set-up.
	~JsonProtocolTest() override { ReleaseCountedBlock(_protocol, networkProtocolJSONInterfaceTable.Free); }

	// The text written, or the error's text after "error: ".
	std::string Write(const DataDictionaryRecord* dictionary, Bool indent)
	{
		// out is taken before the error is looked at, so text produced ahead of a failure is
		// consumed on that path as well and does not reach the result.
		String* out = nullptr;
		const ErrorMarker error = networkProtocolJSONInterfaceTable.WriteToString(_protocol, dictionary, out, indent);
		const std::string text = TakeUtf8(out);
		return error ? "error: " + Text(error) : text;
	}

	// The dictionary read from the text, written compact, or the error's text
	// after "error: "; out must be empty after a failure.
	std::string ReadString(const std::string& json, DataDictionaryRecord* out, Int32 flags = 0)
	{
		// The input ends at its first zero byte. Its reference is released before Outcome writes
		// the dictionary, so the members read must not depend on the input String.
		String* text = MakeText(json.c_str());
		const ErrorMarker error = networkProtocolJSONInterfaceTable.ReadFromString(_protocol, text, flags, out);
		ReleaseStringRef(text);
		return Outcome(error, out);
	}

	// The same through a stream that hands out one byte per read.
	std::string ReadStream(const std::string& json, DataDictionaryRecord* out, Int32 flags = 0)
	{
		// record is declared before the stream and so is destroyed after it. With a chunk of one
		// byte, every token, escape and multi-byte character longer than a byte is split across
		// reads.
		InputRecord record;
		record._bytes = json;
		record._chunk = 1;
		const InputStreamRef stream = MakeInputStream(record);
		const ErrorMarker error = networkProtocolJSONInterfaceTable.ReadFromStream(
			_protocol, reinterpret_cast<InputStreamObject*>(stream.Get()), flags, nullptr, out);
		return Outcome(error, out);
	}

	// Shared end of ReadString and ReadStream. Since a failure is also checked to leave out empty,
	// a read that is refused before parsing starts and keeps the old members can't go through
	// these helpers.
	std::string Outcome(ErrorMarker error, DataDictionaryRecord* out)
	{
		if (!error)
			return Write(out, false);
		EXPECT_TRUE(dataDictionaryInterfaceTable.IsEmpty(out)) << "a failed read leaves the dictionary empty";
		return "error: " + Text(error);
	}

	// f 1500.0 and g 200.0 as Float64, i -7 as Int64, t true, z the void value.
	static void ExpectTypedValues(const DataDictionaryRecord* out);

	NetworkProtocolJSONObject* _protocol = networkProtocolJSONInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
};

// {"a":1,"b":text,"c":{"d":true},"n":[1,second]}
DataDictionaryReference SampleDictionary(const std::string& text, Data second)
{
	DataDictionaryReference inner = NewDictionary();
	Put(inner.Get(), "d", Value(BUILTIN_BOOL_INDEX, Bool(true)));
	DataDictionaryReference dictionary = NewDictionary();
	Put(dictionary.Get(), "a", Int64Value(1));
	Put(dictionary.Get(), "b", TextValue(text));
	Put(dictionary.Get(), "c", DictionaryValue(inner.Get()));
	// Filled with push_back because the elements of a braced initializer list are const and would
	// be copied rather than moved.
	std::vector<Data> numbers;
	numbers.push_back(Int64Value(1));
	numbers.push_back(std::move(second));
	Put(dictionary.Get(), "n", ArrayValue(std::move(numbers)));
	return dictionary;
}

// In the readable form an array's first element stays on the line of the bracket, later ones start
// a new line at the member's indentation, and the closing bracket follows the last one directly:
// "[1,\n\t2]". An empty dictionary still gets both line breaks, and a null dictionary is written
// like an empty one.
TEST_F(JsonProtocolTest, ADictionaryIsWrittenCompactAndReadableInIterationOrder)
{
	DataDictionaryReference dictionary = SampleDictionary("x", Int64Value(2));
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

// The mark in 1500.0 matters for reading back: a number without point or exponent is read as
// Int64. An unsigned 32-bit 5 becomes the text "5" and so would come back as a string.
TEST_F(JsonProtocolTest, ValuesAndKeysAreWrittenInTheirJsonForm)
{
	// _value is a plain function, so each row's Data is made only when the loop reaches it. Most
	// expected texts are raw literals, in which \n is a backslash and a letter; the slash row is
	// an ordinary literal because it expects the bytes themselves.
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
		{"large values in their shortest form", "g", [] { return Value(FLOAT64_INDEX, Float64(-1.5e300)); }, R"({"g":-1.5e+300})"},
		{"Float32 in its own shortest form", "g", [] { return Value(FLOAT32_INDEX, Float32(0.1f)); }, R"({"g":0.1})"},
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
	// Unlike the empty Data, which is written as null, the void value is written as quoted text.
	// What stands between the quotes is left open; only the start and the end are compared.
	DataDictionaryReference voidValue = NewDictionary();
	Put(voidValue.Get(), "v", Value(BUILTIN_IDENT_VOID_INDEX, UInt8(0)));
	const std::string written = Write(voidValue.Get(), false);
	// rfind with position 0 can match only at the very start, so it serves as a "starts with"
	// test, here and in the tests below.
	EXPECT_EQ(written.rfind("{\"v\":\"", 0), 0u) << written;
	EXPECT_EQ(written.substr(written.size() - 2), "\"}") << written;
}

// JSON has no literal for infinity or NaN, so the writer has to report an error instead of
// producing text that no reader accepts.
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
		// Calls the table directly because Write keeps only the error's text, while the kind is
		// checked here too. out is released whatever the failed write left in it.
		String* out = nullptr;
		const ErrorMarker error = networkProtocolJSONInterfaceTable.WriteToString(_protocol, dictionary.Get(), out, false);
		ReleaseStringRef(out);
		EXPECT_EQ(KindOf(error), KERNELERROR::ILLEGAL_ARGUMENT) << row._name;
		// The message carries the number between the two parts compared, and that part differs
		// from row to row.
		const std::string text = Text(error);
		EXPECT_EQ(text.rfind("Number ", 0), 0u) << text;
		EXPECT_NE(text.find(" has no JSON form"), std::string::npos) << text;
	}
}

// Every allocation from the nth request of the write on is refused, for n =
// 0, 1, ... until the write needs no more: each write gives the whole text
// or the out-of-memory error, never a cut text as success.
TEST_F(JsonProtocolTest, AWriteThatRunsOutOfMemoryFailsWithTheOutOfMemoryError)
{
	// The quote in the text, the integer written as text and the floating-point number bring the
	// different ways of producing output into one write, so that refusals can hit each of them.
	DataDictionaryReference dictionary = SampleDictionary("x\"y", TextValue("z"));
	Put(dictionary.Get(), "u", Value(UINT32_INDEX, UInt32(5)));
	Put(dictionary.Get(), "g", Value(FLOAT64_INDEX, Float64(0.1)));
	for (const Bool indent : {false, true})
	{
		// The expected text is made while allocations still succeed; the assertion stops the test
		// if it is already an error, since comparing against that would prove nothing.
		const std::string whole = Write(dictionary.Get(), indent);
		ASSERT_EQ(whole.rfind("{", 0), 0u) << whole;
		Int refused = 0;
		for (Int n = 0;; ++n)
		{
			// Example: if a write needs k requests, each n below k refuses one of them. At n = k
			// the write succeeds and the probe is refused, so the loop goes on; at n = k + 1 the
			// probe succeeds too and the loop ends.
			_allocator.FailAllocationsAfter(n);
			String* out = nullptr;
			const ErrorMarker error = networkProtocolJSONInterfaceTable.WriteToString(_protocol, dictionary.Get(), out, indent);
			// The successes are used up when a refusal was reached.
			void* probe = systemMethodTable.Alloc(1, TARVO_SOURCE_LOCATION);
			// Failing has to stop before the text is converted and the checks run, or their own
			// allocations would be refused as well. The probe has to come before this, while the
			// count still applies.
			_allocator.StopFailing();
			const std::string text = TakeUtf8(out);
			if (probe)
			{
				systemMethodTable.Free(probe);
				EXPECT_EQ(error, nullptr) << "nothing was refused";
				EXPECT_EQ(text, whole);
				break;
			}
			// A refused request need not fail the write; if it reports success, though, the text
			// must be complete.
			if (error)
			{
				++refused;
				// The kernel's own error or the error object of a text that could not be made.
				EXPECT_TRUE(KindOf(error) == KERNELERROR::OUT_OF_MEMORY || IsErrorOf(error, outOfMemoryErrorInterfaceDeclaration))
					<< n << ": " << Text(error);
			}
			else
				EXPECT_EQ(text, whole) << "request " << n << " refused";
		}
		// Shows that refusals really reached the write. If none took effect, the probe would
		// succeed at n = 0 and the loop would end with refused still 0.
		EXPECT_GT(refused, 3) << indent;
	}
}

// Dictionaries nested count levels deep below the key "k".
DataDictionaryReference Nested(Int count)
{
	// The innermost dictionary is empty and counts as a level itself, so the result has count + 1
	// levels; a count of 0 gives just the empty one.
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
	// Nested(255) has 255 wrappers plus the empty innermost dictionary, exactly 256 levels; one
	// more wrapper makes 257 and fails.
	EXPECT_EQ(Write(Nested(256).Get(), false), "error: Nesting deeper than 256 levels at k");
	DataDictionaryReference out = NewDictionary();
	// The object is level 1 and the 255 arrays are levels 2 to 256. The 256th array in the next
	// input is level 257; arrays have no key of their own, so the error names the member that
	// holds them.
	const std::string deepest = "{\"k\":" + std::string(255, '[') + std::string(255, ']') + "}";
	EXPECT_EQ(ReadString(deepest, out.Get()), deepest);
	EXPECT_EQ(ReadString("{\"k\":" + std::string(256, '[') + std::string(256, ']') + "}", out.Get()), "error: Nesting deeper than 256 levels at k");
	// The opening brace plus 256 nested members make 257 objects, hence the 257 closing braces.
	// The input is well-formed, so only its depth can fail it.
	std::string objects = "{";
	for (Int i = 0; i < 256; ++i)
		objects += "\"m\":{";
	EXPECT_EQ(ReadString(objects + std::string(257, '}'), out.Get()), "error: Nesting deeper than 256 levels at m");
}

// A row's expectation: the text exactly, or after "..." its end.
void ExpectOutcome(const std::string& actual, const std::string& expected, const std::string& name)
{
	// Syntax errors begin with a part that the tables leave open, so such rows fix only the end.
	// The size is compared first because the subtraction would wrap for a text shorter than the
	// expected end.
	if (expected.rfind("...", 0) == 0)
	{
		const std::string end = expected.substr(3);
		EXPECT_TRUE(actual.size() >= end.size() && actual.compare(actual.size() - end.size(), end.size(), end) == 0) << name << ": " << actual;
	}
	else
		EXPECT_EQ(actual, expected) << name;
}

// The accepted grammar is wider than standard JSON in places: comments are skipped and an object
// may end in a comma, while an array may not. A repeated key keeps its last value, a lone number
// at the top gives an empty dictionary, and a single-quoted value is stored as one that is written
// as null.
TEST_F(JsonProtocolTest, InputsReadFromStringsAndStreamsGiveTheirMembersOrTheirErrors)
{
	const struct
	{
		const char* _input;
		const char* _result;
	} rows[] = {
		{"{}", "{}"},
		{R"({"a":1,})", R"({"a":1})"},
		{R"({"a":[1,]})", "error: comma expected"},
		{R"({"a":1,"a":2})", R"({"a":2})"},
		{R"({"s":"x\ny\"z\\w"})", R"({"s":"x\ny\"z\\w"})"},
		{R"({"a":tru})", "error: invalid identifier"},
		{R"({"a" 1})", "...: symbol #COLON required, but NUMBER found."},
		{R"({"a":1} x)", "...: symbol #ENDOFFILE required, but IDENTIFIER found."},
		{"[1]", "...: symbol #ENDOFFILE required, but NUMBER found."},
		{"5", "{}"},
		{"{/* c */ \"a\":1 // d\n}", R"({"a":1})"},
		{R"({"a":1 "b":2})", "error: comma or closing curly bracket expected, but STRING detected"},
		{R"({"a":'x'})", R"({"a":null})"},
		{"{", "error: string or closing curly bracket expected"},
		{R"({"a":)", "error: comma or closing curly bracket expected, but ENDOFFILE detected"},
		{R"({"a":1)", "error: comma or closing curly bracket expected, but ENDOFFILE detected"},
		{R"({"a":[[],{}],"b":{"c":[true,null]}})", R"({"a":[[],{}],"b":{"c":[true,"#"]}})"},
	};
	for (const auto& row : rows)
	{
		DataDictionaryReference out = NewDictionary();
		// Both results stay modifiable because the void value's text is replaced below. The
		// pattern "c":[true," is 11 characters long, so at + 11 is the first character of that
		// text, and everything up to the next quote becomes #.
		std::string fromString = ReadString(row._input, out.Get());
		std::string fromStream = ReadStream(row._input, out.Get());
		// The void value's text is the reader's business, not this table's.
		for (std::string* text : {&fromString, &fromStream})
			if (const size_t at = text->find("\"c\":[true,\""); at != std::string::npos)
				text->replace(at + 11, text->find('"', at + 11) - at - 11, "#");
		// The prefix tells in a failure message which of the two ways of reading went wrong.
		ExpectOutcome(fromString, row._result, std::string("string ") + row._input);
		ExpectOutcome(fromStream, row._result, std::string("stream ") + row._input);
	}
}

TEST_F(JsonProtocolTest, NumbersWordsAndNullGetTheirTypes)
{
	// An exponent alone is enough for Float64, as 2E2 shows without a decimal point; -7 has
	// neither and becomes Int64.
	const std::string input = R"({"f":1.5e3,"g":2E2,"i":-7,"t":true,"z":null})";
	for (const Bool fromStream : {false, true})
	{
		SCOPED_TRACE(fromStream ? "stream" : "string");
		DataDictionaryReference out = NewDictionary();
		// The first six characters, {"f":1, are enough to tell success from a failure, whose text
		// begins with "error:". The rest is not compared because it contains the void value's
		// text.
		ASSERT_EQ((fromStream ? ReadStream(input, out.Get()) : ReadString(input, out.Get())).substr(0, 6), "{\"f\":1");
		ExpectTypedValues(out.Get());
	}
}

void JsonProtocolTest::ExpectTypedValues(const DataDictionaryRecord* out)
{
	// _number holds each expected value as Float64, which is exact for these small numbers, and is
	// converted to the stored type where needed. For the Bool row only true is checked, and for
	// the void row only the type.
	const struct
	{
		const char* _key;
		Int _type;
		Float64 _number;
	} rows[] = {
		{"f", FLOAT64_INDEX, 1500.0},
		{"g", FLOAT64_INDEX, 200.0},
		{"i", BUILTIN_INT64_INDEX, -7},
		{"t", BUILTIN_BOOL_INDEX, 1},
		{"z", BUILTIN_IDENT_VOID_INDEX, 0},
	};
	for (const auto& row : rows)
	{
		// Made anew for each row, since value points into it.
		Result<Data> found{nullptr, Data()};
		const Data* value = Find(out, row._key, found);
		ASSERT_NE(value, nullptr) << row._key;
		const DataType* type = GetBuiltinDataType(row._type);
		// Has to be fatal: the casts below choose the C++ type by the row, so going on with
		// another stored type would read the memory wrongly.
		ASSERT_EQ(value->GetType(), type) << row._key;
		const void* stored = value->GetTypedPtr(type);
		if (row._type == FLOAT64_INDEX)
		{
			EXPECT_EQ(*static_cast<const Float64*>(stored), row._number) << row._key;
		}
		else if (row._type == BUILTIN_INT64_INDEX)
		{
			EXPECT_EQ(*static_cast<const Int*>(stored), Int(row._number)) << row._key;
		}
		else if (row._type == BUILTIN_BOOL_INDEX)
		{
			EXPECT_TRUE(*static_cast<const Bool*>(stored)) << row._key;
		}
	}
}

TEST_F(JsonProtocolTest, EscapesInNamesAndValuesAreDecodedOnceAndOthersStayAsWritten)
{
	const struct
	{
		const char* _name;
		const char* _input;
		const char* _text;
	} rows[] = {
		{"the short escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
		{"four hexadecimal digits", R"("\u0041\u00E4\u00e4")", "A\xc3\xa4\xc3\xa4"},
		{"a surrogate pair is one character", R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
		{"an escaped backslash before a letter", R"("\\n")", "\\n"},
		{"unknown pairs and lone surrogates", R"("\q\ud800x\udc00\u12")", R"(\q\ud800x\udc00\u12)"},
	};
	for (const auto& row : rows)
	{
		DataDictionaryReference out = NewDictionary();
		// _input brings its own quotes. The returned text is ignored because writing would escape
		// the value again; the stored text is fetched with Find instead.
		ReadString(std::string("{\"s\":") + row._input + "}", out.Get());
		Result<Data> found{nullptr, Data()};
		const Data* value = Find(out.Get(), "s", found);
		ASSERT_NE(value, nullptr) << row._name;
		String* text = nullptr;
		value->ToString(text, nullptr);
		EXPECT_EQ(TakeUtf8(text), row._text) << row._name;
	}
	DataDictionaryReference out = NewDictionary();
	EXPECT_EQ(ReadString(R"({"k\u0041\n":1})", out.Get()), R"({"kA\n":1})");
}

TEST_F(JsonProtocolTest, WrittenDictionariesReadBackEqual)
{
	DataDictionaryReference inner = NewDictionary();
	Put(inner.Get(), "e", ArrayValue({}));
	// The value ends in a literal backslash followed by u0041. The writer must double that
	// backslash, or reading back would turn the sequence into the letter A.
	Put(inner.Get(), "\x01key\"\\", TextValue("\t\x1f\"\\/\xe2\x82\xac\\u0041"));
	DataDictionaryReference dictionary = NewDictionary();
	// The smallest Int has no positive counterpart, so a reader that built the digits as a
	// positive number and negated it afterwards would overflow.
	Put(dictionary.Get(), "min", Int64Value(std::numeric_limits<Int>::min()));
	Put(dictionary.Get(), "tenth", Value(FLOAT64_INDEX, Float64(0.1)));
	Put(dictionary.Get(), "large", Value(FLOAT64_INDEX, Float64(-1.5e300)));
	Put(dictionary.Get(), "whole", Value(FLOAT64_INDEX, Float64(3.0)));
	Put(dictionary.Get(), "flag", Value(BUILTIN_BOOL_INDEX, Bool(false)));
	Put(dictionary.Get(), "inner", DictionaryValue(inner.Get()));
	std::vector<Data> items;
	items.push_back(TextValue("a\nb"));
	items.push_back(DictionaryValue(NewDictionary().Get()));
	items.push_back(ArrayValue({}));
	Put(dictionary.Get(), "items", ArrayValue(std::move(items)));
	// Comparing texts works only while the keys come back in the same order. Keys that share a
	// bucket can swap places on reading, so a key added here must not collide with another; the
	// next test compares dictionaries for that case.
	const std::string compact = Write(dictionary.Get(), false);
	for (const Bool indent : {false, true})
	{
		DataDictionaryReference out = NewDictionary();
		EXPECT_EQ(ReadString(Write(dictionary.Get(), indent), out.Get()), compact) << indent;
	}
}

// "k5" and "k21" share a bucket, so each write gives them in the other order.
TEST_F(JsonProtocolTest, MembersThatShareABucketReadBackEqualInEitherOrder)
{
	// The second input repeats the colliding pair at the top, in an object inside an array and in
	// an object below a member, so the order can change at each of these depths.
	const char* const inputs[] = {
		R"({"k5":5,"k21":2})",
		R"({"k5":[1,{"k21":2,"k5":5}],"k21":{"k5":"x","k21":[{"k5":true,"k21":2.5}]}})",
	};
	for (const char* input : inputs)
	{
		DataDictionaryReference read = NewDictionary();
		const std::string first = ReadString(input, read.Get());
		ASSERT_EQ(first.rfind("error: ", 0), std::string::npos) << first;
		std::string text = first;
		// Each round reads the text written by the previous one and compares the dictionary with
		// that of the round before. Several rounds are needed for both orders of the pair to serve
		// as input.
		for (int round = 0; round < 3; ++round)
		{
			DataDictionaryReference again = NewDictionary();
			text = ReadString(text, again.Get());
			EXPECT_TRUE(SameProtocolDictionary(read.Get(), again.Get())) << input << " round " << round << ": " << text;
			read = std::move(again);
		}
	}
}

// A seekable stream over the bytes of a read-only memory file.
class MemoryStream
{
public:
	// The memory file is attached to the bytes of the member _bytes, not of the parameter, so the
	// stream does not depend on the caller's string, which may be a temporary.
	explicit MemoryStream(const std::string& bytes) : _bytes(bytes)
	{
		_memory = ioMemoryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
		EXPECT_EQ(ioMemoryInterfaceTable.AttachReadOnlyMemory(_memory, {_bytes.data(), Int(_bytes.size())}, DelegateBase()), nullptr);
		UrlObject* url = ioMemoryInterfaceTable.GetUrl(_memory);
		const Result<InputStreamInterface*> opened = Url(url).OpenInputStream(OPENSTREAMFLAGS::NONE);
		ReleaseUrlRef(url);
		EXPECT_EQ(opened._error, nullptr);
		*_stream.GetSlot() = opened._value;
	}
	// The stream goes first, then the memory file it reads from; _bytes is destroyed after this
	// body and so outlasts both.
	~MemoryStream()
	{
		_stream.Reset();
		ReleaseIoMemoryRef(_memory);
	}
	// A copy would release the same memory file twice, and its own _bytes would not be the buffer
	// that file is attached to.
	MemoryStream(const MemoryStream&) = delete;
	MemoryStream& operator=(const MemoryStream&) = delete;

	InputStreamObject* Get() const { return reinterpret_cast<InputStreamObject*>(_stream.Get()); }
	InputStreamInterface* Stream() const { return _stream.Get(); }

private:
	std::string _bytes;
	IoMemoryObject* _memory = nullptr;
	InputStreamRef _stream;
};

TEST_F(JsonProtocolTest, WithFlagBitZeroDataMayFollowAndTheStreamStandsRightAfterTheObject)
{
	const std::string input = "{\"a\":1} x";
	DataDictionaryReference out = NewDictionary();
	EXPECT_EQ(ReadString(input, out.Get(), 1), R"({"a":1})");
	// substr(7) removes "error: " from the result with flags 0 and the literal puts it back, so
	// the two reads are equal only if flag value 2 fails with the very same message.
	EXPECT_EQ(ReadString(input, out.Get(), 2), "error: " + ReadString(input, out.Get(), 0).substr(7)) << "other bits are ignored";
	const MemoryStream stream(input);
	EXPECT_EQ(networkProtocolJSONInterfaceTable.ReadFromStream(_protocol, stream.Get(), 1, nullptr, out.Get()), nullptr);
	EXPECT_EQ(Write(out.Get(), false), R"({"a":1})");
	// {"a":1} has seven characters, so position 7 is just behind the closing brace, with the blank
	// and the x still unread.
	const Result<Int> position = stream.Stream()->GetPosition();
	EXPECT_EQ(position._error, nullptr);
	EXPECT_EQ(position._value, 7);
	// A stream that cannot seek fails the parser's set-up, which leaves the dictionary as it was.
	InputRecord record;
	record._bytes = input;
	const InputStreamRef unseekable = MakeInputStream(record);
	// Not done through ReadStream, whose Outcome expects an empty dictionary after a failure; here
	// the member a from the read before has to survive.
	const ErrorMarker refused = networkProtocolJSONInterfaceTable.ReadFromStream(
		_protocol, reinterpret_cast<InputStreamObject*>(unseekable.Get()), 1, nullptr, out.Get());
	EXPECT_EQ(Text(refused), "REWIND_WHEN_DONE set, but stream does not support Seek");
	EXPECT_EQ(Write(out.Get(), false), R"({"a":1})");
}

// The difference matters to callers that reuse a dictionary: a stream read keeps members the input
// doesn't name and overwrites those it does, while a string read of {} removes everything.
TEST_F(JsonProtocolTest, AStreamReadAddsToTheDictionaryAndAStringReadReplacesIt)
{
	DataDictionaryReference out = NewDictionary();
	Put(out.Get(), "x", Int64Value(1));
	EXPECT_EQ(ReadStream("{}", out.Get()), R"({"x":1})");
	EXPECT_EQ(ReadStream(R"({"x":2,"y":3})", out.Get()), R"({"x":2,"y":3})");
	EXPECT_EQ(ReadString("{}", out.Get()), "{}");
	// Puts a member back so that the failing stream read has something to lose; its input breaks
	// off where the value should stand.
	Put(out.Get(), "x", Int64Value(1));
	EXPECT_EQ(ReadStream(R"({"y":)", out.Get()).rfind("error: ", 0), 0u) << "the members read before are lost too";
	// Calls the table directly, since Outcome would go on to use the dictionary, which is null
	// here.
	EXPECT_EQ(KindOf(networkProtocolJSONInterfaceTable.ReadFromString(_protocol, GetStringLiteral("{}"), 0, nullptr)), KERNELERROR::NULLPTR);
}

TEST_F(JsonProtocolTest, TheInterfaceHasItsFiveSlotsAndAReferenceTypeThatRefusesComparisons)
{
	const auto* implementation =
		static_cast<const InterfaceImplementation*>(FindDefinition(Int32(EntityBase::KIND::INTERFACE), Id("tarvo.NetworkProtocolJSONInterface#1")));
	ASSERT_NE(implementation, nullptr);
	EXPECT_STREQ(implementation->_implementationName, "NetworkProtocolJSONImpl");
	EXPECT_STREQ(implementation->_configurationKey, "tarvo.NetworkProtocolJSONInterface");
	// Fatal because the loop indexes the hashes up to this count. Comparing them by position also
	// fixes the order of the slots, not just which methods there are.
	ASSERT_EQ(implementation->_slotCount, 5);
	for (Int k = 0; k < 5; ++k)
		EXPECT_EQ(implementation->_methodHashes[k], networkProtocolJSONInterfaceMethodHashes[k]) << k;
	ASSERT_NE(_protocol, nullptr);
	// A new protocol object starts with indentation on and at depth 0; the tests above pass the
	// indentation explicitly with each write.
	EXPECT_TRUE(_protocol->_indent);
	EXPECT_EQ(_protocol->_depth, 0);
	const DataType* type = implementation->_dataType;
	ASSERT_NE(type, nullptr);
	EXPECT_STREQ(type->GetId().GetCString(), "tarvo.NetworkProtocolJSONInterface#1");
	// The operations take the address of a value, and the value of a reference type is the
	// pointer, so a variable is needed to hold it.
	NetworkProtocolJSONObject* value = _protocol;
	// Each of the three operations logs one "CRITICAL: Stop", which gives the count of 3 below.
	// Only IsEqual's answer is checked; the results of the other two are dropped on purpose.
	const std::vector<std::string> lines = CaptureLines([&] {
		EXPECT_FALSE(type->_operations.IsEqual(type, &value, &value, 0));
		static_cast<void>(type->_operations.Compare(type, &value, &value));
		static_cast<void>(type->_operations.GetHashCode(type, &value));
	});
	EXPECT_EQ(std::count(lines.begin(), lines.end(), "CRITICAL: Stop"), 3) << lines.size();
}

} // namespace
} // namespace tarvo::documenttest::jsonprotocoltest
