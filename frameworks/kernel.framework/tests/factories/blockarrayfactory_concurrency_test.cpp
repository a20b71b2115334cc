// The block-array factory read by many threads at once after start-up.
#include <atomic>

#include "datatypes/veckindregistry.h"
#include "factories/arrayfixture.h"
#include "tarvo/testkit/runtogether.h"

namespace tarvo::testing
{
namespace
{

class BlockArrayFactoryConcurrencyTest : public ArrayFixture
{
protected:
	~BlockArrayFactoryConcurrencyTest() override { FreeBlockArrayFactory(); }

	// The start-up makes the vector and matrix types through the registered kinds.
	datatypetest::VecKindRegistry _vecKinds;
};

TEST_F(BlockArrayFactoryConcurrencyTest, ManyThreadsMakeArraysWithoutALock)
{
	ASSERT_EQ(InitBlockArrayFactory(), nullptr);
	DataType pointer{};
	datatypetest::MakeBareRecord(pointer, "test.Pointer", 8, VALUEKIND::POINTER);
	DataType threeBytes{};
	datatypetest::MakeBareRecord(threeBytes, "test.Three", 3);
	const std::pair<const DataType*, Int> requests[] = {{Type("tarvo.Char"), 1}, {_int32, 3}, {&pointer, 24}, {&threeBytes, 14}};
	std::atomic<Int> wrong{0};
	testkit::RunTogether([&](int t) {
		for (Int i = 0; i < 500; ++i)
		{
			const auto& [type, implementation] = requests[size_t(i + t) % std::size(requests)];
			auto* array = static_cast<ArrayInstance*>(NewBlockArray(type, nullptr, 0)._value);
			if (!array || GetBlockArrayImplementation(array) != implementation)
				wrong.fetch_add(1);
			if (array)
				ReleaseArrayRef(array);
		}
	});
	EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace tarvo::testing
