// The machines' setting: the thread system running around the object model,
// the preferences folder in a temporary folder,
// a machine-information dictionary of the test's choice, and recorders for
// the state announcements and the AddMachine delegates.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "implementation/jobs/jobqueue_impl.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/processes/localmachine_impl.h"
#include "objectmodel/objectmodelfixture.h"
#include "sys_linux/folderurls.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/data.h"
#include "tarvo/datadictionary.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/debugglobals.h"
#include "tarvo/debugoutput.h"
#include "tarvo/declaredobjects.h"
#include "tarvo/machine.h"
#include "tarvo/machineinfo.h"
#include "tarvo/observable.h"
#include "tarvo/testkit/temporaryfolder.h"
#include "tarvo/testkit/testsystemmethodtable.h"
#include "thread/threadsystem.h"
#include "thread/threadtestsupport.h"

namespace tarvo::machinetest
{

struct StateChange
{
	void* _machine;
	UInt32 _old;
	UInt32 _new;

	friend bool operator==(const StateChange& a, const StateChange& b)
	{
		return a._machine == b._machine && a._old == b._old && a._new == b._new;
	}
};

// Refuses the allocation request at the given position (1 the first one
// after the start), or every one from there when `all`, while it lives.
class AllocationRefusal
{
public:
	explicit AllocationRefusal(Int position, Bool all = false) : _saved(systemMethodTable)
	{
		Remaining() = position;
		All() = all;
		Refused() = false;
		Saved() = &_saved;
		systemMethodTable.Alloc = [](Int size, const SourceLocation* location) -> void* {
			return Refuse() ? nullptr : Saved()->Alloc(size, location);
		};
		systemMethodTable.AllocClear = [](Int size, const SourceLocation* location) -> void* {
			return Refuse() ? nullptr : Saved()->AllocClear(size, location);
		};
		systemMethodTable.Realloc = [](void* block, Int size, const SourceLocation* location) -> void* {
			return Refuse() ? nullptr : Saved()->Realloc(block, size, location);
		};
	}
	~AllocationRefusal()
	{
		systemMethodTable.Alloc = _saved.Alloc;
		systemMethodTable.AllocClear = _saved.AllocClear;
		systemMethodTable.Realloc = _saved.Realloc;
	}
	AllocationRefusal(const AllocationRefusal&) = delete;
	AllocationRefusal& operator=(const AllocationRefusal&) = delete;

	// Whether a request was refused.
	static Bool WasRefused() { return Refused(); }

private:
	static Bool Refuse()
	{
		const Bool refuse = --Remaining() == 0 || (All() && Remaining() < 0);
		Refused() = Refused() || refuse;
		return refuse;
	}
	static Int& Remaining()
	{
		static Int remaining = 0;
		return remaining;
	}
	static Bool& All()
	{
		static Bool all = false;
		return all;
	}
	static Bool& Refused()
	{
		static Bool refused = false;
		return refused;
	}
	static SystemMethodTable*& Saved()
	{
		static SystemMethodTable* saved = nullptr;
		return saved;
	}

	SystemMethodTable _saved;
};

// The thread system runs before the object model starts, as at a real
// start, so that the kernel's queues start with their interface and the
// local machine's first change is queued.
struct ThreadsFirst
{
	ThreadsFirst()
	{
		initializationtest::DefineHostSystem();
		EXPECT_TRUE(InitCoreThreads(1));
	}

	testkit::TestSystemMethodTable _allocator;
	test::TestHostClock _clock;
};

class MachineFixture : private ThreadsFirst, public initializationtest::ObjectModelFixture
{
protected:
	MachineFixture() :
		ObjectModelFixture([](initializationtest::InitializationFixture&, testkit::TestModuleBuilder&) {
			initializationtest::DefineHostSystem();
			// Queued jobs wake a run loop that tests do not have.
			SavedWakeUp() = runLoopTable.WakeUp;
			runLoopTable.WakeUp = [] {};
		}),
		_savedApplication(applicationTable), _savedChannels(systemMethodTable.GetOutputChannels), _savedWrite(systemMethodTable.WriteOutput)
	{
		Current() = this;
		_prefsFolder = _folder.Path() + "/prefs";
		std::filesystem::create_directories(_prefsFolder);
		_prefsUrl = MakeUrlOfSystemPath(_prefsFolder.c_str());
		// Every diagnostic goes to standard output, where tests capture it.
		systemMethodTable.GetOutputChannels = [] { return UInt32(OUTPUT_DIAGNOSTIC | OUTPUT_WARNING | OUTPUT_CRITICAL); };
		systemMethodTable.WriteOutput = nullptr;
		internal::ResetDebugOutput();
		applicationTable.GetUrl = &PrefsFolderUrl;
		applicationTable.GetUniqueUrl = &UniqueUrl;
		applicationTable.GetMachineInfo = &MachineInfo;
	}

	~MachineFixture() override
	{
		// The queued announcements hold their machines: they go before the
		// object model, and the threads with the allocators of the fixture.
		ServeMainQueue();
		JobQueueImpl::FreeKernelQueues();
		StopCoreThreads();
		FreeCoreThreadGlobals();
		if (_info)
			ReleaseDataDictionaryRef(_info);
		ReleaseUrlRef(_prefsUrl);
		applicationTable = _savedApplication;
		runLoopTable.WakeUp = SavedWakeUp();
		systemMethodTable.GetOutputChannels = _savedChannels;
		systemMethodTable.WriteOutput = _savedWrite;
		Current() = nullptr;
	}

	static decltype(RunLoopTable::WakeUp)& SavedWakeUp()
	{
		static decltype(RunLoopTable::WakeUp) saved{};
		return saved;
	}

	static MachineFixture*& Current()
	{
		static MachineFixture* current = nullptr;
		return current;
	}

	// Kind 6 only: the preferences folder; any other kind is an error.
	static Result<UrlObject*>& PrefsFolderUrl(Result<UrlObject*>& out, Int32 kind)
	{
		if (kind != 6)
			out = {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT), nullptr};
		else
		{
			// A reference to the folder's Url, as the host hands out its own.
			UrlObject* folder = Current()->_prefsUrl;
			AddReference(folder);
			out = {nullptr, folder};
		}
		return out;
	}

	static Result<UrlObject*>& UniqueUrl(Result<UrlObject*>& out, const UrlObject* base, Int)
	{
		Current()->_uniqueUrls.fetch_add(1);
		out = MakeUniqueUrl(base);
		return out;
	}

	static Result<DataDictionaryRecord*>& MachineInfo(Result<DataDictionaryRecord*>& out)
	{
		DataDictionaryRecord* info = Current()->_info;
		if (info)
			AddReference(info);
		out = {nullptr, info};
		return out;
	}

	// The machine information holds the computer name from now on.
	void SetComputerName(const char* name)
	{
		DataDictionaryRecord* info = dataDictionaryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
		ASSERT_NE(info, nullptr);
		AddReference(info);
		Data key;
		Data value;
		String* text = MakeText(name);
		ASSERT_EQ(key.Set(GetDeclaredType(internedIdDataType), &machineInfoComputerNameKey), nullptr);
		ASSERT_EQ(value.Set(GetStringValueType(), &text), nullptr);
		ReleaseStringRef(text);
		ASSERT_EQ(dataDictionaryInterfaceTable.SetData(info, key, value), nullptr);
		if (_info)
			ReleaseDataDictionaryRef(_info);
		_info = info;
	}

	// Runs what the main thread's queue holds.
	static void ServeMainQueue()
	{
		JobQueueObject* queue = jobQueueInterfaceTable.GetMainThreadQueue();
		const Float64 slice = 0.05;
		if (queue)
			jobQueueInterfaceTable.ExecuteMainThreadJobs(queue, &slice);
	}

	// A new local-machine object besides the local machine, as a module makes one.
	static MachineObject* NewMachine()
	{
		MachineObject* local = machinesInterfaceTable.GetLocalMachine();
		EXPECT_NE(local, nullptr);
		const Result<void*> made = NewObjectOf(ClassImpl::Of(local));
		ReleaseObjectRef(local);
		EXPECT_EQ(made._error, nullptr) << MessageOf(made._error);
		return static_cast<MachineObject*>(made._value);
	}

	static std::string UniqueIdOf(MachineObject* machine) { return TakeUtf8(machine->GetUniqueId()); }

	// Every announcement of "ObservableMachineStateChanged" in order.
	std::vector<StateChange> _changes;

	static void RecordChange(DataResult&, DelegateBase& callable, const NotifyArguments& arguments)
	{
		auto* changes = callable.GetCallable<std::vector<StateChange>*>();
		ASSERT_EQ(arguments._count, 3);
		changes->push_back({*static_cast<void* const*>(arguments._values[0]._value), *static_cast<const UInt32*>(arguments._values[1]._value),
			*static_cast<const UInt32*>(arguments._values[2]._value)});
	}

	void ObserveStateChanges()
	{
		Result<void*> function{nullptr, nullptr};
		CreateFunctionBase(function);
		ASSERT_EQ(function._error, nullptr);
		auto* observer = static_cast<FunctionBaseObject*>(function._value);
		DelegateBase callable;
		callable.EmplaceCallable(&_changes);
		ASSERT_EQ(observer->Init(&RecordChange, callable), nullptr);
		ObservableObject* observable = machinesInterfaceTable.ObservableMachineStateChanged();
		ASSERT_NE(observable, nullptr);
		EXPECT_EQ(observable->AddObserver(nullptr, observer), nullptr);
		ReleaseObjectRef(observable);
		ReleaseObjectRef(observer);
	}

	testkit::TemporaryFolder _folder;
	std::string _prefsFolder;
	UrlObject* _prefsUrl = nullptr;
	// Unique names asked for: one per new preferences file.
	std::atomic<int> _uniqueUrls{0};
	DataDictionaryRecord* _info = nullptr;
	ApplicationTable _savedApplication;
	decltype(SystemMethodTable::GetOutputChannels) _savedChannels;
	decltype(SystemMethodTable::WriteOutput) _savedWrite;
};

} // namespace tarvo::machinetest
