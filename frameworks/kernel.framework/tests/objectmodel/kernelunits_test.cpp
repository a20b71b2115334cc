// What the general, module-library, reflection and hierarchy-object units
// register in the kernel module, and how their references order the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "implementation/host/datetime_gmt.h"
#include "implementation/objectmodel/dll.h"
#include "implementation/kernelmodule.h"
#include "objectmodel/kernelunit.h"
#include "implementation/objectmodel/objectmodel.h"
#include "implementation/usedentities.h"
#include "objectmodel/initializationfixture.h"
#include "sys_linux/dllinterface.h"
#include "tarvo/interfaceimplementation.h"

namespace tarvo
{
namespace
{

using testing::FindKernelUnit;

// Walks the unit's definitions in list order and keeps duplicates, so a caller can check the order
// and the number of definitions as well as their kinds.
std::vector<EntityBase::KIND> DefinitionKinds(const TranslationUnitEntity* unit)
{
	std::vector<EntityBase::KIND> kinds;
	for (const EntityBase* entity = unit->_definitionsHead; entity; entity = entity->_next)
		kinds.push_back(entity->_kind);
	return kinds;
}

// Collects the ids of one reference kind. Being a set, the result says nothing about the order of
// the references or about repeated ones.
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
	ASSERT_NE(FindKernelUnit("module_dll"), nullptr);
	// The unit defines nothing itself, but it refers to the interface that osx_dll implements.
	// That reference ties the two units together.
	EXPECT_TRUE(DefinitionKinds(FindKernelUnit("module_dll")).empty());
	EXPECT_EQ(ReferencedIds(FindKernelUnit("module_dll"), EntityReference::KIND::INTERFACE), std::set<std::string>{"tarvo.DllInterface#1"})
		<< "the libraries load through its client table";
	const TranslationUnitEntity* unit = FindKernelUnit("osx_dll");
	ASSERT_NE(unit, nullptr);
	EXPECT_EQ(DefinitionKinds(unit), (std::vector<EntityBase::KIND>{EntityBase::KIND::INITIALIZATION, EntityBase::KIND::INTERFACE}));
	// The cast relies on the check above, which found the first definition to be an initialization
	// entry.
	const auto* initialization = static_cast<const InitializationEntity*>(unit->_definitionsHead);
	// There is nothing to do at the start. At the end the entry's function clears the list of
	// loaded libraries.
	EXPECT_EQ(initialization->_startup, nullptr);
	EXPECT_EQ(initialization->_shutdown, &ClearLoadedDllList);
	EXPECT_EQ(initialization->_next, &GetDllImplementationRecord());
	EXPECT_STREQ(GetDllImplementationRecord()._id.GetCString(), "tarvo.DllInterface#1");
}

TEST(GeneralUnitTest, RegistersInTheKernelModuleAfterTheConfiguration)
{
	const TranslationUnitEntity* unit = FindKernelUnit("general");
	ASSERT_NE(unit, nullptr);
	EXPECT_EQ(unit->GetModule(), &kernelModule);
	EXPECT_TRUE(DefinitionKinds(unit).empty());
	// The whole set is compared, so an additional dependency fails the test. For interfaces and
	// objects below, single ids are looked up and others may be present.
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
	// The three operations share one signature. Each has to return false and also set the error's
	// kind, so that callers can tell a missing function from a failed one.
	for (auto operation : {dllImpl.NotImplementedQuery, dllImpl.NotImplementedOperationA, dllImpl.NotImplementedOperationB})
	{
		KernelError error;
		EXPECT_FALSE(operation(&error));
		EXPECT_EQ(error._kind, KERNELERROR::FUNCTION_NOT_IMPLEMENTED);
	}
	// Starts at a value other than zero, so that a zero afterwards shows the function really wrote
	// to it.
	UInt handle = 7;
	EXPECT_EQ(dllImpl.GetNullHandle(&handle), 0);
	EXPECT_EQ(handle, 0u);
	KernelError error;
	// Both calls get a null library but report different kinds: NULLPTR for unloading,
	// ILLEGAL_STATE for the symbol search. The second call overwrites the error left by the first.
	EXPECT_FALSE(dllImpl.Unload(nullptr, &error));
	EXPECT_EQ(error._kind, KERNELERROR::NULLPTR);
	EXPECT_EQ(dllImpl.FindSymbol(nullptr, "x", &error), nullptr);
	EXPECT_EQ(error._kind, KERNELERROR::ILLEGAL_STATE);
}

template <size_t N>
void AddIds(std::set<std::string>& ids, const UsedEntity (&used)[N], Bool interfaces)
{
	// One table mixes interfaces and objects. The flag picks which of the two are added, so a
	// caller that wants both calls this twice.
	for (const UsedEntity& entity : used)
		if (entity._interface == interfaces)
			ids.emplace(entity._id);
}

// The ids a unit that uses the core and the kernel as a whole refers to, of one kind.
std::set<std::string> CommonIds(Bool interfaces, const std::vector<std::string>& own)
{
	// Begins with the unit's own ids and adds the entries of the five shared tables that match the
	// flag. An id found in both places counts once.
	std::set<std::string> ids(own.begin(), own.end());
	AddIds(ids, CORE_INTERFACES, interfaces);
	AddIds(ids, ERROR_CLASSES, interfaces);
	AddIds(ids, PARAMETRIC_TYPES, interfaces);
	AddIds(ids, BUILTIN_DATA_TYPES, interfaces);
	AddIds(ids, ARRAY_FACTORY, interfaces);
	return ids;
}

// One row of the table below: what a unit is expected to define. A null _startup in a row that has
// an entry means the test runs the function instead of comparing its address.
struct ServiceUnit
{
	const char* _unit;
	// The interface it implements, or null.
	const char* _interface;
	// Tells whether the unit has an initialization entry besides the interface it may implement.
	Bool _hasEntry;
	// The entry's start function when the test can name it.
	InitializationFunction _startup;
};

TEST(ServiceUnitsTest, EachUnitDefinesItsImplementationAndItsEntryWithoutShutDown)
{
	const ServiceUnit units[] = {
		{"crashreportservices_impl", "tarvo.CrashReportServices#1", false, nullptr},
		{"misc_impl", "tarvo.Misc#1", false, nullptr},
		{"ansi_secure_random", "tarvo.SecureRandom#1", true, nullptr},
		{"debug_hardwarebreakpoints", "tarvo.DebugHardwareBreakPointInterface#1", false, nullptr},
		{"datetime_gmt", nullptr, true, &SetTimeZoneFromEnvironment},
	};
	for (const ServiceUnit& row : units)
	{
		SCOPED_TRACE(row._unit);
		const TranslationUnitEntity* unit = FindKernelUnit(row._unit);
		ASSERT_NE(unit, nullptr);
		const InterfaceImplementation* implementation = nullptr;
		const InitializationEntity* entry = nullptr;
		Int count = 0;
		// Remembers the implementation and the entry, and counts definitions of every kind, so one
		// of an unexpected kind shows up in the count.
		for (const EntityBase* entity = unit->_definitionsHead; entity; entity = entity->_next, ++count)
		{
			if (entity->_kind == EntityBase::KIND::INTERFACE)
				implementation = static_cast<const InterfaceImplementation*>(entity);
			else if (entity->_kind == EntityBase::KIND::INITIALIZATION)
				entry = static_cast<const InitializationEntity*>(entity);
		}
		// The expected number follows from the row: ansi_secure_random has an interface and an
		// entry, so 2; datetime_gmt has just an entry, so 1.
		EXPECT_EQ(count, (row._interface ? 1 : 0) + (row._hasEntry ? 1 : 0));
		if (row._interface)
		{
			ASSERT_NE(implementation, nullptr);
			EXPECT_EQ(implementation->GetId(), Id(row._interface));
		}
		// Checks both directions, an entry that is missing and one that shouldn't be there. Rows
		// without an entry are finished after this.
		ASSERT_EQ(entry != nullptr, row._hasEntry);
		if (!entry)
			continue;
		EXPECT_EQ(entry->GetId(), Id(row._unit)) << "named after its unit";
		EXPECT_EQ(entry->_shutdown, nullptr);
		ASSERT_NE(entry->_startup, nullptr);
		// A function known by name is compared and not called, so the test doesn't change the time
		// zone. Otherwise it is really run and must report success.
		if (row._startup)
			EXPECT_EQ(entry->_startup, row._startup);
		else
			EXPECT_TRUE(entry->_startup()) << "reports success";
	}
}

// One parameter of the test. The interfaces and objects list just what the unit refers to beyond
// the shared ids that CommonIds adds.
struct UnitReferences
{
	const char* _unit;
	std::vector<std::string> _interfaces;
	std::vector<std::string> _objects;
	// Units whose definitions it uses, which therefore start no later than it.
	std::vector<std::string> _startsBefore;
};

// GoogleTest finds this function through the argument's namespace and prints the unit's name for
// the parameter.
void PrintTo(const UnitReferences& c, std::ostream* out)
{
	*out << c._unit;
}

// The first base provides the host start and CaptureLines, the second gives access to the
// parameter through GetParam.
class UnitReferencesTest : public initializationtest::HostStartFixture, public ::testing::WithParamInterface<UnitReferences>
{
};

TEST_P(UnitReferencesTest, TheListNamesWhatTheUnitUsesAndOrdersItsStart)
{
	const UnitReferences& c = GetParam();
	const TranslationUnitEntity* unit = FindKernelUnit(c._unit);
	ASSERT_NE(unit, nullptr);
	// Compared as whole sets, so a reference that is missing from the unit and one that is too
	// many both fail.
	EXPECT_EQ(ReferencedIds(unit, EntityReference::KIND::INTERFACE), CommonIds(true, c._interfaces));
	EXPECT_EQ(ReferencedIds(unit, EntityReference::KIND::OBJECT), CommonIds(false, c._objects));
	// What its headers only declare stays unlinked.
	std::set<std::string> unlinked;
	// Called once for each value of the flag, so the set holds the interfaces and the objects of
	// the table together.
	AddIds(unlinked, THREAD_AND_SERIALIZE_DECLARATIONS, true);
	AddIds(unlinked, THREAD_AND_SERIALIZE_DECLARATIONS, false);
	for (const std::string& id : unlinked)
		for (auto kind : {EntityReference::KIND::INTERFACE, EntityReference::KIND::OBJECT})
			EXPECT_EQ(ReferencedIds(unit, kind).count(id), 0u) << id;

	// The start links references to their definitions and orders the units, so everything checked
	// after this line depends on it.
	CaptureLines([] { EXPECT_TRUE(InitObjectModel()); });
	for (const EntityReference* reference = unit->_referencesHead; reference; reference = reference->_next)
		EXPECT_NE(reference->_definition, nullptr) << reference->_id << " does not resolve";
	const std::vector<ModuleDependencyGroup>& groups = GetModuleDependencyGroups();
	// Gives the position of the member's unit group within the module group that contains it, or
	// -1 if none does. Units that share a unit group get the same position.
	const auto order = [&](const TranslationUnitEntity* member) {
		for (const ModuleDependencyGroup& group : groups)
			for (size_t i = 0; i < group._unitGroups.size(); ++i)
				if (&group._unitGroups[i] == FindUnitGroup(member))
					return Int(i);
		return Int(-1);
	};
	ASSERT_GE(order(unit), 0);
	constexpr UInt32 UNIT_INITIALIZED = 0x4;
	EXPECT_TRUE(unit->_flags & UNIT_INITIALIZED) << "everything it refers to started before it";
	std::set<std::string> targets;
	// Edges without a target unit are passed over; the rest give the names of the units this one
	// depends on.
	for (const UnitEdge& edge : GetUnitEdges(unit))
		if (edge._target)
			targets.emplace(edge._target->_id.GetCString());
	for (const std::string& id : c._startsBefore)
	{
		EXPECT_EQ(targets.count(id), 1u) << id;
		ASSERT_NE(FindKernelUnit(id.c_str()), nullptr) << id;
		// Less or equal, because two units may belong to the same group. The check on the edges
		// above makes sure the order comes from a dependency and not from chance.
		EXPECT_LE(order(FindKernelUnit(id.c_str())), order(unit)) << id;
	}
	// Ends the object model that this test started, so the next parameter can start it anew.
	CaptureLines([] { FreeObjectModel(); });
}

// A unit that gains or loses a use of an interface or object needs its row changed here. The last
// list in a row names units that must be targets of its edges; it need not be complete, as other
// targets are not checked.
INSTANTIATE_TEST_SUITE_P(Units, UnitReferencesTest,
	::testing::Values(UnitReferences{"reflection_impl",
						  {"tarvo.reflection.Member#1", "tarvo.reflection.Function#1", "tarvo.reflection.Container#1",
							  "tarvo.reflection.Namespace#1", "tarvo.reflection.Class#1", "tarvo.reflection.Proxy#1"},
						  {"tarvo.DataTypes:tarvo.Member"}, {"arrayfactory_impl", "dataregistration", "parametric_type_impl"}},
		UnitReferences{"hierarchyobject", {"tarvo.ObservableStaticInterface#1"},
			{"tarvo.ObservableCombinerRunAllComponent", "tarvo.ObservableCombinerRunAllBoolOrComponent",
				"tarvo.ObservableCombinerRunAllBoolUntilFalse", "tarvo.ObservableCombinerRunAllBoolUntilTrue",
				"tarvo.ObservableCombinerRunAllEnumFlagsOrComponent", "tarvo.ObservableCombinerRunAllAggregateErrorsComponent",
				"tarvo.FunctionBaseClass", "tarvo.ObservableClass", "tarvo.ObserverObjectClass", "tarvo.HierarchyObjectClass"},
			{"observerobject_impl", "observable_impl", "observablecombiners", "functionbase_impl", "observableclasscache",
				"arrayfactory_impl"}}));

} // namespace
} // namespace tarvo
