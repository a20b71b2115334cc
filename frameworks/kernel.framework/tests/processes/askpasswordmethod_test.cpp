// The current password method through the registered implementation: it
// holds one reference to the installed object and lets go when replaced.
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <string>
#include <unistd.h>
#include <utility>

#include "implementation/jobs/jobqueue_impl.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/strings/xstring_impl.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/ask_password.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/coreobjectinterfaces.h"
#include "thread/threadsystem.h"
#include "tarvo/countedblock.h"

namespace tarvo
{
namespace
{

class AskPasswordMethodTest : public initializationtest::ObjectModelFixture
{
};

TEST_F(AskPasswordMethodTest, SetMethodHoldsOneReferenceAndReleasesTheReplacedObject)
{
	void* const* current = askPasswordMethodTable.GetMethod();
	ASSERT_NE(current, nullptr);
	askPasswordMethodTable.SetMethod(nullptr);
	EXPECT_EQ(*current, nullptr);

	// Any counted object serves: the store never calls it.
	ErrorInterface* first = xstring::MakeMessageErrorObject(illegalArgumentErrorClass, TARVO_SOURCE_LOCATION, "first");
	ErrorInterface* second = xstring::MakeMessageErrorObject(illegalArgumentErrorClass, TARVO_SOURCE_LOCATION, "second");
	ASSERT_NE(first, nullptr);
	ASSERT_NE(second, nullptr);
	askPasswordMethodTable.SetMethod(first);
	EXPECT_EQ(*askPasswordMethodTable.GetMethod(), first);
	EXPECT_FALSE(HasOneOwner(first));
	askPasswordMethodTable.SetMethod(first);
	ReleaseObjectRef(first);
	ASSERT_TRUE(HasOneOwner(first)) << "setting the current object again takes no second reference";

	AddReference(first);
	askPasswordMethodTable.SetMethod(second);
	EXPECT_EQ(*askPasswordMethodTable.GetMethod(), second);
	EXPECT_TRUE(HasOneOwner(first)) << "the replaced object was released";

	askPasswordMethodTable.SetMethod(nullptr);
	EXPECT_EQ(*askPasswordMethodTable.GetMethod(), nullptr);
	EXPECT_TRUE(HasOneOwner(second));
	ReleaseObjectRef(first);
	ReleaseObjectRef(second);
}

} // namespace
} // namespace tarvo

namespace tarvo
{
namespace
{

// Descriptor 0 or 1 replaced by one end of a pipe until the end of the scope.
class StandardDescriptorSwap
{
public:
	// For 0 the pipe's read end, for 1 its write end takes the descriptor's place.
	explicit StandardDescriptorSwap(int descriptor) : _descriptor(descriptor), _saved(dup(descriptor))
	{
		EXPECT_EQ(pipe2(_ends, O_CLOEXEC), 0);
		EXPECT_EQ(dup2(_ends[descriptor == 0 ? 0 : 1], descriptor), descriptor);
	}
	~StandardDescriptorSwap()
	{
		dup2(_saved, _descriptor);
		close(_saved);
		for (const int end : _ends)
			if (end >= 0)
				close(end);
	}
	// The input side: the text, then the end of input.
	void Feed(const std::string& text)
	{
		EXPECT_EQ(write(_ends[1], text.data(), text.size()), ssize_t(text.size()));
		close(_ends[1]);
		_ends[1] = -1;
	}
	// The output side: everything written so far.
	std::string Drain()
	{
		dup2(_saved, _descriptor);
		close(_ends[1]);
		_ends[1] = -1;
		std::string text;
		char buffer[256];
		for (ssize_t got = 0; (got = read(_ends[0], buffer, sizeof(buffer))) > 0;)
			text.append(buffer, size_t(got));
		return text;
	}

private:
	int _descriptor;
	int _saved;
	int _ends[2] = {-1, -1};
};

// The host's system interface is registered before the object model starts,
// as the job system needs it.
struct HostSystemFirst
{
	HostSystemFirst() { initializationtest::DefineHostSystem(); }
};

class AskPasswordConsoleTest : private HostSystemFirst, public initializationtest::ObjectModelFixture
{
protected:
	// Its slots are the fixture's system table, installed meanwhile.
	AskPasswordConsoleTest()
		: ObjectModelFixture([](initializationtest::InitializationFixture&, testkit::TestModuleBuilder&) { initializationtest::DefineHostSystem(); })
	{
	}

	static void* InstalledMethod() { return *askPasswordMethodTable.GetMethod(); }

	// The answer and what the prompt printed, with the input given.
	static std::pair<std::string, std::string> Ask(const char* prompt, const std::string& input)
	{
		StandardDescriptorSwap in(0);
		StandardDescriptorSwap out(1);
		in.Feed(input);
		String* text = MakeText(prompt);
		const Result<String*> answer = CallObjectFunction<AskPasswordMethods::AskPasswordFromUserMethod>(InstalledMethod(),
			askPasswordInterfaceDeclaration, AskPasswordMethods::ASK_PASSWORD_FROM_USER, Result<String*>{PrivateGetNullReturnError(0), nullptr},
			text);
		ReleaseStringRef(text);
		const std::string printed = out.Drain();
		EXPECT_EQ(answer._error, nullptr);
		return {TakeUtf8(answer._value), printed};
	}
};

TEST_F(AskPasswordConsoleTest, TheStartInstallsTheConsoleWhichPromptsAndReadsOneWord)
{
	void* installed = InstalledMethod();
	ASSERT_NE(installed, nullptr);
	EXPECT_STREQ(ClassImpl::Of(installed)->_id.GetCString(), ASK_PASSWORD_CONSOLE_CLASS_ID);

	const struct
	{
		const char* _prompt;
		std::string _input;
		const char* _answer;
		const char* _printed;
	} cases[] = {
		{"Please enter the root password", "hunter2 extra\n", "hunter2", "Please enter the root password: \n"},
		{"", "  word\n", "word", ": \n"},
		{"closed input", "", "", "closed input: \n"},
		{"too long", std::string(1000, 'a') + "\n", "", "too long: \n"},
	};
	for (const auto& c : cases)
	{
		const auto [answer, printed] = Ask(c._prompt, c._input);
		EXPECT_EQ(answer, c._answer) << c._prompt;
		EXPECT_EQ(printed, c._printed);
	}
}

// With the thread system running, another thread's prompt is a job of the
// main thread's queue: it shows and reads only while the main thread serves.
TEST_F(AskPasswordConsoleTest, AnotherThreadsPromptWaitsForTheMainThread)
{
	ASSERT_TRUE(InitCoreThreads(1));
	ASSERT_EQ(JobQueueImpl::StartKernelQueues(), nullptr);
	JobQueueObject* mainQueue = jobQueueInterfaceTable.GetMainThreadQueue();
	ASSERT_NE(mainQueue, nullptr);
	std::atomic<bool> done{false};
	std::pair<std::string, std::string> result;
	std::thread asker([&] {
		result = Ask("Please enter the root password", "secret\n");
		done = true;
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_FALSE(done) << "nothing runs before the main thread serves its queue";
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	const Float64 slice = 0.01;
	while (!done && std::chrono::steady_clock::now() < deadline)
		jobQueueInterfaceTable.ExecuteMainThreadJobs(mainQueue, &slice);
	asker.join();
	EXPECT_EQ(result.first, "secret");
	EXPECT_EQ(result.second, "Please enter the root password: \n");
	JobQueueImpl::FreeKernelQueues();
	StopCoreThreads();
	FreeCoreThreadGlobals();
}

TEST_F(AskPasswordConsoleTest, ReplacingTheMethodReleasesTheConsoleObject)
{
	void* console = InstalledMethod();
	ASSERT_NE(console, nullptr);
	AddReference(console);
	ErrorInterface* other = xstring::MakeMessageErrorObject(illegalArgumentErrorClass, TARVO_SOURCE_LOCATION, "other");
	askPasswordMethodTable.SetMethod(other);
	EXPECT_TRUE(HasOneOwner(console)) << "only this test holds it now";
	ReleaseObjectRef(console);
	askPasswordMethodTable.SetMethod(nullptr);
	ReleaseObjectRef(other);
}

} // namespace
} // namespace tarvo
