// The golden JSON and XML documents read back through the JSON and XML
// readers, and values written by the text writers read back equal.
#include <string>

#include "binaryreaderfixture.h"
#include "textwriterfixture.h"
#include "tarvo/data.h"

namespace tarvo::documenttest::textroundtriptest
{
namespace
{

class TextRoundTripTest : public BinaryReaderFixture
{
};

// The fixtures are the ones the writer tests compare against, so reader and writer are held to the
// same bytes. The identification passed here is the one those documents were written with.
TEST_F(TextRoundTripTest, TheGoldenExampleReadsBackEqual)
{
	const DataType& type = Registered("t.Example", sizeof(Example), &Example::Describe);
	const struct
	{
		const char* _fixture;
		ObjectDeclaration& _reader;
	} rows[] = {{"example.json", jsonReaderFactory}, {"example.xml", xmlReaderFactory}};
	for (const auto& row : rows)
	{
		Example read{};
		EXPECT_EQ(ReadAll(ReadFixture(row._fixture), &type, &read, Int(1) << 30, "net.tarvo.prefs.uuid", row._reader), "<success>");
		EXPECT_EQ(read._a, 5) << row._fixture;
		// A set has keys only, so the second number of each pair stays 0.
		EXPECT_EQ(read._list, (Example::Set::Pairs{{1, 0}, {2, 0}})) << row._fixture;
		// The text read is a reference owned by the test. It may be null, because the checks above
		// let the test go on after a failed read.
		if (read._s)
			ReleaseStringRef(read._s);
	}
}

// Writes and reads with the same identification "x", once per format, for a plain number and for a
// Data that carries its own type.
TEST_F(TextRoundTripTest, ValuesWrittenReadBackEqual)
{
	const Int32 five = 5;
	Data held;
	ASSERT_EQ(held.Set(GetBuiltinDataType(BUILTIN_INT32_INDEX), &five), nullptr);
	const struct
	{
		ObjectDeclaration& _writer;
		ObjectDeclaration& _reader;
	} formats[] = {{jsonWriterFactory, jsonReaderFactory}, {xmlWriterFactory, xmlReaderFactory}};
	for (const auto& format : formats)
	{
		Int32 number = 0;
		EXPECT_EQ(ReadAll(Document(GetBuiltinDataType(BUILTIN_INT32_INDEX), &five, format._writer, "x"), GetBuiltinDataType(BUILTIN_INT32_INDEX),
					  &number, Int(1) << 30, "x", format._reader),
			"<success>");
		EXPECT_EQ(number, 5);
		// Made anew for each format, so a value left by the JSON pass cannot satisfy the XML pass.
		Data data;
		EXPECT_EQ(ReadAll(Document(GetBuiltinDataType(BUILTIN_DATA_INDEX), &held, format._writer, "x"), GetBuiltinDataType(BUILTIN_DATA_INDEX),
					  &data, Int(1) << 30, "x", format._reader),
			"<success>");
		// Has to stop the test on a mismatch: the next line reads the content as an Int32.
		ASSERT_EQ(data.GetType(), GetBuiltinDataType(BUILTIN_INT32_INDEX));
		EXPECT_EQ(*static_cast<const Int32*>(data.GetTypedPtr(data.GetType())), 5);
	}
}

} // namespace
} // namespace tarvo::documenttest::textroundtriptest
