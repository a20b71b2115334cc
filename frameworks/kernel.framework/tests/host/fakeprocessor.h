// An injected processor for the CPUID readers: the leaves a test sets, zeros
// for any other, and a settable XCR0.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <map>

#include "implementation/host/cpuid_internal.h"

namespace tarvo::testing
{

using Registers = std::array<UInt32, 4>;

// The injected processor: leaves it answers (any other leaf gives zeros).
struct FakeProcessor
{
	std::map<UInt32, Registers> leaves;
	UInt xcr0 = 6;
	int xgetbvCalls = 0;
};

inline FakeProcessor* fake = nullptr;

inline void FakeCpuId(UInt32 leaf, UInt32 subleaf, UInt32 (&registers)[4])
{
	EXPECT_EQ(subleaf, 0u);
	const auto found = fake->leaves.find(leaf);
	const Registers answer = found == fake->leaves.end() ? Registers{} : found->second;
	std::copy(answer.begin(), answer.end(), registers);
}

inline UInt FakeXgetbv()
{
	++fake->xgetbvCalls;
	return fake->xcr0;
}

inline constexpr CpuIdSource FAKE_SOURCE{&FakeCpuId, &FakeXgetbv};

inline UInt32 Word(const char* four)
{
	UInt32 word = 0;
	memcpy(&word, four, 4);
	return word;
}

inline Registers Vendor(const char* text, UInt32 highestLeaf)
{
	return {highestLeaf, Word(text), Word(text + 8), Word(text + 4)};
}

// The brand leaves 0x80000002 to 0x80000004: the text padded with blanks to 48 characters.
inline void SetBrand(FakeProcessor& processor, const char* text)
{
	char brand[48];
	memset(brand, ' ', sizeof(brand));
	memcpy(brand, text, std::min(strlen(text), sizeof(brand)));
	for (UInt32 i = 0; i < 3; ++i)
		processor.leaves[0x80000002u + i] = {Word(brand + 16 * i), Word(brand + 16 * i + 4), Word(brand + 16 * i + 8), Word(brand + 16 * i + 12)};
}

constexpr UInt32 Bits(std::initializer_list<int> bits)
{
	UInt32 word = 0;
	for (int bit : bits)
		word |= UInt32(1) << bit;
	return word;
}

} // namespace tarvo::testing
