// The "cache" scheme: any readable resource, named by the Url embedded in a
// cache Url, read through a seekable copy. The copy is a memory file or a
// private temporary file; bytes move from the source into it only when a
// read first needs them, in whole chunks, each at its offset in the source.
#include <iterator>
#include <limits>
#include <new>
#include <utility>

#include "implementation/io/iobases.h"
#include "implementation/io/iofilehandler_impl.h"
#include "implementation/io/iohandler.h"
#include "implementation/io/iotemporaryfile.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/usedentities.h"
#include "tarvo/basearray.h"
#include "tarvo/bursttriemap.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datadictionary.h"
#include "tarvo/entity.h"
#include "tarvo/errorcreators.h"
#include "tarvo/ioconnection.h"
#include "tarvo/iohandler.h"
#include "tarvo/iomemory.h"
#include "tarvo/iostreams.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/urlref.h"

// Opening a connection's input stream opens the embedded Url as the source, makes an empty cache
// and records the whole length as missing. Each read first works out which missing ranges it
// touches, copies those from source to cache, strikes them off and then reads from the cache. Seek
// and Skip change just the stream's own position, which is applied to the cache at the next read.
// Close must run for a temporary file to be deleted. Attribute, time, detection and delete calls
// go past the cache to the embedded Url.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// The largest Int, so that comparisons with the length let any position through while the end is
// not known.
constexpr Int UNKNOWN_LENGTH = std::numeric_limits<Int>::max();
constexpr Int FILE_CHUNK_SIZE = 10240;
constexpr Int MEMORY_CHUNK_SIZE = 1024;
constexpr Int ZERO_BLOCK_SIZE = 1024;

struct CacheStreamData
{
	void* _self;
	// All three held; null before opening.
	InputStreamInterface* _source;
	InOutputStreamInterface* _cache;
	// Also tells Close that there may be a file to delete; cleared once that is done.
	UrlObject* _cacheUrl;
	// The inclusive byte ranges of the source not yet copied.
	BurstTrieMap _missing;
	// Decides how missing data is fetched: straight from the wanted offset, or by copying
	// everything in between first.
	Bool _sourceSeekable;
	// A source that cannot seek failed mid-copy: it no longer stands where
	// the missing ranges say, so it is not read again.
	Bool _sourceFailed;
	// The source's length, or UNKNOWN_LENGTH until a short read finds the end.
	Int _length;
	// The reader's own place, independent of where source and cache stand. It can lie past _length
	// when the end is found after a seek beyond it.
	Int _position;
	// Reads from the source are rounded up to whole multiples of this and copied in pieces of at
	// most this size.
	Int _chunkSize;
};

struct CacheConnectionData
{
	void* _self;
};

CacheStreamData* StreamOf(void* data)
{
	return static_cast<CacheStreamData*>(data);
}

ErrorMarker NullReturn()
{
	return PrivateGetNullReturnError(0);
}

ErrorMarker OutOfMemory(const SourceLocation* location)
{
	return CreateErrorAtLocation(location, ERRORKIND::OUT_OF_MEMORY);
}

ErrorMarker EndOfFile(const SourceLocation* location)
{
	return IoError(location, nullptr, GetStringLiteral("End of file reached"));
}

ObjectDeclaration unknownFileSizeErrorClass{};

// Callers recognise this error by its interface and can read on until the end, as ReadFileToMemory
// does.
ErrorMarker UnknownFileSize(const SourceLocation* location)
{
	ErrorInterface* error = nullptr;
	internal::CreateLocatedError(error, unknownFileSizeErrorClass, location);
	return HandOverErrorMove(&error);
}

// The embedded Url of a cache Url; empty when it has none.
Url EmbeddedUrl(const UrlObject* url)
{
	// The call hands over a reference and held keeps one of its own, so the first is released
	// before returning.
	UrlObject* embedded = urlInterfaceTable.GetEmbeddedUrl(url);
	Url held(embedded);
	if (embedded)
		ReleaseUrlRef(embedded);
	return held;
}

// Stream steps --------------------------------------------------------------------

void ConstructStream(void* data)
{
	// The length is 0 until OpenStream sets it, so an unopened stream has no room to read.
	new (data) CacheStreamData{nullptr, nullptr, nullptr, nullptr, BurstTrieMap(), false, false, 0, 0, FILE_CHUNK_SIZE};
}

// Drops the references only; deleting a temporary file is the work of Close. Members are cleared
// before their release, so none is left pointing at a released object.
void DestructStream(void* data)
{
	CacheStreamData* self = StreamOf(data);
	self->_missing.Reset();
	if (UrlObject* url = std::exchange(self->_cacheUrl, nullptr))
		ReleaseUrlRef(url);
	if (InOutputStreamInterface* cache = std::exchange(self->_cache, nullptr))
		ReleaseObjectRef(cache);
	if (InputStreamInterface* source = std::exchange(self->_source, nullptr))
		ReleaseObjectRef(source);
	self->~CacheStreamData();
}

Result<Int> GetStreamLength(void* data)
{
	CacheStreamData* self = StreamOf(data);
	if (self->_length == UNKNOWN_LENGTH)
		return {UnknownFileSize(TARVO_SOURCE_LOCATION), 0};
	return {nullptr, self->_length};
}

Result<Int> GetPosition(void* data)
{
	return {nullptr, StreamOf(data)->_position};
}

Bool SeekSupported(void* data)
{
	InOutputStreamInterface* cache = StreamOf(data)->_cache;
	return cache && cache->SeekSupported();
}

ErrorMarker Seek(void* data, Int position)
{
	// Nothing is fetched here. The position equal to the length is allowed, and with an unknown
	// length a position past the real end is accepted too; a later read then finds the end.
	CacheStreamData* self = StreamOf(data);
	if (position > self->_length)
		return EndOfFile(TARVO_SOURCE_LOCATION);
	self->_position = position;
	return nullptr;
}

Result<Int> BytesAvailable(void* data)
{
	CacheStreamData* self = StreamOf(data);
	if (self->_length == UNKNOWN_LENGTH)
		return {UnknownFileSize(TARVO_SOURCE_LOCATION), 0};
	// A position beyond an end found later gives 0 and not a negative count.
	return {nullptr, self->_position < self->_length ? self->_length - self->_position : 0};
}

ErrorMarker Skip(void* data, Int distance)
{
	CacheStreamData* self = StreamOf(data);
	// Compared with the room left instead of adding first, which could overflow with an unknown
	// length. At position 80 of 100 a distance of 20 passes and 21 fails.
	if (distance > self->_length - self->_position)
		return EndOfFile(TARVO_SOURCE_LOCATION);
	self->_position += distance;
	return nullptr;
}

ErrorMarker Close(void* data)
{
	CacheStreamData* self = StreamOf(data);
	// Both streams are closed even if the first close fails, and the cache is closed before its
	// file is deleted.
	const ErrorMarker cacheError = self->_cache ? self->_cache->Close() : nullptr;
	const ErrorMarker sourceError = self->_source ? self->_source->Close() : nullptr;
	// A memory file is not deleted, just its Url is released. An error from the delete is returned
	// ahead of those from closing.
	if (self->_cacheUrl && !urlInterfaceTable.IsEmpty(self->_cacheUrl) && !(urlInterfaceTable.GetScheme(self->_cacheUrl) == URLSCHEME_MEMORY))
	{
		// A failed delete keeps the Url for a later attempt.
		if (const ErrorMarker error = Url(self->_cacheUrl).IoDelete(true, false))
			return error;
	}
	if (UrlObject* url = std::exchange(self->_cacheUrl, nullptr))
		ReleaseUrlRef(url);
	return cacheError ? cacheError : sourceError;
}

// Fetching ------------------------------------------------------------------------

struct Run
{
	Int _first;
	// Inclusive. One less than _first means an empty run, which CopyRun produces when the source
	// ends right at the start.
	Int _last;
};

// Writes zero bytes to the cache from its end up to offset.
ErrorMarker ZeroFill(InOutputStreamInterface* cache, Int end, Int offset)
{
	// One shared block serves any length of gap: from 3000 to 5500 it is written as 1024, 1024 and
	// 452 bytes.
	static const UChar zeros[ZERO_BLOCK_SIZE] = {};
	if (ErrorMarker error = cache->Seek(end))
		return error;
	for (Int at = end; at < offset;)
	{
		const Int n = offset - at < ZERO_BLOCK_SIZE ? offset - at : ZERO_BLOCK_SIZE;
		if (ErrorMarker error = cache->AsOutputStream()->Write(zeros, n))
			return error;
		at += n;
	}
	return nullptr;
}

// Puts the cache at s, zero-filling what lies before s.
ErrorMarker PlaceCache(InOutputStreamInterface* cache, Int s)
{
	const Result<Int> length = cache->GetStreamLength();
	if (length._error)
		return length._error;
	// Cached bytes must lie at their source offset, so a cache shorter than s is filled up first;
	// writing the zeros leaves it standing at s. The filled stretch stays in _missing and is
	// therefore not taken for source data.
	return length._value < s ? ZeroFill(cache, length._value, s) : cache->Seek(s);
}

// The source's end found at offset: nothing from there on is missing.
ErrorMarker MarkEnd(CacheStreamData* self, Int offset)
{
	// Taken before _length changes: it is the upper end of the range entered at opening, and with
	// the new length the rest would stay marked as missing.
	const Int last = self->_length - 1;
	self->_length = offset;
	return RemoveRange(self->_missing, UInt(offset), UInt(last)) ? nullptr : OutOfMemory(TARVO_SOURCE_LOCATION);
}

// Copies [s, t] from the source into the cache. With an unknown length a
// piece that ends short is the source's end: t is cut there. The cache is
// placed only once there are bytes to write, so a read far past an unknown
// end writes no gap of zero bytes.
ErrorMarker CopyRun(CacheStreamData* self, BaseArray<UChar>& buffer, Int s, Int& t, Bool& sourceMoved)
{
	Bool placed = false;
	// A source that cannot seek is already at s, because its runs start at the first missing byte
	// and are copied in order.
	if (self->_sourceSeekable)
	{
		if (ErrorMarker error = self->_source->Seek(s))
			return error;
	}
	// Read once before the loop, as MarkEnd replaces the length.
	const Bool unknown = self->_length == UNKNOWN_LENGTH;
	for (Int at = s; at <= t;)
	{
		const Int n = t - at + 1 < self->_chunkSize ? t - at + 1 : self->_chunkSize;
		// The buffer is shared by the runs of one fetch and just grows, so later pieces seldom
		// need a new allocation.
		if (buffer.GetCount() < n && !buffer.Resize(n))
			return OutOfMemory(TARVO_SOURCE_LOCATION);
		Int got = n;
		// A failing read may have taken bytes all the same.
		sourceMoved = true;
		// With a known length a short read is an error, which ReadExactly reports; with an unknown
		// one it is the way the end is found.
		if (unknown)
		{
			const Result<Int> read = self->_source->ReadUntilFull(buffer.GetFirst(), n);
			if (read._error)
				return read._error;
			got = read._value;
		}
		else if (ErrorMarker error = self->_source->ReadExactly(buffer.GetFirst(), n))
			return error;
		if (got > 0)
		{
			if (!placed)
			{
				if (ErrorMarker error = PlaceCache(self->_cache, s))
					return error;
				// Later pieces follow on directly, so the cache is placed once per run.
				placed = true;
			}
			if (ErrorMarker error = self->_cache->AsOutputStream()->Write(buffer.GetFirst(), got))
				return error;
		}
		if (got < n)
		{
			// If a piece at 10240 wants 10240 bytes and gets 500, t becomes 10739 and the length
			// 10740. If the first piece gets none, t becomes s - 1, the empty run.
			t = at + got - 1;
			return MarkEnd(self, at + got);
		}
		at += n;
	}
	return nullptr;
}

// The missing runs a read of n bytes at the position copies, in order.
ErrorMarker CollectRuns(CacheStreamData* self, Int n, BaseArray<Run>& runs)
{
	const Int p = self->_position;
	// At or past the end, or with nothing asked for, no run is collected and the source is left
	// alone.
	if (n <= 0 || p >= self->_length)
		return nullptr;
	// The number of bytes after p up to the last one. Comparing with this avoids sums such as p +
	// n that could overflow when the length is unknown.
	const Int room = self->_length - 1 - p;
	// The last byte the caller needs, as opposed to spanEnd, the last byte worth copying along
	// with it.
	const Int wanted = n - 1 < room ? p + n - 1 : self->_length - 1;
	// With chunks of 1024, length 5000, p 100 and n 1500, room is 4899 and wanted 1599. Two chunks
	// are needed, so ahead is 2047 and spanEnd 2147. At p 4000 the room is just 999, so spanEnd is
	// the last byte, 4999.
	const Int chunks = n / self->_chunkSize + (n % self->_chunkSize ? 1 : 0);
	// The number of chunks is compared by division first, so the product is formed only when it
	// fits within the room.
	const Int ahead = chunks > room / self->_chunkSize ? room : chunks * self->_chunkSize - 1;
	const Int spanEnd = ahead < room ? p + ahead : self->_length - 1;
	// Ranges before the floor of p end before p; a seekable source skips them.
	BurstTrieMap::Iterator range = self->_sourceSeekable ? self->_missing.FindFloor(UInt(p)) : self->_missing.Begin();
	// No range starts at or before p, so the search begins with the first one after it.
	if (range.IsEnd())
		range = self->_missing.Begin();
	for (; !range.IsEnd(); range = self->_missing.Next(range))
	{
		const Int b = Int(range.GetKey());
		const Int e = Int(range.GetValue());
		// Reading ahead extends a run that is needed but does not start one: a range beginning
		// after the last wanted byte waits for a later read, even if it starts before spanEnd.
		if (b > wanted)
			break;
		if (self->_sourceSeekable && e < p)
			continue;
		// A seekable source can begin at p itself. One that cannot seek must deliver everything
		// from b, so a read at 5000 with nothing copied yet starts its run at 0.
		const Int s = self->_sourceSeekable && b < p ? p : b;
		const Int t = e < spanEnd ? e : spanEnd;
		if (!runs.Append(Run{s, t}))
			return OutOfMemory(TARVO_SOURCE_LOCATION);
	}
	return nullptr;
}

// Brings the bytes for a read of n at the position into the cache and leaves the cache standing
// there. The order is fixed: collect the runs, copy them, strike them off, then place the cache.
ErrorMarker Fetch(CacheStreamData* self, Int n)
{
	BaseArray<Run> runs;
	if (ErrorMarker error = CollectRuns(self, n, runs))
		return error;
	// Data copied before the failure stays readable, since such a read collects no runs.
	if (runs.GetCount() > 0 && self->_sourceFailed)
		return IllegalStateError(TARVO_SOURCE_LOCATION, GetStringLiteral("The cache source failed in an earlier read."));
	BaseArray<UChar> buffer;
	Bool sourceMoved = false;
	Int copied = 0;
	for (; copied < runs.GetCount(); ++copied)
	{
		// A reference, because CopyRun shortens _last when the source ends early and the code
		// below relies on the new value.
		Run& run = runs.GetFirst()[copied];
		if (ErrorMarker error = CopyRun(self, buffer, run._first, run._last, sourceMoved))
		{
			// Set only if a read was tried. An earlier failure, such as no memory for the buffer,
			// leaves the source in place, and the next read can try again.
			if (!self->_sourceSeekable && sourceMoved)
				self->_sourceFailed = true;
			return error;
		}
		// The run came up empty or reached the end; further runs would lie past it. After a short
		// read the length has already been cut to _last + 1, so this test catches that as well.
		if (run._last < run._first || run._last >= self->_length - 1)
		{
			// The break skips the loop's own increment, and this run must still be struck off
			// below.
			++copied;
			break;
		}
	}
	// Ranges are struck off after their bytes have been written. An error above returns before
	// this, so the ranges stay missing and a seekable source copies them again into the same
	// place.
	for (Int i = 0; i < copied; ++i)
	{
		const Run& run = runs.GetFirst()[i];
		// Empty runs are skipped: for an empty source of unknown length the run is 0 to -1, and -1
		// as an unsigned value would be the largest number.
		if (run._first <= run._last && !RemoveRange(self->_missing, UInt(run._first), UInt(run._last)))
			return OutOfMemory(TARVO_SOURCE_LOCATION);
	}
	const Result<Int> at = self->_cache->GetPosition();
	if (at._error)
		return at._error;
	// Copying leaves the cache at the end of the last run, so it is usually moved back;
	// consecutive reads served from the cache need no seek.
	return at._value == self->_position ? nullptr : self->_cache->Seek(self->_position);
}

Result<Int> ReadEOS(void* data, void* buffer, Int count)
{
	// With a source of 5000 bytes and a memory cache, a first read of 1500 copies bytes 0 to 2047
	// and moves the position to 1500. A following read of 500 needs nothing beyond 1999, so the
	// source is not touched.
	CacheStreamData* self = StreamOf(data);
	if (!self->_cache)
		return {NullReturn(), 0};
	if (ErrorMarker error = Fetch(self, count))
		return {error, 0};
	// Past a found end nothing is left, whatever the cache holds.
	if (self->_position >= self->_length)
		return {nullptr, 0};
	// The position advances by what the cache delivered, which may be less than count.
	const Result<Int> read = self->_cache->ReadEOS(buffer, count);
	if (!read._error)
		self->_position += read._value;
	return read;
}

// Opening -------------------------------------------------------------------------

// A memory file's Url or a reserved temporary file's, with the chunk size to go with it.
ErrorMarker MakeCache(CacheStreamData* self, const UrlObject* cacheUrl)
{
	// The setting is taken from the cache Url's own data; without it a temporary file is used.
	if (cacheUrl && DataDictionary::GetWithDefault(cacheUrl->_data, urlCacheInRamKey, false))
	{
		IoMemoryObject* memory = ioMemoryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
		if (!memory)
			return NullReturn();
		self->_cacheUrl = ioMemoryInterfaceTable.GetUrl(memory);
		// Just the Url is needed from here on, so the memory object's reference is dropped once
		// the Url has been fetched.
		ReleaseIoMemoryRef(memory);
		if (!self->_cacheUrl)
			return NullReturn();
		self->_chunkSize = MEMORY_CHUNK_SIZE;
		return nullptr;
	}
	const Result<UrlObject*> file = ReserveTemporaryFile();
	if (file._error)
		return file._error;
	self->_cacheUrl = file._value;
	self->_chunkSize = FILE_CHUNK_SIZE;
	return nullptr;
}

// The source is opened before the cache is made, so a missing or unreadable resource leaves no
// temporary file behind.
ErrorMarker OpenStream(CacheStreamData* self, const UrlObject* cacheUrl, OPENSTREAMFLAGS flags)
{
	const Result<InputStreamInterface*> source = EmbeddedUrl(cacheUrl).OpenInputStream(flags);
	if (source._error)
		return source._error;
	self->_source = source._value;
	self->_sourceSeekable = self->_source->SeekSupported();
	if (ErrorMarker error = MakeCache(self, cacheUrl))
		return error;
	// Opened for both directions because fetching writes the copy and reading takes it back.
	const Result<InOutputStreamInterface*> cache = Url(self->_cacheUrl).OpenInOutputStream(OPENSTREAMFLAGS::NONE);
	if (cache._error)
		return cache._error;
	self->_cache = cache._value;
	const Result<Int> length = self->_source->GetStreamLength();
	// Just the unknown-size error is tolerated; another failure to get the length ends the
	// opening.
	if (length._error && !FindInterfaceBlock(*length._error, unknownFileSizeErrorInterfaceDeclaration))
		return length._error;
	self->_length = length._error ? UNKNOWN_LENGTH : length._value;
	// The whole source starts out as one missing range. A length of 0 adds none, as the last
	// offset would be -1.
	if (self->_length > 0 && !AddRange(self->_missing, 0, UInt(self->_length - 1)))
		return OutOfMemory(TARVO_SOURCE_LOCATION);
	return nullptr;
}

// DisableBuffering stays the base class's.
const MethodSlot streamBaseMethods[] = {AsMethodSlot(&GetStreamLength), AsMethodSlot(&GetPosition), AsMethodSlot(&Close),
	AsMethodSlot(&SeekSupported), AsMethodSlot(&Seek), nullptr};
const MethodSlot streamInputMethods[] = {AsMethodSlot(&BytesAvailable), AsMethodSlot(&ReadEOS), AsMethodSlot(&Skip)};
const ComponentMethods streamBlocks[] = {
	{&baseStreamInterfaceDeclaration, streamBaseMethods, Int(std::size(streamBaseMethods))},
	{&inputStreamInterfaceDeclaration, streamInputMethods, Int(std::size(streamInputMethods))},
};
const ObjectInterfaceDeclaration* const streamInterfaces[] = {&baseStreamInterfaceDeclaration, &inputStreamInterfaceDeclaration};

ComponentDefinition streamComponent{};
ClassDefinition streamClass{};

// Connection ------------------------------------------------------------------------

const UrlObject* ConnectionUrl(void* data)
{
	// The component keeps no Url of its own; it is looked up in the base part of the same
	// connection object.
	return ConnectionBaseUrl(static_cast<CacheConnectionData*>(data)->_self);
}

void ConstructConnection(void* data)
{
	new (data) CacheConnectionData{nullptr};
}

Result<InputStreamInterface*> OpenInputStream(void* data, OPENSTREAMFLAGS flags)
{
	const Result<void*> created = NewObjectOf(streamClass._class);
	if (created._error)
		return {created._error, nullptr};
	CacheStreamData* stream = TryFindComponentData<CacheStreamData>(created._value, &streamComponent);
	if (const ErrorMarker error = OpenStream(stream, ConnectionUrl(data), flags))
	{
		// Releasing the half-opened object also drops whatever references OpenStream had stored in
		// it.
		ReleaseObjectRef(created._value);
		return {error, nullptr};
	}
	return {nullptr, static_cast<InputStreamInterface*>(created._value)};
}

IODETECT IoDetect(void* data)
{
	// This and the methods below act on the embedded resource, so they need no open stream and no
	// cache.
	return EmbeddedUrl(ConnectionUrl(data)).IoDetect();
}

Result<IOATTRIBUTES> IoGetAttributes(void* data)
{
	return EmbeddedUrl(ConnectionUrl(data)).IoGetAttributes();
}

ErrorMarker IoSetAttributes(void* data, IOATTRIBUTES flags, IOATTRIBUTES mask)
{
	return EmbeddedUrl(ConnectionUrl(data)).IoSetAttributes(flags, mask);
}

Result<UniversalDateTime> IoGetTime(void* data, IOTIMEMODE mode)
{
	return EmbeddedUrl(ConnectionUrl(data)).IoGetTime(mode);
}

ErrorMarker IoSetTime(void* data, IOTIMEMODE mode, const UniversalDateTime& time)
{
	return EmbeddedUrl(ConnectionUrl(data)).IoSetTime(mode, time);
}

ErrorMarker IoDelete(void* data, Bool force)
{
	// Deletes the embedded resource itself, not a cached copy.
	return EmbeddedUrl(ConnectionUrl(data)).IoDelete(force, false);
}

// One line per slot, in slot order; empty ones are the base class's.
const MethodSlot connectionMethods[] = {
	nullptr, // INIT
	nullptr, // GET_URL
	nullptr, // GET_BROWSE_ITERATOR
	AsMethodSlot(&OpenInputStream), // OPEN_INPUT_STREAM
	nullptr, // OPEN_OUTPUT_STREAM
	nullptr, // OPEN_IN_OUTPUT_STREAM
	nullptr, // GET_CONTENT_LENGTH
	AsMethodSlot(&IoDetect), // IO_DETECT
	nullptr, // NORMALIZE
	nullptr, // IO_NORMALIZE
	AsMethodSlot(&IoGetAttributes), // IO_GET_ATTRIBUTES
	AsMethodSlot(&IoSetAttributes), // IO_SET_ATTRIBUTES
	AsMethodSlot(&IoGetTime), // IO_GET_TIME
	AsMethodSlot(&IoSetTime), // IO_SET_TIME
	AsMethodSlot(&IoDelete), // IO_DELETE
	nullptr, // IO_CREATE_DIRECTORY
	nullptr, // IO_COPY_FILE
	nullptr, // IO_MOVE
	nullptr, // IO_RENAME
	nullptr, // IO_GET_FREE_VOLUME_SPACE
	nullptr, // IO_SHOW_IN_OS
};
// Guards the number of slots but not their order, which rests on the names beside the entries.
static_assert(std::size(connectionMethods) == IoConnectionMethods::COUNT);
const ComponentMethods connectionBlocks[] = {{&ioConnectionInterfaceDeclaration, connectionMethods, Int(std::size(connectionMethods))}};
const ObjectInterfaceDeclaration* const connectionInterfaces[] = {&ioConnectionInterfaceDeclaration};

ComponentDefinition connectionComponent{};
ClassDefinition connectionClass{};

// Handler ---------------------------------------------------------------------------

// The Url is not examined here: a missing embedded Url shows when a stream opens.
Result<void*> OpenConnection(void*, const UrlObject* url)
{
	// Init, which comes from the base class, receives the whole cache Url; the embedded one is
	// taken out of it at each use.
	return NewIoConnection(connectionClass._class, url);
}

// The naming and system paths stay the base class's.
const MethodSlot handlerMethods[] = {nullptr, nullptr, nullptr, nullptr, nullptr, AsMethodSlot(&OpenConnection)};
const ComponentMethods handlerBlocks[] = {{&ioHandlerInterfaceDeclaration, handlerMethods, Int(std::size(handlerMethods))}};
const ObjectInterfaceDeclaration* const handlerInterfaces[] = {&ioHandlerInterfaceDeclaration};

ComponentDefinition handlerComponent{};
ClassDefinition handlerClass{};
IoHandlerEntry cacheEntry{};

// Registration ----------------------------------------------------------------------

constexpr const char* STREAM_ID = "net.tarvo.io.inputstream.cache.IoCacheInputStream";
constexpr const char* CONNECTION_ID = "net.tarvo.io.connection.cache.IoConnectionCacheImpl";
constexpr const char* HANDLER_ID = "net.tarvo.io.handler.cache.IoCacheHandle";
constexpr const char* UNKNOWN_FILE_SIZE_ERROR_ID = "tarvo.UnknownFileSizeErrorObject";

constexpr UsedEntity USED_ENTITIES[] = {
	{true, "tarvo.IoMemoryInterface#1", "tarvo/iomemory"},
	{true, "tarvo.UrlInterface#1", "tarvo/url"},
	{false, "tarvo.IoErrorObject", "tarvo/iostreams"},
	{false, UNKNOWN_FILE_SIZE_ERROR_ID, "tarvo/iostreams"},
	{false, "tarvo.ParametricTypes:StrongReference", "tarvo/parametric_type"},
	{false, INPUT_STREAM_BASE_CLASS_ID, "tarvo/iostreams"},
	{false, IO_CONNECTION_BASE_CLASS_ID, "tarvo/ioconnection"},
	{false, IO_HANDLER_BASE_CLASS_ID, "tarvo/iohandler"},
};

// Constant-initialised, so it is ready before any dynamic initialisation runs.
constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
ObjectDeclaration streamBase{};
ObjectDeclaration connectionBase{};
ObjectDeclaration handlerBase{};

void Declare(ObjectDeclaration& declaration, const char* id)
{
	RegisterModuleDeclarationByName(&declaration, EntityBase::KIND::OBJECT, id, &PRIVATE_TARVO_UNIT, 0);
}

// The base class declarations are registered before the classes that name them, and each component
// is defined before its class. The handler entry comes last and ties the scheme to the handler by
// its id.
const bool defined = [] {
	ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);
	Declare(unknownFileSizeErrorClass, UNKNOWN_FILE_SIZE_ERROR_ID);
	Declare(streamBase, INPUT_STREAM_BASE_CLASS_ID);
	Declare(connectionBase, IO_CONNECTION_BASE_CLASS_ID);
	Declare(handlerBase, IO_HANDLER_BASE_CLASS_ID);
	DefineKernelComponent(streamComponent, STREAM_ID, &PRIVATE_TARVO_UNIT,
		{&ConstructStream, &DestructStream, nullptr, nullptr, &CopyNotImplemented<&streamComponent>}, Int(sizeof(CacheStreamData)),
		Int(alignof(CacheStreamData)), streamInterfaces, streamBlocks, Int(std::size(streamBlocks)), Int(std::size(streamInterfaces)));
	DefineClass(streamClass, STREAM_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &streamComponent, &streamBase);
	DefineKernelComponent(connectionComponent, CONNECTION_ID, &PRIVATE_TARVO_UNIT, {&ConstructConnection, nullptr, nullptr, nullptr, nullptr},
		Int(sizeof(CacheConnectionData)), Int(alignof(CacheConnectionData)), connectionInterfaces, connectionBlocks);
	DefineClass(connectionClass, CONNECTION_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &connectionComponent, &connectionBase);
	DefineKernelComponent(handlerComponent, HANDLER_ID, &PRIVATE_TARVO_UNIT, {}, 0, 1, handlerInterfaces, handlerBlocks);
	// A singleton is enough, since the handler component has no data and each opened Url gets a
	// connection object of its own.
	DefineClass(handlerClass, HANDLER_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::SINGLETON, &handlerComponent, &handlerBase);
	DefineIoHandlerEntry(cacheEntry, "cache", HANDLER_ID, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

} // namespace tarvo
