// The file-system operations on real files: attributes and the immutable
// flag, times, deletion, folders, copies, renames and moves (across file
// systems by an injected EXDEV), the launcher, free space and links.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "implementation/io/iofilesystem.h"
#include "objectmodel/objectmodelfixture.h"
#include "sys_linux/filebrowser.h"
#include "sys_linux/fileplatform.h"
#include "tarvo/errorbase.h"
#include "tarvo/testkit/temporaryfolder.h"

namespace tarvo
{
namespace
{

namespace fs = std::filesystem;

// What a failure says: its message (with the Url) and its errno cause.
struct Outcome
{
	// "none" when there was no error, which the tests compare against to ask for success.
	std::string _message;
	// The errno value of the cause, or -1 both for no error and for an error without a cause, so
	// expecting -1 asserts that no errno was attached.
	Int _cause;
};

// The umask for one test, restored after it.
class UmaskScope
{
public:
	// umask() returns the mask it replaces, so one call both sets the new one and saves the old.
	explicit UmaskScope(mode_t mask) : _saved(umask(mask)) {}
	~UmaskScope() { umask(_saved); }
	// A copy would put the saved mask back a second time, perhaps over a mask set since.
	UmaskScope(const UmaskScope&) = delete;
	UmaskScope& operator=(const UmaskScope&) = delete;

private:
	mode_t _saved;
};

// Injected answers of the platform seam.
std::string crossDeviceSource;
// Makes the fake rename answer EINVAL to calls with RENAME_NOREPLACE, as a file system without
// that flag does.
Bool refuseNoReplace = false;
// The inode flags by path. They live here and not on the disk, so the kernel does not enforce a
// flag set through the fakes.
std::map<std::string, int> inodeFlags;
// A non-zero errno makes setting flags fail with it and leaves the map unchanged.
int inodeFlagFailure = 0;
// Counts failed reads too.
Int inodeFlagReads = 0;
std::vector<std::string> spawnedArguments;
// Returned as the result of the spawn itself, in the manner of posix_spawn, not through errno.
int spawnAnswer = 0;
int exitStatus = 0;

// Fails for the injected cases and hands the other calls to the kernel, so the files really move.
// The source is compared as a whole path: with P("tree") injected, P("tree/top.txt") still renames
// normally.
int FakeRename(const char* from, const char* to, unsigned int flags)
{
	if (from == crossDeviceSource || (refuseNoReplace && (flags & RENAME_NOREPLACE)))
	{
		// EXDEV wins when both injections apply. An empty crossDeviceSource matches no real path,
		// which leaves just the flag to decide.
		errno = from == crossDeviceSource ? EXDEV : EINVAL;
		return -1;
	}
	return renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

// Paths without an entry stand for a file system without inode flags.
int FakeGetFlags(const char* path, int* flags)
{
	++inodeFlagReads;
	const auto found = inodeFlags.find(path);
	if (found == inodeFlags.end())
	{
		// ENOTTY is what the kernel answers to an ioctl that the file does not support.
		errno = ENOTTY;
		return -1;
	}
	*flags = found->second;
	return 0;
}

int FakeSetFlags(const char* path, int flags)
{
	if (inodeFlagFailure)
	{
		errno = inodeFlagFailure;
		return -1;
	}
	// Also adds a path that had no entry, so a map that is still empty proves that no flags were
	// set.
	inodeFlags[path] = flags;
	return 0;
}

// Copies the arguments as strings, so the test can compare them after the call has returned. The
// child's id is set even when the answer is a failure.
int FakeSpawn(pid_t* child, const char*, char* const argv[])
{
	spawnedArguments.clear();
	for (char* const* argument = argv; *argument; ++argument)
		spawnedArguments.emplace_back(*argument);
	*child = 4242;
	return spawnAnswer;
}

// A wait status holds the exit code in its second byte: 3 becomes 0x300, which WEXITSTATUS turns
// back into 3. An id other than the one from FakeSpawn fails, so the code must wait for the child
// it started.
int FakeWait(pid_t child, int* status)
{
	*status = exitStatus << 8;
	return child == 4242 ? 0 : -1;
}

// Keeps the real functions of the platform seam in its members and puts them back at the end. The
// injected answers are globals, so they outlast a fixture and are cleared on construction.
class FileSystemTest : public initializationtest::ObjectModelFixture
{
protected:
	FileSystemTest()
	{
		crossDeviceSource.clear();
		refuseNoReplace = false;
		inodeFlags.clear();
		inodeFlagFailure = 0;
		inodeFlagReads = 0;
	}
	// Parts also restore what they inject, but a failed ASSERT leaves a part early and skips those
	// lines. This covers that case.
	~FileSystemTest() override
	{
		internal::renameEntry = _savedRename;
		internal::getInodeFlags = _savedGetFlags;
		internal::setInodeFlags = _savedSetFlags;
		internal::spawnFileBrowser = _savedSpawn;
		internal::waitForFileBrowser = _savedWait;
		internal::fileBrowserProgram = "xdg-open";
	}

	// Replaces the rename and the inode flag calls, not the launcher. Until a test fills in the
	// answers, renames go to the kernel and flag reads fail with ENOTTY.
	void InjectSeam()
	{
		internal::renameEntry = &FakeRename;
		internal::getInodeFlags = &FakeGetFlags;
		internal::setInodeFlags = &FakeSetFlags;
	}

	// A Url of the system path or, when it has a scheme, of the Url text.

	std::string P(const std::string& name) const { return _folder.Path() + "/" + name; }

	// Accepts a null marker as well as a marker that holds no error. Both count as success.
	static Outcome Describe(ErrorMarker error)
	{
		if (!error || !*error)
			return {"none", -1};
		ErrorInterface* cause = (*error)->GetCause();
		return {TakeUtf8((*error)->GetMessage()), cause ? cause->PrivateGetCode() : -1};
	}

	// Compares the whole message, so a wrong or missing Url fails as well. The checks are EXPECTs,
	// so the caller goes on after a mismatch.
	static void ExpectFailure(ErrorMarker error, const std::string& message, Int cause)
	{
		const Outcome outcome = Describe(error);
		EXPECT_EQ(outcome._message, message);
		EXPECT_EQ(outcome._cause, cause);
	}

	// lstat looks at a link itself and not at its target.
	static mode_t ModeOf(const std::string& path)
	{
		struct stat status{};
		EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
		// Drops the file type and keeps the permission bits with setuid, setgid and sticky.
		return status.st_mode & 07777;
	}

	// chmod after the write sets the exact mode, which the umask does not touch. ASSERT needs a
	// void function, and it leaves just this helper, not its caller.
	static void MakeFile(const std::string& path, const std::string& text, mode_t mode)
	{
		testkit::TemporaryFolder::Write(path, text);
		ASSERT_EQ(chmod(path.c_str(), mode), 0);
	}

	// The listing opens a descriptor of its own and counts it, so the number is useful only in
	// comparison with another call.
	static Int DescriptorCount() { return Int(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator())); }

	// Counts direct children and does not go into subfolders.
	static Int EntryCount(const std::string& folder) { return Int(std::distance(fs::directory_iterator(folder), fs::directory_iterator())); }

	void EveryCheckedFunctionRefusesOtherSchemesSourceFirst();
	void AttributesChangeOnlyTheMaskedBits();
	void TheImmutableFlagIsLiftedForTheChangeAndPutBack();
	void ARealLockedFileIsDeletedOnlyWithForce();
	void TimesChangeOneAtATime();
	void DeletionRemovesTheEntryItselfAndReportsFailures();
	void AFailedForcedDeleteRestoresModeAndFlag();
	void FoldersAreMadeWithTheUmask();
	void CopiesAreByteIdenticalAndCarryTheSourceMode();
	void CopiesNeverDamageTheDestination();
	void RenamesNeverReplace();
	void MovesRenameOrCopyAcrossFileSystems();
	void FoldersMoveAcrossFileSystems();
	void TheLauncherReportsItsStatus();
	void FreeSpaceAndResolvedLinks();
	void RecursiveDeletesNeverFollowLinks();

	// These initializers run before any injection of the fixture, so they hold the functions that
	// were installed when it was built.
	internal::RenameFunction* const _savedRename = internal::renameEntry;
	internal::GetInodeFlagsFunction* const _savedGetFlags = internal::getInodeFlags;
	internal::SetInodeFlagsFunction* const _savedSetFlags = internal::setInodeFlags;
	internal::SpawnFunction* const _savedSpawn = internal::spawnFileBrowser;
	internal::WaitFunction* const _savedWait = internal::waitForFileBrowser;
	testkit::TemporaryFolder _folder;
};

// The object model starts once per process, so one test runs the parts.
TEST_F(FileSystemTest, FileSystemOperations)
{
	// The parts share one temporary folder and the injected globals, so each must leave names and
	// functions as the later ones expect them. An ASSERT ends its own part, and the next ones
	// still run.
	EveryCheckedFunctionRefusesOtherSchemesSourceFirst();
	AttributesChangeOnlyTheMaskedBits();
	TheImmutableFlagIsLiftedForTheChangeAndPutBack();
	ARealLockedFileIsDeletedOnlyWithForce();
	TimesChangeOneAtATime();
	DeletionRemovesTheEntryItselfAndReportsFailures();
	AFailedForcedDeleteRestoresModeAndFlag();
	FoldersAreMadeWithTheUmask();
	CopiesAreByteIdenticalAndCarryTheSourceMode();
	CopiesNeverDamageTheDestination();
	RenamesNeverReplace();
	MovesRenameOrCopyAcrossFileSystems();
	TheLauncherReportsItsStatus();
	FreeSpaceAndResolvedLinks();
	// Moves P("tree") away, which frees the name for the tree that the next part builds.
	FoldersMoveAcrossFileSystems();
	RecursiveDeletesNeverFollowLinks();
}

void FileSystemTest::EveryCheckedFunctionRefusesOtherSchemesSourceFirst()
{
	const std::string file = _folder.Make("checked.txt", "keep");
	// A file that exists, so the refusals of the destination cannot come from a missing source.
	const Url local = MakeUrlRef(file);
	const Url other = MakeUrlRef("http://host/a");
	// A second foreign scheme, different from the first, so the message shows which of two bad
	// Urls was refused first.
	const Url third = MakeUrlRef("other://host/b");
	const UniversalDateTime now = UniversalDateTime::FromUnixTimestamp(1000000);
	// The calls all run here, in order, while the array is filled. The loop below just inspects
	// their errors.
	const struct
	{
		const char* _name;
		ErrorMarker _error;
		const char* _named;
	} cases[] = {
		{"attributes", SysSetFileAttributes(other.Get(), IOATTRIBUTES::NONE, IOATTRIBUTES::READONLY), "http://host/a"},
		{"time", SysSetFileTime(other.Get(), IOTIMEMODE::MODIFIED, now), "http://host/a"},
		{"delete", SysDeleteFile(other.Get(), true), "http://host/a"},
		{"folder", SysCreateDirectory(other.Get()), "http://host/a"},
		{"copy, both", SysCopyFile(other.Get(), third.Get(), true, false), "http://host/a"},
		{"copy, destination", SysCopyFile(local.Get(), third.Get(), true, false), "other://host/b"},
		{"rename, both", SysRenameFile(other.Get(), third.Get()), "http://host/a"},
		{"rename, destination", SysRenameFile(local.Get(), other.Get()), "http://host/a"},
		{"move, destination", SysMoveFile(local.Get(), other.Get()), "http://host/a"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._name);
		// A cause of -1 means that the refusal carries no errno.
		ExpectFailure(c._error, std::string("Url is not URLSCHEME_FILESYSTEM. (") + c._named + ")", -1);
	}
	// The copy, rename and move that had this file as their source left it in place.
	EXPECT_EQ(testkit::TemporaryFolder::Read(file), "keep");
}

void FileSystemTest::AttributesChangeOnlyTheMaskedBits()
{
	// Old mode, flags, mask, new mode. Bit 0x1 in the mask but not in the flags gives all three
	// write bits, 0444 to 0666. In both it takes them away, 0755 to 0555. In the fourth case the
	// owner's 6 stays while the other digits become 4 and 5. In the last, 0x8000 is not in the
	// mask and is ignored, so 0640 stays.
	const struct
	{
		mode_t _before;
		UInt32 _flags;
		UInt32 _mask;
		mode_t _after;
	} cases[] = {
		{0444, 0, 0x1, 0666},
		{0755, 0x1, 0x1, 0555},
		{0644, 0x100, 0x300, 0444},
		{0600, 0x800 | 0x4000 | 0x10000, 0x800 | 0x4000 | 0x10000 | 0x400, 0645},
		{0640, 0x8000, 0x10, 0640},
	};
	const std::string path = P("modes.txt");
	for (const auto& c : cases)
	{
		SCOPED_TRACE(::testing::Message() << std::oct << c._before << " flags " << std::hex << c._flags << " mask " << c._mask);
		MakeFile(path, "x", c._before);
		EXPECT_EQ(Describe(SysSetFileAttributes(MakeUrlRef(path).Get(), IOATTRIBUTES(c._flags), IOATTRIBUTES(c._mask)))._message, "none");
		EXPECT_EQ(ModeOf(path), c._after);
	}
	ExpectFailure(SysSetFileAttributes(MakeUrlRef(P("missing")).Get(), IOATTRIBUTES::NONE, IOATTRIBUTES::READONLY), "file://" + P("missing"),
		ENOENT);
}

void FileSystemTest::TheImmutableFlagIsLiftedForTheChangeAndPutBack()
{
	InjectSeam();
	const std::string path = P("flagged.txt");
	// The mode goes from 0444 to 0666 in all three cases. They differ in the inode flags: a lock
	// outside the mask must return, one inside it follows the flags, and FS_NODUMP_FL has to
	// survive both ways.
	const struct
	{
		const char* _name;
		int _flagsBefore;
		UInt32 _flags;
		UInt32 _mask;
		int _flagsAfter;
	} cases[] = {
		{"locked stays locked", FS_IMMUTABLE_FL | FS_NODUMP_FL, 0, 0x1, FS_IMMUTABLE_FL | FS_NODUMP_FL},
		{"unlocked by the mask", FS_IMMUTABLE_FL, 0, 0x10 | 0x1, 0},
		{"locked by the mask", FS_NODUMP_FL, 0x10, 0x10 | 0x1, FS_IMMUTABLE_FL | FS_NODUMP_FL},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._name);
		MakeFile(path, "x", 0444);
		// Replaces the whole map, so nothing from the case before is left in it.
		inodeFlags = {{path, c._flagsBefore}};
		inodeFlagReads = 0;
		EXPECT_EQ(Describe(SysSetFileAttributes(MakeUrlRef(path).Get(), IOATTRIBUTES(c._flags), IOATTRIBUTES(c._mask)))._message, "none");
		EXPECT_EQ(ModeOf(path), mode_t(0666));
		EXPECT_EQ(inodeFlags[path], c._flagsAfter);
		EXPECT_EQ(inodeFlagReads, 1) << "the flags are read once and every change starts from them";
	}

	inodeFlags.clear();
	MakeFile(path, "x", 0444);
	EXPECT_EQ(Describe(SysSetFileAttributes(MakeUrlRef(path).Get(), IOATTRIBUTES::NONE, IOATTRIBUTES::READONLY))._message, "none")
		<< "no inode flags: not locked";
	EXPECT_EQ(ModeOf(path), mode_t(0666));
	// The setter would have added an entry, so it was not called at all.
	EXPECT_TRUE(inodeFlags.empty());

	inodeFlags = {{path, FS_IMMUTABLE_FL}};
	// Lifting the flag now fails. The file is at 0666 and the call asks for read-only, so an
	// unchanged 0666 shows that the mode was not changed before the flag was lifted.
	inodeFlagFailure = EPERM;
	ExpectFailure(SysSetFileAttributes(MakeUrlRef(path).Get(), IOATTRIBUTES::READONLY, IOATTRIBUTES::READONLY), "file://" + path, EPERM);
	EXPECT_EQ(ModeOf(path), mode_t(0666)) << "nothing changes while the flag cannot be lifted";
	inodeFlagFailure = 0;
	// The fake rename stays installed here. With no source and no refusal injected it passes its
	// calls on to the kernel.
	internal::getInodeFlags = _savedGetFlags;
	internal::setInodeFlags = _savedSetFlags;
}

// The kernel's own flag: needs the capability to set it and a file system
// that keeps it.
void FileSystemTest::ARealLockedFileIsDeletedOnlyWithForce()
{
	const std::string path = _folder.Make("locked.txt", "x");
	const Url url = MakeUrlRef(path);
	// Setting the flag is itself the probe: where it fails, the part ends without a failure.
	if (Describe(SysSetFileAttributes(url.Get(), IOATTRIBUTES::LOCKED, IOATTRIBUTES::LOCKED))._message != "none")
	{
		std::printf("Locked files are not tested: the immutable flag cannot be set here (needs root and a file system with inode flags).\n");
		return;
	}
	EXPECT_TRUE(IsImmutable(path.c_str()));
	// The lock is not in this mask, so it has to be lifted for the mode change and then set again.
	ASSERT_EQ(Describe(SysSetFileAttributes(url.Get(), IOATTRIBUTES::NONE, IOATTRIBUTES::READONLY))._message, "none");
	EXPECT_TRUE(IsImmutable(path.c_str())) << "still locked after the mode change";
	EXPECT_EQ(ModeOf(path) & 0222, mode_t(0222));
	std::vector<std::string> lines;
	ErrorMarker error = nullptr;
	lines = CaptureLines([&] { error = SysDeleteFile(url.Get(), false); });
	// The kernel refuses to unlink an immutable file even for root. The forced delete below
	// succeeds on the same file.
	ExpectFailure(error, "file://" + path, EPERM);
	EXPECT_TRUE(fs::exists(path));
	EXPECT_EQ(Describe(SysDeleteFile(url.Get(), true))._message, "none");
	EXPECT_FALSE(fs::exists(path));

	// A link in a locked folder stays, and its target's mode is not touched.
	const std::string target = _folder.Make("target.txt");
	// Read-only on purpose: chmod follows links, so a forced delete that made the link writable
	// would show up as a changed mode here.
	ASSERT_EQ(chmod(target.c_str(), 0444), 0);
	fs::create_directory(P("frozen"));
	fs::create_symlink(target, P("frozen/link"));
	// An immutable folder lets no entry be removed. Force does not extend to the parent folder, so
	// the delete below must fail.
	ASSERT_EQ(Describe(SysSetFileAttributes(MakeUrlRef(P("frozen")).Get(), IOATTRIBUTES::LOCKED, IOATTRIBUTES::LOCKED))._message, "none");
	lines = CaptureLines([&] { error = SysDeleteFile(MakeUrlRef(P("frozen/link")).Get(), true); });
	ExpectFailure(error, "file://" + P("frozen/link"), EPERM);
	EXPECT_TRUE(fs::is_symlink(P("frozen/link")));
	EXPECT_EQ(ModeOf(target), mode_t(0444));
	// Unlocks the folder again, since its entries could not be removed otherwise.
	EXPECT_EQ(Describe(SysSetFileAttributes(MakeUrlRef(P("frozen")).Get(), IOATTRIBUTES::NONE, IOATTRIBUTES::LOCKED))._message, "none");
	// The next part makes a target.txt of its own, so the read-only one is cleared away.
	fs::remove(target);
}

void FileSystemTest::TimesChangeOneAtATime()
{
	const std::string path = _folder.Make("times.txt");
	// utimensat takes the access time first and the modification time second.
	const struct timespec start[2] = {{1000000, 0}, {2000000, 0}};
	const struct
	{
		IOTIMEMODE _mode;
		time_t _accessed;
		time_t _modified;
	} cases[] = {{IOTIMEMODE::MODIFIED, 1000000, 3000000}, {IOTIMEMODE::ACCESSED, 3000000, 2000000}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(Int(c._mode));
		// Resets both times for each case. Setting the modification time to 3000000 must leave the
		// access time at 1000000, and the other way round the modification time stays at 2000000.
		ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), start, 0), 0);
		EXPECT_EQ(Describe(SysSetFileTime(MakeUrlRef(path).Get(), c._mode, UniversalDateTime::FromUnixTimestamp(3000000)))._message, "none");
		struct stat status{};
		ASSERT_EQ(stat(path.c_str(), &status), 0);
		EXPECT_EQ(status.st_atim.tv_sec, c._accessed);
		EXPECT_EQ(status.st_mtim.tv_sec, c._modified);
	}
	// Linux has no call that sets a file's creation time, so this mode gives its own kind of
	// error.
	EXPECT_TRUE(IsErrorOf(SysSetFileTime(MakeUrlRef(path).Get(), IOTIMEMODE::CREATED, UniversalDateTime::FromUnixTimestamp(5)), functionNotImplementedErrorInterfaceDeclaration));
	ExpectFailure(SysSetFileTime(MakeUrlRef(P("missing")).Get(), IOTIMEMODE::MODIFIED, UniversalDateTime::FromUnixTimestamp(5)),
		"file://" + P("missing"), ENOENT);
}

void FileSystemTest::DeletionRemovesTheEntryItselfAndReportsFailures()
{
	const std::string target = _folder.Make("target.txt", "kept");
	ASSERT_EQ(chmod(target.c_str(), 0444), 0);
	fs::create_symlink(target, P("link"));
	fs::create_directory(P("empty"));
	const std::string file = _folder.Make("plain.txt");
	for (const std::string& path : {P("link"), P("empty"), file})
	{
		SCOPED_TRACE(path);
		EXPECT_EQ(Describe(SysDeleteFile(MakeUrlRef(path).Get(), false))._message, "none");
		// symlink_status looks at the entry itself. A plain exists() follows links, so it would
		// report a link as gone if its target had been deleted instead.
		EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
	}
	EXPECT_EQ(testkit::TemporaryFolder::Read(target), "kept");
	EXPECT_EQ(ModeOf(target), mode_t(0444));

	_folder.Make("full/inner.txt");
	ErrorMarker error = nullptr;
	const std::vector<std::string> lines = CaptureLines([&] { error = SysDeleteFile(MakeUrlRef(P("full")).Get(), false); });
	ExpectFailure(error, "file://" + P("full"), ENOTEMPTY);
	// 39 is ENOTEMPTY on Linux. The log names the call that failed, which the error's message does
	// not.
	EXPECT_TRUE(initializationtest::AnyContains(lines, "rmdir failed 39 Directory not empty")) << ::testing::PrintToString(lines);
	// Force does not turn a missing file into a success.
	ExpectFailure(SysDeleteFile(MakeUrlRef(P("missing")).Get(), true), "file://" + P("missing"), ENOENT);
}

void FileSystemTest::AFailedForcedDeleteRestoresModeAndFlag()
{
	InjectSeam();
	_folder.Make("guarded/inner.txt");
	const std::string folder = P("guarded");
	// Read-only and, in the fake, immutable, but also not empty: force can deal with the first two
	// and still not remove the folder.
	ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
	inodeFlags = {{folder, FS_IMMUTABLE_FL}};
	ErrorMarker error = nullptr;
	inodeFlagReads = 0;
	const std::vector<std::string> lines = CaptureLines([&] { error = SysDeleteFile(MakeUrlRef(folder).Get(), true); });
	ExpectFailure(error, "file://" + folder, ENOTEMPTY);
	EXPECT_EQ(inodeFlagReads, 1);
	// Two failures in the log show that the delete was tried again after the first one.
	EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.find("rmdir failed 39") != std::string::npos; }), 2);
	EXPECT_EQ(ModeOf(folder), mode_t(0555)) << "the old mode comes back";
	EXPECT_EQ(inodeFlags[folder], FS_IMMUTABLE_FL) << "the flag comes back";
	// Without write permission on the folder, its inner file could not be removed by an ordinary
	// user.
	ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
	internal::getInodeFlags = _savedGetFlags;
	internal::setInodeFlags = _savedSetFlags;
}

void FileSystemTest::FoldersAreMadeWithTheUmask()
{
	const UmaskScope mask(027);
	EXPECT_EQ(Describe(SysCreateDirectory(MakeUrlRef(P("made")).Get()))._message, "none");
	// 0777 without the bits of 027 gives 0750.
	EXPECT_EQ(ModeOf(P("made")), mode_t(0750));
	// A folder that is already there is a failure, and so is a missing parent: parents are not
	// made along the way.
	ExpectFailure(SysCreateDirectory(MakeUrlRef(P("made")).Get()), "file://" + P("made"), EEXIST);
	ExpectFailure(SysCreateDirectory(MakeUrlRef(P("no/parent")).Get()), "file://" + P("no/parent"), ENOENT);
}

void FileSystemTest::CopiesAreByteIdenticalAndCarryTheSourceMode()
{
	// Compared at the end, after all the copies, to find a descriptor left open.
	const Int descriptors = DescriptorCount();
	// From another file system the kernel's copy is refused and the blocks
	// are read and written.
	char otherPattern[] = "/dev/shm/tarvo-test-XXXXXX";
	// mkdtemp fills in the array and returns a pointer to it, or null where the folder cannot be
	// made. Then just the first source is tested.
	const char* other = mkdtemp(otherPattern);
	std::vector<std::string> sources{P("sized.bin")};
	if (other)
		sources.push_back(std::string(other) + "/sized.bin");
	for (const std::string& source : sources)
		for (const Int size : {0, 1, 16383, 16384, 16385, 3 * 16384 + 7})
		{
			SCOPED_TRACE(source + " " + std::to_string(size));
			std::string bytes(size_t(size), '\0');
			// The part i * 7 repeats every 256 bytes, so alone it would make all blocks of 16384
			// equal. i / 251 shifts them: the blocks start with 0, 65 and 130, and a repeated or
			// swapped block is noticed.
			for (Int i = 0; i < size; ++i)
				bytes[size_t(i)] = char((i * 7 + i / 251) & 0xFF);
			testkit::TemporaryFolder::Write(source, bytes);
			// Overwrites the copy of the previous size. When the second source starts again at 0
			// bytes, the copy there has 49159, so an old tail would be seen.
			EXPECT_EQ(Describe(SysCopyFile(MakeUrlRef(source).Get(), MakeUrlRef(P("sized.copy")).Get(), true, false))._message, "none");
			EXPECT_EQ(testkit::TemporaryFolder::Read(P("sized.copy")), bytes);
		}
	if (other)
		fs::remove_all(other);
	// Removing read-only adds the write bits that the umask allows: with 022 that is 0200, so 0444
	// becomes 0644, and with 002 it is 0220, so 0440 becomes 0660. Without it the source's mode is
	// kept whole, even 0604 under a umask of 077.
	const struct
	{
		mode_t _source;
		Bool _removeReadOnly;
		mode_t _umask;
		mode_t _copy;
	} modes[] = {
		{0444, false, 022, 0444},
		{0444, true, 022, 0644},
		{0444, true, 0, 0666},
		{0440, true, 002, 0660},
		{0751, true, 022, 0751},
		{0604, false, 077, 0604},
	};
	for (const auto& c : modes)
	{
		SCOPED_TRACE(::testing::Message() << std::oct << c._source << " umask " << c._umask << " remove read-only " << c._removeReadOnly);
		const UmaskScope mask(c._umask);
		MakeFile(P("moded.txt"), "m", c._source);
		// The copy below may not overwrite, so the one from the case before has to go.
		fs::remove(P("moded.copy"));
		EXPECT_EQ(Describe(SysCopyFile(MakeUrlRef(P("moded.txt")).Get(), MakeUrlRef(P("moded.copy")).Get(), false, c._removeReadOnly))._message, "none");
		EXPECT_EQ(ModeOf(P("moded.copy")), c._copy);
	}
	EXPECT_EQ(DescriptorCount(), descriptors);
}

void FileSystemTest::CopiesNeverDamageTheDestination()
{
	const std::string source = _folder.Make("copies/source.txt", "new");
	const std::string destination = _folder.Make("copies/destination.txt", "old");
	const Url from = MakeUrlRef(source);
	const Url to = MakeUrlRef(destination);
	ExpectFailure(SysCopyFile(from.Get(), to.Get(), false, false), "Destination file already exists. (file://" + destination + ")", -1);
	EXPECT_EQ(testkit::TemporaryFolder::Read(destination), "old");
	EXPECT_EQ(Describe(SysCopyFile(from.Get(), to.Get(), true, false))._message, "none");
	EXPECT_EQ(testkit::TemporaryFolder::Read(destination), "new");

	// The link is replaced, never written through.
	const std::string elsewhere = _folder.Make("elsewhere.txt", "untouched");
	fs::create_symlink(elsewhere, P("copies/link"));
	EXPECT_EQ(Describe(SysCopyFile(from.Get(), MakeUrlRef(P("copies/link")).Get(), true, false))._message, "none");
	EXPECT_FALSE(fs::is_symlink(P("copies/link")));
	EXPECT_EQ(testkit::TemporaryFolder::Read(P("copies/link")), "new");
	EXPECT_EQ(testkit::TemporaryFolder::Read(elsewhere), "untouched");

	// A source that cannot be read leaves the earlier destination as it was.
	fs::create_directory(P("copies/folder"));
	// A folder can be opened for reading, but reading its bytes fails with EISDIR.
	ExpectFailure(SysCopyFile(MakeUrlRef(P("copies/folder")).Get(), to.Get(), true, false), "file://" + P("copies/folder"), EISDIR);
	EXPECT_EQ(testkit::TemporaryFolder::Read(destination), "new");
	// The four are source.txt, destination.txt, the former link and the folder.
	EXPECT_EQ(EntryCount(P("copies")), 4) << "no partial copy is left behind";

	// A failure on the destination's side names both files, while one on the source's side, as
	// below, names the source alone.
	ExpectFailure(SysCopyFile(from.Get(), MakeUrlRef(P("nowhere/copy.txt")).Get(), false, false),
		"Could not copy file://" + source + ". (file://" + P("nowhere/copy.txt") + ")", ENOENT);
	ExpectFailure(SysCopyFile(MakeUrlRef(P("missing")).Get(), to.Get(), true, false), "file://" + P("missing"), ENOENT);
	EXPECT_EQ(testkit::TemporaryFolder::Read(destination), "new");
}

void FileSystemTest::RenamesNeverReplace()
{
	InjectSeam();
	// The second round makes the kernel's own check unavailable. The results must be the same,
	// down to the message.
	for (const Bool refused : {false, true})
	{
		SCOPED_TRACE(refused ? "the file system refuses RENAME_NOREPLACE" : "RENAME_NOREPLACE");
		refuseNoReplace = refused;
		const std::string source = _folder.Make("rename/a.txt", "a");
		const std::string taken = _folder.Make("rename/b.txt", "b");
		ExpectFailure(SysRenameFile(MakeUrlRef(source).Get(), MakeUrlRef(taken).Get()), "Destination file already exists. (file://" + taken + ")", -1);
		EXPECT_EQ(testkit::TemporaryFolder::Read(source), "a");
		EXPECT_EQ(testkit::TemporaryFolder::Read(taken), "b");
		EXPECT_EQ(Describe(SysRenameFile(MakeUrlRef(source).Get(), MakeUrlRef(P("rename/c.txt")).Get()))._message, "none");
		EXPECT_FALSE(fs::exists(source));
		EXPECT_EQ(testkit::TemporaryFolder::Read(P("rename/c.txt")), "a");
		// The next round uses the same names, and a c.txt left behind would block its rename.
		fs::remove_all(P("rename"));
	}
	refuseNoReplace = false;
	ExpectFailure(SysRenameFile(MakeUrlRef(P("missing")).Get(), MakeUrlRef(P("other")).Get()),
		"Rename of file://" + P("missing") + " failed. (file://" + P("other") + ")", ENOENT);
	internal::renameEntry = _savedRename;
}

void FileSystemTest::MovesRenameOrCopyAcrossFileSystems()
{
	const std::string source = _folder.Make("move/a.txt", "moved");
	struct stat before{};
	ASSERT_EQ(stat(source.c_str(), &before), 0);
	EXPECT_EQ(Describe(SysMoveFile(MakeUrlRef(source).Get(), MakeUrlRef(P("move/b.txt")).Get()))._message, "none");
	struct stat after{};
	ASSERT_EQ(stat(P("move/b.txt").c_str(), &after), 0);
	// A rename keeps the inode, while a copy made beside the existing source would have another.
	EXPECT_EQ(after.st_ino, before.st_ino) << "a rename within one file system";

	InjectSeam();
	// From here a rename of this path fails with EXDEV, so the move has to copy the file and
	// delete the source.
	crossDeviceSource = P("move/b.txt");
	ASSERT_EQ(chmod(crossDeviceSource.c_str(), 0640), 0);
	EXPECT_EQ(Describe(SysMoveFile(MakeUrlRef(crossDeviceSource).Get(), MakeUrlRef(P("move/c.txt")).Get()))._message, "none");
	EXPECT_FALSE(fs::exists(crossDeviceSource));
	EXPECT_EQ(testkit::TemporaryFolder::Read(P("move/c.txt")), "moved");
	EXPECT_EQ(ModeOf(P("move/c.txt")), mode_t(0640));

	crossDeviceSource = P("move/c.txt");
	const std::string taken = _folder.Make("move/taken.txt", "taken");
	// The fake answers EXDEV before the kernel could notice the taken name, so the refusal must
	// come from the copying side. The source must not be deleted after it.
	ExpectFailure(SysMoveFile(MakeUrlRef(crossDeviceSource).Get(), MakeUrlRef(taken).Get()), "Destination file already exists. (file://" + taken + ")", -1);
	EXPECT_EQ(testkit::TemporaryFolder::Read(crossDeviceSource), "moved");
	EXPECT_EQ(testkit::TemporaryFolder::Read(taken), "taken");
	internal::renameEntry = _savedRename;
}

void FileSystemTest::FoldersMoveAcrossFileSystems()
{
	_folder.Make("tree/top.txt", "top");
	_folder.Make("tree/sub/deep.txt", "deep");
	// An empty folder, which would be lost if just the files were carried over.
	fs::create_directories(P("tree/sub/empty"));
	ASSERT_EQ(chmod(P("tree/top.txt").c_str(), 0600), 0);
	InjectSeam();
	// Just the top folder's rename is refused. Paths below it do not match.
	crossDeviceSource = P("tree");
	EXPECT_EQ(Describe(SysMoveFile(MakeUrlRef(P("tree")).Get(), MakeUrlRef(P("moved")).Get()))._message, "none");
	EXPECT_FALSE(fs::exists(P("tree")));
	EXPECT_EQ(testkit::TemporaryFolder::Read(P("moved/top.txt")), "top");
	EXPECT_EQ(testkit::TemporaryFolder::Read(P("moved/sub/deep.txt")), "deep");
	EXPECT_TRUE(fs::is_directory(P("moved/sub/empty")));
	EXPECT_EQ(ModeOf(P("moved/top.txt")), mode_t(0600));
	internal::renameEntry = _savedRename;
}

void FileSystemTest::TheLauncherReportsItsStatus()
{
	internal::spawnFileBrowser = &FakeSpawn;
	internal::waitForFileBrowser = &FakeWait;
	// Both are replaced together, since FakeWait accepts just the id that FakeSpawn hands out.
	const std::string odd = _folder.Make("a b;$(touch x).txt");
	// A failed start and a failed program share one text: the code is the spawn's answer, 2 for
	// ENOENT, or else the exit status, here 3.
	const struct
	{
		int _spawnAnswer;
		int _exitStatus;
		const char* _message;
	} cases[] = {{0, 0, "none"}, {0, 3, "SysOpenFileInFinder returned with error code 3. (file://"},
		{ENOENT, 0, "SysOpenFileInFinder returned with error code 2. (file://"}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._message);
		spawnAnswer = c._spawnAnswer;
		exitStatus = c._exitStatus;
		const std::string message = Describe(SysOpenFileInFinder(MakeUrlRef(odd).Get()))._message;
		// The failure texts in the table stop before the path, which is added here with the
		// closing bracket.
		EXPECT_EQ(message, c._spawnAnswer || c._exitStatus ? c._message + odd + ")" : c._message);
		// A shell would split this name at the space and run the part in $( ). It must arrive
		// unchanged, right after the program's name.
		EXPECT_EQ(spawnedArguments, (std::vector<std::string>{"xdg-open", odd})) << "one literal argument";
	}
	// The fixture's constructor does not reset these two.
	spawnAnswer = 0;
	exitStatus = 0;
	internal::spawnFileBrowser = _savedSpawn;
	internal::waitForFileBrowser = _savedWait;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
	// Real launchers in the plain tree only: their exit status is the answer.
	internal::fileBrowserProgram = "true";
	EXPECT_EQ(Describe(SysOpenFileInFinder(MakeUrlRef(odd).Get()))._message, "none");
	internal::fileBrowserProgram = "false";
	ExpectFailure(SysOpenFileInFinder(MakeUrlRef(odd).Get()), "SysOpenFileInFinder returned with error code 1. (file://" + odd + ")", -1);
	internal::fileBrowserProgram = "xdg-open";
#endif
}

void FileSystemTest::FreeSpaceAndResolvedLinks()
{
	// Start values that the checks below would reject if the call did not fill them in.
	Int freeBytes = -1;
	Int totalBytes = -1;
	ASSERT_EQ(Describe(SysGetFreeVolumeSpace(MakeUrlRef(_folder.Path()).Get(), freeBytes, totalBytes))._message, "none");
	struct statvfs volume{};
	ASSERT_EQ(statvfs(_folder.Path().c_str(), &volume), 0);
	// f_blocks is counted in units of f_frsize, not of f_bsize. The free space gets just a range,
	// since other processes may change it between the two calls.
	EXPECT_EQ(totalBytes, Int(volume.f_frsize) * Int(volume.f_blocks));
	EXPECT_GT(freeBytes, 0);
	EXPECT_LE(freeBytes, totalBytes);
	ExpectFailure(SysGetFreeVolumeSpace(MakeUrlRef(P("missing")).Get(), freeBytes, totalBytes), "file://" + P("missing"), ENOENT);

	fs::create_directories(P("real/inner"));
	fs::create_directory_symlink(P("real"), P("alias"));
	// The link is in the middle of the path, not at its end, and must still be resolved.
	UrlObject* resolved = SysResolveSymbolicLink(MakeUrlRef(P("alias/inner")).Get());
	ASSERT_NE(resolved, nullptr);
	EXPECT_EQ(CompareUrls(resolved, MakeUrlRef(P("real/inner")).Get(), 1), 0);
	// The caller owns the returned reference and releases it.
	ReleaseUrlRef(resolved);
	// A path that does not exist gives null, not an error.
	EXPECT_EQ(SysResolveSymbolicLink(MakeUrlRef(P("alias/missing")).Get()), nullptr);
}

void FileSystemTest::RecursiveDeletesNeverFollowLinks()
{
	fs::create_directories(P("tree/sub"));
	testkit::TemporaryFolder::Write(P("tree/file"), "f");
	testkit::TemporaryFolder::Write(P("tree/sub/one"), "1");
	testkit::TemporaryFolder::Write(P("tree/sub/two"), "2");
	fs::create_directories(P("outside"));
	testkit::TemporaryFolder::Write(P("outside/kept"), "k");
	// The one way from the tree to the outside folder. A delete that followed it would remove
	// "kept".
	fs::create_directory_symlink(P("outside"), P("tree/link"));
	EXPECT_EQ(Describe(MakeUrlRef(P("tree")).IoDelete(false, true))._message, "none");
	EXPECT_FALSE(fs::exists(fs::symlink_status(P("tree"))));
	EXPECT_EQ(testkit::TemporaryFolder::Read(P("outside/kept")), "k") << "the link's target and its contents stay";

	// A link at the top is deleted itself, as a file is.
	fs::create_directory_symlink(P("outside"), P("toplink"));
	// Detected as a link although its target is a folder, so the delete below must not treat it as
	// one.
	ASSERT_EQ(MakeUrlRef(P("toplink")).IoDetect(), IODETECT::LINK);
	EXPECT_EQ(Describe(MakeUrlRef(P("toplink")).IoDelete(false, true))._message, "none");
	EXPECT_FALSE(fs::exists(fs::symlink_status(P("toplink"))));
	EXPECT_EQ(testkit::TemporaryFolder::Read(P("outside/kept")), "k");
	EXPECT_EQ(Describe(MakeUrlRef(P("outside/kept")).IoDelete(false, true))._message, "none");
	// The same call on a plain file removes just that file and leaves its folder.
	EXPECT_TRUE(fs::is_empty(P("outside")));
}

} // namespace
} // namespace tarvo
