// A real module library, loaded as the kernel loads one, runs through the
// host's system method table: its core copy is bound to MySystemImpl.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "implementation/host/systemfunctions.h"
#include "implementation/host/systemservicehooks.h"
#include "memory/memoryglobals.h"
#include "mysystem.h"
#include "systemhooks.h"
#include "tarvo/declaration.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "tarvo/testkit/testprogrampath.h"

namespace tarvo
{
namespace
{

// What the kernel's binder does for "tarvo.System#1": the library's client
// table receives MySystemImpl's slots.
Bool BindClientTable(ModuleEntity* module)
{
	for (EntityBase* entity = module->_declarationsHead; entity; entity = entity->_next)
		if (std::string(entity->GetId().GetCString()) == "test.SystemClientTable")
		{
			auto* table = static_cast<SystemMethodTable*>(static_cast<Declaration*>(entity)->_value);
			*table = mySystemImpl._slots;
			return true;
		}
	return false;
}

InitializationEntity* FindInitialization(ModuleEntity* module)
{
	for (TranslationUnitEntity* unit = module->_unitsHead; unit; unit = static_cast<TranslationUnitEntity*>(unit->_next))
		for (EntityBase* entity = unit->_definitionsHead; entity; entity = entity->_next)
			if (entity->_kind == EntityBase::KIND::INITIALIZATION)
				return static_cast<InitializationEntity*>(entity);
	return nullptr;
}

TEST(ModuleLibraryTest, LibraryCoreRunsThroughTheHostsTable)
{
	InstallSystemHooks();
	if (!IsMemoryStarted())
	{
		ASSERT_TRUE(InitMemoryGlobals(false, false));
	}
	const SystemServiceHooks savedHooks = systemServiceHooks;
	systemServiceHooks.GetObjectModelState = [] { return Int32(2); };

	void* handle = dlopen(TARVO_SYSTEMTABLE_TESTLIB, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(handle, nullptr) << dlerror();
	auto* modules = static_cast<ModuleEntity**>(dlsym(handle, "g_privateModules"));
	ASSERT_NE(modules, nullptr);
	ASSERT_NE(*modules, nullptr);
	ASSERT_TRUE(BindClientTable(*modules));
	InitializationEntity* start = FindInitialization(*modules);
	ASSERT_NE(start, nullptr);

	UInt reservedBefore = 0;
	const UInt usedBefore = GetMemoryUsage(0, &reservedBefore);
	Int keptBefore = 0;
	System::GetCriticalLine(0, &keptBefore);
	testkit::StdoutCapture capture;
	EXPECT_TRUE(start->_startup());
	EXPECT_EQ(capture.Finish(), "CRITICAL: library started\n");

	Int kept = 0;
	const char* line = System::GetCriticalLine(keptBefore, &kept);
	EXPECT_EQ(kept, keptBefore + 1);
	ASSERT_NE(line, nullptr);
	EXPECT_NE(std::string(line).find("] CRITICAL: library started\n"), std::string::npos);
	// The library's block went back to the host's allocators.
	UInt reservedAfter = 0;
	EXPECT_EQ(GetMemoryUsage(0, &reservedAfter), usedBefore);
	// The library's error is the host thread's last error.
	ErrorInterface* const last = *System::GetLastError();
	EXPECT_NE(last, nullptr);

	// The ring must not keep a reference into the unloaded library.
	ErrorRing& ring = GetSharedErrorRing();
	for (ErrorInterface*& slot : ring._slots)
		if (slot == last)
			slot = nullptr;
	systemServiceHooks = savedHooks;
	ASSERT_EQ(dlclose(handle), 0);
}

} // namespace
} // namespace tarvo
