// Stands in for the file calls of the file streams while it lives: records
// the transfers and seeks they are handed, checks stdio's rule that a file
// switches between reading and writing only behind a seek, and fails a call
// on request.
#pragma once

#include <cerrno>
#include <map>
#include <utility>
#include <vector>

#include "implementation/io/iofileseam.h"
#include "tarvo/apibase.h"

namespace tarvo::testing
{

class FileCallsDouble
{
public:
	struct Call
	{
		char _kind; // 'r' read, 'w' write, 's' seek
		Int _count;

		bool operator==(const Call&) const = default;
	};

	FileCallsDouble()
	{
		active = this;
		internal::lockFile = &Lock;
		internal::readFile = &Read;
		internal::writeFile = &Write;
		internal::seekFile = &Seek;
		internal::closeFile = &Close;
		internal::readDescriptor = &ReadDescriptor;
		internal::seekDescriptor = &SeekDescriptor;
		internal::closeDescriptor = &CloseDescriptor;
	}

	~FileCallsDouble()
	{
		internal::lockFile = _saved._lock;
		internal::readFile = _saved._read;
		internal::writeFile = _saved._write;
		internal::seekFile = _saved._seek;
		internal::closeFile = _saved._close;
		internal::readDescriptor = _saved._readDescriptor;
		internal::seekDescriptor = _saved._seekDescriptor;
		internal::closeDescriptor = _saved._closeDescriptor;
		active = nullptr;
	}

	FileCallsDouble(const FileCallsDouble&) = delete;
	FileCallsDouble& operator=(const FileCallsDouble&) = delete;

	// The transfers and seeks so far, and the records dropped.
	std::vector<Call> Take() { return std::move(_calls); }

	// errno of every lock; 0: the real lock.
	int _lockFailure = 0;
	// At most this many bytes per read or write, with errno EIO or ENOSPC; -1:
	// no limit. A read-only file's descriptor hands out the bytes and fails the
	// next read, as stdio would see it.
	Int _readLimit = -1;
	Int _writeLimit = -1;
	// errno of every seek; 0: the real seek.
	int _seekFailure = 0;
	// The file is closed, but the close reports EIO.
	Bool _closeFails = false;
	// Reads after writes, or writes after reads not at the end, without a seek between.
	Int _unseekedSwitches = 0;

private:
	static int Lock(int descriptor, int operation)
	{
		if (active->_lockFailure)
		{
			errno = active->_lockFailure;
			return -1;
		}
		return active->_saved._lock(descriptor, operation);
	}

	static size_t Read(void* buffer, size_t size, size_t count, FILE* file)
	{
		active->Transfer(file, 'r', count);
		if (active->_readLimit >= 0 && count > size_t(active->_readLimit))
		{
			const size_t read = active->_saved._read(buffer, size, size_t(active->_readLimit), file);
			errno = EIO;
			return read;
		}
		return active->_saved._read(buffer, size, count, file);
	}

	static size_t Write(const void* buffer, size_t size, size_t count, FILE* file)
	{
		active->Transfer(file, 'w', count);
		if (active->_writeLimit >= 0 && count > size_t(active->_writeLimit))
		{
			const size_t written = active->_saved._write(buffer, size, size_t(active->_writeLimit), file);
			errno = ENOSPC;
			return written;
		}
		return active->_saved._write(buffer, size, count, file);
	}

	static int Seek(FILE* file, off_t offset, int whence)
	{
		active->_calls.push_back({'s', Int(offset)});
		active->_last.erase(file);
		if (active->_seekFailure)
		{
			errno = active->_seekFailure;
			return -1;
		}
		return active->_saved._seek(file, offset, whence);
	}

	static int Close(FILE* file)
	{
		active->_last.erase(file);
		const int result = active->_saved._close(file);
		if (!active->_closeFails)
			return result;
		errno = EIO;
		return EOF;
	}

	static ssize_t ReadDescriptor(int descriptor, void* buffer, size_t count, off_t offset)
	{
		active->_calls.push_back({'r', Int(count)});
		if (active->_readLimit >= 0 && (count > size_t(active->_readLimit) || active->_readFailsNext))
		{
			const Bool first = !active->_readFailsNext;
			active->_readFailsNext = true;
			if (first && active->_readLimit > 0)
				return active->_saved._readDescriptor(descriptor, buffer, size_t(active->_readLimit), offset);
			errno = EIO;
			return -1;
		}
		return active->_saved._readDescriptor(descriptor, buffer, count, offset);
	}

	static off_t SeekDescriptor(int descriptor, off_t offset, int whence)
	{
		active->_calls.push_back({'s', Int(offset)});
		if (active->_seekFailure)
		{
			errno = active->_seekFailure;
			return -1;
		}
		return active->_saved._seekDescriptor(descriptor, offset, whence);
	}

	static int CloseDescriptor(int descriptor)
	{
		const int result = active->_saved._closeDescriptor(descriptor);
		if (!active->_closeFails)
			return result;
		errno = EIO;
		return -1;
	}

	void Transfer(FILE* file, char kind, size_t count)
	{
		_calls.push_back({kind, Int(count)});
		const auto last = _last.find(file);
		if (last != _last.end() && last->second != kind && (kind == 'r' || !feof(file)))
			++_unseekedSwitches;
		_last[file] = kind;
	}

	static inline FileCallsDouble* active = nullptr;

	struct
	{
		internal::LockFileFunction* _lock = internal::lockFile;
		internal::ReadFileFunction* _read = internal::readFile;
		internal::WriteFileFunction* _write = internal::writeFile;
		internal::SeekFileFunction* _seek = internal::seekFile;
		internal::CloseFileFunction* _close = internal::closeFile;
		internal::ReadDescriptorFunction* _readDescriptor = internal::readDescriptor;
		internal::SeekDescriptorFunction* _seekDescriptor = internal::seekDescriptor;
		internal::CloseDescriptorFunction* _closeDescriptor = internal::closeDescriptor;
	} _saved;
	Bool _readFailsNext = false;
	std::vector<Call> _calls;
	std::map<FILE*, char> _last;
};

} // namespace tarvo::testing
