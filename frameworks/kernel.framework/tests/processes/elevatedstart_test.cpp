// The elevated start with a stand-in sudo: the password goes only to the
// checking invocation, the program runs after "--" with nothing to read, and
// a wrong or missing password or an untrusted sudo starts nothing.
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "processes/processfixture.h"
#include "sys_ansi/elevatedstart.h"
#include "tarvo/testkit/environmentscope.h"

namespace tarvo::processtest
{
namespace
{

// Standard input replaced by a pipe holding the given text.
class StandardInputFeed
{
public:
	// Puts the text into the pipe before anyone reads it, so it must fit the pipe's buffer or the
	// write would block. The write end is closed at once, which lets a reader meet the end of
	// input right after the text.
	explicit StandardInputFeed(const std::string& text) : _saved(dup(0))
	{
		int ends[2] = {-1, -1};
		EXPECT_EQ(pipe(ends), 0);
		EXPECT_EQ(write(ends[1], text.data(), text.size()), ssize_t(text.size()));
		close(ends[1]);
		dup2(ends[0], 0);
		close(ends[0]);
	}
	StandardInputFeed(const StandardInputFeed&) = delete;
	StandardInputFeed& operator=(const StandardInputFeed&) = delete;
	~StandardInputFeed()
	{
		// dup2 also closes the pipe's read end that stood at 0, so nothing of the pipe remains
		// open.
		dup2(_saved, 0);
		close(_saved);
	}

private:
	int _saved;
};

class ElevatedStartTest : public ProcessFixture
{
protected:
	ElevatedStartTest()
	{
		_records = _folder.Path() + "/sudo";
		std::filesystem::create_directory(_records);
		testkit::TemporaryFolder::Write(_records + "/password", "secret");
		_environment.Set("TARVO_FAKE_SUDO_DIR", _records.c_str());
		// The second argument is the owner the candidate must have: the same file with getuid() +
		// 1 is refused with EACCES in the last test.
		SetSudoCandidateForTesting(_sudo.c_str(), getuid());
	}
	// The candidate is set outside the fixture object, so it would otherwise carry over into the
	// next test.
	~ElevatedStartTest() override { SetSudoCandidateForTesting(nullptr, 0); }

	// Starts the tool elevated with the typed input, observed by finished
	// when given; the start's error.
	ErrorMarker StartWith(const std::string& typed, SystemProcessObject*& process, FinishCounter* finished = nullptr)
	{
		ArgumentList arguments{"chatter", "0", _report};
		process = Create(TARVO_PROCESS_TOOL, arguments, SYSTEMPROCESSFLAGS::ELEVATED);
		// Observing comes before the start, so that even a program that ends at once is counted.
		if (finished)
			Observe(process, *finished);
		// The feed lives until StartProcess has returned, since the password is read during that
		// call; then the real standard input comes back.
		const StandardInputFeed input(typed);
		return process->StartProcess();
	}

	std::string Record(const std::string& name) const { return testkit::TemporaryFolder::Read(_records + "/" + name); }
	Bool HasRecord(const std::string& name) const { return std::filesystem::exists(_records + "/" + name); }

	std::string _sudo = TARVO_FAKE_SUDO;
	std::string _records;
	// Built from the folder of the base class, which is constructed before this member.
	std::string _report = _folder.Path() + "/report";
	testkit::EnvironmentScope _environment;
};

TEST_F(ElevatedStartTest, TheRightPasswordIsCheckedAloneAndTheProgramRunsAfterTheSeparator)
{
	// Counted before the process object exists and again after its end, so a pipe end left open by
	// either sudo invocation would show as a difference.
	const Int descriptors = DescriptorCount();
	SystemProcessObject* process = nullptr;
	FinishCounter finished;
	// Only the first word of the line is the password; " and more" must not reach sudo.
	const ErrorMarker error = StartWith("secret and more\n", process, &finished);
	ASSERT_EQ(error, nullptr) << MessageOf(error);
	// The exit code and the record files are looked at only after the finish was announced; before
	// that the program may still be running.
	ASSERT_TRUE(WaitForNotifications(finished, 1));
	EXPECT_EQ(process->GetExitCode(), 0);
	// The record has one argument per line, so the blank line after "-p" is an empty prompt text.
	EXPECT_EQ(Record("1.argv"), "sudo\n-S\n-p\n\n-v\n");
	EXPECT_EQ(Record("1.stdin"), "secret\n") << "exactly the password and one line feed";
	// With -n sudo may not ask for a password itself, and "--" ends its options, so nothing in the
	// program's path or arguments can be taken for one.
	EXPECT_EQ(Record("2.argv"), "sudo\n-n\n--\n" + std::string(TARVO_PROCESS_TOOL) + "\nchatter\n0\n" + _report + "\n");
	EXPECT_FALSE(HasRecord("2.stdin"));
	EXPECT_EQ(testkit::TemporaryFolder::Read(_report), "stdin:") << "the program reads nothing";
	EXPECT_EQ(DescriptorCount(), descriptors);
	ReleaseObjectRef(process);
}

// Without cached credentials the running sudo refuses: the start succeeded,
// and the watch records sudo's status.
TEST_F(ElevatedStartTest, ARefusalOfTheRunningSudoIsItsExitCode)
{
	// The file's presence is the signal; it has no content. The password check still succeeds, so
	// only the second invocation refuses.
	testkit::TemporaryFolder::Write(_records + "/refuse", "");
	SystemProcessObject* process = nullptr;
	FinishCounter finished;
	const ErrorMarker error = StartWith("secret\n", process, &finished);
	ASSERT_EQ(error, nullptr) << MessageOf(error);
	ASSERT_TRUE(WaitForNotifications(finished, 1));
	EXPECT_EQ(process->GetExitCode(), 1);
	EXPECT_FALSE(std::filesystem::exists(_report)) << "the program never ran";
	ReleaseObjectRef(process);
}

TEST_F(ElevatedStartTest, AWrongOrMissingPasswordStartsNoProgram)
{
	// A wrong word reaches the checking invocation, which leaves "1.argv". Closed input and blank
	// lines yield no word, so sudo is not started even once. The caller sees the same message in
	// all three rows.
	const struct
	{
		const char* _typed;
		Bool _checked;
	} cases[] = {{"wrong\n", true}, {"", false}, {"\n\n", false}};
	for (const auto& c : cases)
	{
		const Int descriptors = DescriptorCount();
		SystemProcessObject* process = nullptr;
		const ErrorMarker error = StartWith(c._typed, process);
		EXPECT_TRUE(IsErrorOf(error, systemProcessOperationErrorInterfaceDeclaration)) << c._typed;
		EXPECT_EQ(MessageOf(error), "Could not get password.");
		EXPECT_EQ(process->GetProcessId(), 0);
		EXPECT_EQ(HasRecord("1.argv"), c._checked) << c._typed;
		EXPECT_FALSE(HasRecord("2.argv"));
		EXPECT_EQ(DescriptorCount(), descriptors);
		ReleaseObjectRef(process);
		// Removed so that the next row's look at "1.argv" speaks of its own start; a file that is
		// not there is no error.
		std::filesystem::remove(_records + "/1.argv");
		std::filesystem::remove(_records + "/1.stdin");
	}
}

TEST_F(ElevatedStartTest, OnlyATrustedSudoRunsAndPathIsNeverSearched)
{
	// A "sudo" first in PATH would leave its mark.
	const std::string bin = _folder.Path() + "/bin";
	const std::string mark = _folder.Path() + "/mark";
	const std::string impostor = testkit::TemporaryFolder::Write(bin + "/sudo", "#!/bin/sh\ntouch " + mark + "\n");
	ASSERT_EQ(chmod(impostor.c_str(), 0755), 0);
	// The folder goes in front of the old PATH, so a lookup by name would find the impostor first.
	_environment.Set("PATH", (bin + ":" + getenv("PATH")).c_str());
	const std::string writable = testkit::TemporaryFolder::Write(_folder.Path() + "/writable", "x");
	// The owner is right here and only the group's write permission disqualifies the file.
	ASSERT_EQ(chmod(writable.c_str(), 0775), 0);

	// Each row fails for one reason: no such file, writable by the group, another owner than
	// demanded, a folder instead of a file. The cause code separates the missing file (ENOENT)
	// from the refused ones (EACCES).
	const struct
	{
		std::string _candidate;
		uid_t _owner;
		Int _cause;
	} cases[] = {
		{_folder.Path() + "/missing", getuid(), ENOENT},
		{writable, getuid(), EACCES},
		{_sudo, getuid() + 1, EACCES},
		{bin, getuid(), EACCES},
	};
	for (const auto& c : cases)
	{
		SetSudoCandidateForTesting(c._candidate.c_str(), c._owner);
		SystemProcessObject* process = nullptr;
		const ErrorMarker error = StartWith("secret\n", process);
		EXPECT_EQ(MessageOf(error), "Could not launch process.") << c._candidate;
		EXPECT_EQ(CauseCode(error), c._cause) << c._candidate;
		EXPECT_EQ(process->GetProcessId(), 0);
		ReleaseObjectRef(process);
	}
	EXPECT_FALSE(std::filesystem::exists(mark));
	// Not even the password check ran for a refused candidate.
	EXPECT_FALSE(HasRecord("1.argv"));
}

} // namespace
} // namespace tarvo::processtest
