// Interface sets as proxy-cache keys: hashes that ignore the order of the
// elements, and containment decided by id text and then by address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "implementation/objectmodel/sortedpointerset.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo
{
namespace
{

class SortedPointerSetTest : public ::testing::Test
{
protected:
	// Appends in the order given, without sorting, so that a test can choose the order the set
	// starts with.
	SortedPointerSet Of(const std::vector<const EntityBase*>& elements)
	{
		SortedPointerSet set;
		for (const EntityBase* element : elements)
			EXPECT_TRUE(set.Append(element));
		return set;
	}

	// Makes a pointer from a bare number. It may only be hashed by address; sorting or ContainsAll
	// would read an id through it.
	static const EntityBase* At(UInt address) { return reinterpret_cast<const EntityBase*>(address); }

	static EntityBase Named(const char* id)
	{
		EntityBase entity{};
		entity._id = Id(id);
		return entity;
	}

	testkit::TestSystemMethodTable _memory;
	EntityBase _a = Named("test.A#1");
	EntityBase _b = Named("test.B#1");
	EntityBase _c = Named("test.C#1");
	// Another record under A's id.
	EntityBase _otherA = Named("test.A#1");
};

TEST_F(SortedPointerSetTest, TheHashSumsTheMixedAddressesOfTheElements)
{
	// The addresses are never looked at: the sets count as sorted.
	SortedPointerSet one = Of({At(0x1000)});
	SortedPointerSet two = Of({At(0x1000), At(0x2000)});
	SortedPointerSet reversed = Of({At(0x2000), At(0x1000)});
	EXPECT_EQ(SortedPointerSet::GetSortedHashCode(SortedPointerSet{}), 0u);
	// 0x1000 contributes 0x1121 and 0x2000 contributes 0x2242. Their sum is 0x3363 in either
	// order, which is what makes the hash independent of the order.
	EXPECT_EQ(SortedPointerSet::GetSortedHashCode(one), 0x1121u);
	EXPECT_EQ(SortedPointerSet::GetSortedHashCode(two), 0x3363u);
	EXPECT_EQ(SortedPointerSet::GetSortedHashCode(reversed), 0x3363u);
}

// GetHashCode changes its argument: it sorts the elements in place and sets _sorted.
// GetSortedHashCode above takes the order as it finds it.
TEST_F(SortedPointerSetTest, GetHashCodeSortsTheSetAndEqualSetsHashAlike)
{
	SortedPointerSet empty;
	EXPECT_EQ(SortedPointerSet::GetHashCode(empty), 0u);
	SortedPointerSet first = Of({&_c, &_a, &_b});
	SortedPointerSet second = Of({&_b, &_c, &_a});
	EXPECT_FALSE(first._sorted);
	EXPECT_EQ(SortedPointerSet::GetHashCode(first), SortedPointerSet::GetHashCode(second));
	EXPECT_TRUE(first._sorted);
	// The elements were appended as C, A, B and now stand in the order of their id texts.
	EXPECT_EQ(std::vector<const EntityBase*>(first._data, first._data + 3), (std::vector<const EntityBase*>{&_a, &_b, &_c}));
}

TEST_F(SortedPointerSetTest, ContainsAllIsTrueExactlyWhenTheSecondIsPartOfTheFirst)
{
	struct Case
	{
		const char* _situation;
		std::vector<const EntityBase*> _first;
		std::vector<const EntityBase*> _second;
		Bool _contained;
	};
	// _otherA has the id of _a but another address. It must not stand in for _a, yet a set may
	// hold both. The pair with equal counts shows that comparing sizes is not enough.
	const Case cases[] = {
		{"a set and its subset", {&_c, &_a, &_b}, {&_b, &_a}, true},
		{"a subset and the set", {&_b, &_a}, {&_c, &_a, &_b}, false},
		{"equal sets in other orders", {&_c, &_a, &_b}, {&_a, &_b, &_c}, true},
		{"equal counts, other elements", {&_a, &_b}, {&_a, &_c}, false},
		{"another record under the same id", {&_a, &_b}, {&_otherA, &_b}, false},
		{"both records of one id", {&_otherA, &_b, &_a}, {&_a, &_otherA}, true},
		{"the empty set in any set", {&_a}, {}, true},
	};
	for (const Case& c : cases)
	{
		SortedPointerSet first = Of(c._first);
		SortedPointerSet second = Of(c._second);
		EXPECT_EQ(SortedPointerSet::ContainsAll(first, second), c._contained) << c._situation;
	}
	// Passes one object as both arguments, so ContainsAll has to cope with its two sets being the
	// same, and here also unsorted.
	SortedPointerSet set = Of({&_b, &_a});
	EXPECT_TRUE(SortedPointerSet::ContainsAll(set, set));
}

TEST_F(SortedPointerSetTest, AFailedAppendLeavesTheSetAsItWas)
{
	SortedPointerSet set = Of({&_a});
	// The first append makes room for eight. One element and seven more fill it, so the ninth
	// append has to allocate and meets the injected failure.
	ASSERT_EQ(set._capacity, 8);
	// The same element seven times: Append does not look for duplicates, and the count below is 8.
	for (const EntityBase* element : std::vector<const EntityBase*>(7, &_b))
		ASSERT_TRUE(set.Append(element));
	_memory.FailNextAllocations(1);
	EXPECT_FALSE(set.Append(&_c));
	EXPECT_EQ(set._count, 8);
	EXPECT_EQ(set._data[0], &_a);
}

} // namespace
} // namespace tarvo
