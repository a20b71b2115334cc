// Races on dimensions: writers appending units to one dimension while readers
// take its list, and threads finishing dimensions of one name at once.
#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "datatypes/unitsfixture.h"
#include "implementation/datatypes/units_impl.h"
#include "tarvo/testkit/runtogether.h"

namespace tarvo::testing
{
namespace
{

// Runs several threads against one shared dimension and checks what they observe. In the first
// test half of the threads append units while the other half keep taking, inspecting and releasing
// the unit list. In the second, each thread finishes a dimension from one base under the same
// name. The threads only count failures or fill their own slot; the totals are checked after
// RunTogether returns.
class UnitsConcurrencyTest : public UnitsFixture
{
};

TEST_F(UnitsConcurrencyTest, ReadersSeeCompleteListsWhileWritersAppend)
{
	constexpr int WRITERS = 4;
	constexpr int PER_WRITER = 50;
	static const std::vector<std::string> names = [] {
		std::vector<std::string> made;
		for (int i = 0; i < WRITERS * PER_WRITER; ++i)
			made.push_back("u" + std::to_string(i));
		return made;
	}();
	Result<DimensionObject*> made{nullptr, nullptr};
	// This power of length must start without units, because the test ends by expecting exactly
	// the 200 units of the writers.
	DimensionObject* dimension = Keep(dimensionInterfaceTable.Power(made, Dim("length"), 5));
	ASSERT_NE(dimension, nullptr);
	// Readers loop until this reaches zero. A writer lowers it once, after its last append and
	// even if appends failed, so the readers end.
	std::atomic<int> writersLeft{WRITERS};
	std::atomic<int> failures{0};
	testkit::RunTogether(
		[&](int t) {
			if (t < WRITERS)
			{
				for (int i = 0; i < PER_WRITER; ++i)
				{
					Result<UnitObject*> unit{nullptr, nullptr};
					// Writer t uses names t * 50 to t * 50 + 49: writer 3 adds u150 to u199, and
					// no name is added twice.
					dimensionInterfaceTable.AddUnit(unit, dimension, Id(names[size_t(t * PER_WRITER + i)].c_str()), 1.0);
					if (unit._error)
						failures.fetch_add(1);
					else
						ReleaseUnitRef(unit._value);
				}
				writersLeft.fetch_sub(1);
				return;
			}
			Int last = 0;
			while (writersLeft.load() > 0)
			{
				void* taken = nullptr;
				dimensionInterfaceTable.GetUnits(taken, dimension);
				auto* list = static_cast<UnitList*>(taken);
				// Lists only grow, and a list taken never changes.
				const Int count = list->_count;
				// The pointers are copied so that the comparison below notices a writer changing
				// the taken list in place.
				std::vector<UnitObject*> seen(list->_units, list->_units + count);
				if (count < last)
					failures.fetch_add(1);
				last = count;
				for (UnitObject* unit : seen)
					if (!unit || unitInterfaceTable.GetFactor(unit) != 1.0)
						failures.fetch_add(1);
				if (list->_count != count || !std::equal(seen.begin(), seen.end(), list->_units))
					failures.fetch_add(1);
				ReleaseUnitList(list);
			}
		},
		2 * WRITERS);
	EXPECT_EQ(failures.load(), 0);
	const std::vector<std::string> listed = UnitNames(dimension);
	EXPECT_EQ(listed.size(), size_t(WRITERS * PER_WRITER));
	EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), std::set<std::string>(names.begin(), names.end()));
}

TEST_F(UnitsConcurrencyTest, DimensionsOfOneNameFinishedAtOnceLeaveOneMapEntry)
{
	Result<DimensionObject*> made{nullptr, nullptr};
	DimensionObject* base = Keep(dimensionInterfaceTable.Power(made, Dim("mass"), 7));
	ASSERT_NE(base, nullptr);
	DimensionObject* results[testkit::RACE_THREADS] = {};
	testkit::RunTogether([&](int t) {
		Result<DimensionObject*> out{nullptr, nullptr};
		results[t] = dimensionInterfaceTable.CreateQuantity(out, base, Id("contested"))._value;
	});
	std::set<DimensionObject*> distinct;
	for (DimensionObject* result : results)
	{
		ASSERT_NE(result, nullptr);
		EXPECT_EQ(Name(result), "contested");
		distinct.insert(result);
		// Done here and not in the threads, since the vector is not synchronized; the fixture
		// releases the records.
		_dimensions.push_back(result);
	}
	EXPECT_EQ(distinct.size(), size_t(testkit::RACE_THREADS)) << "each caller its own record";
	const DimensionMap::Node* entry = dimensionMap.Find(Id("contested"));
	ASSERT_NE(entry, nullptr);
	// Which thread wins the map entry is open, so one of the made records is all that can be
	// expected.
	EXPECT_EQ(distinct.count(entry->_value._dimension), 1u);
}

} // namespace
} // namespace tarvo::testing
