// Threads sharing one cached factory from its first use on: one value per
// key survives, every losing value is ended, and the first bucket array is
// published once.
#include <thread>
#include <vector>

#include "factories/factoryfixture.h"

namespace tarvo::factorytest
{
namespace
{

class CachedFactoryRaceTest : public FactoryFixture
{
};

TEST_F(CachedFactoryRaceTest, EightThreadsAskingForTheSameKeysKeepOneValuePerKey)
{
	constexpr Int THREADS = 8;
	constexpr Int32 KEYS = 100;
	CountedCacheValues::Restart();
	// Not sized when made: the threads race for the first bucket array too.
	void* factory = NewCachedFactory(0);
	ASSERT_NE(factory, nullptr);
	std::vector<DataDictionaryReference> keys;
	for (Int32 i = 0; i < KEYS; ++i)
		keys.push_back(Dictionary({i}));
	std::vector<std::vector<const void*>> answers(THREADS, std::vector<const void*>(KEYS, nullptr));
	std::vector<std::thread> threads;
	for (Int t = 0; t < THREADS; ++t)
	{
		threads.emplace_back([&, t] {
			// Each thread walks the keys from another start, so that threads meet on every key.
			for (Int32 i = 0; i < KEYS; ++i)
			{
				const Int32 key = Int32((i + t * 13) % KEYS);
				const Result<ConstValueReference> found = Find(factory, keys[size_t(key)].Get(), &CountedCacheValues::Create);
				answers[size_t(t)][size_t(key)] = found._error ? nullptr : found._value._address;
			}
		});
	}
	for (std::thread& thread : threads)
		thread.join();

	for (Int32 key = 0; key < KEYS; ++key)
	{
		ASSERT_NE(answers[0][size_t(key)], nullptr) << key;
		for (Int t = 1; t < THREADS; ++t)
			EXPECT_EQ(answers[size_t(t)][size_t(key)], answers[0][size_t(key)]) << key << " thread " << t;
	}
	EXPECT_EQ(CacheOf(factory).GetCount(), KEYS);
	EXPECT_EQ(CacheOf(factory).GetBucketCount(), 32);
	EXPECT_EQ(CountedCacheValues::made.load() - CountedCacheValues::ended.load(), KEYS) << "every losing value was ended";
	ReleaseObjectRef(factory);
	EXPECT_EQ(CountedCacheValues::ended.load(), CountedCacheValues::made.load());
}

} // namespace
} // namespace tarvo::factorytest
