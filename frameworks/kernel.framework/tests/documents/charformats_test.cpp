// The 32-bit character readers and writers of the six factories of
// "tarvo/dataformat_basictypes.h", over the stream doubles, files and Strings:
// one table of their behaviour, short reads that lose nothing, counts that
// make no byte size, copies refused.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "documentfixtures.h"
#include "implementation/documents/dataformatslots.h"
#include "tarvo/dataformat_basictypes.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "tarvo/testkit/temporaryfolder.h"

namespace tarvo::documenttest::chartest
{
namespace
{

using Dictionary = DataDictionaryObjectMethods;

// Keeps the objects and stream records of a test until its end, and turns the calls on them into
// short texts, so that a whole sequence of calls can be compared as one string. The objects are
// reached through their interfaces, never through their classes.
class CharFormatTest : public DocumentFixture
{
protected:
	~CharFormatTest() override
	{
		// This runs before the members are destroyed, so a stream that closes at its last release
		// still finds its record in _inputs or _outputs.
		for (void* object : _objects)
			ReleaseObjectRef(object);
	}

	// The factory's object, kept by the test; null with the error in `error`.
	template <typename FACTORY, typename... ARGS>
	void* Make(ObjectDeclaration& declaration, ErrorMarker* error, ARGS&&... args)
	{
		const auto* factory = static_cast<const FactoryObject*>(declaration.GetObject());
		EXPECT_NE(factory, nullptr);
		Result<void*> made{nullptr, nullptr};
		FACTORY::Create(made, factory, args...);
		if (error)
			*error = made._error;
		else
			EXPECT_EQ(made._error, nullptr) << Text(made._error);
		if (made._value)
			_objects.push_back(made._value);
		return made._value;
	}

	void* Reader(InputRecord& record) { return Make<CharReaderFromStreamFactory>(charReaderFromStreamFactory, nullptr, MakeInputStream(record)); }
	void* Writer(OutputRecord& record) { return Writer(MakeOutputStream(record)); }
	void* Writer(const OutputStreamRef& stream) { return Make<CharWriterToStreamFactory>(charWriterToStreamFactory, nullptr, stream); }
	void* StringWriter() { return Make<CharWriterToStringFactory>(charWriterToStringFactory, nullptr); }

	void* StringReader(const char* text)
	{
		String* made = MakeText(text);
		void* reader = Make<CharReaderFromStringFactory>(charReaderFromStringFactory, nullptr, static_cast<const String*>(made));
		// The reader has to hold the text by a reference of its own, as the test's goes before the
		// first read.
		ReleaseStringRef(made);
		return reader;
	}

	// The text of an error for the transcripts: "ok", "null-return", the
	// kind and message of a kernel error, else the error's class.
	static std::string Outcome(ErrorMarker error)
	{
		if (!error)
			return "ok";
		if (error == PrivateGetNullReturnError(0))
			return "null-return";
		switch (KindOf(error))
		{
		case KERNELERROR::ILLEGAL_STATE:
			return "state: " + Text(error);
		case KERNELERROR::ILLEGAL_ARGUMENT:
			return "argument: " + Text(error);
		case KERNELERROR::OUT_OF_MEMORY:
			return "out of memory";
		default:
			return Text(error);
		}
	}

	// "n:characters" of one read, or the error's outcome.
	static std::string Read(void* reader, Int count, Int dataSize = 4)
	{
		// Counts from 1 to 99 get a buffer of that length. The tests with 0, -1 or 1 << 62 expect
		// no character to be stored, so one element is enough for them.
		std::vector<Utf32Char> chars(size_t(count > 0 && count < 100 ? count : 1), 0);
		const Result<Int> read = CallObjectFunction<DataFormatBaseReaderMethods::ReadDataEOSMethod, Result<Int>>(reader,
			dataFormatBaseReaderInterfaceDeclaration, DataFormatBaseReaderMethods::READ_DATA_EOS, Result<Int>{PrivateGetNullReturnError(3), 0},
			static_cast<void*>(chars.data()), dataSize, count);
		// The count stays in the text beside an error: the (0) in the expected strings shows that
		// a failed read reports no characters.
		if (read._error)
			return Outcome(read._error) + " (" + std::to_string(read._value) + ")";
		std::string text = std::to_string(read._value) + ":";
		// Characters from 128 up appear as their number, so the expected texts stay ASCII: U+00E9
		// becomes <233>.
		for (Int i = 0; i < read._value; ++i)
			text += chars[size_t(i)] < 128 ? std::string(1, char(chars[size_t(i)])) : "<" + std::to_string(chars[size_t(i)]) + ">";
		return text;
	}

	// Reads count characters at a time until a read gives none: the reads joined by "|".
	static std::string ReadAll(void* reader, Int count)
	{
		std::string all;
		for (int i = 0; i < 100; ++i)
		{
			const std::string read = Read(reader, count);
			all += (all.empty() ? "" : "|") + read;
			// rfind with position 0 looks only at the start of the text, so 10:abcdefghij isn't
			// taken for the end.
			if (read.rfind("0:", 0) == 0 || read.find(':') == std::string::npos)
				break;
		}
		return all;
	}

	// All the characters unless a count is given.
	static constexpr Int ALL = INT64_MIN;

	// The count may differ from the length of the text, so that a test can pass -3 or 1 << 62; ALL
	// is a value no test passes as a count of its own.
	static std::string Write(void* writer, const std::u32string& chars, Int dataSize = 4, Int count = ALL)
	{
		return Outcome(CallObjectFunction<DataFormatBaseWriterMethods::WriteDataMethod, ErrorMarker>(writer, dataFormatBaseWriterInterfaceDeclaration,
			DataFormatBaseWriterMethods::WRITE_DATA, PrivateGetNullReturnError(3), static_cast<const void*>(chars.data()), dataSize,
			count == ALL ? Int(chars.size()) : count));
	}

	static std::string CloseInput(void* reader)
	{
		return Outcome(CallObjectFunction<DataFormatBaseReaderMethods::CloseInputMethod, ErrorMarker>(reader, dataFormatBaseReaderInterfaceDeclaration,
			DataFormatBaseReaderMethods::CLOSE_INPUT, PrivateGetNullReturnError(3)));
	}

	static std::string CloseOutput(void* writer)
	{
		return Outcome(CallObjectFunction<DataFormatBaseWriterMethods::CloseOutputMethod, ErrorMarker>(writer,
			dataFormatBaseWriterInterfaceDeclaration, DataFormatBaseWriterMethods::CLOSE_OUTPUT, PrivateGetNullReturnError(3)));
	}

	static Result<Data> Get(void* object, const InternedId& key)
	{
		Result<Data> out{nullptr, Data()};
		CallObjectFunction<Dictionary::GetDataMethod, Result<Data>&>(object, dataDictionaryObjectInterfaceDeclaration, Dictionary::GET_DATA, out,
			out, ConstDataPtr{GetDeclaredType(internedIdDataType), &key});
		return out;
	}

	static ErrorMarker Set(void* object, const InternedId& key, const DataType* type, const void* value)
	{
		Data keyData;
		Data valueData;
		EXPECT_EQ(keyData.Set(GetDeclaredType(internedIdDataType), &key), nullptr);
		EXPECT_EQ(valueData.Set(type, value), nullptr);
		return CallObjectFunction<Dictionary::SetDataMethod, ErrorMarker>(object, dataDictionaryObjectInterfaceDeclaration, Dictionary::SET_DATA,
			PrivateGetNullReturnError(3), keyData, std::move(valueData));
	}

	// The String a Data holds, as UTF-8.
	static std::string TextOf(const Data& data)
	{
		const auto* text = static_cast<String* const*>(data.GetTypedPtr(GetStringValueType()));
		if (!text || !*text)
			return "<no text>";
		// TakeUtf8 uses up a reference. Adding one first leaves the Data with its own, so the same
		// Data can be read again, as the case of the text handed out does.
		AddReference(*text);
		return TakeUtf8(*text);
	}

	// The string writer's text so far.
	static std::string TextSoFar(void* writer)
	{
		const Result<Data> got = Get(writer, dataFormatResultStringKey);
		return got._error ? Outcome(got._error) : TextOf(got._value);
	}

	// Without a chunk the limit is 1 << 30 bytes, more than the inputs of these tests, so reads
	// aren't cut short. The reference returned stays valid when more records are added, since a
	// deque doesn't move its elements when it grows at an end.
	InputRecord& NewInput(const std::string& bytes, Int chunk = Int(1) << 30)
	{
		InputRecord& record = _inputs.emplace_back();
		record._bytes = bytes;
		record._chunk = chunk;
		return record;
	}

	OutputRecord& NewOutput() { return _outputs.emplace_back(); }

	// The records outlive the objects: a stream closes at its last release.
	std::deque<InputRecord> _inputs;
	std::deque<OutputRecord> _outputs;
	std::vector<void*> _objects;
};

// The characters as they lie in memory, 4 bytes each in the machine's byte order: ab gives 8
// bytes.
std::string Bytes(const std::u32string& chars)
{
	return std::string(reinterpret_cast<const char*>(chars.data()), chars.size() * sizeof(char32_t));
}

// The parts in order, joined by blanks.
std::string Join(std::initializer_list<std::string> parts)
{
	// The parts of a braced list are evaluated from left to right, so the calls in a Join({...})
	// run in the order they are written. The cases below depend on that, since one call changes
	// what the next one finds.
	std::string joined;
	for (const std::string& part : parts)
		joined += (joined.empty() ? "" : " ") + part;
	return joined;
}

struct CharCase
{
	const char* _name;
	std::function<std::string()> _run;
	std::string _expected;
};

TEST_F(CharFormatTest, CharacterObjectsBehaveAsTheirTableSays)
{
	const CharCase cases[] = {
		{"dataSize 2 reads and writes nothing on any of the four",
			[this] {
				// The stream counters stay at 0, so the size is checked before any access. The
				// string reader is then read with the right size and still gives both letters: the
				// refused read took nothing.
				InputRecord& in = NewInput(Bytes(U"abcd"));
				OutputRecord& out = NewOutput();
				void* reader = Reader(in);
				void* writer = Writer(out);
				void* stringReader = StringReader("ab");
				void* stringWriter = StringWriter();
				return Join({Read(reader, 1, 2), "reads " + std::to_string(in._reads), "|", Write(writer, U"a", 2),
					"writes " + std::to_string(out._writes.size()), "|", Read(stringReader, 1, 2), Read(stringReader, 2), "|",
					Write(stringWriter, U"a", 2), "'" + TextSoFar(stringWriter) + "'"});
			},
			"state: invalid dataSize: 2 (0) reads 0 | state: invalid dataSize: 2 writes 0 | state: invalid dataSize: 2 (0) 2:ab | "
			"state: invalid dataSize: 2 ''"},
		{"a stream of 10 bytes gives 2 of 4 characters, then none",
			[this] {
				// Two whole characters take 8 of the 10 bytes. The last 2 bytes can't make a
				// third, so they are neither counted nor reported as an error.
				void* reader = Reader(NewInput(Bytes(U"AB") + "CC"));
				return Join({Read(reader, 4), Read(reader, 4)});
			},
			"2:AB 0:"},
		{"41 00 00 00 is one character, 65", [this] { return Read(Reader(NewInput(std::string("\x41\0\0\0", 4))), 2); }, "1:A"},
		{"after CloseInput reads and closes give the null-return error",
			[this] {
				// After a close the reader answers with the null-return error even to another
				// close. The writer in the next case differs: its second close succeeds.
				void* reader = Reader(NewInput(Bytes(U"ab")));
				return Join({CloseInput(reader), Read(reader, 1), CloseInput(reader)});
			},
			"ok null-return (0) null-return"},
		{"a second CloseOutput succeeds, and the stream closes once",
			[this] {
				// The test holds a reference too, so the one close counted comes from CloseOutput
				// and not from the last release. Two characters make the 8 bytes; the refused c
				// adds none.
				OutputRecord& out = NewOutput();
				const OutputStreamRef stream = MakeOutputStream(out);
				void* writer = Writer(stream);
				return Join({Write(writer, U"ab"), CloseOutput(writer), CloseOutput(writer), Write(writer, U"c"),
					"closes " + std::to_string(out._closes), "bytes " + std::to_string(out.Bytes().size())});
			},
			"ok ok ok null-return closes 1 bytes 8"},
		{"a failing Write or Close gives its error and keeps the stream",
			[this] {
				OutputRecord& out = NewOutput();
				out._failingWrite = 0;
				out._failClose = true;
				const OutputStreamRef stream = MakeOutputStream(out);
				void* writer = Writer(stream);
				// Kept apart from the second Join because _failClose has to be still set for these
				// two calls and cleared for the later ones.
				const std::string failed = Join({Write(writer, U"a"), CloseOutput(writer)});
				out._failClose = false;
				// The 2 closes are the one that failed and the one that works. The failed a never
				// reaches the bytes, so b stands alone.
				return Join({failed, Write(writer, U"b"), CloseOutput(writer), "closes " + std::to_string(out._closes), out.Bytes() == Bytes(U"b") ? "b" : "?"});
			},
			"<net.tarvo.error.IllegalStateErrorImpl> <net.tarvo.error.IllegalStateErrorImpl> ok ok closes 2 b"},
		{"a stream writer released without CloseOutput closes its stream",
			[this] {
				OutputRecord& out = NewOutput();
				// The test's reference keeps the stream from closing itself.
				const OutputStreamRef stream = MakeOutputStream(out);
				void* writer = Writer(stream);
				const std::string written = Write(writer, U"x");
				// The writer was the last object made, so this takes exactly its reference off the
				// list before the test releases it by hand.
				_objects.pop_back();
				ReleaseObjectRef(writer);
				return Join({written, "closes " + std::to_string(out._closes), "bytes " + std::to_string(out.Bytes().size())});
			},
			"ok closes 1 bytes 4"},
		{"FromString gives its characters until none are left, and none after CloseInput",
			[this] {
				// Unlike the stream reader, a closed string reader gives a plain 0 and no error,
				// just as one made from an empty text does.
				void* reader = StringReader("abc");
				void* closed = StringReader("xy");
				return Join({Read(reader, 2), Read(reader, 2), Read(reader, 2), "|", CloseInput(closed), Read(closed, 2), "|",
					Read(StringReader(""), 1)});
			},
			"2:ab 1:c 0: | ok 0: | 0:"},
		{"a string writer's text handed out stays as it was",
			[this] {
				// Between the two looks at first, the writer gets a c. If both shared one text,
				// the one handed out would become abc too.
				void* writer = StringWriter();
				const std::string written = Join({Write(writer, U"a"), Write(writer, U"b")});
				const Result<Data> first = Get(writer, dataFormatResultStringKey);
				return Join({written, TextOf(first._value), Write(writer, U"c"), TextOf(first._value), TextSoFar(writer), CloseOutput(writer),
					TextSoFar(writer)});
			},
			"ok ok ab ok ab abc ok abc"},
		{"ToString's text is empty at once; other keys answer from the dictionary",
			[this] {
				void* writer = StringWriter();
				InternedId other;
				EXPECT_EQ(other.Init(Id("test.documents.charformat.key")), nullptr);
				String* value = MakeText("kept");
				const std::string empty = "'" + TextSoFar(writer) + "'";
				const std::string stored = Outcome(Set(writer, other, GetStringValueType(), &value));
				ReleaseStringRef(value);
				const Result<Data> got = Get(writer, other);
				return Join({empty, stored, got._error ? Outcome(got._error) : TextOf(got._value)});
			},
			"'' ok kept"},
		{"the stream is a dictionary entry that a client reads and replaces",
			[this] {
				InputRecord& first = NewInput(Bytes(U"a"));
				void* reader = Reader(first);
				const Result<Data> stored = Get(reader, dataFormatStreamKey);
				const DataType* streamType = GetDeclaredDataType(baseStreamInterfaceDeclaration._interfaceType);
				const auto* slot = static_cast<void* const*>(stored._value.GetTypedPtr(streamType));
				const InputStreamRef second = MakeInputStream(NewInput(Bytes(U"zz")));
				void* replacement = second.Get();
				// The stream is exchanged before the first read, so both characters come from the
				// second one and the first is never read.
				return Join({slot && *slot ? "stream" : "none", Outcome(Set(reader, dataFormatStreamKey, streamType, &replacement)), Read(reader, 4),
					"first reads " + std::to_string(first._reads)});
			},
			"stream ok 2:zz first reads 0"},
	};
	for (const CharCase& c : cases)
	{
		SCOPED_TRACE(c._name);
		EXPECT_EQ(c._run(), c._expected);
	}
}

// A stream that returns fewer bytes than asked before its end, as pipes do,
// gives the same characters in the same reads as a plain one.
TEST_F(CharFormatTest, ShortReadsLoseNoBytes)
{
	const std::string bytes = Bytes(U"abcd\u00e9fg") + "\x01\x02";
	InputRecord& plain = NewInput(bytes);
	const std::string expected = ReadAll(Reader(plain), 3);
	EXPECT_EQ(expected, "3:abc|3:d<233>f|1:g|0:");
	// One ReadEOS per read, and one more where the stream ends.
	EXPECT_EQ(plain._reads, 5);
	// Up to 3 bytes at a time never hold a whole character of 4 bytes, so the reader has to
	// collect the pieces over several reads without dropping one.
	for (Int chunk = 1; chunk <= 3; ++chunk)
	{
		SCOPED_TRACE(chunk);
		EXPECT_EQ(ReadAll(Reader(NewInput(bytes, chunk)), 3), expected);
	}
}

TEST_F(CharFormatTest, CountsThatMakeNoByteSizeNeverReachTheStream)
{
	InputRecord& in = NewInput(Bytes(U"ab"));
	OutputRecord& out = NewOutput();
	void* reader = Reader(in);
	void* writer = Writer(out);
	// 1 << 62 characters of 4 bytes would be 1 << 64 bytes, which doesn't fit in Int. Such a count
	// has to be refused before it is multiplied, or the size could wrap to 0.
	const Int huge = Int(1) << 62;
	// Zero and negative counts aren't errors: they ask for nothing and get it.
	EXPECT_EQ(Read(reader, 0), "0:");
	EXPECT_EQ(Read(reader, -1), "0:");
	EXPECT_EQ(Read(reader, huge), "argument: invalid count: 4611686018427387904 (0)");
	EXPECT_EQ(Write(writer, U"ab", 4, 0), "ok");
	EXPECT_EQ(Write(writer, U"ab", 4, -3), "ok");
	EXPECT_EQ(Write(writer, U"ab", 4, huge), "argument: invalid count: 4611686018427387904");
	EXPECT_EQ(in._reads, 0);
	EXPECT_TRUE(out._writes.empty());
	EXPECT_EQ(Read(reader, 2), "2:ab") << "nothing was lost";
	void* stringWriter = StringWriter();
	EXPECT_EQ(Write(stringWriter, U"ab", 4, -2), "ok");
	EXPECT_EQ(TextSoFar(stringWriter), "");
}

// A text handed out makes the next character need a copy; without memory
// the writer's text is dropped and the one handed out stays whole.
TEST_F(CharFormatTest, AStringWriterWithoutMemoryDropsItsText)
{
	void* writer = StringWriter();
	EXPECT_EQ(Write(writer, U"ab"), "ok");
	const Result<Data> handedOut = Get(writer, dataFormatResultStringKey);
	// Set only after the text is handed out, so that the one failure falls on the copy the next
	// Write needs.
	_allocator.FailNextAllocations(1);
	const std::string failed = Write(writer, U"c");
	_allocator.StopFailing();
	EXPECT_EQ(failed, "out of memory");
	EXPECT_EQ(TextSoFar(writer), "");
	EXPECT_EQ(TextOf(handedOut._value), "ab");
	// The writer stays usable and starts again from an empty text: d, not abd.
	EXPECT_EQ(Write(writer, U"d"), "ok");
	EXPECT_EQ(TextSoFar(writer), "d");
}

TEST_F(CharFormatTest, UrlFactoriesOpenTheirStreamOrGiveItsError)
{
	testkit::TemporaryFolder folder;
	const Url file = MakeUrlRef(folder.Path() + "/chars.bin");
	void* writer = Make<CharWriterToUrlFactory>(charWriterToUrlFactory, nullptr, file);
	ASSERT_NE(writer, nullptr);
	EXPECT_EQ(Write(writer, U"hi\u00e9"), "ok");
	EXPECT_EQ(CloseOutput(writer), "ok");
	EXPECT_EQ(testkit::TemporaryFolder::Read(folder.Path() + "/chars.bin"), Bytes(U"hi\u00e9"));
	void* reader = Make<CharReaderFromUrlFactory>(charReaderFromUrlFactory, nullptr, file);
	ASSERT_NE(reader, nullptr);
	// Five are asked for and three are there: the end of the file shortens the count without an
	// error.
	EXPECT_EQ(Read(reader, 5), "3:hi<233>");

	const Url missing = MakeUrlRef(folder.Path() + "/missing/chars.bin");
	for (ObjectDeclaration* declaration : {&charReaderFromUrlFactory, &charWriterToUrlFactory})
	{
		ErrorMarker error = nullptr;
		// Make keeps only objects that were made, so an unchanged length shows that neither
		// factory gave one.
		const Int objects = Int(_objects.size());
		void* made = declaration == &charReaderFromUrlFactory ? Make<CharReaderFromUrlFactory>(*declaration, &error, missing)
															  : Make<CharWriterToUrlFactory>(*declaration, &error, missing);
		EXPECT_EQ(made, nullptr);
		EXPECT_NE(error, nullptr);
		EXPECT_EQ(Int(_objects.size()), objects);
	}
}

// A copy has to fail as a whole: no object, the not-implemented error, and on the output the id of
// the component that refused. The original string reader must still give all its characters
// afterwards.
TEST_F(CharFormatTest, CopyingAStringReaderOrWriterIsRefused)
{
	const struct
	{
		void* _object;
		const char* _id;
	} objects[] = {
		{StringReader("abc"), "net.tarvo.dataformatreader.unichar.string.DataFormatReaderUniCharStringImpl"},
		{StringWriter(), "net.tarvo.dataformatwriter.unichar.string.DataFormatWriterUniCharStringImpl"},
	};
	for (const auto& object : objects)
	{
		SCOPED_TRACE(object._id);
		testkit::StdoutCapture capture;
		const CreatedObject copy = CloneObject(object._object);
		const std::string text = capture.Finish();
		EXPECT_EQ(copy._object, nullptr);
		EXPECT_TRUE(IsErrorOf(copy._error, functionNotImplementedErrorInterfaceDeclaration));
		EXPECT_NE(text.find(std::string("Component ") + object._id + " has members, but CopyFrom is not implemented!"), std::string::npos) << text;
		EXPECT_NE(text.find("Stop"), std::string::npos) << text;
	}
	EXPECT_EQ(Read(objects[0]._object, 3), "3:abc") << "the original is unchanged";
}

} // namespace
} // namespace tarvo::documenttest::chartest
