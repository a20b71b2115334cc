// The URL file cache on the real object model with the thread system running:
// copies of "testmem" files into a temporary folder of the test's own, a
// settable clock for the clean-up, and copies counted (and held up when a
// test asks) by the handler.
#pragma once

#include <atomic>
#include <string>

#include "implementation/io/urlfilecache.h"
#include "implementation/jobs/jobqueue_impl.h"
#include "io/memoryfilemodule.h"
#include "objectmodel/objectmodelfixture.h"
#include "sys_linux/folderurls.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/testkit/temporaryfolder.h"
#include "tarvo/urlfile_cache.h"
#include "thread/threadsystem.h"
#include "thread/threadtestsupport.h"

namespace tarvo
{

// Leaves the cache's lock taken, as a caller that never gives it back would.
struct UrlFileCacheLockHolder
{
	static void Lock(UrlFileCache& cache) { cache._map.Lock(); }
};

} // namespace tarvo

namespace tarvo::testing
{

inline std::atomic<Float64> testNow{100.0};
inline std::string temporaryPath;

inline TimeValue TestClock()
{
	return TimeValue{testNow.load()};
}

inline TimeValue RealClock()
{
	TimeValue now;
	return TimeValue::SetToCurrentTime(now);
}

inline Result<UrlObject*>& TemporaryFolderUrl(Result<UrlObject*>& out, Int32 kind)
{
	EXPECT_EQ(kind, 5) << "the temporary folder is asked for";
	out = {nullptr, MakeUrlOfSystemPath(temporaryPath.c_str())};
	return out;
}

inline Result<UrlObject*>& UniqueUrlIn(Result<UrlObject*>& out, const UrlObject* base, Int)
{
	out = MakeUniqueUrl(base);
	return out;
}

inline UrlFileCacheEntry* EntryOf(UrlFileCacheEntryObject* entry)
{
	return reinterpret_cast<UrlFileCacheEntry*>(entry);
}

class UrlFileCacheTest : public initializationtest::ObjectModelFixture
{
protected:
	// The host clock outlives the threads: a cache's queue thread stays on as
	// an idle worker until they stop, and idle workers read the clock.
	test::TestHostClock _hostClock;

	UrlFileCacheTest() : ObjectModelFixture(&memfiles::RegisterMemoryFileModule), _savedApplication(applicationTable)
	{
		EXPECT_TRUE(InitCoreThreads(1));
		EXPECT_EQ(JobQueueImpl::StartKernelQueues(), nullptr);
		temporaryPath = _folder.Path();
		applicationTable.GetUrl = &TemporaryFolderUrl;
		applicationTable.GetUniqueUrl = &UniqueUrlIn;
		testNow = 100.0;
		memfiles::openHook = [this](const std::string&) { ++_opens; };
	}

	~UrlFileCacheTest() override
	{
		_cache.Shutdown();
		memfiles::Clear();
		JobQueueImpl::FreeKernelQueues();
		StopCoreThreads();
		FreeCoreThreadGlobals();
		applicationTable = _savedApplication;
	}

	// The cache's entry of testmem:///<path>; fails the test on an error.
	UrlFileCacheEntryObject* Get(const std::string& path, Float64 keepTime)
	{
		const Result<UrlFileCacheEntryObject*> entry = _cache.GetEntry(MakeUrlRef("testmem:///" + path).Get(), TimeValue{keepTime});
		EXPECT_EQ(entry._error, nullptr) << MessageOf(entry._error);
		return entry._value;
	}

	static std::string TextOf(const UrlObject* url) { return TakeUtf8(urlInterfaceTable.GetUrl(url)); }
	static std::string PathOf(UrlFileCacheEntryObject* entry) { return TakeUtf8(urlInterfaceTable.GetSystemPath(EntryOf(entry)->_cachedUrl.Get())._value); }
	static std::string CopyText(UrlFileCacheEntryObject* entry) { return TextOf(EntryOf(entry)->_cachedUrl.Get()); }

	testkit::TemporaryFolder _folder;
	ApplicationTable _savedApplication;
	std::atomic<Int> _opens{0};
	// Its timer stays out of the way: the tests tick it themselves.
	UrlFileCache _cache{&TestClock, 3600.0};
};

} // namespace tarvo::testing
