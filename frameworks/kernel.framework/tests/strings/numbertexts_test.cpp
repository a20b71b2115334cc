// The core's front ends of the string conversions over StringConversionImpl.
#include <string>

#include "strings/conversionfixture.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/bytesvalue.h"
#include "tarvo/id.h"
#include "tarvo/numbertexts.h"
#include "tarvo/threadtext.h"

namespace tarvo::testing
{
namespace
{

class NumberTextsTest : public ConversionFixture
{
protected:
	static std::string Of(String*& s)
	{
		const std::string text = s ? Utf8(s) : "<null>";
		if (s)
			Release(s);
		s = nullptr;
		return text;
	}

	static std::string Of(CString*& c)
	{
		const std::string text = c ? cstringInterfaceTable.GetCharPointer(c)._text : "<null>";
		if (c)
			ReleaseCStringRef(c);
		c = nullptr;
		return text;
	}
};

String*& Int64Argument(String*& out, const void* value, const FormatStatement* const* statement)
{
	return Int64ToString(out, *static_cast<const Int*>(value), statement);
}

TEST_F(NumberTextsTest, FormatStringBoxesTheResult)
{
	const Int a = 26, b = -1;
	const void* values[] = {&a, &b};
	const ToStringFunction functions[] = {&Int64Argument, &Int64Argument};
	String* s = nullptr;
	TakeBoxedString(s, FormatString("a=@{4Y'0'} b=@", 2, values, functions));
	EXPECT_EQ(Of(s), "a=001A b=-1");
	Capture([&] { TakeBoxedString(s, FormatString("@", 2, values, functions)); });
	EXPECT_EQ(s, nullptr);
	_allocator.FailAllocationsAfter(3);
	TakeBoxedString(s, FormatString("a=@ b=@", 2, values, functions));
	_allocator.StopFailing();
	EXPECT_EQ(s, nullptr);
	EXPECT_EQ(Utf8(GetLineEnd()), "\n");
}

TEST_F(NumberTextsTest, IdsAndAddresses)
{
	String* s = nullptr;
	FormatIdAtAddress(s, Id("tarvo.Thing"), reinterpret_cast<const void*>(0x1000));
	EXPECT_EQ(Of(s), "tarvo.Thing@0x0000000000001000");
	PointerToString(s, reinterpret_cast<const void*>(0xABCDEF));
	EXPECT_EQ(Of(s), "0x0000000000ABCDEF");
	DescribeThread(s, reinterpret_cast<ThreadObject*>(0x2000));
	EXPECT_EQ(Of(s), "ThreadInterface 0x0000000000002000 (CoreJob: 0x0000000000002008)");
	UInt64ToHexDefault(s, 255, nullptr);
	EXPECT_EQ(Of(s), "00000000000000ff");
	FormatStatement* statement = nullptr;
	FormatStatement::Create(statement);
	UInt64ToHexDefault(s, 255, &statement);
	EXPECT_EQ(Of(s), "00000000000000ff");
	CString* y = cstringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	AddReference(y);
	cstringInterfaceTable.SetChars(y, "Y", 1);
	EXPECT_EQ(FormatStatement::Set(statement, "int", y), nullptr);
	ReleaseCStringRef(y);
	UInt64ToHexDefault(s, 255, &statement);
	EXPECT_EQ(Of(s), "FF");
	Int16ToString(s, 26, &statement);
	EXPECT_EQ(Of(s), "1A");
	UCharToString(s, 200, &statement);
	EXPECT_EQ(Of(s), "C8");
	Utf32CharToString(s, 0x10FFFF, &statement);
	EXPECT_EQ(Of(s), "10FFFF");
	FormatStatement::Free(statement);
}

TEST_F(NumberTextsTest, NumberTexts)
{
	String* s = nullptr;
	Float64ToString(s, nullptr, 1.0);
	EXPECT_EQ(Of(s), "1");
	Float64ToString(s, nullptr, 0.1);
	EXPECT_EQ(Of(s), "0.1");
	Float64ToString(s, nullptr, 2.0 / 3.0);
	EXPECT_EQ(Of(s), "0.667");
	Float32ToString(s, nullptr, 0.5f);
	EXPECT_EQ(Of(s), "0.5");
	FormatFloat64(s, -2, 0, false, ' ', 0.1f);
	EXPECT_EQ(Of(s), "0.10000000149011612");
	FormatFloat32(s, -2, 0, false, ' ', 0.1f);
	EXPECT_EQ(Of(s), "0.10000000149011612");
	FormatFloat64(s, 5, 2, false, '0', -12.5);
	EXPECT_EQ(Of(s), "00-12.50");
	Int32ToString(s, INT32_MIN, nullptr);
	EXPECT_EQ(Of(s), "-2147483648");
	UInt64ToString(s, UINT64_MAX, nullptr);
	EXPECT_EQ(Of(s), "18446744073709551615");
	CharToString(s, 'z', nullptr);
	EXPECT_EQ(Of(s), "z");
	MemorySizeToString(s, 2048, false);
	EXPECT_EQ(Of(s), "2.05 KB");
	BytesValue::ToString(s, BytesValue{1025});
	EXPECT_EQ(Of(s), "1.00 KiB");
	UInt32ToHexString(s, 0xAB, false);
	EXPECT_EQ(Of(s), "000000AB");
	s = MakeText("n=");
	Int64ToDecimalString(s, -5);
	UInt64ToDecimalString(s, 7);
	EXPECT_EQ(Of(s), "n=-57");

	CString* c = nullptr;
	CStringFromUInt32Hex(c, 0xAB, false);
	EXPECT_EQ(Of(c), "000000AB");
	CStringFromUInt32Hex(c, 0xAB, true);
	EXPECT_EQ(Of(c), "0x000000AB");
	c = cstringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	AddReference(c);
	CStringFromInt64(c, INT64_MIN);
	EXPECT_EQ(Of(c), "-9223372036854775808");
}

TEST_F(NumberTextsTest, ReadingNumbersFromStrings)
{
	String* s = MakeText("12x");
	EXPECT_NE(String::ToInt32(s, 0)._error, nullptr);
	EXPECT_EQ(String::ToInt32(s, TEXTFLAGS_ALLOW_TRAILING)._value, 12);
	EXPECT_EQ(String::ToInt(s, TEXTFLAGS_ALLOW_TRAILING)._value, 12);
	Release(s);

	s = MakeText(std::string(300, '9'));
	messages.clear();
	const Result<Int32> big = String::ToInt32(s, 0);
	ASSERT_NE(big._error, nullptr);
	EXPECT_EQ(messages, std::vector<std::string>{"StringToInt: Number too large."});
	Release(s);

	s = MakeText("2.5");
	EXPECT_EQ(String::ToFloat64(s, 0)._value, 2.5);
	EXPECT_EQ(String::ToFloat32(s, 0)._value, 2.5f);
	Release(s);
	s = MakeText("4294967295");
	EXPECT_EQ(String::ToUInt32(s, 0)._value, 4294967295u);
	EXPECT_EQ(String::ToUInt64(s, 0)._value, 4294967295u);
	Release(s);

	messages.clear();
	EXPECT_NE(String::ToInt64(nullptr, 0)._error, nullptr);
	EXPECT_EQ(messages, std::vector<std::string>{"StringToInt conversion failed."});

	CString* c = cstringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	AddReference(c);
	cstringInterfaceTable.SetChars(c, "-0x10", -1);
	EXPECT_EQ(CString::ToInt64(c, 0)._value, -16);
	ReleaseCStringRef(c);
}

} // namespace
} // namespace tarvo::testing

namespace tarvo::testing
{
namespace
{

TEST_F(NumberTextsTest, ArrayAdapterTextsTakeTheStatement)
{
	AdapterArray<Char> bytes;
	AdapterArray<UInt32> values;
	const ArrayAdapter ba = MakeArrayAdapter(bytes);
	const ArrayAdapter va = MakeArrayAdapter(values);
	String* s = nullptr;
	ba._table->ToString(s, &ba, nullptr);
	EXPECT_EQ(Of(s), "{}");
	ASSERT_TRUE(ba._table->InsertBlock(&ba, 0, {"ab", 2}));
	const UInt32 numbers[] = {1, 2};
	ASSERT_TRUE(va._table->InsertBlock(&va, 0, {numbers, 2}));
	ba._table->ToString(s, &ba, nullptr);
	EXPECT_EQ(Of(s), "{a,b}");
	FormatStatement* statement = nullptr;
	FormatStatement::Create(statement);
	ba._table->ToString(s, &ba, &statement);
	EXPECT_EQ(Of(s), "{97,98}");
	CString* x = cstringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	AddReference(x);
	cstringInterfaceTable.SetChars(x, "2x'0'", -1);
	EXPECT_EQ(FormatStatement::Set(statement, "int", x), nullptr);
	ReleaseCStringRef(x);
	ba._table->ToString(s, &ba, &statement);
	EXPECT_EQ(Of(s), "{61,62}");
	va._table->ToString(s, &va, nullptr);
	EXPECT_EQ(Of(s), "{1,2}");
	va._table->ToString(s, &va, &statement);
	EXPECT_EQ(Of(s), "{00000001,00000002}");
	FormatStatement::Free(statement);
}

} // namespace
} // namespace tarvo::testing
