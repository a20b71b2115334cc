/*
 * Checks that the table of system functions which clients call through, and the record that
 * publishes those functions as an interface implementation, are filled and wired alike. The
 * fixture tests install the table, then compare its slots with the implementation's copy, with
 * direct System calls, or with recording lambdas put into the service hooks. Table and hooks are
 * process-wide state, so the fixture puts both back after each test. The last two tests only look
 * at the implementation record: where it is listed, what it names and what its start callback
 * does.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <type_traits>

#include "implementation/kernelmodule.h"
#include "implementation/host/systemfunctions.h"
#include "implementation/host/systemservicehooks.h"
#include "memory/systemallocator.h"
#include "mysystem.h"
#include "systemhooks.h"
#include "tarvo/configuration.h"
#include "tarvo/interfacebinding.h"

namespace tarvo
{
namespace
{

// Views the table as a plain array of function pointers so that a loop can visit each slot by
// number. This holds only while the table consists of nothing but pointers of MethodSlot's size;
// valid indexes run from 0 to SYSTEM_METHOD_COUNT - 1.
const MethodSlot* SlotsOf(const SystemMethodTable& table)
{
	return reinterpret_cast<const MethodSlot*>(&table);
}

class SystemTableTest : public ::testing::Test
{
protected:
	// googletest builds a new fixture object for each test, so these copies are taken before the
	// test body changes anything. The destructor writes them back even when an ASSERT leaves the
	// body early.
	SystemTableTest() : _saved(systemMethodTable), _hooks(systemServiceHooks) {}
	~SystemTableTest() override
	{
		systemMethodTable = _saved;
		systemServiceHooks = _hooks;
	}

	SystemMethodTable _saved;
	SystemServiceHooks _hooks;
};

TEST_F(SystemTableTest, InstallerFillsEverySlotWithTheForwarderThatMySystemImplHoldsToo)
{
	// Starts from an empty table, so a slot found non-null below can only have been filled by the
	// installer.
	systemMethodTable = {};
	const UInt usedBefore = memoryCounter.used.load();
	InstallSystemHooks();
	EXPECT_EQ(memoryCounter.used.load(), usedBefore) << "the installer allocated";
	std::set<MethodSlot> distinct;
	for (Int k = 0; k < SYSTEM_METHOD_COUNT; ++k)
	{
		SCOPED_TRACE(k);
		const MethodSlot slot = SlotsOf(systemMethodTable)[k];
		// ASSERT rather than EXPECT: the test ends at the first empty slot, and SCOPED_TRACE
		// prints its index.
		ASSERT_NE(slot, nullptr);
		EXPECT_EQ(SlotsOf(mySystemImpl._slots)[k], slot);
		distinct.insert(slot);
	}
	// The set drops duplicates, so its size reaches the slot count only if no pointer occurs
	// twice.
	EXPECT_EQ(distinct.size(), size_t(SYSTEM_METHOD_COUNT)) << "two slots share a forwarder";
	// A second installation changes nothing.
	const SystemMethodTable first = systemMethodTable;
	InstallSystemHooks();
	EXPECT_EQ(memcmp(&first, &systemMethodTable, sizeof(first)), 0);
}

TEST_F(SystemTableTest, SlotsReachTheirKernelFunctions)
{
	InstallSystemHooks();
	EXPECT_EQ(systemMethodTable.GetOutputChannels(), 6u);
	// Flips both flags between two calls; the change from 6 to 5 shows that the slot reads them at
	// call time and not at installation.
	g_diagnostic = true;
	g_warning = false;
	EXPECT_EQ(systemMethodTable.GetOutputChannels(), 5u);
	// The fixture restores only the table and the hooks, so the flags are set back by hand.
	g_diagnostic = false;
	g_warning = true;
	EXPECT_EQ(systemMethodTable.GetThreadLocalRecord(), System::GetThreadLocalRecord());
	EXPECT_EQ(systemMethodTable.GetLastError(), System::GetLastError());
	systemMethodTable.WriteOutput("CRITICAL: through the table\n");
	Int count = 0;
	const char* kept = systemMethodTable.GetCriticalLine(0, &count);
	// Expects the line just written to be the only critical line held, so another one written
	// earlier in the same process could upset this count.
	ASSERT_EQ(count, 1);
	// Compares addresses, not text: the slot and the direct call must hand out the same stored
	// line.
	EXPECT_EQ(kept, System::GetCriticalLine(0, nullptr));
	EXPECT_EQ(systemMethodTable.QueryMemory(-1, nullptr, nullptr), 0);
	EXPECT_EQ(systemMethodTable.SetMemoryThreshold(0), &memoryCounter);
}

// The slots served by the object model, the configuration database and the
// host clock pass their arguments and results unchanged.
TEST_F(SystemTableTest, ForwardedSlotsPassArgumentsAndResultsUnchanged)
{
	// Static, because lambdas that convert to plain function pointers cannot capture locals.
	static const void* seen;
	static Int seenNumber;
	systemServiceHooks.GetHostTime = [] { return 12.5; };
	systemServiceHooks.GetConfigurationVariableCount = [] { return Int(42); };
	systemServiceHooks.GetConfigurationVariable = [](Int index, ConfigurationVariableEntry* entry) {
		seenNumber = index;
		seen = entry;
		return true;
	};
	systemServiceHooks.RegisterConfigurationVariable = [](const ConfigurationVariableEntry* entry) {
		seen = entry;
		return Int(7);
	};
	using EntityListResult = std::invoke_result_t<decltype(SystemMethodTable::GetEntityList), Int>;
	systemServiceHooks.GetEntityList = [](Int kind) {
		seenNumber = kind;
		return EntityListResult(9);
	};
	systemServiceHooks.InitializeModuleChain = [](ModuleEntity* chain) {
		seen = chain;
		return true;
	};
	systemServiceHooks.FindEntityEntry = [](const Id* key) -> void* {
		seen = key;
		// Any recognizable non-null address would do; the check below compares only the pointer.
		return &seenNumber;
	};
	// Installed after the hooks are set, so the test does not depend on whether they are read at
	// installation or at each call.
	InstallSystemHooks();
	EXPECT_EQ(systemMethodTable.GetHostTime(), 12.5);
	EXPECT_EQ(systemMethodTable.GetConfigurationVariableCount(), 42);
	ConfigurationVariableEntry entry{};
	EXPECT_TRUE(systemMethodTable.GetConfigurationVariable(3, &entry));
	EXPECT_EQ(seenNumber, 3);
	EXPECT_EQ(seen, &entry);
	EXPECT_EQ(systemMethodTable.RegisterConfigurationVariable(&entry), 7);
	EXPECT_EQ(seen, &entry);
	EXPECT_EQ(systemMethodTable.GetEntityList(5), EntityListResult(9));
	EXPECT_EQ(seenNumber, 5);
	ModuleEntity chain{};
	EXPECT_TRUE(systemMethodTable.InitializeModuleChain(&chain));
	EXPECT_EQ(seen, &chain);
	const Id key("tarvo.Key");
	EXPECT_EQ(systemMethodTable.FindEntityEntry(&key), &seenNumber);
	EXPECT_EQ(seen, &key);
}

TEST(MySystemImplTest, IsRegisteredInTheExecutablesModule)
{
	const TranslationUnitEntity* unit = nullptr;
	for (const TranslationUnitEntity* u = kernelModule._unitsHead; u; u = static_cast<const TranslationUnitEntity*>(u->_next))
		if (std::string(u->GetId().GetCString()) == "mysystem")
			unit = u;
	ASSERT_NE(unit, nullptr);
	const EntityReference* reference = unit->_referencesHead;
	ASSERT_NE(reference, nullptr);
	EXPECT_STREQ(reference->_id, "tarvo.System#1");
	EXPECT_STREQ(reference->_header, "tarvo/system");
	EXPECT_EQ(reference->_kind, EntityReference::KIND::INTERFACE);
	Bool defined = false;
	// Searches by address, so a different entity carrying the same id would not count.
	for (const EntityBase* entity = unit->_definitionsHead; entity; entity = entity->_next)
		defined = defined || entity == &mySystemImpl._record;
	EXPECT_TRUE(defined);
	EXPECT_STREQ(mySystemImpl._record.GetId().GetCString(), "tarvo.System#1");
}

TEST(MySystemImplTest, CallbacksAndNames)
{
	const InterfaceImplementation& record = mySystemImpl._record;
	EXPECT_STREQ(record._configurationKey, "tarvo.System");
	EXPECT_STREQ(record._implementationName, "MySystemImpl");
	EXPECT_EQ(record._slotCount, SYSTEM_METHOD_COUNT);
	EXPECT_EQ(record._functions, reinterpret_cast<const MethodSlot*>(&mySystemImpl._slots));
	// A non-zero start value makes it visible that the start callback clears the word.
	mySystemStateWord = 5;
	EXPECT_EQ(record._start(&mySystemImpl._record)._error, nullptr);
	EXPECT_EQ(mySystemStateWord, 0u);
	EXPECT_EQ(record._stop, nullptr);
	// The kernel binds the clients' slots by these hashes.
	for (Int k = 0; k < SYSTEM_METHOD_COUNT; ++k)
		EXPECT_EQ(record._methodHashes[k], systemBinding._methodHashes[k]) << k;
}

} // namespace
} // namespace tarvo
