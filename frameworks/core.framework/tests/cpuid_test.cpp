#include <gtest/gtest.h>

#include "coreunits.h"
#include "tarvo/cpuid.h"

namespace tarvo
{
namespace
{

using FLAGS = EntityBase::FLAGS;

TEST(CpuFeatureFlagsTest, NineFlagsInOrderAllFalseAtStart)
{
	static_assert(sizeof(CpuFeatureFlags) == 9);
	const CpuFeatureFlags probe{.sse2 = true, .sse3 = false, .sse41 = false, .sse42 = true, .avx = false, .fma = false, .aes = false,
		.pclmulqdq = false, .avx2 = true};
	const auto* bytes = reinterpret_cast<const UInt8*>(&probe);
	EXPECT_EQ(bytes[0], 1);
	EXPECT_EQ(bytes[3], 1);
	EXPECT_EQ(bytes[8], 1);

	const auto* flags = reinterpret_cast<const UInt8*>(&cpuFeatureFlags);
	for (size_t i = 0; i < sizeof(CpuFeatureFlags); ++i)
		EXPECT_EQ(flags[i], 0) << "flag " << i;
}

TEST(CpuFeatureFlagsTest, UnitDefinesTheCpuidinitTargetAndRefersToIt)
{
	const TranslationUnitEntity* unit = testing::FindCoreUnit("cpuid");
	ASSERT_NE(unit, nullptr);
	EXPECT_EQ(cpuidDependency._kind, EntityBase::KIND::DEPENDENCY);
	EXPECT_EQ(cpuidDependency.GetId(), Id("cpuidinit"));
	EXPECT_EQ(cpuidDependency.GetFlags(), FLAGS::DEPENDENCY_TARGET | FLAGS::DEFINITION | FLAGS::REGISTERED);
	EXPECT_EQ(cpuidDependency._owner, unit);
	EXPECT_EQ(unit->_definitionsHead, &cpuidDependency);
	EXPECT_EQ(cpuidDependency._next, nullptr) << "no initialisation entry rewrites the flags yet";

	ASSERT_NE(unit->_referencesHead, nullptr);
	EXPECT_STREQ(unit->_referencesHead->_id, ".cpuidinit");
	EXPECT_EQ(unit->_referencesHead->_kind, EntityReference::KIND::DEPENDENCY);
	EXPECT_EQ(unit->_referencesHead->GetDefinition(), &cpuidDependency);
	EXPECT_EQ(unit->_referencesHead->_next, nullptr);
}

} // namespace
} // namespace tarvo
