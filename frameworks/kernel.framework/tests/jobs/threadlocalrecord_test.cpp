// Thread-local records and the system unit's initialisation. The first
// tests run before the process has made the record key.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "implementation/host/systemfunctions.h"
#include "implementation/host/systemimpl.h"
#include "implementation/jobs/threadlocalrecord.h"
#include "host/systemtestsupport.h"
#include "tarvo/errorbase.h"
#include "tarvo/testkit/testerrors.h"
#include "tarvo/testkit/testobjectmodel.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo
{
namespace
{

using test::BoundDeclaration;
using test::HandOverFixture;
using test::TestErrorObject;

// Checks which record a thread receives and how SystemImplInit reports its failures. The order of
// the tests matters: the upper ones require that no key exists,
// RegistersTheReleaseOfRecordsAtThreadEnd lets SystemImplInit make it, and the fixture at the end
// relies on it. Failures come from swapped function pointers and show up in the last error, the
// ring or the returned flag. The fixture's tests count allocations and frees to show who owns a
// record.
void ExpectFreshRecord(const ThreadLocalRecord* record)
{
	// A failed ASSERT leaves only this helper and not the calling test; it guards the dereferences
	// below.
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(record->_index, -1);
	EXPECT_EQ(record->_depth, 0);
	ASSERT_NE(record->_shared, nullptr);
	// A thread's own record starts with the same _shared pointer as the fallback, so this holds
	// for both kinds.
	EXPECT_EQ(record->_shared, GetFallbackThreadLocalRecord()._shared);
}

// Hand-overs reach the kernel's ring, with the object model up.
class KernelHandOver : public HandOverFixture
{
public:
	KernelHandOver() : HandOverFixture(true, false)
	{
		systemMethodTable.HandOverErrorCopy = &System::HandOverErrorCopy;
		systemMethodTable.HandOverErrorMove = &System::HandOverErrorMove;
	}
};

class FailingKeyCreation
{
public:
	FailingKeyCreation() { internal::createRecordKey = [](pthread_key_t*, void (*)(void*)) { return EAGAIN; }; }
	// Puts the real function back even when an ASSERT ends the test early; otherwise no later test
	// could make the key.
	~FailingKeyCreation() { internal::createRecordKey = &pthread_key_create; }
};

TEST(ThreadLocalRecordTest, BeforeTheKeyEveryThreadGetsTheFallbackRecord)
{
	ASSERT_FALSE(HasThreadLocalRecordKey());
	ThreadLocalRecord* record = System::GetThreadLocalRecord();
	EXPECT_EQ(record, &GetFallbackThreadLocalRecord());
	ExpectFreshRecord(record);
	std::thread([record] { EXPECT_EQ(System::GetThreadLocalRecord(), record); }).join();
}

TEST(SystemImplInitTest, FailedKeyFailsWithTheSharedNullptrError)
{
	ASSERT_FALSE(HasThreadLocalRecordKey());
	TestErrorObject shared;
	KernelHandOver handOver;
	BoundDeclaration nullptrClass(nullptrErrorClass, shared.Get());
	FailingKeyCreation failing;
	EXPECT_FALSE(SystemImplInit());
	// The slot holds the bound object itself, not a new error. Two holders at 8 each make the 16
	// below.
	EXPECT_EQ(*System::GetLastError(), shared.Get());
	// Handed over as a copy: the slot and the ring each hold one.
	EXPECT_EQ(shared.GetCount(), 16u);
}

TEST(SystemImplInitTest, FailedKeyWithoutTheSharedErrorReportsSuccess)
{
	ASSERT_FALSE(HasThreadLocalRecordKey());
	KernelHandOver handOver;
	BoundDeclaration nullptrClass(nullptrErrorClass, nullptr);
	nullptrErrorClass._value = nullptr;
	FailingKeyCreation failing;
	// The result follows the error and not the key: with no error to hand over it is true, though
	// no key exists afterwards.
	EXPECT_TRUE(SystemImplInit());
	EXPECT_EQ(handOver._ring._count.load(), 0);
	EXPECT_FALSE(HasThreadLocalRecordKey());
}

TEST(SystemImplInitTest, RegistersTheReleaseOfRecordsAtThreadEnd)
{
	test::ServiceHookScope hooks;
	// Static because the lambda must convert to a plain function pointer and so cannot capture a
	// local.
	static ThreadEndFunction registered;
	registered = nullptr;
	systemServiceHooks.AddThreadEndClosure = [](ThreadEndFunction function, void*) {
		registered = function;
		return true;
	};
	EXPECT_TRUE(SystemImplInit());
	EXPECT_TRUE(HasThreadLocalRecordKey());
	EXPECT_EQ(registered, &ReleaseThreadLocalRecord);
}

TEST(SystemImplInitTest, FailedClosureFailsWithOutOfMemoryAtTheCoresLocation)
{
	testkit::TestSystemMethodTable table;
	testkit::TestClassInterface classes;
	testkit::RecordingErrorClass outOfMemory(outOfMemoryErrorClass);
	KernelHandOver handOver;
	systemServiceHooks.AddThreadEndClosure = [](ThreadEndFunction, void*) { return false; };
	EXPECT_FALSE(SystemImplInit());
	ErrorInterface* error = *System::GetLastError();
	ASSERT_NE(error, nullptr);
	const testkit::RecordingError& record = testkit::RecordingErrorClass::Record(error);
	// Guards the access to the first recorded call.
	ASSERT_GE(record._callCount, 1);
	EXPECT_EQ(record._calls[0]._method, ErrorInterface::SET_LOCATION);
	const auto* location = reinterpret_cast<const SourceLocation*>(record._calls[0]._value);
	EXPECT_NE(std::string(location->_file).find("resultbase"), std::string::npos);
	EXPECT_EQ(location->GetLine(), 972);
}

class ThreadLocalRecordWithKeyTest : public ::testing::Test
{
protected:
	ThreadLocalRecordWithKeyTest() { EXPECT_TRUE(CreateThreadLocalRecordKey()); }
	// Runs before _table is destroyed, so the main thread's record goes back to the table that
	// allocated it and the next test starts without one.
	~ThreadLocalRecordWithKeyTest() override { ReleaseThreadLocalRecord(nullptr); }
	testkit::TestSystemMethodTable _table;
};

TEST_F(ThreadLocalRecordWithKeyTest, EachThreadGetsItsOwnRecordOnce)
{
	ThreadLocalRecord* mine = System::GetThreadLocalRecord();
	ExpectFreshRecord(mine);
	EXPECT_NE(mine, &GetFallbackThreadLocalRecord());
	EXPECT_EQ(System::GetThreadLocalRecord(), mine);
	EXPECT_EQ(_table.GetAllocationCount(), 1);
	EXPECT_NE(std::string(_table.GetLastLocation()->_file).find("threadlocalrecord"), std::string::npos);
	std::thread([mine] {
		ThreadLocalRecord* other = System::GetThreadLocalRecord();
		ExpectFreshRecord(other);
		EXPECT_NE(other, mine);
		ReleaseThreadLocalRecord(nullptr);
	}).join();
	// The main thread's record is still live here, hence two allocations but one free.
	EXPECT_EQ(_table.GetAllocationCount(), 2);
	EXPECT_EQ(_table.GetFreeCount(), 1);
}

TEST_F(ThreadLocalRecordWithKeyTest, ThreadEndFreesTheRecordOnce)
{
	std::thread([] {
		System::GetThreadLocalRecord();
		ReleaseThreadLocalRecord(nullptr);
		ReleaseThreadLocalRecord(nullptr);
	}).join();
	EXPECT_EQ(_table.GetFreeCount(), 1);
	EXPECT_EQ(_table.GetLiveBlockCount(), 0);
}

TEST_F(ThreadLocalRecordWithKeyTest, FailedAllocationSharesTheFallbackRecordAndNeverFreesIt)
{
	std::thread([this] {
		// Just one allocation fails, so a second lookup that tried again would get a new record.
		// The equal pointer shows that the thread remembered the fallback.
		_table.FailNextAllocations(1);
		ThreadLocalRecord* record = System::GetThreadLocalRecord();
		EXPECT_EQ(record, &GetFallbackThreadLocalRecord());
		// The thread keeps sharing it.
		EXPECT_EQ(System::GetThreadLocalRecord(), record);
		ReleaseThreadLocalRecord(nullptr);
	}).join();
	EXPECT_EQ(_table.GetFreeCount(), 0);
	ExpectFreshRecord(&GetFallbackThreadLocalRecord());
}

} // namespace
} // namespace tarvo
