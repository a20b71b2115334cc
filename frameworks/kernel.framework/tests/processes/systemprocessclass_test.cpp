// A created process object before its start: its class, its fields as
// CreateProcess sets them, and what it refuses; no child is started.
#include "objectmodel/objectmodelfixture.h"
#include "implementation/objectmodel/classimpl.h"
#include "sys_ansi/systemprocessobject.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/declaredobjects.h"
#include "tarvo/observable.h"
#include "tarvo/observerobject.h"
#include "tarvo/system_process.h"

namespace tarvo
{
namespace
{

// Creates process objects without starting them and checks what CreateProcess put into them.
// Create wraps two strings in an array adapter and passes one stream for all three standard
// streams; the tests then read the component's fields directly. One test passes an object that is
// no pipe and expects defaults, the other passes a pipe and looks at the descriptors taken from
// it.
class SystemProcessClassTest : public initializationtest::ObjectModelFixture
{
protected:
	// A process object of the path with one empty and one plain argument.
	SystemProcessObject* Create(const char* path, SYSTEMPROCESSFLAGS flags, void* pipe)
	{
		String* texts[2] = {MakeText(""), MakeText("plain")};
		ArrayAdapterTable table{};
		table.GetCount = [](const ArrayAdapter*) { return Int(2); };
		// An element is the address of the array's slot, a pointer to the String pointer, not the
		// String itself.
		table.GetElement = [](const ArrayAdapter* adapter, Int index) -> void* { return static_cast<String**>(adapter->_array) + index; };
		ArrayAdapter arguments{&table, texts};
		const Url executable = MakeUrlRef(path);
		const Result<void*> created =
			systemProcessInterfaceTable.CreateProcess(executable.Get(), &arguments, UInt32(flags), 5, pipe, pipe, pipe);
		// The texts are released as soon as the call returns, so the arguments checked later must
		// be held by the process object itself.
		for (String* text : texts)
			ReleaseStringRef(text);
		// A failure is reported but does not stop the test here; the returned pointer is then for
		// the caller to check.
		EXPECT_EQ(created._error, nullptr) << MessageOf(created._error);
		return static_cast<SystemProcessObject*>(created._value);
	}
};

TEST_F(SystemProcessClassTest, ACreatedObjectIsAnObserverObjectWithTheDefaultsAndItsArguments)
{
	// Not a pipe stream: it gives no descriptors, so the child's stay its own.
	Result<void*> notPipe{nullptr, nullptr};
	CreateObserverObject(notPipe);
	ASSERT_NE(notPipe._value, nullptr);
	SystemProcessObject* process = Create("/bin/true", SYSTEMPROCESSFLAGS::NONE, notPipe._value);
	ASSERT_NE(process, nullptr);
	EXPECT_STREQ(ClassImpl::Of(process)->_id.GetCString(), "tarvo.SystemProcessObjectClass");
	EXPECT_NE(FindInterfaceBlock(process, observerObjectInterfaceDeclaration), nullptr);
	EXPECT_NE(FindInterfaceBlock(process, systemProcessObjectInterfaceDeclaration), nullptr);

	const SystemProcessComponent* self = ProcessOf(process);
	ASSERT_NE(self, nullptr);
	// In each pair -1 stands for no descriptor at that end.
	for (const Int32* pair : {self->_stdinHandles, self->_stdoutHandles, self->_stderrHandles})
	{
		EXPECT_EQ(pair[0], -1);
		EXPECT_EQ(pair[1], -1);
	}
	// The path is put in front of the two given arguments, and the empty one keeps its place.
	ASSERT_EQ(self->_arguments.GetCount(), 3);
	EXPECT_STREQ(self->_arguments[0], "/bin/true");
	EXPECT_STREQ(self->_arguments[1], "");
	EXPECT_STREQ(self->_arguments[2], "plain");
	EXPECT_EQ(process->GetExitCode(), -1);
	EXPECT_EQ(self->_signal.load(), -1);
	EXPECT_EQ(process->GetProcessId(), 0);
	EXPECT_FALSE(process->IsRunning());
	EXPECT_EQ(process->GetUserData(), 5u);
	EXPECT_EQ(process->GetLogFile(), nullptr);
	// The getter hands over a reference, as ObservableProcessFinished does below, so each result
	// is released once.
	UrlObject* url = process->GetProcessUrl();
	EXPECT_EQ(TakeUtf8(urlInterfaceTable.GetSystemPath(url)._value), "/bin/true");
	ReleaseUrlRef(url);
	ObservableObject* finished = process->ObservableProcessFinished();
	ASSERT_NE(finished, nullptr);
	EXPECT_EQ(finished->GetObservableId(), Id("ObservableProcessFinished"));
	ReleaseObjectRef(finished);

	const CreatedObject copy = CloneObject(process);
	EXPECT_TRUE(IsErrorOf(copy._error, functionNotImplementedErrorInterfaceDeclaration)) << "a copy would share the child";
	EXPECT_TRUE(IsErrorOf(process->GetLoadedDlls(), functionNotImplementedErrorInterfaceDeclaration));
	ReleaseObjectRef(process);
	ReleaseObjectRef(notPipe._value);
}

TEST_F(SystemProcessClassTest, APipeStreamGivesItsDescriptorsUnlessALogFileIsAsked)
{
	InOutputStreamInterface* pipe = MakeUrlRef("pipe:///").OpenInOutputStream(OPENSTREAMFLAGS::NONE)._value;
	ASSERT_NE(pipe, nullptr);
	SystemProcessObject* piped = Create("/bin/true", SYSTEMPROCESSFLAGS::NONE, pipe);
	SystemProcessObject* logged = Create("/bin/true", SYSTEMPROCESSFLAGS::LOGFILE, pipe);
	// The child reads its input from index 0 of one pair and writes its output to index 1 of the
	// other. With one pipe behind both, these are its two ends and so must be different
	// descriptors.
	const Int32 read = ProcessOf(piped)->_stdinHandles[0];
	EXPECT_GE(read, 0);
	EXPECT_GE(ProcessOf(piped)->_stdoutHandles[1], 0);
	EXPECT_NE(ProcessOf(piped)->_stdoutHandles[1], read);
	// A log file overrides the pipe altogether: standard input is left without a descriptor too,
	// not just the output.
	EXPECT_EQ(ProcessOf(logged)->_stdinHandles[0], -1);
	EXPECT_EQ(ProcessOf(logged)->_stdoutHandles[1], -1);
	ReleaseObjectRef(piped);
	ReleaseObjectRef(logged);
	ReleaseObjectRef(pipe);
}

} // namespace
} // namespace tarvo
