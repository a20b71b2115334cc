/*
 * Checks the byte layout of the CPU feature flags and the records through which their loading is
 * registered. The first test maps flags to byte positions and reads the global flags. The second
 * walks the unit's two linked lists: its definitions, which are a dependency target followed by an
 * initialization entry, and its references, which decide what has to start before that entry.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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
	// Setting the first, fourth and last flags and finding them in bytes 0, 3 and 8 ties the
	// member order to the byte order.
	const CpuFeatureFlags probe{.sse2 = true, .sse3 = false, .sse41 = false, .sse42 = true, .avx = false, .fma = false, .aes = false,
		.pclmulqdq = false, .avx2 = true};
	const auto* bytes = reinterpret_cast<const UInt8*>(&probe);
	EXPECT_EQ(bytes[0], 1);
	EXPECT_EQ(bytes[3], 1);
	EXPECT_EQ(bytes[8], 1);

	// Reads the global itself, so the test needs a program in which the flags have not been loaded
	// beforehand.
	const auto* flags = reinterpret_cast<const UInt8*>(&cpuFeatureFlags);
	for (size_t i = 0; i < sizeof(CpuFeatureFlags); ++i)
		EXPECT_EQ(flags[i], 0) << "flag " << i;
}

TEST(CpuFeatureFlagsTest, UnitDefinesTheCpuidinitTargetItsEntryAndWhatTheEntryWaitsFor)
{
	const TranslationUnitEntity* unit = testing::FindCoreUnit("cpuid");
	ASSERT_NE(unit, nullptr);
	EXPECT_EQ(cpuidDependency._kind, EntityBase::KIND::DEPENDENCY);
	EXPECT_EQ(cpuidDependency.GetId(), Id("cpuidinit"));
	EXPECT_EQ(cpuidDependency.GetFlags(), FLAGS::DEPENDENCY_TARGET | FLAGS::DEFINITION | FLAGS::REGISTERED);
	EXPECT_EQ(cpuidDependency._owner, unit);
	// The target heads the definition list and the entry follows as the last element, so a further
	// definition in this unit would break the checks below.
	EXPECT_EQ(unit->_definitionsHead, &cpuidDependency);

	const auto* entry = static_cast<const InitializationEntity*>(cpuidDependency._next);
	ASSERT_NE(entry, nullptr);
	EXPECT_EQ(entry->_kind, EntityBase::KIND::INITIALIZATION);
	EXPECT_EQ(entry->GetId(), Id("cpuid"));
	EXPECT_EQ(entry->_startup, &LoadCpuFeatureFlags);
	// The entry has nothing to undo, so it registers no shutdown function.
	EXPECT_EQ(entry->_shutdown, nullptr);
	EXPECT_EQ(entry->_next, nullptr);

	// The entry starts after the application that answers the machine
	// information and the dictionary and types its reads need.
	std::vector<std::pair<std::string, EntityReference::KIND>> references;
	for (const EntityReference* reference = unit->_referencesHead; reference; reference = reference->_next)
	{
		references.emplace_back(reference->_id, reference->_kind);
		// Of the references in the list, the dependency is the one that must resolve to this
		// unit's own target.
		if (reference->_kind == EntityReference::KIND::DEPENDENCY)
		{
			EXPECT_EQ(reference->GetDefinition(), &cpuidDependency);
		}
	}
	using K = EntityReference::KIND;
	// The order is part of the check: it is compared element by element from the head of the list.
	const std::vector<std::pair<std::string, K>> expected = {{"tarvo.DataTypes:tarvo.InternedId", K::OBJECT},
		{"tarvo.DataTypes:tarvo.Bool", K::OBJECT}, {"tarvo.DataDictionaryInterface#1", K::INTERFACE}, {"tarvo.Application#1", K::INTERFACE},
		{".cpuidinit", K::DEPENDENCY}};
	EXPECT_EQ(references, expected);
}

} // namespace
} // namespace tarvo
