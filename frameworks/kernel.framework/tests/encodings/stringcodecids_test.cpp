// Every string codec by its conversion id: found, with its element widths,
// and a counterpart whose counterpart is itself (the system code page's
// counterparts are the 8-bit pair).
#include "encodings/codecrun.h"

namespace tarvo::conversiontest
{
namespace
{

class StringCodecIds : public CodecFixture
{
};

TEST_F(StringCodecIds, EachIsFoundWithItsWidthsAndCounterpart)
{
	struct Row
	{
		const char* id;
		Int source;
		Int destination;
		const char* counterpart;
	};
	const Row rows[] = {
		{"string.utf16.enc", 4, 2, "string.utf16.dec"},
		{"string.utf16.dec", 2, 4, "string.utf16.enc"},
		{"string.bit8.enc", 4, 1, "string.bit8.dec"},
		{"string.bit8.dec", 1, 4, "string.bit8.enc"},
		{"string.systemcodepage.enc", 4, 1, "string.bit8.dec"},
		{"string.systemcodepage.dec", 1, 4, "string.bit8.enc"},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.id);
		StreamConversion* conversion = Codec(row.id);
		ASSERT_NE(conversion, nullptr);
		EXPECT_EQ(SourceWidth(conversion), row.source);
		EXPECT_EQ(DestinationWidth(conversion), row.destination);
		const Id& counterpart = Operations(conversion).GetCounterpart(conversion);
		EXPECT_STREQ(counterpart.GetCString(), row.counterpart);
		StreamConversion* back = Codec(row.counterpart);
		ASSERT_NE(back, nullptr);
		const Id& again = Operations(back).GetCounterpart(back);
		if (std::string(row.id).find("systemcodepage") == std::string::npos)
			EXPECT_STREQ(again.GetCString(), row.id);
		EXPECT_EQ(SourceWidth(back), row.destination);
		EXPECT_EQ(DestinationWidth(back), row.source);
	}
}

} // namespace
} // namespace tarvo::conversiontest
