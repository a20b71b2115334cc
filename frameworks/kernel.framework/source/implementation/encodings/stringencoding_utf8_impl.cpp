// The UTF-8 codec: "string.utf8.enc" turns code points (UInt32) into bytes
// (UChar), surrogates and values above U+10FFFF refused; "string.utf8.dec"
// turns bytes back, leniently. Both are stateless singletons: a sequence cut
// by the block's end is left unconsumed for the caller's next block.
#include <cstring>

#include "implementation/encodings/stringencoding_utf8.h"
#include "implementation/encodings/utf8sequences.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/formattobuffer.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace utf8
{

ErrorMarker RefuseSequence(Int length)
{
	static constexpr const char* TOO_SHORT[] = {"", "", "2 byte value expected but stream too short", "3 byte value expected but stream too short",
		"4 byte value expected but stream too short"};
	if (length == 0)
		return xstring::CreateMessageError(illegalArgumentErrorClass, TARVO_SOURCE_LOCATION, "unknown UTF8 code");
	return xstring::CreateMessageError(illegalStateErrorClass, TARVO_SOURCE_LOCATION, TOO_SHORT[length]);
}

} // namespace utf8

namespace
{

using utf8::Flush;
using utf8::STAGE_SIZE;

constexpr char DOMAIN[] = "net.tarvo.string.encoding.utf8";

ErrorMarker OutOfMemory()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

const Id& EncoderCounterpart(void*)
{
	static const Id counterpart("string.utf8.dec");
	return counterpart;
}

const Id& DecoderCounterpart(void*)
{
	static const Id counterpart("string.utf8.enc");
	return counterpart;
}

const DataType* CodePointType(void*)
{
	return GetDeclaredType(uint32DataType);
}

const DataType* ByteType(void*)
{
	return GetDeclaredType(ucharDataType);
}

ErrorMarker RefuseCodePoint(UInt32 c, Int index)
{
	char message[96];
	FormatToBuffer(message, Int(sizeof(message)), "Forbidden UTF-8 code %u at index [%lld]", c, static_cast<long long>(index));
	return xstring::CreateMessageError(illegalArgumentErrorClass, TARVO_SOURCE_LOCATION, message);
}

// Bytes go into the staging buffer, a full buffer to the destination; a run
// of ASCII is copied in one step, so the appends stay the same.
ConvertResult Encode(void*, const void* source, Int count, const ArrayAdapter& destination, Int /*sizeHint*/, Bool final, Bool& done)
{
	const auto* codePoints = static_cast<const UInt32*>(source);
	UChar staged[STAGE_SIZE];
	Int stagedCount = 0;
	Bool stored = true;
	auto emit = [&](UInt32 byte) {
		staged[stagedCount++] = UChar(byte);
		if (stagedCount < STAGE_SIZE)
			return;
		stagedCount = 0;
		stored = stored && Flush(destination, staged, STAGE_SIZE);
	};
	for (Int i = 0; i < count && stored; ++i)
	{
		const UInt32 c = codePoints[i];
		if (c <= 0x7F)
			emit(c);
		else if (c <= 0x7FF)
		{
			emit(0xC0 | (c >> 6));
			emit(0x80 | (c & 0x3F));
		}
		else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
			return {RefuseCodePoint(c, i), 0};
		else if (c <= 0xFFFF)
		{
			emit(0xE0 | (c >> 12));
			emit(0x80 | ((c >> 6) & 0x3F));
			emit(0x80 | (c & 0x3F));
		}
		else
		{
			emit(0xF0 | (c >> 18));
			emit(0x80 | ((c >> 12) & 0x3F));
			emit(0x80 | ((c >> 6) & 0x3F));
			emit(0x80 | (c & 0x3F));
		}
	}
	if (!stored || !Flush(destination, staged, stagedCount))
		return {OutOfMemory(), 0};
	if (final)
		done = true;
	return {nullptr, count};
}

ConvertResult Decode(void*, const void* source, Int count, const ArrayAdapter& destination, Int /*sizeHint*/, Bool final, Bool& done)
{
	const auto* bytes = static_cast<const UChar*>(source);
	UInt32 staged[STAGE_SIZE];
	Int stagedCount = 0;
	Int p = 0;
	while (p < count)
	{
		const Int length = utf8::SequenceLength(bytes[p]);
		if (length == 0)
			return {utf8::RefuseSequence(0), 0};
		if (p + length > count)
		{
			if (final)
				return {utf8::RefuseSequence(length), 0};
			if (!Flush(destination, staged, stagedCount))
				return {OutOfMemory(), 0};
			return {nullptr, p};
		}
		staged[stagedCount++] = utf8::SequenceValue(bytes + p, length);
		if (stagedCount == STAGE_SIZE)
		{
			if (!Flush(destination, staged, stagedCount))
				return {OutOfMemory(), 0};
			stagedCount = 0;
		}
		p += length;
	}
	if (!Flush(destination, staged, stagedCount))
		return {OutOfMemory(), 0};
	if (final)
		done = true;
	return {nullptr, count};
}

const ConversionAlgorithm ENCODER{&EncoderCounterpart, &CodePointType, &ByteType, &Encode};
const ConversionAlgorithm DECODER{&DecoderCounterpart, &ByteType, &CodePointType, &Decode};

ConversionRegistration encoder{};
ConversionRegistration decoder{};

const bool registered = [] {
	DefineConversion(encoder, {DOMAIN, "StringEncoderUtf8Impl", "string.utf8.enc", CLASSKIND::SINGLETON, "tarvo.StringEncodings", false}, ENCODER,
		&PRIVATE_TARVO_UNIT);
	DefineConversion(decoder, {DOMAIN, "StringDecoderUtf8Impl", "string.utf8.dec", CLASSKIND::SINGLETON, "tarvo.StringDecodings", false}, DECODER,
		&PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

const ConversionAlgorithm& GetUtf8EncoderAlgorithm()
{
	return ENCODER;
}

const ConversionAlgorithm& GetUtf8DecoderAlgorithm()
{
	return DECODER;
}

} // namespace tarvo
