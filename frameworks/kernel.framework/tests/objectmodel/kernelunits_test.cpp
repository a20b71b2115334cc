// What the general and module-library units register in the kernel module.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "implementation/objectmodel/dll.h"
#include "implementation/kernelmodule.h"
#include "sys_linux/dllinterface.h"
#include "tarvo/interfaceimplementation.h"

namespace tarvo
{
namespace
{

const TranslationUnitEntity* FindUnit(const char* id)
{
	for (const TranslationUnitEntity* unit = kernelModule._unitsHead; unit; unit = static_cast<const TranslationUnitEntity*>(unit->_next))
		if (unit->_id.GetCString() && std::string(unit->_id.GetCString()) == id)
			return unit;
	return nullptr;
}

std::vector<EntityBase::KIND> DefinitionKinds(const TranslationUnitEntity* unit)
{
	std::vector<EntityBase::KIND> kinds;
	for (const EntityBase* entity = unit->_definitionsHead; entity; entity = entity->_next)
		kinds.push_back(entity->_kind);
	return kinds;
}

std::set<std::string> ReferencedIds(const TranslationUnitEntity* unit, EntityReference::KIND kind)
{
	std::set<std::string> ids;
	for (const EntityReference* reference = unit->_referencesHead; reference; reference = reference->_next)
		if (reference->_kind == kind)
			ids.emplace(reference->_id);
	return ids;
}

TEST(DllRegistrationTest, TheLoaderUnitDefinesItsEndEntryAndTheImplementation)
{
	ASSERT_NE(FindUnit("module_dll"), nullptr);
	EXPECT_TRUE(DefinitionKinds(FindUnit("module_dll")).empty());
	EXPECT_EQ(ReferencedIds(FindUnit("module_dll"), EntityReference::KIND::INTERFACE), std::set<std::string>{"tarvo.DllInterface#1"})
		<< "the libraries load through its client table";
	const TranslationUnitEntity* unit = FindUnit("osx_dll");
	ASSERT_NE(unit, nullptr);
	EXPECT_EQ(DefinitionKinds(unit), (std::vector<EntityBase::KIND>{EntityBase::KIND::INITIALIZATION, EntityBase::KIND::INTERFACE}));
	const auto* initialization = static_cast<const InitializationEntity*>(unit->_definitionsHead);
	EXPECT_EQ(initialization->_startup, nullptr);
	EXPECT_EQ(initialization->_shutdown, &ClearLoadedDllList);
	EXPECT_EQ(initialization->_next, &GetDllImplementationRecord());
	EXPECT_STREQ(GetDllImplementationRecord()._id.GetCString(), "tarvo.DllInterface#1");
}

TEST(GeneralUnitTest, RegistersInTheKernelModuleAfterTheConfiguration)
{
	const TranslationUnitEntity* unit = FindUnit("general");
	ASSERT_NE(unit, nullptr);
	EXPECT_EQ(unit->GetModule(), &kernelModule);
	EXPECT_TRUE(DefinitionKinds(unit).empty());
	EXPECT_EQ(ReferencedIds(unit, EntityReference::KIND::DEPENDENCY), (std::set<std::string>{".configuration", ".cpuidinit"}));
	const std::set<std::string> interfaces = ReferencedIds(unit, EntityReference::KIND::INTERFACE);
	for (const char* id : {"tarvo.System#1", "tarvo.UrlInterface#1", "tarvo.DllInterface#1", "tarvo.ThreadServices#1"})
		EXPECT_EQ(interfaces.count(id), 1u) << id;
	const std::set<std::string> objects = ReferencedIds(unit, EntityReference::KIND::OBJECT);
	for (const char* id : {"tarvo.AggregatedErrorObject", "tarvo.IoErrorObject", "tarvo.ParametricTypes:BaseArray", "tarvo.DataTypes:tarvo.TimeValue"})
		EXPECT_EQ(objects.count(id), 1u) << id;
	EXPECT_EQ(objects.count("tarvo.DataTypes:tarvo.Member"), 0u) << "nothing defines it yet";
	EXPECT_EQ(ReferencedIds(unit, EntityReference::KIND::COMPONENT), (std::set<std::string>{"tarvo.WrappedStreamComponent"}));
}

TEST(DllRegistrationTest, TheOperationsWithoutMeaningHereSayNotImplemented)
{
	for (auto operation : {dllImpl.NotImplementedQuery, dllImpl.NotImplementedOperationA, dllImpl.NotImplementedOperationB})
	{
		KernelError error;
		EXPECT_FALSE(operation(&error));
		EXPECT_EQ(error._kind, KERNELERROR::FUNCTION_NOT_IMPLEMENTED);
	}
	UInt handle = 7;
	EXPECT_EQ(dllImpl.GetNullHandle(&handle), 0);
	EXPECT_EQ(handle, 0u);
	KernelError error;
	EXPECT_FALSE(dllImpl.Unload(nullptr, &error));
	EXPECT_EQ(error._kind, KERNELERROR::NULLPTR);
	EXPECT_EQ(dllImpl.FindSymbol(nullptr, "x", &error), nullptr);
	EXPECT_EQ(error._kind, KERNELERROR::ILLEGAL_STATE);
}

} // namespace
} // namespace tarvo
