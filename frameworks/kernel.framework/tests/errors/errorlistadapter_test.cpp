// The aggregated error's list through its array-access table: entries keep
// one reference each through every operation, and a refused growth or copy
// leaves the list as it was.
#include <clocale>
#include <vector>

#include "errors/errorobjectfixture.h"

namespace tarvo::testing
{
namespace
{

// Two lists are driven through their adapters while the test keeps one reference to each of the
// three errors. An error's holder count is therefore one plus the number of list entries that
// point to it, and the tests use this to see whether an operation added, moved or dropped
// references.
class ErrorListAdapterTest : public ErrorObjectFixture
{
protected:
	ErrorListAdapterTest()
	{
		setlocale(LC_ALL, "C");
		// An empty list points at its own inline room. Reset is expected to bring it back to this
		// state.
		_list._errors = _list._room;
		_other._errors = _other._room;
		_a = Entry("a");
		_b = Entry("b");
		_c = Entry("c");
	}

	~ErrorListAdapterTest() override
	{
		// The lists give back their references first, so that the last release of an error is the
		// test's own.
		_table.Reset(&_adapter);
		_table.Reset(&_otherAdapter);
		Release(_a);
		Release(_b);
		Release(_c);
	}

	ErrorInterface* Entry(const char* message)
	{
		ErrorInterface* error = New(_illegalArgumentClass);
		SetMessageText(error, message);
		return error;
	}

	// One reference per holder: the test's own and the list's.
	static Int Holders(const ErrorInterface* error) { return Int(CountOf(error) / CountedBlockHeader::COUNT_STEP); }

	std::string ListText()
	{
		String* text = nullptr;
		return Take(_table.ToString(text, &_adapter, nullptr));
	}

	// Inserts in front of whatever the list holds. A failed ASSERT here leaves this helper but not
	// the calling test, which goes on with the list unfilled.
	void Fill(const std::vector<ErrorInterface*>& entries)
	{
		ASSERT_TRUE(_table.InsertBlock(&_adapter, 0, ArrayBlock{entries.data(), Int(entries.size())}));
	}

	const ArrayAdapterTable& _table = errorlist::adapterTable;
	ErrorList _list{};
	ErrorList _other{};
	ArrayAdapter _adapter = errorlist::MakeAdapter(_list);
	ArrayAdapter _otherAdapter = errorlist::MakeAdapter(_other);
	ErrorInterface* _a = nullptr;
	ErrorInterface* _b = nullptr;
	ErrorInterface* _c = nullptr;
};

TEST_F(ErrorListAdapterTest, InsertedCopiesAddReferencesAndRemovalsReleaseThem)
{
	Fill({_a, nullptr, _b});
	EXPECT_EQ(_table.GetCount(&_adapter), 3);
	EXPECT_EQ(Holders(_a), 2);
	EXPECT_EQ(ListText(), "{a [],nullptr,b []}");

	struct Case
	{
		const char* name;
		Bool (*remove)(const ArrayAdapter*, Int, Int);
		Int index;
		Int n;
		Bool done;
		const char* text;
	};
	// Each row starts from a, null, b, c. Erasing 2 entries from index 3 would end at 5, past the
	// count of 4, and is refused as a whole, so c stays. Erase at 0 shifts the rest down, while
	// SwapErase at 0 moves c from the end into the gap.
	const Case cases[] = {
		{"erase past the end", _table.Erase, 3, 2, false, "{a [],nullptr,b [],c []}"},
		{"erase of a negative count", _table.Erase, 0, -1, false, "{a [],nullptr,b [],c []}"},
		{"erase keeps the order", _table.Erase, 0, 1, true, "{nullptr,b [],c []}"},
		{"swap erase fills from the end", _table.SwapErase, 0, 1, true, "{c [],nullptr,b []}"},
	};
	for (const Case& c : cases)
	{
		// Gives back the references of the previous row, which would otherwise add to the holder
		// counts.
		_table.Reset(&_adapter);
		Fill({_a, nullptr, _b, _c});
		EXPECT_EQ(c.remove(&_adapter, c.index, c.n), c.done) << c.name;
		EXPECT_EQ(ListText(), c.text) << c.name;
		EXPECT_EQ(Holders(_a), c.done ? 1 : 2) << c.name;
		EXPECT_EQ(Holders(_b), 2) << c.name;
	}

	// Shrinking releases the cut entries; growing adds null ones, whatever the flags.
	ASSERT_TRUE(_table.Resize(&_adapter, 1, RESIZEFLAGS::FIT_TO_SIZE));
	// The last row left c, null, b, so cutting to one entry drops b and keeps c.
	EXPECT_EQ(Holders(_b), 1);
	EXPECT_EQ(Holders(_c), 2);
	ASSERT_TRUE(_table.Resize(&_adapter, 3, RESIZEFLAGS::NO_CONSTRUCT));
	EXPECT_EQ(ListText(), "{c [],nullptr,nullptr}");
	EXPECT_FALSE(_table.Resize(&_adapter, -1, RESIZEFLAGS::NONE));

	*static_cast<ErrorInterface**>(_table.Insert(&_adapter, 1)) = _a;
	// Insert hands out a bare slot and the assignment counts nothing, so the list's reference is
	// added by hand. Without it, Flush would release the test's own.
	AddReference(_a);
	EXPECT_EQ(_table.Insert(&_adapter, 5), nullptr) << "past the end";
	EXPECT_EQ(ListText(), "{c [],a [],nullptr,nullptr}");
	EXPECT_EQ(_table.Flush(&_adapter), &_list);
	EXPECT_EQ(_table.GetCount(&_adapter), 0);
	EXPECT_EQ(Holders(_a), 1);
	EXPECT_EQ(Holders(_c), 1);
}

TEST_F(ErrorListAdapterTest, MovedEntriesAreTakenOverAndEntriesOfTheListItselfAreCopied)
{
	ErrorInterface* moved[] = {_a, _b};
	// These two references are the ones the list takes over. The count is 2 after the move, where
	// a copying insertion would make it 3.
	AddReference(_a);
	AddReference(_b);
	ASSERT_TRUE(_table.InsertBlockMove(&_adapter, 0, ArrayBlock{moved, 2}));
	EXPECT_EQ(Holders(_a), 2);
	// A block out of the list's own storage, split by the gap and moved by the growth.
	for (int i = 0; i < 3; ++i)
	{
		// Each round inserts the whole list into itself at index 1, so 2 entries become 4, 8 and
		// 16. Although the call is a move, the old entries stay in place and the new ones need
		// their own references: a ends with 8 entries plus the test's reference, 9.
		ArrayBlock own;
		_table.GetBlock(&_adapter, 0, own);
		ASSERT_TRUE(_table.InsertBlockMove(&_adapter, 1, own));
		if (i == 0)
		{
			EXPECT_EQ(ListText(), "{a [],a [],b [],b []}");
		}
	}
	EXPECT_EQ(_table.GetCount(&_adapter), 16);
	EXPECT_NE(_list._errors, _list._room);
	EXPECT_EQ(Holders(_a), 9);
	EXPECT_EQ(Holders(_b), 9);
	EXPECT_EQ(_table.GetMemoryUsage(&_adapter), 16 + 16 * 8);
	StridedArrayBlock block;
	EXPECT_EQ(_table.GetStridedBlock(&_adapter, 0, block), 0);
	EXPECT_EQ(block._stride, 8);
	EXPECT_EQ(block._count, 16);
	_table.Reset(&_adapter);
	EXPECT_EQ(_list._errors, _list._room);
	EXPECT_EQ(_list._capacity, 0);
	EXPECT_EQ(Holders(_a), 1);
}

TEST_F(ErrorListAdapterTest, RefusedGrowthAndCopyLeaveTheListAsItWas)
{
	std::vector<ErrorInterface*> nine(9, _a);
	Fill({_b});
	// Nine more entries do not fit the inline room, so the insertion must allocate and meets the
	// failure. The reference counts have to be untouched as well, hence the check that a still has
	// one holder.
	_allocator.FailNextAllocations(1);
	EXPECT_FALSE(_table.InsertBlock(&_adapter, 0, ArrayBlock{nine.data(), 9}));
	_allocator.FailNextAllocations(1);
	EXPECT_FALSE(_table.EnsureCapacity(&_adapter, 20, RESIZEFLAGS::NO_RESERVE));
	EXPECT_EQ(ListText(), "{b []}");
	EXPECT_EQ(Holders(_a), 1);

	ASSERT_TRUE(_table.InsertBlock(&_otherAdapter, 0, ArrayBlock{nine.data(), 9}));
	_allocator.FailNextAllocations(1);
	EXPECT_NE(_table.CopyFrom(&_adapter, &_otherAdapter), nullptr);
	EXPECT_EQ(ListText(), "{b []}") << "the target keeps its entries";

	// The same copy now gets its storage. Nine entries in each list and the test's reference make
	// 19 holders of a, and the replaced entry gives b's back.
	EXPECT_EQ(_table.CopyFrom(&_adapter, &_otherAdapter), nullptr);
	EXPECT_EQ(_table.GetCount(&_adapter), 9);
	EXPECT_EQ(Holders(_a), 19);
	EXPECT_EQ(Holders(_b), 1);
	EXPECT_TRUE(_table.IsEqual(&_adapter, &_otherAdapter, 0));
	EXPECT_EQ(_table.GetHashCode(&_adapter), _table.GetHashCode(&_otherAdapter));
	// Copying a list onto itself must leave it alone; releasing the target's entries first would
	// lose the source.
	EXPECT_EQ(_table.CopyFrom(&_adapter, &_adapter), nullptr);
	EXPECT_EQ(_table.GetCount(&_adapter), 9);
	_table.Reset(&_otherAdapter);
	EXPECT_EQ(_table.CopyFrom(&_adapter, &_otherAdapter), nullptr);
	EXPECT_EQ(_list._capacity, 0);
	EXPECT_EQ(Holders(_a), 1);
}

TEST_F(ErrorListAdapterTest, EqualityHashTypeAndFlags)
{
	Fill({_a, _b});
	ErrorInterface* reversed[] = {_b, _a};
	ASSERT_TRUE(_table.InsertBlock(&_otherAdapter, 0, ArrayBlock{reversed, 2}));
	EXPECT_FALSE(_table.IsEqual(&_adapter, &_otherAdapter, 0)) << "positional";
	EXPECT_FALSE(_table.IsEqual(&_adapter, nullptr, 0));
	EXPECT_TRUE(_table.IsEqual(&_adapter, &_adapter, 0));
	EXPECT_EQ(_table.GetHashCode(&_adapter), errorlist::GetHashCode(_list));
	_table.Reset(&_otherAdapter);
	EXPECT_TRUE(_table.IsEqual(&_otherAdapter, nullptr, 0)) << "an empty list equals none";
	// This adapter refers to the same empty list through another table and is still unequal, so
	// matching contents are not enough.
	ArrayAdapter foreign{&charArrayAdapterTable._table, &_other};
	EXPECT_FALSE(_table.IsEqual(&_otherAdapter, &foreign, 0));
	EXPECT_EQ(_table.GetFlags(&_adapter), 0x20000000u);
	EXPECT_EQ(_table.GetElementType(&_adapter), errorobject::ErrorReferenceType());
}

} // namespace
} // namespace tarvo::testing
