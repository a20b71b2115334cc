// The kernel's registration units after static initialisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/kernelregistration.h"
#include "tarvo/cpuid.h"

namespace tarvo
{
namespace
{

// Walks the kernel module's unit list and keeps the units flagged as generated, in list order. The
// links are typed as the base entity, hence the cast at each step. The pointers refer to the
// module's own units, and the caller doesn't own them.
std::vector<const TranslationUnitEntity*> RegistrationUnits()
{
	std::vector<const TranslationUnitEntity*> units;
	for (const TranslationUnitEntity* unit = kernelModule._unitsHead; unit; unit = static_cast<const TranslationUnitEntity*>(unit->_next))
		if (unit->_flags & EntityBase::FLAGS::GENERATED_UNIT)
			units.push_back(unit);
	return units;
}

TEST(KernelRegistrationTest, DependencyListNamesTheFourFrameworks)
{
	const ModuleDependencies dependencies = kernelModule.GetDependencies();
	// Stops the test on a wrong count, because the loop below indexes exactly four entries.
	ASSERT_EQ(dependencies._count, 4);
	const char* expected[] = {"net.tarvo.core.framework", "net.tarvo.tarvo.framework", "net.tarvo.system.framework", "net.tarvo.crypt.framework"};
	for (Int i = 0; i < 4; ++i)
	{
		EXPECT_EQ(dependencies._ids[i], Id(expected[i]));
		// Recomputes the word from the expected text and its length, so the word stored in the
		// dependency is checked on its own, besides the comparison of the ids.
		EXPECT_EQ(dependencies._ids[i].GetWord(), Id::ComputeWord(expected[i], IdTextLength(expected[i])));
	}
}

// Collects the entities whose owner is a generated unit from the module's declaration list and
// compares them in order. The last check compares two char pointers, so it is about the address:
// equal text in another buffer would fail it.
TEST(KernelRegistrationTest, UnitsPublishExactlyTheSixEntities)
{
	const auto units = RegistrationUnits();
	ASSERT_EQ(units.size(), 4u);
	for (const TranslationUnitEntity* unit : units)
		EXPECT_STREQ(unit->_id.GetCString(), "register");

	std::vector<const EntityBase*> published;
	// Each match is inserted at the front, which reverses the list: entities met as C, B, A end up
	// as A, B, C. The expected ids below are therefore in the opposite order to the walk. Entities
	// without an owner are passed over before the owner's flags are read.
	for (const EntityBase* entity = kernelModule._declarationsHead; entity; entity = entity->_next)
		if (entity->_owner && (entity->_owner->_flags & EntityBase::FLAGS::GENERATED_UNIT))
			published.insert(published.begin(), entity);
	std::vector<std::string> ids;
	for (const EntityBase* entity : published)
	{
		ids.emplace_back(entity->_id.GetCString());
		EXPECT_EQ(entity->_kind, EntityBase::KIND::OBJECT);
		// Compares the whole flag word, so any bit besides REGISTERED fails the test.
		EXPECT_EQ(entity->_flags, EntityBase::FLAGS::REGISTERED) << "registered with flags 0";
	}
	EXPECT_EQ(ids, (std::vector<std::string>{"tarvo.DataTypes:tarvo.DataDictionaryDefaultBase", "tarvo.IoFileBrowseClass",
									 "tarvo.IoHandlers:file", "tarvo.IoHandlers:relative", "tarvo.IoHandlers:authority", "tarvo.IoVolumeBrowseClass"}));
	// Registry entries carry the interned triple itself.
	EXPECT_EQ(published[2]->_id.GetCString(), InternIdTriple("tarvo.IoHandlers", ":", "file").GetCString());
}

// Gathers the references of all generated units into one list, so the final comparison demands a
// single reference across the units together, not one in each.
TEST(KernelRegistrationTest, OnlyTheDependencyReferenceIsQueued)
{
	std::vector<std::string> queued;
	for (const TranslationUnitEntity* unit : RegistrationUnits())
		for (const EntityReference* reference = unit->_referencesHead; reference; reference = reference->_next)
		{
			queued.emplace_back(reference->_id);
			// Both the current and the preset definition must already point at the same object.
			EXPECT_EQ(reference->_definition, &cpuidDependency);
			EXPECT_EQ(reference->_presetDefinition, &cpuidDependency);
		}
	EXPECT_EQ(queued, std::vector<std::string>{".cpuidinit"});
}

TEST(KernelRegistrationTest, TimeZoneOffsets)
{
	const Float64 expected[] = {3600.0, 7200.0, -28800.0, -25200.0, -3600.0, -32400.0};
	// The table above must hold at least REGISTER_TIME_ZONE_COUNT values, so a new zone needs its
	// value here too. Exact comparison works because whole numbers of this size have an exact
	// Float64 form.
	for (Int i = 0; i < REGISTER_TIME_ZONE_COUNT; ++i)
		EXPECT_EQ(registerTimeZoneOffsets[i], expected[i]);
}

// The job system's entities defined by the kernel's own units.
TEST(KernelRegistrationTest, TheJobErrorKindAndTheThreadReferenceTypeAreDefined)
{
	// Unlike the tests above, this one looks through the definition lists of all the kernel's
	// units, generated or not, and asks only that the three ids occur; other entities and their
	// order don't matter.
	std::vector<std::string> defined;
	for (const TranslationUnitEntity* unit = kernelModule._unitsHead; unit; unit = static_cast<const TranslationUnitEntity*>(unit->_next))
		for (const EntityBase* entity = unit->_definitionsHead; entity; entity = entity->_next)
			defined.emplace_back(entity->_id.GetCString());
	for (const char* id : {"tarvo.JobErrorObject", "net.tarvo.error.JobErrorImpl", "tarvo.DataTypes:tarvo.ThreadRef"})
		EXPECT_NE(std::find(defined.begin(), defined.end(), id), defined.end()) << id;
}

} // namespace
} // namespace tarvo
