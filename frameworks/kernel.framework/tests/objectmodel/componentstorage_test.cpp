/*
 * Exercises the sorted array of component records behind a method table: records are inserted and
 * removed by bucket, then looked up by descriptor. The fixture's helpers pair each storage call
 * with the step it needs, filling in the descriptor after an insertion and finding the record
 * before a removal. After each change the whole array is checked against a plain list of the
 * descriptors that should be present. The last test covers the offset and bucket arithmetic for
 * class proxies and needs no storage.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "implementation/objectmodel/componentstorage.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo
{
namespace
{

class ComponentStorageTest : public ::testing::Test
{
protected:
	// Runs before the members are destroyed, so _memory and _mtable still exist while the records
	// are freed.
	~ComponentStorageTest() override { FreeComponentStorage(_storage); }

	// Each descriptor has its own allocation because lookups compare addresses, which must not
	// change when the vector grows.
	const ComponentDescriptor* MakeDescriptor(Int hash)
	{
		_descriptors.push_back(std::make_unique<ComponentDescriptor>());
		_descriptors.back()->_interfaceTableIndex = hash;
		return _descriptors.back().get();
	}

	Bool Insert(const ComponentDescriptor* descriptor)
	{
		// Null means the array could not grow. Otherwise the new record still lacks its
		// descriptor, and lookups cannot find it until that is set.
		ComponentInfo* record = InsertComponentRecord(_storage, *_mtable, descriptor->_interfaceTableIndex);
		if (!record)
			return false;
		record->_descriptor = descriptor;
		return true;
	}

	void Remove(const ComponentDescriptor* descriptor)
	{
		auto* record = const_cast<ComponentInfo*>(TryFindInterfaceEntry(_mtable.get(), descriptor));
		ASSERT_NE(record, nullptr);
		RemoveComponentRecord(_storage, *_mtable, record, descriptor->_interfaceTableIndex);
	}

	// Every listed descriptor is found, the records are in bucket order and
	// the last one is followed by the zero record.
	void ExpectExactly(const std::vector<const ComponentDescriptor*>& present)
	{
		ASSERT_EQ(_storage._count, Int(present.size()));
		for (const ComponentDescriptor* descriptor : present)
		{
			const ComponentInfo* record = TryFindInterfaceEntry(_mtable.get(), descriptor);
			ASSERT_NE(record, nullptr) << descriptor->_interfaceTableIndex;
			EXPECT_EQ(record->_descriptor, descriptor);
		}
		for (Int i = 1; i < _storage._count; ++i)
			EXPECT_LE(_storage._records[i - 1]._descriptor->_interfaceTableIndex, _storage._records[i]._descriptor->_interfaceTableIndex);
		// The end record is not part of _count, so the array always needs room for _count + 1
		// records.
		EXPECT_EQ(_storage._records[_storage._count]._descriptor, nullptr);
	}

	testkit::TestSystemMethodTable _memory;
	std::unique_ptr<MTable> _mtable = std::make_unique<MTable>();
	ComponentStorage _storage;
	std::vector<std::unique_ptr<ComponentDescriptor>> _descriptors;
};

TEST_F(ComponentStorageTest, RecordsOfAnyBucketOrderAreFoundAndStayInBucketOrder)
{
	std::vector<const ComponentDescriptor*> present;
	// The buckets come unsorted and with repeats, such as 200 three times and 0 twice, so
	// insertions land at the front, in the middle, at the end and beside equals.
	for (const Int hash : {200, 3, 388, 0, 200, 17, 3, 250, 200, 101, 388, 42, 0, 5, 6, 7, 8})
	{
		const ComponentDescriptor* descriptor = MakeDescriptor(hash);
		ASSERT_TRUE(Insert(descriptor));
		present.push_back(descriptor);
		ExpectExactly(present);
	}
	// The indexes apply to the shrinking list, so the buckets removed are 200, 3, 0 and 5. The
	// first three leave another record in the same bucket, which must still be found.
	for (const size_t index : {0u, 5u, 2u, 10u})
	{
		Remove(present[index]);
		EXPECT_EQ(TryFindInterfaceEntry(_mtable.get(), present[index]), nullptr);
		present.erase(present.begin() + long(index));
		ExpectExactly(present);
	}
}

TEST_F(ComponentStorageTest, FailedGrowthChangesNothing)
{
	std::vector<const ComponentDescriptor*> present;
	for (const Int hash : {10, 20})
	{
		present.push_back(MakeDescriptor(hash));
		ASSERT_TRUE(Insert(present.back()));
	}
	const ComponentDescriptor* extra = MakeDescriptor(15);
	// An insertion needs _count + 1 records plus the zero record. With a capacity of 8 the loop
	// stops at 7 records, as 7 + 2 exceeds 8, and the next insertion must grow.
	while (_storage._count + 2 <= _storage._capacity)
	{
		present.push_back(MakeDescriptor(30));
		ASSERT_TRUE(Insert(present.back()));
	}
	_memory.FailNextAllocations(1);
	EXPECT_FALSE(Insert(extra));
	ExpectExactly(present);
	EXPECT_EQ(TryFindInterfaceEntry(_mtable.get(), extra), nullptr);
}

TEST_F(ComponentStorageTest, ClassProxiesTakePseudoOffsetsNeverEightAndMoveTheirBucket)
{
	// Proxies 0 to 6 take n + 1 and later ones n + 2, so proxy 7 gets 9 and 8 is skipped.
	const Int32 expected[] = {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15};
	for (Int n = 0; n < 14; ++n)
		EXPECT_EQ(GetClassProxyOffset(n), expected[n]) << n;
	const ComponentDescriptor* descriptor = MakeDescriptor(385);
	EXPECT_EQ(GetComponentBucket(descriptor, false, 3), 385);
	// A proxy adds its offset to the bucket: 385 + 3 = 388. With 9 the sum is 394, which wraps
	// round at 389 to 5.
	EXPECT_EQ(GetComponentBucket(descriptor, true, 3), 388);
	EXPECT_EQ(GetComponentBucket(descriptor, true, 9), 5);
}

} // namespace
} // namespace tarvo
