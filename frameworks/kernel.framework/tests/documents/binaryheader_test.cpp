// The binary header codec against the golden headers: one stream write for
// the whole header, and the check of every field through a stream that gives one byte
// per read as well as one that gives everything at once.
#include <string>
#include <vector>

#include "documentfixtures.h"
#include "implementation/documents/dataformat_utility.h"
#include "tarvo/id.h"

namespace tarvo::documenttest
{
namespace
{

using BinaryHeaderTest = DocumentFixture;

TEST_F(BinaryHeaderTest, TheHeaderIsOneWrite)
{
	const struct
	{
		const char* _conversion;
		const char* _fixture;
	} rows[] = {
		{"", "header_empty.bin"},
		{"zip.dec", "header_conversion.bin"},
	};
	// The record keeps one string per write call. Comparing with a vector of exactly one string
	// checks the bytes and also that they came in a single call.
	for (const auto& row : rows)
	{
		SCOPED_TRACE(row._conversion);
		OutputRecord record;
		EXPECT_EQ(WriteBinaryHeader(MakeOutputStream(record), Id(), Id(row._conversion)), nullptr);
		EXPECT_EQ(record._writes, std::vector<std::string>{ReadFixture(row._fixture)});
	}
}

TEST_F(BinaryHeaderTest, IdsAboveTwoHundredFiftyFiveBytesAreRefused)
{
	const std::string longest(255, 'i');
	const std::string tooLong(256, 'i');
	{
		OutputRecord record;
		ASSERT_EQ(WriteBinaryHeader(MakeOutputStream(record), Id(longest.c_str()), Id()), nullptr);
		// The length byte holds at most 255, so the longest identifier has 0xFF in front of it.
		// The final 0xFF is the end mark of the header, as no conversion was given.
		EXPECT_EQ(record.Bytes(), "\xFFTARVO\xFF" + longest + "\xFF");
	}
	OutputRecord record;
	const ErrorMarker identifier = WriteBinaryHeader(MakeOutputStream(record), Id(tooLong.c_str()), Id());
	EXPECT_EQ(KindOf(identifier), KERNELERROR::ILLEGAL_STATE);
	EXPECT_EQ(Text(identifier), "Document identifier must not exceed 255 characters");
	// The mark and the word are already in the stream when the identifier is refused, but neither
	// its length nor its text follows.
	EXPECT_EQ(record.Bytes(), "\xFFTARVO") << "nothing of the identifier";

	OutputRecord converted;
	const ErrorMarker conversion = WriteBinaryHeader(MakeOutputStream(converted), Id(), Id(tooLong.c_str()));
	EXPECT_EQ(Text(conversion), "Document identifier must not exceed 255 characters");
	// The length 8 is explicit because the text contains a zero byte: the mark, five letters, the
	// 0 of the empty identifier and the 0x63 that opens the conversion section. The message is the
	// same as for an identifier.
	EXPECT_EQ(converted.Bytes(), std::string("\xFFTARVO\0\x63", 8));
}

TEST_F(BinaryHeaderTest, TheCheckReadsEveryFieldWhateverTheStreamHandsOut)
{
	const struct
	{
		const char* _fixture;
		const char* _requested;
		const char* _result;
		const char* _conversion;
		// The stream's short read is no kernel error.
		KERNELERROR _kind = KERNELERROR::NONE;
	} rows[] = {
		{"header_empty.bin", "", "<success>", ""},
		{"header_conversion.bin", "", "<success>", "zip.dec"},
		{"header_wrong_mark.bin", "", "Not a binary TARVO file", "", KERNELERROR::ILLEGAL_STATE},
		{"header_wrong_word.bin", "", "Not a binary TARVO file", "", KERNELERROR::ILLEGAL_STATE},
		{"header_identifier_b.bin", "a", "File contains identifier b but identifier a requested", "", KERNELERROR::ILLEGAL_STATE},
		{"header_identifier_b.bin", "b", "<success>", ""},
		{"header_other_field.bin", "", "<success>", ""},
		{"header_two_conversions.bin", "", "<success>", "b.dec"},
		{"header_cut_identifier.bin", "", "The requested number of bytes could not be read (2 of 5).", ""},
	};
	for (const Int chunk : {Int(1), Int(1) << 20})
	{
		for (const auto& row : rows)
		{
			SCOPED_TRACE(std::string(row._fixture) + " in chunks of " + std::to_string(chunk));
			const Bool succeeds = std::string(row._result) == "<success>";
			// The body is appended only for headers that pass, to show that the check consumes the
			// header to its last byte and nothing behind it.
			InputRecord record{ReadFixture(row._fixture) + (succeeds ? "body" : ""), 0, chunk};
			// The stale value must be gone after failures too, since the failing rows expect an
			// empty conversion.
			Id conversion("stale");
			const ErrorMarker error = CheckBinaryHeader(MakeInputStream(record), Id(row._requested), conversion);
			EXPECT_EQ(Text(error), row._result);
			EXPECT_EQ(KindOf(error), row._kind);
			// An empty Id may give a null C string, and this maps it to the empty text of the
			// table.
			EXPECT_STREQ(conversion.GetCString() ? conversion.GetCString() : "", row._conversion);
			if (succeeds)
			{
				EXPECT_EQ(record._bytes.substr(size_t(record._position)), "body") << "stands at the first body byte";
			}
		}
	}
}

TEST_F(BinaryHeaderTest, AnEmptyStreamSlotGivesTheSharedNullReturnError)
{
	// The markers are compared by identity, so each function must return this very error and not
	// merely one with the same text.
	const ErrorMarker shared = PrivateGetNullReturnError(0);
	Id id;
	EXPECT_EQ(WriteBinaryHeader(OutputStreamRef(), Id(), Id()), shared);
	EXPECT_EQ(WriteShortId(OutputStreamRef(), Id("a")), shared);
	EXPECT_EQ(CheckBinaryHeader(InputStreamRef(), Id(), id), shared);
	EXPECT_EQ(ReadShortId(InputStreamRef(), id), shared);
}

TEST_F(BinaryHeaderTest, NoMemoryForTheIdentifiersCopyIsOutOfMemory)
{
	InputRecord record{ReadFixture("header_identifier_b.bin")};
	const InputStreamRef stream = MakeInputStream(record);
	Id conversion;
	// The failure is armed after the fixture is loaded and the stream is made, so that the one
	// failing allocation falls inside the header check.
	_allocator.FailNextAllocations(1);
	const ErrorMarker error = CheckBinaryHeader(stream, Id("b"), conversion);
	EXPECT_EQ(KindOf(error), KERNELERROR::OUT_OF_MEMORY);
}

} // namespace
} // namespace tarvo::documenttest
