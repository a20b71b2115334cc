// Reading a file through the open-file state: the read-ahead buffer, seeks
// inside it, the cached length, the flag checks, locks and the closed state.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "implementation/io/iofilestate.h"
#include "tarvo/testkit/temporaryfolder.h"
#include "io/urlfixture.h"

namespace tarvo
{
namespace
{

class IoFileStateTest : public testing::UrlFixture
{
protected:
	~IoFileStateTest() override { ReleaseFileState(_state); }

	ErrorMarker Open(const std::string& path, OPENSTREAMFLAGS flags = OPENSTREAMFLAGS::NONE)
	{
		UrlObject* url = MakeUrl(path);
		const ErrorMarker error = OpenFileForReading(_state, url, flags);
		ReleaseUrl(url);
		return error;
	}

	std::string Read(Int count)
	{
		std::string bytes(size_t(count), '\0');
		const Result<Int> read = ReadFileState(_state, bytes.data(), count);
		EXPECT_EQ(read._error, nullptr);
		bytes.resize(read._error ? 0 : size_t(read._value));
		return bytes;
	}

	// Whether the error carries an errno error as its cause.
	static Bool HasCause(ErrorMarker error)
	{
		return error && *error && testkit::RecordingErrorClass::Describe(*error).find("cause") != std::string::npos;
	}

	testkit::RecordingErrorClass _errno{errnoErrorClass};
	testkit::TemporaryFolder _folder;
	IoFileState _state;
};

TEST_F(IoFileStateTest, ASmallFileGetsItsLengthPlusTwoAndReadsEndWithZero)
{
	ASSERT_EQ(Open(_folder.Make("ten.bin", "0123456789")), nullptr);
	EXPECT_EQ(_state._bufferSize, 12);
	EXPECT_EQ(_state._length, 10);
	const struct
	{
		Int _count;
		std::string _bytes;
		Int _position;
	} reads[] = {{5, "01234", 5}, {5, "56789", 10}, {5, "", 10}, {0, "", 10}};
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
	EXPECT_EQ(Read(100), "0123456789");
	EXPECT_EQ(_state._bufferStart, -1) << "the buffer is out of use";

	const std::string big(20000, 'b');
	ReleaseFileState(_state);
	ASSERT_EQ(Open(_folder.Make("big.bin", big)), nullptr);
	EXPECT_EQ(_state._bufferSize, IoFileState::BUFFER_SIZE);
	EXPECT_EQ(Read(3), "bbb");
	EXPECT_EQ(_state._bufferEnd, IoFileState::BUFFER_SIZE);
	EXPECT_EQ(Read(IoFileState::BUFFER_SIZE + 1), big.substr(3, IoFileState::BUFFER_SIZE + 1));
	EXPECT_EQ(_state._bufferStart, -1);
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
	EXPECT_EQ(SeekFileState(_state, 3), nullptr);
	EXPECT_EQ(Read(4), "3456");
	EXPECT_EQ(_state._position, 7);
	EXPECT_EQ(SkipFileState(_state, -7), nullptr);
	EXPECT_EQ(Read(2), "01");
	EXPECT_EQ(GetFileStateLength(_state)._value, 10);
}

TEST_F(IoFileStateTest, ReadsAfterLeavingTheBufferComeFromTheirPosition)
{
	std::string bytes(40000, 'x');
	for (size_t i = 0; i < bytes.size(); ++i)
		bytes[i] = char('a' + i % 26);
	ASSERT_EQ(Open(_folder.Make("long.bin", bytes)), nullptr);
	EXPECT_EQ(Read(10), bytes.substr(0, 10));
	EXPECT_EQ(SeekFileState(_state, 30000), nullptr);
	EXPECT_EQ(Read(5), bytes.substr(30000, 5));
	EXPECT_EQ(SkipFileState(_state, -29000), nullptr);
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
	const std::string output = Capture([&] { error = SkipFileState(_state, -3); });
	EXPECT_EQ(KindOf(error), "IllegalArgument");
	EXPECT_EQ(lastMessage, "Skip failed in file://" + _folder.Path() + "/ten.bin");
	EXPECT_TRUE(IsStop(output, "Stop")) << output;
	EXPECT_EQ(_state._position, 2);
	EXPECT_EQ(Read(1), "2");
}

TEST_F(IoFileStateTest, FlagsForWritingOrAMissingFileFailTheOpen)
{
	const std::string path = _folder.Path() + "/never.bin";
	EXPECT_EQ(KindOf(Open(path, OPENSTREAMFLAGS::WRITE_DONT_TRUNCATE)), "IllegalArgument");
	EXPECT_EQ(lastMessage, "OPENSTREAMFLAGS::WRITE_DONT_TRUNCATE not valid for read mode.");
	EXPECT_EQ(_state._fileUrl, nullptr) << "the file is not touched";

	const ErrorMarker missing = Open(path);
	EXPECT_EQ(KindOf(missing), "Io");
	EXPECT_EQ(lastMessage, "Couldn't open file.");
	EXPECT_TRUE(HasCause(missing));
	EXPECT_EQ(_state._file, nullptr);
	EXPECT_EQ(KindOf(GetFileStateLength(_state)._error), "Io");
	EXPECT_EQ(lastMessage, "GetLength call invalid (file://" + path + ").");
}

TEST_F(IoFileStateTest, StartAtEndPositionsAtTheLength)
{
	ASSERT_EQ(Open(_folder.Make("ten.bin", "0123456789"), OPENSTREAMFLAGS::START_AT_END), nullptr);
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
	EXPECT_EQ(GetFileStateLength(_state)._value, 7);
	ReleaseFileState(_state);
	ASSERT_EQ(Open(path), nullptr);
	_folder.Make("grow.bin", "01");
	EXPECT_EQ(GetFileStateLength(_state)._value, 7) << "the cached length";
}

TEST_F(IoFileStateTest, AnOpenStateRefusesASecondOpenAndKeepsItsFile)
{
	ASSERT_EQ(Open(_folder.Make("ten.bin", "0123456789")), nullptr);
	EXPECT_EQ(Read(2), "01");
	EXPECT_EQ(KindOf(Open(_folder.Make("other.bin", "abc"))), "IllegalState");
	EXPECT_EQ(Read(2), "23");
	EXPECT_EQ(GetFileStateLength(_state)._value, 10);
}

TEST_F(IoFileStateTest, ClosingTwiceIsFineAndLeavesEveryOperationRefused)
{
	ASSERT_EQ(Open(_folder.Make("ten.bin", "0123456789")), nullptr);
	EXPECT_EQ(CloseFileState(_state), nullptr);
	EXPECT_EQ(CloseFileState(_state), nullptr);
	EXPECT_EQ(_state._buffer, nullptr);
	EXPECT_EQ(KindOf(SeekFileState(_state, 1)), "IllegalState");
	EXPECT_EQ(KindOf(SkipFileState(_state, 1)), "IllegalState");
	char byte = 0;
	ErrorMarker error = nullptr;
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
	EXPECT_EQ(OpenFileForReading(second, url, OPENSTREAMFLAGS::NONE), nullptr);
	ReleaseFileState(second);
	ReleaseFileState(_state);

	const int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	ASSERT_GE(holder, 0);
	ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
	IoFileState refused;
	const ErrorMarker error = OpenFileForReading(refused, url, OPENSTREAMFLAGS::NONE);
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
	ASSERT_EQ(Open(_folder.Make("ten.bin", "0123456789")), nullptr);
	EXPECT_NE(fcntl(fileno(_state._file), F_GETFD) & FD_CLOEXEC, 0);
}

} // namespace
} // namespace tarvo
