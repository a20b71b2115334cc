/*
 * Runs the same operation on several threads at once and checks the totals after they have
 * finished. One test races the interning of equal texts, the other races reference counting on a
 * shared block.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tarvo/countedblock.h"
#include "tarvo/id.h"
#include "tarvo/testkit/runtogether.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo
{
namespace
{

constexpr int THREADS = testkit::RACE_THREADS;
using testkit::RunTogether;

TEST(InternIdTripleRaceTest, RacingThreadsGetOneNode)
{
	// Texts no other test interns, each raced by all threads.
	static std::vector<std::string> entries;
	for (int i = 0; i < 200; ++i)
		entries.push_back("race" + std::to_string(i));
	// Taken first, so the check measures the growth of exactly 200 entries whatever was interned
	// earlier.
	const Int before = GetInternedIdCount();
	std::vector<std::vector<const Id*>> seen(THREADS);
	// Each thread appends to its own element of seen, which was sized beforehand, so the recording
	// itself needs no lock.
	RunTogether([&](int t) {
		for (const std::string& entry : entries)
			seen[size_t(t)].push_back(&InternIdTriple("tarvo.DataTypes", ":", entry.c_str()));
	});
	EXPECT_EQ(GetInternedIdCount(), before + Int(entries.size()));
	for (int t = 1; t < THREADS; ++t)
		EXPECT_EQ(seen[size_t(t)], seen[0]);
	EXPECT_STREQ(seen[0][0]->GetCString(), "tarvo.DataTypes:race0");
}

TEST(CountedBlockRaceTest, AddAndReleaseFromEightThreadsFreesOnce)
{
	testkit::TestSystemMethodTable system;
	for (int round = 0; round < 50; ++round)
	{
		void* block = system.GetTable().Alloc(64, TARVO_SOURCE_LOCATION);
		ASSERT_NE(block, nullptr);
		// One reference per thread, taken before the race starts.
		for (int t = 0; t < THREADS; ++t)
			AddReference(block);
		// Each thread holds one reference of its own during the loop, so the count cannot run out
		// before the last thread's final release.
		RunTogether([&](int) {
			for (int i = 0; i < 1000; ++i)
			{
				AddReference(block);
				ReleaseReference(block);
			}
			ReleaseReference(block);
		});
		EXPECT_EQ(system.GetFreeCount(), round + 1);
	}
	EXPECT_EQ(system.GetLiveBlockCount(), 0);
}

} // namespace
} // namespace tarvo
