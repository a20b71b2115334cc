// The UTF-8 encoding "string.utf8.enc" as the String layer uses it until the
// registered conversion object takes its place: code points to bytes, staged
// 1024 bytes at a time; surrogates and values above U+10FFFF are refused.
#include "implementation/kernelmodule.h"
#include "implementation/strings/utf8staging.h"
#include "implementation/strings/xstring_operations.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/formattobuffer.h"

// Each call appends its bytes at the end of the destination through a stack buffer and carries
// nothing over to the next call, so one constant-initialised object can serve every caller. That
// object holds just a pointer to a table of three functions, and GetUtf8EncodingStandIn hands it
// out. A refused code point or a failed append ends the call with 0 consumed, though full buffers
// flushed before that stay in the destination.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

using utf8::Flush;
using utf8::STAGE_SIZE;

const Id& GetCounterpart(const StreamConversion* /*conversion*/)
{
	static const Id counterpart("string.utf8.dec");
	return counterpart;
}

ConvertResult ConvertImpl(const StreamConversion* /*conversion*/, const void* source, Int count, const ArrayAdapter& destination,
	Int /*sizeHint*/, Bool final, Bool& done)
{
	const auto* codePoints = static_cast<const UInt32*>(source);
	UChar staged[STAGE_SIZE];
	Int stagedCount = 0;
	// Puts one byte into the stage and writes the stage out as soon as that fills it, so the last
	// Flush has at most 1023 bytes to append.
	auto emit = [&](UInt32 byte)
	{
		staged[stagedCount++] = UChar(byte);
		if (stagedCount < STAGE_SIZE)
			return true;
		stagedCount = 0;
		return Flush(destination, staged, STAGE_SIZE);
	};
	for (Int i = 0; i < count; ++i)
	{
		const UInt32 c = codePoints[i];
		if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
		{
			char message[96];
			FormatToBuffer(message, Int(sizeof(message)), "Forbidden UTF-8 code %u at index [%lld]", c, static_cast<long long>(i));
			return {xstring::CreateMessageError(illegalArgumentErrorClass, TARVO_SOURCE_LOCATION, message), 0};
		}
		Bool stored;
		// The && chains keep the bytes in order and stop at the first failed append. U+10437 takes
		// the last branch: F0, then 90 from bits 12 to 17, 90 from bits 6 to 11 and B7 from the
		// low six.
		if (c <= 0x7F)
			stored = emit(c);
		else if (c <= 0x7FF)
			stored = emit(0xC0 | (c >> 6)) && emit(0x80 | (c & 0x3F));
		else if (c <= 0xFFFF)
			stored = emit(0xE0 | (c >> 12)) && emit(0x80 | ((c >> 6) & 0x3F)) && emit(0x80 | (c & 0x3F));
		else
			stored = emit(0xF0 | (c >> 18)) && emit(0x80 | ((c >> 12) & 0x3F)) && emit(0x80 | ((c >> 6) & 0x3F)) && emit(0x80 | (c & 0x3F));
		if (!stored)
			return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), 0};
	}
	if (!Flush(destination, staged, stagedCount))
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), 0};
	if (final)
		done = true;
	return {nullptr, count};
}

constexpr StreamConversionOperations UTF8_ENCODING_OPERATIONS{&utf8::GetBlockSize, &GetCounterpart, &ConvertImpl};

struct Utf8Encoding
{
	const StreamConversionOperations* _class;
};

constinit Utf8Encoding utf8Encoding{&UTF8_ENCODING_OPERATIONS};

} // namespace

namespace xstring
{

StreamConversion* GetUtf8EncodingStandIn()
{
	return reinterpret_cast<StreamConversion*>(&utf8Encoding);
}

} // namespace xstring

} // namespace tarvo
