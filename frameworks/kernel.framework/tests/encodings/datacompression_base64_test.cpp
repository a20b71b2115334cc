// "base64.enc" and "base64.dec" through their registry entries: the vectors
// and line breaks of each setting, the decoder's leniency, the carry between
// calls, refused appends, the published cases' settings and the frame.
#include "encodings/codecrun.h"
#include "tarvo/baseref.h"
#include "tarvo/datadictionary.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo::conversiontest
{
namespace
{

// Runs the registered base64 encoder and decoder over fixed vectors and random bytes. A test
// describes its settings as a Base64Settings, which is turned into the dictionary the codec is
// created with, and then passes elements through CallCodec and compares output, consumed count and
// end state. The codecs carry a partial group from call to call until a call with the end of input
// finishes it, so several tests cut the input in many ways and expect the text of a single call.
// The last tests check the published cases and the codec's fixed properties.
constexpr const char* B64_ENC = "base64.enc";
constexpr const char* B64_DEC = "base64.dec";
// Marks a setting without a length. Settings leaves the entry out for this value, so the encoder
// is not given it as a length.
constexpr Int NO_LENGTH = 0x7FFFFFFF;

// A key of the same meaning that the encoder does not read.
InternedId otherLengthKey;

// Handed to the fixture as its registration step: it adds one more key to what the test
// conversions register.
void RegisterWithOtherKey(initializationtest::InitializationFixture& fixture, testkit::TestModuleBuilder& builder)
{
	TestConversions::Register(fixture, builder);
	builder.AddInternedId(fixture.Module("test.conversions"), otherLengthKey, "tarvo.base64_options.maxlinelength");
}

// Settings as the encoder's factory reads them; NO_LENGTH stores no length.
struct Base64Settings
{
	// Separate from addNewline because an entry that is absent and one stored as false are
	// different dictionaries, and both are tested.
	Bool hasNewline = false;
	Bool addNewline = false;
	Int lineLength = NO_LENGTH;
	// A pointer, so that a row can swap in the other key and the key is read when Settings runs,
	// not when the constant NONE is built.
	const InternedId* lengthKey = &base64MaxLineLengthKey;
};

const Base64Settings NONE{};

Base64Settings Newline(Int lineLength = NO_LENGTH, Bool on = true)
{
	return {true, on, lineLength, &base64MaxLineLengthKey};
}

// The 27 input bytes of a 36-character line.
std::string Bytes27(char first)
{
	// 27 bytes are nine groups of three, and nine groups of four characters make the 36. Starting
	// from 'a' the bytes run up to '{'.
	std::string bytes;
	for (Int i = 0; i < 27; ++i)
		bytes.push_back(char(first + i));
	return bytes;
}

class Base64Codec : public CodecFixture
{
protected:
	// The output of one call per element and a last call with only the end of input.
	static std::vector<UInt32> OneByOne(StreamConversion* conversion, const std::vector<UInt32>& input)
	{
		std::vector<UInt32> output;
		for (const UInt32 element : input)
		{
			// Without the end of input the codec must take the element and not report done, even
			// when it has nothing to write yet.
			const CodecCall call = CallCodec(conversion, {element}, false);
			EXPECT_EQ(call.consumed, 1);
			EXPECT_FALSE(call.done);
			output.insert(output.end(), call.output.begin(), call.output.end());
		}
		// The final call brings no element; it flushes the partial group, the padding and a
		// closing line break.
		const CodecCall last = CallCodec(conversion, {}, true);
		EXPECT_TRUE(last.done);
		output.insert(output.end(), last.output.begin(), last.output.end());
		return output;
	}

	Base64Codec() : CodecFixture(&RegisterWithOtherKey) {}

	DataDictionaryReference Settings(const Base64Settings& settings)
	{
		// A dictionary is made even for NONE, so the encoder then sees an empty dictionary, while
		// Codec without settings covers the case of none at all.
		DataDictionaryReference dictionary(dataDictionaryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION));
		if (settings.hasNewline)
		{
			EXPECT_EQ(DataDictionary::SetBool(dictionary.Get(), base64AddNewlineKey, &settings.addNewline), nullptr);
		}
		if (settings.lineLength != NO_LENGTH)
		{
			EXPECT_EQ(DataDictionary::SetInt(dictionary.Get(), *settings.lengthKey, &settings.lineLength), nullptr);
		}
		return dictionary;
	}

	StreamConversion* Encoder(const Base64Settings& settings)
	{
		// This reference ends when the function returns, so the encoder cannot depend on it
		// afterwards.
		const DataDictionaryReference dictionary = Settings(settings);
		return Codec(B64_ENC, dictionary.Get());
	}

};

TEST_F(Base64Codec, EncodingUnderEachSetting)
{
	struct Row
	{
		Base64Settings settings;
		std::string input;
		std::string output;
	};
	// The length is given because the data contains a zero byte, and the string copies the bytes
	// before the temporary from Pack is gone.
	const std::string all(reinterpret_cast<const char*>(Pack(Range(0, 255), 1).data()), 256);
	// The line length is tested after each input byte, not after each character. For 35, 26 bytes
	// give 34 characters and the 27th adds two, so the line breaks at 36. For -1 the break comes
	// after every byte: "Z", "m", then "9v". A length of 0 means one line with a break at its end,
	// and when the last line is just full, as "foobar" at 4, the end gets one break and not two.
	const Row rows[] = {
		{NONE, "f", "Zg=="},
		{NONE, "fo", "Zm8="},
		{NONE, "foo", "Zm9v"},
		{NONE, "", ""},
		{Newline(), "foo", "Zm9v\r\n"},
		{Newline(0), "foobar", "Zm9vYmFy\r\n"},
		{Newline(4), "foobar", "Zm9v\r\nYmFy\r\n"},
		{Newline(4), "fooba", "Zm9v\r\nYmE=\r\n"},
		{Newline(35), Bytes27('a') + Bytes27('A'), "YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7\r\nQUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpb\r\n"},
		{Newline(4, false), "foobar", "Zm9vYmFy"},
		{{false, false, 4}, "foobar", "Zm9vYmFy"},
		{Newline(-1), "foo", "Z\r\nm\r\n9v\r\n"},
		// The break falls on the last byte of a partial group: the closing characters end the text.
		{Newline(2), "fo", "Zm\r\n8="},
		{Newline(), "", ""},
		{{true, true, 4, &otherLengthKey}, "foobar", "Zm9vYmFy\r\n"},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(::testing::PrintToString(row.input) + " to " + ::testing::PrintToString(row.output));
		const CodecCall call = CallCodec(Encoder(row.settings), Values(row.input), true);
		EXPECT_EQ(call.error, nullptr) << MessageOf(call.error);
		EXPECT_EQ(call.output, Values(row.output));
		EXPECT_EQ(call.consumed, Int(row.input.size()));
		EXPECT_TRUE(call.done);
	}
	const CodecCall every = CallCodec(Encoder(NONE), Values(all), true);
	// 256 bytes are 85 full groups and one byte more, so 86 groups of four characters.
	EXPECT_EQ(every.output.size(), 344u);
	// The bytes 0xFC to 0xFF: the first three give "/P3+", which has both special characters, and
	// the last gives "/w==".
	EXPECT_EQ(std::string(every.output.end() - 8, every.output.end()), "/P3+/w==");
}

TEST_F(Base64Codec, DecodingSkipsWhatIsNotOfTheAlphabet)
{
	// The literal is split because a hex escape takes all hex digits that follow it; unsplit, the
	// 9 would become part of \xFF.
	const std::string high = "Zm\x80\xFF" "9v";
	// A lone "Z" has the value 25, and its six bits moved up by two give 0x64. Missing padding is
	// accepted, so "Zg" decodes like "Zg==", and padding within the text does not end it:
	// "Zg==Zg==" gives "ff".
	ExpectRows({
		{B64_DEC, Values("Zm9vYmFy"), true, Values("foobar")},
		{B64_DEC, Values("Zg"), true, Values("f")},
		{B64_DEC, Values("Z"), true, {0x64}},
		{B64_DEC, Values("Zg==Zg=="), true, Values("ff")},
		{B64_DEC, Values("Zm=v"), true, Values("f")},
		{B64_DEC, Values("-Zm 9\r\nv_"), true, Values("foo")},
		{B64_DEC, Values(high), true, Values("foo")},
		{B64_DEC, Values("=="), true, {0x00}},
		{B64_DEC, Values(""), true, {}},
		// The partial group waits in the object.
		{B64_DEC, Values("Zm9vYm"), false, Values("foo")},
	});
}

TEST_F(Base64Codec, ACarryOverCallsGivesTheOneCallText)
{
	// 100 bytes are 33 groups and one byte, so the final call has a partial group to finish.
	const std::vector<UInt32> bytes = RandomBytes(100, 55);
	const DataDictionaryReference settings = Settings(Newline(35));
	for (const Bool wrapped : {false, true})
	{
		SCOPED_TRACE(wrapped ? "35-character lines" : "one line");
		StreamConversion* encoder = Codec(B64_ENC, wrapped ? settings.Get() : nullptr);
		StreamConversion* decoder = Codec(B64_DEC);
		// The same encoder is used again below, so this call with the end of input must also leave
		// it ready for a new text.
		const CodecCall whole = CallCodec(encoder, bytes, true);
		// One element per call, then the end of input alone; twice, as finishing starts over.
		for (Int round = 0; round < 2; ++round)
		{
			const std::vector<UInt32> text = OneByOne(encoder, bytes);
			EXPECT_EQ(text, whole.output);
			// In the wrapped round the text contains line breaks, which the decoder has to skip
			// even when one arrives as the only element of a call.
			EXPECT_EQ(OneByOne(decoder, text), bytes);
		}
	}
}

TEST_F(Base64Codec, EverySplitGivesTheResultOfOneCall)
{
	const std::vector<UInt32> bytes = RandomBytes(3000, 56);
	const DataDictionaryReference lines = Settings(Newline(76));
	ExpectEverySplitAgrees(B64_ENC, bytes, lines.Get());
	// A negative length with 40 bytes: many line breaks, and one byte left over for a partial
	// group at the end.
	ExpectEverySplitAgrees(B64_ENC, std::vector<UInt32>(bytes.begin(), bytes.begin() + 40), Settings(Newline(-3)).Get());
	StreamConversion* encoder = Codec(B64_ENC, lines.Get());
	const CodecCall text = CallCodec(encoder, bytes, true);
	ExpectEverySplitAgrees(B64_DEC, text.output);
	// Padding, spaces, breaks and foreign characters in one text. No result is spelled out; what
	// counts is that the place of the cut does not change it.
	ExpectEverySplitAgrees(B64_DEC, Values("Zm9=v Y\r\nm-Fy_Zg"));
}

TEST_F(Base64Codec, LongTextsReachTheDestinationInPiecesOf1024)
{
	// Decoding returns 5000 bytes, which are four pieces of 1024 and a last one of 904.
	const std::vector<UInt32> bytes = RandomBytes(5000, 57);
	for (const Base64Settings& settings : {NONE, Newline(76), Newline(35)})
	{
		const CodecCall encoded = CallCodec(Encoder(settings), bytes, true);
		const CodecCall decoded = CallCodec(Codec(B64_DEC), encoded.output, true);
		EXPECT_EQ(decoded.output, bytes);
		for (const CodecCall* call : {&encoded, &decoded})
		{
			ASSERT_FALSE(call->insertions.empty());
			// Written as i + 1 so that the last piece is left out; it may be shorter.
			for (size_t i = 0; i + 1 < call->insertions.size(); ++i)
				EXPECT_EQ(call->insertions[i], 1024);
			// Both sides are taken modulo 1024 so that a last piece of exactly 1024 elements
			// passes too, with 0 on each side.
			EXPECT_EQ(Int(call->output.size()) % 1024, call->insertions.back() % 1024);
		}
	}
}

TEST_F(Base64Codec, ARefusedAppendFailsAndKeepsWhatWasAppended)
{
	ExpectRefusedAppendKeepsEarlierPieces(B64_ENC);
	ExpectRefusedAppendKeepsEarlierPieces(B64_DEC);
}

TEST_F(Base64Codec, PublishesItsThreeCasesInOrder)
{
	ExtensionPoint* registry = FindExtensionPoint(Id("tarvo.StreamConversionTests"));
	ASSERT_NE(registry, nullptr);
	const Data* value = FindExtension(registry, Id("base64"));
	ASSERT_NE(value, nullptr);
	ConversionTestList cases;
	// The extension's value holds a function and not the cases; calling it fills the list.
	ASSERT_EQ(GetConversionTestsFunction(*value)(cases), nullptr);
	ASSERT_EQ(cases.GetCount(), 3);
	// Expected settings by case: breaks without a length, breaks at 35, and no breaks.
	const Bool newline[] = {true, true, false};
	const Int length[] = {0, 35, 0};
	for (Int i = 0; i < 3; ++i)
	{
		SCOPED_TRACE("case " + std::to_string(i));
		Result<Data> found{nullptr, Data()};
		const DataType* keyType = GetDeclaredType(internedIdDataType);
		// The sets are stored in the case's dictionary under an interned key, so the lookup needs
		// the key's type along with its address.
		ASSERT_EQ(dataDictionaryInterfaceTable.GetData(found, cases[i].Get(), ConstDataPtr{keyType, &conversionTestSetKey})._error, nullptr);
		const std::span<const ConversionTestSet> sets = ArrayElements<ConversionTestSet>(found._value, GetDeclaredType(conversionTestSetDataType));
		ASSERT_EQ(sets.size(), 2u);
		EXPECT_EQ(sets[0]._conversion, Id(B64_ENC));
		EXPECT_EQ(sets[1]._conversion, Id(B64_DEC));
		for (const ConversionTestSet& set : sets)
		{
			// The default is the opposite of the expected value, so a missing entry fails instead
			// of passing by chance.
			EXPECT_EQ(DataDictionary::GetWithDefault(set._options.Get(), base64AddNewlineKey, !newline[i]), newline[i]);
			// Here the default is 0, so for the first and third case an absent length and a stored
			// 0 both pass.
			EXPECT_EQ(DataDictionary::GetWithDefault(set._options.Get(), base64MaxLineLengthKey, Int(0)), length[i]);
		}
		// With true as the default, the check passes only if the case really stores false.
		EXPECT_FALSE(DataDictionary::GetWithDefault(cases[i].Get(), conversionTestForbidSourceDuplicationKey, true));
	}
}

TEST_F(Base64Codec, TheFrame)
{
	StreamConversion* encoder = Codec(B64_ENC);
	StreamConversion* decoder = Codec(B64_DEC);
	ASSERT_NE(encoder, nullptr);
	ASSERT_NE(decoder, nullptr);
	EXPECT_NE(encoder, Codec(B64_ENC)) << "a new object per request";
	EXPECT_STREQ(ClassImpl::GetId(ClassImpl::Of(encoder)).GetCString(), "net.tarvo.datacompression.base64.Base64EncoderImpl");
	EXPECT_STREQ(ClassImpl::GetId(ClassImpl::Of(decoder)).GetCString(), "net.tarvo.datacompression.base64.Base64DecoderImpl");
	EXPECT_EQ(ClassImpl::GetKind(ClassImpl::Of(encoder)), UInt32(CLASSKIND::CLASS));
	// Encoder and decoder name each other, so either one leads to the codec that undoes it.
	EXPECT_EQ(Operations(encoder).GetCounterpart(encoder), Id(B64_DEC));
	EXPECT_EQ(Operations(decoder).GetCounterpart(decoder), Id(B64_ENC));
	for (StreamConversion* conversion : {encoder, decoder})
	{
		EXPECT_EQ(Operations(conversion).GetBatchSize(conversion), 256);
		EXPECT_EQ(Operations(conversion).GetBlockSize(conversion), 1);
		EXPECT_EQ(Operations(conversion).GetSourceType(conversion), GetDeclaredType(charDataType));
		EXPECT_EQ(Operations(conversion).GetDestinationType(conversion), GetDeclaredType(charDataType));
	}
	EXPECT_TRUE(EncoderFlagOf(B64_ENC));
	EXPECT_FALSE(EncoderFlagOf(B64_DEC));
	for (StreamConversion* conversion : {encoder, decoder})
	{
		// The refused clone writes a line to standard output, so the capture has to start before
		// the call.
		testkit::StdoutCapture capture;
		const CreatedObject copy = CloneObject(conversion);
		// Ends the capture ahead of the checks, so their failure messages reach the real output.
		const std::string text = capture.Finish();
		EXPECT_EQ(copy._object, nullptr);
		EXPECT_TRUE(IsErrorOf(copy._error, functionNotImplementedErrorInterfaceDeclaration));
		// These codecs hold state but have no copy operation, so the message must name the
		// component's own class id.
		EXPECT_NE(text.find(std::string("Component ") + ClassImpl::GetId(ClassImpl::Of(conversion)).GetCString() + " has members, but CopyFrom is not implemented!"),
			std::string::npos)
			<< text;
	}
}

} // namespace
} // namespace tarvo::conversiontest
