/*
 * Checks an untyped array: the calls that create, copy, compare or destroy elements are handed a
 * DataType, while the count, the capacity and TakeStorage do without one. Int32 serves for pure
 * capacity arithmetic; Counted24 elements own a counted block each, so a lost or doubled reference
 * shows in the block counts. Tests fill _values through AppendValues, run an operation and read
 * the result back through Values. An array without a buffer gives its own address from GetFirst,
 * and several tests use that to see that the storage is gone. An array that still holds a buffer
 * needs Reset with its element type, which TearDown does for the two members.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatypetestkit.h"
#include "tarvo/genericbasearray.h"

namespace tarvo
{
namespace
{

using datatypetest::Counted24;
using datatypetest::DataTypeFixture;
using datatypetest::MakeTypedRecord;

class GenericBaseArrayTest : public DataTypeFixture
{
protected:
	GenericBaseArrayTest()
	{
		MakeTypedRecord<Int32>(_int32, "tarvo.Int32");
		MakeTypedRecord<Counted24>(_counted, "test.Counted24");
	}
	// The arrays give up their buffers first, with the type each was filled with; the base fixture
	// goes down last.
	void TearDown() override
	{
		_numbers.Reset(&_int32);
		_values.Reset(&_counted);
		// The value is static and outlives the test object, so a test that sets it would otherwise
		// make copies fail in the tests after it.
		Counted24::failingValue = -1;
		DataTypeFixture::TearDown();
	}

	// Opens a default element at the end and assigns over it. A failed ASSERT leaves only this
	// helper, not the calling test.
	void AppendValues(std::initializer_list<Int> values)
	{
		for (Int value : values)
		{
			auto* element = static_cast<Counted24*>(_values.InsertDefault(&_counted, _values.GetCount()));
			ASSERT_NE(element, nullptr);
			*element = Counted24(value);
		}
	}

	std::vector<Int> Values() const
	{
		std::vector<Int> result;
		for (Int i = 0; i < _values.GetCount(); ++i)
			result.push_back(static_cast<const Counted24*>(_values.GetElement(&_counted, i))->_value);
		return result;
	}

	DataType _int32;
	DataType _counted;
	GenericBaseArray _numbers;
	GenericBaseArray _values;
};

TEST_F(GenericBaseArrayTest, GrowthSequenceOfSingleAppends)
{
	std::vector<Int> capacities;
	for (Int i = 0; i < 200; ++i)
	{
		// Capacities change at counts 1, 17, 33, 65, 113 and 177; the last one, 272, holds the
		// remaining appends up to 200.
		ASSERT_TRUE(_numbers.Resize(&_int32, i + 1, RESIZEFLAGS::NONE));
		if (capacities.empty() || capacities.back() != _numbers.GetCapacity())
			capacities.push_back(_numbers.GetCapacity());
	}
	EXPECT_EQ(capacities, (std::vector<Int>{16, 32, 64, 112, 176, 272}));
}

TEST_F(GenericBaseArrayTest, NoReserveTakesExactlyTheCountAndSeventeenFromSixteenGivesThirtyTwo)
{
	// NO_RESERVE skips the rounding: 5 stays 5, where a plain resize to 1 already takes 16.
	ASSERT_TRUE(_numbers.Resize(&_int32, 5, RESIZEFLAGS::NO_RESERVE));
	EXPECT_EQ(_numbers.GetCapacity(), 5);
	GenericBaseArray other;
	ASSERT_TRUE(other.SetCapacityHint(&_int32, 16, RESIZEFLAGS::NONE));
	EXPECT_EQ(other.GetCapacity(), 16);
	ASSERT_TRUE(other.SetCapacityHint(&_int32, 17, RESIZEFLAGS::NONE));
	EXPECT_EQ(other.GetCapacity(), 32);
	other.Reset(&_int32);
}

TEST_F(GenericBaseArrayTest, CapacityHintBelowTheCountChangesNothing)
{
	AppendValues({1, 2, 3});
	const Int capacity = _values.GetCapacity();
	// A hint of 2 for 3 elements succeeds without effect even with FIT_TO_SIZE; honouring it would
	// cut off an element.
	EXPECT_TRUE(_values.SetCapacityHint(&_counted, 2, RESIZEFLAGS::FIT_TO_SIZE));
	EXPECT_EQ(_values.GetCapacity(), capacity);
	// Room for 4 is already there in the 16, and without FIT_TO_SIZE a hint does not shrink the
	// buffer.
	EXPECT_TRUE(_values.SetCapacityHint(&_counted, 4, RESIZEFLAGS::NONE));
	EXPECT_EQ(_values.GetCapacity(), capacity);
	EXPECT_TRUE(_values.SetCapacityHint(&_counted, 4, RESIZEFLAGS::FIT_TO_SIZE));
	EXPECT_EQ(_values.GetCapacity(), 4);
	EXPECT_EQ(Values(), (std::vector<Int>{1, 2, 3}));
}

TEST_F(GenericBaseArrayTest, ResizeToZeroWithFitToSizeFreesTheBuffer)
{
	AppendValues({1, 2});
	ASSERT_TRUE(_values.Resize(&_counted, 0, RESIZEFLAGS::FIT_TO_SIZE));
	EXPECT_EQ(_values.GetCapacity(), 0);
	EXPECT_EQ(_values.GetFirst(), static_cast<void*>(&_values));
	// Zero covers the buffer and also the blocks of the two destroyed elements.
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

TEST_F(GenericBaseArrayTest, ResetAfterFlushFreesTheBuffer)
{
	AppendValues({1, 2});
	_values.Flush(&_counted);
	EXPECT_EQ(_values.GetCount(), 0);
	EXPECT_EQ(_values.GetCapacity(), 16);
	// Flush destroys the elements and their blocks; the one block left is the buffer, kept with
	// its capacity of 16.
	EXPECT_EQ(_system.GetLiveBlockCount(), 1);
	_values.Reset(&_counted);
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
	EXPECT_EQ(_values.GetFirst(), static_cast<void*>(&_values));
}

TEST_F(GenericBaseArrayTest, TakingStorageMovesTheBufferAndEmptiesTheSource)
{
	AppendValues({1, 2});
	const void* buffer = _values.GetFirst();
	GenericBaseArray taken;
	taken.TakeStorage(_values);
	EXPECT_EQ(taken.GetFirst(), buffer);
	EXPECT_EQ(taken.GetCount(), 2);
	EXPECT_EQ(_values.GetFirst(), static_cast<void*>(&_values));
	EXPECT_EQ(_values.GetCount(), 0);
	EXPECT_EQ(_values.GetCapacity(), 0);
	// Hands the buffer back so that TearDown frees it with the right type; the local array has no
	// Reset of its own here.
	_values.TakeStorage(taken);
	GenericBaseArray empty;
	// Copying the members as they are would leave taken pointing at the address of empty, so the
	// own-address rule must be restored for the target.
	taken.TakeStorage(empty);
	EXPECT_EQ(taken.GetFirst(), static_cast<void*>(&taken)) << "an empty array keeps its own address";
	// One buffer and the blocks of two elements: moving storage neither allocates nor copies.
	EXPECT_EQ(_system.GetLiveBlockCount(), 3);
}

TEST_F(GenericBaseArrayTest, InsertingABlockInTheMiddleMovesTheTail)
{
	AppendValues({1, 2, 3});
	Counted24 block[2] = {Counted24(10), Counted24(11)};
	ASSERT_TRUE(_values.InsertBlockMove(&_counted, 1, {block, 2}));
	EXPECT_EQ(Values(), (std::vector<Int>{1, 10, 11, 2, 3}));
	EXPECT_EQ(block[0]._block, nullptr);
	const Counted24 copies[2] = {Counted24(20), Counted24(21)};
	// Index 5 equals the count, so this is an append, the highest index allowed.
	ASSERT_TRUE(_values.InsertCopy(&_counted, 5, {const_cast<Counted24*>(copies), 2}));
	EXPECT_EQ(Values(), (std::vector<Int>{1, 10, 11, 2, 3, 20, 21}));
	// The count word goes up by 8 for each reference: 16 means the source element and its copy
	// share one block.
	EXPECT_EQ(CountedBlockHeader::Of(copies[0]._block)->_countWord, 16u);
}

TEST_F(GenericBaseArrayTest, InsertCopyPassesTheCopyErrorOnWithTheElementsInserted)
{
	AppendValues({1});
	const Counted24 copies[2] = {Counted24(5), Counted24(6)};
	Counted24::failingValue = 6;
	EXPECT_FALSE(_values.InsertCopy(&_counted, 0, {const_cast<Counted24*>(copies), 2}));
	// Both places are opened before copying: 5 arrives, the copy of 6 fails and leaves a default
	// element of value 0, and the old 1 has already moved to index 2.
	EXPECT_EQ(Values(), (std::vector<Int>{5, 0, 1}));
}

TEST_F(GenericBaseArrayTest, InsertOutsideTheArrayIsReportedAndChangesNothing)
{
	AppendValues({1});
	testkit::StdoutCapture capture;
	// Index 2 is past a count of 1, and the source is null, so the range check has to come before
	// the source is read.
	EXPECT_FALSE(_values.InsertBlockMove(&_counted, 2, {nullptr, 1}));
	EXPECT_EQ(_values.InsertDefault(&_counted, -1), nullptr);
	EXPECT_NE(capture.Finish().find("CRITICAL: Assertion failed: 0 <= index && index <= count && 0 <= n"), std::string::npos);
	EXPECT_EQ(Values(), (std::vector<Int>{1}));
}

TEST_F(GenericBaseArrayTest, EraseMovesTheTailDown)
{
	AppendValues({1, 2, 3, 4, 5});
	EXPECT_TRUE(_values.Erase(&_counted, 1, 2));
	EXPECT_EQ(Values(), (std::vector<Int>{1, 4, 5}));
	// Erasing nothing at index 3, just past the last element, is valid.
	EXPECT_TRUE(_values.Erase(&_counted, 3, 0));
	EXPECT_TRUE(_values.Erase(&_counted, 0, 3));
	EXPECT_EQ(_values.GetCount(), 0);
	EXPECT_EQ(_system.GetLiveBlockCount(), 1);
}

TEST_F(GenericBaseArrayTest, EraseOutsideTheArrayIsReportedAndChangesNothing)
{
	AppendValues({1, 2, 3});
	struct Case
	{
		Int _index;
		Int _n;
	};
	// {2, 2} ends at 4, past the count of 3; {4, 0} erases nothing but starts too far out; {1,
	// INT64_MAX} must be refused although index + n does not fit an Int.
	const std::vector<Case> cases = {{-1, 1}, {0, -1}, {2, 2}, {4, 0}, {1, INT64_MAX}};
	for (const Case& c : cases)
	{
		testkit::StdoutCapture capture;
		EXPECT_FALSE(_values.Erase(&_counted, c._index, c._n));
		EXPECT_NE(capture.Finish().find("CRITICAL: Assertion failed: 0 <= index && 0 <= n && index + n <= count"), std::string::npos);
		EXPECT_EQ(Values(), (std::vector<Int>{1, 2, 3}));
	}
}

TEST_F(GenericBaseArrayTest, EqualArraysInDifferentBuffersAreEqualAndHashEqually)
{
	AppendValues({1, 2, 3});
	GenericBaseArray copy;
	ASSERT_EQ(copy.CopyFrom(&_counted, _values), nullptr);
	EXPECT_EQ(copy.GetCapacity(), 3);
	EXPECT_NE(copy.GetFirst(), _values.GetFirst());
	EXPECT_TRUE(copy.IsEqual(&_counted, _values, 0));
	EXPECT_EQ(copy.GetHashCode(&_counted), _values.GetHashCode(&_counted));
	// The element hashes 7, 14 and 21 joined in order: (7 * 31 + 14) * 31 + 21.
	EXPECT_EQ(_values.GetHashCode(&_counted), 7182u);
	// Writes into the copy's buffer only, so this also shows that the two arrays share no
	// elements.
	static_cast<Counted24*>(copy.GetElement(&_counted, 2))->_value = 4;
	EXPECT_FALSE(copy.IsEqual(&_counted, _values, 0));
	copy.Reset(&_counted);
	GenericBaseArray empty;
	GenericBaseArray otherEmpty;
	EXPECT_EQ(empty.GetHashCode(&_counted), 0u);
	EXPECT_TRUE(empty.IsEqual(&_counted, otherEmpty, 0));
	EXPECT_FALSE(empty.IsEqual(&_counted, _values, 0));
}

TEST_F(GenericBaseArrayTest, FailedGrowChangesNothingAndFailedTrimKeepsTheLargerBuffer)
{
	AppendValues({1, 2, 3});
	void* const data = _values.GetFirst();
	_system.FailNextAllocations(1);
	// 40 does not fit the 16 places, so a new buffer is needed; it must be had before the old one
	// is touched.
	EXPECT_FALSE(_values.Resize(&_counted, 40, RESIZEFLAGS::NONE));
	EXPECT_EQ(_values.GetFirst(), data);
	EXPECT_EQ(_values.GetCapacity(), 16);
	EXPECT_EQ(Values(), (std::vector<Int>{1, 2, 3}));
	_system.FailNextAllocations(1);
	// Shrinking still succeeds when the smaller buffer cannot be had: the third element is gone,
	// and the old buffer serves on.
	EXPECT_TRUE(_values.Resize(&_counted, 2, RESIZEFLAGS::FIT_TO_SIZE));
	EXPECT_EQ(_values.GetCapacity(), 16);
	EXPECT_EQ(Values(), (std::vector<Int>{1, 2}));
	GenericBaseArray copy;
	_system.FailNextAllocations(1);
	EXPECT_NE(copy.CopyFrom(&_counted, _values), nullptr);
	EXPECT_EQ(_recorder.LastError()._kind, TEXTERROR::OUT_OF_MEMORY);
	// A failed copy leaves its target empty, so it needs no Reset.
	EXPECT_EQ(copy.GetCount(), 0);
}

TEST_F(GenericBaseArrayTest, NoOperationSucceeds)
{
	EXPECT_EQ(GenericBaseArray::NoOperation(), 0);
	EXPECT_EQ(GenericBaseArray::NoOperation(1, 2), 0);
}

} // namespace
} // namespace tarvo
