/*
 * Computes CRC-32C over a byte range from lookup tables and, on each call, chooses between that
 * and the SSE4.2 routine. The tables are built at compile time, so they are ready before start-up
 * code runs. Both ways take and return the complemented value, so one can continue what the other
 * began.
 */
#include "sys_linux/crc32c.h"

#include <array>
#include <cstring>

#include "tarvo/cpuid.h"

namespace tarvo
{

namespace
{

constexpr UInt32 POLYNOMIAL = 0x82F63B78;

// Slicing by eight: table k gives the effect of a byte followed by k zero bytes.
using SliceTables = std::array<std::array<UInt32, 256>, 8>;

constexpr SliceTables MakeSliceTables()
{
	SliceTables tables{};
	for (UInt32 byte = 0; byte < 256; ++byte)
	{
		UInt32 crc = byte;
		for (int bit = 0; bit < 8; ++bit)
			crc = (crc >> 1) ^ ((crc & 1) ? POLYNOMIAL : 0);
		tables[0][byte] = crc;
	}
	for (size_t k = 1; k < 8; ++k)
		for (size_t byte = 0; byte < 256; ++byte)
			tables[k][byte] = (tables[k - 1][byte] >> 8) ^ tables[0][tables[k - 1][byte] & 0xFF];
	return tables;
}

constexpr SliceTables sliceTables = MakeSliceTables();

} // namespace

UInt32 ExtendCrc32cTable(UInt32 crc, const void* data, Int size)
{
	const auto* bytes = static_cast<const UInt8*>(data);
	crc = ~crc;
	for (; size >= 8; size -= 8, bytes += 8)
	{
		UInt32 low = 0;
		UInt32 high = 0;
		std::memcpy(&low, bytes, 4);
		std::memcpy(&high, bytes + 4, 4);
		// The running value spans four bytes, so it mixes only with the first four. The first byte
		// has seven more after it, hence table 7; the last has none, hence table 0.
		low ^= crc;
		crc = sliceTables[7][low & 0xFF] ^ sliceTables[6][(low >> 8) & 0xFF] ^ sliceTables[5][(low >> 16) & 0xFF] ^ sliceTables[4][low >> 24] ^
			sliceTables[3][high & 0xFF] ^ sliceTables[2][(high >> 8) & 0xFF] ^ sliceTables[1][(high >> 16) & 0xFF] ^ sliceTables[0][high >> 24];
	}
	for (; size > 0; --size, ++bytes)
		crc = (crc >> 8) ^ sliceTables[0][(crc ^ *bytes) & 0xFF];
	return ~crc;
}

UInt32 ExtendCrc32c(UInt32 crc, const void* data, Int size)
{
	return cpuFeatureFlags.sse42 ? ExtendCrc32cHardware(crc, data, size) : ExtendCrc32cTable(crc, data, size);
}

} // namespace tarvo
