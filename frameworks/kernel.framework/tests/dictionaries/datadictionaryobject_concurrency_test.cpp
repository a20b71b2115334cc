// Threads sharing one locked or synchronised dictionary object: every stored
// entry stays readable and no thread sees a half-made one.
#include <atomic>
#include <thread>
#include <vector>

#include "dictionaries/dictionaryobjectfixture.h"

namespace tarvo::dictionaryobjecttest
{
namespace
{

constexpr Int32 THREADS = 8;

// body(t) on each of THREADS threads at once.
template <typename BODY>
void OnThreads(BODY body)
{
	std::vector<std::thread> threads;
	for (Int32 t = 0; t < THREADS; ++t)
		threads.emplace_back(body, t);
	for (std::thread& thread : threads)
		thread.join();
}

class DictionaryObjectRaceFixture : public DictionaryObjectFixture
{
protected:
	// Each thread stores keysPerThread keys of its own, each with three
	// times the key as value, and after each store readsRight(t, i, key)
	// checks what it reads; afterwards every key reads back.
	template <typename READS_RIGHT>
	static void StoreOnThreadsAndReadBack(void* object, Int32 keysPerThread, READS_RIGHT readsRight)
	{
		std::atomic<Int> wrongReads{0};
		std::atomic<Int> failedStores{0};
		OnThreads([&](Int32 t) {
			for (Int32 i = 0; i < keysPerThread; ++i)
			{
				const Int32 key = t * keysPerThread + i;
				if (Set(object, key, key * 3) != nullptr)
					++failedStores;
				if (!readsRight(t, i, key))
					++wrongReads;
			}
		});
		EXPECT_EQ(failedStores.load(), 0);
		EXPECT_EQ(wrongReads.load(), 0);
		for (Int32 key = 0; key < THREADS * keysPerThread; ++key)
			ASSERT_EQ(GetInt32(object, key), key * 3) << key;
	}
};

using LockedDictionaryObjectRaceTest = DictionaryObjectRaceFixture;

TEST_F(LockedDictionaryObjectRaceTest, EightThreadsStoreAndReadOneObject)
{
	constexpr Int32 KEYS_PER_THREAD = 200;
	void* object = New(DATA_DICTIONARY_OBJECT_LOCKED_CLASS_ID);
	ASSERT_NE(object, nullptr);
	// Its own key is there; another thread's is either missing or complete.
	StoreOnThreadsAndReadBack(object, KEYS_PER_THREAD, [object](Int32 t, Int32 i, Int32 key) {
		const Int32 other = ((t + 1) % THREADS) * KEYS_PER_THREAD + i;
		const Int32 seen = GetInt32(object, other);
		return GetInt32(object, key) == key * 3 && (seen == -1 || seen == other * 3);
	});
	EXPECT_FALSE(TryFindComponentData<LockedDictionaryObjectData>(object, &lockedDictionaryObjectComponent)->_lock.IsLocked());
	ReleaseObjectRef(object);
}

using SyncedDictionaryObjectRaceTest = DictionaryObjectRaceFixture;

// Readers only ask for keys whose values were stored before: a key another
// thread is storing may still be without its value.
TEST_F(SyncedDictionaryObjectRaceTest, EightThreadsInsertAThousandKeysWhileReadingEarlierOnes)
{
	constexpr Int32 KEYS_PER_THREAD = 125;
	void* object = New(DATA_DICTIONARY_OBJECT_SYNCED_CLASS_ID);
	ASSERT_NE(object, nullptr);
	ASSERT_EQ(Set(object, -1, -3), nullptr);
	StoreOnThreadsAndReadBack(object, KEYS_PER_THREAD, [object](Int32 t, Int32 i, Int32) {
		const Int32 earlier = t * KEYS_PER_THREAD + i / 2;
		return GetInt32(object, earlier) == earlier * 3 && GetInt32(object, -1) == -3 && !IsEmpty(object);
	});
	const SyncedDictionaryRecord& record = TryFindComponentData<SyncedDictionaryObjectData>(object, &syncedDictionaryObjectComponent)->_impl;
	EXPECT_EQ(record._map.GetCount(), 1001);
	EXPECT_EQ(record._map.GetBucketCount(), 32);
	EXPECT_FALSE(IsEmpty(object));
	ReleaseObjectRef(object);
}

} // namespace
} // namespace tarvo::dictionaryobjecttest
