// "utftext.enc" and "utftext.dec" through their registry entries: the bytes
// and marks of each encoding, the mark detection and what each batch
// consumes, the settings their factories read, and their frame.
#include <string>
#include <utility>
#include <vector>

#include "encodings/conversionfixture.h"
#include "tarvo/baseref.h"
#include "tarvo/datadictionary.h"
#include "tarvo/registrylookup.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo::conversiontest
{
namespace
{

using TextBytes = std::vector<UChar>;
using TextCodePoints = std::vector<UInt32>;

// Means that the key is left out of the settings. Zero cannot serve for this, because 0 is itself
// an encoding, the 8-bit one.
constexpr UInt32 UTFTEXT_NO_SETTING = 0xFFFFFFFF;

class UtfTextTest : public ConversionFixture
{
protected:
	// A setting that is not asked for is not stored at all, so dontWriteHeader = false tests a
	// missing key rather than a stored false. The caller must keep the returned reference alive
	// while it uses the pointer from Get().
	static DataDictionaryReference Settings(UInt32 encoding, Bool dontWriteHeader, UInt32 defaultDecoding = UTFTEXT_NO_SETTING)
	{
		DataDictionaryReference settings(dataDictionaryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION));
		if (encoding != UTFTEXT_NO_SETTING)
		{
			EXPECT_EQ(DataDictionary::SetUInt32(settings.Get(), utfTextEncodingKey, &encoding), nullptr);
		}
		if (dontWriteHeader)
		{
			EXPECT_EQ(DataDictionary::SetBool(settings.Get(), utfTextDontWriteHeaderKey, &dontWriteHeader), nullptr);
		}
		if (defaultDecoding != UTFTEXT_NO_SETTING)
		{
			EXPECT_EQ(DataDictionary::SetUInt32(settings.Get(), utfTextDefaultDecodingKey, &defaultDecoding), nullptr);
		}
		return settings;
	}

	// The caller owns the conversion and releases it with ReleaseObjectRef. A failed creation is
	// recorded as a test failure, but the value is still returned, so tests that call into it
	// directly assert that it is not null.
	static StreamConversion* Make(const char* id, const DataDictionaryRecord* settings)
	{
		const Result<void*> made = CreateStreamConversion(Id(id), settings);
		EXPECT_EQ(made._error, nullptr) << MessageOf(made._error);
		return static_cast<StreamConversion*>(made._value);
	}

	static TextBytes Encode(const DataDictionaryRecord* settings, const TextCodePoints& codePoints)
	{
		StreamConversion* encoder = Make("utftext.enc", settings);
		AdapterArray<Char> out;
		const ErrorMarker error = ConvertAll(encoder, codePoints.data(), Int(codePoints.size()), MakeArrayAdapter(out), 1000);
		ReleaseObjectRef(encoder);
		EXPECT_EQ(error, nullptr) << MessageOf(error);
		// The output elements are Char; copying them into UChar lets bytes from 0x80 on compare
		// equal to the values in the case tables.
		return TextBytes(out._data, out._data + out._count);
	}

	// The code points, or the error's message.
	static std::string Decode(const DataDictionaryRecord* settings, const TextBytes& bytes, TextCodePoints& codePoints)
	{
		StreamConversion* decoder = Make("utftext.dec", settings);
		AdapterArray<UInt32> out;
		const ErrorMarker error = ConvertAll(decoder, bytes.data(), Int(bytes.size()), MakeArrayAdapter(out), 1000);
		ReleaseObjectRef(decoder);
		// The code points are handed over even after an error, so they may be the part decoded
		// before it. The returned text is empty exactly when there was no error.
		codePoints.assign(out._data, out._data + out._count);
		return error ? MessageOf(error) : "";
	}

	struct EncodeCase
	{
		// As the expected bytes show: 0 is the low 8 bits, 1 UTF-8, 2 and 3 UTF-16 with the high
		// or the low byte first, 4 and 5 UTF-32 in the same two orders.
		UInt32 encoding;
		Bool dontWriteHeader;
		TextCodePoints codePoints;
		TextBytes expected;
	};

	void CheckEncoding(const EncodeCase& c)
	{
		SCOPED_TRACE(::testing::Message() << "encoding " << c.encoding << (c.dontWriteHeader ? " without mark" : "") << ", " << c.codePoints.size()
										<< " code points");
		EXPECT_EQ(Encode(Settings(c.encoding, c.dontWriteHeader).Get(), c.codePoints), c.expected);
	}

	struct DecodeCase
	{
		// Applies only to input without a mark; a mark at the start overrides it.
		UInt32 defaultDecoding;
		TextBytes bytes;
		TextCodePoints expected;
		std::string error;
	};

	void CheckDecoding(const DecodeCase& c)
	{
		SCOPED_TRACE(::testing::Message() << "default " << c.defaultDecoding << ", " << c.bytes.size() << " bytes");
		TextCodePoints decoded;
		// The temporary settings live until the end of the full expression, so the raw pointer
		// stays valid throughout the decoding.
		EXPECT_EQ(Decode(Settings(UTFTEXT_NO_SETTING, false, c.defaultDecoding).Get(), c.bytes, decoded), c.error);
		// When an error is expected, what was decoded before it is deliberately not compared.
		if (c.error.empty())
		{
			EXPECT_EQ(decoded, c.expected);
		}
	}

	// One call: the bytes consumed and the code points given.
	static Int Consume(StreamConversion* decoder, const TextBytes& bytes, Bool final, TextCodePoints* given = nullptr)
	{
		AdapterArray<UInt32> out;
		Bool done = false;
		// Calls the conversion itself and not ConvertAll, because only the single call shows how
		// much input was taken. The final flag tells it that no further bytes will follow.
		const ConvertResult result =
			Operations(decoder).ConvertImpl(decoder, bytes.data(), Int(bytes.size()), MakeArrayAdapter(out), 1000, final, done);
		EXPECT_EQ(result._error, nullptr) << MessageOf(result._error);
		if (given)
			given->assign(out._data, out._data + out._count);
		return result._consumed;
	}
};

TEST_F(UtfTextTest, EncoderBytesAndMarks)
{
	// The 8-bit form keeps the low byte, so 0x1234 becomes 0x34, and it has no mark. The other
	// encodings write their mark even for empty input. The value 7 gives UTF-8 without a mark
	// although none was suppressed, and a missing setting gives the 8-bit form.
	const EncodeCase cases[] = {
		{0, false, {0x41, 0x1234}, {0x41, 0x34}},
		{1, false, {0x41, 0x1234}, {0xEF, 0xBB, 0xBF, 0x41, 0xE1, 0x88, 0xB4}},
		{1, true, {0x41, 0x1234}, {0x41, 0xE1, 0x88, 0xB4}},
		{1, false, {}, {0xEF, 0xBB, 0xBF}},
		{4, false, {}, {0x00, 0x00, 0xFE, 0xFF}},
		{4, false, {0x41, 0x1F600}, {0x00, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x00, 0x41, 0x00, 0x01, 0xF6, 0x00}},
		{5, false, {0x41, 0x1F600}, {0xFF, 0xFE, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00, 0xF6, 0x01, 0x00}},
		{5, true, {0x41}, {0x41, 0x00, 0x00, 0x00}},
		{7, false, {0x41, 0x1234}, {0x41, 0xE1, 0x88, 0xB4}},
		{UTFTEXT_NO_SETTING, false, {0x141, 0x42}, {0x41, 0x42}},
	};
	for (const EncodeCase& c : cases)
		CheckEncoding(c);
	// 8-bit output is written in blocks, whatever the batch.
	const TextCodePoints many(3000, 0x161);
	// 3000 code points are more than the batch size of 256, so the output has to join up across
	// batches. Each 0x161 leaves its low byte 0x61.
	EXPECT_EQ(Encode(Settings(0, false).Get(), many), TextBytes(3000, 0x61));
}

TEST_F(UtfTextTest, EncoderUtf16)
{
	// U+10437 needs a surrogate pair: 0x10437 - 0x10000 = 0x437, whose upper part 1 gives D801 and
	// whose low ten bits 0x37 give DC37. The two byte orders then swap the bytes within each unit,
	// not the units.
	const EncodeCase cases[] = {
		{3, false, {0x41, 0x10437}, {0xFF, 0xFE, 0x41, 0x00, 0x01, 0xD8, 0x37, 0xDC}},
		{2, false, {0x41, 0x10437}, {0xFE, 0xFF, 0x00, 0x41, 0xD8, 0x01, 0xDC, 0x37}},
		{2, false, {}, {0xFE, 0xFF}},
		{3, true, {0x41}, {0x41, 0x00}},
	};
	for (const EncodeCase& c : cases)
		CheckEncoding(c);
}

TEST_F(UtfTextTest, DecoderMarksAndDefaults)
{
	// The UTF-32 mark FF FE 00 00 begins with the UTF-16 mark FF FE, so the longer one must win;
	// read as UTF-16 the first case would give 0, 0x41, 0. In the last case the two bytes after
	// the mark are half a unit.
	const DecodeCase cases[] = {
		{1, {0xFF, 0xFE, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00}, {0x41}, ""},
		{1, {0x00, 0x00, 0xFE, 0xFF, 0x00, 0x01, 0xF6, 0x00}, {0x1F600}, ""},
		{1, {0xEF, 0xBB, 0xBF, 0x41, 0xC3, 0xA9}, {0x41, 0xE9}, ""},
		{1, {0x41, 0xC3, 0xA9}, {0x41, 0xE9}, ""},
		{UTFTEXT_NO_SETTING, {0x41, 0xC3, 0xA9}, {0x41, 0xE9}, ""},
		{1, {0xEF, 0xBB, 0xBF}, {}, ""},
		{1, {0xFF, 0xFE, 0x00, 0x00, 0x41, 0x00}, {}, "2 trailing bytes do not form a 4-byte unit."},
	};
	for (const DecodeCase& c : cases)
		CheckDecoding(c);
}

TEST_F(UtfTextTest, DecoderUtf16AndBit8)
{
	// The defaults 0 and 9 both turn each byte into one code point, a zero byte included. In the
	// odd-length cases the byte left over is an error at the end of the input, not something
	// dropped silently.
	const DecodeCase cases[] = {
		{1, {0xFF, 0xFE, 0x41, 0x00}, {0x41}, ""},
		{1, {0xFE, 0xFF, 0x00, 0x41, 0xD8, 0x01, 0xDC, 0x37}, {0x41, 0x10437}, ""},
		{0, {0x41, 0xE9, 0x00}, {0x41, 0xE9, 0x00}, ""},
		{9, {0x41, 0xE9}, {0x41, 0xE9}, ""},
		{1, {0xFF, 0xFE, 0x41, 0x00, 0x42}, {}, "1 trailing bytes do not form a 2-byte unit."},
		// A high surrogate before the odd byte does not wait for more.
		{1, {0xFF, 0xFE, 0x41, 0x00, 0x3D, 0xD8, 0x42}, {}, "Illegal UTF-16 encoding"},
	};
	for (const DecodeCase& c : cases)
		CheckDecoding(c);
}

TEST_F(UtfTextTest, WhatEachDecoderBatchConsumes)
{
	// Each scenario needs a fresh decoder, because the mark is looked for only at the start. The
	// first call below consumes nothing, so the second can still offer the same two bytes as the
	// beginning.
	StreamConversion* decoder = Make("utftext.dec", nullptr);
	EXPECT_EQ(Consume(decoder, {0xFE, 0xFF}, false), 0) << "a short batch waits for more";
	EXPECT_EQ(Consume(decoder, {0xFE, 0xFF}, true), 2) << "at the end the mark is taken alone";
	ReleaseObjectRef(decoder);

	decoder = Make("utftext.dec", nullptr);
	TextCodePoints given;
	EXPECT_EQ(Consume(decoder, {0xEF, 0xBB, 0xBF, 0x41, 0x42}, false, &given), 5) << "a UTF-8 mark goes with the rest of its batch";
	EXPECT_EQ(given, (TextCodePoints{0x41, 0x42}));
	ReleaseObjectRef(decoder);

	decoder = Make("utftext.dec", nullptr);
	EXPECT_EQ(Consume(decoder, {0xFF, 0xFE, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00}, false), 4) << "other marks alone";
	// The decoder remembers the encoding from the mark of the previous call. Seven bytes hold one
	// whole 4-byte unit; the other three are not consumed and would have to be offered again.
	EXPECT_EQ(Consume(decoder, {0x41, 0x00, 0x00, 0x00, 0x42, 0x00, 0x00}, false, &given), 4) << "whole units only";
	EXPECT_EQ(given, TextCodePoints{0x41});
	ReleaseObjectRef(decoder);
}

TEST_F(UtfTextTest, TheConversionsFrames)
{
	StreamConversion* encoder = Make("utftext.enc", nullptr);
	StreamConversion* decoder = Make("utftext.dec", nullptr);
	ASSERT_NE(encoder, nullptr);
	ASSERT_NE(decoder, nullptr);
	// The two conversions mirror each other: each names the other as its counterpart, and the
	// source type of one is the destination type of the other.
	EXPECT_EQ(Operations(encoder).GetBatchSize(encoder), 256);
	EXPECT_EQ(Operations(decoder).GetBatchSize(decoder), 256);
	EXPECT_EQ(Operations(encoder).GetCounterpart(encoder), Id("utftext.dec"));
	EXPECT_EQ(Operations(decoder).GetCounterpart(decoder), Id("utftext.enc"));
	EXPECT_EQ(Operations(encoder).GetSourceType(encoder), GetDeclaredType(uint32DataType));
	EXPECT_EQ(Operations(encoder).GetDestinationType(encoder), GetDeclaredType(charDataType));
	EXPECT_EQ(Operations(decoder).GetSourceType(decoder), GetDeclaredType(charDataType));
	EXPECT_EQ(Operations(decoder).GetDestinationType(decoder), GetDeclaredType(uint32DataType));
	ReleaseObjectRef(encoder);
	ReleaseObjectRef(decoder);
}

TEST_F(UtfTextTest, CopyingEitherConversionStops)
{
	const std::pair<const char*, const char*> conversions[] = {
		{"utftext.enc", "net.tarvo.utftext.UtfTextEncoderImpl"}, {"utftext.dec", "net.tarvo.utftext.UtfTextDecoderImpl"}};
	for (const auto& [id, component] : conversions)
	{
		SCOPED_TRACE(id);
		StreamConversion* conversion = Make(id, nullptr);
		ASSERT_NE(conversion, nullptr);
		// The capture must start before the clone, since the refusal is printed during that call.
		// It is made anew for each conversion, so each text holds only its own message.
		testkit::StdoutCapture capture;
		const CreatedObject copy = CloneObject(conversion);
		const std::string text = capture.Finish();
		EXPECT_EQ(copy._object, nullptr);
		EXPECT_NE(copy._error, nullptr);
		EXPECT_NE(text.find(std::string("Component ") + component + " has members, but CopyFrom is not implemented!"), std::string::npos) << text;
		ReleaseObjectRef(conversion);
	}
}

TEST_F(UtfTextTest, SettingsOfOtherTypes)
{
	// An Int32 from 0 to 5 is the same setting.
	DataDictionaryReference settings(dataDictionaryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION));
	// Stored as a signed Int32, 5 must still select UTF-32 with the low byte first, as the
	// expected mark FF FE 00 00 shows.
	const Int32 utf32 = 5;
	Data value;
	EXPECT_EQ(value.Set(GetDeclaredType(declaredInt32Type), &utf32), nullptr);
	EXPECT_EQ(DataDictionary::SetValue(settings.Get(), utfTextEncodingKey, value), nullptr);
	EXPECT_EQ(Encode(settings.Get(), {0x41}), (TextBytes{0xFF, 0xFE, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00}));

	// A Bool is no encoding: the default, 8-bit without a mark.
	DataDictionaryReference wrong(dataDictionaryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION));
	// The value true is not taken as encoding 1: UTF-8 would give a mark and two bytes for 0x141,
	// but the result is the single byte 0x41.
	const Bool on = true;
	EXPECT_EQ(DataDictionary::SetBool(wrong.Get(), utfTextEncodingKey, &on), nullptr);
	EXPECT_EQ(Encode(wrong.Get(), {0x141}), TextBytes{0x41});
}

} // namespace
} // namespace tarvo::conversiontest
