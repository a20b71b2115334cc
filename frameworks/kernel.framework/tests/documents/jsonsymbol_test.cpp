// The names of the JSON token kinds, written by the real String layer.
#include "implementation/documents/jsonsymbol.h"
#include "strings/stringfixture.h"

namespace tarvo::testing
{
namespace
{

using JsonSymbolText = StringFixture;

TEST_F(JsonSymbolText, EveryKindHasItsBareName)
{
	struct Case
	{
		JSON_SYMBOL _symbol;
		std::u32string _text;
	};
	const Case cases[] = {
		{JSON_SYMBOL::ENDOFFILE, U"ENDOFFILE"},
		{JSON_SYMBOL::STRING, U"STRING"},
		{JSON_SYMBOL::NUMBER, U"NUMBER"},
		{JSON_SYMBOL::COLON, U"COLON"},
		{JSON_SYMBOL::STRUCT_OPEN, U"STRUCT_OPEN"},
		{JSON_SYMBOL::STRUCT_CLOSE, U"STRUCT_CLOSE"},
		{JSON_SYMBOL::ARRAY_OPEN, U"ARRAY_OPEN"},
		{JSON_SYMBOL::ARRAY_CLOSE, U"ARRAY_CLOSE"},
		{JSON_SYMBOL::COMMA, U"COMMA"},
		// Outside the table: the type name and the value in eight hexadecimal digits.
		{JSON_SYMBOL(9), U"JSON_SYMBOL(0x00000009)"},
	};
	for (const Case& c : cases)
	{
		String* out = Make(U"old");
		String*& returned = JsonSymbolToString(out, c._symbol);
		EXPECT_EQ(&returned, &out);
		EXPECT_EQ(Chars(out), c._text) << Int32(c._symbol);
		Release(out);
	}
}

} // namespace
} // namespace tarvo::testing
