// The "pipe", "stdin", "stdout" and "stderr" Urls on the real object model:
// anonymous pipes, named pipes between two threads, the refusals of planted
// files and links, and the standard streams' descriptors.
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "implementation/io/iohandler.h"
#include "implementation/io/url_impl.h"
#include "tarvo/iohandler.h"
#include "implementation/objectmodel/classimpl.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/data.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/iostream_pipe.h"

namespace tarvo
{
namespace
{

using PipeMethods = IoPipeInOutputStreamMethods;

// Opens "pipe", "stdin", "stdout" and "stderr" Urls and compares what the streams report with what
// fcntl, lstat and access say about the real descriptors and files. A named pipe is a pair of
// FIFOs under /tmp, ending in .cts and .stc. The side whose Url carries PIPE_CREATE makes them
// while opening its stream and removes them on Close; the joining side touches them only at its
// first read or write. Names must come from UniqueName, which records both paths in _paths for the
// destructor to unlink.
class PipeStreamsTest : public initializationtest::ObjectModelFixture
{
protected:
	// The result of unlink is ignored, because many paths are already gone: a creator removes its
	// own FIFOs on Close, and some tests never make them.
	~PipeStreamsTest() override
	{
		for (const std::string& path : _paths)
			unlink(path.c_str());
	}

	// A name of this process's own under /tmp; its FIFOs go with the test.
	std::string UniqueName(const char* label)
	{
		// The process id keeps test processes running at the same time apart, and the label keeps
		// the tests within one process apart.
		const std::string name = std::string("tarvo-pipetest-") + label + "-" + std::to_string(getpid());
		for (const char* suffix : {".cts", ".stc"})
		{
			_paths.push_back("/tmp/" + name + suffix);
			// A file left by an earlier process with the same id would make the creating side fail
			// with EEXIST.
			unlink(_paths.back().c_str());
		}
		return name;
	}

	// "pipe:///<name>", with PIPE_CREATE true when create.
	static Url PipeUrl(const std::string& name, Bool create)
	{
		Url url = MakeUrlRef("pipe:///" + name);
		if (create)
		{
			// Data.Set reads the value through its address, so the key needs a variable of exactly
			// the declared type.
			const Int32 key = PIPE_CREATE;
			const Bool yes = true;
			Data keyData;
			Data value;
			EXPECT_EQ(keyData.Set(GetDeclaredType(declaredInt32Type), &key), nullptr);
			EXPECT_EQ(value.Set(GetDeclaredType(boolDataType), &yes), nullptr);
			EXPECT_EQ(urlInterfaceTable.SetData(url.Get(), keyData, value), nullptr);
		}
		return url;
	}

	static InOutputStreamInterface* OpenPipe(const Url& url)
	{
		// A failure is only recorded here. Callers have to check the result for null before they
		// use the stream.
		const Result<InOutputStreamInterface*> opened = url.OpenInOutputStream(OPENSTREAMFLAGS::NONE);
		EXPECT_EQ(opened._error, nullptr) << MessageOf(opened._error);
		return opened._value;
	}

	static Int32 ReadHandle(InOutputStreamInterface* stream)
	{
		// The -2 stands for a call that could not be made. It differs from the -1 that the stream
		// itself gives when it has no open descriptor.
		return CallObjectFunction<PipeMethods::GetReadHandleMethod>(stream, ioPipeInOutputStreamInterfaceDeclaration,
			PipeMethods::GET_READ_HANDLE, Int32(-2));
	}

	static Int32 WriteHandle(InOutputStreamInterface* stream)
	{
		return CallObjectFunction<PipeMethods::GetWriteHandleMethod>(stream, ioPipeInOutputStreamInterfaceDeclaration,
			PipeMethods::GET_WRITE_HANDLE, Int32(-2));
	}

	// The system's error number, taken from the cause of the error. -1 means no error or no cause,
	// which no errno value can be mistaken for.
	static Int CauseCode(ErrorMarker error)
	{
		if (!error || !*error)
			return -1;
		ErrorInterface* cause = (*error)->GetCause();
		return cause ? cause->PrivateGetCode() : -1;
	}

	// Null becomes a text, so a missing object shows up as a failed comparison and not as a crash.
	static std::string ClassIdOf(const void* object) { return object ? ClassImpl::Of(object)->_id.GetCString() : "<none>"; }

	// Makes a single read and cuts the text to the bytes that really came. An empty result is the
	// end of the stream or an error, and an error also fails the test.
	static std::string ReadSome(InOutputStreamInterface* stream, Int count)
	{
		std::string bytes(size_t(count), '\0');
		const Result<Int> got = stream->ReadEOS(bytes.data(), count);
		EXPECT_EQ(got._error, nullptr) << MessageOf(got._error);
		bytes.resize(size_t(got._error ? 0 : got._value));
		return bytes;
	}

	std::vector<std::string> _paths;
};

TEST_F(PipeStreamsTest, EachSchemeHasItsHandlerConnectionAndStreamClasses)
{
	const struct
	{
		const char* _url;
		const char* _handler;
		const char* _connection;
	} cases[] = {
		{"pipe:///", "net.tarvo.io.handler.pipe.IoPipeHandler", "net.tarvo.io.connection.pipe.IoConnectionPipeImpl"},
		{"stdin:///", "net.tarvo.io.handler.stdin.IoStdinHandler", "net.tarvo.io.connection.stdin.IoConnectionStdinImpl"},
		{"stdout:///", "net.tarvo.io.handler.stdout.IoStdoutHandler", "net.tarvo.io.connection.stdout.IoConnectionStdoutImpl"},
		{"stderr:///", "net.tarvo.io.handler.stderr.IoStderrHandler", "net.tarvo.io.connection.stderr.IoConnectionStderrImpl"},
	};
	for (const auto& c : cases)
	{
		const Url url = MakeUrlRef(c._url);
		IoHandlerObject* handler = FindSchemeHandler(urlInterfaceTable.GetScheme(url.Get()));
		EXPECT_EQ(ClassIdOf(handler), c._handler) << c._url;
		// The fallback result holds an error, so a handler without this method fails the check
		// below and cannot pass as a null connection.
		const Result<void*> connection = CallObjectFunction<IoHandlerMethods::OpenConnectionMethod>(handler, ioHandlerInterfaceDeclaration,
			IoHandlerMethods::OPEN_CONNECTION, Result<void*>{PrivateGetNullReturnError(0), nullptr}, url.Get());
		ASSERT_EQ(connection._error, nullptr) << c._url;
		EXPECT_EQ(ClassIdOf(connection._value), c._connection);
		ReleaseObjectRef(connection._value);
	}

	// Each scheme opens one way only; the others are the connection base's.
	const Result<InOutputStreamInterface*> pipe = MakeUrlRef("pipe:///").OpenInOutputStream(OPENSTREAMFLAGS::NONE);
	ASSERT_EQ(pipe._error, nullptr);
	EXPECT_EQ(ClassIdOf(pipe._value), "net.tarvo.io.inoutputstream.pipe.IoPipeInOutputStream");
	ReleaseObjectRef(pipe._value);
	const Result<InputStreamInterface*> in = MakeUrlRef("stdin:///").OpenInputStream(OPENSTREAMFLAGS::NONE);
	ASSERT_EQ(in._error, nullptr);
	EXPECT_EQ(ClassIdOf(in._value), "net.tarvo.io.inoutputstream.stdin.IoStdinInputStream");
	ReleaseObjectRef(in._value);
	for (const char* text : {"stdout:///", "stderr:///"})
	{
		const Result<OutputStreamInterface*> out = MakeUrlRef(text).OpenOutputStream(OPENSTREAMFLAGS::NONE);
		ASSERT_EQ(out._error, nullptr) << text;
		// The part ".IoStd" is common to the stdout and stderr class names, so one check serves
		// both.
		EXPECT_NE(ClassIdOf(out._value).find(".IoStd"), std::string::npos);
		EXPECT_TRUE(IsErrorOf(MakeUrlRef(text).OpenInputStream(OPENSTREAMFLAGS::NONE)._error, functionNotImplementedErrorInterfaceDeclaration));
		ReleaseObjectRef(out._value);
	}
	EXPECT_TRUE(IsErrorOf(MakeUrlRef("stdin:///").OpenOutputStream(OPENSTREAMFLAGS::NONE)._error, functionNotImplementedErrorInterfaceDeclaration));
	EXPECT_TRUE(IsErrorOf(MakeUrlRef("pipe:///").OpenInputStream(OPENSTREAMFLAGS::NONE)._error, functionNotImplementedErrorInterfaceDeclaration));
}

TEST_F(PipeStreamsTest, AnAnonymousPipeIsReadyAtOnceAndClosesItsDescriptorsOnce)
{
	InOutputStreamInterface* stream = OpenPipe(MakeUrlRef("pipe:///"));
	ASSERT_NE(stream, nullptr);
	// Both numbers are noted before Close, since the stream answers -1 afterwards and they could
	// no longer be checked.
	const Int32 readEnd = ReadHandle(stream);
	const Int32 writeEnd = WriteHandle(stream);
	ASSERT_GE(readEnd, 0);
	ASSERT_GE(writeEnd, 0);
	for (const Int32 handle : {readEnd, writeEnd})
		EXPECT_EQ(fcntl(handle, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "no child inherits it unasked";

	EXPECT_EQ(stream->BytesAvailable()._value, 0) << "nothing written yet";
	ASSERT_EQ(stream->AsOutputStream()->Write("abc", 3), nullptr);
	// Three bytes are waiting but the answer is 1: it tells that something can be read, not how
	// much.
	EXPECT_EQ(stream->BytesAvailable()._value, 1);
	EXPECT_EQ(ReadSome(stream, 10), "abc") << "one read gives what is there";
	EXPECT_TRUE(IsErrorOf(stream->AsOutputStream()->Flush(), functionNotImplementedErrorInterfaceDeclaration));
	EXPECT_TRUE(IsErrorOf(stream->Skip(1), functionNotImplementedErrorInterfaceDeclaration));

	EXPECT_EQ(stream->Close(), nullptr);
	// F_GETFD fails with -1 on a number that is not open, which proves that the descriptor itself
	// was closed.
	EXPECT_EQ(fcntl(readEnd, F_GETFD), -1);
	EXPECT_EQ(fcntl(writeEnd, F_GETFD), -1);
	EXPECT_EQ(ReadHandle(stream), -1);
	EXPECT_EQ(WriteHandle(stream), -1);
	// A descriptor number reused meanwhile is never touched again.
	int reused[2] = {-1, -1};
	// The system hands out the lowest free numbers, so this pair normally gets the two just
	// closed. A stream that still used its old numbers would now read, write or close this pipe.
	ASSERT_EQ(pipe(reused), 0);
	char byte = 0;
	const Result<Int> read = stream->ReadEOS(&byte, 1);
	EXPECT_TRUE(IsErrorOf(read._error, illegalStateErrorInterfaceDeclaration));
	EXPECT_EQ(MessageOf(read._error), "Invalid handle.");
	EXPECT_TRUE(IsErrorOf(stream->AsOutputStream()->Write("x", 1), illegalStateErrorInterfaceDeclaration));
	// A second Close is no error and, as the two checks below show, closes nothing.
	EXPECT_EQ(stream->Close(), nullptr);
	EXPECT_NE(fcntl(reused[0], F_GETFD), -1);
	EXPECT_NE(fcntl(reused[1], F_GETFD), -1);
	close(reused[0]);
	close(reused[1]);
	ReleaseObjectRef(stream);
}

TEST_F(PipeStreamsTest, ReadExactlyGathersSmallWritesFromAnotherThread)
{
	InOutputStreamInterface* stream = OpenPipe(MakeUrlRef("pipe:///"));
	ASSERT_NE(stream, nullptr);
	// More than a Linux pipe holds by default (65536 bytes), so writing it all before reading
	// would block; hence the second thread.
	constexpr Int TOTAL = 100000;
	std::string sent(TOTAL, '\0');
	for (Int i = 0; i < TOTAL; ++i)
		sent[size_t(i)] = char('a' + i % 23);
	std::thread writer([&] {
		// 100000 is 14285 times 7 plus 5, so the last write has only 5 bytes. The letters repeat
		// every 23 bytes, so a lost or swapped piece of 7 would show in the comparison.
		for (Int at = 0; at < TOTAL; at += 7)
			ASSERT_EQ(stream->AsOutputStream()->Write(sent.data() + at, std::min<Int>(7, TOTAL - at)), nullptr);
	});
	std::string received(TOTAL, '\0');
	EXPECT_EQ(stream->ReadExactly(received.data(), TOTAL), nullptr);
	writer.join();
	// Comparing first keeps two texts of 100000 characters out of a failure's output.
	EXPECT_TRUE(received == sent);
	ReleaseObjectRef(stream);
}

TEST_F(PipeStreamsTest, AJoiningSideWithoutFifosFailsOnceAndStaysFailed)
{
	const std::string name = UniqueName("missing");
	// Opening succeeds although there is nothing to join; the failure appears at the first use.
	InOutputStreamInterface* stream = OpenPipe(PipeUrl(name, false));
	ASSERT_NE(stream, nullptr);
	struct stat status = {};
	EXPECT_NE(lstat(("/tmp/" + name + ".cts").c_str(), &status), 0) << "joining creates nothing";
	EXPECT_EQ(ReadHandle(stream), -1);
	EXPECT_EQ(WriteHandle(stream), -1);

	char byte = 0;
	const Result<Int> first = stream->ReadEOS(&byte, 1);
	EXPECT_TRUE(IsErrorOf(first._error, ioErrorInterfaceDeclaration));
	// rfind with position 0 tests only how the message begins, so whatever follows the fixed part
	// does not matter.
	EXPECT_EQ(MessageOf(first._error).rfind("Open /tmp/" + name + ".cts failed.", 0), 0u) << MessageOf(first._error);
	EXPECT_EQ(CauseCode(first._error), ENOENT);
	// The failed attempt is remembered and not repeated: the error is now another one, and writing
	// and BytesAvailable give the same message.
	const Result<Int> later = stream->ReadEOS(&byte, 1);
	EXPECT_TRUE(IsErrorOf(later._error, illegalArgumentErrorInterfaceDeclaration));
	EXPECT_EQ(MessageOf(later._error), "invalid mode.");
	EXPECT_EQ(MessageOf(stream->AsOutputStream()->Write("x", 1)), "invalid mode.");
	EXPECT_EQ(MessageOf(stream->BytesAvailable()._error), "invalid mode.");
	ReleaseObjectRef(stream);
}

TEST_F(PipeStreamsTest, TwoSidesOfANamedPipeTalkBothWaysAndTheCreatorRemovesTheFiles)
{
	const std::string name = UniqueName("talk");
	InOutputStreamInterface* creator = OpenPipe(PipeUrl(name, true));
	ASSERT_NE(creator, nullptr);
	for (const char* suffix : {".cts", ".stc"})
	{
		struct stat status = {};
		ASSERT_EQ(lstat(("/tmp/" + name + suffix).c_str(), &status), 0);
		EXPECT_TRUE(S_ISFIFO(status.st_mode));
		EXPECT_EQ(status.st_mode & 0777, 0600u) << "only our own user may open it";
	}

	// Creating again over the files fails and removes nothing.
	const Result<InOutputStreamInterface*> again = PipeUrl(name, true).OpenInOutputStream(OPENSTREAMFLAGS::NONE);
	// The .stc file is the one named, so the creator tries it before .cts.
	EXPECT_EQ(MessageOf(again._error).rfind("Could not create pipe /tmp/" + name + ".stc.", 0), 0u) << MessageOf(again._error);
	EXPECT_EQ(CauseCode(again._error), EEXIST);
	// The failed second creator must not clean up files that belong to the first.
	EXPECT_EQ(access(("/tmp/" + name + ".stc").c_str(), F_OK), 0);

	std::string heardByJoiner;
	// Opening a FIFO normally waits for the other end, so the two sides have to run at the same
	// time. A failing ASSERT in here leaves only this thread's function.
	std::thread joinerThread([&] {
		InOutputStreamInterface* joiner = OpenPipe(PipeUrl(name, false));
		ASSERT_NE(joiner, nullptr);
		EXPECT_EQ(joiner->AsOutputStream()->Write("ping", 4), nullptr);
		heardByJoiner = ReadSome(joiner, 16);
		EXPECT_EQ(joiner->Close(), nullptr);
		ReleaseObjectRef(joiner);
	});
	// Asks for 16 bytes and gets the 4 that were sent, without waiting for more.
	EXPECT_EQ(ReadSome(creator, 16), "ping");
	EXPECT_EQ(creator->AsOutputStream()->Write("pong", 4), nullptr);
	// heardByJoiner is written by the other thread and may be read only after this join.
	joinerThread.join();
	EXPECT_EQ(heardByJoiner, "pong");
	EXPECT_EQ(ReadSome(creator, 16), "") << "the end once the other side closed";
	EXPECT_EQ(creator->BytesAvailable()._error, nullptr);

	EXPECT_EQ(creator->Close(), nullptr);
	for (const char* suffix : {".cts", ".stc"})
		EXPECT_NE(access(("/tmp/" + name + suffix).c_str(), F_OK), 0) << suffix;
	ReleaseObjectRef(creator);
}

TEST_F(PipeStreamsTest, AJoiningSideRefusesPlantedFilesAndLinks)
{
	// Only the .cts and .stc paths are cleaned up by the destructor, so the link's target gets one
	// of these endings too.
	const std::string victim = UniqueName("victim") + ".cts";
	const int made = open(("/tmp/" + victim).c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
	ASSERT_GE(made, 0);
	close(made);
	const struct
	{
		const char* _label;
		Bool _link;
	} cases[] = {{"file", false}, {"link", true}};
	for (const auto& c : cases)
	{
		const std::string name = UniqueName(c._label);
		const std::string cts = "/tmp/" + name + ".cts";
		if (c._link)
			ASSERT_EQ(symlink(("/tmp/" + victim).c_str(), cts.c_str()), 0);
		else
		{
			// The .stc is a proper FIFO here, so the planted .cts is the only thing that can be
			// refused.
			ASSERT_EQ(mkfifo(("/tmp/" + name + ".stc").c_str(), 0600), 0);
			const int planted = open(cts.c_str(), O_CREAT | O_WRONLY, 0600);
			ASSERT_GE(planted, 0);
			close(planted);
		}
		InOutputStreamInterface* joiner = OpenPipe(PipeUrl(name, false));
		ASSERT_NE(joiner, nullptr);
		const ErrorMarker error = joiner->AsOutputStream()->Write("secret", 6);
		EXPECT_EQ(MessageOf(error).rfind("Open " + cts + " failed.", 0), 0u) << c._label << ": " << MessageOf(error);
		// ELOOP is what open gives for a symbolic link it was told not to follow. The ordinary
		// file yields EACCES, although its mode lets the owner write.
		EXPECT_EQ(CauseCode(error), c._link ? ELOOP : EACCES) << c._label;
		ReleaseObjectRef(joiner);
	}
	struct stat status = {};
	ASSERT_EQ(stat(("/tmp/" + victim).c_str(), &status), 0);
	EXPECT_EQ(status.st_size, 0) << "nothing reached the link's target";
}

TEST_F(PipeStreamsTest, TheStandardStreamsUseTheirDescriptorsAndNeverCloseThem)
{
	int feed[2] = {-1, -1};
	ASSERT_EQ(pipe(feed), 0);
	// Keeps the process's real standard input, so it can be put back on descriptor 0 at the end.
	const int savedIn = dup(0);
	ASSERT_GE(savedIn, 0);
	ASSERT_EQ(dup2(feed[0], 0), 0);
	ASSERT_EQ(write(feed[1], "typed", 5), 5);
	// Descriptor 0 now holds the read end. With the last write end closed, the second read below
	// returns 0; otherwise it would wait for ever.
	close(feed[1]);
	InputStreamInterface* in = MakeUrlRef("stdin:///").OpenInputStream(OPENSTREAMFLAGS::NONE)._value;
	ASSERT_NE(in, nullptr);
	EXPECT_EQ(in->BytesAvailable()._value, 0) << "never a count";
	char buffer[8] = {};
	EXPECT_EQ(in->ReadEOS(buffer, 8)._value, 5);
	EXPECT_EQ(std::string(buffer, 5), "typed");
	EXPECT_EQ(in->ReadEOS(buffer, 8)._value, 0);
	EXPECT_TRUE(IsErrorOf(in->Skip(1), functionNotImplementedErrorInterfaceDeclaration));
	EXPECT_EQ(in->Close(), nullptr);
	ReleaseObjectRef(in);
	// Checked before the real input is put back, since the dup2 below would open descriptor 0 in
	// any case.
	EXPECT_NE(fcntl(0, F_GETFD), -1);
	ASSERT_EQ(dup2(savedIn, 0), 0);
	close(savedIn);
	close(feed[0]);

	for (const int handle : {1, 2})
	{
		const Result<OutputStreamInterface*> out = MakeUrlRef(handle == 1 ? "stdout:///" : "stderr:///").OpenOutputStream(OPENSTREAMFLAGS::NONE);
		ASSERT_EQ(out._error, nullptr);
		EXPECT_EQ(out._value->Flush(), nullptr);
		EXPECT_EQ(out._value->Close(), nullptr);
		EXPECT_NE(fcntl(handle, F_GETFD), -1) << handle;
		EXPECT_TRUE(IsErrorOf(reinterpret_cast<InputStreamInterface*>(out._value)->ReadEOS(buffer, 1)._error,
			functionNotImplementedErrorInterfaceDeclaration))
			<< "reading is the input base's";
		ReleaseObjectRef(out._value);
	}
}

TEST_F(PipeStreamsTest, ANameHoldingANulIsRefusedByBothSidesAndNothingIsMade)
{
	const std::string name = UniqueName("nul");
	for (const Bool create : {true, false})
	{
		const Url side = PipeUrl(name, create);
		// MakeText takes a C string, which would end at a NUL, so "Z" holds the place. It stands
		// at index name.size(), where SetChar then writes the 0.
		String* withNul = MakeText((name + "Zx").c_str());
		stringInterfaceTable.SetChar(withNul, Int(name.size()), 0);
		ASSERT_EQ(urlInterfaceTable.SetName(side.Get(), withNul), nullptr);
		ReleaseStringRef(withNul);
		// Here the joining side fails while opening, unlike with missing FIFOs, where opening
		// succeeds and the first read fails.
		const Result<InOutputStreamInterface*> opened = side.OpenInOutputStream(OPENSTREAMFLAGS::NONE);
		EXPECT_EQ(opened._value, nullptr);
		const std::string expected = create ? "Could not create pipe /tmp/" + name : "Open /tmp/" + name;
		EXPECT_EQ(MessageOf(opened._error).rfind(expected, 0), 0u) << MessageOf(opened._error);
		EXPECT_EQ(CauseCode(opened._error), EINVAL);
	}
	EXPECT_NE(access(("/tmp/" + name + ".stc").c_str(), F_OK), 0) << "never made under the cut name";
}

} // namespace
} // namespace tarvo
