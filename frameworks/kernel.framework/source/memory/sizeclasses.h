// The slot allocator's size classes, computed at compile time from the
// system allocator's overhead.
#pragma once

#include "memory/systemallocator.h"

namespace tarvo
{

struct SizeClass
{
	Int slotSize;
	Int slotCount;
};

struct SizeClassTable
{
	static constexpr Int LIST_COUNT = 64;
	static constexpr UInt8 UNASSIGNED = 255;

	Int headerSize = 0;
	Int smallLimit = 0;
	Int pageRest = 0;
	UInt8 smallClassIndex[256]{};
	UInt8 largeClassIndex[256]{};
	// Slot size 0: the list serves no class.
	SizeClass classes[LIST_COUNT]{};
	Int classCount = 0;
	Int largestSlotBlock = 0;
};

constexpr Int RoundDown(Int value, Int multiple)
{
	return value / multiple * multiple;
}

constexpr Int RoundUp(Int value, Int multiple)
{
	return (value + multiple - 1) / multiple * multiple;
}

constexpr SizeClassTable ComputeSizeClasses(Int overhead)
{
	SizeClassTable table;
	const Int H = RoundDown(RoundDown((overhead + 143) / 4, 16) + 63, 64);
	const Int B = RoundDown(2047 - H, 256);
	const Int P = RoundDown(overhead + 143, 64);
	table.headerSize = H;
	table.smallLimit = B;
	table.pageRest = P;
	for (Int i = 0; i < 256; ++i)
	{
		table.smallClassIndex[i] = SizeClassTable::UNASSIGNED;
		table.largeClassIndex[i] = SizeClassTable::UNASSIGNED;
	}
	constexpr Int SLOT_BYTES_CAP = 262144;
	Int e = 16;
	Int g = 8;
	Int f = 10240;
	Int largest = 0;
	for (Int i = 0; i < SizeClassTable::LIST_COUNT; ++i)
	{
		const Int mask = e < 31 ? 15 : e < 63 ? 31 : 63;
		const Int t = RoundUp(e + g, mask + 1);
		if (t > 65536)
			break;
		Int u = 0;
		if (t > B)
		{
			const Int p = t / 256 < 255 ? t / 256 : 255;
			e = p * 256;
			if (table.largeClassIndex[p] != SizeClassTable::UNASSIGNED)
			{
				e += 256;
				continue;
			}
			table.largeClassIndex[p] = UInt8(i);
			u = e - H;
		}
		else
		{
			const Int p = t / 8;
			e = p * 8;
			if (table.smallClassIndex[p] != SizeClassTable::UNASSIGNED)
			{
				e += 8;
				continue;
			}
			table.smallClassIndex[p] = UInt8(i);
			u = e;
		}
		Int v = f * u;
		if (v > SLOT_BYTES_CAP)
			v = SLOT_BYTES_CAP - SLOT_BYTES_CAP % u;
		if (u <= B)
		{
			v = RoundUp(v, 4096) - P;
			v = v / u * u;
		}
		const Int count = v / u < 4 ? 4 : v / u;
		table.classes[i] = {u, count};
		table.classCount = i + 1;
		if (u > largest)
			largest = u;
		// Larger slots: wider steps and fewer slots per container.
		constexpr struct
		{
			Int from;
			Int slotCap; // 0: unchanged
			Int step;
		} STEPS[] = {{8192, 0, 4096}, {4096, 0, 2048}, {2048, 32, 1024}, {1024, 64, 256}, {512, 256, 128}, {128, 512, 64},
			{64, 1024, 32}, {32, 0, 16}};
		for (const auto& step : STEPS)
			if (e >= step.from)
			{
				if (step.slotCap != 0 && f > step.slotCap)
					f = step.slotCap;
				g = step.step;
				break;
			}
	}
	// Small requests are classed by the small index.
	for (Int p = 0; p <= (2047 - H) / 256; ++p)
		table.largeClassIndex[p] = 0;
	for (Int p = 254; p > (2047 - H) / 256; --p)
		if (table.largeClassIndex[p] == SizeClassTable::UNASSIGNED)
			table.largeClassIndex[p] = table.largeClassIndex[p + 1];
	const Int firstLarge = (2047 - H) / 256 + 1;
	if (table.smallClassIndex[255] == SizeClassTable::UNASSIGNED)
		table.smallClassIndex[255] = table.largeClassIndex[firstLarge];
	for (Int p = 254; p >= 0; --p)
		if (table.smallClassIndex[p] == SizeClassTable::UNASSIGNED)
			table.smallClassIndex[p] = table.smallClassIndex[p + 1];
	table.largestSlotBlock = largest - 16;
	return table;
}

inline constexpr SizeClassTable sizeClasses = ComputeSizeClasses(GetOverhead());

// The class of a request of at most largestSlotBlock bytes.
constexpr Int SizeClassOf(Int size)
{
	const Int large = sizeClasses.largeClassIndex[(size + sizeClasses.headerSize + 271) / 256];
	return large != 0 ? large : sizeClasses.smallClassIndex[((size + 23) / 8) % 256];
}

// Every class boundary is a multiple of 16 bytes, so one byte per 16 bytes
// of request names the class: a single load on every allocation.
struct DirectClassTable
{
	static constexpr Int STEP = 16;
	UInt8 classOf[sizeClasses.largestSlotBlock / STEP + 2]{};
};

constexpr DirectClassTable ComputeDirectClasses()
{
	DirectClassTable table;
	for (Int size = 0; size <= sizeClasses.largestSlotBlock; size += DirectClassTable::STEP)
		table.classOf[(size + DirectClassTable::STEP - 1) / DirectClassTable::STEP] = UInt8(SizeClassOf(size));
	return table;
}

inline constexpr DirectClassTable directClasses = ComputeDirectClasses();

// SizeClassOf through the direct table. Unsigned, as the size is never
// negative here: the index is an add and a shift.
constexpr Int DirectSizeClassOf(Int size)
{
	return directClasses.classOf[(UInt(size) + DirectClassTable::STEP - 1) / DirectClassTable::STEP];
}

constexpr Bool DirectClassesMatch()
{
	for (Int size = 0; size <= sizeClasses.largestSlotBlock; ++size)
		if (DirectSizeClassOf(size) != SizeClassOf(size))
			return false;
	return true;
}

static_assert(DirectClassesMatch(), "a class boundary is no multiple of the direct table's step");

// The classes as they are meant to be: {slot size, slots per container}.
namespace sizeclasscheck
{
inline constexpr SizeClass EXPECTED[] = {{32, 8186}, {64, 4093}, {128, 1022}, {192, 511}, {256, 511}, {320, 511}, {384, 511},
	{448, 511}, {512, 511}, {640, 255}, {768, 255}, {896, 255}, {1024, 255}, {1280, 63}, {1536, 63}, {1792, 63}, {1984, 64},
	{3008, 32}, {4032, 32}, {6080, 32}, {8128, 32}, {12224, 21}, {16320, 16}, {20416, 12}, {24512, 10}, {28608, 9}, {32704, 8},
	{36800, 7}, {40896, 6}, {44992, 5}, {49088, 5}, {53184, 4}, {57280, 4}, {61376, 4}, {65216, 4}};

constexpr Bool Matches()
{
	if (sizeClasses.classCount != Int(sizeof(EXPECTED) / sizeof(EXPECTED[0])))
		return false;
	for (Int i = 0; i < sizeClasses.classCount; ++i)
		if (sizeClasses.classes[i].slotSize != EXPECTED[i].slotSize || sizeClasses.classes[i].slotCount != EXPECTED[i].slotCount)
			return false;
	return sizeClasses.largestSlotBlock == 65200;
}
} // namespace sizeclasscheck

static_assert(sizeclasscheck::Matches(), "the size classes drifted from their table");

} // namespace tarvo
