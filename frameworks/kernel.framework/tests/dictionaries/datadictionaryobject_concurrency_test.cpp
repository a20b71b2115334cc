// Threads sharing one locked dictionary object: every stored entry stays
// readable and no thread sees a half-made one.
#include <atomic>
#include <thread>
#include <vector>

#include "dictionaries/dictionaryobjectfixture.h"

namespace tarvo::dictionaryobjecttest
{
namespace
{

class LockedDictionaryObjectRaceTest : public DictionaryObjectFixture
{
};

TEST_F(LockedDictionaryObjectRaceTest, EightThreadsStoreAndReadOneObject)
{
	constexpr Int32 THREADS = 8;
	constexpr Int32 KEYS_PER_THREAD = 200;
	void* object = New(DATA_DICTIONARY_OBJECT_LOCKED_CLASS_ID);
	ASSERT_NE(object, nullptr);
	std::atomic<Int> wrongReads{0};
	std::atomic<Int> failedStores{0};
	std::vector<std::thread> threads;
	for (Int32 t = 0; t < THREADS; ++t)
	{
		threads.emplace_back([&, t] {
			for (Int32 i = 0; i < KEYS_PER_THREAD; ++i)
			{
				const Int32 key = t * KEYS_PER_THREAD + i;
				if (Set(object, key, key * 3) != nullptr)
					++failedStores;
				// Its own key is there; another thread's is either missing or complete.
				if (GetInt32(object, key) != key * 3)
					++wrongReads;
				const Int32 other = ((t + 1) % THREADS) * KEYS_PER_THREAD + i;
				const Int32 seen = GetInt32(object, other);
				if (seen != -1 && seen != other * 3)
					++wrongReads;
			}
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(failedStores.load(), 0);
	EXPECT_EQ(wrongReads.load(), 0);
	for (Int32 key = 0; key < THREADS * KEYS_PER_THREAD; ++key)
		ASSERT_EQ(GetInt32(object, key), key * 3) << key;
	EXPECT_FALSE(TryFindComponentData<LockedDictionaryObjectData>(object, &lockedDictionaryObjectComponent)->_lock.IsLocked());
	ReleaseObjectRef(object);
}

} // namespace
} // namespace tarvo::dictionaryobjecttest
