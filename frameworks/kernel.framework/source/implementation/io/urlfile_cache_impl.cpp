// "tarvo.UrlFileCacheInterface#1" ("UrlFileCacheImpl") and
// "tarvo.UrlFileCacheEntryInterface#1" ("UrlFileCacheEntryImpl"): the
// process-wide URL file cache. Its initialisation entry only ends it.
#include <iterator>

#include "implementation/datatypes/interfacetype.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlfilecache.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "implementation/usedentities.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/url.h"

// Publishes one static cache object as an interface. The functions of UrlFileCacheImpl forward to
// that object, and the initialiser of "registered" runs while the unit's statics are set up: it
// fills the method tables, references the used entities and defines both implementations. It also
// defines an initialisation entity without a start function, whose end function shuts the cache
// down.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

TimeValue HostClock()
{
	TimeValue now;
	return TimeValue::SetToCurrentTime(now);
}

// Defined ahead of "registered", so within this unit it is constructed before its interface is
// defined.
UrlFileCache cache(&HostClock);

} // namespace

UrlFileCache& GetUrlFileCache()
{
	return cache;
}

namespace UrlFileCacheImpl
{

Bool IsFileSystemUrl(const UrlObject* url)
{
	// A null Url is answered with false before its scheme is read.
	if (!url)
		return false;
	const Id& scheme = urlInterfaceTable.GetScheme(url);
	return scheme == URLSCHEME_FILESYSTEM || scheme == URLSCHEME_NETWORK;
}

Result<UrlFileCacheEntryObject*> GetEntry(const UrlObject* url, const TimeValue& keepTime)
{
	return cache.GetEntry(url, keepTime);
}

ErrorMarker RemoveEntry(const UrlObject* url)
{
	return cache.RemoveEntry(url);
}

} // namespace UrlFileCacheImpl

namespace
{

// The destructor of the static cache runs the same ending again; queue, timer and job are taken
// out of their members as they are released, so the second run does not release them twice.
void StopUrlFileCache()
{
	cache.Shutdown();
}

// Needed only when called: nothing of them orders the start.
constexpr UsedEntity USED_ENTITIES[] = {
	{true, "tarvo.UrlInterface#1", "tarvo/url"},
	{true, "tarvo.Application#1", "tarvo/application"},
	{true, "tarvo.JobQueueInterface#1", "tarvo/jobqueue"},
	{true, "tarvo.TimerInterface#1", "tarvo/timer"},
	{true, "tarvo.ConditionVariableInterface#1", "tarvo/conditionvariable"},
	{true, "tarvo.ThreadServices#1", "tarvo/threadservices"},
};

// Sized from the list above, so a new used entity gets its reference slot without a second edit.
constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
constinit InitializationEntity initialization{};

constinit StaticImplementation<UrlFileCacheEntryInterfaceTable, 3> entryImplementation{};
constinit StaticImplementation<UrlFileCacheInterfaceTable, 3> cacheImplementation{};

constinit DataType entryType{};
constinit DataType cacheType{};

// Entries are counted objects: releasing the last reference through this type ends in
// UrlFileCacheEntryImpl::Free, which deletes the local copy. The cache interface below uses the
// service builder instead.
void BuildEntryType(DataType* type, const Id& id, InterfaceImplementation* implementation)
{
	BuildInterfaceType(type, id, implementation, &CountObjectReferences<UrlFileCacheEntryObject, &ReleaseUrlFileCacheEntry>);
}

const bool registered = [] {
	// The slots are filled before DefineStaticImplementation is called with their tables, so no
	// empty slot is handed over.
	UrlFileCacheEntryInterfaceTable& entrySlots = entryImplementation._slots;
	entrySlots.Free = &UrlFileCacheEntryImpl::Free;
	entrySlots.GetSourceUrl = &UrlFileCacheEntryImpl::GetSourceUrl;
	entrySlots.GetCachedUrl = &UrlFileCacheEntryImpl::GetCachedUrl;
	UrlFileCacheInterfaceTable& cacheSlots = cacheImplementation._slots;
	cacheSlots.IsFileSystemUrl = &UrlFileCacheImpl::IsFileSystemUrl;
	cacheSlots.GetEntry = &UrlFileCacheImpl::GetEntry;
	cacheSlots.RemoveEntry = &UrlFileCacheImpl::RemoveEntry;
	static_cast<void>(ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT, true));
	DefineStaticImplementation(entryImplementation,
		{"tarvo.UrlFileCacheEntryInterface#1", "tarvo.UrlFileCacheEntryInterface", "UrlFileCacheEntryImpl", 0, &BuildEntryType, &entryType,
			nullptr, nullptr},
		urlFileCacheEntryInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	DefineStaticImplementation(cacheImplementation,
		{"tarvo.UrlFileCacheInterface#1", "tarvo.UrlFileCacheInterface", "UrlFileCacheImpl", 0, &BuildServiceInterfaceType, &cacheType,
			nullptr, nullptr},
		urlFileCacheInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	DefineInitialization(&initialization, TARVO_UNIT_PATH, nullptr, &StopUrlFileCache, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

} // namespace tarvo
