// The process tests' setting: the real object model with the thread system
// running, the temporary folder of the test's own, the test programs, and
// helpers that make argument lists and count finish notifications.
#pragma once

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <string>
#include <vector>

#include "implementation/jobs/jobqueue_impl.h"
#include "objectmodel/objectmodelfixture.h"
#include "sys_ansi/systemprocessobject.h"
#include "sys_linux/folderurls.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/debugglobals.h"
#include "tarvo/debugoutput.h"
#include "tarvo/declaredobjects.h"
#include "tarvo/observable.h"
#include "tarvo/system_process.h"
#include "tarvo/testkit/temporaryfolder.h"
#include "tarvo/testkit/testprogrampath.h"
#include "tarvo/testkit/waituntil.h"
#include "thread/threadsystem.h"
#include "thread/threadtestsupport.h"

namespace tarvo::processtest
{

// The host's system interface is registered before the object model starts,
// as the job system needs it.
struct SystemFirst
{
	SystemFirst() { initializationtest::DefineHostSystem(); }
};

// Strings for CreateProcess, read through an adapter of two operations.
class ArgumentList
{
public:
	ArgumentList(std::initializer_list<std::string> texts)
	{
		for (const std::string& text : texts)
		{
			String* made = nullptr;
			_strings.push_back(AppendTextToString(made, text.c_str()));
		}
		_table.GetCount = [](const ArrayAdapter* adapter) { return Int(static_cast<ArgumentList*>(adapter->_array)->_strings.size()); };
		_table.GetElement = [](const ArrayAdapter* adapter, Int index) -> void* {
			return &static_cast<ArgumentList*>(adapter->_array)->_strings[size_t(index)];
		};
		_adapter = {&_table, this};
	}
	ArgumentList(const ArgumentList&) = delete;
	ArgumentList& operator=(const ArgumentList&) = delete;
	~ArgumentList()
	{
		for (String* text : _strings)
			ReleaseStringRef(text);
	}
	ArrayAdapter* Get() { return &_adapter; }

private:
	std::vector<String*> _strings;
	ArrayAdapterTable _table{};
	ArrayAdapter _adapter{};
};

inline std::string& TemporaryPath()
{
	static std::string path;
	return path;
}

inline Result<UrlObject*>& TestTemporaryFolder(Result<UrlObject*>& out, Int32)
{
	out = {nullptr, MakeUrlOfSystemPath(TemporaryPath().c_str())};
	return out;
}

inline Result<UrlObject*>& TestUniqueUrl(Result<UrlObject*>& out, const UrlObject* base, Int)
{
	out = MakeUniqueUrl(base);
	return out;
}

class ProcessFixture : private SystemFirst, public initializationtest::ObjectModelFixture
{
protected:
	ProcessFixture()
		: ObjectModelFixture([](initializationtest::InitializationFixture&, testkit::TestModuleBuilder&) { initializationtest::DefineHostSystem(); }),
		  _savedApplication(applicationTable)
	{
		// Every diagnostic goes to standard output, where tests capture it.
		systemMethodTable.GetOutputChannels = [] { return UInt32(OUTPUT_DIAGNOSTIC | OUTPUT_WARNING | OUTPUT_CRITICAL); };
		systemMethodTable.WriteOutput = nullptr;
		internal::ResetDebugOutput();
		EXPECT_TRUE(InitCoreThreads(1));
		EXPECT_EQ(JobQueueImpl::StartKernelQueues(), nullptr);
		TemporaryPath() = _folder.Path();
		applicationTable.GetUrl = &TestTemporaryFolder;
		applicationTable.GetUniqueUrl = &TestUniqueUrl;
	}

	~ProcessFixture() override
	{
		StopProcessWatch();
		for (pid_t child : _reap)
			ReapChild(child);
		JobQueueImpl::FreeKernelQueues();
		StopCoreThreads();
		FreeCoreThreadGlobals();
		applicationTable = _savedApplication;
	}

	// Kills and reaps a child the watch no longer looks after.
	static void ReapChild(pid_t child)
	{
		kill(child, SIGKILL);
		while (waitpid(child, nullptr, 0) < 0 && errno == EINTR)
		{
		}
	}

	// A new process object; fails the test on an error.
	SystemProcessObject* Create(const std::string& program, ArgumentList& arguments, SYSTEMPROCESSFLAGS flags = SYSTEMPROCESSFLAGS::NONE,
		void* in = nullptr, void* out = nullptr, void* err = nullptr)
	{
		const Url executable = MakeUrlRef(program);
		const Result<void*> created =
			systemProcessInterfaceTable.CreateProcess(executable.Get(), arguments.Get(), UInt32(flags), 77, in, out, err);
		EXPECT_EQ(created._error, nullptr) << MessageOf(created._error);
		return static_cast<SystemProcessObject*>(created._value);
	}

	// Counts the notifications of the process's finish observable and keeps
	// the last argument's process.
	struct FinishCounter
	{
		std::atomic<int> _count{0};
		std::atomic<void*> _process{nullptr};
	};

	static void CountFinish(DataResult&, DelegateBase& callable, const NotifyArguments& arguments)
	{
		FinishCounter* counter = callable.GetCallable<FinishCounter*>();
		if (arguments._count == 1)
			counter->_process = *static_cast<void* const*>(arguments._values[0]._value);
		++counter->_count;
	}

	static void Observe(SystemProcessObject* process, FinishCounter& counter)
	{
		Result<void*> function{nullptr, nullptr};
		CreateFunctionBase(function);
		ASSERT_EQ(function._error, nullptr);
		auto* observer = static_cast<FunctionBaseObject*>(function._value);
		DelegateBase callable;
		callable.EmplaceCallable(&counter);
		ASSERT_EQ(observer->Init(&CountFinish, callable), nullptr);
		ObservableObject* finished = process->ObservableProcessFinished();
		ASSERT_NE(finished, nullptr);
		EXPECT_EQ(finished->AddObserver(nullptr, observer), nullptr);
		ReleaseObjectRef(finished);
		ReleaseObjectRef(observer);
	}

	static Bool WaitForNotifications(FinishCounter& counter, int count)
	{
		return testkit::WaitUntil([&] { return counter._count.load() >= count; }, std::chrono::seconds(20));
	}

	static Int CauseCode(ErrorMarker error)
	{
		if (!error || !*error)
			return -1;
		ErrorInterface* cause = (*error)->GetCause();
		return cause ? cause->PrivateGetCode() : -1;
	}

	static Int DescriptorCount()
	{
		Int count = 0;
		for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
			count += entry.path().filename().string().size() > 0 ? 1 : 0;
		return count;
	}

	// The waits' clock; set before the threads start, cleared after they end.
	test::TestHostClock _clock;
	testkit::TemporaryFolder _folder;
	ApplicationTable _savedApplication;
	// Children started outside the watch, reaped at the end.
	std::vector<pid_t> _reap;
};

} // namespace tarvo::processtest
