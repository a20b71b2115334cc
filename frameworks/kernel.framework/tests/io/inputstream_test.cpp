// ReadExactly over a stream double that hands out its bytes in chunks.
#include <cstring>
#include <string>

#include "strings/conversionfixture.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/inputstream.h"

namespace tarvo::testing
{
namespace
{

// An input stream of fixed bytes that gives at most `chunk` bytes per read.
struct StreamDouble
{
	// Must stay the first field: AsStream reinterprets the double as an interface object, and
	// calls find their methods through this table.
	const MTable* _mtable;
	const char* _data;
	Int _size;
	Int _position;
	Int _chunk;
	Int _reads;
};

// Gives the least of the bytes left, the count asked for and the chunk. At the end it returns 0
// without an error, which is how the caller learns that nothing more will come.
Result<Int> ReadEOS(void* component, void* buffer, Int count)
{
	auto* stream = static_cast<StreamDouble*>(component);
	++stream->_reads;
	Int n = stream->_size - stream->_position;
	n = n < count ? n : count;
	n = n < stream->_chunk ? n : stream->_chunk;
	std::memcpy(buffer, stream->_data + stream->_position, size_t(n));
	stream->_position += n;
	return {nullptr, n};
}

class InputStreamTest : public ConversionFixture
{
protected:
	static constexpr Int BLOCK_OFFSET = 3536;

	InputStreamTest() : _savedOffset(inputStreamInterfaceDeclaration._value)
	{
		UInt8* block = _class.GetBlock(BLOCK_OFFSET);
		block[0] = 1;
		auto* entries = reinterpret_cast<MethodEntry*>(block + sizeof(UInt));
		entries[InputStreamInterface::READ_EOS] = {reinterpret_cast<MethodSlot>(&ReadEOS), 0};
		// The interface's place inside the class is kept as an offset in a pointer-typed field.
		// Pointing it at the block filled above leads ReadExactly to the double's ReadEOS.
		inputStreamInterfaceDeclaration._value = reinterpret_cast<void*>(BLOCK_OFFSET);
	}

	// The declaration is global, so its old value is put back for the tests that follow.
	~InputStreamTest() override { inputStreamInterfaceDeclaration._value = _savedOffset; }

	// The length comes from strlen, so test data cannot contain a zero byte.
	StreamDouble MakeStream(const char* data, Int chunk) { return {_class.GetMTable(), data, Int(std::strlen(data)), 0, chunk, 0}; }

	static InputStreamInterface* AsStream(StreamDouble& stream) { return reinterpret_cast<InputStreamInterface*>(&stream); }

	testkit::TestClass _class{Int(sizeof(StreamDouble))};
	testkit::RecordingErrorClass _ioError{ioErrorClass};
	void* _savedOffset;
};

TEST_F(InputStreamTest, ReadsChunksUntilTheCountIsReached)
{
	StreamDouble stream = MakeStream("0123456789", 3);
	// The eleventh byte stays zero and ends the string for the comparison.
	char buffer[11] = {};
	EXPECT_EQ(AsStream(stream)->ReadExactly(buffer, 10), nullptr);
	EXPECT_STREQ(buffer, "0123456789");
	// Ten bytes in chunks of three arrive as 3 + 3 + 3 + 1.
	EXPECT_EQ(stream._reads, 4);
}

TEST_F(InputStreamTest, AShortStreamGivesAnIoErrorWithBothCounts)
{
	StreamDouble stream = MakeStream("abcd", 3);
	char buffer[10] = {};
	// Drops earlier records, so the list below holds this failure alone.
	messages.clear();
	const ErrorMarker error = AsStream(stream)->ReadExactly(buffer, 10);
	ASSERT_NE(error, nullptr);
	EXPECT_EQ(testkit::TestClass::Of(*error), static_cast<testkit::TestClass*>(&_ioError));
	EXPECT_EQ(messages, std::vector<std::string>{"The requested number of bytes could not be read (4 of 10)."});
	// The reads give 3, 1 and then 0 bytes; what arrived before the end stays in the buffer.
	EXPECT_EQ(std::string(buffer, 4), "abcd");
}

} // namespace
} // namespace tarvo::testing
