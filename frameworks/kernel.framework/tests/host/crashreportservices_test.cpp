// Crash-report contexts: a core thread's own stack of entries, and the lists
// a reporter finds by POSIX thread handle.
#include <gtest/gtest.h>

#include <pthread.h>

#include <thread>

#include "implementation/host/crashreportservices_impl.h"
#include "tarvo/testkit/testsystemmethodtable.h"
#include "thread/corethread.h"
#include "thread/corethreadcontext.h"

namespace tarvo
{
namespace
{

using namespace CrashReportServicesImpl;

// The functional cast works whether pthread_t is an integer or a pointer.
UInt HandleOf(pthread_t thread)
{
	return UInt(thread);
}

class CrashReportServicesTest : public ::testing::Test
{
protected:
	// The key must exist before a worker can set its current record.
	CrashReportServicesTest() { EXPECT_TRUE(CreateCurrentThreadKey()); }
	~CrashReportServicesTest() override
	{
		// The count runs while the member _system still exists. It covers the blocks of the
		// context lists, which have to go with their records.
		DeleteCurrentThreadKey();
		EXPECT_EQ(_system.GetLiveBlockCount(), 0);
	}

	// Runs body on a new OS thread that carries a registered record of its own.
	template <typename BODY>
	void OnCoreThread(BODY body)
	{
		std::thread worker([&] {
			CoreThread* record = NewCoreThread(nullptr, nullptr, 0, THREADPRIORITY_DEFAULT);
			ASSERT_NE(record, nullptr);
			// Stored before the registration, so that a lookup by handle can match the record from
			// the start.
			record->osThread.store(pthread_self());
			RegisterThreadContext(record, false);
			SetCurrentCoreThread(record);
			body(record);
			// Undone in reverse order: neither the thread's current record nor the registry may
			// still lead to the record when it is released.
			SetCurrentCoreThread(nullptr);
			UnregisterThreadContext(record, -1);
			ReleaseCoreThread(record);
		});
		worker.join();
	}

	testkit::TestSystemMethodTable _system;
};

TEST_F(CrashReportServicesTest, AThreadKeepsAStackOfEntriesThatAReporterFinds)
{
	OnCoreThread([](CoreThread* record) {
		CrashContextList& list = record->crashContexts;
		int anchor = 0;
		// The return value is the new entry's level, counted from 1. Setting level n keeps n - 1
		// entries, so level 1 empties the list.
		EXPECT_EQ(RegisterCrashContext(&anchor, 7), 1);
		EXPECT_EQ(RegisterCrashContext(nullptr, 8), 2);
		EXPECT_EQ(list.At(0)->pointer, &anchor);
		EXPECT_EQ(list.At(1)->value, 8u);
		SetThreadCrashLevel(1);
		EXPECT_EQ(list.GetCount(), 0) << "the level of the first push removes it and all after it";

		// 256 entries fill the first block exactly; the next push opens a second one and leaves
		// the first in place.
		for (Int i = 1; i <= 256; ++i)
			ASSERT_EQ(RegisterCrashContext(nullptr, UInt(i)), i);
		EXPECT_EQ(list.GetBlocksInUse(), 1);
		CrashContext* first = list.At(0);
		EXPECT_EQ(RegisterCrashContext(nullptr, 257), 257);
		EXPECT_EQ(list.GetBlocksInUse(), 2);
		EXPECT_EQ(list.At(0), first) << "entries never move";
		EXPECT_EQ(GetThreadRecord(HandleOf(pthread_self())), &list);

		struct LevelCase
		{
			Int32 _level;
			Int _count;
		};
		// 0 and below change nothing; beyond the count the list is padded with zero entries.
		const LevelCase levels[] = {{0, 257}, {-3, 257}, {258, 257}, {200, 199}, {203, 202}};
		// The cases build on each other: 258 keeps all 257 entries, 200 cuts them to 199, and 203
		// pads them to 202.
		for (const LevelCase& level : levels)
		{
			SetThreadCrashLevel(level._level);
			EXPECT_EQ(list.GetCount(), level._count) << "level " << level._level;
		}
		// These places held the values 200 to 202 before the cut, so the zeros show that padding
		// clears old entries.
		for (Int i = 199; i < 202; ++i)
		{
			EXPECT_EQ(list.At(i)->pointer, nullptr);
			EXPECT_EQ(list.At(i)->value, 0u) << i;
		}
		EXPECT_EQ(list.At(198)->value, 199u);

	});
}

TEST_F(CrashReportServicesTest, AListThatCannotGrowRefusesThePushAndKeepsItsLevel)
{
	OnCoreThread([this](CoreThread* record) {
		// Meant to last through both the push and the padding, until StopFailing.
		_system.FailNextAllocations(100);
		EXPECT_EQ(RegisterCrashContext(nullptr, 1), -1);
		// Asks for 599 entries. The count stays 0, so a failed padding leaves no partial result.
		SetThreadCrashLevel(600);
		EXPECT_EQ(record->crashContexts.GetCount(), 0);
		_system.StopFailing();
		EXPECT_EQ(RegisterCrashContext(nullptr, 1), 1);
		SetThreadCrashLevel(3);
		EXPECT_EQ(record->crashContexts.GetCount(), 2);
	});
}

TEST_F(CrashReportServicesTest, ThreadsWithoutARecordOfTheirOwnAreRefused)
{
	CoreThread* shared = NewCoreThread(nullptr, nullptr, -1, THREADPRIORITY_DEFAULT);
	ASSERT_NE(shared, nullptr);
	shared->alien = 1;
	// This record now stands in for threads that have none of their own, such as the raw thread
	// below.
	SetPlaceholderThread(shared);
	std::thread raw([&] {
		EXPECT_EQ(RegisterCrashContext(nullptr, 1), -1);
		SetThreadCrashLevel(5);
		EXPECT_EQ(shared->crashContexts.GetCount(), 0) << "the shared record stays untouched";
		EXPECT_EQ(GetThreadRecord(HandleOf(pthread_self())), nullptr) << "not a core thread";
	});
	raw.join();
	// The placeholder is withdrawn before its record is released, so it never points to a freed
	// one.
	SetPlaceholderThread(nullptr);
	ReleaseCoreThread(shared);

	// Run with a registered thread, so the null is not due to an empty registry.
	OnCoreThread([](CoreThread*) { EXPECT_EQ(GetThreadRecord(0), nullptr); });
}

} // namespace
} // namespace tarvo
