// JSON and XML writers of the "json" and "xml" factories on recording
// streams, and the example structure of the golden text documents.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "binarywriterfixture.h"
#include "containerdoubles.h"
#include "implementation/datatypes/dataregistration.h"
#include "implementation/documents/datawriter_json_impl.h"
#include "implementation/documents/serializedmembers.h"
#include "implementation/strings/xstring_valuetypes.h"

namespace tarvo::documenttest
{

inline constexpr char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";

// The example: {a Int32, s String, list a set of Int32}, or with p a
// POINTER member in place of the set.
struct Example
{
	using Set = PairsMap<Int32, Int32>;

	Int32 _a;
	String* _s;
	Set::Pairs _list;
	const Int32* _p;

	static ErrorMarker Describe(const DataType*, DataSerializer* stream)
	{
		if (const ErrorMarker error = DescribeMember(stream, {"a", GetBuiltinDataType(BUILTIN_INT32_INDEX), offsetof(Example, _a), nullptr, 0}))
			return error;
		if (const ErrorMarker error = DescribeMember(stream, {"s", GetStringDataType(), offsetof(Example, _s), nullptr, 0}))
			return error;
		return DescribeMember(
			stream, {"list", GetBuiltinDataType(BUILTIN_INT32_INDEX), offsetof(Example, _list), Set::AccessFunction(), DESCRIBEFLAGS::SET});
	}

	static ErrorMarker DescribeWithPointer(const DataType*, DataSerializer* stream)
	{
		if (const ErrorMarker error = DescribeMember(stream, {"a", GetBuiltinDataType(BUILTIN_INT32_INDEX), offsetof(Example, _a), nullptr, 0}))
			return error;
		return DescribeMember(stream, {"p", GetBuiltinDataType(BUILTIN_INT32_INDEX), offsetof(Example, _p), nullptr, DESCRIBEFLAGS::POINTER});
	}
};

class TextWriterFixture : public BinaryWriterFixture
{
protected:
	~TextWriterFixture() override
	{
		for (String* text : _texts)
			ReleaseStringRef(text);
	}

	std::string Json(const DataType* type, const void* value, const char* identification = "x")
	{
		return Document(type, value, jsonWriterFactory, identification);
	}

	std::string Xml(const DataType* type, const void* value, const char* identification = "x")
	{
		return Document(type, value, xmlWriterFactory, identification);
	}

	// The JSON document of the identification x around the content's text.
	static std::string JsonAround(const std::string& content)
	{
		return std::string(BYTE_ORDER_MARK) + "{\n\t\"identification\": \"x\",\n\t\"content\": " + content + "\n}\n";
	}

	static std::string XmlAround(const std::string& content)
	{
		return std::string(BYTE_ORDER_MARK) + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--identification=x-->\n<root>\n\t" + content +
			"\n</root>\n";
	}

	String* Text(const std::string& utf8)
	{
		String* text = MakeText(utf8.c_str());
		_texts.push_back(text);
		return text;
	}
	using BinaryWriterFixture::Text;

	std::vector<String*> _texts;
};

} // namespace tarvo::documenttest
