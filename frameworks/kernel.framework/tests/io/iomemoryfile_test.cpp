// Memory files on the test allocator: bytes against a plain vector under
// random writes, resizes and attaches, the release callback on every path
// that lets go of a block, and failed allocations that lose nothing.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "implementation/io/iomemoryfile.h"
#include "io/urlfixture.h"

namespace tarvo
{
namespace
{

namespace MemoryFile = IoMemoryFileImpl;

// The blocks one callback was called with.
struct ReleaseLog
{
	// Addresses in the order of the calls; the same block twice would mean that it was released
	// twice.
	std::vector<const void*> _blocks;
};

// The callback keeps a reference to the log, so the log must outlive every file that holds the
// callback.
DelegateBase Recorder(ReleaseLog& log)
{
	return MemoryReleaseDelegate::Make([&log](const ValueBlock& block) { log._blocks.push_back(block._first); });
}

// Records its own destruction, so a callback that was dropped unused shows.
struct DestroyCounter
{
	// Null once the object has been moved from, so that only the last holder counts.
	Int* _destroyed;
	ReleaseLog* _log;
	DestroyCounter(Int* destroyed, ReleaseLog* log) : _destroyed(destroyed), _log(log) {}
	// Building the delegate may move this object several times. Each move takes the counter along,
	// so the whole chain adds one and not one per temporary. Declaring the move also rules out
	// copies.
	DestroyCounter(DestroyCounter&& other) noexcept : _destroyed(other._destroyed), _log(other._log) { other._destroyed = nullptr; }
	~DestroyCounter()
	{
		if (_destroyed)
			++*_destroyed;
	}
	void operator()(const ValueBlock& block) const { _log->_blocks.push_back(block._first); }
};

// The tests call the memory file functions directly and compare sizes, bytes and errors. Files
// made through New are owned by the fixture, which releases what is left at the end; a test that
// releases a file itself must set its slot to null.
class IoMemoryFileTest : public testing::UrlFixture
{
protected:
	// The old table is copied before the constructor body fills the global one, so the destructor
	// can restore it.
	IoMemoryFileTest() : _savedTable(ioMemoryInterfaceTable) { FillIoMemoryTable(ioMemoryInterfaceTable); }

	// The fixture checks afterwards that no block is left.
	~IoMemoryFileTest() override
	{
		// Files are released while the table they were made under is still in place. Null slots
		// belong to files already released or never allocated.
		for (IoMemoryObject* memory : _files)
			if (memory)
				ReleaseIoMemoryRef(memory);
		ioMemoryInterfaceTable = _savedTable;
	}

	// The file is always the last slot, even when allocation failed, and a test may rely on that
	// to clear it.
	IoMemoryObject* New()
	{
		IoMemoryObject* memory = MemoryFile::Alloc(TARVO_SOURCE_LOCATION);
		_files.push_back(memory);
		return memory;
	}

	// The file's bytes as GetBytePointer sees them, and the zero byte after them.
	static std::vector<UInt8> Bytes(IoMemoryObject* memory)
	{
		// A pointer is asked for per byte, since the bytes of one file can lie in several blocks.
		// The position equal to the size is already out of range and must give the zero byte.
		std::vector<UInt8> bytes;
		for (Int p = 0; p < MemoryFile::GetSize(memory); ++p)
			bytes.push_back(*MemoryFile::GetBytePointer(memory, p));
		EXPECT_EQ(*MemoryFile::GetBytePointer(memory, MemoryFile::GetSize(memory)), 0);
		return bytes;
	}

	// Steps of 7 that wrap at 256: from 100 come 100, 107, 114 and so on, and the 24th byte is 261
	// - 256 = 5. Neighbouring bytes differ, so a shifted copy by one shows.
	static std::vector<UInt8> Pattern(Int count, UInt8 start)
	{
		std::vector<UInt8> bytes(static_cast<size_t>(count));
		for (Int i = 0; i < count; ++i)
			bytes[size_t(i)] = UInt8(start + i * 7);
		return bytes;
	}

	IoMemoryInterfaceTable _savedTable;
	std::vector<IoMemoryObject*> _files;
};

TEST_F(IoMemoryFileTest, ANewFileIsEmptyAndWritableAndPointsAtTheZeroByte)
{
	IoMemoryObject* memory = New();
	ASSERT_NE(memory, nullptr);
	EXPECT_EQ(MemoryFile::GetSize(memory), 0);
	EXPECT_TRUE(MemoryFile::IsWritable(memory));
	// All positions outside the file share this one address, so callers get a readable byte and
	// not null.
	UChar* zero = MemoryFile::GetBytePointer(memory, 0);
	EXPECT_EQ(*zero, 0);
	EXPECT_EQ(MemoryFile::GetBytePointer(memory, -1), zero) << "a negative position is out of range";
	EXPECT_EQ(MemoryFile::GetBytePointer(memory, 5), zero);
}

TEST_F(IoMemoryFileTest, WritesOverwriteFillGapsAndAppend)
{
	// Each row has the bytes present first, the write, and the expected size. "Over the end"
	// writes 8 bytes at 4, giving 4 + 8 = 12; "a gap" writes 4 at 10 into an empty file, giving
	// 14.
	const struct
	{
		const char* _name;
		Int _initial;
		Int _position;
		Int _count;
		Int _size;
	} cases[] = {
		{"3000 bytes into an empty file", 0, 0, 3000, 3000},
		{"a gap of 10 zero bytes", 0, 10, 4, 14},
		{"over the end of 6 bytes", 6, 4, 8, 12},
		{"in place", 10, 2, 4, 10},
		{"appended with -1", 6, -1, 5, 11},
		{"across a block edge", 1020, 1000, 100, 1100},
		{"a gap across blocks", 10, 2500, 3, 2503},
		{"nothing beyond the end still extends", 5, 9, 0, 9},
	};
	for (const auto& c : cases)
	{
		IoMemoryObject* memory = New();
		std::vector<UInt8> expected = Pattern(c._initial, 1);
		ASSERT_EQ(MemoryFile::Write(memory, 0, expected.data(), c._initial), nullptr) << c._name;
		const std::vector<UInt8> data = Pattern(c._count, 100);
		// Position -1 stands for the end: with 6 bytes present and 5 written, the size becomes 11.
		const Int at = c._position < 0 ? c._initial : c._position;
		// The model must grow before the copy, or the target would lie beyond its end. Growing
		// fills with zeros, just as the file must fill a gap, and a write of 0 bytes at 9 still
		// makes the size 9.
		if (Int(expected.size()) < at + c._count)
			expected.resize(size_t(at + c._count));
		std::copy(data.begin(), data.end(), expected.begin() + at);
		EXPECT_EQ(MemoryFile::Write(memory, c._position, data.data(), c._count), nullptr) << c._name;
		EXPECT_EQ(MemoryFile::GetSize(memory), c._size) << c._name;
		EXPECT_EQ(Bytes(memory), expected) << c._name;
	}
}

TEST_F(IoMemoryFileTest, ReadsCopyWithinTheFileAndCountWithoutADestination)
{
	IoMemoryObject* memory = New();
	const std::vector<UInt8> data = Pattern(2100, 3);
	ASSERT_EQ(MemoryFile::Write(memory, 0, data.data(), 2100), nullptr);
	// The fill value marks bytes that a read must not touch.
	std::vector<UInt8> buffer(3000, 0xEE);
	const Result<Int> across = MemoryFile::Read(memory, 1000, buffer.data(), 1050);
	EXPECT_EQ(across._error, nullptr);
	EXPECT_EQ(across._value, 1050);
	EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 1050, data.begin() + 1000));
	EXPECT_EQ(buffer[1050], 0xEE) << "nothing beyond the count";
	// Ten bytes remain after 2090 of 2100, so a plain read returns 10 of the 50 without an error.
	const Result<Int> shortRead = MemoryFile::Read(memory, 2090, buffer.data(), 50);
	EXPECT_EQ(shortRead._value, 10);
	// Reading exactly at the end gives 0 bytes and no error; only a position beyond the end is
	// refused, as checked last.
	EXPECT_EQ(MemoryFile::Read(memory, 2100, buffer.data(), 4)._value, 0) << "at the end";
	EXPECT_EQ(MemoryFile::Read(memory, 2100, buffer.data(), 4)._error, nullptr);
	EXPECT_EQ(MemoryFile::Read(memory, 5, nullptr, 7)._value, 7) << "a null destination still counts";
	EXPECT_EQ(MemoryFile::ReadExactly(memory, 7, buffer.data(), 3), nullptr);
	EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 3, data.begin() + 7));

	std::fill(buffer.begin(), buffer.end(), 0xEE);
	// The smallest Int is included because the size minus that position would overflow, so the
	// sign has to be tested before any such subtraction.
	for (const Int position : {Int(-1), Int(-2000), INT64_MIN})
	{
		const Result<Int> before = MemoryFile::Read(memory, position, buffer.data(), 10);
		EXPECT_NE(before._error, nullptr) << "position " << position;
		EXPECT_EQ(before._value, 0);
		EXPECT_NE(MemoryFile::ReadExactly(memory, position, buffer.data(), 10), nullptr);
	}
	EXPECT_EQ(buffer[0], 0xEE) << "nothing from before the file";
	const Result<Int> beyond = MemoryFile::Read(memory, 2200, buffer.data(), 4);
	EXPECT_NE(beyond._error, nullptr);
	EXPECT_EQ(beyond._value, 0);
}

TEST_F(IoMemoryFileTest, FailuresHaveTheirKindAndMessage)
{
	// Static, so the block outlives the file, which only refers to it and is released after the
	// test body.
	static const UInt8 block[5] = {1, 2, 3, 4, 5};
	IoMemoryObject* file = New();
	const std::vector<UInt8> data = Pattern(10, 1);
	ASSERT_EQ(MemoryFile::Write(file, 0, data.data(), 10), nullptr);
	IoMemoryObject* readOnly = New();
	ASSERT_EQ(MemoryFile::AttachReadOnlyMemory(readOnly, {block, 5}, DelegateBase()), nullptr);
	using Run = ErrorMarker (*)(IoMemoryObject* file, IoMemoryObject* readOnly);
	// Static, so the lambdas below can use it without a capture; with a capture they would not
	// convert to function pointers.
	static UInt8 buffer[8];
	// The numbers follow from a file of 10 bytes: at 15 there are 10 - 15 = -5 left, at 10 there
	// are 0 of 4, and at 8 there are 2 of 4.
	const struct
	{
		const char* _name;
		Run _run;
		const char* _kind;
		const char* _message;
	} cases[] = {
		{"read beyond the end", [](IoMemoryObject* f, IoMemoryObject*) { return MemoryFile::Read(f, 15, buffer, 4)._error; }, "Io", "Not enough data (-5)."},
		{"exact read at the end", [](IoMemoryObject* f, IoMemoryObject*) { return MemoryFile::ReadExactly(f, 10, buffer, 4); }, "Io",
			"The requested number of bytes could not be read (0 of 4)."},
		{"short exact read", [](IoMemoryObject* f, IoMemoryObject*) { return MemoryFile::ReadExactly(f, 8, buffer, 4); }, "Io",
			"The requested number of bytes could not be read (2 of 4)."},
		{"read before the start", [](IoMemoryObject* f, IoMemoryObject*) { return MemoryFile::Read(f, -3, buffer, 4)._error; }, "IllegalArgument",
			"Negative memory file position."},
		{"write to a block", [](IoMemoryObject*, IoMemoryObject* r) { return MemoryFile::Write(r, 0, buffer, 1); }, "IllegalState",
			"cannot write to read-only buffer."},
	};
	for (const auto& c : cases)
	{
		// Cleared for each case, so a message left by the one before cannot match.
		lastMessage.clear();
		const ErrorMarker error = c._run(file, readOnly);
		ASSERT_NE(error, nullptr) << c._name;
		EXPECT_EQ(KindOf(error), c._kind) << c._name;
		EXPECT_EQ(lastMessage, c._message) << c._name;
	}
}

TEST_F(IoMemoryFileTest, TheReleaseCallbackRunsOnceOnEveryPathThatLetsGoOfABlock)
{
	static const UInt8 first[5] = {1, 2, 3, 4, 5};
	static const UInt8 second[3] = {7, 8, 9};
	struct Case
	{
		const char* _name;
		// Takes the pointer by reference, because the last release has to set it to null for the
		// code that follows.
		void (*_letGo)(IoMemoryObject*& memory);
	} cases[] = {
		{"last release", [](IoMemoryObject*& memory) {
			 ReleaseIoMemoryRef(memory);
			 memory = nullptr;
		 }},
		{"made writable", [](IoMemoryObject*& memory) { EXPECT_EQ(MemoryFile::InitWritableMemory(memory, 100), nullptr); }},
		{"another block", [](IoMemoryObject*& memory) {
			 EXPECT_EQ(MemoryFile::AttachReadOnlyMemory(memory, {second, 3}, DelegateBase()), nullptr);
			 EXPECT_EQ(MemoryFile::GetSize(memory), 3);
		 }},
	};
	for (const Case& c : cases)
	{
		IoMemoryObject* memory = New();
		ReleaseLog log;
		ASSERT_EQ(MemoryFile::AttachReadOnlyMemory(memory, {first, 5}, Recorder(log)), nullptr);
		EXPECT_FALSE(MemoryFile::IsWritable(memory)) << c._name;
		EXPECT_EQ(MemoryFile::GetSize(memory), 5) << c._name;
		EXPECT_EQ(*MemoryFile::GetBytePointer(memory, 4), 5) << c._name;
		// A refused write must keep the block attached, so the log is still empty after it.
		EXPECT_NE(MemoryFile::Write(memory, 0, second, 1), nullptr) << c._name;
		EXPECT_TRUE(log._blocks.empty()) << c._name;
		c._letGo(memory);
		// The slot follows the pointer, or the fixture would release a file that is already gone.
		_files.back() = memory;
		EXPECT_EQ(log._blocks, std::vector<const void*>{first}) << c._name;
		// In two of the cases the file outlives the block. Its own release must not run the old
		// callback a second time.
		if (memory)
		{
			ReleaseIoMemoryRef(memory);
			_files.back() = nullptr;
		}
		EXPECT_EQ(log._blocks.size(), 1u) << c._name << ": never twice";
	}
}

TEST_F(IoMemoryFileTest, MakingAReadOnlyFileWritableGivesZeroBytesOrKeepsTheHead)
{
	static const UInt8 block[5] = {1, 2, 3, 4, 5};
	IoMemoryObject* memory = New();
	ASSERT_EQ(MemoryFile::AttachReadOnlyMemory(memory, {block, 5}, DelegateBase()), nullptr);
	// A read-only block is dropped, not converted: all 100 bytes are zero, and none of 1 to 5
	// remains.
	ASSERT_EQ(MemoryFile::InitWritableMemory(memory, 100), nullptr);
	EXPECT_TRUE(MemoryFile::IsWritable(memory));
	EXPECT_EQ(Bytes(memory), std::vector<UInt8>(100, 0)) << "the block is not copied";

	IoMemoryObject* other = New();
	const std::vector<UInt8> data = Pattern(20, 9);
	ASSERT_EQ(MemoryFile::Write(other, 0, data.data(), 20), nullptr);
	// A file that is already writable is resized instead, so shrinking from 20 to 10 keeps the
	// first 10 bytes.
	ASSERT_EQ(MemoryFile::InitWritableMemory(other, 10), nullptr);
	EXPECT_EQ(Bytes(other), std::vector<UInt8>(data.begin(), data.begin() + 10));
}

TEST_F(IoMemoryFileTest, ANullBlockCountsAsNoneAndAnEmptyOneIsReadOnly)
{
	static const UInt8 byte = 1;
	IoMemoryObject* memory = New();
	const std::vector<UInt8> data = Pattern(30, 1);
	ASSERT_EQ(MemoryFile::Write(memory, 0, data.data(), 30), nullptr);
	ReleaseLog log;
	Int destroyed = 0;
	// With a null block the given size of 50 is ignored. The file ends up empty and writable, and
	// the callback is destroyed without being called.
	ASSERT_EQ(MemoryFile::AttachReadOnlyMemory(memory, {nullptr, 50}, MemoryReleaseDelegate::Make(DestroyCounter(&destroyed, &log))), nullptr);
	EXPECT_TRUE(MemoryFile::IsWritable(memory));
	EXPECT_EQ(MemoryFile::GetSize(memory), 0) << "attaching dropped the own bytes";
	EXPECT_EQ(MemoryFile::Write(memory, 0, data.data(), 3), nullptr);
	// A real address with size 0 does count as a block: the file is empty but read-only. The
	// address, not the size, decides.
	ASSERT_EQ(MemoryFile::AttachReadOnlyMemory(memory, {&byte, 0}, DelegateBase()), nullptr);
	EXPECT_TRUE(log._blocks.empty()) << "a null block is never handed back";
	EXPECT_EQ(destroyed, 1) << "its callback is destroyed";
	EXPECT_FALSE(MemoryFile::IsWritable(memory));
	EXPECT_EQ(MemoryFile::GetSize(memory), 0);
	EXPECT_EQ(MemoryFile::Read(memory, 0, nullptr, 4)._value, 0);
}

TEST_F(IoMemoryFileTest, RandomOperationsMatchAVector)
{
	// A fixed seed repeats the same operations on each run with the same standard library, so a
	// reported step can be reached again.
	std::mt19937 random(20261215);
	std::vector<UInt8> model;
	// Storage of the attached block. The file does not copy it, so it is declared outside the
	// loop.
	std::vector<UInt8> readOnly;
	Bool attached = false;
	// The number of callback calls expected so far, compared with the log after the operations.
	Int releases = 0;
	ReleaseLog log;
	IoMemoryObject* memory = New();
	// Both limits are included, so pick(19) gives 0 to 19: 12 of the 20 values write, 3 resize, 1
	// attaches and 4 read.
	auto pick = [&random](Int limit) { return Int(std::uniform_int_distribution<int64_t>(0, limit)(random)); };
	for (int step = 0; step < 600; ++step)
	{
		const Int size = Int(model.size());
		const Int kind = pick(19);
		if (kind < 12)
		{
			// Writes in place, across block edges, over the end, with gaps and appends.
			const Int position = kind == 0 ? -1 : (kind < 3 ? size + pick(1500) : pick(size + 10));
			const std::vector<UInt8> data = Pattern(pick(kind < 9 ? 300 : 2500), UInt8(step));
			const ErrorMarker error = MemoryFile::Write(memory, position, data.data(), Int(data.size()));
			// While a block is attached each write must fail, even one of no bytes, and the model
			// stays as it is.
			if (attached)
			{
				EXPECT_NE(error, nullptr);
				continue;
			}
			ASSERT_EQ(error, nullptr) << "step " << step;
			const Int at = position < 0 ? size : position;
			if (Int(model.size()) < at + Int(data.size()))
				model.resize(size_t(at + Int(data.size())));
			std::copy(data.begin(), data.end(), model.begin() + at);
		}
		else if (kind < 15)
		{
			const Int newSize = pick(size + 3000);
			ASSERT_EQ(MemoryFile::InitWritableMemory(memory, newSize), nullptr);
			// Leaving an attached block runs its callback and loses its bytes. The model is
			// emptied first, so that the resize gives only zeros; without a block it keeps the
			// head.
			if (attached)
			{
				++releases;
				model.clear();
			}
			attached = false;
			model.resize(size_t(newSize));
		}
		else if (kind < 16)
		{
			// Attaching lets go of the former block, even if the new one turns out to be none.
			if (attached)
				++releases;
			readOnly = Pattern(pick(2000), UInt8(step));
			// An empty vector may have no storage: that attaches no block.
			attached = !readOnly.empty();
			ASSERT_EQ(MemoryFile::AttachReadOnlyMemory(memory, {readOnly.empty() ? nullptr : readOnly.data(), Int(readOnly.size())}, Recorder(log)),
				nullptr);
			model = readOnly;
		}
		else
		{
			const Int position = pick(size);
			const Int count = pick(size - position + 20);
			// One byte more than the count, so the byte after the copied ones exists even when the
			// read is complete.
			std::vector<UInt8> buffer(size_t(count) + 1, 0xAB);
			const Result<Int> read = MemoryFile::Read(memory, position, buffer.data(), count);
			ASSERT_EQ(read._error, nullptr);
			// With size 100, position 90 and count 25, only 10 bytes may arrive, and the eleventh
			// must keep its fill value.
			const Int expected = std::min(count, size - position);
			ASSERT_EQ(read._value, expected);
			ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + expected, model.begin() + position)) << "step " << step;
			ASSERT_EQ(buffer[size_t(expected)], 0xAB);
		}
		ASSERT_EQ(MemoryFile::GetSize(memory), Int(model.size())) << "step " << step;
		ASSERT_EQ(MemoryFile::IsWritable(memory), !attached);
		ASSERT_EQ(Int(log._blocks.size()), releases);
		// The full comparison needs a pointer call per byte, so it runs only on steps divisible by
		// 25 and once more after the loop.
		if (step % 25 == 0)
		{
			ASSERT_EQ(Bytes(memory), model) << "step " << step;
		}
	}
	EXPECT_EQ(Bytes(memory), model);
}

TEST_F(IoMemoryFileTest, FailedGrowthKeepsWhatWasWrittenAndReportsIt)
{
	IoMemoryObject* memory = New();
	const std::vector<UInt8> head = Pattern(1000, 1);
	ASSERT_EQ(MemoryFile::Write(memory, 0, head.data(), 1000), nullptr);
	const std::vector<UInt8> data = Pattern(200, 50);
	// With 0 allowed, the very next allocation fails, and so do those after it until the failing
	// is stopped.
	_allocator.FailAllocationsAfter(0);
	// The write covers 900 to 1099 of a 1000-byte file. The first 100 bytes need no new memory and
	// are stored before the failure.
	EXPECT_NE(MemoryFile::Write(memory, 900, data.data(), 200), nullptr) << "the second block cannot be had";
	EXPECT_NE(MemoryFile::Write(memory, 3000, data.data(), 1), nullptr) << "nor the gap";
	EXPECT_NE(MemoryFile::InitWritableMemory(memory, 5000), nullptr);
	// Called directly and not through New, as there is no file to keep.
	EXPECT_EQ(MemoryFile::Alloc(TARVO_SOURCE_LOCATION), nullptr);
	_allocator.StopFailing();
	std::vector<UInt8> expected = head;
	// Only the range 900 to 999 changes, and the size stays 1000: none of the failed calls may
	// leave the file longer or shorter.
	std::copy(data.begin(), data.begin() + 100, expected.begin() + 900);
	EXPECT_EQ(Bytes(memory), expected) << "the bytes written in place stay";
	EXPECT_EQ(MemoryFile::Write(memory, -1, data.data(), 200), nullptr) << "and growth works again";
	// The append starts at 1000, the size after the failures, and adds 200.
	EXPECT_EQ(MemoryFile::GetSize(memory), 1200);
}

} // namespace
} // namespace tarvo
