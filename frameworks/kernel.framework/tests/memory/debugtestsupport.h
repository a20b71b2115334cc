// Fixtures of the debug allocator's tests: a slot allocator that records
// what the debug allocator asks of it, a debug allocator over it in a process
// started in the model "debug", and fixture locations.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "memory/allocationfailure.h"
#include "memory/debugallocator.h"
#include "memory/memorytestsupport.h"
#include "memory/slotallocator.h"

namespace tarvo::test
{

// Records the size of the last request and checks, on every free, that the
// data it hands back was filled.
class RecordingInner : public SlotAllocator
{
public:
	RecordingInner() : SlotAllocator(true, false, &GetGlobalSlotAllocator()) {}

	void* Alloc(Int size, Bool clear, const SourceLocation* location) override
	{
		lastRequest = size;
		return SlotAllocator::Alloc(size, clear, location);
	}
	void Free(void* block) override
	{
		++frees;
		const auto* debugBlock = static_cast<DebugBlock*>(block);
		const auto* data = reinterpret_cast<const UInt8*>(debugBlock) + DebugBlock::HEADER_SIZE;
		freedFilled = true;
		for (UInt i = 0; i < debugBlock->size; ++i)
			freedFilled = freedFilled && data[i] == 0x6d;
		SlotAllocator::Free(block);
	}

	Int lastRequest = -1;
	Int frees = 0;
	Bool freedFilled = false;
};

// A debug allocator of its own over a recording slot allocator, in a
// process whose memory runs the model "debug".
class DebugAllocatorTest : public ::testing::Test
{
protected:
	static void SetUpTestSuite() { StartMemoryWithoutTick(true); }
	void TearDown() override
	{
		g_makeAllocationsFail = 0;
		g_memoryBacktrace = false;
		DisarmAllocationFailure();
	}

	RecordingInner inner;
	DebugAllocator allocator{&inner, true, true};
};

inline constexpr SourceLocation PLAIN_LOCATION{"fixture/plain.cpp", 42, nullptr};
inline constexpr SourceLocation TYPED_LOCATION{"fixture/typed.cpp", 43, "[T = tarvo.Foo]"};

// The lines of a printed text.
inline std::vector<std::string> SplitLines(const std::string& text)
{
	std::vector<std::string> lines;
	std::istringstream stream(text);
	for (std::string line; std::getline(stream, line);)
		lines.push_back(line);
	return lines;
}

// Every line is the critical line of one of the texts, in order, reported by `file`.
inline void ExpectStops(const std::string& output, const std::vector<std::string>& texts, const std::string& file)
{
	const std::vector<std::string> lines = SplitLines(output);
	ASSERT_EQ(lines.size(), texts.size()) << output;
	for (size_t i = 0; i < texts.size(); ++i)
		EXPECT_TRUE(IsCriticalLine(lines[i] + "\n", texts[i], file)) << lines[i];
}

} // namespace tarvo::test
