// Threads racing for one vector or square-matrix instance all get one record;
// the losers free their nodes, names and argument descriptions.
#include <gtest/gtest.h>

#include "implementation/datatypes/datatypelib_impl.h"
#include "implementation/datatypes/vectormatrixtypes.h"
#include "tarvo/testkit/runtogether.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo::testing
{
namespace
{

TEST(VectorMatrixTypesConcurrencyTest, RacersForOneInstanceGetOneRecord)
{
	testkit::TestSystemMethodTable allocator;
	DataType component;
	component._id = Id("test.Component");
	component._size = 4;
	component._alignment = 4;
	component.InstallDefaultOperations();
	for (VECKIND kind : {VECKIND::VEC, VECKIND::SQMAT})
	{
		ASSERT_TRUE(GetTypeCache(TYPECACHE::COMPOSITE).Create(1000, nullptr));
		ParametricType* parametric = CreateVecParametricType(kind);
		ASSERT_NE(parametric, nullptr);
		const DataTypeArgument argument{&component, Id()};
		// Each dimension is a fresh key of the same cache.
		for (Int dimension = 1; dimension <= 4; ++dimension)
		{
			const DataType* seen[testkit::RACE_THREADS] = {};
			testkit::RunTogether([&](int t) { seen[t] = parametric->Instantiate({&argument, 1}, {&dimension, 1})._type; });
			ASSERT_NE(seen[0], nullptr) << GetVecKindName(kind) << " " << dimension;
			for (const DataType* record : seen)
				EXPECT_EQ(record, seen[0]) << GetVecKindName(kind) << " " << dimension;
			EXPECT_EQ(parametric->Instantiate({&argument, 1}, {&dimension, 1})._type, seen[0]);
		}
		parametric->Free();
		GetTypeCache(TYPECACHE::COMPOSITE).Clear();
		EXPECT_EQ(allocator.GetLiveBlockCount(), 0) << GetVecKindName(kind);
	}
	component.ReleaseOwnedData();
}

} // namespace
} // namespace tarvo::testing
