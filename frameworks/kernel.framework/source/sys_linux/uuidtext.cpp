/*
 * Makes random identifiers and converts them between 16 bytes and text. MakeUuidString chains the
 * generating and formatting steps and turns a failure into an error object, while ParseUuidText is
 * the way back and accepts any version and variant bits.
 */
#include "sys_linux/uuidtext.h"

#include <cerrno>
#include <utility>

#include "sys_linux/kernelrandom.h"
#include "tarvo/baseref.h"
#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"
#include "tarvo/stringrecord.h"

namespace tarvo
{

namespace
{

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// The value of a hexadecimal digit of either case, -1 for any other character.
int HexValue(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

constexpr bool IsSeparatorPosition(Int i)
{
	return i == 8 || i == 13 || i == 18 || i == 23;
}

} // namespace

Bool GenerateRandomUuid(UInt8 (&bytes)[16])
{
	if (!FillFromKernelRandom(bytes, sizeof(bytes)))
		return false;
	// Only the marked bits are replaced: 0xAB becomes 0x4B here, and 0xFF in byte 8 becomes 0xBF.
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

Bool ParseUuidText(const char (&text)[UUID_TEXT_LENGTH], UInt8 (&bytes)[16])
{
	Int byte = 0;
	for (Int i = 0; i < UUID_TEXT_LENGTH;)
	{
		if (IsSeparatorPosition(i))
		{
			if (text[i] != '-')
				return false;
			++i;
			continue;
		}
		const int high = HexValue(text[i]);
		// Reading i + 1 stays in range: every digit group has an even length, so pairs never
		// straddle a separator and the last pair is at 34 and 35.
		const int low = HexValue(text[i + 1]);
		if (high < 0 || low < 0)
			return false;
		bytes[byte++] = UInt8(high << 4 | low);
		i += 2;
	}
	return true;
}

ErrorMarker MakeUuidString(String*& out)
{
	UInt8 bytes[16];
	if (!GenerateRandomUuid(bytes))
	{
		// Saved at once, since releasing the old String could change errno.
		const Int reason = errno;
		if (out)
			ReleaseStringRef(std::exchange(out, nullptr));
		ErrorInterface* error = nullptr;
		CreateErrnoError(error, TARVO_SOURCE_LOCATION, reason);
		return HandOverErrorMove(&error);
	}
	char text[UUID_TEXT_CAPACITY];
	FormatUuidText(bytes, text);
	if (!String::FromCText(out, text))
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	return nullptr;
}

String*& CreateUuidString(String*& out)
{
	static_cast<void>(MakeUuidString(out)); // the caller sees the null String; the thread holds why
	return out;
}

} // namespace tarvo
