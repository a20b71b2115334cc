// Threads racing on the intern table and on the extension-point registry.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <string>
#include <vector>

#include "implementation/objectmodel/extensionpoint.h"
#include "implementation/objectmodel/idinterntable.h"
#include "tarvo/testkit/runtogether.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo
{
namespace
{

// With the 32 buckets checked below, 300 ids put more than nine in a bucket on average, so
// different ids meet there too.
constexpr Int IDS = 300;

class RegistryConcurrencyTest : public ::testing::Test
{
protected:
	RegistryConcurrencyTest()
	{
		for (Int i = 0; i < IDS; ++i)
			_texts.push_back("test.Race" + std::to_string(i));
	}

	// The body runs before the members are destroyed, so both registries are released while
	// _allocator still exists. The exact count in the first test needs a table that starts empty.
	~RegistryConcurrencyTest() override
	{
		FreeExtensionPointRegistry();
		FreeIdInternTable();
	}

	testkit::TestSystemMethodTable _allocator;
	// Filled before a test starts and only read afterwards, so the threads share it without a
	// lock.
	std::deque<std::string> _texts;
};

TEST_F(RegistryConcurrencyTest, EqualIdsFromEightThreadsGetOneStoredId)
{
	// Each thread appends only to the vector at its own index, which needs no lock.
	std::array<std::vector<const Id*>, testkit::RACE_THREADS> results;
	testkit::RunTogether([&](int t) {
		for (Int i = 0; i < IDS; ++i)
		{
			// Odd threads intern counted copies: equal apart from bit 51.
			Id id;
			if (t % 2)
				EXPECT_TRUE(id.Init(_texts[size_t(i)].c_str(), true));
			else
				id = Id(_texts[size_t(i)].c_str());
			// The argument is a local that dies with this iteration, while the results are
			// compared after the race, so they must point to the table's own ids.
			results[size_t(t)].push_back(FindEntityEntry(&id));
		}
	});
	for (Int i = 0; i < IDS; ++i)
	{
		ASSERT_NE(results[0][size_t(i)], nullptr);
		EXPECT_EQ(*results[0][size_t(i)], Id(_texts[size_t(i)].c_str()));
		// Compares addresses, not values: a second stored copy of an equal id would fail here.
		for (const auto& threadResults : results)
			ASSERT_EQ(threadResults[size_t(i)], results[0][size_t(i)]) << i;
	}
	EXPECT_EQ(GetIdInternTable()->GetCount(), IDS);
	EXPECT_EQ(GetIdInternTable()->GetBucketCount(), 32) << "the table never rehashes";
}

TEST_F(RegistryConcurrencyTest, NewPointsWhileOthersLookUp)
{
	ASSERT_EQ(InitExtensionPointRegistry(), nullptr);
	ExtensionPoint* known = FindExtensionPoint(Id("test.Known"));
	std::array<std::vector<ExtensionPoint*>, testkit::RACE_THREADS> results;
	testkit::RunTogether([&](int t) {
		for (Int i = 0; i < IDS; ++i)
		{
			// The lower half of the threads all ask for the same new ids and so compete to create
			// each point. The upper half stores no results, which is why the checks below stop at
			// RACE_THREADS / 2.
			if (t < testkit::RACE_THREADS / 2)
				results[size_t(t)].push_back(FindExtensionPoint(Id(_texts[size_t(i)].c_str())));
			else
				ASSERT_EQ(FindExtensionPoint(Id("test.Known")), known);
		}
	});
	for (Int i = 0; i < IDS; ++i)
	{
		for (int t = 0; t < testkit::RACE_THREADS / 2; ++t)
		{
			ASSERT_NE(results[size_t(t)][size_t(i)], nullptr);
			ASSERT_EQ(results[size_t(t)][size_t(i)], results[0][size_t(i)]);
		}
		EXPECT_EQ(results[0][size_t(i)]->_id, Id(_texts[size_t(i)].c_str())) << i;
	}
	EXPECT_EQ(FindExtensionPoint(Id(_texts[7].c_str()))->_id, Id(_texts[7].c_str()));
}

} // namespace
} // namespace tarvo
