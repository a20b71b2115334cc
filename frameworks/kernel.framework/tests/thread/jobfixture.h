// The job system started as the kernel starts it (thread system, the kernel
// queues of the job queue interface), with the String layer and recording
// error classes whose messages are kept as text, a settable host clock and
// test jobs.
#pragma once

#include <chrono>
#include <csignal>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "implementation/jobs/jobqueue_impl.h"
#include "implementation/jobs/threadservices_impl.h"
#include "memory/memorytestsupport.h"
#include "strings/stringfixture.h"
#include "tarvo/stringrecord.h"
#include "tarvo/threadservices.h"
#include "thread/threadtestsupport.h"
#include "thread/corejob.h"
#include "thread/corejobqueue.h"
#include "thread/corethreadcontext.h"
#include "thread/queuethreads.h"
#include "thread/threadsystem.h"

namespace tarvo::testing
{

// Sets up in dependency order and takes down in reverse: signal actions, error classes, message
// observer, threads, kernel queues. Test bodies reach the job system through handles and raw
// records, which the static helpers convert.
class JobFixture : public StringFixture
{
protected:
	explicit JobFixture(Int workers = 4)
	{
		sigaction(SIGPIPE, nullptr, &_savedPipe);
		sigaction(SIGINT, nullptr, &_savedInterrupt);
		// The error classes are replaced before the threads start, so an error raised by any
		// worker is already recorded.
		for (ObjectDeclaration* errorClass : {&jobErrorClass, &illegalArgumentErrorClass, &illegalStateErrorClass, &outOfMemoryErrorClass,
				 &nullptrErrorClass, &functionNotImplementedErrorClass})
			_errorClasses.push_back(std::make_unique<testkit::RecordingErrorClass>(*errorClass));
		testkit::RecordingErrorClass::messageObserver = &KeepMessage;
		{
			// The message stores are static and outlive a fixture, so texts of an earlier test
			// have to be dropped here.
			std::lock_guard<std::mutex> guard(messagesLock);
			messages.clear();
			kept.clear();
		}
		EXPECT_TRUE(InitCoreThreads(workers));
		EXPECT_EQ(JobQueueImpl::StartKernelQueues(), nullptr);
	}

	// The queues go before the threads that serve them. The recording classes go after the threads
	// have stopped, because a job still running could raise an error of one of them.
	~JobFixture() override
	{
		JobQueueImpl::FreeKernelQueues();
		StopCoreThreads();
		FreeCoreThreadGlobals();
		testkit::RecordingErrorClass::messageObserver = nullptr;
		_handOver.reset();
		_errorClasses.clear();
		sigaction(SIGPIPE, &_savedPipe, nullptr);
		sigaction(SIGINT, &_savedInterrupt, nullptr);
	}

	// A test job with one reference held by the caller.
	test::TestJob* MakeJob(std::function<ErrorInterface*()> action = {})
	{
		return test::TestJob::Make(&_runs, &_destroyed, std::move(action));
	}
	static JobRecord* Record(test::TestJob* job) { return RecordOf(job->Interface()); }
	static void Release(test::TestJob* job) { ThreadServicesImpl::Release(Record(job)); }

	static JobQueueObject* Handle(CoreJobQueue* queue) { return reinterpret_cast<JobQueueObject*>(queue); }
	static JobQueueObject* DefaultWorkerHandle() { return Handle(queueHandles.defaultWorker.load()); }
	static JobQueueObject* MainThreadHandle() { return Handle(queueHandles.mainThread.load()); }
	static JobQueueObject* CurrentHandle() { return Handle(JOBQUEUE_CURRENT_HANDLE); }

	// The message of the error behind a marker ("" for none).
	static std::string MessageOf(ErrorMarker marker)
	{
		// A null marker and a marker that points to null both count as no error.
		if (!marker || !*marker)
			return "";
		const testkit::RecordingError& record = testkit::RecordingErrorClass::Record(*marker);
		// The first recorded SET_MESSAGE call decides; its value is the String pointer under which
		// KeepMessage stored the text.
		for (Int i = 0; i < record._callCount; ++i)
			if (record._calls[i]._method == ErrorInterface::SET_MESSAGE)
				return TextOfMessage(reinterpret_cast<String*>(record._calls[i]._value));
		return "";
	}

	// Whether the last kept message is the text.
	static bool LastMessageIs(const std::string& text)
	{
		std::lock_guard<std::mutex> guard(messagesLock);
		return !messages.empty() && messages.back() == text;
	}

	// Whether the error behind the marker is of the class (by its method table).
	bool IsErrorOf(ErrorMarker marker, ObjectDeclaration& errorClass) const
	{
		if (!marker || !*marker)
			return false;
		// An error shares its method table with the default error of its class. The loop finds the
		// recording whose default slot is the value of `errorClass` and compares the two tables; a
		// class this fixture doesn't record gives false.
		const MTable* table = testkit::RecordingErrorClass::Record(*marker)._mtable;
		for (const auto& recording : _errorClasses)
			if (recording->GetDefaultSlot() == static_cast<ErrorMarker>(errorClass.GetValue()))
				return testkit::RecordingErrorClass::Record(recording->GetDefaultError())._mtable == table;
		return false;
	}

	// Jobs keep pointers to both counters, which is safe to rely on only while the workers are
	// stopped before the members go, as the destructor does.
	std::atomic<Int> _runs{0};
	std::atomic<Int> _destroyed{0};
	test::TestHostClock _clock;

private:
	static std::string TextOfMessage(String* message)
	{
		std::lock_guard<std::mutex> guard(messagesLock);
		// Searches from the newest entry, because the key is a bare address and a later message
		// may have come to lie at the same one.
		for (auto it = kept.rbegin(); it != kept.rend(); ++it)
			if (it->first == message)
				return it->second;
		return "";
	}

	// Runs on whichever thread sets a message, so the text is built locally and the lock is held
	// just for storing it. A null message is kept as empty text.
	static void KeepMessage(String* message)
	{
		std::string text;
		if (message)
		{
			const Int length = stringInterfaceTable.GetLength(message);
			for (Int i = 0; i < length; ++i)
			{
				const Utf32Char c = stringInterfaceTable.GetChar(message, i);
				// Characters from 0x80 up become '?', so expected texts in tests have to be ASCII.
				text += c < 0x80 ? char(c) : '?';
			}
		}
		std::lock_guard<std::mutex> guard(messagesLock);
		messages.push_back(text);
		kept.emplace_back(message, text);
	}

	// Static because the observer is a plain function without access to a fixture object; the lock
	// guards both lists against workers that raise errors at the same time.
	static inline std::mutex messagesLock;
	static inline std::vector<std::string> messages;
	static inline std::vector<std::pair<String*, std::string>> kept;
	std::vector<std::unique_ptr<testkit::RecordingErrorClass>> _errorClasses;
	struct sigaction _savedPipe = {};
	struct sigaction _savedInterrupt = {};
};

} // namespace tarvo::testing
