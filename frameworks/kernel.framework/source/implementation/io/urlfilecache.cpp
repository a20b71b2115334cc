/*
 * Makes, hands out and expires local copies of resources. GetEntry has the map find the entry or
 * run CreateCopy, which reserves a temporary file, copies into it and then ensures that queue and
 * timer exist. Timer ticks reach Sweep through the clean-up job; it removes entries that only the
 * map still holds and whose keep time has passed, and stops the timer once the map is empty. Map
 * changes happen under the map's lock, while entries are released after it, since the last release
 * deletes a file.
 */
#include "implementation/io/urlfilecache.h"

#include <new>
#include <utility>

#include "implementation/errors/errorobject.h"
#include "implementation/host/folderkind.h"
#include "implementation/io/iofilesystem.h"
#include "implementation/io/iotemporaryfile.h"
#include "implementation/kernelmodule.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/countedblock.h"
#include "tarvo/entity.h"
#include "tarvo/ioconnection.h"
#include "tarvo/numbertexts.h"
#include "tarvo/stringoutput.h"
#include "tarvo/system.h"
#include "tarvo/threadservices.h"
#include "thread/jobinterface.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr const char QUEUE_NAME[] = "UrlFileCacheTimer";
constexpr const char JOB_NAME[] = "ClosureJob";
constexpr Int32 QUEUE_TYPE = 3;
constexpr Int QUEUE_THREADS = 1;
constexpr Int32 QUEUE_MODE = 3;
// A private copy: owner read and write, nothing for anybody else.
constexpr IOATTRIBUTES COPY_MODE = IOATTRIBUTES(0x300);
constexpr IOATTRIBUTES PERMISSION_MASK = IOATTRIBUTES(0x1FF00);

UrlFileCacheEntry* EntryOf(const UrlFileCacheEntryObject* entry)
{
	return reinterpret_cast<UrlFileCacheEntry*>(const_cast<UrlFileCacheEntryObject*>(entry));
}

String*& UrlArgument(String*& out, const void* value, const FormatStatement* const*)
{
	// The value is the address of a Url pointer. The new text is made before the previous String
	// in out is released.
	String* text = urlInterfaceTable.GetUrl(*static_cast<const UrlObject* const*>(value));
	if (out)
		ReleaseStringRef(out);
	out = text;
	return out;
}

// A diagnostic line whose '@' take the two Urls (their text form, which
// masks passwords) and, when given, an error.
void PrintDiagnostic(const char* format, const UrlObject* first, const UrlObject* second, ErrorInterface* error = nullptr)
{
	// The Urls go in by address, as UrlArgument expects, but the error is passed directly. Without
	// one, only the first two arguments are counted.
	const void* arguments[] = {&first, &second, error};
	const ToStringFunction functions[] = {&UrlArgument, &UrlArgument, &errorobject::ObjectArgumentText};
	DebugOutputBoxedString(OUTPUT_DIAGNOSTIC, FormatString(format, error ? 3 : 2, arguments, functions), __LINE__, __FILE__);
}

// The clean-up job: runs the cache's sweep at every tick of its timer.
struct CleanUpJob
{
	// Must stay the first member: the job functions cast the JobInterface pointer straight back to
	// CleanUpJob.
	JobInterface _job;
	UrlFileCache* _cache;
};

void* DestroyCleanUpJob(JobInterface* job)
{
	// The job holds nothing but a borrowed cache pointer, so there is nothing to destroy and the
	// block's address is returned.
	return job;
}

ErrorInterface* RunCleanUpJob(JobInterface* job, Int)
{
	reinterpret_cast<CleanUpJob*>(job)->_cache->Sweep();
	return nullptr;
}

UInt CleanUpJobInformation(JobInterface*, JOBINFORMATION what)
{
	return what == JOBINFORMATION::NAME ? reinterpret_cast<UInt>(JOB_NAME) : 0;
}

constexpr JobOperations cleanUpJobOperations{&DestroyCleanUpJob, &RunCleanUpJob, &CleanUpJobInformation};

JobRecord* RecordOf(JobInterface* job)
{
	// A job's record begins at its operations member, not at the start of the JobInterface.
	return reinterpret_cast<JobRecord*>(&job->operations);
}

ErrorMarker OutOfMemory()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

// Drops the entries a sweep or an end took out, after the cache lock.
void DropChain(UrlFileCacheEntry* chain)
{
	while (chain)
	{
		// Read before the release, which may free the block that holds the link.
		UrlFileCacheEntry* const next = chain->_nextDropped;
		ReleaseUrlFileCacheEntry(reinterpret_cast<UrlFileCacheEntryObject*>(chain));
		chain = next;
	}
}

// Moves the slot's reference onto the chain of entries to drop after the lock.
void TakeToChain(UrlFileCache::EntryReference& slotValue, UrlFileCacheEntry*& chain)
{
	// The slot is cleared without a release, so the count stays the same and the chain now owns
	// the reference. Erasing the slot afterwards cannot free the entry under the lock.
	UrlFileCacheEntry* const entry = EntryOf(slotValue.Get());
	*slotValue.GetSlot() = nullptr;
	entry->_nextDropped = chain;
	chain = entry;
}

// The entry's removal, then the block.
void DestroyEntry(UrlFileCacheEntry* entry)
{
	// The block came from Alloc with placement new, so the destructor, which lets go of both Urls,
	// is called by hand before the memory is freed.
	entry->~UrlFileCacheEntry();
	systemMethodTable.Free(entry);
}

// A unique name in the temporary folder with the source's suffix, created
// empty and private before anything is copied into it.
Result<UrlObject*> ReserveCopy(const Url& source)
{
	String* suffix = urlInterfaceTable.GetSuffix(source.Get());
	const Result<UrlObject*> copy = ReserveTemporaryFile(suffix);
	if (suffix)
		ReleaseStringRef(suffix);
	return copy;
}

} // namespace

Bool UrlKeyEqual::Equal(const Url& a, const Url& b)
{
	return urlInterfaceTable.Compare(a.Get(), b.Get(), 1) == 0;
}

void ReleaseUrlFileCacheEntry(UrlFileCacheEntryObject* entry)
{
	if (DropReference(entry))
		UrlFileCacheEntryImpl::Free(entry);
}

namespace UrlFileCacheEntryImpl
{

void Free(UrlFileCacheEntryObject* object)
{
	UrlFileCacheEntry* entry = EntryOf(object);
	// Both Urls are needed for the messages and the deletion, so the block goes last. A failed
	// deletion is only reported; the entry is freed all the same.
	PrintDiagnostic("Removing File Cache: @ -> @.", entry->_sourceUrl.Get(), entry->_cachedUrl.Get());
	if (ErrorMarker error = entry->_cachedUrl.IoDelete(true, false))
		PrintDiagnostic("Error deleting file: @ (cache file from: @), error: @.", entry->_cachedUrl.Get(), entry->_sourceUrl.Get(), *error);
	DestroyEntry(entry);
}

UrlObject* GetSourceUrl(const UrlFileCacheEntryObject* entry)
{
	// The caller gets a reference of its own to release; a null Url is passed on as null.
	UrlObject* url = EntryOf(entry)->_sourceUrl.Get();
	if (url)
		AddReference(url);
	return url;
}

UrlObject* GetCachedUrl(const UrlFileCacheEntryObject* entry)
{
	UrlObject* url = EntryOf(entry)->_cachedUrl.Get();
	if (url)
		AddReference(url);
	return url;
}

} // namespace UrlFileCacheEntryImpl

UrlFileCache::UrlFileCache(Clock clock, Float64 period) : _clock(clock), _period(period) {}

UrlFileCache::~UrlFileCache()
{
	// A lock still set is reported by the lock itself; the map's own end
	// then drops the entries without it.
	End(!_map.IsLocked());
}

Result<UrlFileCacheEntryObject*> UrlFileCache::GetEntry(const UrlObject* url, const TimeValue& keepTime)
{
	const Url key(const_cast<UrlObject*>(url));
	// Runs only when a copy has to be made, so the keep time of the first request stays with the
	// entry and later requests do not change it.
	auto create = [this, &keepTime](const Url& source, EntryReference& value) { return CreateCopy(source, keepTime, value); };
	const Result<EntryReference*> found = _map.FindOrCreate(key, create, TARVO_SOURCE_LOCATION);
	if (found._error)
		return {found._error, nullptr};
	UrlFileCacheEntryObject* entry = found._value->Get();
	// On success the map is still locked here. The reference must be added before Unlock, or a
	// sweep could find the entry with one owner and drop it.
	AddReference(entry);
	_map.Unlock();
	return {nullptr, entry};
}

ErrorMarker UrlFileCache::RemoveEntry(const UrlObject* url)
{
	// Receives the map's reference and releases it on return, after Erase is done. The copy
	// survives as long as somebody else holds the entry.
	EntryReference taken;
	return _map.Erase(Url(const_cast<UrlObject*>(url)), taken, TARVO_SOURCE_LOCATION);
}

ErrorMarker UrlFileCache::CreateCopy(const Url& source, const TimeValue& keepTime, EntryReference& value)
{
	void* memory = systemMethodTable.Alloc(Int(sizeof(UrlFileCacheEntry)), TARVO_SOURCE_LOCATION);
	if (!memory)
		return OutOfMemory();
	auto* entry = new (memory) UrlFileCacheEntry{};
	const Result<UrlObject*> reserved = ReserveCopy(source);
	if (reserved._error)
	{
		// The entry has no Urls yet, so it is destroyed directly; Free would try to delete a
		// cached file.
		DestroyEntry(entry);
		return reserved._error;
	}
	const Url copy(reserved._value);
	// The Url object keeps its own reference, so the one that came with the result is given back.
	ReleaseUrlRef(reserved._value);
	PrintDiagnostic("Creating File Cache: @ -> @.", source.Get(), copy.Get());
	ErrorMarker error = source.IoCopyFile(copy, true, true);
	// Overwriting drops the private mode the name was reserved with.
	if (!error)
		error = copy.IoSetAttributes(COPY_MODE, PERMISSION_MASK);
	if (error)
	{
		// The result is dropped so that the caller sees the error of the copy, not that of the
		// tidying up.
		static_cast<void>(copy.IoDelete(true, false));
		DestroyEntry(entry);
		return error;
	}
	entry->_sourceUrl = source;
	entry->_cachedUrl = copy;
	entry->_keepTime = keepTime;
	// Taken after the copy, so a long transfer does not use up the keep time.
	entry->_timeStamp = _clock();
	// From here value owns the entry, which is why the two steps below return errors without
	// destroying it.
	value = EntryReference(reinterpret_cast<UrlFileCacheEntryObject*>(entry));
	if (ErrorMarker queueError = EnsureQueue())
		return queueError;
	return EnsureTimer();
}

ErrorMarker UrlFileCache::EnsureQueue()
{
	ErrorMarker error = nullptr;
	JobQueueObject* queue = _queue.GetOrMake([&]() -> JobQueueObject* {
		void* memory = systemMethodTable.Alloc(Int(sizeof(CleanUpJob)), TARVO_SOURCE_LOCATION);
		JobQueueObject* made = memory ? jobQueueInterfaceTable.Alloc(TARVO_SOURCE_LOCATION, 0) : nullptr;
		if (!made)
		{
			systemMethodTable.Free(memory);
			error = OutOfMemory();
			return nullptr;
		}
		error = jobQueueInterfaceTable.Init(made, QUEUE_TYPE, QUEUE_THREADS, QUEUE_MODE, GetStringLiteral(QUEUE_NAME));
		if (error)
		{
			systemMethodTable.Free(memory);
			ReleaseJobQueueRef(made);
			return nullptr;
		}
		// Built only after Init succeeded, so the failure paths above have raw memory to free and
		// no job. The reference added here is the one End releases through _job.
		auto* job = new (memory) CleanUpJob{{nullptr, &cleanUpJobOperations, {nullptr}}, this};
		AddReference(job);
		_job = &job->_job;
		return made;
	});
	if (queue)
		ReleaseJobQueueRef(queue);
	return error;
}

// Called after each new copy because Sweep takes the timer away when the map runs empty; the next
// copy then starts another.
ErrorMarker UrlFileCache::EnsureTimer()
{
	JobQueueObject* queue = _queue.Get();
	if (!queue)
		return OutOfMemory();
	Bool failed = false;
	TimerObject* timer = _timer.GetOrMake([&]() -> TimerObject* {
		TimerObject* made = timerInterfaceTable.Alloc(TARVO_SOURCE_LOCATION, 0);
		if (made && !timerInterfaceTable.Start(made, RecordOf(_job), queue, _period, _period, CLEANUP_TOLERANCE))
			return made;
		if (made)
			ReleaseTimerRef(made);
		failed = true;
		return nullptr;
	});
	ReleaseJobQueueRef(queue);
	if (timer)
		ReleaseTimerRef(timer);
	return failed ? OutOfMemory() : nullptr;
}

void UrlFileCache::Sweep()
{
	const TimeValue now = _clock();
	UrlFileCacheEntry* dropped = nullptr;
	_map.Lock();
	Map::Map& map = _map.GetMap();
	for (auto it = map.begin(); it != map.end();)
	{
		LockedResource<EntryReference>& slot = it->GetValue();
		UrlFileCacheEntryObject* const object = slot._value.Get();
		// A creation in progress owns its slot; a failure holds no entry.
		if (slot.IsCreating() || !object)
		{
			++it;
			continue;
		}
		UrlFileCacheEntry* const entry = EntryOf(object);
		// One owner means only the map is left. While others hold the entry its stamp moves on
		// with every sweep, so the keep time counts from the last sweep that saw it in use.
		if (!HasOneOwner(object))
		{
			entry->_timeStamp = now;
			++it;
			continue;
		}
		// With a keep time of 10 and a stamp of 100 the entry stays at 109, since 10 > 9, and goes
		// at 110, since 10 > 10 is false.
		if (entry->_keepTime._value > now._value - entry->_timeStamp._value)
		{
			++it;
			continue;
		}
		TakeToChain(slot._value, dropped);
		it = map.Erase(it);
	}
	// A slot in creation still counts as an entry, so the timer is not stopped under a copy being
	// made.
	TimerObject* const stopped = map.GetCount() == 0 ? _timer.Take() : nullptr;
	// Cancels without waiting: this normally runs inside a tick of that very timer and would wait
	// for itself.
	if (stopped)
		timerInterfaceTable.Cancel(stopped);
	_map.Unlock();
	if (stopped)
		ReleaseTimerRef(stopped);
	DropChain(dropped);
}

// Ignores keep times and holders. An entry still held elsewhere loses only the map's reference,
// and its file stays until the last holder lets go.
void UrlFileCache::EmptyMap()
{
	UrlFileCacheEntry* dropped = nullptr;
	_map.Lock();
	Map::Map& map = _map.GetMap();
	for (auto it = map.begin(); it != map.end();)
	{
		LockedResource<EntryReference>& slot = it->GetValue();
		// Its creator comes back to the slot.
		if (slot.IsCreating())
		{
			++it;
			continue;
		}
		// A slot that remembers a failure has no entry to chain and is just erased.
		if (slot._value.Get())
			TakeToChain(slot._value, dropped);
		it = map.Erase(it);
	}
	// No tables are left for the process exit, after the allocators.
	if (map.GetCount() == 0)
		map.Reset();
	_map.Unlock();
	DropChain(dropped);
}

void UrlFileCache::Shutdown()
{
	End(true);
}

void UrlFileCache::End(Bool emptyMap)
{
	if (TimerObject* timer = _timer.Take())
	{
		// The timer ends first, and its running tick is waited for, so no new tick sweeps the map
		// while it is emptied. The job goes last because timer and queue may run it until then.
		timerInterfaceTable.CancelAndWait(timer);
		ReleaseTimerRef(timer);
	}
	if (emptyMap)
		EmptyMap();
	// The last reference to the queue waits for its running job: also a tick
	// that stopped the timer itself and is still dropping its entries.
	if (JobQueueObject* queue = _queue.Take())
		ReleaseJobQueueRef(queue);
	if (JobInterface* job = std::exchange(_job, nullptr))
		threadServicesTable.Release(RecordOf(job));
}

Bool UrlFileCache::IsTimerRunning()
{
	// Get hands out a counted reference, which is given back at once; after that the pointer is
	// only compared with null.
	TimerObject* timer = _timer.Get();
	if (timer)
		ReleaseTimerRef(timer);
	return timer != nullptr;
}

} // namespace tarvo
