#include "implementation/host/crashreportservices_impl.h"

#include <pthread.h>

#include "implementation/datatypes/interfacetype.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "implementation/usedentities.h"
#include "tarvo/coreclienttables.h"
#include "thread/corethread.h"
#include "thread/corethreadcontext.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// The calling thread's record when it is its own: a shared record's list
// would be changed by several threads without a lock.
CoreThread* OwnRecord()
{
	CoreThread* thread = GetCurrentCoreThread();
	return thread && !thread->alien ? thread : nullptr;
}

struct RecordSearch
{
	pthread_t _handle;
	CrashContextList* _found;
};

} // namespace

namespace CrashReportServicesImpl
{

Int32 RegisterCrashContext(void* pointer, UInt value)
{
	CoreThread* thread = OwnRecord();
	if (!thread || !thread->crashContexts.Append({pointer, value}))
		return -1;
	return Int32(thread->crashContexts.GetCount());
}

void SetThreadCrashLevel(Int32 level)
{
	CoreThread* thread = OwnRecord();
	if (!thread || level <= 0)
		return;
	// A list that cannot grow stays as it was.
	static_cast<void>(thread->crashContexts.Resize(level - 1));
}

void* GetThreadRecord(UInt thread)
{
	RecordSearch search{pthread_t(thread), nullptr};
	// Records without an OS thread hold handle 0, which names no thread.
	if (thread == 0)
		return nullptr;
	ForEachThreadContext(
		[](void* data, CoreThread* record) -> Bool {
			auto* search = static_cast<RecordSearch*>(data);
			if (!pthread_equal(record->osThread.load(), search->_handle))
				return true;
			search->_found = &record->crashContexts;
			return false;
		},
		&search);
	return search._found;
}

} // namespace CrashReportServicesImpl

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.CrashReportServices#1";
constexpr Int SLOT_COUNT = 3;

constinit ServiceEntityReferences serviceReferences{};

// The function slots lie right before the implementation record.
StaticImplementation<MethodSlot[SLOT_COUNT], SLOT_COUNT> crashReportImplementation{
	{reinterpret_cast<MethodSlot>(&CrashReportServicesImpl::RegisterCrashContext),
		reinterpret_cast<MethodSlot>(&CrashReportServicesImpl::SetThreadCrashLevel),
		reinterpret_cast<MethodSlot>(&CrashReportServicesImpl::GetThreadRecord)},
	{}};

constinit DataType crashReportType{};

const bool registered = [] {
	ReferenceServiceEntities(serviceReferences, INTERFACE_ID, "tarvo/crashreportservices", &PRIVATE_TARVO_UNIT);
	DefineStaticImplementation(crashReportImplementation,
		{INTERFACE_ID, "tarvo.CrashReportServices", "CrashReportServicesImpl", 0, &BuildServiceInterfaceType, &crashReportType, nullptr,
			nullptr},
		crashReportServicesMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

} // namespace

} // namespace tarvo
