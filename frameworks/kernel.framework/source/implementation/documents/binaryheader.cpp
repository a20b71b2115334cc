// The header codec of binary documents, shared by the writer, the reader and
// the document file format.
#include <cstring>

#include "implementation/documents/dataformat_utility.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelmodule.h"
#include "tarvo/errorlocation.h"
#include "tarvo/id.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr Int WORD_LENGTH = 5;
constexpr Int SHORT_ID_LIMIT = 255;

ErrorMarker WriteByte(const OutputStreamRef& stream, UInt8 byte)
{
	return WriteToStream(stream, &byte, 1);
}

ErrorMarker Read(const InputStreamRef& stream, void* bytes, Int count)
{
	InputStreamInterface* source = stream.Get();
	return source ? source->ReadExactly(bytes, count) : PrivateGetNullReturnError(0);
}

const char* TextOf(const Id& id)
{
	return id.GetCString() ? id.GetCString() : "";
}

ErrorMarker NotBinary()
{
	return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "Not a binary TARVO file", {});
}

} // namespace

ErrorMarker WriteToStream(const OutputStreamRef& stream, const void* bytes, Int count)
{
	OutputStreamInterface* target = stream.Get();
	return target ? target->Write(bytes, count) : PrivateGetNullReturnError(0);
}

ErrorMarker WriteShortId(const OutputStreamRef& stream, const Id& id)
{
	const Int length = id.GetLength();
	if (length > SHORT_ID_LIMIT)
		return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "Document identifier must not exceed 255 characters", {});
	if (const ErrorMarker error = WriteByte(stream, UInt8(length)))
		return error;
	return length ? WriteToStream(stream, id.GetCString(), length) : nullptr;
}

ErrorMarker ReadShortId(const InputStreamRef& stream, Id& id)
{
	id.Reset();
	UInt8 length = 0;
	if (const ErrorMarker error = Read(stream, &length, 1))
		return error;
	if (length == 0)
		return nullptr;
	char text[SHORT_ID_LIMIT + 1];
	if (const ErrorMarker error = Read(stream, text, length))
		return error;
	text[length] = 0;
	if (!id.Init(text, true))
		return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
	return nullptr;
}

ErrorMarker WriteBinaryHeader(const OutputStreamRef& stream, const Id& identifier, const Id& conversion)
{
	if (const ErrorMarker error = WriteByte(stream, BINARY_HEADER_MARK))
		return error;
	if (const ErrorMarker error = WriteToStream(stream, BINARY_HEADER_WORD, WORD_LENGTH))
		return error;
	if (const ErrorMarker error = WriteShortId(stream, identifier))
		return error;
	if (conversion.GetLength() > 0)
	{
		if (const ErrorMarker error = WriteByte(stream, BINARY_HEADER_CONVERSION_TAG))
			return error;
		if (const ErrorMarker error = WriteShortId(stream, conversion))
			return error;
	}
	return WriteByte(stream, BINARY_HEADER_MARK);
}

ErrorMarker CheckBinaryHeader(const InputStreamRef& stream, const Id& requested, Id& conversion)
{
	conversion.Reset();
	UInt8 mark = 0;
	if (const ErrorMarker error = Read(stream, &mark, 1))
		return error;
	if (mark != BINARY_HEADER_MARK)
		return NotBinary();
	char word[WORD_LENGTH];
	if (const ErrorMarker error = Read(stream, word, WORD_LENGTH))
		return error;
	if (memcmp(word, BINARY_HEADER_WORD, WORD_LENGTH) != 0)
		return NotBinary();
	Id found;
	if (const ErrorMarker error = ReadShortId(stream, found))
		return error;
	if (!(found == requested))
		return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "File contains identifier @ but identifier @ requested",
			{TextOf(found), TextOf(requested)});
	for (;;)
	{
		UInt8 tag = 0;
		if (const ErrorMarker error = Read(stream, &tag, 1))
			return error;
		if (tag == BINARY_HEADER_MARK)
			return nullptr;
		if (tag == BINARY_HEADER_CONVERSION_TAG)
		{
			if (const ErrorMarker error = ReadShortId(stream, conversion))
				return error;
			continue;
		}
		// Fields of other tags mean nothing here: their bytes are dropped.
		UInt8 length = 0;
		if (const ErrorMarker error = Read(stream, &length, 1))
			return error;
		char scratch[SHORT_ID_LIMIT + 1];
		if (length)
			if (const ErrorMarker error = Read(stream, scratch, length))
				return error;
	}
}

} // namespace tarvo
