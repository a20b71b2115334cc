// The file input stream on the real object model: opened through its Url,
// read, measured and closed through the stream interfaces, closed by the
// last release, and keeping its connection alive.
#include <cerrno>
#include <filesystem>
#include <string>

#include "implementation/io/iofilestreams.h"
#include "implementation/io/url_impl.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/errorbase.h"
#include "tarvo/inputstream.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/testkit/temporaryfolder.h"
#include "tarvo/urlref.h"

namespace tarvo
{
namespace
{

// Opens real files in a temporary folder through Url objects and checks the input stream that
// comes back, from the first read to the last release. The parts open files through one helper
// that drops its url reference before the stream is used, so the stream has to work without the
// caller's url. Whether a file is really closed is judged from outside the stream, by counting the
// process's descriptors on the path. One test runs the parts in turn on a shared folder, and they
// rewrite data.bin before they open it.
class FileInputStreamTest : public initializationtest::ObjectModelFixture
{
protected:
	Result<InputStreamInterface*> Open(const std::string& path, OPENSTREAMFLAGS flags = OPENSTREAMFLAGS::NONE)
	{
		UrlObject* url = MakeUrl(path);
		const Result<InputStreamInterface*> stream = Url(url).OpenInputStream(flags);
		// Released whether or not the open succeeded, so a caller owes a release for the stream
		// alone.
		ReleaseUrlRef(url);
		return stream;
	}

	// The number of descriptors open on the path.
	static Int OpenCount(const std::string& path)
	{
		Int count = 0;
		std::error_code ignored;
		// Entries here are symbolic links to what each descriptor has open, so equal targets count
		// the openings of the file. The path must be spelled as the kernel reports it, absolute
		// and free of links. A link that cannot be read gives an empty path and counts as no
		// match.
		for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
			count += std::filesystem::read_symlink(entry.path(), ignored) == path;
		return count;
	}

	void ReadsMeasuresAndSeeksThroughTheInterfaces();
	void TheLastReleaseClosesTheFile();
	void FailedOpensGiveErrorsAndNoStream();

	testkit::TemporaryFolder _folder;
};

// The object model starts once per process, so one test runs the three parts.
TEST_F(FileInputStreamTest, ReadsClosesOnTheLastReleaseAndRefusesFailedOpens)
{
	ReadsMeasuresAndSeeksThroughTheInterfaces();
	TheLastReleaseClosesTheFile();
	FailedOpensGiveErrorsAndNoStream();
}

void FileInputStreamTest::ReadsMeasuresAndSeeksThroughTheInterfaces()
{
	const std::string path = _folder.Make("data.bin", "0123456789");
	const Result<InputStreamInterface*> opened = Open(path);
	ASSERT_EQ(opened._error, nullptr);
	InputStreamInterface* stream = opened._value;
	ASSERT_NE(stream, nullptr);
	EXPECT_EQ(stream->GetStreamLength()._value, 10);
	EXPECT_TRUE(stream->SeekSupported());
	char buffer[16] = {};
	EXPECT_EQ(stream->ReadExactly(buffer, 4), nullptr);
	EXPECT_EQ(std::string(buffer, 4), "0123");
	EXPECT_EQ(stream->GetPosition()._value, 4);
	EXPECT_EQ(stream->BytesAvailable()._value, 6);
	EXPECT_EQ(stream->Seek(8), nullptr);
	// Only bytes 8 and 9 are left, so asking for 5 gives a count of 2 and no error; the position
	// is then 10.
	EXPECT_EQ(stream->ReadEOS(buffer, 5)._value, 2);
	EXPECT_EQ(std::string(buffer, 2), "89");
	// Skip is relative and may go back: 10 - 9 = 1, which leaves 9 bytes. ReadExactly then fails
	// for 10, but the bytes it could get are still in the buffer.
	EXPECT_EQ(stream->Skip(-9), nullptr);
	EXPECT_NE(stream->ReadExactly(buffer, 10), nullptr) << "only 9 bytes are left";
	EXPECT_EQ(std::string(buffer, 9), "123456789");
	EXPECT_EQ(stream->Close(), nullptr);
	EXPECT_NE(stream->GetStreamLength()._error, nullptr) << "closed";
	// Closing does not end the object: a repeated close succeeds, and the reference still has to
	// be released.
	EXPECT_EQ(stream->Close(), nullptr);
	ReleaseObjectRef(stream);
}

void FileInputStreamTest::TheLastReleaseClosesTheFile()
{
	const std::string path = _folder.Make("data.bin", "abc");
	const Result<InputStreamInterface*> first = Open(path);
	const Result<InputStreamInterface*> second = Open(path);
	ASSERT_NE(first._value, nullptr);
	ASSERT_NE(second._value, nullptr) << "two readers share the file";
	EXPECT_EQ(OpenCount(path), 2);
	// The stream now has two references, so the first release must keep the descriptor open and
	// the second must close it.
	AddReference(first._value);
	ReleaseObjectRef(first._value);
	EXPECT_EQ(OpenCount(path), 2) << "a reference is left";
	ReleaseObjectRef(first._value);
	EXPECT_EQ(OpenCount(path), 1);
	ReleaseObjectRef(second._value);
	EXPECT_EQ(OpenCount(path), 0);
}

void FileInputStreamTest::FailedOpensGiveErrorsAndNoStream()
{
	// The system's errno reaches the cause (-1: no cause).
	struct Case
	{
		const char* _name;
		std::string _path;
		OPENSTREAMFLAGS _flags;
		Int _cause;
	} cases[] = {
		{"missing file", _folder.Path() + "/missing.bin", OPENSTREAMFLAGS::NONE, ENOENT},
		{"path through a file", _folder.Make("data.bin", "abc") + "/inner.bin", OPENSTREAMFLAGS::NONE, ENOTDIR},
		{"write flag", _folder.Make("data.bin", "abc"), OPENSTREAMFLAGS::WRITE_DONT_TRUNCATE, -1},
	};
	for (const Case& c : cases)
	{
		const Result<InputStreamInterface*> stream = Open(c._path, c._flags);
		ASSERT_NE(stream._error, nullptr) << c._name;
		EXPECT_EQ(stream._value, nullptr) << c._name;
		EXPECT_EQ(OpenCount(c._path), 0) << c._name;
		// A null at either level, the marker or the error it points at, counts as no cause.
		ErrorInterface* cause = *stream._error ? (*stream._error)->GetCause() : nullptr;
		EXPECT_EQ(cause ? cause->PrivateGetCode() : -1, c._cause) << c._name;
	}
	// A folder opens, but reading it fails with the system's errno.
	const Result<InputStreamInterface*> folder = Open(_folder.Path());
	ASSERT_NE(folder._value, nullptr);
	char byte = 0;
	const Result<Int> read = folder._value->ReadEOS(&byte, 1);
	ASSERT_NE(read._error, nullptr);
	ErrorInterface* cause = *read._error ? (*read._error)->GetCause() : nullptr;
	EXPECT_EQ(cause ? cause->PrivateGetCode() : -1, EISDIR);
	ReleaseObjectRef(folder._value);
	EXPECT_EQ(OpenCount(_folder.Path()), 0);
	UrlObject* url = urlInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	// This reference is the one that ReleaseUrlRef gives back at the end of the test.
	AddReference(url);
	String* text = nullptr;
	String::FromCText(text, "http://host/a.txt");
	EXPECT_EQ(urlInterfaceTable.SetUrl(url, text, false), nullptr);
	ReleaseStringRef(text);
	const Result<InputStreamInterface*> other = Url(url).OpenInputStream(OPENSTREAMFLAGS::NONE);
	EXPECT_EQ(other._error, PrivateGetNullReturnError(0)) << "no handler for the scheme";
	EXPECT_EQ(other._value, nullptr);
	ReleaseUrlRef(url);
}

} // namespace
} // namespace tarvo
