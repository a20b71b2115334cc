// Backtraces of debug blocks, the preservation of their texts before the
// module libraries go, and the hand-over of a retiring thread's allocator.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "memory/debugbacktrace.h"
#include "memory/debugtestsupport.h"
#include "sys_linux/symbollookup.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/interfacevalues.h"
#include "tarvo/testkit/memoryhookinstaller.h"

namespace tarvo::test
{
namespace
{

// Addresses passed to RecordingSymbolLookup, in call order. The size before a call is that frame's
// index, so SymbolLookupScope clears the list to make the numbering start at 0.
std::vector<const void*> symbolLookups;

// Names the nth looked-up address "frame<n>" in "lib.so" at offset n; the
// second one has no module.
Bool RecordingSymbolLookup(const void* address, FixedBuffer& symbol, FixedBuffer& module, Int* offset)
{
	EXPECT_EQ(symbol._size, 128);
	EXPECT_EQ(module._size, 256);
	const size_t index = symbolLookups.size();
	symbolLookups.push_back(address);
	snprintf(static_cast<char*>(symbol._address), size_t(symbol._size), "frame%zu", index);
	snprintf(static_cast<char*>(module._address), size_t(module._size), "%s", index == 1 ? "" : "lib.so");
	*offset = Int(index);
	return true;
}

// Puts a symbol lookup into the stack-trace table while it lives.
class SymbolLookupScope
{
public:
	explicit SymbolLookupScope(Bool (*lookup)(const void*, FixedBuffer&, FixedBuffer&, Int*)) : _saved(stackTraceTable)
	{
		stackTraceTable.GetSymbolForAddress = lookup;
		symbolLookups.clear();
	}
	~SymbolLookupScope() { stackTraceTable = _saved; }

private:
	StackTraceTable _saved;
};

// The 16 words after the end marker of an n-byte block.
UInt* AreaOf(void* data, Int n)
{
	// The 64 bytes are the header in front of the data; the data is rounded up to 8 and followed
	// by an 8-byte marker. For n = 10, (10 + 79) & ~7 is 88, so the area starts at data + 24; for
	// n = 40 it is 112, giving data + 48.
	return reinterpret_cast<UInt*>(static_cast<char*>(data) - 64 + ((n + 79) & ~Int(7)));
}

TEST_F(DebugAllocatorTest, BacktracesAreRecordedAndSymbolisedOnce)
{
	g_memoryBacktrace = true;
	void* data = allocator.Alloc(10, false, &PLAIN_LOCATION);
	ASSERT_NE(data, nullptr);
	// 88 bytes cover header, data and end marker, as in AreaOf; 128 are the 16 eight-byte words of
	// the backtrace area.
	EXPECT_EQ(inner.lastRequest, 88 + 128);
	const DebugBlock* block = DebugBlock::Of(data);
	EXPECT_EQ(block->lineWord, 42u | (1u << 24));
	EXPECT_EQ(block->file, PLAIN_LOCATION._file);
	UInt* area = AreaOf(data, 10);
	std::vector<const void*> frames;
	// Recorded addresses stand at the front and a zero word ends them. They are copied now because
	// the preservation overwrites word 0.
	while (frames.size() < 16 && area[frames.size()])
		frames.push_back(reinterpret_cast<const void*>(area[frames.size()]));
	ASSERT_GE(frames.size(), 1u);
	ASSERT_LE(frames.size(), 15u);
	for (size_t i = frames.size(); i < 16; ++i)
		EXPECT_EQ(area[i], 0u) << i;
	EXPECT_EQ(GetSymbolisedBacktrace(area), nullptr);

	SymbolLookupScope lookup(&RecordingSymbolLookup);
	allocator.PreserveTexts();
	EXPECT_EQ(symbolLookups, frames);
	std::string expected;
	// A line is a tab, the symbol, the module unless empty and the offset unless zero. So frame 0
	// gives "frame0 lib.so", frame 1 "frame1 1" and frame 2 "frame2 lib.so 2".
	for (size_t i = 0; i < frames.size(); ++i)
		expected += "\tframe" + std::to_string(i) + (i == 1 ? "" : " lib.so") + (i == 0 ? "" : " " + std::to_string(i)) + "\n";
	ASSERT_NE(GetSymbolisedBacktrace(area), nullptr);
	EXPECT_EQ(GetSymbolisedBacktrace(area), expected);
	// Word 0 now points to the text, which replaces the first address. The other words keep theirs
	// with the top bit set, and an unused word becomes just that bit, so a zero no longer ends the
	// list.
	EXPECT_EQ(area[0], reinterpret_cast<UInt>(GetSymbolisedBacktrace(area)));
	for (size_t i = 1; i < 16; ++i)
	{
		EXPECT_EQ(area[i] >> 63, 1u) << i;
		EXPECT_EQ(area[i] & ~(UInt(1) << 63), i < frames.size() ? reinterpret_cast<UInt>(frames[i]) : 0u) << i;
	}
	allocator.PreserveTexts();
	EXPECT_EQ(symbolLookups.size(), frames.size()) << "symbolised once";
	EXPECT_EQ(Capture([&] { allocator.Free(data); }), "");
}

TEST_F(DebugAllocatorTest, AnAreaWithoutProgramCounterStaysEmpty)
{
	const ExtendedSourceLocation location{{"fixture/registers.cpp", 9 | SourceLocation::EXTENDED, nullptr}, nullptr, nullptr, nullptr};
	void* data = allocator.Alloc(40, false, &location.location);
	ASSERT_NE(data, nullptr);
	EXPECT_TRUE(DebugBlock::Of(data)->HasBacktrace()) << "the caller's location asks for the area";
	const UInt* area = AreaOf(data, 40);
	for (Int i = 0; i < 16; ++i)
		EXPECT_EQ(area[i], 0u) << i;
	SymbolLookupScope lookup(&RecordingSymbolLookup);
	allocator.PreserveTexts();
	EXPECT_TRUE(symbolLookups.empty());
	EXPECT_EQ(GetSymbolisedBacktrace(area), nullptr);
	allocator.Free(data);
}

TEST_F(DebugAllocatorTest, TheSymbolsNameTheAllocatingCode)
{
	g_memoryBacktrace = true;
	void* data = allocator.Alloc(10, false, &PLAIN_LOCATION);
	SymbolLookupScope lookup(&GetSymbolForAddress);
	allocator.PreserveTexts();
	const char* text = GetSymbolisedBacktrace(AreaOf(data, 10));
	ASSERT_NE(text, nullptr);
	// Matches one frame by part of its line, since the frames around it and the offset can vary.
	// The trailing space shows that an offset follows the module.
	EXPECT_NE(std::string(text).find("TheSymbolsNameTheAllocatingCode_Test::TestBody() kernel_memory_alone_tests "), std::string::npos) << text;
	allocator.Free(data);
}

TEST_F(DebugAllocatorTest, PreservedBlocksHoldCopiesOfTheirTexts)
{
	char fileA[] = "module/a.cpp";
	char fileB[] = "module/b.cpp";
	char typeText[] = "new [T = tarvo.Foo] here";
	const SourceLocation first{fileA, 1, typeText};
	const SourceLocation second{fileA, 2, typeText};
	const SourceLocation third{fileB, 3, nullptr};
	void* x = allocator.Alloc(8, false, &first);
	void* y = allocator.Alloc(8, false, &second);
	void* z = allocator.Alloc(8, false, &third);
	EXPECT_FALSE(AreDebugTextsPreserved());
	allocator.PreserveTexts();
	EXPECT_TRUE(AreDebugTextsPreserved());
	// The module's texts go; the blocks keep theirs.
	memset(fileA, '#', sizeof(fileA) - 1);
	memset(fileB, '#', sizeof(fileB) - 1);
	memset(typeText, '#', sizeof(typeText) - 1);
	EXPECT_STREQ(DebugBlock::Of(x)->file, "module/a.cpp");
	// Compares pointers, not characters: x and y came from the same file, so they must share one
	// copy.
	EXPECT_EQ(DebugBlock::Of(x)->file, DebugBlock::Of(y)->file) << "one copy for one file";
	EXPECT_STREQ(DebugBlock::Of(z)->file, "module/b.cpp");
	EXPECT_STREQ(DebugBlock::Of(x)->GetTypeText(), "tarvo.Foo");
	EXPECT_EQ(DebugBlock::Of(x)->GetTypeText(), DebugBlock::Of(y)->GetTypeText());
	EXPECT_EQ(DebugBlock::Of(z)->GetTypeText(), nullptr);

	// Blocks made from now on get copies at once.
	char fileC[] = "module/c.cpp";
	char laterType[] = "[T = tarvo::Later]";
	const SourceLocation later{fileC, 4, laterType};
	// No second PreserveTexts follows, so this allocation itself must copy both texts before they
	// are overwritten.
	void* w = allocator.Alloc(100, false, &later);
	memset(fileC, '#', sizeof(fileC) - 1);
	memset(laterType, '#', sizeof(laterType) - 1);
	EXPECT_STREQ(DebugBlock::Of(w)->file, "module/c.cpp");
	EXPECT_STREQ(DebugBlock::Of(w)->GetTypeText(), "tarvo::Later");
	EXPECT_EQ(Capture([&] {
		for (void* block : {x, y, z, w})
			allocator.Free(block);
	}),
		"");
}

TEST(DebugLifeCycle, ARetiringThreadHandsItsBlocksAndTextsToTheGlobalAllocator)
{
	StartMemoryWithoutTick(true);
	testkit::MemoryHookInstaller installer;
	HookScope scope;
	memoryServiceHooks.IsForeignThread = [] { return false; };
	auto* global = dynamic_cast<DebugAllocator*>(GetGlobalAllocator());
	ASSERT_NE(global, nullptr);
	PreserveDebugTexts(global);

	std::string file = "thread/made.cpp";
	ThreadAllocator* own = nullptr;
	void* block = nullptr;
	std::thread([&] {
		own = CurrentThreadAllocator();
		// The location is gone when the lambda ends and the file text is overwritten after the
		// join, so the block must not depend on either.
		const SourceLocation location{file.c_str(), 5, "[T = tarvo.Node]"};
		block = systemMethodTable.Alloc(48, &location);
		// Releasing retires the allocator but does not destroy it, which is why it can still be
		// used after the join.
		ReleaseThreadAllocator(own);
	}).join();
	auto* ownDebug = dynamic_cast<DebugAllocator*>(own);
	ASSERT_NE(ownDebug, nullptr);
	EXPECT_NE(own, global);
	EXPECT_NE(ownDebug->GetOwnerThread(), 0u);
	ASSERT_NE(block, nullptr);
	file.assign(file.size(), '#');

	// The retired allocator goes as the end of the allocators destroys it.
	{
		ScopedLock<Spinlock> guard(memoryGlobals.retiredLock);
		ASSERT_EQ(memoryGlobals.retiredCount, 1);
		ASSERT_EQ(memoryGlobals.retiredAllocators[0], own);
		// The entry leaves the list under its lock before the destruction, so no later pass over
		// the list destroys it again. Its memory goes back through the system allocator, hence the
		// explicit destructor call instead of delete.
		memoryGlobals.retiredCount = 0;
		own->~ThreadAllocator();
		GetStaticSystemAllocator().Free(own);
	}
	EXPECT_STREQ(DebugBlock::Of(block)->file, "thread/made.cpp");
	EXPECT_STREQ(DebugBlock::Of(block)->GetTypeText(), "tarvo.Node");
	struct Search
	{
		// The inner allocator knows the block by its start, header included, so the search uses
		// the DebugBlock address and not the one the caller got.
		const void* start;
		Bool found;
	} search{DebugBlock::Of(block), false};
	global->GetInner()->EnumerateBlocks(
		[](void* userData, void* start, Int, Bool) {
			auto* s = static_cast<Search*>(userData);
			s->found = s->found || start == s->start;
		},
		&search);
	EXPECT_TRUE(search.found) << "the block now lies in the global allocator's containers";
	EXPECT_EQ(Capture([&] { systemMethodTable.Free(block); }), "");
}

} // namespace
} // namespace tarvo::test
