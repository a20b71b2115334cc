// The fuzz input as an input stream for the document fuzz targets. The split
// of the reads follows a byte of the input, so reads that deliver part of a
// field are exercised too. Its end is a read error: the short-read text needs
// layers these programs do not start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/inputstream.h"
#include "tarvo/testkit/testobjectmodel.h"

namespace tarvo::documentfuzz
{

struct FuzzStream
{
	const MTable* _mtable;
	const uint8_t* _data;
	size_t _size;
	size_t _position;
	size_t _chunk;
};

// What is read, not the error object, is under test.
inline ErrorInterface* streamEnd = nullptr;

inline Result<Int> ReadEOS(void* component, void* buffer, Int count)
{
	auto* stream = static_cast<FuzzStream*>(component);
	if (stream->_position == stream->_size)
		return {&streamEnd, 0};
	size_t n = stream->_size - stream->_position;
	n = n < size_t(count) ? n : size_t(count);
	n = n < stream->_chunk ? n : stream->_chunk;
	memcpy(buffer, stream->_data + stream->_position, n);
	stream->_position += n;
	return {nullptr, Int(n)};
}

inline constexpr Int STREAM_BLOCK = 3536;

// Made on first use, after the program's own set-up; kept for the run.
inline testkit::TestClass& StreamClass()
{
	static testkit::TestClass& streamClass = *new testkit::TestClass(Int(sizeof(FuzzStream)));
	return streamClass;
}

// Once per run: the input-stream interface's block of the stream class.
inline void InstallFuzzStreamClass()
{
	UInt8* block = StreamClass().GetBlock(STREAM_BLOCK);
	block[0] = 1;
	reinterpret_cast<MethodEntry*>(block + sizeof(UInt))[InputStreamInterface::READ_EOS] = {reinterpret_cast<MethodSlot>(&ReadEOS), 0};
	inputStreamInterfaceDeclaration._value = reinterpret_cast<void*>(STREAM_BLOCK);
}

// A stream over the bytes; chunkByte chooses reads of 1 to 8 bytes.
inline FuzzStream MakeFuzzStream(const uint8_t* data, size_t size, uint8_t chunkByte)
{
	return {StreamClass().GetMTable(), data, size, 0, size_t(chunkByte % 8) + 1};
}

} // namespace tarvo::documentfuzz
