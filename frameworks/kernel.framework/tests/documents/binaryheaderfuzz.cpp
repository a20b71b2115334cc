// Arbitrary bytes as the stream a binary header is checked on, requesting the
// identifier "a": every outcome is a result, and no read goes past a field.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "implementation/documents/dataformat_utility.h"
#include "implementation/errors/kernelerrors.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/id.h"
#include "tarvo/testkit/testobjectmodel.h"
#include "tarvo/testkit/testsystemmethodtable.h"

using namespace tarvo;

namespace
{

// Blocks and classes come from the test kit: there is no host here.
testkit::TestSystemMethodTable& allocator = *new testkit::TestSystemMethodTable;
testkit::TestClassInterface& classes = *new testkit::TestClassInterface;

ErrorInterface* marker = nullptr;

ErrorMarker MakeKernelMarker(KERNELERROR, const SourceLocation*, const char*)
{
	return &marker;
}

// An input stream over the fuzz input; the split of the reads follows the
// input's first byte, so reads that deliver part of a field are exercised
// too. Its end is a read error: the short-read text needs the String layer,
// which this program does not start.
struct FuzzStream
{
	const MTable* _mtable;
	const uint8_t* _data;
	size_t _size;
	size_t _position;
	size_t _chunk;
};

Result<Int> ReadEOS(void* component, void* buffer, Int count)
{
	auto* stream = static_cast<FuzzStream*>(component);
	if (stream->_position == stream->_size)
		return {&marker, 0};
	size_t n = stream->_size - stream->_position;
	n = n < size_t(count) ? n : size_t(count);
	n = n < stream->_chunk ? n : stream->_chunk;
	memcpy(buffer, stream->_data + stream->_position, n);
	stream->_position += n;
	return {nullptr, Int(n)};
}

constexpr Int BLOCK_OFFSET = 3536;
testkit::TestClass& streamClass = *new testkit::TestClass(Int(sizeof(FuzzStream)));

bool SetUp()
{
	kernelErrors._create = &MakeKernelMarker;
	UInt8* block = streamClass.GetBlock(BLOCK_OFFSET);
	block[0] = 1;
	auto* entries = reinterpret_cast<MethodEntry*>(block + sizeof(UInt));
	entries[InputStreamInterface::READ_EOS] = {reinterpret_cast<MethodSlot>(&ReadEOS), 0};
	inputStreamInterfaceDeclaration._value = reinterpret_cast<void*>(BLOCK_OFFSET);
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const bool ready = SetUp();
	if (!ready)
		__builtin_trap();
	if (size == 0)
		return 0;
	FuzzStream stream{streamClass.GetMTable(), data + 1, size - 1, 0, size_t(data[0] % 8) + 1};
	// The slot borrows the stream: it lives on this frame, not in a counted block.
	InputStreamRef slot;
	*slot.GetSlot() = reinterpret_cast<InputStreamInterface*>(&stream);
	static const Id requested("a");
	Id conversion;
	const ErrorMarker error = CheckBinaryHeader(slot, requested, conversion);
	*slot.GetSlot() = nullptr;
	if (stream._position > stream._size)
		__builtin_trap();
	if (!error && conversion.GetLength() > 255)
		__builtin_trap();
	return 0;
}
