// The file streams on the real object model, opened through a file
// connection's slots: their classes, the refusal of a second stream, flushing
// and closing, the messages of failed calls with their causes, and a model
// that runs random calls of all three streams against a copy of the file kept
// in memory.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "implementation/io/iofilestreams.h"
#include "implementation/io/url_impl.h"
#include "io/filecallsdouble.h"
#include "io/filesizelimit.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datadictionary.h"
#include "tarvo/ioconnection.h"
#include "tarvo/testkit/temporaryfolder.h"

namespace tarvo
{
namespace
{

using ConnectionSlots = IoConnectionMethods;

// Drives the input, output and in/out file streams through a connection's slots and compares them
// with the bytes on disk, the error messages and their causes. OpenStream returns the three kinds
// as one pointer type, so tables of cases and random rounds can share their code. Connections and
// streams are counted references that each part releases itself. Failures come either from a
// double that replaces the file calls while it lives or from a real size limit in a forked child.
// One test runs the parts in order, each on a file name of its own in the shared folder.
class FileStreamsTest : public initializationtest::ObjectModelFixture
{
protected:
	// A file connection (one reference) for the system path.
	static void* Connect(const std::string& path, Bool unbuffered = false)
	{
		UrlObject* url = MakeUrl(path);
		if (unbuffered)
		{
			const Bool yes = true;
			// The key has to be in the url before the connection is opened from it, and the url's
			// dictionary is made writable first.
			EXPECT_EQ(DataDictionary::SetBool(MakeDataDictionaryWritable(&url->_data, false), urlUnbufferedFileKey, &yes), nullptr);
		}
		const Result<void*> connection = OpenFileConnection(url);
		// The connection has to do without this reference, as the url is let go before any stream
		// is opened.
		ReleaseUrlRef(url);
		EXPECT_EQ(connection._error, nullptr);
		return connection._value;
	}

	// The random test makes a kind from a number 0 to 2, so the values must start at 0 and have no
	// gaps.
	enum class KIND
	{
		INPUT,
		OUTPUT,
		IN_OUTPUT,
	};

	// Any of the three through the connection's slot; the object serves
	// every interface its class has.
	static Result<InOutputStreamInterface*> OpenStream(void* connection, KIND kind, OPENSTREAMFLAGS flags)
	{
		switch (kind)
		{
		case KIND::INPUT:
		{
			const auto opened = CallObjectFunction<ConnectionSlots::OpenInputStreamMethod>(connection, ioConnectionInterfaceDeclaration,
				ConnectionSlots::OPEN_INPUT_STREAM, Result<InputStreamInterface*>{PrivateGetNullReturnError(3), nullptr}, flags);
			// Only the static type changes here. The tests ask for AsOutputStream just on the
			// output and in/out kinds.
			return {opened._error, reinterpret_cast<InOutputStreamInterface*>(opened._value)};
		}
		case KIND::OUTPUT:
		{
			const auto opened = CallObjectFunction<ConnectionSlots::OpenOutputStreamMethod>(connection, ioConnectionInterfaceDeclaration,
				ConnectionSlots::OPEN_OUTPUT_STREAM, Result<OutputStreamInterface*>{PrivateGetNullReturnError(3), nullptr}, flags);
			return {opened._error, reinterpret_cast<InOutputStreamInterface*>(opened._value)};
		}
		case KIND::IN_OUTPUT:
			return CallObjectFunction<ConnectionSlots::OpenInOutputStreamMethod>(connection, ioConnectionInterfaceDeclaration,
				ConnectionSlots::OPEN_IN_OUTPUT_STREAM, Result<InOutputStreamInterface*>{PrivateGetNullReturnError(3), nullptr}, flags);
		}
		return {nullptr, nullptr};
	}

	static std::string ClassOf(const void* object) { return classInterfaceTable.GetId(GetMTable(object)->_class).GetCString(); }

	// The errno of the error's cause; 0 without one.
	static Int CauseOf(ErrorMarker error)
	{
		// The marker is tested first and then the error it points at, so a null at either level
		// gives 0.
		ErrorInterface* cause = error && *error ? (*error)->GetCause() : nullptr;
		return cause ? cause->PrivateGetCode() : 0;
	}

	void TheClassesServeTheConnectionSlots();
	void ASecondStreamIsRefusedWhileTheFirstIsOpen();
	void InOutStreamsWriteAtTheClose();
	void ReleasingAnOutputStreamWritesItsPendingBytes();
	void LocksRefuseASecondWriterAtOnce();
	void FailedCallsNameTheFileAndTheirCause();
	void RandomCallsMatchAFileInMemory();
	void AFileSizeLimitIsReportedByTheCallThatMeetsIt();

	testkit::TemporaryFolder _folder;
};

// The object model starts once per process, so one test runs the parts.
TEST_F(FileStreamsTest, OpenWriteReadAndCloseThroughTheConnection)
{
	TheClassesServeTheConnectionSlots();
	ASecondStreamIsRefusedWhileTheFirstIsOpen();
	InOutStreamsWriteAtTheClose();
	ReleasingAnOutputStreamWritesItsPendingBytes();
	LocksRefuseASecondWriterAtOnce();
	FailedCallsNameTheFileAndTheirCause();
	RandomCallsMatchAFileInMemory();
	AFileSizeLimitIsReportedByTheCallThatMeetsIt();
}

// A full disk as RLIMIT_FSIZE gives it: the real stdio and system calls, in a
// forked child so that the limit stays there. Bytes that stdio still holds
// after a Flush fail at the Close, which must say so.
void FileStreamsTest::AFileSizeLimitIsReportedByTheCallThatMeetsIt()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	return; // a forked child runs in the plain build only
#endif
	// Less than one 6000-byte block, so writing a block from the start of the file passes it. The
	// case that begins with 5000 bytes already stands at the limit, where one more byte is too
	// many.
	constexpr rlim_t LIMIT = 5000;
	using Stream = InOutputStreamInterface;
	const std::string path = _folder.Path() + "/limited.bin";
	const std::string url = "file://" + path;
	const std::string block(6000, 'b');
	// stdio takes up to one block of the file system before it writes; what
	// it holds fails only at the close.
	struct stat folder{};
	ASSERT_EQ(stat(_folder.Path().c_str(), &folder), 0);
	// The flush case sends two blocks, 12000 bytes. With file system blocks of 4096 they reach the
	// system during the flush, which reports EFBIG; with blocks of 16384 stdio can hold them all
	// and the error appears at the close. The expected message and cause follow this.
	const Bool stdioHoldsTheFlush = folder.st_blksize >= 12000;
	const std::string closeFailed = "Couldn't close file " + url + " (" + url + ")";
	const struct
	{
		const char* _name;
		KIND _kind;
		OPENSTREAMFLAGS _flags;
		// The file's bytes before the stream opens.
		size_t _before;
		std::function<ErrorMarker(Stream*)> _call;
		// Compared as a prefix, so the first case can stop behind the url and leave out how many
		// bytes the system took.
		std::string _message;
		// 0 where the error has no cause, which is what the cases ending in a failed close expect.
		Int _cause;
	} cases[] = {
		{"a write past the stream buffer", KIND::OUTPUT, OPENSTREAMFLAGS::NONE, 0,
			[&](Stream* s) { return s->AsOutputStream()->Write(std::string(20000, 'w').data(), 20000); },
			"Could not write requested number of bytes " + url + " ", EFBIG},
		{"the flush of the stream buffer", KIND::OUTPUT, OPENSTREAMFLAGS::NONE, 0,
			[&](Stream* s) {
				ErrorMarker error = s->AsOutputStream()->Write(block.data(), 6000);
				if (!error)
					error = s->AsOutputStream()->Write(block.data(), 6000);
				if (!error)
					error = s->AsOutputStream()->Flush();
				// The first error ends the sequence, so the reported message belongs to the call
				// that met the limit and a later close cannot hide it.
				return error ? error : s->Close();
			},
			stdioHoldsTheFlush ? closeFailed : "Couldn't write to " + url + " (" + url + ")", stdioHoldsTheFlush ? 0 : EFBIG},
		{"bytes stdio held past the flush", KIND::OUTPUT, OPENSTREAMFLAGS::WRITE_DONT_TRUNCATE | OPENSTREAMFLAGS::START_AT_END, LIMIT,
			[&](Stream* s) {
				// The file has 5000 bytes and the stream starts at its end, so these 100 bytes lie
				// wholly past the limit. They are few enough for stdio to hold, so the flush
				// succeeds and the close has to report the loss.
				ErrorMarker error = s->AsOutputStream()->Write(block.data(), 100);
				if (!error)
					error = s->AsOutputStream()->Flush();
				return error ? error : s->Close();
			},
			closeFailed, 0},
		{"an in/out stream's close", KIND::IN_OUTPUT, OPENSTREAMFLAGS::NONE, 0,
			[&](Stream* s) {
				const ErrorMarker error = s->AsOutputStream()->Write(block.data(), 6000);
				return error ? error : s->Close();
			},
			closeFailed, 0},
	};
	// One line per case: its message and its cause.
	const std::string report = testkit::RunUnderFileSizeLimit(LIMIT, [&] {
		std::string lines;
		for (const auto& c : cases)
		{
			// This runs under the limit too: 5000 bytes still fit exactly. Each case gets fresh
			// contents, so nothing is carried over from the one before.
			testkit::TemporaryFolder::Write(path, std::string(c._before, 'a'));
			void* connection = Connect(path);
			const Result<Stream*> stream = OpenStream(connection, c._kind, c._flags);
			// A failed open goes into the case's line as its error, and the call is skipped
			// because there may be no stream to make it on.
			const ErrorMarker error = stream._error ? stream._error : c._call(stream._value);
			lines += MessageOf(error) + "|" + std::to_string(CauseOf(error)) + "\n";
			if (stream._value)
				ReleaseObjectRef(stream._value);
			ReleaseObjectRef(connection);
		}
		return lines;
	});
	size_t at = 0;
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._name);
		const size_t end = report.find('\n', at);
		// A missing line means that the child stopped before this case was reported, so the whole
		// report is shown.
		ASSERT_NE(end, std::string::npos) << report;
		const std::string line = report.substr(at, end - at);
		at = end + 1;
		// The last bar is the separator, since only digits follow it; a bar inside the message
		// does no harm.
		const size_t bar = line.rfind('|');
		EXPECT_EQ(line.substr(0, c._message.size()), c._message) << line;
		EXPECT_EQ(line.substr(bar + 1), std::to_string(c._cause)) << line;
	}
}

void FileStreamsTest::TheClassesServeTheConnectionSlots()
{
	const std::string path = _folder.Path() + "/classes.bin";
	void* connection = Connect(path);
	const struct
	{
		KIND _kind;
		const char* _class;
	} kinds[] = {{KIND::OUTPUT, "net.tarvo.io.outputstream.file.IoFileOutputStream"},
		{KIND::IN_OUTPUT, "net.tarvo.io.inoutputstream.file.IoFileInOutputStream"},
		{KIND::INPUT, "net.tarvo.io.inputstream.file.IoFileInputStream"}};
	for (const auto& k : kinds)
	{
		// All kinds get the same flag: the writers accept it and the input kind must refuse it.
		// One connection serves them in turn because each opened stream is closed before the next
		// open.
		const Result<InOutputStreamInterface*> stream = OpenStream(connection, k._kind, OPENSTREAMFLAGS::WRITE_DONT_TRUNCATE);
		if (k._kind == KIND::INPUT)
		{
			EXPECT_EQ(MessageOf(stream._error), "OPENSTREAMFLAGS::WRITE_DONT_TRUNCATE not valid for read mode.");
			continue;
		}
		ASSERT_NE(stream._value, nullptr) << k._class;
		EXPECT_EQ(ClassOf(stream._value), k._class);
		EXPECT_TRUE(stream._value->SeekSupported());
		EXPECT_EQ(stream._value->Close(), nullptr);
		// The closed object can still be called until it is released, and it answers with an error
		// that names the file.
		EXPECT_EQ(MessageOf(stream._value->GetStreamLength()._error), "GetLength call invalid (file://" + path + "). (file://" + path + ")");
		EXPECT_EQ(stream._value->Close(), nullptr) << "a second close does nothing";
		ReleaseObjectRef(stream._value);
	}
	ReleaseObjectRef(connection);
}

void FileStreamsTest::ASecondStreamIsRefusedWhileTheFirstIsOpen()
{
	const std::string path = _folder.Make("second.bin", "0123456789");
	void* connection = Connect(path);
	const Result<InOutputStreamInterface*> first = OpenStream(connection, KIND::INPUT, OPENSTREAMFLAGS::NONE);
	ASSERT_NE(first._value, nullptr);
	char bytes[4] = {};
	// Moves the first stream to position 2, so that the read after the refusals shows whether they
	// disturbed it: it must give "23" and end at 4.
	EXPECT_EQ(first._value->ReadEOS(bytes, 2)._value, 2);
	for (const KIND kind : {KIND::INPUT, KIND::OUTPUT, KIND::IN_OUTPUT})
	{
		// Without flags a writer empties the file, so the refusal has to come before the file is
		// touched. The contents check after the loop would catch a late one.
		const Result<InOutputStreamInterface*> second = OpenStream(connection, kind, OPENSTREAMFLAGS::NONE);
		EXPECT_EQ(second._value, nullptr);
		EXPECT_EQ(MessageOf(second._error), "A stream is already open on this connection.");
	}
	EXPECT_EQ(testkit::TemporaryFolder::Read(path), "0123456789") << "no writer truncated the file";
	EXPECT_EQ(first._value->ReadEOS(bytes, 2)._value, 2) << "the first stream goes on";
	EXPECT_EQ(std::string(bytes, 2), "23");
	EXPECT_EQ(first._value->GetPosition()._value, 4);
	EXPECT_EQ(first._value->Close(), nullptr);

	// The first stream is closed but not yet released, so it is the close that frees the
	// connection, not the end of the object.
	const Result<InOutputStreamInterface*> after = OpenStream(connection, KIND::OUTPUT, OPENSTREAMFLAGS::NONE);
	ASSERT_NE(after._value, nullptr) << "a closed file makes room";
	EXPECT_EQ(after._value->AsOutputStream()->Write("new", 3), nullptr);
	// The closed first stream no longer reaches the connection's file.
	EXPECT_EQ(MessageOf(first._value->GetStreamLength()._error), "GetLength call invalid (file://" + path + "). (file://" + path + ")");
	// Closing and releasing the old stream while the new one is open must leave the new one's file
	// alone. Its position stays 3, and " one" still lands behind "new".
	EXPECT_EQ(first._value->Close(), nullptr);
	ReleaseObjectRef(first._value);
	EXPECT_EQ(after._value->GetPosition()._value, 3);
	EXPECT_EQ(after._value->AsOutputStream()->Write(" one", 4), nullptr);
	EXPECT_EQ(after._value->Close(), nullptr);
	EXPECT_EQ(testkit::TemporaryFolder::Read(path), "new one");
	ReleaseObjectRef(after._value);
	ReleaseObjectRef(connection);
}

void FileStreamsTest::InOutStreamsWriteAtTheClose()
{
	const std::string path = _folder.Path() + "/inout.bin";
	void* connection = Connect(path);
	const Result<InOutputStreamInterface*> stream = OpenStream(connection, KIND::IN_OUTPUT, OPENSTREAMFLAGS::NONE);
	ASSERT_NE(stream._value, nullptr);
	OutputStreamInterface* output = stream._value->AsOutputStream();
	EXPECT_EQ(output->Write("abcdef", 6), nullptr);
	// An in/out stream has no flush: the call must fail with this error class, and the six bytes
	// must not be on disk yet.
	const ErrorMarker flushed = output->Flush();
	ASSERT_NE(flushed, nullptr);
	EXPECT_EQ(ClassOf(*flushed), "net.tarvo.error.FunctionNotImplementedErrorImpl");
	EXPECT_EQ(testkit::TemporaryFolder::Read(path), "");
	EXPECT_EQ(stream._value->Seek(2), nullptr);
	char bytes[8] = {};
	// Written bytes can be read back before they reach the disk. From position 2 of 6 there are 4
	// left, so asking for 8 gives "cdef".
	EXPECT_EQ(stream._value->ReadEOS(bytes, 8)._value, 4);
	EXPECT_EQ(std::string(bytes, 4), "cdef");
	EXPECT_EQ(stream._value->BytesAvailable()._value, 0);
	EXPECT_EQ(stream._value->Close(), nullptr);
	EXPECT_EQ(testkit::TemporaryFolder::Read(path), "abcdef");
	ReleaseObjectRef(stream._value);
	ReleaseObjectRef(connection);
}

void FileStreamsTest::ReleasingAnOutputStreamWritesItsPendingBytes()
{
	const std::string path = _folder.Path() + "/released.bin";
	void* connection = Connect(path);
	const Result<InOutputStreamInterface*> stream = OpenStream(connection, KIND::OUTPUT, OPENSTREAMFLAGS::NONE);
	// From here the stream alone has to keep alive what it needs of the connection. Releasing
	// before the assertion also means that a failed open does not leave the connection behind.
	ReleaseObjectRef(connection);
	ASSERT_NE(stream._value, nullptr);
	EXPECT_EQ(stream._value->AsOutputStream()->Write("pending", 7), nullptr);
	EXPECT_EQ(stream._value->AsOutputStream()->Flush(), nullptr);
	// These bytes come after the last flush and the stream is never closed explicitly, so only the
	// final release can write them.
	EXPECT_EQ(stream._value->AsOutputStream()->Write(" too", 4), nullptr);
	ReleaseObjectRef(stream._value);
	EXPECT_EQ(testkit::TemporaryFolder::Read(path), "pending too");
	const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	// A flock lock belongs to one opening of a file. An exclusive request from a new opening would
	// be refused while the stream's own still held its lock, so success shows that it is gone.
	EXPECT_EQ(flock(descriptor, LOCK_EX | LOCK_NB), 0) << "the file is closed";
	close(descriptor);
}

void FileStreamsTest::LocksRefuseASecondWriterAtOnce()
{
	const std::string path = _folder.Make("locked.bin", "abc");
	void* first = Connect(path);
	// A second connection is needed: on the same one the second stream would be refused for being
	// second, before any lock came into play.
	void* second = Connect(path);
	const OPENSTREAMFLAGS shared = OPENSTREAMFLAGS::WRITE_DONT_TRUNCATE | OPENSTREAMFLAGS::ALLOW_SHARED_READ_WRITE_ACCESS;
	const Result<InOutputStreamInterface*> writer = OpenStream(first, KIND::OUTPUT, OPENSTREAMFLAGS::WRITE_DONT_TRUNCATE);
	ASSERT_NE(writer._value, nullptr);
	const Result<InOutputStreamInterface*> refused = OpenStream(second, KIND::OUTPUT, OPENSTREAMFLAGS::NONE);
	EXPECT_EQ(refused._value, nullptr);
	EXPECT_EQ(MessageOf(refused._error), "Couldn't open file. (file://" + path + ")");
	// This errno shows that the lock was requested without waiting. A waiting request would hang
	// the test, since the holder is released only afterwards.
	EXPECT_EQ(CauseOf(refused._error), EWOULDBLOCK);
	// Releasing without a close also gives up the lock, which the next two opens depend on.
	ReleaseObjectRef(writer._value);

	const Result<InOutputStreamInterface*> reader = OpenStream(first, KIND::INPUT, OPENSTREAMFLAGS::NONE);
	const Result<InOutputStreamInterface*> sharer = OpenStream(second, KIND::OUTPUT, shared);
	EXPECT_NE(reader._value, nullptr);
	EXPECT_NE(sharer._value, nullptr);
	// Writing starts at 0 and nothing was truncated, so two bytes replace "ab" and the file
	// becomes "xyc".
	EXPECT_EQ(sharer._value->AsOutputStream()->Write("xy", 2), nullptr);
	EXPECT_EQ(sharer._value->Close(), nullptr);
	EXPECT_EQ(reader._value->GetStreamLength()._value, 3) << "the reader's length is measured once";
	ReleaseObjectRef(sharer._value);
	ReleaseObjectRef(reader._value);
	EXPECT_EQ(testkit::TemporaryFolder::Read(path), "xyc");
	ReleaseObjectRef(first);
	ReleaseObjectRef(second);
}

void FileStreamsTest::FailedCallsNameTheFileAndTheirCause()
{
	using Stream = InOutputStreamInterface;
	const std::string path = _folder.Path() + "/fails.bin";
	const std::string url = "file://" + path;
	const struct
	{
		const char* _name;
		KIND _kind;
		std::function<void(testing::FileCallsDouble&)> _fail;
		std::function<ErrorMarker(Stream*)> _call;
		std::string _message;
		Int _cause;
	} cases[] = {
		{"short read-ahead", KIND::INPUT, [](auto& calls) { calls._readLimit = 3; },
			[](Stream* s) {
				// The message counts what the stream asked of the file call, 12 bytes, not the 5
				// the caller wanted. The double hands out 3 and then fails.
				char bytes[5];
				return s->ReadEOS(bytes, 5)._error;
			},
			"fread failed in " + url + " (3 != 12) (" + url + ")", EIO},
		{"short direct read", KIND::IN_OUTPUT, [](auto& calls) { calls._readLimit = 3; },
			[](Stream* s) {
				// Here the request reaches the file call at its own size, so the message compares
				// the 3 bytes received with the caller's 8.
				char bytes[8];
				return s->ReadEOS(bytes, 8)._error;
			},
			"fread failed in " + url + " (3 != 8) (" + url + ")", EIO},
		{"short direct write", KIND::OUTPUT, [](auto& calls) { calls._writeLimit = 100; },
			[](Stream* s) {
				const std::string bytes(20000, 'w');
				return s->AsOutputStream()->Write(bytes.data(), 20000);
			},
			"Could not write requested number of bytes " + url + " 100 != 20000 (" + url + ")", ENOSPC},
		{"seek", KIND::OUTPUT, [](auto& calls) { calls._seekFailure = ESPIPE; }, [](Stream* s) { return s->Seek(5); },
			"Seek error in " + url + " (" + url + ")", ESPIPE},
		{"skip", KIND::IN_OUTPUT, [](auto& calls) { calls._seekFailure = ESPIPE; }, [](Stream* s) { return s->Skip(3); },
			"Skip failed in " + url + " (" + url + ")", ESPIPE},
		{"close", KIND::OUTPUT, [](auto& calls) { calls._closeFails = true; }, [](Stream* s) { return s->Close(); },
			"Couldn't close file " + url + " (" + url + ")", 0},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._name);
		// Every case starts from the same ten bytes, whatever the one before did to the file.
		_folder.Make("fails.bin", "0123456789");
		void* connection = Connect(path);
		// The writing kinds keep the contents; otherwise the in/out read would find an empty file
		// and receive 0 bytes instead of 3.
		const Result<Stream*> stream = OpenStream(connection, c._kind, c._kind == KIND::INPUT ? OPENSTREAMFLAGS::NONE : OPENSTREAMFLAGS::WRITE_DONT_TRUNCATE);
		ASSERT_NE(stream._value, nullptr);
		{
			// Created after the open and gone before the releases, so the failure meets only the
			// call under test and the cleanup uses the real file calls.
			testing::FileCallsDouble calls;
			c._fail(calls);
			const ErrorMarker error = c._call(stream._value);
			EXPECT_EQ(MessageOf(error), c._message);
			// For the close case this is 0 although the double sets EIO: a failed close reports no
			// cause.
			EXPECT_EQ(CauseOf(error), c._cause);
		}
		ReleaseObjectRef(stream._value);
		ReleaseObjectRef(connection);
	}

	// The pending bytes fail on their way out.
	void* connection = Connect(path);
	const Result<Stream*> stream = OpenStream(connection, KIND::OUTPUT, OPENSTREAMFLAGS::NONE);
	ASSERT_NE(stream._value, nullptr);
	// Ten bytes are few enough to stay pending, so this write succeeds and the failure set up next
	// is met by the flush.
	EXPECT_EQ(stream._value->AsOutputStream()->Write("0123456789", 10), nullptr);
	{
		testing::FileCallsDouble calls;
		// Four of the ten bytes get through and the rest fail with ENOSPC.
		calls._writeLimit = 4;
		const ErrorMarker error = stream._value->AsOutputStream()->Flush();
		EXPECT_EQ(MessageOf(error), "Couldn't write to " + url + " (" + url + ")");
		EXPECT_EQ(CauseOf(error), ENOSPC);
	}
	// The double is gone, so a second attempt at the six refused bytes would succeed here. The
	// close must not make one: it reports no error and the file ends at "0123".
	EXPECT_EQ(stream._value->Close(), nullptr);
	EXPECT_EQ(testkit::TemporaryFolder::Read(path), "0123") << "what the system took";
	ReleaseObjectRef(stream._value);
	ReleaseObjectRef(connection);
}

// The file as the streams should leave it, and the position.
struct ShadowFile
{
	std::string _bytes;
	Int _position = 0;

	std::string Read(Int count)
	{
		// The position may lie past the end after a seek. With 10 bytes and position 15, left is 0
		// and the start is clamped to 10, because substr throws for a start beyond the size. The
		// read is empty and the position stays 15.
		const Int left = std::max<Int>(0, Int(_bytes.size()) - _position);
		const std::string read = _bytes.substr(size_t(std::min<Int>(_position, Int(_bytes.size()))), size_t(std::min(count, left)));
		_position += Int(read.size());
		return read;
	}

	// Bytes past the end leave zeros between; writing nothing changes nothing.
	void Write(const std::string& bytes)
	{
		if (bytes.empty())
			return;
		// With 3 bytes and position 5, writing 2 grows the file to 7: bytes 3 and 4 become zeros
		// and the new ones fill 5 and 6. A write inside the file leaves the size as it is.
		if (Int(_bytes.size()) < _position + Int(bytes.size()))
			_bytes.resize(size_t(_position) + bytes.size(), '\0');
		_bytes.replace(size_t(_position), bytes.size(), bytes);
		_position += Int(bytes.size());
	}
};

void FileStreamsTest::RandomCallsMatchAFileInMemory()
{
	const std::string path = _folder.Path() + "/model.bin";
	for (UInt32 seed = 1; seed <= 40; ++seed)
	{
		for (const Bool unbuffered : {false, true})
		{
			SCOPED_TRACE(::testing::Message() << "seed " << seed << (unbuffered ? ", unbuffered" : ""));
			// Restarted for both buffering modes, so the seed and mode in the trace are enough to
			// repeat a failing run.
			std::mt19937 random(seed);
			// Plain remainders of the generator, whose sequence the standard fixes, so a seed
			// gives the same numbers with every library. The bound must be above 0.
			auto below = [&random](Int bound) { return Int(random() % UInt32(bound)); };
			// Counts around the buffer sizes and far below them.
			auto count = [&]() -> Int {
				switch (below(6))
				{
				case 0:
					return below(2);
				case 1:
				case 2:
					return 1 + below(100);
				case 3:
					return 100 + below(5000);
				case 4:
					// From ten below the buffer size to nine above it, so a transfer may just fit,
					// fill the buffer exactly or just exceed it.
					return IoFileState::BUFFER_SIZE - 10 + below(20);
				default:
					return IoFileState::BUFFER_SIZE + below(IoFileState::STDIO_BUFFER_SIZE);
				}
			};
			auto bytesOf = [&](Int n) {
				std::string bytes(size_t(n), '\0');
				for (char& b : bytes)
					b = char('a' + below(26));
				return bytes;
			};
			// About one run in three starts with an empty file; count can also give 0.
			ShadowFile shadow{bytesOf(below(3) == 0 ? 0 : count())};
			testkit::TemporaryFolder::Write(path, shadow._bytes);
			void* connection = Connect(path, unbuffered);
			// No failure is set, so the real calls do the work and the double only watches the
			// order of reads, writes and seeks across all rounds.
			testing::FileCallsDouble calls;
			for (Int round = 0; round < 4; ++round)
			{
				const KIND kind = KIND(below(3));
				// Draws the three lowest flag bits freely, then removes what the rounds must not
				// use: an input stream would be refused with the don't-truncate flag, and a writer
				// that shares access gets it added, so sharing never meets truncation here.
				UInt32 flags = UInt32(below(8));
				if (kind == KIND::INPUT)
					flags &= ~UInt32(OPENSTREAMFLAGS::WRITE_DONT_TRUNCATE);
				else if (flags & UInt32(OPENSTREAMFLAGS::ALLOW_SHARED_READ_WRITE_ACCESS))
					flags |= UInt32(OPENSTREAMFLAGS::WRITE_DONT_TRUNCATE);
				SCOPED_TRACE(::testing::Message() << "round " << round << " kind " << Int(kind) << " flags " << flags);
				const Result<InOutputStreamInterface*> opened = OpenStream(connection, kind, OPENSTREAMFLAGS(flags));
				ASSERT_EQ(opened._error, nullptr);
				InOutputStreamInterface* stream = opened._value;
				// Opening a writer without this flag empties the file. The model must be cleared
				// before its start position is set, so that starting at the end then means 0.
				if (kind != KIND::INPUT && !(flags & UInt32(OPENSTREAMFLAGS::WRITE_DONT_TRUNCATE)))
					shadow._bytes.clear();
				shadow._position = flags & UInt32(OPENSTREAMFLAGS::START_AT_END) ? Int(shadow._bytes.size()) : 0;
				const Bool reads = kind != KIND::OUTPUT;
				const Bool writes = kind != KIND::INPUT;
				// An op that does not fit the kind, or a rare one that loses its second draw,
				// makes no call of its own; the step then only checks the position.
				for (Int step = 0; step < 40; ++step)
				{
					const Int op = below(9);
					SCOPED_TRACE(::testing::Message() << "step " << step << " op " << op);
					if (op == 0 && reads)
					{
						const Int n = count();
						std::string bytes(size_t(n), '\0');
						const Result<Int> read = stream->ReadEOS(bytes.data(), n);
						ASSERT_EQ(read._error, nullptr);
						// Cut to the returned count, so one comparison covers both the number of
						// bytes and their values, including short reads at the end.
						bytes.resize(size_t(read._value));
						ASSERT_EQ(bytes, shadow.Read(n));
					}
					else if (op == 1 && writes)
					{
						const std::string bytes = bytesOf(count());
						ASSERT_EQ(stream->AsOutputStream()->Write(bytes.data(), Int(bytes.size())), nullptr);
						shadow.Write(bytes);
					}
					else if (op == 2)
					{
						// Reaches up to 49 bytes past the end, so that later reads find nothing
						// and later writes leave a gap of zeros.
						shadow._position = below(Int(shadow._bytes.size()) + 50);
						ASSERT_EQ(stream->Seek(shadow._position), nullptr);
					}
					else if (op == 3 && reads)
					{
						// The target lies between 0 and 99 past the current position, never before
						// the start. From position 30 the distance runs from -30 to 99.
						const Int distance = below(shadow._position + 100) - shadow._position;
						ASSERT_EQ(stream->Skip(distance), nullptr);
						shadow._position += distance;
					}
					else if (op == 4)
					{
						ASSERT_EQ(stream->GetStreamLength()._value, Int(shadow._bytes.size()));
					}
					else if (op == 5 && reads)
					{
						// Goes below zero when the position is past the end: 10 bytes with
						// position 15 must give -5.
						ASSERT_EQ(stream->BytesAvailable()._value, Int(shadow._bytes.size()) - shadow._position);
					}
					else if (op == 6 && writes)
					{
						const ErrorMarker flushed = stream->AsOutputStream()->Flush();
						// The in/out kind must refuse every flush, and the output kind must accept
						// every one.
						ASSERT_EQ(flushed != nullptr, kind == KIND::IN_OUTPUT) << MessageOf(flushed);
					}
					else if (op == 7 && below(4) == 0)
						stream->DisableBuffering();
					else if (op == 8 && below(8) == 0)
					{
						// A writer opened by mistake would truncate the file, which the comparison
						// at the end of the round could also show.
						const Result<InOutputStreamInterface*> second = OpenStream(connection, KIND(below(3)), OPENSTREAMFLAGS::NONE);
						ASSERT_EQ(MessageOf(second._error), "A stream is already open on this connection.");
					}
					// Checked after every step, so a position that drifts is caught at the call
					// that moved it and not at some later read.
					ASSERT_EQ(stream->GetPosition()._value, shadow._position);
				}
				ASSERT_EQ(stream->Close(), nullptr);
				ReleaseObjectRef(stream);
				// The disk is compared only after the close, when pending bytes have to be out.
				// The next round goes on with the same connection and these contents.
				ASSERT_EQ(testkit::TemporaryFolder::Read(path), shadow._bytes);
			}
			EXPECT_EQ(calls._unseekedSwitches, 0) << "stdio reads after writes, or writes after reads, only behind a seek";
			ReleaseObjectRef(connection);
		}
	}
}

} // namespace
} // namespace tarvo
