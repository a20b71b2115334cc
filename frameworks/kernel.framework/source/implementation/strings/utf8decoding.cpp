// The UTF-8 decoding "string.utf8.dec" as the String layer uses it until the
// registered conversion object takes its place: lenient decoding of bytes
// into code points, a sequence cut by the block's end left for the next call.
#include "implementation/kernelmodule.h"
#include "implementation/strings/utf8staging.h"
#include "implementation/strings/utf8decoding.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

using utf8::Flush;
using utf8::STAGE_SIZE;

const Id& GetCounterpart(const StreamConversion* /*conversion*/)
{
	static const Id counterpart("string.utf8.enc");
	return counterpart;
}

ConvertResult ConvertImpl(const StreamConversion* /*conversion*/, const void* source, Int count, const ArrayAdapter& destination,
	Int /*sizeHint*/, Bool final, Bool& done)
{
	static constexpr const char* TOO_SHORT[] = {"", "", "2 byte value expected but stream too short", "3 byte value expected but stream too short",
		"4 byte value expected but stream too short"};
	const auto* bytes = static_cast<const UChar*>(source);
	UInt32 staged[STAGE_SIZE];
	Int stagedCount = 0;
	Int p = 0;
	while (p < count)
	{
		const UInt32 b = bytes[p];
		Int length;
		if (b < 0x80)
			length = 1;
		else if ((b & 0xE0) == 0xC0)
			length = 2;
		else if ((b & 0xF0) == 0xE0)
			length = 3;
		else if ((b & 0xF8) == 0xF0)
			length = 4;
		else
			return {xstring::CreateMessageError(illegalArgumentErrorClass, TARVO_SOURCE_LOCATION, "unknown UTF8 code"), 0};
		if (p + length > count)
		{
			if (final)
				return {xstring::CreateMessageError(illegalStateErrorClass, TARVO_SOURCE_LOCATION, TOO_SHORT[length]), 0};
			if (!Flush(destination, staged, stagedCount))
				return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), 0};
			return {nullptr, p};
		}
		static constexpr UInt32 LEAD_MASK[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
		UInt32 value = b & LEAD_MASK[length];
		for (Int i = 1; i < length; ++i)
			value = (value << 6) | (bytes[p + i] & 0x3F);
		staged[stagedCount++] = value;
		if (stagedCount == STAGE_SIZE)
		{
			if (!Flush(destination, staged, stagedCount))
				return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), 0};
			stagedCount = 0;
		}
		p += length;
	}
	if (!Flush(destination, staged, stagedCount))
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), 0};
	if (final)
		done = true;
	return {nullptr, count};
}

constexpr StreamConversionOperations UTF8_DECODING_OPERATIONS{&utf8::GetBlockSize, &GetCounterpart, &ConvertImpl};

struct Utf8Decoding
{
	const StreamConversionOperations* _class;
};

constinit Utf8Decoding utf8Decoding{&UTF8_DECODING_OPERATIONS};

} // namespace

StreamConversion* GetUtf8DecodingStandIn()
{
	return reinterpret_cast<StreamConversion*>(&utf8Decoding);
}

} // namespace tarvo
