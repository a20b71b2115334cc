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

// The bytes of the header word, copied and compared without a terminator.
constexpr Int WORD_LENGTH = 5;
// The largest length a single length byte can hold.
constexpr Int SHORT_ID_LIMIT = 255;

ErrorMarker TooLongId()
{
	return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "Document identifier must not exceed 255 characters", {});
}

// The length byte and the text at `to`; the bytes used, or -1 for a text
// longer than 255 bytes, which puts nothing.
Int PutShortId(UInt8* to, const Id& id)
{
	// The buffer needs room for up to 256 bytes. The id "abc" puts 3, a, b, c and returns 4; an
	// empty id puts a single 0 and returns 1.
	const Int length = id.GetLength();
	if (length > SHORT_ID_LIMIT)
		return -1;
	to[0] = UInt8(length);
	if (length)
		memcpy(to + 1, id.GetCString(), size_t(length));
	return 1 + length;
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
	// Holds the longest id PutShortId accepts; a longer one is refused before anything reaches the
	// stream.
	UInt8 bytes[1 + SHORT_ID_LIMIT];
	const Int length = PutShortId(bytes, id);
	if (length < 0)
		return TooLongId();
	return WriteToStream(stream, bytes, length);
}

ErrorMarker ReadShortId(const InputStreamRef& stream, Id& id)
{
	// Reset first, so a failed read or a zero length leaves the id empty.
	id.Reset();
	UInt8 length = 0;
	if (const ErrorMarker error = Read(stream, &length, 1))
		return error;
	if (length == 0)
		return nullptr;
	char text[SHORT_ID_LIMIT + 1];
	if (const ErrorMarker error = Read(stream, text, length))
		return error;
	// The length byte is at most 255, so the terminator still falls inside the 256 bytes.
	text[length] = 0;
	if (!id.Init(text, true))
		return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
	return nullptr;
}

ErrorMarker WriteBinaryHeader(const OutputStreamRef& stream, const Id& identifier, const Id& conversion)
{
	// One write: the stream's own buffering is off while documents are written.
	UInt8 header[1 + WORD_LENGTH + 1 + SHORT_ID_LIMIT + 2 + SHORT_ID_LIMIT + 1];
	// The buffer covers the worst case of 520 bytes: 6 for mark and word, 256 for the identifier,
	// 257 for the tagged conversion and 1 for the closing mark. The identifier "ab" without a
	// conversion takes 6 + 3 + 1 = 10.
	header[0] = BINARY_HEADER_MARK;
	memcpy(header + 1, BINARY_HEADER_WORD, WORD_LENGTH);
	Int fill = 1 + WORD_LENGTH;
	// A refused id still leaves the header as far as it got.
	const auto refuse = [&]() -> ErrorMarker {
		// A too long identifier leaves 6 bytes; a too long conversion also leaves the identifier
		// and the tag, which fill already counts. A write error takes precedence over the length
		// error.
		if (const ErrorMarker error = WriteToStream(stream, header, fill))
			return error;
		return TooLongId();
	};
	const Int identifierLength = PutShortId(header + fill, identifier);
	if (identifierLength < 0)
		return refuse();
	fill += identifierLength;
	if (conversion.GetLength() > 0)
	{
		header[fill++] = BINARY_HEADER_CONVERSION_TAG;
		const Int conversionLength = PutShortId(header + fill, conversion);
		if (conversionLength < 0)
			return refuse();
		fill += conversionLength;
	}
	header[fill++] = BINARY_HEADER_MARK;
	return WriteToStream(stream, header, fill);
}

// Reads in the order WriteBinaryHeader writes. On success the stream stands just behind the
// closing mark, and conversion is empty unless a field filled it.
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
	// Tagged fields may come in any order until the mark ends the header, so the mark's value
	// cannot serve as a tag. A repeated conversion field replaces the earlier one.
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
		// Dropping a field relies on its being a length byte and that many bytes. A new tag must
		// keep this form, or the loop would take its data for tags.
		if (const ErrorMarker error = Read(stream, &length, 1))
			return error;
		char scratch[SHORT_ID_LIMIT + 1];
		if (length)
			if (const ErrorMarker error = Read(stream, scratch, length))
				return error;
	}
}

} // namespace tarvo
