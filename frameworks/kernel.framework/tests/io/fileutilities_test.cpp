// "tarvo.FileUtilities#1" on in-memory files: whole sources read into bytes
// or characters whatever their reads deliver, characters written in each
// encoding, sources compared, and a full disk reported by the text writer.
#include <cerrno>
#include <string>
#include <vector>

#include "io/filesizelimit.h"
#include "io/memoryfilemodule.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/errorbase.h"
#include "tarvo/interfacevalues.h"
#include "tarvo/urlstreamsource.h"
#include "tarvo/testkit/temporaryfolder.h"

namespace tarvo
{
namespace
{

using memfiles::files;

class FileUtilitiesTest : public initializationtest::ObjectModelFixture
{
protected:
	FileUtilitiesTest() : ObjectModelFixture(&memfiles::RegisterMemoryFileModule) {}

	// Sets only the URL. The stream and the stored error keep their defaults, so the function
	// under test has to open the file itself.
	static UrlStreamSource Source(const std::string& path)
	{
		UrlObject* made = MakeUrl("testmem:///" + path);
		UrlStreamSource source;
		source._url = Url(made);
		// The Url holds its own reference by now, so the one that came from MakeUrl is given back
		// here; without this each call would leak a URL.
		ReleaseUrlRef(made);
		return source;
	}

	void WholeSourcesAreReadIntoBytes();
	void SourcesAreComparedByLengthAndContent();
	void SourcesWithoutStreamAndTextOperationsFail();
	void TextIsDecodedAndAppended();
	void TextIsWrittenInEachEncoding();
	void AFullDiskFailsTheTextWriter();

	// Hands the caller a counted reference, which must be given back with ReleaseUrlRef, unlike
	// Source, whose result cleans up after itself.
	static UrlObject* MemoryUrl(const std::string& path) { return MakeUrl("testmem:///" + path); }
};

// The object model starts once per process, so one test runs the parts.
TEST_F(FileUtilitiesTest, WholeFilesAreReadAndCompared)
{
	// Each part starts by clearing the memory files or uses a folder of its own, so none depends
	// on what an earlier one stored.
	WholeSourcesAreReadIntoBytes();
	SourcesAreComparedByLengthAndContent();
	SourcesWithoutStreamAndTextOperationsFail();
	TextIsDecodedAndAppended();
	TextIsWrittenInEachEncoding();
	AFullDiskFailsTheTextWriter();
}

void FileUtilitiesTest::WholeSourcesAreReadIntoBytes()
{
	const struct
	{
		const char* _name;
		Int _size;
		// The length the file claims to have, which may differ from the bytes it holds. The last
		// row claims 1000 but holds 600, so the read must fail and name both counts.
		Int _announced;
		// Limits how much one read delivers. With pieces of 777 bytes, 30000 bytes need 39 reads,
		// the last giving 474. Rows with 0 do not ask for short reads.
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
		// Five elements are there beforehand, so a read that appended would end with _size + 5
		// elements. The empty file must bring the count down to 0.
		ASSERT_TRUE(array.Resize(5)) << "earlier contents are replaced";
		const ErrorMarker error = fileUtilitiesTable.ReadFileToMemory(Source("f"), array);
		EXPECT_EQ(MessageOf(error), c._message);
		// After an expected failure the array's contents are left unchecked; only the message
		// counts.
		if (c._message != "<none>")
			continue;
		EXPECT_EQ(array.GetCount(), c._size);
		// Compared inside EXPECT_TRUE, so a mismatch does not print up to 30000 raw bytes.
		EXPECT_TRUE(std::string(reinterpret_cast<const char*>(array.GetFirst()), size_t(array.GetCount())) == files["f"]._bytes);
	}

	memfiles::Clear();
	ByteArray array;
	EXPECT_NE(fileUtilitiesTable.ReadFileToMemory(Source("missing"), array), nullptr) << "the source cannot be opened";
}

void FileUtilitiesTest::SourcesAreComparedByLengthAndContent()
{
	std::string differentLast = memfiles::PatternBytes(2000);
	// Keeps the length at 2000 and changes just the final byte, so a comparison that stops early
	// or looks at lengths alone would miss it.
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
		// Only the second source is cut into pieces, so the two deliver different amounts per
		// read. For 2500 bytes in pieces of 333 that is seven full reads and one of 169, which
		// must still be matched at the right offsets.
		files["b"]._chunk = c._secondChunk;
		const ErrorMarker error = fileUtilitiesTable.CompareFiles(Source("a"), Source("b"));
		EXPECT_EQ(MessageOf(error), c._message);
		if (c._message != "<none>")
		{
			// Size and content mismatches both come as this general error kind, so a caller can
			// tell them apart only by the message.
			EXPECT_TRUE(IsErrorOf(error, unknownErrorInterfaceDeclaration));
		}
	}
}

void FileUtilitiesTest::SourcesWithoutStreamAndTextOperationsFail()
{
	memfiles::Clear();
	ByteArray bytes;
	// A default source has neither URL, stream nor error, so nothing can be opened. The blank at
	// the end of the expected message belongs to it.
	const ErrorMarker none = fileUtilitiesTable.ReadFileToMemory(UrlStreamSource{}, bytes);
	EXPECT_TRUE(IsErrorOf(none, illegalStateErrorInterfaceDeclaration));
	EXPECT_EQ(MessageOf(none), "Illegal state: Condition _stream not fulfilled. ");

	files["a"] = {"abc"};
	UrlStreamSource stored = Source("a");
	*stored._error.GetSlot() = *none;
	// The line above copies a bare pointer into the slot, which counts nothing, so the source's
	// own hold on the error is added by hand.
	AddReference(*none);
	const ErrorMarker compared = fileUtilitiesTable.CompareFiles(Source("a"), stored);
	// Compares object pointers, so a new error with the same text would not pass.
	EXPECT_TRUE(compared && *compared == stored._error.Get()) << "a stored error comes back unchanged";

	Utf32Array characters;
	EXPECT_TRUE(IsErrorOf(fileUtilitiesTable.ReadFileToString(UrlStreamSource{}, characters, 1), illegalStateErrorInterfaceDeclaration));
	EXPECT_EQ(characters.GetCount(), 0);
}

// Characters 1 to 3000 of a text that uses UTF-8 sequences of every length.
std::u32string LongText()
{
	std::u32string text;
	// The remainder of i by 4 picks the sequence length: 0 gives 'a' (one byte), 1 gives U+00E1
	// (two), 2 gives U+4E02 (three), 3 gives U+1F603 (four). Four characters thus take 10 bytes,
	// and the whole text 7500.
	for (char32_t i = 0; text.size() < 3000; ++i)
		text += i % 4 == 0 ? char32_t('a' + i % 26) : i % 4 == 1 ? char32_t(0xE0 + i % 16) : i % 4 == 2 ? char32_t(0x4E00 + i) : char32_t(0x1F600 + i % 64);
	return text;
}

// A separate encoder, so the decoder is not checked against the library's own output. U+4E02, for
// example, becomes the bytes E4 B8 82.
std::string Utf8Of(const std::u32string& text)
{
	std::string bytes;
	for (const char32_t c : text)
	{
		if (c < 0x80)
			bytes += char(c);
		else if (c < 0x800)
			bytes += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
		else if (c < 0x10000)
			bytes += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
		else
			bytes += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
	}
	return bytes;
}

std::u32string TextOf(const Utf32Array& characters)
{
	return std::u32string(characters.GetFirst(), size_t(characters.GetCount()));
}

void FileUtilitiesTest::TextIsDecodedAndAppended()
{
	const std::u32string longText = LongText();
	const struct
	{
		const char* _name;
		// A literal with zero bytes is given its length, since the string would otherwise end at
		// the first zero. Literals are split after a hex escape where the next letter, such as A,
		// would be read as another hex digit.
		std::string _bytes;
		// The encoding assumed when the file has no mark: 1 for UTF-8, 0 for 8-bit. The third row
		// passes 0, yet its UTF-16 mark decides.
		Int32 _decoding;
		Int _chunk;
		std::u32string _text;
		bool _fails;
	} cases[] = {
		{"UTF-8 by default", "A\xC3\xA9", 1, 0, U"A\u00E9", false},
		{"8-bit by default", "A\xE9", 0, 0, U"A\u00E9", false},
		{"a UTF-16 mark over an 8-bit default", std::string("\xFF\xFE" "A\0\xE9\0", 6), 0, 0, U"A\u00E9", false},
		{"a UTF-8 mark is not text", "\xEF\xBB\xBF" "A", 1, 0, U"A", false},
		{"more than 1024 characters in short reads", Utf8Of(longText), 1, 333, longText, false},
		{"an empty file", "", 1, 0, U"", false},
		{"not UTF-8", "A\xFF\xFE\xFD", 1, 0, U"", true},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._name);
		memfiles::Clear();
		files["t"] = {c._bytes};
		// Pieces of 333 bytes cut through characters of the long text: the third ends at byte 999,
		// nine bytes into a group of 1 + 2 + 3 + 4, so inside a four-byte sequence. The decoder
		// must carry the rest over to the next read.
		files["t"]._chunk = c._chunk;
		Utf32Array characters;
		// Unlike ReadFileToMemory, which replaces the contents, this read appends, so "xy" must
		// survive in front.
		ASSERT_EQ(characters.AppendCopies(U"xy", 2), nullptr);
		const ErrorMarker error = fileUtilitiesTable.ReadFileToString(Source("t"), characters, c._decoding);
		EXPECT_EQ(error != nullptr, c._fails) << MessageOf(error);
		if (!c._fails)
		{
			EXPECT_TRUE(TextOf(characters) == U"xy" + c._text) << "appended behind what was there, in order";
		}
	}
	memfiles::Clear();
	Utf32Array characters;
	EXPECT_NE(fileUtilitiesTable.ReadFileToString(Source("missing"), characters, 1), nullptr);
}

void FileUtilitiesTest::TextIsWrittenInEachEncoding()
{
	const struct
	{
		const char* _name;
		// As the rows show, 0 is 8-bit, 1 UTF-8, 2 UTF-16 big-endian and 5 UTF-32 little-endian.
		Int32 _encoding;
		Bool _dontWriteHeader;
		std::u32string _text;
		// In the UTF-16 row U+1F600 lies above U+FFFF and takes the pair D83D DE00, so mark, A and
		// pair make 2 + 2 + 4 = 8 bytes.
		std::string _bytes;
	} cases[] = {
		{"UTF-8 with its mark", 1, false, U"A\u00E9", "\xEF\xBB\xBF" "A\xC3\xA9"},
		{"UTF-8 without mark", 1, true, U"A\u00E9", "A\xC3\xA9"},
		{"UTF-16 big-endian", 2, false, U"A\U0001F600", std::string("\xFE\xFF\0A\xD8\x3D\xDE\x00", 8)},
		{"UTF-32 little-endian", 5, true, U"A", std::string("A\0\0\0", 4)},
		{"8-bit", 0, true, U"A\u00E9", "A\xE9"},
		{"an empty text truncates", 1, true, U"", ""},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._name);
		memfiles::Clear();
		// These 16 bytes are longer than any expected result, so a write that did not truncate
		// would leave a visible tail.
		files["out"] = {"earlier contents"};
		Utf32Array characters;
		ASSERT_EQ(characters.AppendCopies(c._text.data(), Int(c._text.size())), nullptr);
		UrlObject* url = MemoryUrl("out");
		const ErrorMarker error = fileUtilitiesTable.WriteStringToFile(url, characters, c._encoding, c._dontWriteHeader);
		ReleaseUrlRef(url);
		EXPECT_EQ(error, nullptr) << MessageOf(error);
		EXPECT_TRUE(files["out"]._bytes == c._bytes);
	}

	// What is written reads back, mark and all.
	memfiles::Clear();
	const std::u32string longText = LongText();
	Utf32Array written;
	ASSERT_EQ(written.AppendCopies(longText.data(), Int(longText.size())), nullptr);
	UrlObject* url = MemoryUrl("round");
	EXPECT_EQ(fileUtilitiesTable.WriteStringToFile(url, written, 3, false), nullptr);
	ReleaseUrlRef(url);
	Utf32Array read;
	// The 8-bit default 0 would garble this text, so the result can match only if the mark written
	// above selects the decoding.
	EXPECT_EQ(fileUtilitiesTable.ReadFileToString(Source("round"), read, 0), nullptr);
	EXPECT_TRUE(TextOf(read) == longText);

	memfiles::unwritable.insert("locked");
	url = MemoryUrl("locked");
	EXPECT_NE(fileUtilitiesTable.WriteStringToFile(url, written, 1, false), nullptr) << "the stream cannot be opened";
	ReleaseUrlRef(url);
	// Emptied by hand, so the name does not stay unwritable for later code in this process.
	memfiles::unwritable.clear();
}

// Bytes the file stream still holds after the last write go out at the
// writer's flush or the stream's close; a full disk fails the call.
void FileUtilitiesTest::AFullDiskFailsTheTextWriter()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	return; // a forked child runs in the plain build only
#endif
	testkit::TemporaryFolder folder;
	// A real path rather than a testmem URL, because the size limit acts on files of the operating
	// system.
	const std::string path = folder.Path() + "/full.txt";
	// The 8000 characters become 8000 bytes without a mark, 3000 over the limit. The callback
	// turns the outcome into text, message and cause code joined by a bar, because an error object
	// made in the child process cannot be used here.
	const std::string report = testkit::RunUnderFileSizeLimit(5000, [&] {
		Utf32Array characters;
		const std::u32string text(8000, U'x');
		if (characters.AppendCopies(text.data(), Int(text.size())))
			return std::string("no memory");
		UrlObject* url = MakeUrl(path);
		const ErrorMarker error = fileUtilitiesTable.WriteStringToFile(url, characters, 1, true);
		ReleaseUrlRef(url);
		// Both the marker and the error it holds are checked first, so a write that wrongly
		// succeeded reports code 0 instead of crashing the child.
		ErrorInterface* cause = error && *error ? (*error)->GetCause() : nullptr;
		return MessageOf(error) + "|" + std::to_string(cause ? cause->PrivateGetCode() : 0);
	});
	// stdio may hold the bytes until the close, whose failure has no cause.
	const Bool failedWrite = report.starts_with("Couldn't write to ") && report.ends_with("|" + std::to_string(EFBIG));
	EXPECT_TRUE(failedWrite || report.starts_with("Couldn't close file ")) << report;
	// Either kind of failure must name the file concerned.
	EXPECT_NE(report.find("full.txt"), std::string::npos) << report;
}

} // namespace
} // namespace tarvo
