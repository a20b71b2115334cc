#include "sys_linux/uuidtext.h"

#include "sys_linux/kernelrandom.h"
#include "tarvo/stringrecord.h"

namespace tarvo
{

namespace
{

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

} // namespace

Bool GenerateRandomUuid(UInt8 (&bytes)[16])
{
	if (!FillFromKernelRandom(bytes, sizeof(bytes)))
		return false;
	bytes[6] = UInt8((bytes[6] & 0x0F) | 0x40);
	bytes[8] = UInt8((bytes[8] & 0x3F) | 0x80);
	return true;
}

void FormatUuidText(const UInt8 (&bytes)[16], char (&text)[UUID_TEXT_CAPACITY])
{
	char* out = text;
	for (int i = 0; i < 16; ++i)
	{
		if (i == 4 || i == 6 || i == 8 || i == 10)
			*out++ = '-';
		*out++ = HEX_DIGITS[bytes[i] >> 4];
		*out++ = HEX_DIGITS[bytes[i] & 0xF];
	}
	*out = 0;
}

String*& CreateUuidString(String*& out)
{
	UInt8 bytes[16];
	char text[UUID_TEXT_CAPACITY];
	if (!GenerateRandomUuid(bytes))
	{
		if (out)
			ReleaseStringRef(out);
		out = nullptr;
		return out;
	}
	FormatUuidText(bytes, text);
	return String::FromCText(out, text);
}

} // namespace tarvo
