/*
 * Gives each thread its own small record, found through one pthread key. The key must be created
 * first; until then, and whenever allocation fails, lookups return a single fallback record shared
 * by threads. A record is allocated on a thread's first lookup and freed by
 * ReleaseThreadLocalRecord on that same thread.
 */
#include "implementation/jobs/threadlocalrecord.h"

#include <atomic>

#include "implementation/host/systemfunctions.h"
#include "memory/memoryglobals.h"

namespace tarvo
{

namespace
{

constinit Int32 sharedRecordWord = 0;
constinit ThreadLocalRecord fallbackRecord{-1, 0, &sharedRecordWord};

// Made once; deleted at exit, unless the kernel never ended: other threads
// still run then and keep looking up their records.
struct RecordKey
{
	constexpr RecordKey() = default;
	~RecordKey()
	{
		if (IsMemoryStarted())
			return;
		if (made.exchange(false))
			pthread_key_delete(key);
	}

	pthread_key_t key = pthread_key_t(-1);
	std::atomic<Bool> made{false};
};

constinit RecordKey recordKey;

constexpr SourceLocation RECORD_LOCATION{__FILE__, __LINE__, nullptr};

} // namespace

namespace internal
{
constinit CreateKeyFunction createRecordKey = &pthread_key_create;
} // namespace internal

Bool CreateThreadLocalRecordKey()
{
	if (recordKey.made.load(std::memory_order_acquire))
		return true;
	pthread_key_t key;
	// The key has no destructor, so a thread's exit does not free its record.
	if (internal::createRecordKey(&key, nullptr) != 0)
		return false;
	recordKey.key = key;
	// The key is written before this release store, so a thread that sees the flag with acquire
	// also sees the key.
	recordKey.made.store(true, std::memory_order_release);
	return true;
}

Bool HasThreadLocalRecordKey()
{
	return recordKey.made.load(std::memory_order_acquire);
}

void ReleaseThreadLocalRecord(void* /*data*/)
{
	if (!HasThreadLocalRecordKey())
		return;
	auto* record = static_cast<ThreadLocalRecord*>(pthread_getspecific(recordKey.key));
	if (!record)
		return;
	pthread_setspecific(recordKey.key, nullptr);
	if (record != &fallbackRecord)
		systemMethodTable.Free(record);
}

ThreadLocalRecord& GetFallbackThreadLocalRecord()
{
	return fallbackRecord;
}

namespace System
{

ThreadLocalRecord* GetThreadLocalRecord()
{
	if (!HasThreadLocalRecordKey())
		return &fallbackRecord;
	if (auto* record = static_cast<ThreadLocalRecord*>(pthread_getspecific(recordKey.key)))
		return record;
	auto* record = static_cast<ThreadLocalRecord*>(systemMethodTable.Alloc(sizeof(ThreadLocalRecord), &RECORD_LOCATION));
	if (record)
		*record = {-1, 0, &sharedRecordWord};
	else
		record = &fallbackRecord;
	// The fallback is stored too, so a failed allocation is not retried on the next lookup; this
	// is why releasing must check for it before freeing.
	pthread_setspecific(recordKey.key, record);
	return record;
}

} // namespace System

} // namespace tarvo
