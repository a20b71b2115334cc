// Processes the host did not start, read from /proc, and the kill of a
// process tree with its refusals.
#include <fstream>
#include <pwd.h>
#include <unistd.h>

#include "implementation/io/urlsupport.h"
#include "processes/processfixture.h"
#include "sys_linux/proctable.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo::processtest
{
namespace
{

// Checks process objects that come from a process id or from the walk over running processes, and
// the kill that takes a whole tree. The test programs write the ids of the processes they start
// into a report file; WrittenIds waits for that file, and ById turns an id into an object. Kills
// are then checked through the printed diagnostics, the finish notification and /proc, as the
// grandchildren are not the test's to reap.
class ProcessListTest : public ProcessFixture
{
protected:
	// A failed lookup is only recorded and the value is still returned, so callers assert that it
	// is not null before they use it.
	static SystemProcessObject* ById(Int32 pid)
	{
		const Result<void*> found = systemProcessInterfaceTable.GetProcessById(pid);
		EXPECT_EQ(found._error, nullptr) << pid << " " << MessageOf(found._error);
		return static_cast<SystemProcessObject*>(found._value);
	}

	// The ids a test program wrote into the file, once it is there.
	std::vector<pid_t> WrittenIds(const std::string& path)
	{
		std::vector<pid_t> ids;
		// Waits for the file to have content, not for a certain number of ids; the callers check
		// the number.
		EXPECT_TRUE(testkit::WaitUntil([&] { return !testkit::TemporaryFolder::Read(path).empty(); }, std::chrono::seconds(20)));
		std::ifstream file(path);
		for (pid_t id = 0; file >> id;)
			ids.push_back(id);
		return ids;
	}

	// Gone, or a zombie that is no longer ours to reap.
	static Bool HasEnded(pid_t pid)
	{
		const std::string stat = testkit::TemporaryFolder::Read("/proc/" + std::to_string(pid) + "/stat");
		// The short name stands in parentheses and may hold ")" itself, so the last one is taken.
		// In "12 (a) b) Z 1" that is the one after "b", and the state letter follows two places
		// on. A file that can't be read gives an empty text, which counts as ended.
		const size_t close = stat.rfind(')');
		return stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0);
	}
};

TEST_F(ProcessListTest, TheWalkHandsOutTheHostAndEndsWithTheCallbacksError)
{
	const Int self = systemProcessInterfaceTable.GetCurrentProcessId();
	EXPECT_EQ(self, Int(getpid()));
	Bool foundHost = false;
	std::string nameless;
	std::string namelessShort;
	// Returning null lets the walk go on; the second delegate below returns an error to end it.
	auto visit = ProcessVisitDelegate::Make([&](void* object) -> ErrorMarker {
		auto* process = static_cast<SystemProcessObject*>(object);
		if (process->GetProcessId() == self)
		{
			foundHost = true;
			// An object made for a running process counts as started, so a second start is
			// refused.
			EXPECT_EQ(MessageOf(process->StartProcess()), "Process was already started before.");
			UrlObject* url = process->GetProcessUrl();
			EXPECT_EQ(TakeUtf8(urlInterfaceTable.GetSystemPath(url)._value), std::filesystem::read_symlink("/proc/self/exe").string());
			ReleaseUrlRef(url);
		}
		char path[PROC_PATH_CAPACITY];
		// Keeps just the first process whose executable link is missing. ENOENT marks that case,
		// while an id no longer in use gives ESRCH.
		if (nameless.empty() && ReadExecutablePath(Int32(process->GetProcessId()), path) == ENOENT)
		{
			UrlObject* url = process->GetProcessUrl();
			nameless = TakeUtf8(urlInterfaceTable.GetUrl(url));
			ProcEntry entry{};
			const std::string stat = testkit::TemporaryFolder::Read("/proc/" + std::to_string(process->GetProcessId()) + "/stat");
			// The short name is read independently from the stat line, to be compared with the URL
			// after the walk.
			if (ParseStatLine(stat.data(), Int(stat.size()), entry))
				namelessShort = entry._name;
			ReleaseUrlRef(url);
		}
		return nullptr;
	});
	EXPECT_EQ(systemProcessInterfaceTable.GetRunningProcesses(visit), nullptr);
	EXPECT_TRUE(foundHost);
	// A kernel thread, where one is visible, goes by its short name.
	if (!nameless.empty())
	{
		EXPECT_EQ(nameless, "file:///" + namelessShort);
	}

	int calls = 0;
	auto refuse = ProcessVisitDelegate::Make([&](void*) -> ErrorMarker {
		++calls;
		// The first visit already fails, so one call and this same message show that the walk
		// stops at once and hands the error back.
		return IllegalStateError(TARVO_SOURCE_LOCATION, GetStringLiteral("enough"));
	});
	const ErrorMarker stopped = systemProcessInterfaceTable.GetRunningProcesses(refuse);
	EXPECT_EQ(MessageOf(stopped), "enough");
	EXPECT_EQ(calls, 1);
}

TEST_F(ProcessListTest, AnIdNotInUseOrAKernelThreadHasNoExecutable)
{
	// This is 1073741823, far above the highest id Linux gives out, so no process can have it.
	const Result<void*> found = systemProcessInterfaceTable.GetProcessById(0x3FFFFFFF);
	EXPECT_TRUE(IsErrorOf(found._error, systemProcessOperationErrorInterfaceDeclaration));
	EXPECT_EQ(MessageOf(found._error), "proc_pidpath.");
	EXPECT_EQ(CauseCode(found._error), ESRCH);
	EXPECT_EQ(found._value, nullptr);

	// A kernel thread, where one is visible, has none either.
	char path[PROC_PATH_CAPACITY];
	// In a container, id 2 may be unused or an ordinary program, so the check runs only where the
	// link is really missing.
	if (ReadExecutablePath(2, path) == ENOENT)
	{
		const Result<void*> thread = systemProcessInterfaceTable.GetProcessById(2);
		EXPECT_EQ(MessageOf(thread._error), "proc_pidpath.");
		EXPECT_EQ(CauseCode(thread._error), ENOENT);
	}
}

TEST_F(ProcessListTest, AnAttachedProcessIsWatchedOnceObservedAndKeepsNoExitCode)
{
	const std::string report = _folder.Path() + "/grandchild";
	ArgumentList arguments{"grandchild", report};
	SystemProcessObject* parent = Create(TARVO_PROCESS_TOOL, arguments);
	ASSERT_EQ(parent->StartProcess(), nullptr);
	const std::vector<pid_t> ids = WrittenIds(report);
	ASSERT_EQ(ids.size(), 1u);
	// The grandchild is a child of the test program and not of the test, so waitpid can't fetch
	// its status. The finish is still notified, but the exit code stays -1.
	SystemProcessObject* grandchild = ById(Int32(ids[0]));
	ASSERT_NE(grandchild, nullptr);
	EXPECT_TRUE(grandchild->IsRunning());
	FinishCounter finished;
	Observe(grandchild, finished);
	ASSERT_TRUE(WaitForNotifications(finished, 1));
	EXPECT_FALSE(grandchild->IsRunning());
	EXPECT_EQ(grandchild->GetExitCode(), -1) << "not a child: nothing to reap";
	ReleaseObjectRef(grandchild);
	ReleaseObjectRef(parent);
}

TEST_F(ProcessListTest, KillingATreeEndsEveryProcessOfItBySigkill)
{
	const std::string report = _folder.Path() + "/tree";
	ArgumentList arguments{"tree", report};
	SystemProcessObject* process = Create(TARVO_PROCESS_TOOL, arguments);
	FinishCounter finished;
	// Observed before the start, so that the finish can't come before the observer is in place.
	Observe(process, finished);
	ASSERT_EQ(process->StartProcess(), nullptr);
	// Both grandchildren must exist before the kill, or the tree would be smaller than the one
	// checked below.
	const std::vector<pid_t> grandchildren = WrittenIds(report);
	ASSERT_EQ(grandchildren.size(), 2u);

	// The fixture sends diagnostics to standard output, which is what makes the kill messages
	// readable here.
	testkit::StdoutCapture capture;
	EXPECT_EQ(process->KillProcess(), nullptr);
	const std::string printed = capture.Finish();
	// The space after the id keeps a short id from matching a longer one: "12 " is not found in
	// "123 ".
	for (const pid_t pid : {pid_t(process->GetProcessId()), grandchildren[0], grandchildren[1]})
		EXPECT_NE(printed.find("Process killed: " + std::to_string(pid) + " "), std::string::npos) << printed;
	ASSERT_TRUE(WaitForNotifications(finished, 1));
	// For a process ended by a signal the signal's number is expected, here 9 for SIGKILL.
	EXPECT_EQ(process->GetExitCode(), 9);
	for (const pid_t pid : grandchildren)
		EXPECT_TRUE(testkit::WaitUntil([&] { return HasEnded(pid); }, std::chrono::seconds(20))) << pid;
	ReleaseObjectRef(process);
}

TEST_F(ProcessListTest, NoSignalGoesToAnUnstartedObjectTheHostOrItsAncestors)
{
	ArgumentList arguments{"exit", "0"};
	SystemProcessObject* unstarted = Create(TARVO_PROCESS_TOOL, arguments);
	const ErrorMarker none = unstarted->KillProcess();
	EXPECT_TRUE(IsErrorOf(none, systemProcessOperationErrorInterfaceDeclaration));
	EXPECT_EQ(MessageOf(none), "Process does not have a pid.");
	ReleaseObjectRef(unstarted);
	// The refusal has to come before any signal is sent, as SIGKILL to the first id would end the
	// test itself.
	for (const pid_t pid : {getpid(), getppid()})
	{
		SystemProcessObject* protectedProcess = ById(Int32(pid));
		ASSERT_NE(protectedProcess, nullptr);
		const ErrorMarker refused = protectedProcess->KillProcess();
		EXPECT_EQ(MessageOf(refused), "Could not kill process.") << pid;
		EXPECT_EQ(CauseCode(refused), EPERM);
		ReleaseObjectRef(protectedProcess);
	}
}

// Run by a forked child of the test dropped to "nobody": another user's
// process exists for IsRunning and WaitForProcess, and cannot be killed.
int ExitCodeAsOtherUser(const passwd& nobody, SystemProcessObject* rootsProcess)
{
	// The group is changed first, because once the user is no longer root setgid would be refused.
	// Each failing step returns its own number, which shows up in the status the test prints.
	if (setgid(nobody.pw_gid) != 0 || setuid(nobody.pw_uid) != 0)
		return 10;
	if (!rootsProcess->IsRunning())
		return 11;
	const Result<Bool> waited = systemProcessInterfaceTable.WaitForProcess(rootsProcess, 0.05);
	if (waited._error || !waited._value)
		return 12;
	const ErrorMarker refused = rootsProcess->KillProcess();
	if (!refused || !*refused || !(*refused)->GetCause() || (*refused)->GetCause()->PrivateGetCode() != EPERM)
		return 13;
	return 0;
}

TEST_F(ProcessListTest, AnotherUsersProcessExistsButCannotBeKilled)
{
	const passwd* nobody = getpwnam("nobody");
	if (geteuid() != 0 || !nobody || nobody->pw_uid == 0)
		GTEST_SKIP() << "needs root and a user \"nobody\" to drop to";
	// getpwnam returns storage that a later call may overwrite, so the ids are copied out.
	const passwd dropTo = *nobody;
	ArgumentList arguments{"sleep", "30"};
	SystemProcessObject* process = Create(TARVO_PROCESS_TOOL, arguments);
	ASSERT_EQ(process->StartProcess(), nullptr);
	SystemProcessObject* attached = ById(Int32(process->GetProcessId()));
	ASSERT_NE(attached, nullptr);
	const pid_t tester = fork();
	ASSERT_GE(tester, 0);
	// _exit skips the destructors and exit handlers the child inherited, which would otherwise act
	// on the test's own processes and files.
	if (tester == 0)
		_exit(ExitCodeAsOtherUser(dropTo, attached));
	// -1 does not read as a normal exit, so a child that never ends within the wait goes to
	// ReapChild instead of being left behind.
	int status = -1;
	EXPECT_TRUE(testkit::WaitUntil([&] { return waitpid(tester, &status, WNOHANG) == tester; }, std::chrono::seconds(20)));
	if (!WIFEXITED(status))
		ReapChild(tester);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	EXPECT_TRUE(process->IsRunning()) << "nothing was signalled";
	EXPECT_EQ(process->KillProcess(), nullptr);
	ReleaseObjectRef(attached);
	ReleaseObjectRef(process);
}

} // namespace
} // namespace tarvo::processtest
