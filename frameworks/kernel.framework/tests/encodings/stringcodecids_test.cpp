// Every string codec by its conversion id: found, of its class, with its element widths,
// and a counterpart whose counterpart is itself (the system code page's
// counterparts are the 8-bit pair).
#include "encodings/codecrun.h"

namespace tarvo::conversiontest
{
namespace
{

// Walks a table of string codecs and checks each against the registry: the id must give an object
// of the named class with the stated element widths. It then follows the counterpart id to a
// second codec, whose widths must be the same two in reverse and whose own counterpart must lead
// back to the start. The system code page rows are exempt from that last step only.
class StringCodecIds : public CodecFixture
{
};

TEST_F(StringCodecIds, EachIsFoundWithItsWidthsAndCounterpart)
{
	// The widths are bytes per element: 4 for a UTF-32 character, 2 for a UTF-16 unit and 1 for a
	// byte.
	struct Row
	{
		const char* id;
		const char* component;
		Int source;
		Int destination;
		const char* counterpart;
	};
	// Class ids are compared exactly, including case: the path encoder's id has "urlPath" where
	// its decoder's has "urlpath". The url32 pair is 4 wide on both sides because its escaped text
	// is also made of UTF-32 characters.
	const Row rows[] = {
		{"string.utf16.enc", "net.tarvo.string.encoding.utf16.StringEncoderUtf16Impl", 4, 2, "string.utf16.dec"},
		{"string.utf16.dec", "net.tarvo.string.encoding.utf16.StringDecoderUtf16Impl", 2, 4, "string.utf16.enc"},
		{"string.bit8.enc", "net.tarvo.string.encoding.bit8.StringEncoderBit8Impl", 4, 1, "string.bit8.dec"},
		{"string.bit8.dec", "net.tarvo.string.encoding.bit8.StringDecoderBit8Impl", 1, 4, "string.bit8.enc"},
		{"string.systemcodepage.enc", "net.tarvo.string.encoding.systemcodepage.StringEncoderSystemCodePageImpl", 4, 1, "string.bit8.dec"},
		{"string.systemcodepage.dec", "net.tarvo.string.encoding.systemcodepage.StringDecoderSystemCodePageImpl", 1, 4, "string.bit8.enc"},
		{"string.hex7.enc", "net.tarvo.string.encoding.bit7hex.StringEncoderBit7HexImpl", 4, 1, "string.hex7.dec"},
		{"string.hex7.dec", "net.tarvo.string.encoding.bit7hex.StringDecoderBit7HexImpl", 1, 4, "string.hex7.enc"},
		{"string.codepage437.enc", "net.tarvo.string.encoding.codepage437.StringEncoderCodePage437Impl", 4, 1, "string.codepage437.dec"},
		{"string.codepage437.dec", "net.tarvo.string.encoding.codepage437.StringDecoderCodePage437Impl", 1, 4, "string.codepage437.enc"},
		{"string.url.enc", "net.tarvo.string.encoding.url.StringEncoderUrlImplUChar", 4, 1, "string.url.dec"},
		{"string.url.dec", "net.tarvo.string.encoding.url.StringDecoderUrlImplUChar", 1, 4, "string.url.enc"},
		{"string.url32.enc", "net.tarvo.string.encoding.url32.StringEncoderUrlImplUtf32Char", 4, 4, "string.url32.dec"},
		{"string.url32.dec", "net.tarvo.string.encoding.url32.StringDecoderUrlImplUtf32Char", 4, 4, "string.url32.enc"},
		{"string.urlpath.enc", "net.tarvo.string.encoding.urlPath.StringEncoderUrlPathImplUChar", 4, 1, "string.urlpath.dec"},
		{"string.urlpath.dec", "net.tarvo.string.encoding.urlpath.StringDecoderUrlPathImplUChar", 1, 4, "string.urlpath.enc"},
		{"string.urlquery.enc", "net.tarvo.string.encoding.urlQuery.StringEncoderUrlQueryImplUChar", 4, 1, "string.urlquery.dec"},
		{"string.urlquery.dec", "net.tarvo.string.encoding.urlQuery.StringDecoderUrlQueryImplUChar", 1, 4, "string.urlquery.enc"},
	};
	for (const Row& row : rows)
	{
		// Names the row in any failure below, since the checks themselves are the same for all
		// rows.
		SCOPED_TRACE(row.id);
		StreamConversion* conversion = Codec(row.id);
		// Fatal, because the object is used at once; a missing codec therefore also ends the rows
		// after it.
		ASSERT_NE(conversion, nullptr);
		EXPECT_STREQ(ClassImpl::GetId(ClassImpl::Of(conversion)).GetCString(), row.component);
		EXPECT_EQ(SourceWidth(conversion), row.source);
		EXPECT_EQ(DestinationWidth(conversion), row.destination);
		const Id& counterpart = Operations(conversion).GetCounterpart(conversion);
		EXPECT_STREQ(counterpart.GetCString(), row.counterpart);
		StreamConversion* back = Codec(row.counterpart);
		ASSERT_NE(back, nullptr);
		const Id& again = Operations(back).GetCounterpart(back);
		// "string.systemcodepage.enc" names "string.bit8.dec", and that one names
		// "string.bit8.enc", so the way back does not end at the starting id.
		if (std::string(row.id).find("systemcodepage") == std::string::npos)
		{
			EXPECT_STREQ(again.GetCString(), row.id);
		}
		// Holds for the system code page too: 4 to 1 on the way out and 1 to 4 on the way back.
		// For "string.utf16.enc" it is 4 to 2, then 2 to 4.
		EXPECT_EQ(SourceWidth(back), row.destination);
		EXPECT_EQ(DestinationWidth(back), row.source);
	}
}

} // namespace
} // namespace tarvo::conversiontest
