// The kernel end removes every entry of "tarvo.ParametricTypes" and frees the
// instances the kinds made: array, vector and matrix types of every sort,
// nested ones too, leave no block behind.
#include "datatypes/kernelendfixture.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "tarvo/datatypelib.h"

namespace tarvo
{
namespace
{

class ParametricTypesShutDownTest : public testing::KernelEndFixture
{
};

TEST_F(ParametricTypesShutDownTest, TheKernelEndReleasesEveryArrayAndVectorInstance)
{
	const Int before = _allocator.GetLiveBlockCount();
	Start();
	ExtensionPoint* kinds = extensionPointInterfaceTable.FindExtensionPoint(Id("tarvo.ParametricTypes"));
	ASSERT_NE(kinds, nullptr);
	EXPECT_EQ(extensionPointInterfaceTable.GetExtensionCount(kinds), 17);
	for (const char* name : {"tarvo.Int32[]", "tarvo.Int32[A]", "tarvo.Int32[]C", "(tarvo.Int32,tarvo.Char)[]", "tarvo.Vec<3,tarvo.Float64>",
			 "tarvo.Vec<5,tarvo.Int32>[]-C", "tarvo.SqMat<2,tarvo.Vec<2,tarvo.Float32>>",
			 "tarvo.Mat<3,tarvo.Vec<3,tarvo.Float64>,tarvo.Vec<3,tarvo.Float64>>[]", "tarvo.Vec<2,(tarvo.Int32,tarvo.Float32*4*3)>[]]"})
		EXPECT_NE(dataTypeLibTable.FindDataType(Id(name)), nullptr) << name;
	End();
	EXPECT_EQ(_allocator.GetLiveBlockCount(), before);
	EXPECT_EQ(before, 0);
}

} // namespace
} // namespace tarvo
