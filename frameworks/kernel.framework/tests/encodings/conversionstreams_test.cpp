// The conversion streams: creation and its refusals, the writing side's
// batches, flushes and closes, the reading side's reads, skips and ends, and
// what both sides answer for the stream operations they do not support.
#include "encodings/conversionfixture.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo::conversiontest
{
namespace
{

using Methods = StreamConversionMethods;

// Runs stream converters between a conversion and test doubles that stand in for the wrapped
// stream, reader or writer. A test scripts the input through StreamDoubles::Reset, builds a
// converter with Converter, drives it, then checks StreamDoubles::written, StreamDoubles::events
// and TestConversions::calls. That recorded state is static and shared, so it has to be reset or
// cleared before a stretch whose results are counted. Ownership is part of what is tested:
// Converter hands its caller one reference, which goes either to Keep or to an explicit
// ReleaseObjectRef.
class ConversionStreams : public ConversionFixture
{
protected:
	void SetUp() override { StreamDoubles::Reset(); }

	void TearDown() override
	{
		// Newest first, so a converter is let go before an object that was kept ahead of it, such
		// as the writer it wraps.
		for (auto it = _objects.rbegin(); it != _objects.rend(); ++it)
			ReleaseObjectRef(*it);
	}

	// Released at the end of the test.
	template <typename T>
	T* Keep(T* object)
	{
		// A null from a refused creation is passed through but not stored, so TearDown releases
		// only real objects.
		if (object)
			_objects.push_back(object);
		return object;
	}

	StreamConversion* Conversion(const char* id) { return Keep(Create(id)); }

	static Result<void*> Wrap(StreamConversion* conversion, Int slot, void* wrapped)
	{
		return CallObjectFunction<Methods::WrapMethod, Result<void*>>(conversion, streamConversionInterfaceDeclaration, slot,
			Result<void*>{nullptr, nullptr}, wrapped);
	}

	// A converter that must be made; the wrapped object goes with the test's reference.
	void* Converter(const char* id, Int slot, void* wrapped)
	{
		// The conversion itself stays with the fixture until TearDown, so it outlives a converter
		// that the test releases early.
		const Result<void*> made = Wrap(Conversion(id), slot, wrapped);
		EXPECT_EQ(made._error, nullptr) << MessageOf(made._error);
		// Must follow Wrap: the converter holds its own reference by then. Unless the test added
		// another one, the converter is now the sole owner, which decides whether a close reaches
		// the target.
		ReleaseObjectRef(wrapped);
		return made._value;
	}

	// A cast from void* neither checks nor adjusts the pointer, so the converter must come from a
	// slot that makes an output stream. The writer slots go through WriteData and CloseOutput
	// instead.
	static OutputStreamInterface* Output(void* converter) { return static_cast<OutputStreamInterface*>(converter); }
	static InputStreamInterface* Input(void* converter) { return static_cast<InputStreamInterface*>(converter); }

	// The size is that of one element in bytes and the count is in elements: three code points are
	// passed as 4 and 3, not as 12 bytes.
	static ErrorMarker WriteData(void* writer, const void* data, Int size, Int count)
	{
		return CallObjectFunction<DataFormatBaseWriterMethods::WriteDataMethod, ErrorMarker>(writer, dataFormatBaseWriterInterfaceDeclaration,
			DataFormatBaseWriterMethods::WRITE_DATA, ErrorMarker(nullptr), data, size, count);
	}
	static ErrorMarker CloseOutput(void* writer)
	{
		return CallObjectFunction<DataFormatBaseWriterMethods::CloseOutputMethod, ErrorMarker>(writer, dataFormatBaseWriterInterfaceDeclaration,
			DataFormatBaseWriterMethods::CLOSE_OUTPUT, ErrorMarker(nullptr));
	}
	static Result<Int> ReadData(void* reader, void* data, Int size, Int count)
	{
		return CallObjectFunction<DataFormatBaseReaderMethods::ReadDataEOSMethod, Result<Int>>(reader, dataFormatBaseReaderInterfaceDeclaration,
			DataFormatBaseReaderMethods::READ_DATA_EOS, Result<Int>{nullptr, -1}, data, size, count);
	}

	// Everything the reading converter gives, asked in reads of `size` bytes.
	static std::string ReadAll(void* converter, Int size)
	{
		std::string text;
		std::vector<char> buffer(static_cast<size_t>(size), 0);
		for (;;)
		{
			// The size must be above zero. With 0, a read of 0 bytes would not be shorter than
			// asked and the loop would not end.
			const Result<Int> read = Input(converter)->ReadEOS(buffer.data(), size);
			EXPECT_EQ(read._error, nullptr) << MessageOf(read._error);
			if (read._error)
				return text;
			text.append(buffer.data(), size_t(read._value));
			// Only a read shorter than asked counts as the end. For 646 bytes in reads of 256 the
			// loop sees 256, 256 and 134 and stops; in reads of 1 it needs a 647th read that gives
			// 0.
			if (read._value < size)
				return text;
		}
	}

	std::vector<void*> _objects;
};

TEST_F(ConversionStreams, CreationRefusals)
{
	struct Case
	{
		const char* conversion;
		Int slot;
		// A factory rather than an object, so that a row's double is made only when its turn
		// comes.
		void* (*wrapped)();
		const ObjectInterfaceDeclaration* error;
		const char* message;
	};
	const Case cases[] = {
		{"string.utf8.enc", Methods::OUTPUT_STREAM_FROM_OUTPUT_STREAM, &StreamDoubles::NewOutput, &unsupportedOperationErrorInterfaceDeclaration,
			"Can't convert to an OutputStream because source size is not 1 byte."},
		{"string.utf8.dec", Methods::INPUT_STREAM_FROM_INPUT_STREAM, &StreamDoubles::NewInput, &unsupportedOperationErrorInterfaceDeclaration,
			"Can't convert to an InputStream because destination size is not 1 byte."},
		{"test.wide3", Methods::READER_FROM_READER, &StreamDoubles::NewReader, &illegalArgumentErrorInterfaceDeclaration, "Unsupported data type."},
		{"test.wide3", Methods::READER_FROM_INPUT_STREAM, &StreamDoubles::NewInput, &unsupportedOperationErrorInterfaceDeclaration,
			"Can't read from an InputStream because source size is not 1 byte."},
		{"string.utf8.dec", Methods::WRITER_FROM_OUTPUT_STREAM, &StreamDoubles::NewOutput, &unsupportedOperationErrorInterfaceDeclaration,
			"Can't write to an OutputStream because destination size is not 1 byte."},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.message);
		// The test keeps its own reference here instead of using Converter, so that a reference
		// leaked by the refused creation shows up as a second owner.
		void* wrapped = Keep(c.wrapped());
		const Result<void*> made = Wrap(Conversion(c.conversion), c.slot, wrapped);
		EXPECT_EQ(made._value, nullptr);
		EXPECT_TRUE(IsErrorOf(made._error, *c.error));
		EXPECT_EQ(MessageOf(made._error), c.message);
		EXPECT_TRUE(HasOneOwner(wrapped)) << "the failed converter is gone with its reference";
		EXPECT_TRUE(StreamDoubles::events.empty());
	}
}

TEST_F(ConversionStreams, AReaderOverTheUtf8DecoderDeliversCodePoints)
{
	// The second character is split across two blocks, so its first two bytes must be carried
	// over. E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC, and F0 9F 98 80 gives 0x1F000 + 0x600 =
	// 0x1F600.
	StreamDoubles::Reset({"A\xE2\x82", "\xAC", "\xF0\x9F\x98\x80"});
	void* reader = Keep(Converter("string.utf8.dec", Methods::READER_FROM_INPUT_STREAM, StreamDoubles::NewInput()));
	UInt32 codePoints[8] = {};
	// The refusal must come before any input is consumed: the correct read that follows still
	// finds all three code points.
	const Result<Int> wrong = ReadData(reader, codePoints, 1, 8);
	EXPECT_TRUE(IsErrorOf(wrong._error, illegalArgumentErrorInterfaceDeclaration));
	EXPECT_EQ(MessageOf(wrong._error), "dataSize parameter doesn't match destination size of conversion.");
	const Result<Int> read = ReadData(reader, codePoints, 4, 8);
	EXPECT_EQ(read._error, nullptr);
	ASSERT_EQ(read._value, 3);
	EXPECT_EQ(codePoints[0], 0x41u);
	EXPECT_EQ(codePoints[1], 0x20ACu);
	EXPECT_EQ(codePoints[2], 0x1F600u);
}

TEST_F(ConversionStreams, ALargeWriteIsConvertedFromTheCallersMemoryAndSmallOnesInBatches)
{
	const std::string text(300, 'x');
	{
		void* output = Keep(Converter("test.all", Methods::OUTPUT_STREAM_FROM_OUTPUT_STREAM, StreamDoubles::NewOutput()));
		// The list of calls is static, so each block clears it to count only its own writes.
		TestConversions::calls.clear();
		EXPECT_EQ(Output(output)->Write(text.data(), 300), nullptr);
		ASSERT_EQ(TestConversions::calls.size(), 1u);
		// The same address proves that the 300 bytes were converted in place, without a copy into
		// the batch buffer.
		EXPECT_EQ(TestConversions::calls[0]._source, text.data());
		EXPECT_EQ(TestConversions::calls[0]._count, 300);
		EXPECT_FALSE(TestConversions::calls[0]._final);
	}
	{
		void* output = Keep(Converter("test.all", Methods::OUTPUT_STREAM_FROM_OUTPUT_STREAM, StreamDoubles::NewOutput()));
		TestConversions::calls.clear();
		for (Int i = 0; i < 300; ++i)
		{
			EXPECT_EQ(Output(output)->Write(text.data() + i, 1), nullptr);
			// The batch holds 256 bytes. At i = 254 there are 255 bytes waiting and no call yet; i
			// = 255 fills the batch and sets off the single call, and the 44 bytes after it wait
			// again.
			EXPECT_EQ(TestConversions::calls.size(), i < 255 ? 0u : 1u) << i;
		}
		EXPECT_EQ(TestConversions::calls[0]._count, 256);
		// The position counts the bytes accepted, including the 44 that are not converted yet.
		EXPECT_EQ(Output(output)->GetPosition()._value, 300);
		// Drops the event of the first batch, so that only what Flush causes is compared.
		StreamDoubles::events.clear();
		EXPECT_EQ(Output(output)->Flush(), nullptr);
		ASSERT_EQ(TestConversions::calls.size(), 2u);
		EXPECT_EQ(TestConversions::calls[1]._count, 44);
		EXPECT_TRUE(TestConversions::calls[1]._final);
		// The final call turns the 44 waiting bytes into 45, because this conversion adds a "$" at
		// its end. They must reach the target before the target is flushed.
		EXPECT_EQ(StreamDoubles::events, (std::vector<std::string>{"write 45", "flush"}));
	}
}

TEST_F(ConversionStreams, WritePatternsGiveTheWholeConvertedText)
{
	// The sizes lie on both sides of the 256 byte batch. With 300 the writes are 300, 300, 300 and
	// 100; with 255 they are three of 255 and one of 235.
	for (const Int size : {1, 255, 256, 257, 300})
	{
		SCOPED_TRACE(size);
		StreamDoubles::Reset();
		std::string text;
		// The letters repeat every 26 characters, which does not divide 256, so a lost, doubled or
		// swapped batch changes the text.
		for (Int i = 0; i < 1000; ++i)
			text += char('a' + i % 26);
		void* output = Converter("test.holdlast", Methods::OUTPUT_STREAM_FROM_OUTPUT_STREAM, StreamDoubles::NewOutput());
		for (Int at = 0; at < Int(text.size()); at += size)
			ASSERT_EQ(Output(output)->Write(text.data() + at, std::min(size, Int(text.size()) - at)), nullptr);
		EXPECT_EQ(Output(output)->Close(), nullptr);
		EXPECT_EQ(StreamDoubles::written, text);
		EXPECT_EQ(StreamDoubles::events.back(), "close") << "the converter held the only reference";
		ReleaseObjectRef(output);
	}
	StreamDoubles::Reset();
	void* writer = Keep(Converter("string.utf8.enc", Methods::WRITER_FROM_OUTPUT_STREAM, StreamDoubles::NewOutput()));
	// These take one, two and three bytes in UTF-8. For 0xE9 the bytes are 0xC0 + 3 = 0xC3 and
	// 0x80 + 0x29 = 0xA9.
	const UInt32 codePoints[] = {0x41, 0xE9, 0x20AC};
	EXPECT_EQ(WriteData(writer, codePoints, 4, 3), nullptr);
	EXPECT_EQ(CloseOutput(writer), nullptr);
	EXPECT_EQ(StreamDoubles::written, "A\xC3\xA9\xE2\x82\xAC");
}

TEST_F(ConversionStreams, WriteDataRefusesElementsOfAnotherSize)
{
	void* writer = Keep(Converter("test.all", Methods::WRITER_FROM_OUTPUT_STREAM, StreamDoubles::NewOutput()));
	const UInt32 four[1] = {0x41};
	// The array has one element although 300 are announced, so the size check must refuse the call
	// before the data is touched.
	const ErrorMarker error = WriteData(writer, four, 4, 300);
	EXPECT_TRUE(IsErrorOf(error, illegalArgumentErrorInterfaceDeclaration));
	EXPECT_EQ(MessageOf(error), "dataSize parameter doesn't match source size of conversion.");
	EXPECT_EQ(CloseOutput(writer), nullptr);
	EXPECT_EQ(StreamDoubles::written, "$") << "nothing was accepted";
}

TEST_F(ConversionStreams, CloseReportsACutSequenceAndClosesOnlyATargetItAloneHolds)
{
	void* writer = StreamDoubles::NewWriter();
	Keep(writer);
	// Converter gives up one reference to what it wraps. This extra one pays for that, and the
	// kept one still holds the writer.
	AddReference(writer);
	void* output = Keep(Converter("string.utf8.dec", Methods::OUTPUT_STREAM_FROM_WRITER, writer));
	// 0xE2 announces a three byte sequence. More bytes could still follow, so the write succeeds
	// and only the close can tell that the sequence is cut.
	EXPECT_EQ(Output(output)->Write("\xE2", 1), nullptr);
	const ErrorMarker error = Output(output)->Close();
	EXPECT_TRUE(IsErrorOf(error, illegalStateErrorInterfaceDeclaration));
	EXPECT_EQ(MessageOf(error), "3 byte value expected but stream too short");

	StreamDoubles::Reset();
	void* shared = Converter("test.all", Methods::OUTPUT_STREAM_FROM_WRITER, writer);
	// Replaces the reference that Converter has just released. The writer stays alive in between
	// because the new converter holds it too.
	AddReference(writer);
	EXPECT_EQ(Output(shared)->Write("ab", 2), nullptr);
	EXPECT_EQ(Output(shared)->Close(), nullptr);
	EXPECT_EQ(StreamDoubles::written, "ab$");
	EXPECT_EQ(StreamDoubles::events, (std::vector<std::string>{"writedata 1x3", "flush"})) << "the test still holds the writer";
	EXPECT_EQ(Output(shared)->Close(), nullptr) << "closed: nothing more to do";
	ReleaseObjectRef(shared);
}

TEST_F(ConversionStreams, ReleasingAWritingConverterWritesTheRestAndReportsAFailure)
{
	void* output = Converter("test.all", Methods::OUTPUT_STREAM_FROM_OUTPUT_STREAM, StreamDoubles::NewOutput());
	EXPECT_EQ(Output(output)->Write("abc", 3), nullptr);
	// The last release has to do the work of a close: convert the three waiting bytes as the final
	// batch, write them and close the target.
	ReleaseObjectRef(output);
	EXPECT_EQ(StreamDoubles::written, "abc$");
	EXPECT_EQ(StreamDoubles::events.back(), "close");

	void* cut = Converter("string.utf8.dec", Methods::OUTPUT_STREAM_FROM_WRITER, StreamDoubles::NewWriter());
	EXPECT_EQ(Output(cut)->Write("\xE2", 1), nullptr);
	// Must start before the release. A release has no result to carry the error, so the message
	// can only be found in the output.
	testkit::StdoutCapture capture;
	ReleaseObjectRef(cut);
	const std::string printed = capture.Finish();
	EXPECT_NE(printed.find("Conversion stream closed on release failed: 3 byte value expected but stream too short"), std::string::npos) << printed;
}

// After the target refused a write, the converter writes nothing more: its
// buffers cannot tell what was converted for that write, so a retry at the
// close or the release would write it twice.
TEST_F(ConversionStreams, AFailedTargetWriteIsNeverRepeated)
{
	// With 0 the first write to the target fails, which is the "write 4" among the events below.
	StreamDoubles::failingWrite = 0;
	void* output = Converter("test.all", Methods::OUTPUT_STREAM_FROM_OUTPUT_STREAM, StreamDoubles::NewOutput());
	EXPECT_EQ(Output(output)->Write("abc", 3), nullptr) << "held for the batch";
	// The first conversion happens here: three held bytes and the "$" make the write of 4 that the
	// target refuses.
	const ErrorMarker closed = Output(output)->Close();
	EXPECT_TRUE(IsErrorOf(closed, illegalArgumentErrorInterfaceDeclaration)) << "the target's own error";
	const ErrorMarker later = Output(output)->Write("d", 1);
	EXPECT_TRUE(IsErrorOf(later, illegalStateErrorInterfaceDeclaration));
	EXPECT_EQ(MessageOf(later), "The conversion target failed in an earlier write.");
	EXPECT_TRUE(IsErrorOf(Output(output)->Flush(), illegalStateErrorInterfaceDeclaration));
	EXPECT_EQ(Output(output)->Close(), nullptr) << "the target is closed, nothing written";
	ReleaseObjectRef(output);
	EXPECT_EQ(StreamDoubles::written, "");
	// A single "write 4" shows that the later Write, Flush, Close and release did not try the data
	// again.
	EXPECT_EQ(StreamDoubles::events, (std::vector<std::string>{"write 4", "close"}));
}

// Short reads in the middle of the data (a pipe) give what one block gives.
TEST_F(ConversionStreams, ReadsGoOnThroughShortReadsAndEndWithZero)
{
	// 45 characters and 600 dots make 645, so the converted text has 646 with its "$". The chunked
	// script has 50 blocks, the last one of 8 bytes.
	const std::string text = "The quick brown fox jumps over the lazy dog, " + std::string(600, '.');
	for (const Int size : {1, 7, 256, 1000})
	{
		for (const Bool chunked : {false, true})
		{
			SCOPED_TRACE(std::to_string(size) + (chunked ? " chunked" : " whole"));
			std::vector<std::string> script;
			if (chunked)
				for (size_t at = 0; at < text.size(); at += 13)
					script.push_back(text.substr(at, 13));
			else
				script.push_back(text);
			StreamDoubles::Reset(script);
			void* input = Converter("test.all", Methods::INPUT_STREAM_FROM_INPUT_STREAM, StreamDoubles::NewInput());
			// Nothing has been read yet, so no converted bytes are waiting.
			EXPECT_EQ(Input(input)->BytesAvailable()._value, 0);
			EXPECT_EQ(ReadAll(input, size), text + "$");
			EXPECT_EQ(Input(input)->GetPosition()._value, Int(text.size()) + 1);
			char more[4];
			// Asked twice because the end must last: a further read may not finish the conversion
			// again and deliver another "$".
			for (int again = 0; again < 2; ++again)
			{
				const Result<Int> after = Input(input)->ReadEOS(more, 4);
				EXPECT_EQ(after._error, nullptr);
				EXPECT_EQ(after._value, 0);
			}
			ReleaseObjectRef(input);
			EXPECT_EQ(StreamDoubles::events, (std::vector<std::string>{"close"}));
		}
	}
}

TEST_F(ConversionStreams, SkipPastTheEndConsumesTheRestAndFails)
{
	StreamDoubles::Reset({"abcdef"});
	void* input = Keep(Converter("test.holdlast", Methods::INPUT_STREAM_FROM_INPUT_STREAM, StreamDoubles::NewInput()));
	char two[2];
	EXPECT_EQ(Input(input)->ReadEOS(two, 2)._value, 2);
	// Two of the six bytes are gone, so only four can be skipped. They are consumed all the same,
	// and the read below finds nothing.
	const ErrorMarker error = Input(input)->Skip(10);
	EXPECT_TRUE(IsErrorOf(error, ioErrorInterfaceDeclaration));
	EXPECT_EQ(MessageOf(error), "The requested number of bytes could not be read (4 of 10).");
	EXPECT_EQ(Input(input)->ReadEOS(two, 2)._value, 0);
}

TEST_F(ConversionStreams, UnsupportedStreamOperationsDataLookupsAndCopies)
{
	void* output = Keep(Converter("test.all", Methods::OUTPUT_STREAM_FROM_OUTPUT_STREAM, StreamDoubles::NewOutput()));
	StreamDoubles::Reset({"x"});
	void* input = Keep(Converter("test.all", Methods::INPUT_STREAM_FROM_INPUT_STREAM, StreamDoubles::NewInput()));
	// Each pointer goes through its own interface first, since a direct cast from void* to the
	// shared base would skip the pointer adjustment.
	for (BaseStreamInterface* stream : {static_cast<BaseStreamInterface*>(Output(output)), static_cast<BaseStreamInterface*>(Input(input))})
	{
		EXPECT_TRUE(IsErrorOf(stream->GetStreamLength()._error, unknownFileSizeErrorInterfaceDeclaration));
		EXPECT_TRUE(IsErrorOf(stream->Seek(0), unsupportedOperationErrorInterfaceDeclaration));
		EXPECT_FALSE(stream->SeekSupported());
	}
	// A key only the wrapped object has, then one the converter has itself.
	void* writer = Keep(StreamDoubles::NewWriter());
	const Int32 key = 7;
	const Int32 value = 70;
	Data keyData;
	ASSERT_EQ(keyData.Set(GetDeclaredType(declaredInt32Type), &key), nullptr);
	Data valueData;
	ASSERT_EQ(valueData.Set(GetDeclaredType(declaredInt32Type), &value), nullptr);
	// The extra parentheses keep the commas between the template arguments from splitting the
	// macro's arguments.
	ASSERT_EQ((CallObjectFunction<DataDictionaryObjectMethods::SetDataMethod, ErrorMarker>(writer, dataDictionaryObjectInterfaceDeclaration,
				  DataDictionaryObjectMethods::SET_DATA, ErrorMarker(nullptr), keyData, std::move(valueData))),
		nullptr);
	AddReference(writer);
	void* converter = Keep(Converter("test.all", Methods::WRITER_FROM_WRITER, writer));
	Result<Data> found{};
	// The key was set on the wrapped writer but is asked of the converter, so the lookup has to be
	// passed on.
	CallObjectMethod<DataDictionaryObjectMethods::GetDataMethod>(converter, dataDictionaryObjectInterfaceDeclaration,
		DataDictionaryObjectMethods::GET_DATA, found, ConstDataPtr{keyData.GetType(), keyData.GetTypedPtr(keyData.GetType())});
	EXPECT_EQ(found._error, nullptr);
	const auto* got = static_cast<const Int32*>(found._value.GetTypedPtr(GetDeclaredType(declaredInt32Type)));
	ASSERT_NE(got, nullptr);
	EXPECT_EQ(*got, 70);

	testkit::StdoutCapture capture;
	// The clone fails with a null object, and the reason appears only as printed text, so the
	// capture must surround the call.
	const CreatedObject copy = CloneObject(converter);
	const std::string printed = capture.Finish();
	EXPECT_EQ(copy._object, nullptr);
	EXPECT_NE(printed.find("Component net.tarvo.test.WriterConverterFromWriter has members, but CopyFrom is not implemented!"), std::string::npos)
		<< printed;
}

} // namespace
} // namespace tarvo::conversiontest
