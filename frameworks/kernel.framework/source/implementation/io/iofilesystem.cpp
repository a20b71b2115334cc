/*
 * Carries out file operations on Urls through Linux system calls. The path-based operations
 * convert their Urls with SystemPath, which checks the scheme unless told otherwise, and turn a
 * failing errno into an error that names the Url concerned. A copy is written to a temporary file
 * beside the destination and renamed into place, so a partly written file does not appear under
 * the final name. A move first tries a rename and then falls back to copying and deleting; for
 * folders, SysMoveDirectoryContents and MoveEntry call each other down the tree. Inner helpers
 * return 0 or an errno, saved before later calls can overwrite it.
 */
#include "implementation/io/iofilesystem.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "implementation/io/url_impl.h"
#include "implementation/io/urlio.h"
#include "implementation/io/urlsupport.h"
#include "implementation/kernelmodule.h"
#include "sys_linux/filebrowser.h"
#include "sys_linux/fileplatform.h"
#include "sys_linux/folderurls.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/iobrowse.h"
#include "tarvo/mac_strings.h"
#include "tarvo/mac_url.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/urlref.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr Int COPY_BLOCK_SIZE = 16384;
// Small requests would cost the in-kernel copy most of its speed.
constexpr size_t KERNEL_COPY_REQUEST = size_t(1) << 30;
// Leaves out the set-user-ID, set-group-ID and sticky bits, so a copy does not inherit them.
constexpr mode_t PERMISSION_BITS = 0777;
constexpr mode_t WRITE_BITS = 0222;

// A null Url fails the check like a foreign scheme does.
ErrorMarker CheckFileScheme(const UrlObject* url)
{
	if (url && GetUrlScheme(url) == URLSCHEME_FILESYSTEM)
		return nullptr;
	return IoError(TARVO_SOURCE_LOCATION, url, GetStringLiteral("Url is not URLSCHEME_FILESYSTEM."));
}

// The byte form of a Url's system path, freed with the object.
class SystemPath
{
public:
	SystemPath() = default;
	~SystemPath()
	{
		if (_text)
			FreePlatformText(_text);
	}
	// Two objects with the same text would both free it.
	SystemPath(const SystemPath&) = delete;
	SystemPath& operator=(const SystemPath&) = delete;

	// The scheme check's error (unless anyScheme) or the path's.
	ErrorMarker Set(const UrlObject* url, Bool anyScheme = false)
	{
		// Callers pass anyScheme when they have checked already or accept other schemes. Set is
		// meant to be called once per object, as it does not free an earlier text.
		if (!anyScheme)
			if (ErrorMarker error = CheckFileScheme(url))
				return error;
		const Result<char*> text = SystemPathText(url);
		_text = text._value;
		return text._error;
	}
	const char* Get() const { return _text; }

private:
	char* _text = nullptr;
};

// Both scheme checks come before either path.
ErrorMarker SetBothPaths(const UrlObject* source, SystemPath& sourcePath, const UrlObject* destination, SystemPath& destinationPath)
{
	if (ErrorMarker error = CheckFileScheme(source))
		return error;
	if (ErrorMarker error = CheckFileScheme(destination))
		return error;
	// The schemes are checked above, so the paths are converted without a second check.
	if (ErrorMarker error = sourcePath.Set(source, true))
		return error;
	return destinationPath.Set(destination, true);
}

ErrorMarker SystemError(const UrlObject* url, int failure)
{
	return IoErrnoError(TARVO_SOURCE_LOCATION, url, failure);
}

// An I/O error whose message names another Url in place of the '@'.
ErrorMarker NamingError(const UrlObject* url, const char* before, const UrlObject* named, const char* after, int failure)
{
	String* message = UrlMessage(before, named, after);
	const ErrorMarker error = IoErrnoError(TARVO_SOURCE_LOCATION, url, failure, message);
	// Drops the reference UrlMessage returned; the error has been made by then.
	if (message)
		ReleaseStringRef(message);
	return error;
}

ErrorMarker DestinationExists(const UrlObject* destination)
{
	return IoError(TARVO_SOURCE_LOCATION, destination, GetStringLiteral("Destination file already exists."));
}

Bool Exists(const char* path)
{
	// lstat looks at the entry itself, so a link whose target is gone still counts as existing.
	struct stat status{};
	return lstat(path, &status) == 0;
}

// 0 or the errno; EEXIST when the destination exists and may not be
// replaced. Where the file system refuses RENAME_NOREPLACE the destination
// is looked at first.
int RenamePath(const char* from, const char* to, Bool replace)
{
	if (internal::renameEntry(from, to, replace ? 0 : RENAME_NOREPLACE) == 0)
		return 0;
	const int failure = errno;
	// EINVAL can also mean that a folder would move into itself. The plain rename below then fails
	// with the same errno, so trying again hides nothing.
	if (replace || (failure != EINVAL && failure != ENOSYS && failure != EOPNOTSUPP))
		return failure;
	if (Exists(to))
		return EEXIST;
	return internal::renameEntry(from, to, 0) == 0 ? 0 : errno;
}

ErrorMarker RenameOnto(const UrlObject* source, const UrlObject* destination, Bool replace)
{
	SystemPath sourcePath;
	SystemPath destinationPath;
	if (ErrorMarker error = SetBothPaths(source, sourcePath, destination, destinationPath))
		return error;
	const int failure = RenamePath(sourcePath.Get(), destinationPath.Get(), replace);
	// With replace set, EEXIST can still come from a destination folder that is not empty. That
	// case gets the general rename message instead.
	if (failure == EEXIST && !replace)
		return DestinationExists(destination);
	return failure ? NamingError(destination, "Rename of ", source, " failed.", failure) : nullptr;
}

// An entry's inode flags, read once for all the changes of one operation; a
// file system without them counts as not immutable.
class InodeFlags
{
public:
	// Only the pointer is kept, so the path must outlive this object.
	explicit InodeFlags(const char* path) : _path(path)
	{
		if (internal::getInodeFlags(path, &_flags) != 0)
			_readFailure = errno;
	}

	Bool IsImmutable() const { return !_readFailure && (_flags & FS_IMMUTABLE_FL) != 0; }

	// 0 or the errno; without flags to start from, the errno of their read.
	int SetImmutable(Bool immutable) const
	{
		if (_readFailure)
			return _readFailure;
		// Starts from the flags first read and changes one bit, so the other flags survive. As
		// _flags is not updated, clearing and then setting the flag brings back the original set.
		const int flags = immutable ? _flags | FS_IMMUTABLE_FL : _flags & ~FS_IMMUTABLE_FL;
		return internal::setInodeFlags(_path, flags) == 0 ? 0 : errno;
	}

private:
	const char* _path;
	int _flags = 0;
	int _readFailure = 0;
};

struct AttributeBit
{
	IOATTRIBUTES _attribute;
	mode_t _mode;
};

constexpr AttributeBit ATTRIBUTE_BITS[] = {{IOATTRIBUTES::OWNER_READ, 0400}, {IOATTRIBUTES::OWNER_WRITE, 0200},
	{IOATTRIBUTES::OWNER_EXECUTE, 0100}, {IOATTRIBUTES::GROUP_READ, 040}, {IOATTRIBUTES::GROUP_WRITE, 020}, {IOATTRIBUTES::GROUP_EXECUTE, 010},
	{IOATTRIBUTES::OTHERS_READ, 04}, {IOATTRIBUTES::OTHERS_WRITE, 02}, {IOATTRIBUTES::OTHERS_EXECUTE, 01}};

// Changes only what mask names; flags gives the new values. READONLY goes first, so single write
// bits can refine it: 0644 with READONLY set becomes 0444, and with OWNER_WRITE also set in both
// it ends as 0644. READONLY in the mask but not in flags turns 0444 into 0666.
mode_t ApplyAttributes(mode_t mode, IOATTRIBUTES flags, IOATTRIBUTES mask)
{
	if (HasFlag(mask, IOATTRIBUTES::READONLY))
		mode = HasFlag(flags, IOATTRIBUTES::READONLY) ? mode & ~WRITE_BITS : mode | WRITE_BITS;
	for (const AttributeBit& bit : ATTRIBUTE_BITS)
		if (HasFlag(mask, bit._attribute))
			mode = HasFlag(flags, bit._attribute) ? mode | bit._mode : mode & ~bit._mode;
	return mode;
}

// Read without changing it: other threads may create files meanwhile.
mode_t CurrentUmask()
{
	// The umask call can report the mask only by replacing it, hence the text file. 022 is the
	// answer when the file or its line is absent.
	FILE* status = fopen("/proc/self/status", "re");
	if (!status)
		return 022;
	char line[256];
	mode_t mask = 022;
	while (fgets(line, sizeof(line), status))
		if (strncmp(line, "Umask:", 6) == 0)
		{
			// The value is octal; strtoul skips the white space after the colon.
			mask = mode_t(strtoul(line + 6, nullptr, 8));
			break;
		}
	fclose(status);
	return mask;
}

// The copy's mode: the source's permission bits; removing read-only adds the
// write bit of each class that may read, as far as the umask lets it.
mode_t CopyMode(mode_t sourceMode, Bool removeReadOnly)
{
	mode_t mode = sourceMode & PERMISSION_BITS;
	// Shifting a read bit right by one gives the write bit of the same class. A 0444 source under
	// umask 022 yields 0222, then 0200 after the mask, so the copy gets 0644.
	if (removeReadOnly)
		mode |= ((mode & 0444) >> 1) & ~CurrentUmask();
	return mode;
}

void PrintRemoveFailure(Bool folder, int failure)
{
	char text[256];
	snprintf(text, sizeof(text), "%s failed %d %s", folder ? "rmdir" : "unlink", failure, strerror(failure));
	DebugOutput(OUTPUT_DIAGNOSTIC, text, __LINE__, __FILE__);
}

// 0 or the errno, after the diagnostic line.
int RemoveEntry(const char* path, Bool folder)
{
	// rmdir takes only empty folders, so the contents must be gone before.
	if ((folder ? rmdir(path) : unlink(path)) == 0)
		return 0;
	// Saved first, because printing the diagnostic may change errno.
	const int failure = errno;
	PrintRemoveFailure(folder, failure);
	return failure;
}

// A second try with the owner-write bit and without the immutable flag; both
// come back when it fails too. Links are removed as they are.
ErrorMarker ForceRemove(const UrlObject* url, const char* path, const struct stat& status)
{
	const Bool folder = S_ISDIR(status.st_mode);
	// status must come from lstat for this test to see links. The mode and flag changes below
	// would reach a link's target instead of the link.
	if (S_ISLNK(status.st_mode))
	{
		const int failure = RemoveEntry(path, false);
		return failure ? SystemError(url, failure) : nullptr;
	}
	const InodeFlags inodeFlags(path);
	const Bool immutable = inodeFlags.IsImmutable();
	// The flag has to go first: an immutable entry refuses both the mode change and the removal.
	if (immutable)
		if (const int failure = inodeFlags.SetImmutable(false))
			return SystemError(url, failure);
	// All twelve mode bits are kept, so the restore below also brings back the special ones.
	const mode_t mode = status.st_mode & 07777;
	int failure = fchmodat(AT_FDCWD, path, mode | S_IWUSR, 0) == 0 ? 0 : errno;
	if (!failure)
		failure = RemoveEntry(path, folder);
	if (!failure)
		return nullptr;
	// The mode is restored before the flag, since an immutable entry would refuse it. Failures
	// here are ignored in favour of the errno that stopped the removal.
	static_cast<void>(fchmodat(AT_FDCWD, path, mode, 0));
	if (immutable)
		static_cast<void>(inodeFlags.SetImmutable(true));
	return SystemError(url, failure);
}

// Writes all count bytes; 0 or the errno.
int WriteAll(int descriptor, const char* bytes, ssize_t count)
{
	// A write may take only part of the bytes, so the loop goes on with the rest. A write of 0
	// bytes ends as EIO instead of looping forever.
	while (count > 0)
	{
		const ssize_t written = write(descriptor, bytes, size_t(count));
		if (written < 0 && errno == EINTR)
			continue;
		if (written <= 0)
			return written < 0 ? errno : EIO;
		bytes += written;
		count -= written;
	}
	return 0;
}

// The bytes of the open source into the open copy: in the kernel while the
// file systems let it, else read and written in blocks from where it
// stopped, which also tells which side failed.
ErrorMarker CopyBytes(int from, int to, const UrlObject* source, const UrlObject* destination)
{
	ssize_t copied = 0;
	// The null offsets make the kernel advance both descriptors' own positions. After a failure
	// partway, the block loop therefore continues at the right place in both files.
	while ((copied = copy_file_range(from, nullptr, to, nullptr, KERNEL_COPY_REQUEST, 0)) > 0)
	{
	}
	if (copied == 0)
		return nullptr;
	char block[COPY_BLOCK_SIZE];
	for (;;)
	{
		const ssize_t count = read(from, block, sizeof(block));
		if (count < 0 && errno == EINTR)
			continue;
		if (count < 0)
			return SystemError(source, errno);
		if (count == 0)
			return nullptr;
		// A failed read names the source, a failed write the destination.
		if (const int failure = WriteAll(to, block, count))
			return SystemError(destination, failure);
	}
}

// The temporary copy beside the destination: a hidden name that cannot be
// a link, opened close-on-exec with mode 0600.
struct TemporaryCopy
{
	// The name adds two dots and six characters to the destination, 8 in all, and needs a
	// terminator; the extra 16 bytes cover that.
	char _path[PATH_CAPACITY + 16];
	int _descriptor = -1;

	Bool Create(const char* destination)
	{
		// The copy goes into the destination's folder, so that the final rename stays within one
		// folder. "/a/b.txt" gives "/a/.b.txt.XXXXXX"; a path without a slash gets a folder length
		// of 0.
		const char* slash = strrchr(destination, '/');
		const int folderLength = slash ? int(slash - destination + 1) : 0;
		const int written = snprintf(_path, sizeof(_path), "%.*s.%s.XXXXXX", folderLength, destination, destination + folderLength);
		if (written < 0 || size_t(written) >= sizeof(_path))
		{
			// The caller reads errno after a failed Create, so this path has to set it too.
			errno = ENAMETOOLONG;
			return false;
		}
		// Replaces the six X characters in _path with a unique ending and creates the file
		// exclusively.
		_descriptor = mkostemp(_path, O_CLOEXEC);
		return _descriptor >= 0;
	}

	// 0 or the errno of close.
	int Close()
	{
		// The result matters because some file systems report a failed delayed write only here.
		// The descriptor is forgotten either way, so Discard does not close it again.
		const int result = close(_descriptor);
		_descriptor = -1;
		return result == 0 ? 0 : errno;
	}

	// Valid after a successful Create, whether or not Close has run.
	void Discard()
	{
		if (_descriptor >= 0)
			close(_descriptor);
		unlink(_path);
	}
};

ErrorMarker CopyIntoPlace(const UrlObject* source, const UrlObject* destination, const char* destinationPath, int from, mode_t mode,
	Bool overwrite)
{
	TemporaryCopy copy;
	if (!copy.Create(destinationPath))
		return NamingError(destination, "Could not copy ", source, ".", errno);
	ErrorMarker error = CopyBytes(from, copy._descriptor, source, destination);
	// Set only once the contents are complete; until then the file keeps its private 0600. fchmod
	// is not narrowed by the umask, so the copy gets exactly this mode.
	if (!error && fchmod(copy._descriptor, mode) != 0)
		error = SystemError(destination, errno);
	if (!error)
		if (const int failure = copy.Close())
			error = SystemError(destination, failure);
	if (!error)
	{
		// The last step, after the close has succeeded. Without overwrite it also catches a
		// destination that appeared while the bytes were being copied.
		const int failure = RenamePath(copy._path, destinationPath, overwrite);
		if (failure == EEXIST && !overwrite)
			error = DestinationExists(destination);
		else if (failure)
			error = SystemError(destination, failure);
	}
	// After a successful rename the temporary name is gone, so there is nothing to remove.
	if (error)
		copy.Discard();
	return error;
}

// Moves one entry of a folder that is being moved: folders by their
// contents, anything else by a copy and the removal of the original.
ErrorMarker MoveEntry(const UrlObject* entry, const UrlObject* destination)
{
	if (UrlIoDetect(entry) == IODETECT::DIRECTORY)
	{
		// An existing folder of that name is an error, so contents are not merged. The call below
		// also removes the emptied original.
		if (ErrorMarker error = SysCreateDirectory(destination))
			return error;
		return SysMoveDirectoryContents(entry, destination);
	}
	if (ErrorMarker error = SysCopyFile(entry, destination, false, false))
		return error;
	// Reached only when the copy is in place, so a failure before this keeps the original.
	return SysDeleteFile(entry, false);
}

ErrorMarker MoveCurrentEntry(IoBrowseObject* iterator, const UrlObject* destination)
{
	using M = IoBrowseMethods;
	UrlObject* entry = CallObjectFunction<M::GetCurrentPathMethod>(iterator, ioBrowseInterfaceDeclaration, M::GET_CURRENT_PATH,
		static_cast<UrlObject*>(nullptr));
	if (!entry)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR);
	String* name = GetUrlName(entry);
	const Result<UrlObject*> child = AppendUrlName(destination, name);
	if (name)
		ReleaseStringRef(name);
	ErrorMarker error = child._error;
	if (!error)
		error = MoveEntry(entry, child._value);
	// Both Urls are released on success and on failure; MoveEntry must be finished with them by
	// then.
	if (child._value)
		ReleaseUrlRef(child._value);
	ReleaseUrlRef(entry);
	return error;
}

} // namespace

// Accepts Urls of any scheme that have a system path, and describes a link rather than its target.
ErrorMarker SysLinkStatus(const UrlObject* url, struct stat& status)
{
	SystemPath path;
	if (ErrorMarker error = path.Set(url, true))
		return error;
	return lstat(path.Get(), &status) == 0 ? nullptr : SystemError(url, errno);
}

ErrorMarker SysSetFileAttributes(const UrlObject* url, IOATTRIBUTES flags, IOATTRIBUTES mask)
{
	SystemPath path;
	if (ErrorMarker error = path.Set(url))
		return error;
	struct stat status{};
	if (stat(path.Get(), &status) != 0)
		return SystemError(url, errno);
	const InodeFlags inodeFlags(path.Get());
	const Bool wasImmutable = inodeFlags.IsImmutable();
	// Without LOCKED in the mask the entry keeps the immutable state it had.
	const Bool immutable = HasFlag(mask, IOATTRIBUTES::LOCKED) ? HasFlag(flags, IOATTRIBUTES::LOCKED) : wasImmutable;
	// Cleared even if it is to stay set, because chmod fails on an immutable file.
	if (wasImmutable)
		if (const int failure = inodeFlags.SetImmutable(false))
			return SystemError(url, failure);
	const mode_t mode = ApplyAttributes(status.st_mode & 07777, flags, mask);
	const int chmodFailure = chmod(path.Get(), mode) == 0 ? 0 : errno;
	// Runs even after a failed chmod, so a locked file does not end up unlocked. Where the flags
	// could not be read, asking for LOCKED returns that read's errno.
	const int flagFailure = immutable ? inodeFlags.SetImmutable(true) : 0;
	if (chmodFailure || flagFailure)
		return SystemError(url, chmodFailure ? chmodFailure : flagFailure);
	return nullptr;
}

ErrorMarker SysSetFileTime(const UrlObject* url, IOTIMEMODE mode, const UniversalDateTime& time)
{
	SystemPath path;
	if (ErrorMarker error = path.Set(url))
		return error;
	// Linux keeps no settable creation time.
	if (mode == IOTIMEMODE::CREATED)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::FUNCTION_NOT_IMPLEMENTED);
	// The first entry is the access time, the second the modification time. UTIME_OMIT leaves an
	// entry alone, so setting one does not disturb the other. Times are set in whole seconds.
	struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
	if (mode == IOTIMEMODE::ACCESSED)
		times[0] = {time_t(UniversalDateTime::GetUnixTimestamp(time)), 0};
	else if (mode == IOTIMEMODE::MODIFIED)
		times[1] = {time_t(UniversalDateTime::GetUnixTimestamp(time)), 0};
	if (utimensat(AT_FDCWD, path.Get(), times, 0) != 0)
		return SystemError(url, errno);
	return nullptr;
}

ErrorMarker SysDeleteFile(const UrlObject* url, Bool force)
{
	SystemPath path;
	if (ErrorMarker error = path.Set(url))
		return error;
	struct stat status{};
	if (lstat(path.Get(), &status) != 0)
		return SystemError(url, errno);
	// lstat reports a link to a folder as a link, so it is unlinked and its target stays.
	const int failure = RemoveEntry(path.Get(), S_ISDIR(status.st_mode));
	if (!failure)
		return nullptr;
	return force ? ForceRemove(url, path.Get(), status) : SystemError(url, failure);
}

ErrorMarker SysReserveFile(const UrlObject* url)
{
	SystemPath path;
	if (ErrorMarker error = path.Set(url))
		return error;
	// O_EXCL makes creation and the check for an existing entry one step, so of two callers only
	// one gets the name. The empty file stays behind as the reservation.
	const int descriptor = open(path.Get(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (descriptor < 0)
		return SystemError(url, errno);
	close(descriptor);
	return nullptr;
}

ErrorMarker SysCreateDirectory(const UrlObject* url)
{
	SystemPath path;
	if (ErrorMarker error = path.Set(url))
		return error;
	// Makes one level only: the parent must exist, and an existing entry is an error. The umask
	// may narrow 0755.
	return mkdir(path.Get(), 0755) == 0 ? nullptr : SystemError(url, errno);
}

ErrorMarker SysCopyFile(const UrlObject* source, const UrlObject* destination, Bool overwrite, Bool removeReadOnly)
{
	SystemPath sourcePath;
	SystemPath destinationPath;
	if (ErrorMarker error = SetBothPaths(source, sourcePath, destination, destinationPath))
		return error;
	struct stat status{};
	if (lstat(sourcePath.Get(), &status) != 0)
		return SystemError(source, errno);
	// Saves copying the bytes when the result is already known; the final rename checks again.
	if (!overwrite && Exists(destinationPath.Get()))
		return DestinationExists(destination);
	const int from = open(sourcePath.Get(), O_RDONLY | O_CLOEXEC);
	if (from < 0)
		return SystemError(source, errno);
	const ErrorMarker error =
		CopyIntoPlace(source, destination, destinationPath.Get(), from, CopyMode(status.st_mode, removeReadOnly), overwrite);
	close(from);
	return error;
}

ErrorMarker SysRenameFile(const UrlObject* source, const UrlObject* destination)
{
	return RenameOnto(source, destination, false);
}

ErrorMarker SysReplaceFile(const UrlObject* source, const UrlObject* destination)
{
	return RenameOnto(source, destination, true);
}

ErrorMarker SysMoveFile(const UrlObject* source, const UrlObject* destination)
{
	// An ordinary rename is the cheap way, but it cannot cross file systems. The steps below cover
	// that case.
	if (!SysRenameFile(source, destination))
		return nullptr;
	// Whatever the rename's error, an existing destination stays untouched.
	const IODETECT there = UrlIoDetect(destination);
	// UNKNOWN goes on, because the copy below refuses an existing destination by itself.
	if (there != IODETECT::NONEXISTENT && there != IODETECT::UNKNOWN)
		return DestinationExists(destination);
	if (UrlIoDetect(source) == IODETECT::DIRECTORY)
	{
		if (ErrorMarker error = UrlIoCreateDirectory(destination, false, nullptr))
			return error;
		return SysMoveDirectoryContents(source, destination);
	}
	if (ErrorMarker error = SysCopyFile(source, destination, false, false))
		return error;
	return SysDeleteFile(source, false);
}

ErrorMarker SysMoveDirectoryContents(const UrlObject* source, const UrlObject* destination)
{
	using M = IoBrowseMethods;
	const Result<IoBrowseObject*> listed = Url(const_cast<UrlObject*>(source)).GetBrowseIterator(GETBROWSEITERATORFLAGS::NONE);
	if (!listed._value)
		return listed._error ? listed._error : CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR);
	IoBrowseObject* iterator = listed._value;
	ErrorMarker error = nullptr;
	// Stops at the first error. Entries moved by then remain at the destination and the others at
	// the source; nothing is moved back.
	while (!error && CallObjectFunction<M::HasEntryMethod>(iterator, ioBrowseInterfaceDeclaration, M::HAS_ENTRY, Bool(false)))
	{
		error = MoveCurrentEntry(iterator, destination);
		if (!error)
			error = CallObjectFunction<M::GetNextMethod>(iterator, ioBrowseInterfaceDeclaration, M::GET_NEXT, PrivateGetNullReturnError(3));
	}
	ReleaseObjectRef(iterator);
	// The source folder is deleted only after every listed entry has moved. rmdir still refuses it
	// if something is left inside.
	return error ? error : SysDeleteFile(source, true);
}

ErrorMarker SysOpenFileInFinder(const UrlObject* url)
{
	const Result<char*> target = ConvertUrlToNSURL(url);
	if (target._error)
		return target._error;
	const int status = OpenInFileBrowser(target._value);
	FreePlatformText(target._value);
	if (status == 0)
		return nullptr;
	// Sixteen bytes hold any 32-bit int with its sign and terminator.
	char number[16];
	snprintf(number, sizeof(number), "%d", status);
	String* message = TextBuilder().Add("SysOpenFileInFinder returned with error code ").Add(number).Add(".").Take();
	const ErrorMarker error = IoError(TARVO_SOURCE_LOCATION, url, message);
	if (message)
		ReleaseStringRef(message);
	return error;
}

ErrorMarker SysGetFreeVolumeSpace(const UrlObject* url, Int& freeBytes, Int& totalBytes)
{
	SystemPath path;
	if (ErrorMarker error = path.Set(url, true))
		return error;
	struct statvfs volume{};
	if (statvfs(path.Get(), &volume) != 0)
		return SystemError(url, errno);
	// Blocks are counted in units of f_frsize: 1000 blocks of 4096 bytes give 4096000. The factors
	// are converted before multiplying so that the product is formed in Int. f_bfree includes
	// blocks reserved for privileged users. On an error both outputs stay unchanged.
	freeBytes = Int(volume.f_frsize) * Int(volume.f_bfree);
	totalBytes = Int(volume.f_frsize) * Int(volume.f_blocks);
	return nullptr;
}

ErrorMarker SysShowInOS(const UrlObject* url, IOSHOWINOSFLAGS flags)
{
	// Opening wins when both flags are given.
	if (HasFlag(flags, IOSHOWINOSFLAGS::OPEN_IN_APPLICATION))
		return SysOpenFileInFinder(url);
	if (HasFlag(flags, IOSHOWINOSFLAGS::SHOW_IN_FILE_BROWSER))
		return RevealInFileBrowser(url);
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::FUNCTION_NOT_IMPLEMENTED);
}

UrlObject* SysResolveSymbolicLink(const UrlObject* url)
{
	SystemPath path;
	// realpath resolves links in every part of the path and needs the target to exist. Every
	// failure ends as null, without an error for the caller.
	char* resolved = path.Set(url, true) ? nullptr : realpath(path.Get(), nullptr);
	if (!resolved)
		return nullptr;
	String* text = ConvertNSStringToString(resolved);
	// realpath allocated this text with malloc, so it goes to free and not to FreePlatformText.
	free(resolved);
	UrlObject* result = nullptr;
	if (text && MakeUrlWritable(&result, true) && SetUrlSystemPath(result, text) != nullptr)
	{
		// A Url whose path could not be set is dropped, so the caller gets a complete Url or null.
		ReleaseUrlRef(result);
		result = nullptr;
	}
	if (text)
		ReleaseStringRef(text);
	return result;
}

} // namespace tarvo
