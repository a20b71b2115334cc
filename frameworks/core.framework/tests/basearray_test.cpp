/*
 * Checks how BaseArray and its buffered form grow, move, copy and release their elements, and what
 * is left when an allocation fails. The fixture puts a counting system method table under the
 * arrays, so tests can compare allocations and make chosen ones fail. Test objects carry a visible
 * reference count in steps of 8: 8 means one holder, 16 means two, which exposes a move that adds
 * a reference or a copy that forgets one. The element kinds give the typed tests a Make and a
 * Check for the same index, so one test body covers plain references, pairs, notification
 * references and nested arrays.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "countedtestobject.h"
#include "tarvo/basearray.h"
#include "tarvo/id.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo
{
namespace
{

using containertest::CountOf;
using containertest::g_testObjectLog;
using containertest::NewTestObject;
using containertest::TestNotificationRef;
using containertest::TestObject;
using containertest::TestOwner;
using containertest::TestRef;

// The object log is global, so it is cleared on both sides of a test; a test may also have pointed
// it at slots in its own stack storage, which must not stay behind.
class BaseArrayTest : public ::testing::Test
{
protected:
	void SetUp() override { g_testObjectLog = {}; }
	void TearDown() override { g_testObjectLog = {}; }

	// n references to fresh objects 0 .. n-1, each held once by the array.
	static void Fill(BaseArray<TestRef>& array, Int n)
	{
		// The value is the count before the append, which is the index the new element gets.
		for (Int i = 0; i < n; ++i)
			ASSERT_NE(array.Append(NewTestObject(array.GetCount())), nullptr);
	}

	// As a fixture member it outlives the arrays local to a test body, which still free their
	// blocks through it.
	testkit::TestSystemMethodTable _system;
};

// A one-word allocator that counts through its word which blocks it served.
struct WordAllocator
{
	// Points to a counter outside the allocator, so copies of the allocator share it and a test
	// can recognise it after a move.
	Int* _served = nullptr;

	void* Alloc(Int size, const SourceLocation* location) const
	{
		// Needs a non-null _served: a default-made allocator cannot serve an allocation. Realloc
		// and Free do not touch the counter.
		++*_served;
		return SystemTableAllocator::Alloc(size, location);
	}
	void* Realloc(void* block, Int size, const SourceLocation* location) const { return SystemTableAllocator::Realloc(block, size, location); }
	void Free(void* block) const { SystemTableAllocator::Free(block); }
};

TEST_F(BaseArrayTest, NewArrayIsEmptyAtItsOwnAddress)
{
	BaseArray<Int> array;
	EXPECT_EQ(array.GetCapacity(), 0);
	EXPECT_EQ(array.GetCount(), 0);
	// The empty state points at the record itself, so moving a record byte for byte would leave
	// the pointer at the old address.
	EXPECT_EQ(static_cast<void*>(array.GetFirst()), static_cast<void*>(&array));
	// The stateless default allocator takes no room in the record; one with a word of state adds
	// exactly that word.
	EXPECT_EQ(sizeof(array), 3 * sizeof(void*));
	EXPECT_EQ(sizeof(BaseArray<Int, WordAllocator>), 4 * sizeof(void*));
}

// Appends one element at a time and returns each capacity once, when it first appears. It uses
// EXPECT because ASSERT needs a function that returns void.
template <typename ARRAY, typename MAKE>
std::vector<Int> CapacitySteps(ARRAY& array, Int appends, MAKE make)
{
	std::vector<Int> steps;
	for (Int i = 0; i < appends; ++i)
	{
		EXPECT_NE(array.Append(make(i)), nullptr);
		if (steps.empty() || steps.back() != array.GetCapacity())
			steps.push_back(array.GetCapacity());
	}
	return steps;
}

TEST_F(BaseArrayTest, OneAtATimeGrowsByHalfInChunksOf16ForPlainAndReferenceElements)
{
	// Each step is (capacity + 1) * 3 / 2 rounded up to a multiple of 16: 16 gives 25 and so 32,
	// 32 gives 49 and so 64, 64 gives 97 and so 112.
	const std::vector<Int> expected{16, 32, 64, 112, 176, 272, 416, 640, 976};
	BaseArray<Int> plain;
	EXPECT_EQ(CapacitySteps(plain, 900, [](Int i) { return i; }), expected);
	BaseArray<TestRef> references;
	EXPECT_EQ(CapacitySteps(references, 900, [](Int i) { return TestRef(NewTestObject(i)); }), expected);
	for (Int i = 0; i < 900; ++i)
	{
		ASSERT_EQ(plain[i], i);
		ASSERT_EQ(references[i].Get()->_value, i);
		ASSERT_EQ(CountOf(references[i].Get()), 8u) << "moves must not touch counts";
	}
}

TEST_F(BaseArrayTest, NoReserveTakesExactlyWhatIsNeeded)
{
	BaseArray<Int> array;
	ASSERT_NE(array.PrepareAppend(5, RESIZEFLAGS::NO_RESERVE), nullptr);
	EXPECT_EQ(array.GetCapacity(), 5);
	// PrepareAppend makes room but leaves the count alone; Resize raises it to 5, so that the next
	// request needs 5 + 3 = 8.
	ASSERT_TRUE(array.Resize(5));
	ASSERT_NE(array.PrepareAppend(3, RESIZEFLAGS::NO_RESERVE), nullptr);
	EXPECT_EQ(array.GetCapacity(), 8);
	ASSERT_TRUE(array.Resize(8));
	ASSERT_TRUE(array.Resize(9));
	EXPECT_EQ(array.GetCapacity(), 16) << "(8 + 1) * 3 / 2 = 13, rounded up to a multiple of 16";
}

TEST_F(BaseArrayTest, ResizeRefusesNegativeKeepsOrTrimsCapacityAndZeroFills)
{
	BaseArray<UInt8> array;
	ASSERT_TRUE(array.Resize(40));
	// The 40 needed outweigh the growth by half of an empty array, and round up to 48.
	EXPECT_EQ(array.GetCapacity(), 48);
	for (UInt8 byte : array)
		ASSERT_EQ(byte, 0);
	// A pattern other than zero tells bytes that were left alone from bytes that were filled
	// again.
	memset(array.GetFirst(), 0xab, 40);

	UInt8* const data = array.GetFirst();
	EXPECT_FALSE(array.Resize(-1));
	EXPECT_EQ(array.GetCount(), 40);
	EXPECT_EQ(array.GetFirst(), data);

	ASSERT_TRUE(array.Resize(10));
	EXPECT_EQ(array.GetCapacity(), 48);
	ASSERT_TRUE(array.Resize(40, RESIZEFLAGS::NO_CONSTRUCT));
	EXPECT_EQ(array[39], 0xab) << "NO_CONSTRUCT leaves the bytes as they were";
	// Index 25 still holds 0xab in the kept buffer; growing from 20 to 30 without NO_CONSTRUCT
	// must clear it.
	ASSERT_TRUE(array.Resize(20));
	ASSERT_TRUE(array.Resize(30));
	EXPECT_EQ(array[25], 0) << "growth zero-fills";

	ASSERT_TRUE(array.Resize(12, RESIZEFLAGS::FIT_TO_SIZE));
	EXPECT_EQ(array.GetCapacity(), 12);
	// Trimming to nothing frees the buffer and returns to the empty state that points at the
	// record.
	ASSERT_TRUE(array.Resize(0, RESIZEFLAGS::FIT_TO_SIZE));
	EXPECT_EQ(array.GetCapacity(), 0);
	EXPECT_EQ(static_cast<void*>(array.GetFirst()), static_cast<void*>(&array));
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

TEST_F(BaseArrayTest, EnsureCapacityAndSetCapacity)
{
	BaseArray<Int> array;
	ASSERT_TRUE(array.SetCapacity(20));
	// One allocation and no free: an empty array has no old buffer to give back.
	EXPECT_EQ(_system.GetAllocationCount(), 1);
	EXPECT_EQ(_system.GetFreeCount(), 0);
	EXPECT_EQ(array.GetCapacity(), 20);
	ASSERT_TRUE(array.Resize(10));
	// A capacity below the count of 10 would cut off elements, so it is refused. EnsureCapacity
	// refuses it too when told to fit, but without that flag 9 is already met by the present 20.
	EXPECT_FALSE(array.SetCapacity(9));
	EXPECT_FALSE(array.EnsureCapacity(9, RESIZEFLAGS::FIT_TO_SIZE));
	EXPECT_TRUE(array.EnsureCapacity(9));
	EXPECT_EQ(array.GetCapacity(), 20);
	EXPECT_TRUE(array.EnsureCapacity(10, RESIZEFLAGS::FIT_TO_SIZE));
	EXPECT_EQ(array.GetCapacity(), 10);
	EXPECT_TRUE(array.EnsureCapacity(11));
	// (10 + 1) * 3 / 2 = 16, which is already a multiple of 16.
	EXPECT_EQ(array.GetCapacity(), 16);
	ASSERT_TRUE(array.SetCapacity(10));
	EXPECT_EQ(array.GetCapacity(), 10);
	for (Int i = 0; i < 10; ++i)
		EXPECT_EQ(array[i], 0);
}

TEST_F(BaseArrayTest, BufferedArrayKeeps32InlineThenMovesOut)
{
	BufferedBaseArray<TestRef> array;
	for (Int i = 0; i < 32; ++i)
		ASSERT_NE(array.Append(NewTestObject(i)), nullptr);
	// Each test object takes one block, so a higher allocation count would mean that the array had
	// allocated a buffer.
	const Int objectBlocks = 32;
	EXPECT_EQ(_system.GetAllocationCount(), objectBlocks) << "no buffer allocated";
	EXPECT_EQ(array.GetCapacity(), 32);
	auto* const record = reinterpret_cast<char*>(&array);
	// The elements must lie within the array's own bytes.
	EXPECT_GE(reinterpret_cast<char*>(array.GetFirst()), record);
	EXPECT_LT(reinterpret_cast<char*>(array.GetFirst()), record + sizeof(array));

	ASSERT_NE(array.Append(NewTestObject(32)), nullptr);
	EXPECT_EQ(array.GetCapacity(), 64);
	// One block for the new object and one for the first heap buffer.
	EXPECT_EQ(_system.GetAllocationCount(), objectBlocks + 2);
	for (Int i = 0; i < 33; ++i)
	{
		ASSERT_EQ(array[i].Get()->_value, i);
		ASSERT_EQ(CountOf(array[i].Get()), 8u);
	}
	for (Int i = 33; i < 65; ++i)
		ASSERT_NE(array.Append(NewTestObject(i)), nullptr);
	// The buffered array grows by half too, but the steps seen here are multiples of 32: 64 gives
	// 97 and so 128, where chunks of 16 would give 112.
	EXPECT_EQ(array.GetCapacity(), 128);
	array.Free();
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
	EXPECT_EQ(static_cast<void*>(array.GetFirst()), static_cast<void*>(&array));
}

// Element kinds: each grows past its first buffer, so every element moves once.
struct IdRefPair
{
	Id _id;
	TestRef _ref;
};

// Adds nothing to the fixture; it only carries the element kind. Since the base is named through a
// template, the typed tests reach its members with this->.
template <typename KIND>
class BaseArrayElementKindTest : public BaseArrayTest
{
};

// A kind names its Element, makes the one for index i, and checks it after the moves. The count of
// 8 proves that the array holds the only reference.
struct CountedReferenceKind
{
	using Element = TestRef;
	static Element Make(Int i) { return TestRef(NewTestObject(i)); }
	static void Check(Element& e, Int i)
	{
		ASSERT_EQ(e.Get()->_value, i);
		ASSERT_EQ(CountOf(e.Get()), 8u);
	}
};

struct IdReferencePairKind
{
	using Element = IdRefPair;
	static Element Make(Int i)
	{
		IdRefPair pair;
		EXPECT_TRUE(pair._id.Init(std::to_string(i).c_str(), true));
		pair._ref = TestRef(NewTestObject(i));
		return pair;
	}
	static void Check(Element& e, Int i)
	{
		ASSERT_EQ(std::string(e._id.GetCString()), std::to_string(i));
		// Comes before the count is read, because only a counted id text has a count to read.
		ASSERT_TRUE(e._id.IsCounted());
		ASSERT_EQ(CountOf(e._id.GetCString()), 8u);
		ASSERT_EQ(CountOf(e._ref.Get()), 8u);
	}
};

struct NotificationReferenceKind
{
	using Element = TestNotificationRef;
	// Static, so the owner addresses stay valid from Make to Check.
	static inline TestOwner owners[3] = {{0}, {1}, {2}};
	// Covers references with and without an owner: 3 gets none, 4 gets owners[1] and 5 gets
	// owners[2].
	static Element Make(Int i) { return TestNotificationRef(NewTestObject(i), i % 3 == 0 ? nullptr : &owners[i % 3]); }
	static void Check(Element& e, Int i)
	{
		ASSERT_EQ(e.GetObserver()->_value, i);
		ASSERT_EQ(CountOf(e.GetObserver()), 8u);
		ASSERT_EQ(e.GetOwner(), i % 3 == 0 ? nullptr : &owners[i % 3]);
	}
};

struct NestedArrayKind
{
	using Element = BaseArray<Int, WordAllocator>;
	static inline Int served = 0;
	// The inner array holds i % 3 copies of i: 5 gives two elements, 6 gives none. The empty ones
	// matter because their pointer refers to their own record.
	static Element Make(Int i)
	{
		Element inner(WordAllocator{&served});
		// Every third inner array stays empty.
		for (Int k = 0; k < i % 3; ++k)
			inner.Append(i);
		return inner;
	}
	static void Check(Element& e, Int i)
	{
		ASSERT_EQ(e.GetCount(), i % 3);
		// The allocator's word has to travel with the record, or later frees would go through
		// another allocator.
		ASSERT_EQ(e.GetAllocator()._served, &served);
		if (e.GetCount() == 0)
		{
			ASSERT_EQ(static_cast<void*>(e.GetFirst()), static_cast<void*>(&e)) << "a moved empty array points at its new address";
		}
		else
		{
			ASSERT_EQ(e[0], i);
		}
	}
};

using ElementKinds = ::testing::Types<CountedReferenceKind, IdReferencePairKind, NotificationReferenceKind, NestedArrayKind>;
TYPED_TEST_SUITE(BaseArrayElementKindTest, ElementKinds);

TYPED_TEST(BaseArrayElementKindTest, MovesKeepEveryElementAndItsCounts)
{
	BaseArray<typename TypeParam::Element> array;
	// Forty appends pass the capacities 16 and 32, so the earliest elements change buffers twice.
	for (Int i = 0; i < 40; ++i)
		ASSERT_NE(array.Append(TypeParam::Make(i)), nullptr);
	ASSERT_NE(array.InsertMoved(5, nullptr, 30), nullptr) << "shifts 35 elements up inside a grown buffer";
	// Takes out the 30 inserted elements, so the shifted ones come back down to the indexes that
	// Check expects.
	ASSERT_TRUE(array.Erase(5, 30));
	for (Int i = 0; i < 40; ++i)
		TypeParam::Check(array[i], i);
	array.Free();
	EXPECT_EQ(this->_system.GetLiveBlockCount(), 0);
}

// The released reference kinds: each slot reads empty when its object goes.
template <typename KIND>
class BaseArrayDestructRangeTest : public BaseArrayTest
{
};

using ReleasedKinds = ::testing::Types<CountedReferenceKind, NotificationReferenceKind>;
TYPED_TEST_SUITE(BaseArrayDestructRangeTest, ReleasedKinds);

TYPED_TEST(BaseArrayDestructRangeTest, GoesLastToFirstAndClearsEachSlotBeforeItsRelease)
{
	using Element = typename TypeParam::Element;
	// Raw storage, so that no destructor runs a second time on the elements DestructRange has
	// ended.
	alignas(Element) unsigned char storage[5 * sizeof(Element)];
	auto* elements = reinterpret_cast<Element*>(storage);
	for (Int i = 0; i < 5; ++i)
		new (elements + i) Element(TypeParam::Make(i));
	// Lets the log look at the slots while objects are destroyed. The step between slots is given
	// in pointer words, as the element kinds differ in size.
	g_testObjectLog._slots = reinterpret_cast<TestObject* const*>(storage);
	g_testObjectLog._slotWords = Int(sizeof(Element) / sizeof(void*));
	DestructRange(elements, 5);
	EXPECT_EQ(g_testObjectLog._destroyed, (std::vector<Int>{4, 3, 2, 1, 0}));
	EXPECT_EQ(g_testObjectLog._dirtySlots, 0);
	EXPECT_EQ(this->_system.GetLiveBlockCount(), 0);
}

TEST_F(BaseArrayTest, DestructBaseArrayRangeFreesEachBufferAndEmptiesEachRecord)
{
	BaseArray<Int> records[3];
	// Record 1 stays empty on purpose, so the range mixes records with and without a buffer.
	EXPECT_TRUE(records[0].Resize(4));
	EXPECT_TRUE(records[2].Resize(40));
	// The records are destroyed again at the end of the scope, so each must be left empty or its
	// buffer would be freed twice.
	DestructBaseArrayRange(records, 3);
	for (BaseArray<Int>& record : records)
	{
		EXPECT_EQ(record.GetCount(), 0);
		EXPECT_EQ(record.GetCapacity(), 0);
		EXPECT_EQ(static_cast<void*>(record.GetFirst()), static_cast<void*>(&record));
	}
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

TEST_F(BaseArrayTest, AppendCopiesAddsOneReferenceEach)
{
	IdRefPair source[2] = {IdReferencePairKind::Make(0), IdReferencePairKind::Make(1)};
	BaseArray<IdRefPair> array;
	EXPECT_EQ(array.AppendCopies(source, 2), nullptr);
	ASSERT_EQ(array.GetCount(), 2);
	for (Int i = 0; i < 2; ++i)
	{
		// Equal pointers show that the copy shares the text and adds a reference instead of
		// duplicating it.
		EXPECT_EQ(array[i]._id.GetCString(), source[i]._id.GetCString());
		EXPECT_EQ(CountOf(source[i]._id.GetCString()), 16u);
		EXPECT_EQ(CountOf(source[i]._ref.Get()), 16u);
	}
	array.Free();
	EXPECT_EQ(CountOf(source[0]._id.GetCString()), 8u);
	EXPECT_EQ(CountOf(source[1]._ref.Get()), 8u);
}

TEST_F(BaseArrayTest, AppendCopiesRefusesNegativeCountsAndReportsOutOfMemory)
{
	IdRefPair source[1] = {IdReferencePairKind::Make(7)};
	BaseArray<IdRefPair> array;
	ASSERT_EQ(array.AppendCopies(source, 1), nullptr);
	const IdRefPair* const data = array.GetFirst();

	// The trim flag comes with the bad count to show that the refusal is made first: the capacity
	// stays 16.
	const ErrorMarker illegal = array.AppendCopies(source, -1, RESIZEFLAGS::FIT_TO_SIZE);
	EXPECT_NE(illegal, nullptr);
	EXPECT_EQ(array.GetCount(), 1);
	EXPECT_EQ(array.GetCapacity(), 16);

	_system.FailNextAllocations(1);
	// 1 + 20 = 21 elements exceed the capacity of 16, so the call must allocate before it copies
	// anything.
	const ErrorMarker outOfMemory = array.AppendCopies(source, 20);
	EXPECT_NE(outOfMemory, nullptr);
	EXPECT_EQ(array.GetFirst(), data);
	EXPECT_EQ(array.GetCount(), 1);
	EXPECT_EQ(CountOf(source[0]._ref.Get()), 16u);

	// Appending nothing is valid and still carries out the trim, down to the one element held.
	EXPECT_EQ(array.AppendCopies(source, 0, RESIZEFLAGS::FIT_TO_SIZE), nullptr);
	EXPECT_EQ(array.GetCapacity(), 1);
}

// Every operation that allocates, with its allocation failing: the array keeps
// its buffer, count and elements, and no count changes.
TEST_F(BaseArrayTest, EveryFailedAllocationLeavesTheArrayUnchanged)
{
	struct Case
	{
		const char* _name;
		// Returns true when the operation succeeded, so the loop below expects false.
		std::function<Bool(BaseArray<TestRef>&)> _operation;
	};
	const std::vector<Case> cases{
		{"PrepareAppend", [](BaseArray<TestRef>& a) { return a.PrepareAppend(100) != nullptr; }},
		{"Append", [](BaseArray<TestRef>& a) { return a.Append(nullptr) != nullptr; }},
		{"Resize", [](BaseArray<TestRef>& a) { return a.Resize(100); }},
		{"EnsureCapacity", [](BaseArray<TestRef>& a) { return a.EnsureCapacity(100); }},
		{"SetCapacity", [](BaseArray<TestRef>& a) { return a.SetCapacity(100); }},
		{"InsertMoved", [](BaseArray<TestRef>& a) { return a.InsertMoved(3, nullptr, 100) != nullptr; }},
		{"AppendMoved", [](BaseArray<TestRef>& a) { return a.AppendMoved(nullptr, 100) != nullptr; }},
		{"CopyFrom", [](BaseArray<TestRef>& a) {
			 // This helper array needs a block of its own before the copy under test starts.
			 BaseArray<TestRef> big;
			 EXPECT_TRUE(big.Resize(100));
			 return a.CopyFrom(big);
		 }},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c._name);
		BaseArray<TestRef> array;
		// Sixteen elements fill the first buffer exactly, so even a single Append has to allocate.
		Fill(array, 16);
		TestRef* const data = array.GetFirst();
		const Int allocations = _system.GetAllocationCount();
		// CopyFrom is the exception: its helper array must get the first allocation, so only those
		// after it fail.
		_system.FailNextAllocations(c._name == std::string("CopyFrom") ? 0 : 1);
		if (c._name == std::string("CopyFrom"))
			_system.FailAllocationsAfter(1);
		EXPECT_FALSE(c._operation(array));
		// Must precede the next round, whose Fill needs allocations that work.
		_system.StopFailing();
		EXPECT_EQ(array.GetFirst(), data);
		EXPECT_EQ(array.GetCount(), 16);
		EXPECT_EQ(array.GetCapacity(), 16);
		for (Int i = 0; i < 16; ++i)
		{
			ASSERT_EQ(array[i].Get()->_value, i);
			ASSERT_EQ(CountOf(array[i].Get()), 8u);
		}
		// Leaves room for the one block that the helper array of CopyFrom takes.
		EXPECT_LE(_system.GetAllocationCount() - allocations, 1);
	}
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

TEST_F(BaseArrayTest, FailedReallocationOfPlainValuesAndFailedTrimKeepTheBuffer)
{
	BaseArray<Int> array;
	ASSERT_TRUE(array.Resize(16));
	array[15] = 99;
	Int* const data = array.GetFirst();
	_system.FailNextAllocations(1);
	// Plain values may grow by reallocation, and a failed one must leave the old block in use.
	EXPECT_FALSE(array.Resize(17));
	EXPECT_EQ(array.GetFirst(), data);
	EXPECT_EQ(array.GetCount(), 16);
	EXPECT_EQ(array[15], 99);

	BufferedBaseArray<Int> buffered;
	ASSERT_TRUE(buffered.Resize(32));
	_system.FailNextAllocations(1);
	// All 32 inline places are taken, so one more element needs a heap buffer.
	EXPECT_EQ(buffered.PrepareAppend(1), nullptr);
	EXPECT_EQ(buffered.GetCapacity(), 32);

	ASSERT_TRUE(array.Resize(40));
	_system.FailNextAllocations(1);
	EXPECT_TRUE(array.Resize(20, RESIZEFLAGS::FIT_TO_SIZE)) << "the count is right even when the trim fails";
	EXPECT_EQ(array.GetCount(), 20);
	EXPECT_EQ(array[15], 99);
}

TEST_F(BaseArrayTest, InsertEraseRemoveFirstCopyAndFree)
{
	BaseArray<TestRef> array;
	Fill(array, 6);
	TestRef extra(NewTestObject(100));
	// Insert copies, so extra and the array each hold a reference and the count is 16.
	ASSERT_NE(array.Insert(2, extra), nullptr);
	EXPECT_EQ(CountOf(extra.Get()), 16u);
	std::vector<Int> values;
	for (TestRef& r : array)
		values.push_back(r.Get()->_value);
	EXPECT_EQ(values, (std::vector<Int>{0, 1, 100, 2, 3, 4, 5}));
	// With seven elements, index 7 would still append; 8 is past the end.
	EXPECT_EQ(array.Insert(8, extra), nullptr);
	EXPECT_EQ(array.Insert(-1, extra), nullptr);

	ASSERT_TRUE(array.Erase(1, 2));
	// Objects 1 and 100 leave the array, but only 1 is destroyed, since extra still holds 100.
	EXPECT_EQ(g_testObjectLog._destroyed, (std::vector<Int>{1}));
	EXPECT_EQ(CountOf(extra.Get()), 8u);
	// Five elements remain, and 4 + 2 = 6 runs past them.
	EXPECT_FALSE(array.Erase(4, 2));
	ASSERT_TRUE(array.RemoveFirst(2));
	ASSERT_EQ(array.GetCount(), 3);
	EXPECT_EQ(array[0].Get()->_value, 3);
	EXPECT_EQ(array[2].Get()->_value, 5);

	BaseArray<TestRef> copy;
	// Gives the target elements of its own, which CopyFrom has to release when it replaces them.
	Fill(copy, 2);
	ASSERT_TRUE(copy.CopyFrom(array));
	ASSERT_EQ(copy.GetCount(), 3);
	EXPECT_EQ(copy[0].Get(), array[0].Get());
	EXPECT_EQ(CountOf(array[1].Get()), 16u);
	copy.Free();
	array.Free();
	// The local reference must go before the live blocks are counted, or object 100 would show up
	// as a leak.
	extra.Reset();
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

TEST_F(BaseArrayTest, MovingAnArrayTakesItsBufferOrItsInlineElements)
{
	BufferedBaseArray<TestRef, 4> small;
	small.Append(NewTestObject(1));
	// One element fits the four inline places, so there is no buffer to hand over: the element
	// itself moves, its count stays 8, and each record points at its own address afterwards.
	BufferedBaseArray<TestRef, 4> moved(std::move(small));
	EXPECT_EQ(small.GetCount(), 0);
	EXPECT_EQ(static_cast<void*>(small.GetFirst()), static_cast<void*>(&small));
	ASSERT_EQ(moved.GetCount(), 1);
	EXPECT_EQ(static_cast<void*>(moved.GetFirst()), static_cast<void*>(&moved));
	EXPECT_EQ(CountOf(moved[0].Get()), 8u);
}

} // namespace
} // namespace tarvo
