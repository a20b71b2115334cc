// The open-file state: reading with its read-ahead buffer, seeks inside it
// and the cached length; writing with its own buffer and in/out files with
// stdio's; the flag checks, locks, the system path's bytes and the closed state.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "implementation/io/iofilehandler_impl.h"
#include "implementation/io/iofilestate.h"
#include "implementation/io/urlio.h"
#include "tarvo/datadictionary.h"
#include "tarvo/mac_url.h"
#include "tarvo/testkit/temporaryfolder.h"
#include "io/filecallsdouble.h"
#include "io/urlfixture.h"

namespace tarvo
{
namespace
{

// The tests share one _state per fixture: they open it through the helpers here, drive it with the
// file state functions and then look at its fields or at the file on disk. A test that opens a
// second file closes or releases the state first, since an open state refuses another open.
class IoFileStateTest : public testing::UrlFixture
{
protected:
	// Releases whatever the test left open, also after a failed ASSERT. It runs after tests that
	// have already closed or released the state, so a second release has to be harmless. The
	// folder still exists at this point, because members are destroyed after this body.
	~IoFileStateTest() override { ReleaseFileState(_state); }

	ErrorMarker Open(const std::string& path, OPENSTREAMFLAGS flags = OPENSTREAMFLAGS::NONE, FILEMODE mode = FILEMODE::READ)
	{
		UrlObject* url = MakeUrl(path);
		const ErrorMarker error = OpenFileState(_state, url, mode, flags);
		// The helper's reference goes right after the open, whether it succeeded or not. Later
		// messages still name the file, so the state can't depend on the caller keeping the Url.
		ReleaseUrl(url);
		return error;
	}

	// The same with the Url's option that switches the buffers off.
	ErrorMarker OpenUnbuffered(const std::string& path, FILEMODE mode, OPENSTREAMFLAGS flags = OPENSTREAMFLAGS::NONE)
	{
		// The option travels in the Url's data dictionary, which has to be made writable before
		// the key is set. It must be there before the open, which decides about the buffers.
		UrlObject* url = MakeUrl(path);
		const Bool yes = true;
		EXPECT_EQ(DataDictionary::SetBool(MakeDataDictionaryWritable(&url->_data, false), urlUnbufferedFileKey, &yes), nullptr);
		const ErrorMarker error = OpenFileState(_state, url, mode, flags);
		ReleaseUrl(url);
		return error;
	}

	// A Url of the system path's characters, which may hold any code point.
	static UrlObject* MakeSystemPathUrl(const std::u32string& path)
	{
		// The path is set as text and not parsed from a Url string, so characters such as NUL
		// arrive unescaped. The caller releases the returned Url; the text is released here.
		UrlObject* url = nullptr;
		MakeUrlWritable(&url, true);
		String* text = Make(path);
		EXPECT_EQ(urlInterfaceTable.SetSystemPath(url, text), nullptr);
		Release(text);
		return url;
	}

	void Write(const std::string& bytes)
	{
		// Expects success instead of returning the error, and names the byte count on failure, so
		// a test with several writes shows which one went wrong.
		EXPECT_EQ(WriteFileState(_state, bytes.data(), Int(bytes.size())), nullptr) << bytes.size();
	}

	// Asks the file system, so bytes still waiting in a buffer don't count. The tests compare it
	// with what they wrote to tell pending bytes from written ones.
	static Int SizeOnDisk(const std::string& path) { return Int(std::filesystem::file_size(path)); }

	// Reading goes to the descriptor itself, the other modes through stdio.
	int Descriptor() const { return _state._file ? fileno(_state._file) : _state._reader._descriptor; }

	// The byte counts of the writes among the calls.
	static std::vector<Int> Writes(const std::vector<testing::FileCallsDouble::Call>& calls)
	{
		// Keeps the order of the writes and drops the other kinds of call, so a test can state the
		// exact sequence of sizes that reached the file.
		std::vector<Int> counts;
		for (const auto& call : calls)
			if (call._kind == 'w')
				counts.push_back(call._count);
		return counts;
	}

	// Returns the bytes actually delivered, so a short read gives a shorter string. An empty
	// string without a reported failure means the end was reached or nothing was asked for.
	std::string Read(Int count)
	{
		std::string bytes(size_t(count), '\0');
		const Result<Int> read = ReadFileState(_state, bytes.data(), count);
		EXPECT_EQ(read._error, nullptr);
		// On an error the count is not used: the string becomes empty, which also ends the loops
		// that read until an empty step.
		bytes.resize(read._error ? 0 : size_t(read._value));
		return bytes;
	}

	// Whether the error carries an errno error as its cause.
	static Bool HasCause(ErrorMarker error)
	{
		// Both the marker and what it points to can be null, so both are checked before the error
		// is described. The cause is recognised by the word in that description.
		return error && *error && testkit::RecordingErrorClass::Describe(*error).find("cause") != std::string::npos;
	}

	testkit::RecordingErrorClass _errno{errnoErrorClass};
	datatypetest::DeclarationBinder _boolType{boolDataType, const_cast<DataType*>(BuiltinType("tarvo.Bool"))};
	testkit::TemporaryFolder _folder;
	IoFileState _state;
};

// Sets the process's umask for one test.
class Umask
{
public:
	// umask sets the new mask and returns the old one in a single call, so there is no separate
	// way of asking for the value to restore.
	explicit Umask(mode_t mask) : _saved(umask(mask)) {}
	// The mask belongs to the whole process; left in place it would change the permissions of
	// files created by later tests.
	~Umask() { umask(_saved); }
	// A copy would restore the saved mask a second time, possibly in the middle of another scope.
	Umask(const Umask&) = delete;
	Umask& operator=(const Umask&) = delete;

private:
	mode_t _saved;
};

TEST_F(IoFileStateTest, ASmallFileGetsItsLengthPlusTwoAndReadsEndWithZero)
{
	ASSERT_EQ(Open(_folder.Make("ten.bin", "0123456789")), nullptr);
	// For a file shorter than the full buffer the size is the length plus two: 10 + 2 = 12. Asking
	// for 12 bytes and getting 10 already shows that the end was met.
	EXPECT_EQ(_state._bufferSize, 12);
	EXPECT_EQ(_state._length, 10);
	const struct
	{
		Int _count;
		std::string _bytes;
		Int _position;
	} reads[] = {{5, "01234", 5}, {5, "56789", 10}, {5, "", 10}, {0, "", 10}};
	// The reads run on one state, each from where the last stopped: 0 to 5, 5 to 10, then nothing.
	// Reading at the end is a count of zero and no error, and the position stays at 10.
	for (const auto& r : reads)
	{
		EXPECT_EQ(Read(r._count), r._bytes);
		EXPECT_EQ(_state._position, r._position);
	}
	EXPECT_EQ(GetFileStateBytesAvailable(_state)._value, 0);
}

TEST_F(IoFileStateTest, ALargerReadThanTheBufferGoesToTheFileAndStopsAtTheEnd)
{
	ASSERT_EQ(Open(_folder.Make("ten.bin", "0123456789")), nullptr);
	// 100 bytes are more than the 12-byte buffer holds, so the read goes past it directly into the
	// caller's memory. A start of -1 marks a buffer that holds no usable bytes.
	EXPECT_EQ(Read(100), "0123456789");
	EXPECT_EQ(_state._bufferStart, -1) << "the buffer is out of use";

	const std::string big(20000, 'b');
	ReleaseFileState(_state);
	ASSERT_EQ(Open(_folder.Make("big.bin", big)), nullptr);
	EXPECT_EQ(_state._bufferSize, IoFileState::BUFFER_SIZE);
	// Three bytes are asked for, but the first refill reads FIRST_READ_AHEAD bytes, so the next
	// read begins with bytes already in the buffer.
	EXPECT_EQ(Read(3), "bbb");
	EXPECT_EQ(_state._bufferEnd, IoFileState::FIRST_READ_AHEAD);
	// This request is one byte larger than the buffer and begins at 3, inside the read-ahead. It
	// has to join the buffered bytes to those read directly, without a gap or a repeat at the
	// seam.
	EXPECT_EQ(Read(IoFileState::BUFFER_SIZE + 1), big.substr(3, IoFileState::BUFFER_SIZE + 1));
	EXPECT_EQ(_state._bufferStart, -1);
	// The position is now 3 + BUFFER_SIZE + 1, which is why the expected rest begins at
	// BUFFER_SIZE + 4. The request exceeds what is left and stops at 20000.
	EXPECT_EQ(Read(20000), big.substr(IoFileState::BUFFER_SIZE + 4));
	EXPECT_EQ(_state._position, 20000);
}

TEST_F(IoFileStateTest, ASeekInsideTheReadBytesReadsThemAgainWithoutTheFile)
{
	const std::string path = _folder.Make("ten.bin", "0123456789");
	ASSERT_EQ(Open(path), nullptr);
	EXPECT_EQ(Read(10), "0123456789");
	// The file changes on disk; the bytes read ahead do not.
	_folder.Make("ten.bin", "abcdefghij");
	// Position 3 lies within the ten buffered bytes, so the old digits come back. Reading four
	// moves to 7, and the skip of -7 then lands exactly on 0, the lowest valid position.
	EXPECT_EQ(SeekFileState(_state, 3), nullptr);
	EXPECT_EQ(Read(4), "3456");
	EXPECT_EQ(_state._position, 7);
	EXPECT_EQ(SkipFileState(_state, -7), nullptr);
	EXPECT_EQ(Read(2), "01");
	EXPECT_EQ(GetFileStateLength(_state)._value, 10);
}

TEST_F(IoFileStateTest, ReadsAfterLeavingTheBufferComeFromTheirPosition)
{
	// The letters repeat every 26 bytes, so a read from a slightly wrong offset gives different
	// text.
	std::string bytes(40000, 'x');
	for (size_t i = 0; i < bytes.size(); ++i)
		bytes[i] = char('a' + i % 26);
	ASSERT_EQ(Open(_folder.Make("long.bin", bytes)), nullptr);
	EXPECT_EQ(Read(10), bytes.substr(0, 10));
	// 30000 is far beyond the first read-ahead, so the buffered bytes are of no use and the next
	// read has to start at the new position.
	EXPECT_EQ(SeekFileState(_state, 30000), nullptr);
	EXPECT_EQ(Read(5), bytes.substr(30000, 5));
	// From 30005 the skip leads to 1005, while the descriptor's own offset is still behind the
	// bytes read ahead.
	EXPECT_EQ(SkipFileState(_state, -29000), nullptr);
	// Set directly to switch to unbuffered reads without the work DisableFileStateBuffering does.
	// The next read must therefore move the file to 1005 itself; six bytes later it stands at
	// 1011, and the skip makes that 1012.
	_state._useBuffer = false;
	EXPECT_EQ(Read(6), bytes.substr(1005, 6)) << "direct reads start at the position, not where the read-ahead ended";
	EXPECT_EQ(SkipFileState(_state, 1), nullptr);
	EXPECT_EQ(Read(3), bytes.substr(1012, 3));
}

TEST_F(IoFileStateTest, ASkipBeforeTheStartFailsAndKeepsThePosition)
{
	ASSERT_EQ(Open(_folder.Make("ten.bin", "0123456789")), nullptr);
	EXPECT_EQ(Read(2), "01");
	ErrorMarker error = nullptr;
	// From position 2 a skip of -3 would lead to -1. The refusal also prints a stop, so the call
	// runs under Capture and the error is carried out through the variable.
	const std::string output = Capture([&] { error = SkipFileState(_state, -3); });
	EXPECT_EQ(KindOf(error), "IllegalArgument");
	EXPECT_EQ(lastMessage, "Skip failed in file://" + _folder.Path() + "/ten.bin");
	EXPECT_TRUE(IsStop(output, "Stop")) << output;
	// The target is checked before anything moves: the position remains 2, and the following read
	// continues with the third byte.
	EXPECT_EQ(_state._position, 2);
	EXPECT_EQ(Read(1), "2");
}

// Requests of a block or more go to the file in whole blocks of whatever
// size the file system gives, the rest through the block-sized buffer path.
// A read asks the file once for all it needs. Once the end is met, a request
// of less than a block hears it again without asking; the block is stdio's,
// the file's own, at most 8192, learnt only there; an unbuffered reader
// always asks.
TEST_F(IoFileStateTest, TheReaderAsksForTheWholeRequestAndKeepsTheEndBelowABlock)
{
	const std::string path = _folder.Make("blocks.bin", std::string(20000, 'x'));
	struct stat status;
	ASSERT_EQ(stat(path.c_str(), &status), 0);
	// The expected block is derived from the file system in use, so the test holds for any block
	// size; larger ones are capped at 8192.
	const Int fileBlock = std::min(Int(status.st_blksize), Int(8192));
	const struct
	{
		Bool _buffered;
		Int _block; // 0: the file's
		Int _count;
		Bool _asksAgain;
	} cases[] = {{true, 4096, 4095, false}, {true, 4096, 4096, true}, {true, 0, fileBlock - 1, false}, {true, 0, fileBlock, true},
		{false, 0, 1, true}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(::testing::Message() << c._block << " block, " << c._count << " asked");
		IoFileReader reader;
		// The reader is driven without an IoFileState around it, so each request below is what the
		// reader itself receives and no read-ahead changes its size.
		StartFileReader(reader, open(path.c_str(), O_RDONLY | O_CLOEXEC), c._buffered);
		ASSERT_GE(reader._descriptor, 0);
		// A preset size fixes the limit at 4096 whatever the file system says. With 0 the reader
		// must find the block out for itself.
		if (c._block)
			reader._blockSize = c._block;
		std::string read(30000, '\0');
		testing::FileCallsDouble calls;
		IoFileReadResult result = ReadFileReader(reader, read.data(), 10000);
		EXPECT_EQ(result._count, 10000);
		EXPECT_EQ(calls.Take(), (std::vector<testing::FileCallsDouble::Call>{{'r', 10000}}));
		// Half of the 20000 bytes are left, so 15000 are asked for and 10000 come. The reader then
		// stands at the size known from the open and needs no second read to learn that this is
		// the end.
		result = ReadFileReader(reader, read.data(), 15000);
		EXPECT_EQ(result._count, 10000);
		EXPECT_EQ(calls.Take(), (std::vector<testing::FileCallsDouble::Call>{{'r', 15000}})) << "the short read reached the size";
		result = ReadFileReader(reader, read.data(), c._count);
		EXPECT_EQ(result._count, 0);
		EXPECT_EQ(result._failure, 0);
		// The limit is exact: with a block of 4096, a request of 4095 is answered from the
		// remembered end and one of 4096 goes to the file. Both return zero bytes and no failure,
		// so only the recorded calls tell them apart.
		EXPECT_EQ(calls.Take().size(), c._asksAgain ? 1U : 0U);
		// An unbuffered reader has a block of 1, so a request for a single byte already counts as
		// a whole block. That is how it comes to ask each time.
		EXPECT_EQ(reader._blockSize, c._block ? c._block : c._buffered ? fileBlock : 1);
		EXPECT_TRUE(CloseFileReader(reader));
	}
}

// A measured file is read at its own offset: a seek from the start or from
// there asks nothing of the system and fails as lseek would; one from the
// end asks it.
TEST_F(IoFileStateTest, SeeksOfAMeasuredFileMoveItsOffset)
{
	const std::string path = _folder.Make("seeks.bin", "0123456789");
	IoFileReader reader;
	StartFileReader(reader, open(path.c_str(), O_RDONLY | O_CLOEXEC), true);
	// The size must be known here; without it the reader could not keep the offset itself, and the
	// cases below would not apply.
	ASSERT_EQ(reader._sizeAtOpen, 10);
	testing::FileCallsDouble calls;
	// Any seek that reaches the system now fails with EIO, so a case that succeeds proves that the
	// offset was moved by the reader alone.
	calls._seekFailure = EIO;
	// Each case starts where the one before ended: 4, then 4 + 3 = 7. From 7, -8 would give -1 and
	// is refused with EINVAL, and the largest offset would overflow. Failures leave 7 in place,
	// while 20 is accepted although the file has only ten bytes.
	const struct
	{
		off_t _offset;
		int _whence;
		int _result;
		int _errno;
		off_t _at;
	} cases[] = {{4, SEEK_SET, 0, 0, 4}, {3, SEEK_CUR, 0, 0, 7}, {-8, SEEK_CUR, -1, EINVAL, 7}, {-1, SEEK_SET, -1, EINVAL, 7},
		{std::numeric_limits<off_t>::max(), SEEK_CUR, -1, EOVERFLOW, 7}, {20, SEEK_SET, 0, 0, 20}, {-2, SEEK_END, -1, EIO, 20}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(::testing::Message() << c._offset << " from " << c._whence);
		// A successful seek doesn't clear errno, so it is reset before each case to keep the last
		// failure out of the comparison.
		errno = 0;
		EXPECT_EQ(SeekFileReader(reader, c._offset, c._whence), c._result);
		EXPECT_EQ(errno, c._errno);
		EXPECT_EQ(TellFileReader(reader), c._at);
	}
	// For a seek the recorded count is the offset that was asked for, here -2.
	EXPECT_EQ(calls.Take(), (std::vector<testing::FileCallsDouble::Call>{{'s', -2}})) << "only the seek from the end";
	calls._seekFailure = 0;
	// With the failure switched off the same seek works: 10 - 2 = 8, so two of the four bytes
	// asked for remain. The stay at 20 beforehand, beyond the end, has no effect on it.
	EXPECT_EQ(SeekFileReader(reader, -2, SEEK_END), 0);
	char bytes[4] = {};
	EXPECT_EQ(ReadFileReader(reader, bytes, 4)._count, 2);
	EXPECT_EQ(std::string(bytes, 2), "89");
	EXPECT_TRUE(CloseFileReader(reader));
}

// The system's generated files report no size, and one that cannot be
// measured by a seek to its end is read as far as it goes.
TEST_F(IoFileStateTest, AFileThatCannotBeMeasuredIsReadWhole)
{
	ASSERT_EQ(Open("/proc/self/status"), nullptr);
	// A buffer of length plus two would be useless when the length is unknown, so such a file gets
	// the full size.
	EXPECT_EQ(_state._bufferSize, IoFileState::BUFFER_SIZE);
	std::string text;
	// With no length to rely on, an empty read is what ends the loop.
	for (std::string step = Read(100); !step.empty(); step = Read(100))
		text += step;
	// Searching backwards from position 0 can match only at the start, so this checks that the
	// text begins with the name line and nothing was lost in front.
	EXPECT_EQ(text.rfind("Name:", 0), 0U) << text;
	EXPECT_NE(text.find("\nPid:"), std::string::npos);
	// Reading works without a length, but asking for it is an error rather than a count of zero.
	EXPECT_EQ(KindOf(GetFileStateLength(_state)._error), "Io");
}

TEST_F(IoFileStateTest, FlagsForWritingOrAMissingFileFailTheOpen)
{
	const std::string path = _folder.Path() + "/never.bin";
	// Reading never truncates, so the flag contradicts the mode. The check comes before the state
	// takes the Url, which lets the next open use the same state without a release.
	EXPECT_EQ(KindOf(Open(path, OPENSTREAMFLAGS::WRITE_DONT_TRUNCATE)), "IllegalArgument");
	EXPECT_EQ(lastMessage, "OPENSTREAMFLAGS::WRITE_DONT_TRUNCATE not valid for read mode.");
	EXPECT_EQ(_state._fileUrl, nullptr) << "the file is not touched";

	// This failure happens in the system call, so unlike the flag check it carries an errno cause.
	const ErrorMarker missing = Open(path);
	EXPECT_EQ(KindOf(missing), "Io");
	EXPECT_EQ(lastMessage, "Couldn't open file.");
	EXPECT_TRUE(HasCause(missing));
	EXPECT_EQ(_state._file, nullptr);
	// The failed open leaves no file but does keep the Url, which is how this later message can
	// still name the path.
	EXPECT_EQ(KindOf(GetFileStateLength(_state)._error), "Io");
	EXPECT_EQ(lastMessage, "GetLength call invalid (file://" + path + ").");
}

TEST_F(IoFileStateTest, StartAtEndPositionsAtTheLength)
{
	ASSERT_EQ(Open(_folder.Make("ten.bin", "0123456789"), OPENSTREAMFLAGS::START_AT_END), nullptr);
	// The position is set by the open itself, so the first read finds the end. Seeking back to 8
	// shows that the earlier bytes are still reachable: two of the four asked for.
	EXPECT_EQ(_state._position, 10);
	EXPECT_EQ(Read(4), "");
	EXPECT_EQ(SeekFileState(_state, 8), nullptr);
	EXPECT_EQ(Read(4), "89");
}

TEST_F(IoFileStateTest, TheLengthIsMeasuredAgainWhenWritersShareTheFile)
{
	const std::string path = _folder.Make("grow.bin", "0123");
	ASSERT_EQ(Open(path, OPENSTREAMFLAGS::ALLOW_SHARED_READ_WRITE_ACCESS), nullptr);
	_folder.Make("grow.bin", "0123456");
	// The file had 4 bytes when it was opened and has 7 now. With the sharing flag the length is
	// taken from the file on each request, since others may change it.
	EXPECT_EQ(GetFileStateLength(_state)._value, 7);
	ReleaseFileState(_state);
	// Without the flag the length is measured at the open, 7, and stays so even though the file is
	// then cut to 2 bytes.
	ASSERT_EQ(Open(path), nullptr);
	_folder.Make("grow.bin", "01");
	EXPECT_EQ(GetFileStateLength(_state)._value, 7) << "the cached length";
}

TEST_F(IoFileStateTest, AnOpenStateRefusesASecondOpenAndKeepsItsFile)
{
	ASSERT_EQ(Open(_folder.Make("ten.bin", "0123456789")), nullptr);
	EXPECT_EQ(Read(2), "01");
	// The other file exists and could be opened, so the refusal comes from the state alone. The
	// reads after it continue at 2 and the length is still 10, not the other file's 3.
	EXPECT_EQ(KindOf(Open(_folder.Make("other.bin", "abc"))), "IllegalState");
	EXPECT_EQ(lastMessage, "A stream is already open on this connection.");
	EXPECT_EQ(Read(2), "23");
	EXPECT_EQ(GetFileStateLength(_state)._value, 10);
}

TEST_F(IoFileStateTest, ClosingTwiceIsFineAndLeavesEveryOperationRefused)
{
	ASSERT_EQ(Open(_folder.Make("ten.bin", "0123456789")), nullptr);
	// The first close frees the buffer and the file; the second finds nothing to do and reports no
	// error.
	EXPECT_EQ(CloseFileState(_state), nullptr);
	EXPECT_EQ(CloseFileState(_state), nullptr);
	EXPECT_EQ(_state._buffer, nullptr);
	EXPECT_EQ(KindOf(SeekFileState(_state, 1)), "IllegalState");
	EXPECT_EQ(KindOf(SkipFileState(_state, 1)), "IllegalState");
	char byte = 0;
	ErrorMarker error = nullptr;
	// A read of a closed state is treated as a wrong argument and prints a stop, while seek and
	// skip above return IllegalState. Callers that test the kind have to expect both.
	const std::string output = Capture([&] { error = ReadFileState(_state, &byte, 1)._error; });
	EXPECT_EQ(KindOf(error), "IllegalArgument");
	EXPECT_TRUE(IsStop(output, "Stop")) << output;
}

TEST_F(IoFileStateTest, ReadersShareTheFileAndAnExclusiveLockRefusesThemAtOnce)
{
	const std::string path = _folder.Make("locked.bin", "abc");
	ASSERT_EQ(Open(path), nullptr);
	IoFileState second;
	UrlObject* url = MakeUrl(path);
	// Each reader takes a shared lock, and shared locks don't exclude one another.
	EXPECT_EQ(OpenFileState(second, url, FILEMODE::READ, OPENSTREAMFLAGS::NONE), nullptr);
	ReleaseFileState(second);
	// Both readers have to be gone before the exclusive lock can be taken below. flock ties a lock
	// to the open file and not to the process, so two opens in the same process can conflict.
	ReleaseFileState(_state);

	const int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	ASSERT_GE(holder, 0);
	ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
	IoFileState refused;
	// The holder lives in this same thread, so an open that waited for the lock would never
	// return. It has to try once and fail.
	const ErrorMarker error = OpenFileState(refused, url, FILEMODE::READ, OPENSTREAMFLAGS::NONE);
	EXPECT_EQ(KindOf(error), "Io");
	EXPECT_EQ(lastMessage, "Couldn't open file.");
	EXPECT_TRUE(HasCause(error));
	EXPECT_EQ(refused._file, nullptr);
	ReleaseFileState(refused);
	close(holder);
	ReleaseUrl(url);
}

TEST_F(IoFileStateTest, TheDescriptorIsCloseOnExec)
{
	// Reading keeps a plain descriptor and the other modes a stdio file, so the flag has to be set
	// on both ways of opening. Without it a program started by the process would inherit the
	// descriptor and, with it, the lock.
	for (const FILEMODE mode : {FILEMODE::READ, FILEMODE::WRITE, FILEMODE::READ_WRITE})
	{
		ASSERT_EQ(Open(_folder.Make("ten.bin", "0123456789"), OPENSTREAMFLAGS::NONE, mode), nullptr);
		EXPECT_NE(fcntl(Descriptor(), F_GETFD) & FD_CLOEXEC, 0) << Int(mode);
		EXPECT_EQ(CloseFileState(_state), nullptr);
	}
}

TEST_F(IoFileStateTest, BadFlagsOrModesAreRefusedBeforeTheFileIsTouched)
{
	const std::string path = _folder.Make("kept.bin", "keep");
	for (const FILEMODE mode : {FILEMODE::WRITE, FILEMODE::READ_WRITE})
	{
		SCOPED_TRACE(Int(mode));
		// One target exists and one doesn't: the refusal must neither empty the first nor create
		// the second. Both are checked at the end of the test.
		for (const std::string& target : {path, _folder.Path() + "/new.bin"})
		{
			EXPECT_EQ(KindOf(Open(target, OPENSTREAMFLAGS::ALLOW_SHARED_READ_WRITE_ACCESS, mode)), "IllegalArgument");
			EXPECT_EQ(lastMessage, "missing OPENSTREAMFLAGS::WRITE_DONT_TRUNCATE for write mode with OPENSTREAMFLAGS::ALLOW_SHARED_READ_WRITE_ACCESS.");
			EXPECT_EQ(_state._file, nullptr);
		}
	}
	ErrorMarker invalid = nullptr;
	// 0 is none of the modes, which counts as a programming error and therefore prints a stop as
	// well.
	const std::string output = Capture([&] { invalid = Open(path, OPENSTREAMFLAGS::NONE, FILEMODE(0)); });
	EXPECT_EQ(KindOf(invalid), "IllegalArgument");
	EXPECT_EQ(lastMessage, "Invalid open file mode.");
	EXPECT_TRUE(IsStop(output, "Stop")) << output;
	EXPECT_EQ(testkit::TemporaryFolder::Read(path), "keep");
	EXPECT_FALSE(std::filesystem::exists(_folder.Path() + "/new.bin"));
}

TEST_F(IoFileStateTest, WritingModesCreateUnderTheUmaskAndTruncateUnlessTheContentsAreKept)
{
	const OPENSTREAMFLAGS keep = OPENSTREAMFLAGS::WRITE_DONT_TRUNCATE;
	// Each row gives the position after the open and the contents after writing two bytes. Without
	// the keep flag the six letters are gone; with it XY replaces "ab"; starting at the end, the
	// position is 6 and XY is appended.
	const struct
	{
		const char* _name;
		FILEMODE _mode;
		OPENSTREAMFLAGS _flags;
		Int _position;
		const char* _after;
	} cases[] = {
		{"write", FILEMODE::WRITE, OPENSTREAMFLAGS::NONE, 0, "XY"},
		{"write, kept", FILEMODE::WRITE, keep, 0, "XYcdef"},
		{"write, kept, at the end", FILEMODE::WRITE, keep | OPENSTREAMFLAGS::START_AT_END, 6, "abcdefXY"},
		{"write, shared", FILEMODE::WRITE, keep | OPENSTREAMFLAGS::ALLOW_SHARED_READ_WRITE_ACCESS, 0, "XYcdef"},
		{"in/out", FILEMODE::READ_WRITE, OPENSTREAMFLAGS::NONE, 0, "XY"},
		{"in/out, kept", FILEMODE::READ_WRITE, keep, 0, "XYcdef"},
		{"in/out, kept, at the end", FILEMODE::READ_WRITE, keep | OPENSTREAMFLAGS::START_AT_END, 6, "abcdefXY"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._name);
		const std::string path = _folder.Make("file.bin", "abcdef");
		ASSERT_EQ(Open(path, c._flags, c._mode), nullptr);
		EXPECT_EQ(_state._position, c._position);
		Write("XY");
		EXPECT_EQ(CloseFileState(_state), nullptr);
		EXPECT_EQ(testkit::TemporaryFolder::Read(path), c._after);
	}

	// The file is created with 0644, from which the umask takes bits away: 0644 without 027 is
	// 0640, and without 0277 it is 0400. The row with umask 0 shows that no wider mode is asked
	// for.
	const struct
	{
		mode_t _umask;
		mode_t _mode;
	} masks[] = {{022, 0644}, {027, 0640}, {0, 0644}, {0277, 0400}};
	for (const auto& m : masks)
	{
		for (const FILEMODE mode : {FILEMODE::WRITE, FILEMODE::READ_WRITE})
		{
			const std::string path = _folder.Path() + "/created.bin";
			// The mode counts only when a file is created, so the file of the previous round has
			// to go first. That works even for the 0400 one, since removing needs rights on the
			// folder.
			std::filesystem::remove(path);
			{
				// The mask applies to the open alone and is restored at the end of this scope,
				// even when the ASSERT leaves the test.
				const Umask mask(m._umask);
				ASSERT_EQ(Open(path, OPENSTREAMFLAGS::NONE, mode), nullptr);
			}
			EXPECT_EQ(CloseFileState(_state), nullptr);
			struct stat status{};
			ASSERT_EQ(stat(path.c_str(), &status), 0);
			// In the 0400 case the file was still open for writing, because the mode of a new file
			// limits later opens and not the one that creates it.
			EXPECT_EQ(status.st_mode & 0777, m._mode) << std::oct << m._umask;
			EXPECT_EQ(status.st_size, 0);
		}
	}
}

TEST_F(IoFileStateTest, ASecondWriterIsRefusedUnderTheLockAndLeavesTheFileWhole)
{
	const std::string path = _folder.Make("locked.bin", "abcdef");
	// The first writer keeps the contents, so any loss found below would come from one of the
	// refused opens.
	ASSERT_EQ(Open(path, OPENSTREAMFLAGS::WRITE_DONT_TRUNCATE, FILEMODE::WRITE), nullptr);
	UrlObject* url = MakeUrl(path);
	for (const FILEMODE mode : {FILEMODE::WRITE, FILEMODE::READ_WRITE, FILEMODE::READ})
	{
		IoFileState second;
		// Two of these modes would normally truncate. The file must therefore be emptied after the
		// lock is obtained; truncating as part of the open would destroy the contents before the
		// refusal.
		const ErrorMarker error = OpenFileState(second, url, mode, OPENSTREAMFLAGS::NONE);
		EXPECT_EQ(KindOf(error), "Io") << Int(mode);
		EXPECT_EQ(lastMessage, "Couldn't open file.");
		EXPECT_TRUE(HasCause(error));
		EXPECT_EQ(second._file, nullptr);
		ReleaseFileState(second);
	}
	EXPECT_EQ(testkit::TemporaryFolder::Read(path), "abcdef") << "a refused writer truncates nothing";
	ReleaseFileState(_state);

	// Readers and writers that share the file open beside each other.
	const OPENSTREAMFLAGS shared = OPENSTREAMFLAGS::WRITE_DONT_TRUNCATE | OPENSTREAMFLAGS::ALLOW_SHARED_READ_WRITE_ACCESS;
	// An ordinary reader is open first. The sharing writers must get in beside it and beside each
	// other, which an exclusive lock would prevent.
	ASSERT_EQ(Open(path), nullptr);
	IoFileState writer;
	IoFileState inOut;
	EXPECT_EQ(OpenFileState(writer, url, FILEMODE::WRITE, shared), nullptr);
	EXPECT_EQ(OpenFileState(inOut, url, FILEMODE::READ_WRITE, shared), nullptr);
	ReleaseFileState(writer);
	ReleaseFileState(inOut);
	ReleaseUrl(url);
}

TEST_F(IoFileStateTest, AFileSystemWithoutLocksOpensUnlockedWithADiagnostic)
{
	// Two of the errors say that locks aren't available here and the open goes on without one. Any
	// other error, such as EACCES, still refuses the file.
	const struct
	{
		int _failure;
		Bool _opens;
	} cases[] = {{EOPNOTSUPP, true}, {ENOLCK, true}, {EACCES, false}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._failure);
		const std::string path = _folder.Make("nolock.bin", "abc");
		testing::FileCallsDouble calls;
		calls._lockFailure = c._failure;
		ErrorMarker error = nullptr;
		const std::string output = Capture([&] { error = Open(path, OPENSTREAMFLAGS::NONE, FILEMODE::WRITE); });
		EXPECT_EQ(error == nullptr, c._opens);
		// The diagnostic must appear exactly when the open went ahead unlocked; the refused case
		// reports through its error instead.
		EXPECT_EQ(output.find("lock on file file://" + path + " not supported by filesystem") != std::string::npos, c._opens) << output;
		if (c._opens)
		{
			const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
			// An exclusive lock from a second descriptor would be refused if the state held one of
			// its own.
			EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "no lock was taken";
			close(other);
			// Going on without a lock doesn't skip the truncation, whereas the refused open in the
			// other branch leaves "abc" alone.
			EXPECT_EQ(testkit::TemporaryFolder::Read(path), "") << "opened as usual";
		}
		else
			EXPECT_EQ(testkit::TemporaryFolder::Read(path), "abc");
		ReleaseFileState(_state);
	}
}

TEST_F(IoFileStateTest, ASeekBackRewritesThePendingBytesInPlace)
{
	const std::string path = _folder.Path() + "/out.bin";
	ASSERT_EQ(Open(path, OPENSTREAMFLAGS::NONE, FILEMODE::WRITE), nullptr);
	std::string bytes(100, 'a');
	for (size_t i = 0; i < bytes.size(); ++i)
		bytes[i] = char('a' + i % 26);
	Write(bytes);
	// 100 bytes fit the buffer, so the file was created but is still empty.
	EXPECT_EQ(SizeOnDisk(path), 0) << "kept in the buffer";
	EXPECT_EQ(SeekFileState(_state, 0), nullptr);
	Write("WXYZ");
	EXPECT_EQ(_state._position, 4);
	// The length counts the pending bytes and isn't tied to the position: writing stands at 4
	// after the seek, yet the file will have 100 bytes.
	EXPECT_EQ(GetFileStateLength(_state)._value, 100);
	EXPECT_EQ(CloseFileState(_state), nullptr);
	EXPECT_EQ(testkit::TemporaryFolder::Read(path), "WXYZ" + bytes.substr(4));
}

TEST_F(IoFileStateTest, WritesLargerThanTheBufferGoOutAtOnceBehindThePendingBytes)
{
	const std::string path = _folder.Path() + "/out.bin";
	testing::FileCallsDouble calls;
	ASSERT_EQ(Open(path, OPENSTREAMFLAGS::NONE, FILEMODE::WRITE), nullptr);
	const std::string small(10, 's');
	const std::string large(IoFileState::BUFFER_SIZE + 1, 'L');
	Write(small);
	// 10 + (BUFFER_SIZE - 10) fills the buffer to the last byte. A full buffer isn't written until
	// something more arrives.
	Write(std::string(IoFileState::BUFFER_SIZE - 10, 'f'));
	EXPECT_EQ(Writes(calls.Take()), std::vector<Int>{}) << "the buffer is just full";
	Write("x");
	EXPECT_EQ(Writes(calls.Take()), std::vector<Int>{IoFileState::BUFFER_SIZE}) << "a full buffer goes out before the next byte";
	Write(large);
	// The single pending "x" has to go first, or the large block would land in front of it. The
	// block itself is then written in one call without passing through the buffer.
	EXPECT_EQ(Writes(calls.Take()), (std::vector<Int>{1, IoFileState::BUFFER_SIZE + 1}));
	EXPECT_EQ(CloseFileState(_state), nullptr);
	EXPECT_EQ(testkit::TemporaryFolder::Read(path), small + std::string(IoFileState::BUFFER_SIZE - 10, 'f') + "x" + large);
}

TEST_F(IoFileStateTest, InOutFilesCollectWritesInALargeStdioBuffer)
{
	const std::string path = _folder.Path() + "/inout.bin";
	ASSERT_EQ(Open(path, OPENSTREAMFLAGS::NONE, FILEMODE::READ_WRITE), nullptr);
	// Reading and writing share stdio's buffer here; a second one in the state would have to be
	// kept in step with it.
	EXPECT_EQ(_state._buffer, nullptr) << "no own buffer";
	const std::string half(20000, 'h');
	Write(half);
	EXPECT_EQ(SizeOnDisk(path), 0);
	Write(half);
	// The first 20000 bytes fit and stay pending. With 40000 written, one buffer's worth has gone
	// out and the rest waits for the close.
	EXPECT_EQ(SizeOnDisk(path), IoFileState::STDIO_BUFFER_SIZE);
	EXPECT_EQ(CloseFileState(_state), nullptr);
	EXPECT_EQ(testkit::TemporaryFolder::Read(path), half + half);
}

TEST_F(IoFileStateTest, TheUnbufferedOptionSendsEveryTransferToTheFile)
{
	const std::string path = _folder.Make("plain.bin", "0123456789");
	ASSERT_EQ(OpenUnbuffered(path, FILEMODE::READ), nullptr);
	EXPECT_EQ(_state._buffer, nullptr);
	EXPECT_EQ(Read(2), "01");
	// Bytes changed on disk show: nothing was read ahead.
	_folder.Make("plain.bin", "abcdefghij");
	// The position is 2, so the new contents give "cde"; a read-ahead would have returned "234".
	EXPECT_EQ(Read(3), "cde");
	ReleaseFileState(_state);

	for (const FILEMODE mode : {FILEMODE::WRITE, FILEMODE::READ_WRITE})
	{
		ASSERT_EQ(OpenUnbuffered(path, mode), nullptr);
		EXPECT_EQ(_state._buffer, nullptr);
		Write("xyz");
		// The size is taken before the close, so the three bytes can't have been written by it.
		// The open truncates the file each round, so they don't come from the previous round
		// either.
		EXPECT_EQ(SizeOnDisk(path), 3) << Int(mode);
		EXPECT_EQ(CloseFileState(_state), nullptr);
	}
}

TEST_F(IoFileStateTest, AnUnbufferedReaderSeeksTheFileItself)
{
	const std::string path = _folder.Make("plain.bin", "0123456789");
	ASSERT_EQ(OpenUnbuffered(path, FILEMODE::READ), nullptr);
	EXPECT_EQ(Read(2), "01");
	EXPECT_EQ(SeekFileState(_state, 5), nullptr);
	// Without a buffer the position and the reader's offset have to agree at once. They go from 5
	// to 7 by reading, to 3 by the skip of -4, and end at 6.
	EXPECT_EQ(TellFileReader(_state._reader), 5);
	EXPECT_EQ(Read(2), "56");
	EXPECT_EQ(SkipFileState(_state, -4), nullptr);
	EXPECT_EQ(TellFileReader(_state._reader), 3);
	EXPECT_EQ(Read(3), "345");
	EXPECT_EQ(_state._position, 6);
}

TEST_F(IoFileStateTest, InOutFilesSeekWhenTheySwitchBetweenWritingAndReading)
{
	const std::string path = _folder.Make("switch.bin", "abcdefgh");
	// The C library requires a positioning call between writing and reading on the same stream.
	// The double counts the switches made without one, over both rounds.
	testing::FileCallsDouble calls;
	for (const Bool unbuffered : {false, true})
	{
		SCOPED_TRACE(unbuffered);
		_folder.Make("switch.bin", "abcdefgh");
		const OPENSTREAMFLAGS keep = OPENSTREAMFLAGS::WRITE_DONT_TRUNCATE;
		ASSERT_EQ(unbuffered ? OpenUnbuffered(path, FILEMODE::READ_WRITE, keep) : Open(path, keep, FILEMODE::READ_WRITE), nullptr);
		// Each call changes direction: XY covers 0 and 1, the read takes "cde" from 2, Z replaces
		// the "f" at 5, and the last read gets "g" at 6. A missed seek would show in the contents
		// or in the count.
		Write("XY");
		EXPECT_EQ(Read(3), "cde");
		Write("Z");
		EXPECT_EQ(Read(1), "g");
		EXPECT_EQ(CloseFileState(_state), nullptr);
		EXPECT_EQ(testkit::TemporaryFolder::Read(path), "XYcdeZgh");
		EXPECT_EQ(calls._unseekedSwitches, 0);
	}
}

TEST_F(IoFileStateTest, DisablingTheBufferHandsOverPendingBytesAndDropsTheReadAhead)
{
	const std::string path = _folder.Path() + "/out.bin";
	testing::FileCallsDouble calls;
	ASSERT_EQ(Open(path, OPENSTREAMFLAGS::NONE, FILEMODE::WRITE), nullptr);
	Write("abc");
	// The three bytes go out during this call and not at the next write, so their order with later
	// direct writes is kept.
	EXPECT_EQ(DisableFileStateBuffering(_state), nullptr);
	EXPECT_EQ(Writes(calls.Take()), std::vector<Int>{3});
	Write("def");
	EXPECT_EQ(Writes(calls.Take()), std::vector<Int>{3}) << "straight to the file";
	EXPECT_EQ(CloseFileState(_state), nullptr);
	EXPECT_EQ(testkit::TemporaryFolder::Read(path), "abcdef");

	const std::string in = _folder.Make("in.bin", "0123456789");
	// The state was closed but not released, which is enough for it to be opened again in another
	// mode.
	ASSERT_EQ(Open(in), nullptr);
	EXPECT_EQ(Read(2), "01");
	_folder.Make("in.bin", "abcdefghij");
	// The buffer holds the whole old file by now. It must be dropped, and the descriptor, which
	// stands at the end of the read-ahead, must be brought back to position 2.
	EXPECT_EQ(DisableFileStateBuffering(_state), nullptr);
	EXPECT_EQ(Read(3), "cde") << "read from the file at the position";
	EXPECT_EQ(SeekFileState(_state, 1), nullptr);
	EXPECT_EQ(Read(1), "b");
}

TEST_F(IoFileStateTest, ReleasingTheStateClosesAWriterWithItsPendingBytes)
{
	const std::string path = _folder.Path() + "/out.bin";
	ASSERT_EQ(Open(path, OPENSTREAMFLAGS::NONE, FILEMODE::WRITE), nullptr);
	Write("pending");
	// Release stands in for the close and has to write the pending bytes before the file goes
	// away. It returns no error to check, so the contents on disk are the evidence.
	ReleaseFileState(_state);
	EXPECT_EQ(_state._file, nullptr);
	EXPECT_EQ(testkit::TemporaryFolder::Read(path), "pending");
}

TEST_F(IoFileStateTest, LongPathsReachTheSystemWhole)
{
	std::string folder = _folder.Path();
	// A single name may have at most 255 bytes on common file systems, so the length comes from
	// many names of 200. The loop stops at 3200 bytes at most, below the usual path limit of 4096.
	while (folder.size() < 3000)
		folder += "/" + std::string(200, 'd');
	std::filesystem::create_directories(folder);
	const std::string path = testkit::TemporaryFolder::Write(folder + "/long.bin", "far");
	ASSERT_GT(path.size(), 3000u);
	ASSERT_EQ(Open(path), nullptr);
	EXPECT_EQ(Read(10), "far");
	UrlObject* url = MakeUrl(path);
	EXPECT_EQ(UrlIoDetect(url), IODETECT::FILE);
	ReleaseUrl(url);
}

TEST_F(IoFileStateTest, APathHoldingNulIsRefusedBeforeTheSystemSeesIt)
{
	const std::string kept = _folder.Make("a", "keep");
	std::u32string path(_folder.Path().begin(), _folder.Path().end());
	// The explicit length of 4 is needed, because a literal without it would end at the NUL.
	path += std::u32string(U"/a\0b", 4);
	UrlObject* url = MakeSystemPathUrl(path);
	// As a C string this path would end after "/a", which is the file made above. Writing would
	// then truncate it, so its contents are checked afterwards.
	for (const FILEMODE mode : {FILEMODE::WRITE, FILEMODE::READ})
	{
		const ErrorMarker error = OpenFileState(_state, url, mode, OPENSTREAMFLAGS::NONE);
		EXPECT_EQ(KindOf(error), "IllegalArgument");
		EXPECT_EQ(lastMessage, "System path contains a NUL character.");
		EXPECT_EQ(_state._file, nullptr);
	}
	EXPECT_EQ(UrlIoDetect(url), IODETECT::NONEXISTENT);
	EXPECT_EQ(testkit::TemporaryFolder::Read(kept), "keep");
	// Still one entry in the folder: no file was created under a shortened name.
	EXPECT_EQ(std::distance(std::filesystem::directory_iterator(_folder.Path()), std::filesystem::directory_iterator()), 1);
	ReleaseUrl(url);
}

// Another writer appends while a reader is at the end. A refill smaller than
// a block still answers the end until a real seek; one of whole blocks, or
// a refill behind a seek, asks the file again.
TEST_F(IoFileStateTest, TheEndOfAReadFileStaysMetForSmallRefillsUntilASeek)
{
	struct Step
	{
		char _kind; // 'r' read _count, 'a' append _bytes, 's' seek to _count
		Int _count;
		std::string _bytes;
	};
	std::string large(40000, 'x');
	for (size_t i = 0; i < large.size(); ++i)
		large[i] = char('a' + i % 26);
	// In the small file, seeking to 10 changes nothing because the position is already 10, so even
	// 100 bytes get the remembered end. Only the seek to 3 makes the refill behind "3456789" ask
	// again. In the second case the refill covers the whole buffer, so the appended bytes show at
	// once.
	const struct
	{
		const char* _name;
		std::string _contents;
		std::vector<Step> _steps;
	} cases[] = {
		{"small file", "0123456789",
			{{'r', 10, "0123456789"}, {'r', 5, ""}, {'a', 0, "ABCDEFGHIJ"}, {'r', 5, ""}, {'s', 10, ""}, {'r', 5, ""}, {'r', 100, ""},
				{'s', 3, ""}, {'r', 7, "3456789"}, {'r', 5, "ABCDE"}, {'r', 5, "FGHIJ"}, {'r', 5, ""}}},
		{"whole-block refill", large.substr(0, 20000),
			{{'r', 20000, large.substr(0, 20000)}, {'r', 5, ""}, {'a', 0, "ABCDEFGHIJ"}, {'r', 5, "ABCDE"}, {'r', 5, "FGHIJ"},
				{'r', 5, ""}}},
		// The read-ahead grows to the whole buffer and meets the end 15,424
		// bytes into it, so the refill behind them has room for less than a block.
		{"small refill behind read-ahead", large,
			{{'r', 16384, large.substr(0, 16384)}, {'r', 8192, large.substr(16384, 8192)}, {'r', 1, large.substr(24576, 1)},
				{'a', 0, "ABCDEFGHIJ"}, {'s', 24577, ""}, {'r', 15424, large.substr(24577)}, {'r', 1, "A"}, {'s', 39999, ""},
				{'r', 5, large.substr(39999) + "ABCD"}}},
	};
	// In the last case one byte is read at 24576, so 40000 - 24577 = 15423 remain and the request
	// for 15424 comes back one short. The next refill starts with an empty buffer, is large enough
	// to ask the file, and finds "A".
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._name);
		const std::string path = _folder.Make("grow.bin", c._contents);
		ASSERT_EQ(Open(path), nullptr);
		for (size_t i = 0; i < c._steps.size(); ++i)
		{
			const Step& step = c._steps[i];
			SCOPED_TRACE(::testing::Message() << "step " << i);
			if (step._kind == 'r')
				EXPECT_EQ(Read(step._count), step._bytes);
			else if (step._kind == 's')
				EXPECT_EQ(SeekFileState(_state, step._count), nullptr);
			else
			{
				// The append uses a descriptor of its own, so the reader's offset doesn't move.
				// The reader's lock is advisory and doesn't stop a plain write.
				const int appender = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
				ASSERT_GE(appender, 0);
				ASSERT_EQ(write(appender, step._bytes.data(), step._bytes.size()), ssize_t(step._bytes.size()));
				close(appender);
			}
		}
		ReleaseFileState(_state);
	}
}

// The descriptor's offset is known from the open, and a short read that
// reaches the size met the end: no seek, and no second read to hear it. A
// file shorter than the buffer is read whole; a longer one a page deep, or
// as deep as the request needs.
TEST_F(IoFileStateTest, OpeningAndTheFirstReadTakeOneReadAndNoSeek)
{
	// The lengths plus two give 12 for ten bytes and 2 for an empty file. For 40000 bytes a
	// request of 5 is raised to 4096, while 8192 and 16384 are already deeper and are asked for as
	// they are.
	const struct
	{
		Int _size;
		Int _count;
		Int _asked;
	} cases[] = {{10, 5, 12}, {0, 1, 2}, {40000, 5, 4096}, {40000, 8192, 8192}, {40000, 16384, 16384}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(::testing::Message() << c._size << " bytes, " << c._count << " asked");
		const std::string path = _folder.Make("once.bin", std::string(size_t(c._size), 'o'));
		// Set up before the open, so a seek or read made while opening would appear in the list
		// too.
		testing::FileCallsDouble calls;
		ASSERT_EQ(Open(path), nullptr);
		EXPECT_EQ(Read(c._count), std::string(size_t(std::min(c._size, c._count)), 'o'));
		EXPECT_EQ(calls.Take(), (std::vector<testing::FileCallsDouble::Call>{{'r', c._asked}}));
		ReleaseFileState(_state);
	}
}

// Each refill reads twice as deep as the last, up to the buffer, and the
// bytes come out whole and in order across the growing reads.
TEST_F(IoFileStateTest, ReadAheadGrowsFromAPageToTheBuffer)
{
	std::string bytes(40000, 0);
	// Steps of 7 through 26 letters visit each letter before repeating, so a lost or doubled piece
	// at the seam between two refills changes the text.
	for (size_t i = 0; i < bytes.size(); ++i)
		bytes[i] = char('a' + i * 7 % 26);
	const std::string path = _folder.Make("grows.bin", bytes);
	testing::FileCallsDouble calls;
	ASSERT_EQ(Open(path), nullptr);
	std::string read;
	for (std::string step = Read(4096); !step.empty(); step = Read(4096))
		read += step;
	EXPECT_EQ(read, bytes);
	std::vector<testing::FileCallsDouble::Call> reads = calls.Take();
	// resize would fill a shorter list with empty calls, so there must be at least four before it
	// is cut.
	ASSERT_GE(reads.size(), 4U);
	reads.resize(4);
	// The first three refills cover 4096 + 8192 + 16384 = 28672 bytes. The fourth asks for a full
	// buffer again, though only 11328 bytes are left; later calls are not compared.
	EXPECT_EQ(reads, (std::vector<testing::FileCallsDouble::Call>{{'r', 4096}, {'r', 8192}, {'r', 16384}, {'r', 16384}}));
	ReleaseFileState(_state);
}

TEST_F(IoFileStateTest, AReadOnlyFileThatFailsToCloseNamesItAndIsClosed)
{
	const std::string path = _folder.Make("ten.bin", "0123456789");
	ASSERT_EQ(Open(path), nullptr);
	EXPECT_EQ(Read(2), "01");
	// Noted before the close, since the state has no descriptor to give afterwards.
	const int descriptor = Descriptor();
	ErrorMarker error = nullptr;
	{
		testing::FileCallsDouble calls;
		calls._closeFails = true;
		error = CloseFileState(_state);
	}
	EXPECT_EQ(KindOf(error), "Io");
	EXPECT_EQ(lastMessage, "Couldn't close file file://" + path);
	// Callers get the file's name but no errno cause with this error.
	EXPECT_FALSE(HasCause(error));
	// Valid only because nothing opens a file in between; the system hands out the lowest free
	// number, so a new open could take this one.
	EXPECT_EQ(fcntl(descriptor, F_GETFD), -1) << "the descriptor is gone";
	// A failed close still leaves the state closed. Retrying could otherwise close a descriptor
	// that belongs to someone else by then.
	EXPECT_EQ(KindOf(SeekFileState(_state, 0)), "IllegalState");
}

// The streams make the bytes of a plain path themselves; every Url gives
// what SystemPathText gives, bytes or error.
TEST_F(IoFileStateTest, TheStreamsSystemPathBytesAreSystemPathTextsForEveryUrl)
{
	// Turns a result into "kind: text" so that bytes and errors compare the same way. The message
	// is copied at once because the next failure replaces it. Text in the caller's block isn't
	// freed, only text made elsewhere.
	auto outcome = [this](const Result<char*>& made, const char* inlineText = nullptr) {
		const std::string kind = KindOf(made._error);
		const std::string text = made._error ? lastMessage : std::string(made._value);
		if (made._value != inlineText)
			FreePlatformText(made._value);
		return kind + ": " + text;
	};
	// The last paths fill the inline block exactly and overflow it by one.
	char inlineText[INLINE_PATH_TEXT_SIZE];
	auto streamBytes = [&](const UrlObject* url) { return outcome(FileSystemPathText(url, inlineText, INLINE_PATH_TEXT_SIZE), inlineText); };
	std::vector<UrlObject*> urls;
	for (const char* text : {"file:///Users/a", "file:///", "file://server/a/b", "file://[file:///x.zip]/in", "http://h/a"})
		urls.push_back(MakeUrl(text));
	// The slash, INLINE_PATH_TEXT_SIZE - 2 letters and the closing NUL fill the block exactly. One
	// letter more leaves no room for the NUL and needs another block.
	for (const std::u32string& path : {std::u32string(U"/caf\u00e9/x"), std::u32string(U"/a\0b", 4), U"/" + std::u32string(3000, U'p'),
			 U"/" + std::u32string(INLINE_PATH_TEXT_SIZE - 2, U'q'), U"/" + std::u32string(INLINE_PATH_TEXT_SIZE - 1, U'q')})
		urls.push_back(MakeSystemPathUrl(path));
	// Matched to the Urls by index: the first five come from parsed text, the last five from
	// system paths. A new Url needs its line at the same place.
	const std::vector<std::string> expected = {"none: /Users/a", "none: /", "none: /a/b",
		"Io: GetSystemPath does not support an authority for this Url.", "Io: GetSystemPath: No scheme handler found.",
		"none: /caf\xC3\xA9/x", "IllegalArgument: System path contains a NUL character.", "none: /" + std::string(3000, 'p'),
		"none: /" + std::string(INLINE_PATH_TEXT_SIZE - 2, 'q'), "none: /" + std::string(INLINE_PATH_TEXT_SIZE - 1, 'q')};
	for (size_t i = 0; i < urls.size(); ++i)
	{
		SCOPED_TRACE(i);
		EXPECT_EQ(streamBytes(urls[i]), expected[i]);
		EXPECT_EQ(outcome(SystemPathText(urls[i])), expected[i]);
	}
	// Without the handler reference type there is no handler, also for the
	// Url whose bytes were just made.
	{
		DataType otherReference{};
		// Bound for this scope only. The same Url works again after it, so neither the success
		// before nor the failure here may be remembered.
		datatypetest::DeclarationBinder rebound{ioHandlerReferenceType, &otherReference};
		EXPECT_EQ(streamBytes(urls[0]), "Io: GetSystemPath: No scheme handler found.");
	}
	EXPECT_EQ(streamBytes(urls[0]), expected[0]);
	// Another handler for "file" answers for itself.
	_handlers.Remove(URLSCHEME_FILESYSTEM);
	// This handler's answer has no leading slash, which shows that the shortcut for plain paths
	// checks which handler is registered and doesn't go by the scheme alone.
	_handlers.Add(URLSCHEME_FILESYSTEM, _handlers.NamingHandler());
	EXPECT_EQ(streamBytes(urls[0]), "none: Users/a");
	for (UrlObject* url : urls)
		ReleaseUrl(url);
}

TEST_F(IoFileStateTest, ComposedAndDecomposedNamesAreTwoFiles)
{
	const struct
	{
		// Both names look alike but differ in bytes: one character, c3 a9, against an "e" followed
		// by the combining accent, cc 81.
		std::u32string _name;
		const char* _bytes;
		const char* _text;
	} names[] = {{U"caf\u00e9", "caf\xc3\xa9", "composed"}, {U"cafe\u0301", "cafe\xcc\x81", "decomposed"}};
	for (const auto& n : names)
		_folder.Make(n._bytes, n._text);
	// Both files are written before either is read. If the names were brought to one form, the two
	// opens would reach the same file and one of the texts would be wrong.
	for (const auto& n : names)
	{
		std::u32string path(_folder.Path().begin(), _folder.Path().end());
		UrlObject* url = MakeSystemPathUrl(path + U"/" + n._name);
		ASSERT_EQ(OpenFileState(_state, url, FILEMODE::READ, OPENSTREAMFLAGS::NONE), nullptr);
		EXPECT_EQ(Read(20), n._text);
		ReleaseFileState(_state);
		ReleaseUrl(url);
	}
}

} // namespace
} // namespace tarvo
