#include "implementation/host/systemoutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tarvo/debugoutput.h"

namespace tarvo
{

namespace
{

constexpr Int BLOCK_SIZE = 1024;
constexpr Int LINE_LIMIT = 10000;
// The block table is made once with room for 16 blocks and never moves, so
// that readers need no lock: the limit fits into it.
constexpr Int TABLE_RECORDS = 16;
static_assert((LINE_LIMIT + BLOCK_SIZE - 1) / BLOCK_SIZE <= TABLE_RECORDS);
constexpr size_t STAMP_BUFFER = 31;

void* CMalloc(size_t size)
{
	return malloc(size);
}

void CFree(void* block)
{
	free(block);
}

constexpr CriticalLineHeap DEFAULT_HEAP{&CMalloc, &CFree};

// The kept critical lines. Only the holder of the lock changes the list; the
// count is published with release after the entry it covers, so readers that
// load it with acquire see the entries and blocks below it.
class CriticalLineList
{
public:
	constexpr CriticalLineList() = default;
	// Exit: nothing is kept after the list is gone.
	~CriticalLineList()
	{
		_ended.store(true, std::memory_order_release);
		Clear();
	}
	CriticalLineList(const CriticalLineList&) = delete;
	CriticalLineList& operator=(const CriticalLineList&) = delete;

	void Keep(const char* text);
	const char* Get(Int index, Int* count) const;
	void Clear();

	Spinlock _lock;
	std::atomic<Bool> _ended{false};

private:
	char*** _blocks = nullptr;
	Int _blocksMade = 0;
	std::atomic<Int> _count{0};
};

constinit CriticalLineList criticalLines;
constinit std::atomic<FILE*> logFile{nullptr};

// "[%H:%M:%S] " of the current local time, then the text; null without memory.
char* StampLine(const char* text)
{
	char stamp[STAMP_BUFFER];
	const time_t now = time(nullptr);
	tm local{};
	localtime_r(&now, &local);
	const size_t stampLength = strftime(stamp, sizeof(stamp), "[%H:%M:%S] ", &local);
	const size_t textLength = strlen(text);
	auto* line = static_cast<char*>(criticalLineHeap.Malloc(stampLength + textLength + 1));
	if (!line)
		return nullptr;
	memcpy(line, stamp, stampLength);
	memcpy(line + stampLength, text, textLength + 1);
	return line;
}

void CriticalLineList::Keep(const char* text)
{
	const Int count = _count.load(std::memory_order_relaxed);
	if (count >= LINE_LIMIT)
		return;
	const Int block = count / BLOCK_SIZE;
	if (block == _blocksMade)
	{
		if (!_blocks)
		{
			_blocks = static_cast<char***>(criticalLineHeap.Malloc(TABLE_RECORDS * sizeof(char**)));
			if (!_blocks)
				return;
		}
		auto* storage = static_cast<char**>(criticalLineHeap.Malloc(BLOCK_SIZE * sizeof(char*)));
		if (!storage)
			return;
		_blocks[block] = storage;
		++_blocksMade;
	}
	// A text that cannot be had stays a null entry and still counts.
	_blocks[block][count % BLOCK_SIZE] = StampLine(text);
	_count.store(count + 1, std::memory_order_release);
}

const char* CriticalLineList::Get(Int index, Int* count) const
{
	const Int kept = _count.load(std::memory_order_acquire);
	if (count)
		*count = kept;
	if (UInt(index) >= UInt(kept))
		return nullptr;
	return _blocks[index / BLOCK_SIZE][index % BLOCK_SIZE];
}

void CriticalLineList::Clear()
{
	const Int count = _count.load(std::memory_order_relaxed);
	_count.store(0, std::memory_order_release);
	for (Int block = _blocksMade - 1; block >= 0; --block)
	{
		const Int used = count - block * BLOCK_SIZE;
		for (Int entry = (used < BLOCK_SIZE ? used : BLOCK_SIZE) - 1; entry >= 0; --entry)
			criticalLineHeap.Free(_blocks[block][entry]);
		criticalLineHeap.Free(_blocks[block]);
	}
	criticalLineHeap.Free(_blocks);
	_blocks = nullptr;
	_blocksMade = 0;
}

} // namespace

constinit const CriticalLineHeap defaultCriticalLineHeap = DEFAULT_HEAP;
constinit CriticalLineHeap criticalLineHeap = DEFAULT_HEAP;

namespace System
{

void WriteOutput(const char* text)
{
	if (!criticalLines._ended.load(std::memory_order_acquire) && strstr(text, "CRITICAL:") && criticalLines._lock.TryLock())
	{
		criticalLines.Keep(text);
		criticalLines._lock.Unlock();
	}
	if (IsConsoleOutputDisabled())
		return;
	// The log first: a line that reached the console is on disk as well.
	if (FILE* log = logFile.load(std::memory_order_acquire))
	{
		fputs(text, log);
		fflush(log);
	}
	printf("%s", text);
	fflush(stdout);
}

UInt32 GetOutputChannels()
{
	return (g_diagnostic ? 1u : 0u) | (g_warning ? 2u : 0u) | (g_critical ? 4u : 0u);
}

const char* GetCriticalLine(Int index, Int* count)
{
	return criticalLines.Get(index, count);
}

} // namespace System

void ResetSystemGlobals()
{
	criticalLines._ended.store(true, std::memory_order_release);
	criticalLines.Clear();
}

Bool OpenLogFile(const char* path)
{
	// Truncated only once it is known to be the user's own: a file another
	// user made first (in a shared folder) could be read by that user.
	const int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (fd < 0)
		return false;
	struct stat status{};
	if (fstat(fd, &status) != 0 || status.st_uid != geteuid() || fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0)
	{
		close(fd);
		return false;
	}
	FILE* file = fdopen(fd, "w+b");
	if (!file)
	{
		close(fd);
		return false;
	}
	if (FILE* previous = logFile.exchange(file, std::memory_order_acq_rel))
		fclose(previous);
	return true;
}

void CloseLogFile()
{
	if (FILE* file = logFile.exchange(nullptr, std::memory_order_acq_rel))
		fclose(file);
}

FILE* GetLogFile()
{
	return logFile.load(std::memory_order_acquire);
}

Spinlock& GetCriticalLineLock()
{
	return criticalLines._lock;
}

} // namespace tarvo
