// Child processes started through "tarvo.SystemProcessInterface#1": what the
// child receives, the refused starts, scripts, log files and pipes, the
// watch's records and notifications, and the waits.
#include <cfloat>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "processes/processfixture.h"
#include "tarvo/iostream_pipe.h"
#include "tarvo/iostreams.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo::processtest
{
namespace
{

// Runs real child programs through process objects and compares what the child saw with what the
// object, the watch and the log report. The probe writes its arguments, descriptors and signal
// masks to a file, while the tool acts on its first argument. A typical test creates an object,
// subscribes a counter, starts the child, waits for the notification and only then reads exit
// codes or files. Each test releases the references it takes, and a child that outlives its test
// is handed to the fixture's _reap list.
class SystemProcessTest : public ProcessFixture
{
protected:
	// Starts the object and waits for its one finish notification.
	void RunToEnd(SystemProcessObject* process)
	{
		// Subscribing before the start means that even a child that ends at once is counted. The
		// ASSERT macros return from this helper only, so the calling test goes on after a failure
		// here.
		FinishCounter finished;
		Observe(process, finished);
		ASSERT_EQ(process->StartProcess(), nullptr);
		ASSERT_TRUE(WaitForNotifications(finished, 1));
		EXPECT_EQ(finished._process.load(), process);
	}
};

TEST_F(SystemProcessTest, TheChildGetsItsFullPathEveryArgumentAndOnlyItsStandardDescriptors)
{
	const std::string report = _folder.Path() + "/report";
	// The empty argument in the middle must arrive as an argument of its own, which the probe
	// shows as a bare "argv:" line.
	ArgumentList arguments{report, "", "last"};
	SystemProcessObject* process = Create(TARVO_PROCESS_PROBE, arguments);
	ASSERT_NE(process, nullptr);
	EXPECT_FALSE(process->IsRunning());
	EXPECT_EQ(process->GetExitCode(), -1);
	EXPECT_EQ(process->GetProcessId(), 0);
	EXPECT_EQ(process->GetUserData(), 77u);
	EXPECT_TRUE(IsErrorOf(process->GetLoadedDlls(), functionNotImplementedErrorInterfaceDeclaration));

	RunToEnd(process);
	EXPECT_GT(process->GetProcessId(), 0);
	EXPECT_EQ(process->GetProcessHandle(), process->GetProcessId());
	EXPECT_EQ(process->GetExitCode(), 0);
	EXPECT_FALSE(process->IsRunning());
	// The probe leaves out its directory listing and its report file, so a descriptor above 2 in
	// this text would be one leaked by the host. The zero masks mean that the child starts with no
	// signal blocked or ignored.
	EXPECT_EQ(testkit::TemporaryFolder::Read(report), "argv:" + std::string(TARVO_PROCESS_PROBE) + "\nargv:" + report +
														 "\nargv:\nargv:last\nfd:0\nfd:1\nfd:2\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");

	// An object starts one child in its life; the end of that child does not make it startable
	// again.
	const ErrorMarker again = process->StartProcess();
	EXPECT_TRUE(IsErrorOf(again, illegalArgumentErrorInterfaceDeclaration));
	EXPECT_EQ(MessageOf(again), "Process was already started before.");
	ReleaseObjectRef(process);
}

TEST_F(SystemProcessTest, OnlyARegularFileIsStartedAlsoElevated)
{
	const std::string folder = _folder.Path() + "/folder";
	std::filesystem::create_directory(folder);
	const std::string link = _folder.Path() + "/link";
	// The link leads to a program that could run, so the refusal below is due to the link itself
	// and not to its target.
	ASSERT_EQ(symlink(std::string(TARVO_PROCESS_TOOL).c_str(), link.c_str()), 0);
	for (const std::string& path : {_folder.Path() + "/missing", folder, link})
		for (const SYSTEMPROCESSFLAGS flags : {SYSTEMPROCESSFLAGS::NONE, SYSTEMPROCESSFLAGS::ELEVATED})
		{
			ArgumentList arguments{"exit", "0"};
			SystemProcessObject* process = Create(path, arguments, flags);
			const ErrorMarker error = process->StartProcess();
			EXPECT_TRUE(IsErrorOf(error, ioErrorInterfaceDeclaration)) << path;
			// Finding the text at position 0 makes this a prefix test, since the rest of the
			// message depends on the path.
			EXPECT_EQ(MessageOf(error).rfind("Could not find file to launch. (file:///", 0), 0u) << MessageOf(error);
			EXPECT_EQ(process->GetProcessId(), 0);
			ReleaseObjectRef(process);
		}
}

TEST_F(SystemProcessTest, AScriptWithoutInterpreterLineRunsThroughTheShell)
{
	const std::string output = _folder.Path() + "/out";
	// Without a "#!" line the kernel cannot execute the file by itself. The script writes its own
	// path and both arguments into the file named by the first one; the quotes keep "two words"
	// together.
	const std::string script = _folder.Make("script", "printf '%s|%s|%s' \"$0\" \"$1\" \"$2\" > \"$1\"\n");
	ASSERT_EQ(chmod(script.c_str(), 0700), 0);
	ArgumentList arguments{output, "two words"};
	SystemProcessObject* process = Create(script, arguments);
	RunToEnd(process);
	EXPECT_EQ(testkit::TemporaryFolder::Read(output), script + "|" + output + "|two words");
	const SystemProcessComponent* self = ProcessOf(process);
	// The start rewrites the argument list: the shell comes first, the script moves to index 1,
	// and the two arguments given here follow, which makes four.
	ASSERT_EQ(self->_arguments.GetCount(), 4);
	EXPECT_STREQ(self->_arguments[0], "/bin/sh");
	EXPECT_EQ(self->_arguments[1], script);
	ReleaseObjectRef(process);
}

TEST_F(SystemProcessTest, ALogFileTakesOutputAndErrorAndGoesWithTheObjectUnlessKept)
{
	for (const Bool keep : {false, true})
	{
		const std::string input = _folder.Path() + "/input" + std::to_string(keep);
		// 100000 bytes exceed the 65536 that a Linux pipe holds by default, so a child writing to
		// a pipe that nobody drains would hang here instead of ending.
		ArgumentList arguments{"chatter", "100000", input};
		const SYSTEMPROCESSFLAGS flags = keep ? SYSTEMPROCESSFLAGS(UInt32(SYSTEMPROCESSFLAGS::LOGFILE) | UInt32(SYSTEMPROCESSFLAGS::KEEPLOGFILE))
											  : SYSTEMPROCESSFLAGS::LOGFILE;
		SystemProcessObject* process = Create(TARVO_PROCESS_TOOL, arguments, flags);
		// The capture has to begin before the start, because the "Log file:" line looked for below
		// is printed during the run.
		testkit::StdoutCapture capture;
		RunToEnd(process);
		const std::string printed = capture.Finish();
		EXPECT_EQ(process->GetExitCode(), 0);
		// The tool writes "stdin:" followed by all it could read, so the bare prefix proves an
		// empty input.
		EXPECT_EQ(testkit::TemporaryFolder::Read(input), "stdin:") << "standard input reads its end at once";
		UrlObject* logFile = process->GetLogFile();
		ASSERT_NE(logFile, nullptr);
		const std::string path = TakeUtf8(urlInterfaceTable.GetSystemPath(logFile)._value);
		ReleaseUrlRef(logFile);
		const std::filesystem::path file(path);
		EXPECT_EQ(file.parent_path().string(), _folder.Path());
		EXPECT_EQ(file.filename().string().size(), 36u);
		EXPECT_EQ(file.extension().string(), "");
		EXPECT_NE(printed.find("Log file: \"file://" + path + "\"\n"), std::string::npos) << printed;
		// Both streams share one file without overwriting each other: the three bytes of standard
		// error land behind the 100000 of standard output.
		EXPECT_EQ(testkit::TemporaryFolder::Read(path), std::string(100000, 'o') + "err");
		struct stat status = {};
		ASSERT_EQ(stat(path.c_str(), &status), 0);
		EXPECT_EQ(status.st_mode & 0777, 0600u);
		ReleaseObjectRef(process);
		// The path was copied out earlier because dropping the object is what deletes the file;
		// only the round with KEEPLOGFILE still finds it.
		EXPECT_EQ(std::filesystem::exists(file), keep);
	}
}

TEST_F(SystemProcessTest, PipeStreamsBecomeTheStandardStreamsAndTheInputEndsWhenTheHostCloses)
{
	InOutputStreamInterface* in = MakeUrlRef("pipe:///").OpenInOutputStream(OPENSTREAMFLAGS::NONE)._value;
	InOutputStreamInterface* out = MakeUrlRef("pipe:///").OpenInOutputStream(OPENSTREAMFLAGS::NONE)._value;
	ASSERT_NE(in, nullptr);
	ASSERT_NE(out, nullptr);
	ArgumentList echo{"echo"};
	SystemProcessObject* process = Create(TARVO_PROCESS_TOOL, echo, SYSTEMPROCESSFLAGS::NONE, in, out);
	FinishCounter finished;
	Observe(process, finished);
	ASSERT_EQ(process->StartProcess(), nullptr);
	// A child started meanwhile holds no end of the first child's input.
	ArgumentList sleep{"sleep", "2"};
	// This child is started while the host still has the write end of the first child's input
	// open. Had it inherited that end, closing the stream below would not end the input of the
	// echo child.
	SystemProcessObject* other = Create(TARVO_PROCESS_TOOL, sleep);
	ASSERT_EQ(other->StartProcess(), nullptr);

	ASSERT_EQ(in->AsOutputStream()->Write("hello", 5), nullptr);
	// The echo child writes nothing until it has read its input to the end, so this close is what
	// lets it answer and exit.
	ASSERT_EQ(in->Close(), nullptr);
	ASSERT_TRUE(WaitForNotifications(finished, 1)) << "the child saw the end of its input";
	char echoed[5] = {};
	// Reading after the child has ended works because the five bytes stay in the pipe.
	EXPECT_EQ(out->ReadExactly(echoed, 5), nullptr);
	EXPECT_EQ(std::string(echoed, 5), "hello");
	EXPECT_EQ(process->GetExitCode(), 0);
	// The first child ended while this one was still asleep, so its end of input did not depend on
	// this one exiting.
	EXPECT_TRUE(other->IsRunning());
	EXPECT_EQ(other->KillProcess(), nullptr);
	for (InOutputStreamInterface* stream : {in, out})
		ReleaseObjectRef(stream);
	ReleaseObjectRef(process);
	ReleaseObjectRef(other);
}

// The callback's phases and the ends as the watch records them.
struct PhaseLog
{
	std::vector<PROCESSSTATE> _phases;
};

void RecordPhase(void*, PROCESSSTATE phase, UInt data, const UrlObject*)
{
	// The integer carries the address of the caller's PhaseLog, which must outlive the wait.
	// Repeats in a row are dropped, so STARTED, RUNNING, RUNNING, FINISHED is kept as three
	// entries however often the wait reports RUNNING.
	std::vector<PROCESSSTATE>& phases = reinterpret_cast<PhaseLog*>(data)->_phases;
	if (phases.empty() || phases.back() != phase)
		phases.push_back(phase);
}

TEST_F(SystemProcessTest, StartAndWaitReportsTheEndAsTheWatchRecordedIt)
{
	// A _signal of -1 marks a child that exits by itself and selects the branch that expects an
	// object; the other row expects an error.
	const struct
	{
		const char* _mode;
		const char* _value;
		Int _exitCode;
		Int _signal;
		PROCESSSTATE _last;
		const char* _diagnostic;
	} cases[] = {
		{"exit", "3", 3, -1, PROCESSSTATE::FINISHED, "exited, status=3\n"},
		{"signal", "9", 9, 9, PROCESSSTATE::KILLED, "killed by signal 9\n"},
	};
	for (const auto& c : cases)
	{
		ArgumentList arguments{c._mode, c._value};
		PhaseLog log;
		testkit::StdoutCapture capture;
		const Url program = MakeUrlRef(TARVO_PROCESS_TOOL);
		// The parameter is declared as a function of two pointers while RecordPhase takes four
		// arguments, so the cast goes by way of a plain function pointer. The log's address
		// travels as the integer that RecordPhase turns back.
		const Result<void*> waited = systemProcessInterfaceTable.StartProcessAndWait(program.Get(), arguments.Get(), 0,
			reinterpret_cast<void (*)(void*, void*)>(reinterpret_cast<void (*)()>(&RecordPhase)), reinterpret_cast<UInt>(&log));
		EXPECT_EQ(log._phases, (std::vector<PROCESSSTATE>{PROCESSSTATE::STARTED, PROCESSSTATE::RUNNING, c._last})) << c._mode;
		const std::string printed = capture.Finish();
		EXPECT_NE(printed.find("Starting: \"" + std::string(TARVO_PROCESS_TOOL) + "\"\n"), std::string::npos) << printed;
		EXPECT_NE(printed.find(c._diagnostic), std::string::npos) << printed;
		if (c._signal == -1)
		{
			ASSERT_EQ(waited._error, nullptr);
			// On success the result carries a reference to the process object, which is released
			// below.
			auto* process = static_cast<SystemProcessObject*>(waited._value);
			EXPECT_EQ(process->GetExitCode(), c._exitCode);
			EXPECT_EQ(ProcessOf(process)->_signal.load(), -1);
			EXPECT_FALSE(process->IsRunning());
			ReleaseObjectRef(process);
		}
		else
		{
			// Death by signal makes the whole call fail, so there is no object to inspect or
			// release in this branch.
			EXPECT_TRUE(IsErrorOf(waited._error, systemProcessKilledErrorInterfaceDeclaration));
			EXPECT_EQ(MessageOf(waited._error), "Process killed by signal: 9");
		}
	}
}

TEST_F(SystemProcessTest, WaitForProcessPollsUntilTheEndOrTheTimeOut)
{
	EXPECT_TRUE(IsErrorOf(systemProcessInterfaceTable.WaitForProcess(nullptr, 1)._error, illegalArgumentErrorInterfaceDeclaration));
	ArgumentList arguments{"sleep", "30"};
	SystemProcessObject* process = Create(TARVO_PROCESS_TOOL, arguments);
	// An object without a process id is refused as an operation error, unlike the null object
	// above, which is an illegal argument.
	const Result<Bool> unstarted = systemProcessInterfaceTable.WaitForProcess(process, 1);
	EXPECT_TRUE(IsErrorOf(unstarted._error, systemProcessOperationErrorInterfaceDeclaration));
	EXPECT_EQ(MessageOf(unstarted._error), "Process does not have a pid.");

	ASSERT_EQ(process->StartProcess(), nullptr);
	for (const Float64 timeout : {0.05, -1.0})
	{
		// True means still running when the time is up. The child sleeps 30 seconds, so both the
		// short and the negative timeout must return long before its end.
		const Result<Bool> running = systemProcessInterfaceTable.WaitForProcess(process, timeout);
		EXPECT_EQ(running._error, nullptr);
		EXPECT_TRUE(running._value) << timeout;
	}
	EXPECT_TRUE(process->IsRunning());
	EXPECT_EQ(process->KillProcess(), nullptr);
	// DBL_MAX is in effect no limit, so it is the kill that ends this wait, and false says that
	// the process is gone.
	const Result<Bool> ended = systemProcessInterfaceTable.WaitForProcess(process, DBL_MAX);
	EXPECT_EQ(ended._error, nullptr);
	EXPECT_FALSE(ended._value);
	// The wait can notice the end before the exit code is recorded, so the code is polled for
	// instead of read once. It is 9, the number of SIGKILL.
	EXPECT_TRUE(testkit::WaitUntil([&] { return process->GetExitCode() == 9; }, std::chrono::seconds(20)));
	ReleaseObjectRef(process);
}

TEST_F(SystemProcessTest, ObservingAnUnstartedObjectWatchesNothingUntilItStarts)
{
	ArgumentList arguments{"exit", "0"};
	SystemProcessObject* process = Create(TARVO_PROCESS_TOOL, arguments);
	FinishCounter finished;
	Observe(process, finished);
	// The pause gives a wrongly started watch time to report; without it a count of zero would
	// prove little.
	std::this_thread::sleep_for(std::chrono::milliseconds(250));
	EXPECT_EQ(finished._count.load(), 0);
	ASSERT_EQ(process->StartProcess(), nullptr);
	ASSERT_TRUE(WaitForNotifications(finished, 1));
	// A second notification for the same end would arrive during this pause and raise the count to
	// 2.
	std::this_thread::sleep_for(std::chrono::milliseconds(250));
	EXPECT_EQ(finished._count.load(), 1) << "one notification per time under watch";
	ReleaseObjectRef(process);
}

TEST_F(SystemProcessTest, ShutDownLeavesARunningProcessAloneAndUnnotified)
{
	ArgumentList arguments{"sleep", "30"};
	SystemProcessObject* process = Create(TARVO_PROCESS_TOOL, arguments);
	FinishCounter finished;
	Observe(process, finished);
	ASSERT_EQ(process->StartProcess(), nullptr);
	// The id is read while the object is alive, because it is needed after the watch has stopped
	// and the object is released.
	const pid_t child = pid_t(process->GetProcessId());
	StopProcessWatch();
	EXPECT_EQ(finished._count.load(), 0);
	// Signal 0 delivers nothing and only tests whether the process exists.
	EXPECT_EQ(kill(child, 0), 0) << "the process still runs";
	_reap.push_back(child);
	ReleaseObjectRef(process);
}

// Refuses the allocations made in one source file while it lives.
class FileAllocationRefusal
{
public:
	// Only one may live at a time: a second would save Refuse as the original allocator, and
	// Refuse would then call itself without end. The statics are set before the table entry is
	// switched, since Refuse reads them from its first call on.
	explicit FileAllocationRefusal(const char* file) : _saved(systemMethodTable.Alloc)
	{
		refusedFile = file;
		saved = _saved;
		systemMethodTable.Alloc = &Refuse;
	}
	~FileAllocationRefusal() { systemMethodTable.Alloc = _saved; }
	FileAllocationRefusal(const FileAllocationRefusal&) = delete;
	FileAllocationRefusal& operator=(const FileAllocationRefusal&) = delete;

private:
	static void* Refuse(Int size, const SourceLocation* location)
	{
		// A substring match lets a bare file name fit a full source path. Allocations without a
		// location, or from other files, go to the saved allocator.
		if (location && location->_file && strstr(location->_file, refusedFile))
			return nullptr;
		return saved(size, location);
	}
	// The table entry is a plain function pointer with no object behind it, so Refuse can reach
	// its settings only through statics.
	static inline const char* refusedFile = nullptr;
	static inline decltype(systemMethodTable.Alloc) saved = nullptr;
	decltype(systemMethodTable.Alloc) _saved;
};

// A watch thread that cannot be made leaves the process unlisted, so that
// the next watch makes a thread and sees the end.
TEST_F(SystemProcessTest, AWatchWithoutItsThreadListsNothingAndTheNextWatchStartsOne)
{
	ArgumentList arguments{"sleep", "30"};
	SystemProcessObject* process = Create(TARVO_PROCESS_TOOL, arguments);
	ASSERT_EQ(process->StartProcess(), nullptr);
	const pid_t child = pid_t(process->GetProcessId());
	// Any watch thread from the start is ended here, so the next WatchProcess call has to make a
	// new one.
	StopProcessWatch();
	{
		// The inner scope restores the allocator before Observe runs, so the second attempt can
		// get its thread.
		const FileAllocationRefusal refusal("processwatch.cpp");
		EXPECT_NE(WatchProcess(process), nullptr) << "no thread, no watch";
	}
	FinishCounter finished;
	Observe(process, finished);
	// The signal bypasses the object's own KillProcess, so the notification can come only from a
	// watch that really sees the child end.
	kill(child, SIGKILL);
	EXPECT_TRUE(WaitForNotifications(finished, 1));
	ReleaseObjectRef(process);
}

} // namespace
} // namespace tarvo::processtest
