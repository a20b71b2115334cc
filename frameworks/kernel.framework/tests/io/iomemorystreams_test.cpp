// Memory files on the real object model: memory Urls and the type of their
// references, the "memory" handler and its connection, and the input,
// output and in/out streams with their seek rules, end and close.
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "implementation/io/iomemoryfile.h"
#include "implementation/io/url_impl.h"
#include "implementation/objectmodel/classimpl.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/iohandler.h"
#include "tarvo/ioconnection.h"
#include "tarvo/iostreams.h"
#include "tarvo/parametrictype.h"

namespace tarvo
{
namespace
{

using C = IoConnectionMethods;

// Drives memory files the way their users reach them: a file gives a Url, the Url's scheme gives a
// handler, the handler opens a connection and the connection opens a stream. The helpers wrap that
// path and the parts below check what comes out of it. Files from NewFile stay referenced in
// _files until the fixture goes; Urls, connections, streams and files allocated by hand are
// released by the part that got them. One started object model serves the whole run, so a part
// builds its own files and leaves nothing for the next.
class IoMemoryStreamsTest : public initializationtest::ObjectModelFixture
{
protected:
	~IoMemoryStreamsTest() override
	{
		// A derived destructor runs before that of its base, so the files are given back before
		// the fixture's own destructor starts.
		for (IoMemoryObject* memory : _files)
			ReleaseIoMemoryRef(memory);
	}

	// A memory file holding the bytes "0123..." (one reference kept here).
	IoMemoryObject* NewFile(Int size)
	{
		IoMemoryObject* memory = ioMemoryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
		EXPECT_NE(memory, nullptr);
		// The file is recorded before its bytes are written, so a failed write below still leaves
		// it to the destructor.
		_files.push_back(memory);
		for (Int i = 0; i < size; ++i)
		{
			// The digits repeat after ten bytes: byte 3 and byte 13 are both '3'. One byte is
			// written at offset i, which is the present end, so the file grows by one per round
			// and NewFile(10) holds "0123456789".
			const char c = char('0' + i % 10);
			EXPECT_EQ(ioMemoryInterfaceTable.Write(memory, i, &c, 1), nullptr);
		}
		return memory;
	}

	// The text of an error, for comparing with the expected message. A marker is a pointer to the
	// error reference, so both levels are tested before the message is fetched; a missing error
	// gives a text that no expected message equals.
	static std::string Message(ErrorMarker error)
	{
		if (!error || !*error)
			return "<no error>";
		return TakeUtf8((*error)->GetMessage());
	}

	// Reads the whole file through the interface table and not through a stream, so the check
	// moves no stream's position.
	static std::string Contents(IoMemoryObject* memory)
	{
		// The string gets its full size first because ReadExactly writes straight into its
		// storage.
		std::string bytes(size_t(ioMemoryInterfaceTable.GetSize(memory)), '\0');
		EXPECT_EQ(ioMemoryInterfaceTable.ReadExactly(memory, 0, bytes.data(), Int(bytes.size())), nullptr);
		return bytes;
	}

	// A connection of the "memory" handler for the Url (one reference).
	static void* Connect(const UrlObject* url)
	{
		// The handler is chosen by the scheme constant and not from the Url, so this helper is
		// meant for memory Urls. The caller owns the returned connection and has to release it.
		IoHandlerObject* handler = FindSchemeHandler(URLSCHEME_MEMORY);
		EXPECT_NE(handler, nullptr);
		const Result<void*> connection = CallObjectFunction<IoHandlerMethods::OpenConnectionMethod>(handler, ioHandlerInterfaceDeclaration,
			IoHandlerMethods::OPEN_CONNECTION, Result<void*>{PrivateGetNullReturnError(0), nullptr}, url);
		EXPECT_EQ(connection._error, nullptr);
		return connection._value;
	}

	// METHOD is the function type behind the slot and RESULT what it returns. The slot is a plain
	// number, so the compiler can't tell when the two disagree; the three wrappers below are the
	// place where they are paired.
	template <typename METHOD, typename RESULT>
	static RESULT Open(const UrlObject* url, Int slot, OPENSTREAMFLAGS flags)
	{
		void* connection = Connect(url);
		const RESULT stream =
			CallObjectFunction<METHOD>(connection, ioConnectionInterfaceDeclaration, slot, RESULT{PrivateGetNullReturnError(0), nullptr}, flags);
		// The connection goes before the stream is used, so each test of a stream also shows that
		// it works without its connection. An error of the open call is passed on unchecked,
		// because some parts expect one.
		ReleaseObjectRef(connection);
		return stream;
	}

	static Result<InputStreamInterface*> OpenInput(const UrlObject* url)
	{
		return Open<C::OpenInputStreamMethod, Result<InputStreamInterface*>>(url, C::OPEN_INPUT_STREAM, OPENSTREAMFLAGS::NONE);
	}
	static Result<OutputStreamInterface*> OpenOutput(const UrlObject* url, OPENSTREAMFLAGS flags = OPENSTREAMFLAGS::NONE)
	{
		return Open<C::OpenOutputStreamMethod, Result<OutputStreamInterface*>>(url, C::OPEN_OUTPUT_STREAM, flags);
	}
	static Result<InOutputStreamInterface*> OpenInOutput(const UrlObject* url, OPENSTREAMFLAGS flags = OPENSTREAMFLAGS::NONE)
	{
		return Open<C::OpenInOutputStreamMethod, Result<InOutputStreamInterface*>>(url, C::OPEN_IN_OUTPUT_STREAM, flags);
	}

	void AMemoryUrlNamesAndHoldsItsFile();
	void TheReferenceTypePrintsRefusesComparisonsAndCreatesFiles();
	void TheConnectionAnswersAttributesTimeAndTheBaseDefaults();
	void OutputStreamsNeverTruncateAndStartAtTheEndOnRequest();
	void WritingStreamsNeedAWritableFile();
	void SeekAndSkipFollowTheRulesOfEachStream();
	void TheEndAndCloseGiveTheirErrors();
	void StreamsKeepTheFileAliveAndClashesLeaveThePosition();

	// One reference per file made by NewFile, released in the destructor. A part must not release
	// such a file itself, and it can't use one to test what happens when the last reference goes.
	std::vector<IoMemoryObject*> _files;
};

// The object model starts once per process, so one test runs the parts.
TEST_F(IoMemoryStreamsTest, MemoryUrlsHandlerAndStreams)
{
	AMemoryUrlNamesAndHoldsItsFile();
	TheReferenceTypePrintsRefusesComparisonsAndCreatesFiles();
	TheConnectionAnswersAttributesTimeAndTheBaseDefaults();
	OutputStreamsNeverTruncateAndStartAtTheEndOnRequest();
	WritingStreamsNeedAWritableFile();
	SeekAndSkipFollowTheRulesOfEachStream();
	TheEndAndCloseGiveTheirErrors();
	StreamsKeepTheFileAliveAndClashesLeaveThePosition();
}

void IoMemoryStreamsTest::AMemoryUrlNamesAndHoldsItsFile()
{
	// Allocated by hand and not with NewFile, because this part gives up its own reference midway
	// and the file must then live through its Urls alone.
	IoMemoryObject* memory = ioMemoryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	ASSERT_NE(memory, nullptr);
	ASSERT_EQ(ioMemoryInterfaceTable.Write(memory, 0, "abc", 3), nullptr);
	UrlObject* first = ioMemoryInterfaceTable.GetUrl(memory);
	UrlObject* second = ioMemoryInterfaceTable.GetUrl(memory);
	ASSERT_NE(first, nullptr);
	const std::string text = TakeUtf8(urlInterfaceTable.GetUrl(first));
	EXPECT_TRUE(std::regex_match(text, std::regex("^memory:///0x[0-9A-F]{16}$"))) << text;
	EXPECT_EQ(std::stoull(text.substr(12), nullptr, 16), reinterpret_cast<uintptr_t>(memory)) << "the address is the label";
	EXPECT_EQ(TakeUtf8(urlInterfaceTable.GetUrl(second)), text);

	const DataType* keyType = GetDeclaredType(declaredInt32Type);
	// The key under which the Url carries its file as an option. The same key is used further down
	// to plant a value of the wrong type.
	const Int32 key = 0x6D656D6F;
	Data keyData;
	ASSERT_EQ(keyData.Set(keyType, &key), nullptr);
	const Result<Data> option = urlInterfaceTable.GetData(first, keyData, nullptr);
	ASSERT_EQ(option._error, nullptr);
	const DataType* strong = GetStrongReferenceType(static_cast<const DataType*>(ioMemoryInterfaceBinding._referenceDataType));
	ASSERT_NE(strong, nullptr);
	// The option has the strong reference type, and this is what lets a Url keep its file alive.
	EXPECT_EQ(option._value.GetType(), strong);

	// Only the Urls hold it now; reading goes through the option, not the label.
	ReleaseIoMemoryRef(memory);
	// From here the option in the second Url holds the file, and the open below must find it
	// there.
	ReleaseUrlRef(first);
	const Result<InputStreamInterface*> opened = OpenInput(second);
	ASSERT_EQ(opened._error, nullptr);
	char buffer[4] = {};
	// Four bytes are asked of a file of three: the read gives the count it could deliver and no
	// error.
	EXPECT_EQ(opened._value->ReadEOS(buffer, 4)._value, 3);
	EXPECT_EQ(std::string(buffer, 3), "abc");
	ReleaseObjectRef(opened._value);

	// The text alone is copied, so this Url has the right label and no option. The second Url
	// still keeps the file alive at that address, so the failures below come from the missing
	// option and not from a dead file.
	UrlObject* parsed = MakeUrl(text);
	EXPECT_EQ(TakeUtf8(urlInterfaceTable.GetUrl(parsed)), text);
	const Result<InputStreamInterface*> notFound = OpenInput(parsed);
	EXPECT_NE(notFound._error, nullptr) << "a typed memory Url reaches no memory file";
	EXPECT_EQ(notFound._value, nullptr);
	EXPECT_NE(OpenOutput(parsed)._error, nullptr);
	const Result<IoMemoryObject*> lookup = MemoryFileOfUrl(parsed);
	EXPECT_NE(lookup._error, nullptr);
	ReleaseUrlRef(parsed);

	// A value of another type under the key.
	UrlObject* wrongType = MakeUrl(text);
	// The Int32 serves as key and as value at once. The lookup has to compare the type of the
	// option before using it as a file; without that the number would be taken for a pointer.
	ASSERT_EQ(urlInterfaceTable.SetData(wrongType, keyData, keyData), nullptr);
	EXPECT_TRUE(IsErrorOf(MemoryFileOfUrl(wrongType)._error, illegalStateErrorInterfaceDeclaration));
	ReleaseUrlRef(wrongType);
	ReleaseUrlRef(second);
}

void IoMemoryStreamsTest::TheReferenceTypePrintsRefusesComparisonsAndCreatesFiles()
{
	const auto* type = static_cast<const DataType*>(ioMemoryInterfaceBinding._referenceDataType);
	ASSERT_NE(type, nullptr);
	IoMemoryObject* memory = NewFile(0);
	String* text = nullptr;
	// The operations of a type take the address of the value. The value here is a reference, so
	// they get the address of the pointer and not the file itself.
	CallTypeToString(text, type, &memory, nullptr);
	const std::string printed = TakeUtf8(text);
	EXPECT_TRUE(std::regex_match(printed, std::regex("^tarvo\\.IoMemoryInterface#1@0x[0-9A-F]{16}$"))) << printed;
	// The part behind '@' still begins with "0x", which stoull accepts in base 16.
	EXPECT_EQ(std::stoull(printed.substr(printed.find('@') + 1), nullptr, 16), reinterpret_cast<uintptr_t>(memory));

	// The same reference is given on both sides, so an ordinary comparison would say true. The
	// refused one reports a stop, which CaptureText collects, and then returns false.
	const std::string equalStop = CaptureText([&] { EXPECT_FALSE(type->_operations.IsEqual(type, &memory, &memory, 0)); });
	EXPECT_NE(equalStop.find("Stop"), std::string::npos) << "equality is refused";
	const std::string hashStop = CaptureText([&] { static_cast<void>(type->_operations.GetHashCode(type, &memory)); });
	EXPECT_NE(hashStop.find("Stop"), std::string::npos) << "the hash is refused";
	const std::string orderStop = CaptureText([&] { static_cast<void>(type->_operations.Compare(type, &memory, &memory)); });
	EXPECT_NE(orderStop.find("Stop"), std::string::npos) << "the order is refused";
	EXPECT_TRUE(IsErrorOf(CallTypeDescribeIO(type, nullptr), functionNotImplementedErrorInterfaceDeclaration));

	// Creating a value of the reference type makes a new file: empty, writable and owned by this
	// test, which releases it below.
	const CreatedValue created = CallTypeCreate(type);
	ASSERT_EQ(created._error, nullptr);
	auto* made = static_cast<IoMemoryObject*>(created._value);
	ASSERT_NE(made, nullptr);
	EXPECT_EQ(ioMemoryInterfaceTable.GetSize(made), 0);
	EXPECT_TRUE(ioMemoryInterfaceTable.IsWritable(made));
	ReleaseIoMemoryRef(made);
}

void IoMemoryStreamsTest::TheConnectionAnswersAttributesTimeAndTheBaseDefaults()
{
	IoMemoryObject* memory = NewFile(4);
	UrlObject* url = ioMemoryInterfaceTable.GetUrl(memory);
	void* connection = Connect(url);
	ASSERT_NE(connection, nullptr);
	EXPECT_STREQ(ClassImpl::Of(FindSchemeHandler(URLSCHEME_MEMORY))->_id.GetCString(), "net.tarvo.io.IoMemoryHandler");
	EXPECT_STREQ(ClassImpl::Of(connection)->_id.GetCString(), "net.tarvo.io.IoConnectionMemoryImpl");
	// The same stream reached through the Url's own method, without the lookup by hand in Connect.
	// The class id shows that it ends at the memory implementation.
	const Result<InputStreamInterface*> viaUrl = Url(url).OpenInputStream(OPENSTREAMFLAGS::NONE);
	ASSERT_EQ(viaUrl._error, nullptr) << "the Url's own front end finds the handler";
	EXPECT_STREQ(ClassImpl::Of(viaUrl._value)->_id.GetCString(), "net.tarvo.io.IoMemoryInputStream");
	EXPECT_EQ(viaUrl._value->GetStreamLength()._value, 4);
	ReleaseObjectRef(viaUrl._value);
	const ObjectInterfaceDeclaration& i = ioConnectionInterfaceDeclaration;
	// The method returns a reference to the pointer the connection keeps, so nothing is released
	// for it. Comparing pointers shows that it is the very Url object that was passed in and not
	// an equal one.
	UrlObject* const& kept = CallObjectFunction<C::GetUrlMethod, UrlObject* const&>(connection, i, C::GET_URL, nullptr);
	EXPECT_EQ(kept, url);
	const Result<IOATTRIBUTES> attributes = CallObjectFunction<C::IoGetAttributesMethod>(connection, i, C::IO_GET_ATTRIBUTES, Result<IOATTRIBUTES>{});
	EXPECT_EQ(attributes._error, nullptr);
	EXPECT_EQ(UInt32(attributes._value), 0xDB00u);
	for (const IOTIMEMODE mode : {IOTIMEMODE::CREATED, IOTIMEMODE::MODIFIED, IOTIMEMODE::ACCESSED})
	{
		// The clock is read before and after the call and the answer must lie between, so a second
		// that ticks over in the meantime does no harm. The three modes get the same check: the
		// connection answers with the present time.
		const Int before = Int(time(nullptr));
		const Result<UniversalDateTime> at = CallObjectFunction<C::IoGetTimeMethod>(connection, i, C::IO_GET_TIME, Result<UniversalDateTime>{}, mode);
		EXPECT_EQ(at._error, nullptr);
		EXPECT_GE(UniversalDateTime::GetUnixTimestamp(at._value), before);
		EXPECT_LE(UniversalDateTime::GetUnixTimestamp(at._value), Int(time(nullptr)));
	}
	const Result<IoBrowseObject*> browse = CallObjectFunction<C::GetBrowseIteratorMethod>(connection, i, C::GET_BROWSE_ITERATOR,
		Result<IoBrowseObject*>{}, GETBROWSEITERATORFLAGS::NONE);
	EXPECT_TRUE(IsErrorOf(browse._error, functionNotImplementedErrorInterfaceDeclaration)) << "browsing is the base class's";
	EXPECT_TRUE(IsErrorOf(CallObjectFunction<C::IoDeleteMethod>(connection, i, C::IO_DELETE, PrivateGetNullReturnError(0), false),
		functionNotImplementedErrorInterfaceDeclaration));
	ReleaseObjectRef(connection);
	ReleaseUrlRef(url);
}

void IoMemoryStreamsTest::OutputStreamsNeverTruncateAndStartAtTheEndOnRequest()
{
	const struct
	{
		const char* _name;
		OPENSTREAMFLAGS _flags;
		Bool _inOutput;
		// The whole file after "abcd" was written. From position 0 the four bytes replace "0123"
		// and leave "456789"; from the end they are appended, which gives 14 bytes.
		const char* _contents;
	} cases[] = {
		{"output", OPENSTREAMFLAGS::NONE, false, "abcd456789"},
		{"flag 1", OPENSTREAMFLAGS::WRITE_DONT_TRUNCATE, false, "abcd456789"},
		{"flag 2", OPENSTREAMFLAGS::ALLOW_SHARED_READ_WRITE_ACCESS, false, "abcd456789"},
		{"at the end", OPENSTREAMFLAGS::START_AT_END, false, "0123456789abcd"},
		{"in/out", OPENSTREAMFLAGS::NONE, true, "abcd456789"},
		{"in/out at the end", OPENSTREAMFLAGS::START_AT_END, true, "0123456789abcd"},
	};
	for (const auto& c : cases)
	{
		// A new file per case, since the write changes the contents the next case starts from.
		IoMemoryObject* memory = NewFile(10);
		UrlObject* url = ioMemoryInterfaceTable.GetUrl(memory);
		OutputStreamInterface* stream = nullptr;
		if (c._inOutput)
		{
			const Result<InOutputStreamInterface*> opened = OpenInOutput(url, c._flags);
			ASSERT_EQ(opened._error, nullptr) << c._name;
			// The in/out stream is used through its output side from here on, so both kinds share
			// the checks below. The release at the end through this pointer gives back the one
			// reference the open call returned.
			stream = opened._value->AsOutputStream();
		}
		else
		{
			const Result<OutputStreamInterface*> opened = OpenOutput(url, c._flags);
			ASSERT_EQ(opened._error, nullptr) << c._name;
			stream = opened._value;
		}
		// Checked before the write, because afterwards a truncation could no longer be told from
		// an overwrite in the first four bytes.
		EXPECT_EQ(Contents(memory), "0123456789") << c._name << ": opening truncates nothing";
		EXPECT_EQ(stream->Write("abcd", 4), nullptr) << c._name;
		EXPECT_EQ(stream->Flush(), nullptr) << c._name;
		EXPECT_EQ(Contents(memory), c._contents) << c._name;
		// Four bytes written from position 10 end at 14, from position 0 at 4.
		EXPECT_EQ(stream->GetPosition()._value, HasFlag(c._flags, OPENSTREAMFLAGS::START_AT_END) ? 14 : 4) << c._name;
		ReleaseObjectRef(stream);
		ReleaseUrlRef(url);
	}
}

void IoMemoryStreamsTest::WritingStreamsNeedAWritableFile()
{
	// Static, because the file stays in _files after this function returns, and the bytes it was
	// attached to must not vanish with the stack frame. The array has a sixth byte, the
	// terminator, which the attached length of 5 leaves out.
	static const char block[] = "block";
	IoMemoryObject* memory = NewFile(0);
	ASSERT_EQ(ioMemoryInterfaceTable.AttachReadOnlyMemory(memory, {block, 5}, DelegateBase()), nullptr);
	UrlObject* url = ioMemoryInterfaceTable.GetUrl(memory);
	// The message contains the label of the Url. That depends on the address of the file, so the
	// expected text is put together at run time.
	const std::string expected = "Could not open stream. (" + TakeUtf8(urlInterfaceTable.GetUrl(url)) + ")";
	const Result<OutputStreamInterface*> output = OpenOutput(url);
	EXPECT_EQ(output._value, nullptr);
	EXPECT_TRUE(IsErrorOf(output._error, ioErrorInterfaceDeclaration));
	EXPECT_EQ(Message(output._error), expected);
	const Result<InOutputStreamInterface*> inOutput = OpenInOutput(url);
	EXPECT_EQ(inOutput._value, nullptr);
	EXPECT_EQ(Message(inOutput._error), expected);

	// Read-only memory stops the two writing streams, not the input stream.
	const Result<InputStreamInterface*> input = OpenInput(url);
	ASSERT_EQ(input._error, nullptr);
	char buffer[8] = {};
	EXPECT_EQ(input._value->ReadEOS(buffer, 8)._value, 5);
	EXPECT_EQ(std::string(buffer, 5), "block");
	ReleaseObjectRef(input._value);
	ReleaseUrlRef(url);
}

void IoMemoryStreamsTest::SeekAndSkipFollowTheRulesOfEachStream()
{
	enum KIND
	{
		INPUT,
		OUTPUT,
		IN_OUTPUT
	};
	constexpr const char* BOUNDS = "Invalid seek position (out of bounds)";
	const struct
	{
		KIND _kind;
		// Where the stream is put before the step under test.
		Int _start;
		Bool _skip;
		// A position from the start of the file for a seek, a distance from _start for a skip.
		Int _value;
		// Null for a step that must succeed, otherwise the exact message.
		const char* _error;
		// The position after the step; a refused step leaves it at _start.
		Int _position;
	} cases[] = {
		{INPUT, 3, false, 10, nullptr, 10},
		{INPUT, 3, false, 0, nullptr, 0},
		{INPUT, 3, false, 11, BOUNDS, 3},
		{INPUT, 3, false, -1, BOUNDS, 3},
		{OUTPUT, 3, false, 110, nullptr, 110},
		{OUTPUT, 3, false, -1, "IoMemoryOutputStream::Seek() out of range", 3},
		{IN_OUTPUT, 3, false, -1, BOUNDS, 3},
		{IN_OUTPUT, 3, false, 500, nullptr, 500},
		{INPUT, 3, true, 7, nullptr, 10},
		{INPUT, 3, true, 8, BOUNDS, 3},
		{INPUT, 3, true, -3, nullptr, 0},
		{INPUT, 3, true, -4, BOUNDS, 3},
		{INPUT, 3, true, INT64_MIN, BOUNDS, 3},
		{INPUT, 3, true, INT64_MAX, BOUNDS, 3},
		{IN_OUTPUT, 3, true, 7, nullptr, 10},
		{IN_OUTPUT, 3, true, 8, BOUNDS, 3},
		{IN_OUTPUT, 3, true, -4, BOUNDS, 3},
	};
	// With ten bytes, an input stream may stand at 10 but not at 11, while the other two may seek
	// behind the end. A skip is held to the file by both streams that have one: 3 + 7 = 10 passes,
	// 3 + 8 = 11 and 3 - 4 = -1 are refused. 3 + INT64_MAX doesn't fit into an Int, so that row
	// demands the bounds error and not a wrapped position.
	for (const auto& c : cases)
	{
		IoMemoryObject* memory = NewFile(10);
		UrlObject* url = ioMemoryInterfaceTable.GetUrl(memory);
		BaseStreamInterface* stream = nullptr;
		// Stays null for output streams, which have no Skip. A row with _skip set must therefore
		// not be of kind OUTPUT.
		InputStreamInterface* input = nullptr;
		if (c._kind == OUTPUT)
			stream = OpenOutput(url)._value;
		else
			stream = input = c._kind == INPUT ? OpenInput(url)._value : OpenInOutput(url)._value;
		ASSERT_NE(stream, nullptr);
		EXPECT_EQ(stream->SeekSupported(), c._kind != OUTPUT) << "output streams say no although they seek";
		ASSERT_EQ(stream->Seek(c._start), nullptr);
		const ErrorMarker error = c._skip ? input->Skip(c._value) : stream->Seek(c._value);
		const std::string name = std::to_string(int(c._kind)) + (c._skip ? " skip " : " seek ") + std::to_string(c._value);
		if (c._error)
		{
			EXPECT_TRUE(IsErrorOf(error, illegalArgumentErrorInterfaceDeclaration)) << name;
			EXPECT_EQ(Message(error), c._error) << name;
		}
		else
			EXPECT_EQ(error, nullptr) << name;
		EXPECT_EQ(stream->GetPosition()._value, c._position) << name;
		ReleaseObjectRef(stream);
		ReleaseUrlRef(url);
	}

	// A write behind a seek beyond the end fills the gap with zero bytes.
	IoMemoryObject* memory = NewFile(10);
	UrlObject* url = ioMemoryInterfaceTable.GetUrl(memory);
	OutputStreamInterface* output = OpenOutput(url)._value;
	ASSERT_EQ(output->Seek(110), nullptr);
	ASSERT_EQ(output->Write("x", 1), nullptr);
	// The seek to 110 alone is allowed; the write then gives 10 old bytes, 100 zero bytes and the
	// "x", 111 in all.
	EXPECT_EQ(Contents(memory), "0123456789" + std::string(100, '\0') + "x");
	ReleaseObjectRef(output);
	ReleaseUrlRef(url);
}

void IoMemoryStreamsTest::TheEndAndCloseGiveTheirErrors()
{
	IoMemoryObject* memory = NewFile(10);
	UrlObject* url = ioMemoryInterfaceTable.GetUrl(memory);
	InputStreamInterface* input = OpenInput(url)._value;
	ASSERT_NE(input, nullptr);
	char buffer[16] = {};
	EXPECT_EQ(input->ReadEOS(buffer, 16)._value, 10);
	// Standing exactly at the end is no error: the read gives 0 bytes. The failure further down
	// needs a position behind the end.
	const Result<Int> atEnd = input->ReadEOS(buffer, 16);
	EXPECT_EQ(atEnd._error, nullptr);
	EXPECT_EQ(atEnd._value, 0);
	EXPECT_EQ(input->BytesAvailable()._value, 0);

	// The file shrinks under the stream.
	ASSERT_EQ(ioMemoryInterfaceTable.InitWritableMemory(memory, 4), nullptr);
	// The stream still stands at 10 while the file has 4 bytes now, and 4 - 10 is the -6 of the
	// message.
	const Result<Int> beyond = input->ReadEOS(buffer, 3);
	EXPECT_TRUE(IsErrorOf(beyond._error, ioErrorInterfaceDeclaration));
	EXPECT_EQ(Message(beyond._error), "Not enough data (-6). (" + TakeUtf8(urlInterfaceTable.GetUrl(url)) + ")") << "with the memory Url";
	EXPECT_EQ(input->GetPosition()._value, 10);

	InOutputStreamInterface* inOutput = OpenInOutput(url)._value;
	OutputStreamInterface* output = OpenOutput(url)._value;
	ASSERT_NE(inOutput, nullptr);
	ASSERT_NE(output, nullptr);
	// The casts give the list one element type; the three pointers are of different interfaces.
	for (BaseStreamInterface* stream : {static_cast<BaseStreamInterface*>(input), static_cast<BaseStreamInterface*>(inOutput),
			 static_cast<BaseStreamInterface*>(output)})
	{
		EXPECT_EQ(stream->Close(), nullptr);
		// Closing drops the file, yet the position still answers, with 0. The length has to ask
		// the file and gives the null-return error.
		EXPECT_EQ(stream->GetPosition()._value, 0);
		EXPECT_EQ(stream->GetStreamLength()._error, PrivateGetNullReturnError(0));
		EXPECT_EQ(stream->Close(), nullptr) << "a second close does nothing";
	}
	for (InputStreamInterface* stream : {input, static_cast<InputStreamInterface*>(inOutput)})
	{
		EXPECT_EQ(stream->BytesAvailable()._error, PrivateGetNullReturnError(0));
		EXPECT_EQ(stream->ReadEOS(buffer, 1)._error, PrivateGetNullReturnError(0));
		EXPECT_EQ(stream->Skip(1), PrivateGetNullReturnError(0));
	}
	EXPECT_EQ(input->Seek(0), PrivateGetNullReturnError(0));
	// An in/out seek behind the end is legal, so it has no size to look up and succeeds even when
	// closed. The input stream must compare with the size and the output stream reports its own
	// error below.
	EXPECT_EQ(inOutput->Seek(3), nullptr) << "the in/out seek needs no file";
	for (OutputStreamInterface* stream : {output, inOutput->AsOutputStream()})
	{
		const ErrorMarker error = stream->Write("a", 1);
		EXPECT_TRUE(IsErrorOf(error, ioErrorInterfaceDeclaration));
		EXPECT_EQ(Message(error), "Invalid memory file structure.") << "with an empty Url";
	}
	EXPECT_EQ(Message(output->Seek(0)), "Invalid memory file structure.");
	// Close does not replace the release: the three references are still owned here.
	ReleaseObjectRef(input);
	ReleaseObjectRef(inOutput);
	ReleaseObjectRef(output);
	ReleaseUrlRef(url);
}

void IoMemoryStreamsTest::StreamsKeepTheFileAliveAndClashesLeaveThePosition()
{
	// Not from NewFile, whose reference in _files would keep the file alive and make this part
	// prove nothing.
	IoMemoryObject* memory = ioMemoryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	ASSERT_NE(memory, nullptr);
	UrlObject* url = ioMemoryInterfaceTable.GetUrl(memory);
	InOutputStreamInterface* stream = OpenInOutput(url)._value;
	ASSERT_NE(stream, nullptr);
	ReleaseUrlRef(url);
	ReleaseIoMemoryRef(memory);
	// Only the stream holds the file now.
	ASSERT_EQ(stream->AsOutputStream()->Write("hello world", 11), nullptr);
	EXPECT_EQ(stream->GetStreamLength()._value, 11);
	ASSERT_EQ(stream->Seek(6), nullptr);
	char buffer[8] = {};
	// From position 6 of 11 bytes, 5 are left of the 8 asked for.
	EXPECT_EQ(stream->ReadEOS(buffer, 8)._value, 5);
	EXPECT_EQ(std::string(buffer, 5), "world");
	// The in/out stream accepts a position behind the 11 bytes; the read there fails and leaves it
	// at 20, so the bytes available are 11 - 20 = -9.
	ASSERT_EQ(stream->Seek(20), nullptr);
	EXPECT_NE(stream->ReadEOS(buffer, 1)._error, nullptr) << "beyond the end";
	EXPECT_EQ(stream->GetPosition()._value, 20);
	EXPECT_EQ(stream->BytesAvailable()._value, -9);
	CreatedObject copy{};
	// The refusal shows in two places: the error in the result and a text that is printed, which
	// CaptureText collects for the check below.
	const std::string text = CaptureText([&] { copy = CloneObject(stream); });
	EXPECT_EQ(copy._object, nullptr);
	EXPECT_TRUE(IsErrorOf(copy._error, functionNotImplementedErrorInterfaceDeclaration));
	EXPECT_NE(text.find("Component net.tarvo.io.IoMemoryInOutputStream has members, but CopyFrom is not implemented!"), std::string::npos)
		<< text;
	ReleaseObjectRef(stream);
}

} // namespace
} // namespace tarvo
