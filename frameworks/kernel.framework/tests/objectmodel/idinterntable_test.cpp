// The Id intern table: one stored Id per text, counted texts referenced once
// more, one table for the whole process, exhaustion.
#include <gtest/gtest.h>

#include "implementation/objectmodel/idinterntable.h"
#include "tarvo/countedblock.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo
{
namespace
{

class IdInternTableTest : public ::testing::Test
{
protected:
	// The table is shared by the whole process, so it is freed after each test. This body runs
	// before the allocator member is destroyed, while the table's memory can still be given back.
	~IdInternTableTest() override { FreeIdInternTable(); }

	testkit::TestSystemMethodTable _allocator;
};

TEST_F(IdInternTableTest, EqualIdsShareOneStoredId)
{
	char text[] = "test.Interned";
	Id counted;
	ASSERT_TRUE(counted.Init(text, true));
	ASSERT_TRUE(counted.IsCounted());
	// The count is taken before the first lookup, as the base for measuring what the table adds
	// and later gives back.
	const UInt countBefore = CountedBlockHeader::Of(counted.GetCString())->_countWord;

	const Id literal("test.Interned");
	const Id* first = FindEntityEntry(&counted);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(FindEntityEntry(&literal), first) << "Ids differing only in bit 51 are equal";
	EXPECT_EQ(FindEntityEntry(&counted), first);
	// One reference is 8 in the count word. Three lookups have run by now, yet the word has grown
	// by 8 just once, since the later ones found the stored Id.
	EXPECT_EQ(CountedBlockHeader::Of(counted.GetCString())->_countWord, countBefore + 8) << "the stored copy holds one reference";
	EXPECT_EQ(first->GetCString(), counted.GetCString());

	const Id other("test.Other");
	EXPECT_NE(FindEntityEntry(&other), first);
	const Id empty;
	const Id* none = FindEntityEntry(&empty);
	ASSERT_NE(none, nullptr);
	EXPECT_EQ(FindEntityEntry(&empty), none);
	// The three are "test.Interned", "test.Other" and the Id without text, which is stored like
	// the others.
	EXPECT_EQ(GetIdInternTable()->GetCount(), 3);

	FreeIdInternTable();
	EXPECT_EQ(CountedBlockHeader::Of(counted.GetCString())->_countWord, countBefore);
}

TEST_F(IdInternTableTest, EarlyTableIsKeptByTheStart)
{
	const Id id("test.Early");
	const Id* early = FindEntityEntry(&id);
	ASSERT_NE(early, nullptr);
	IdInternTable* table = GetIdInternTable();
	// A lookup before the start makes a small table of 32 buckets, while CreateIdInternTable makes
	// one of 1024 if there is none yet.
	EXPECT_EQ(table->GetBucketCount(), 32);
	ASSERT_TRUE(CreateIdInternTable());
	EXPECT_EQ(GetIdInternTable(), table) << "a second table would orphan every Id interned before";
	EXPECT_EQ(FindEntityEntry(&id), early);

	FreeIdInternTable();
	ASSERT_TRUE(CreateIdInternTable());
	EXPECT_EQ(GetIdInternTable()->GetBucketCount(), 1024);
}

TEST_F(IdInternTableTest, FailedNodeGivesNull)
{
	ASSERT_TRUE(CreateIdInternTable());
	const auto saved = internal::idInternAlloc;
	// The hook applies to the whole process, so the saved function is put back before the last
	// lookup needs it.
	internal::idInternAlloc = [](size_t) -> void* { return nullptr; };
	const Id id("test.NoRoom");
	EXPECT_EQ(FindEntityEntry(&id), nullptr);
	internal::idInternAlloc = saved;
	// The failed lookup left no entry behind, so the same Id can be interned once memory is
	// available again.
	EXPECT_EQ(GetIdInternTable()->GetCount(), 0);
	EXPECT_NE(FindEntityEntry(&id), nullptr);
}

} // namespace
} // namespace tarvo
