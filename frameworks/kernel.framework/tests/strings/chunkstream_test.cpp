// The scripted stream double that readers of later tests are run against:
// short reads, a failure at a chosen byte, an unknown length and seeking,
// each as its script says.
#include <string>

#include "strings/chunkstream.h"
#include "strings/textfixture.h"

namespace tarvo::testing
{
namespace
{

using ChunkStreamTest = TextFixture;

TEST_F(ChunkStreamTest, ReadsFollowTheScript)
{
	const ErrorMarker readError = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE);
	const struct
	{
		Bool _shortReads;
		Int _failAt;
		Int _reads;
		Int _bytesRead;
		ErrorMarker _error;
	} cases[] = {
		{false, -1, 1, 10, nullptr},
		// Three bytes per read, as a pipe gives them.
		{true, -1, 4, 10, nullptr},
		// Up to the failing byte, then its error.
		{false, 5, 2, 5, readError},
		{true, 5, 3, 5, readError},
	};
	for (const auto& c : cases)
	{
		ChunkStream stream{._bytes = "0123456789", ._chunk = 3};
		stream._shortReads = c._shortReads;
		stream._failAt = c._failAt;
		stream._readError = readError;
		char buffer[10] = {};
		EXPECT_EQ(stream.Get()->ReadExactly(buffer, 10), c._error) << c._shortReads << " " << c._failAt;
		EXPECT_EQ(stream._reads, c._reads) << c._shortReads << " " << c._failAt;
		EXPECT_EQ(stream._bytesRead, c._bytesRead) << c._shortReads << " " << c._failAt;
		EXPECT_EQ(std::string(buffer, size_t(c._bytesRead)), std::string("0123456789").substr(0, size_t(c._bytesRead)));
	}
}

TEST_F(ChunkStreamTest, LengthSeekingAndClosingFollowTheScript)
{
	ChunkStream stream{._bytes = "0123456789", ._chunk = 4};
	InputStreamInterface* object = stream.Get();
	EXPECT_EQ(object->GetStreamLength()._value, 10);
	EXPECT_FALSE(object->SeekSupported());
	EXPECT_NE(object->Seek(7), nullptr);

	stream._seekable = true;
	EXPECT_EQ(object->Seek(7), nullptr);
	EXPECT_EQ(object->GetPosition()._value, 7);
	EXPECT_NE(object->Seek(11), nullptr) << "past the end";
	char buffer[4] = {};
	EXPECT_EQ(object->ReadEOS(buffer, 4)._value, 3);
	EXPECT_EQ(std::string(buffer, 3), "789");

	stream._lengthError = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE);
	EXPECT_EQ(object->GetStreamLength()._error, stream._lengthError);
	EXPECT_EQ(object->Close(), nullptr);
	EXPECT_EQ(stream._closes, 1);
}

} // namespace
} // namespace tarvo::testing
