// The URL file cache: local copies of resources in the temporary folder, one
// per source Url, kept while their entries are held and removed by a clean-up
// that a timer runs on the cache's own job queue.
#pragma once

#include "tarvo/baseref.h"
#include "tarvo/lockedatomicreference.h"
#include "tarvo/timevalue.h"
#include "tarvo/urlref.h"
#include "tarvo/utilities/locked_resource_map.h"

namespace tarvo
{

struct JobInterface;

// The object behind UrlFileCacheEntryObject, a counted block.
struct UrlFileCacheEntry
{
	Url _sourceUrl;
	Url _cachedUrl;
	TimeValue _timeStamp;
	TimeValue _keepTime;
	// Links the entries a sweep or an end drops after the lock.
	UrlFileCacheEntry* _nextDropped;
};

namespace UrlFileCacheEntryImpl
{

// The last reference went: removes the copy and frees the block.
void Free(UrlFileCacheEntryObject* entry);
UrlObject* GetSourceUrl(const UrlFileCacheEntryObject* entry);
UrlObject* GetCachedUrl(const UrlFileCacheEntryObject* entry);

} // namespace UrlFileCacheEntryImpl

void ReleaseUrlFileCacheEntry(UrlFileCacheEntryObject* entry);

// Urls as keys: hashed as the Url data type and equal when Compare in mode 1 gives 0.
struct UrlKeyHash
{
	static UInt Hash(const Url& url) { return url.GetHashCode(); }
};
struct UrlKeyEqual
{
	static Bool Equal(const Url& a, const Url& b);
};

class UrlFileCache
{
public:
	static constexpr Float64 CLEANUP_PERIOD = 2.0;
	static constexpr Float64 CLEANUP_TOLERANCE = 0.01;

	using Clock = TimeValue (*)();
	using EntryReference = CountedReference<UrlFileCacheEntryObject, &ReleaseUrlFileCacheEntry>;

	// The clean-up runs every period seconds, first after one period.
	explicit UrlFileCache(Clock clock, Float64 period = CLEANUP_PERIOD);
	// Empties the map (copies nobody holds go) and releases queue and timer.
	~UrlFileCache();
	UrlFileCache(const UrlFileCache&) = delete;
	UrlFileCache& operator=(const UrlFileCache&) = delete;

	// The entry of url (a new reference), copied on the first request.
	Result<UrlFileCacheEntryObject*> GetEntry(const UrlObject* url, const TimeValue& keepTime);
	// Forgets url's entry or remembered failure; waits for a copy in progress.
	ErrorMarker RemoveEntry(const UrlObject* url);
	// One clean-up tick at the clock's time.
	void Sweep();
	// Stops the timer (waiting for a running tick), empties the map and
	// releases the queue and the timer.
	void Shutdown();

	Bool IsTimerRunning();

private:
	using Map = LockedResourceMap<Url, EntryReference, UrlKeyHash, UrlKeyEqual>;

	ErrorMarker CreateCopy(const Url& source, const TimeValue& keepTime, EntryReference& value);
	ErrorMarker EnsureQueue();
	ErrorMarker EnsureTimer();
	// Empties the map under the lock and drops the entries after it.
	void EmptyMap();
	// Stops the timer and waits for a running tick, empties the map when
	// asked, and releases queue, timer and job.
	void End(Bool emptyMap);

	// Takes the lock as a caller that never gives it back would.
	friend struct UrlFileCacheLockHolder;

	Clock _clock;
	Float64 _period;
	Map _map;
	LockedAtomicReference<JobQueueObject, &ReleaseJobQueueRef> _queue;
	LockedAtomicReference<TimerObject, &ReleaseTimerRef> _timer;
	// The clean-up job, made with the queue and kept until the end.
	JobInterface* _job = nullptr;
};

// The process-wide cache, on the host clock.
UrlFileCache& GetUrlFileCache();

} // namespace tarvo
