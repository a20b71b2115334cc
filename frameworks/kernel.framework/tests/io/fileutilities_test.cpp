// "tarvo.FileUtilities#1" on in-memory files: whole sources read into bytes
// whatever their reads deliver, sources compared, and the text operations
// refused while no UTF text conversion is registered.
#include <string>

#include "io/memoryfilemodule.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/errorbase.h"
#include "tarvo/interfacevalues.h"
#include "tarvo/urlstreamsource.h"

namespace tarvo
{
namespace
{

using memfiles::files;

class FileUtilitiesTest : public initializationtest::ObjectModelFixture
{
protected:
	FileUtilitiesTest() : ObjectModelFixture(&memfiles::RegisterMemoryFileModule) {}

	static UrlStreamSource Source(const std::string& path)
	{
		UrlObject* made = MakeUrl("testmem:///" + path);
		UrlStreamSource source;
		source._url = Url(made);
		ReleaseUrlRef(made);
		return source;
	}

	void WholeSourcesAreReadIntoBytes();
	void SourcesAreComparedByLengthAndContent();
	void SourcesWithoutStreamAndTextOperationsFail();
};

// The object model starts once per process, so one test runs the parts.
TEST_F(FileUtilitiesTest, WholeFilesAreReadAndCompared)
{
	WholeSourcesAreReadIntoBytes();
	SourcesAreComparedByLengthAndContent();
	SourcesWithoutStreamAndTextOperationsFail();
}

void FileUtilitiesTest::WholeSourcesAreReadIntoBytes()
{
	const struct
	{
		const char* _name;
		Int _size;
		Int _announced;
		Int _chunk;
		std::string _message;
	} cases[] = {
		{"empty", 0, memfiles::REAL_LENGTH, 0, "<none>"},
		{"known length, short reads in the middle", 30000, memfiles::REAL_LENGTH, 777, "<none>"},
		{"unknown length of exactly one step", 10240, memfiles::UNKNOWN_LENGTH, 0, "<none>"},
		{"unknown length, short reads", 25000, memfiles::UNKNOWN_LENGTH, 999, "<none>"},
		{"announced 1000, delivers 600", 600, 1000, 0, "The requested number of bytes could not be read (600 of 1000)."},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._name);
		memfiles::Clear();
		files["f"] = {memfiles::PatternBytes(c._size), c._announced};
		files["f"]._chunk = c._chunk;
		ByteArray array;
		ASSERT_TRUE(array.Resize(5)) << "earlier contents are replaced";
		const ErrorMarker error = fileUtilitiesTable.ReadFileToMemory(Source("f"), array);
		EXPECT_EQ(MessageOf(error), c._message);
		if (c._message != "<none>")
			continue;
		EXPECT_EQ(array.GetCount(), c._size);
		EXPECT_TRUE(std::string(reinterpret_cast<const char*>(array.GetFirst()), size_t(array.GetCount())) == files["f"]._bytes);
	}

	memfiles::Clear();
	ByteArray array;
	EXPECT_NE(fileUtilitiesTable.ReadFileToMemory(Source("missing"), array), nullptr) << "the source cannot be opened";
}

void FileUtilitiesTest::SourcesAreComparedByLengthAndContent()
{
	std::string differentLast = memfiles::PatternBytes(2000);
	differentLast.back() = char(differentLast.back() + 1);
	const struct
	{
		const char* _name;
		std::string _first;
		std::string _second;
		Int _secondChunk;
		std::string _message;
	} cases[] = {
		{"a copy", memfiles::PatternBytes(1000), memfiles::PatternBytes(1000), 0, "<none>"},
		{"a copy read in pieces", memfiles::PatternBytes(2500), memfiles::PatternBytes(2500), 333, "<none>"},
		{"two empty sources", "", "", 0, "<none>"},
		{"one byte longer", memfiles::PatternBytes(1000), memfiles::PatternBytes(1001), 0, "size mismatch 1000 <> 1001"},
		{"one byte shorter", memfiles::PatternBytes(1001), memfiles::PatternBytes(1000), 0, "size mismatch 1001 <> 1000"},
		{"the last byte differs", memfiles::PatternBytes(2000), differentLast, 0, "different content"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._name);
		memfiles::Clear();
		files["a"] = {c._first};
		files["b"] = {c._second};
		files["b"]._chunk = c._secondChunk;
		const ErrorMarker error = fileUtilitiesTable.CompareFiles(Source("a"), Source("b"));
		EXPECT_EQ(MessageOf(error), c._message);
		if (c._message != "<none>")
		{
			EXPECT_TRUE(IsErrorOf(error, unknownErrorInterfaceDeclaration));
		}
	}
}

void FileUtilitiesTest::SourcesWithoutStreamAndTextOperationsFail()
{
	memfiles::Clear();
	ByteArray bytes;
	const ErrorMarker none = fileUtilitiesTable.ReadFileToMemory(UrlStreamSource{}, bytes);
	EXPECT_TRUE(IsErrorOf(none, illegalStateErrorInterfaceDeclaration));
	EXPECT_EQ(MessageOf(none), "Illegal state: Condition _stream not fulfilled. ");

	files["a"] = {"abc"};
	UrlStreamSource stored = Source("a");
	*stored._error.GetSlot() = *none;
	AddReference(*none);
	const ErrorMarker compared = fileUtilitiesTable.CompareFiles(Source("a"), stored);
	EXPECT_TRUE(compared && *compared == stored._error.Get()) << "a stored error comes back unchanged";

	files["text"] = {"abc"};
	Utf32Array characters;
	EXPECT_TRUE(IsErrorOf(fileUtilitiesTable.ReadFileToString(Source("text"), characters, 1), nullptrErrorInterfaceDeclaration));
	EXPECT_EQ(characters.GetCount(), 0);
	UrlObject* url = MakeUrl("testmem:///text");
	EXPECT_TRUE(IsErrorOf(fileUtilitiesTable.WriteStringToFile(url, characters, 0, false), nullptrErrorInterfaceDeclaration));
	ReleaseUrlRef(url);
	EXPECT_EQ(files["text"]._bytes, "abc") << "nothing is written without the encoding";
}

} // namespace
} // namespace tarvo
