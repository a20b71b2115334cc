/*
 * Checks the shared block of zero bytes, including its write protection, and the release of a
 * String reference. The release test builds a counted string on the stack and counts calls to a
 * stub in the string table's Free slot.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "tarvo/countedblock.h"
#include "tarvo/staticzeroblock.h"
#include "tarvo/string.h"

namespace tarvo
{
namespace
{

TEST(StaticZeroBlockTest, AlignedZeroBytes)
{
	EXPECT_EQ(reinterpret_cast<uintptr_t>(StaticZeroBlock) % 32, 0u);
	EXPECT_TRUE(std::all_of(StaticZeroBlock, StaticZeroBlock + STATIC_ZERO_BLOCK_SIZE, [](UInt8 byte) { return byte == 0; }));
	// The zero value is a reference into the block itself, not a separate object.
	EXPECT_EQ(static_cast<const void*>(&GetStaticZeroValue<Int>()), StaticZeroBlock);
}

TEST(StaticZeroBlockDeathTest, IsReadOnly)
{
	// The volatile access keeps the store from being optimised away; the write happens in a child
	// process, so the crash does not end the test program.
	EXPECT_DEATH(
		{
			volatile UInt8* block = const_cast<volatile UInt8*>(StaticZeroBlock);
			block[100] = 1;
		},
		"");
}

int frees = 0;
String* freedString = nullptr;

TEST(ReleaseStringRefTest, OnlyTheLastReferenceFrees)
{
	struct
	{
		// Starts with two references of 8 each: the first release leaves 8, the second calls Free.
		alignas(16) CountedBlockHeader header{0, 16};
		char string[16]{};
	} block;
	String* string = reinterpret_cast<String*>(block.string);
	const StringInterfaceTable saved = stringInterfaceTable;
	stringInterfaceTable.Free = [](String* s) {
		++frees;
		freedString = s;
	};
	ReleaseStringRef(string);
	EXPECT_EQ(frees, 0);
	EXPECT_EQ(block.header._countWord, 8u);
	ReleaseStringRef(string);
	stringInterfaceTable = saved;
	EXPECT_EQ(frees, 1);
	EXPECT_EQ(freedString, string);
}

} // namespace
} // namespace tarvo
