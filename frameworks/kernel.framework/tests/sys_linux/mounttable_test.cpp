// The mount table as the volume list reads it: the fields of one line, the
// mounts that are volumes, the names from the label links, and whole tables
// from the fixtures in mountfixtures (a container's table and a sorted one,
// with a folder of label links).
#include <gtest/gtest.h>

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "sys_linux/mounttable.h"
#include "tarvo/testkit/temporaryfolder.h"
#include "tarvo/testkit/testprogrampath.h"

namespace tarvo
{
namespace
{

using Volumes = std::vector<std::pair<std::string, std::string>>;

// Points the reader's global paths and size limit at test data; the destructor restores all three,
// so a test may change them freely.
class MountTableTest : public ::testing::Test
{
protected:
	~MountTableTest() override
	{
		internal::mountInfoPath = _savedTable;
		internal::diskLabelFolder = _savedLabels;
		internal::mountTableLimit = _savedLimit;
	}

	static std::string Fixture(const std::string& name) { return std::string(TARVO_MOUNT_FIXTURES) + "/" + name; }

	// Path and name of every volume; the result of the read in _result.
	Volumes Read(const std::string& table, const std::string& labels)
	{
		// The globals take the addresses of the caller's strings and copy nothing, so they are
		// good only while those strings live. Each read sets both anew.
		internal::mountInfoPath = table.c_str();
		internal::diskLabelFolder = labels.c_str();
		MountedVolumes volumes;
		_result = volumes.Read();
		Volumes read;
		for (Int i = 0; i < volumes.GetCount(); ++i)
			read.emplace_back(volumes.GetPath(i), volumes.GetName(i));
		return read;
	}

	// Saved when the fixture is built, before a test can change them.
	const char* const _savedTable = internal::mountInfoPath;
	const char* const _savedLabels = internal::diskLabelFolder;
	const Int _savedLimit = internal::mountTableLimit;
	MountedVolumes::RESULT _result = MountedVolumes::RESULT::OK;
	testkit::TemporaryFolder _folder;
};

TEST_F(MountTableTest, LinesGiveMountPointFileSystemAndSourceWithEscapesDecoded)
{
	// The number of fields between the mount options and the "-" varies, here none, one or two, so
	// the separator has to be searched for. The octal escapes \040, \011, \012 and \134 stand for
	// space, tab, line feed and backslash. Two spaces in a row give an empty source, which is
	// accepted, while a line that ends after the file system is not.
	const struct
	{
		const char* _line;
		Bool _parsed;
		const char* _mountPoint;
		const char* _fileSystem;
		const char* _source;
	} cases[] = {
		{"29 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro", true, "/", "ext4", "/dev/sda2"},
		{"36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 propagate_from:2 - ext3 /dev/root rw", true, "/mnt2", "ext3", "/dev/root"},
		{"40 29 0:40 / /x rw - tmpfs tmpfs", true, "/x", "tmpfs", "tmpfs"},
		{"41 29 8:3 / /a\\040b\\011c\\012d\\134e rw - ext4 /dev/my\\040disk rw", true, "/a b\tc\nd\\e", "ext4", "/dev/my disk"},
		// Other backslash sequences are the bytes themselves.
		{"42 29 8:3 / /a\\101\\04 rw - ext4 /dev/sda3 rw", true, "/a\\101\\04", "ext4", "/dev/sda3"},
		{"43 29 8:3 / /empty rw - ext4  rw", true, "/empty", "ext4", ""},
		{"44 29 8:3 / /nosource rw - ext4", false, nullptr, nullptr, nullptr},
		{"45 29 8:3 / /noseparator rw shared:1 ext4 /dev/sda3 rw", false, nullptr, nullptr, nullptr},
		{"46 29 8:3 / relative rw - ext4 /dev/sda3 rw", false, nullptr, nullptr, nullptr},
		{"47 29 8:3 /", false, nullptr, nullptr, nullptr},
		{"", false, nullptr, nullptr, nullptr},
		{"\\040 1 2 3 \\040/x y - z w", false, nullptr, nullptr, nullptr},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._line);
		// A fresh writable copy for every case: the parser works in the buffer it is given and the
		// fields point into it, so it must outlive them.
		std::string line = c._line;
		MountInfoLine fields{};
		ASSERT_EQ(ParseMountInfoLine(line.data(), fields), c._parsed);
		if (!c._parsed)
			continue;
		EXPECT_STREQ(fields._mountPoint, c._mountPoint);
		EXPECT_STREQ(fields._fileSystem, c._fileSystem);
		EXPECT_STREQ(fields._source, c._source);
	}
}

TEST_F(MountTableTest, PseudoFileSystemsAndSystemFoldersAreNoVolumes)
{
	// Either the type or the mount point can rule a mount out. Folders match by whole names:
	// "/procedures" is not below "/proc", and "/run/mediax" does not profit from the exception for
	// "/run/media". The 0xFF byte is not valid UTF-8, so that mount is left out, while the
	// two-byte letters in the last case pass.
	const struct
	{
		const char* _fileSystem;
		const char* _mountPoint;
		Bool _volume;
	} cases[] = {
		{"ext4", "/", true},
		{"overlay", "/", true},
		{"tmpfs", "/tmp", true},
		{"fuse.sshfs", "/home/u/remote", true},
		{"proc", "/mnt/proc", false},
		{"sysfs", "/mnt/s", false},
		{"cgroup", "/mnt/c", false},
		{"cgroup2", "/mnt/c2", false},
		{"devpts", "/mnt/d", false},
		{"devtmpfs", "/mnt/d", false},
		{"securityfs", "/mnt/x", false},
		{"debugfs", "/mnt/x", false},
		{"tracefs", "/mnt/x", false},
		{"mqueue", "/mnt/x", false},
		{"bpf", "/mnt/x", false},
		{"autofs", "/mnt/x", false},
		{"fusectl", "/mnt/x", false},
		{"configfs", "/mnt/x", false},
		{"binfmt_misc", "/mnt/x", false},
		{"pstore", "/mnt/x", false},
		{"hugetlbfs", "/mnt/x", false},
		{"efivarfs", "/mnt/x", false},
		{"nsfs", "/mnt/x", false},
		{"ext4", "/proc", false},
		{"ext4", "/sys/kernel/x", false},
		{"tmpfs", "/dev/shm", false},
		{"tmpfs", "/run", false},
		{"tmpfs", "/run/user/1000", false},
		{"vfat", "/run/media", true},
		{"vfat", "/run/media/u/USB", true},
		{"ext4", "/procedures", true},
		{"ext4", "/devices", true},
		{"ext4", "/running", true},
		{"ext4", "/run/mediax", false},
		{"ext4", "/mnt/r\xffw", false},
		{"ext4", "/mnt/\xc3\xa9t\xc3\xa9", true},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(std::string(c._fileSystem) + " " + c._mountPoint);
		// The source is the same in all cases, so the answer depends on the type and the mount
		// point.
		EXPECT_EQ(IsVolumeMount({c._mountPoint, c._fileSystem, "/dev/x"}), c._volume);
	}
}

TEST_F(MountTableTest, PathsAreNormalizedByTheirNames)
{
	// Works on the text alone. In "/dev/disk/by-label/../../sdb1" the two ".." remove by-label and
	// disk, leaving "/dev/sdb1"; at the root ".." has no effect. Names that merely begin with
	// dots, such as "..b", stay. A relative or empty path has no normal form.
	const struct
	{
		const char* _path;
		const char* _normalized;
	} cases[] = {
		{"/", "/"},
		{"/dev/sda1", "/dev/sda1"},
		{"//dev///sda1/", "/dev/sda1"},
		{"/dev/disk/by-label/../../sdb1", "/dev/sdb1"},
		{"/dev/./x/.", "/dev/x"},
		{"/../..", "/"},
		{"/a/..b/.c", "/a/..b/.c"},
		{"dev/sda1", nullptr},
		{"", nullptr},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._path);
		char normalized[PATH_MAX];
		ASSERT_EQ(NormalizePathText(c._path, normalized, PATH_MAX), c._normalized != nullptr);
		if (c._normalized)
		{
			EXPECT_STREQ(normalized, c._normalized);
		}
	}
	char small[5];
	// The input is longer than the buffer, but "/abc" with its NUL takes exactly 5 bytes before
	// ".." removes it again. "/abcd" would need 6.
	EXPECT_TRUE(NormalizePathText("/abc/..", small, 5));
	EXPECT_STREQ(small, "/");
	EXPECT_FALSE(NormalizePathText("/abcd", small, 5)) << "no room for the NUL";
}

TEST_F(MountTableTest, VolumesAreSortedByTheBytesOfTheirPaths)
{
	// The label folder does not exist, which is no error: the names fall back to the last part of
	// each path, and the root keeps "/".
	EXPECT_EQ(Read(Fixture("sorted.mountinfo"), _folder.Path() + "/missing"),
		(Volumes{{"/", "/"}, {"/boot", "boot"}, {"/media/b c", "b c"}, {"/srv", "srv"}}));
	EXPECT_EQ(_result, MountedVolumes::RESULT::OK);
}

TEST_F(MountTableTest, AContainerTableListsItsVolumesOnceWithTheirLabels)
{
	// DATA and PLAIN differ from the last parts of their paths, so they come from the label links;
	// names such as "hosts" and "nfs" are the fallback.
	const Volumes expected{
		{"/", "/"},
		{"/data/tab\tand\nline\\end", "DATA"},
		{"/etc/hosts", "hosts"},
		{"/media/plain", "PLAIN"},
		// The tmpfs mounted over the ext4 one; the proc over /mnt/stacked hides it.
		{"/mnt/over", "over"},
		{"/run/media/user/USB KEY", "USB KEY"},
		{"/srv/nfs", "nfs"},
		{"/tmp", "tmp"},
	};
	EXPECT_EQ(Read(Fixture("container.mountinfo"), Fixture("by-label")), expected);
	EXPECT_EQ(_result, MountedVolumes::RESULT::OK);
}

TEST_F(MountTableTest, LabelLinksResolveRelativeToTheirFolder)
{
	const std::string root = _folder.Path();
	// The one device that exists. The BACKUP link reaches it by "../../vdb1" from by-label, and
	// the table reaches it through the alias link, so the two match only after both are resolved.
	const std::string device = _folder.Make("dev/vdb1", "");
	std::filesystem::create_directories(root + "/dev/disk/by-label");
	std::filesystem::create_symlink("../../vdb1", root + "/dev/disk/by-label/BACKUP");
	std::filesystem::create_symlink("../../vdc1", root + "/dev/disk/by-label/GONE");
	std::filesystem::create_symlink(device, root + "/dev/alias");
	const std::string table = _folder.Make("mountinfo",
		"1 0 8:1 / /backup rw - ext4 " + root + "/dev/alias rw\n"
		"2 0 8:2 / /gone rw - ext4 " + root + "/dev//vdc1 rw\n"
		"3 0 8:3 / /plain rw - ext4 " + root + "/dev/vdd1 rw\n");
	// vdc1 does not exist and cannot be resolved, so the link and the table's "/dev//vdc1" are
	// compared after normalising their text. No link leads to vdd1, so "plain" is the name of its
	// folder.
	EXPECT_EQ(Read(table, root + "/dev/disk/by-label"), (Volumes{{"/backup", "BACKUP"}, {"/gone", "GONE"}, {"/plain", "plain"}}))
		<< "a link to an existing device by its resolved path, a dangling one by its names";
}

TEST_F(MountTableTest, OverlongLinesArePassedOverAndOversizedTablesRefused)
{
	// The mount point alone is one character longer than the line limit, so the line is passed
	// over and the reading goes on at the next one.
	const std::string longPoint = "/" + std::string(size_t(internal::MOUNT_LINE_LIMIT), 'x');
	const std::string table = _folder.Make("long",
		"1 0 8:1 / " + longPoint + " rw - ext4 /dev/a rw\n2 0 8:2 / /kept rw - ext4 /dev/b rw\n3 0 8:3 / /last rw - ext4 /dev/c rw");
	EXPECT_EQ(Read(table, "/nonexistent"), (Volumes{{"/kept", "kept"}, {"/last", "last"}})) << "the last line needs no line end";
	EXPECT_EQ(_result, MountedVolumes::RESULT::OK);

	// A table of exactly the limit, one overlong line and then a volume, is
	// read; one byte more is refused.
	EXPECT_EQ(internal::mountTableLimit, 16 * 1024 * 1024);
	// A small limit keeps the files of this test small; the fixture restores the real one.
	internal::mountTableLimit = 200 * 1024;
	const std::string line = "2 0 8:2 / /kept rw - ext4 /dev/b rw\n";
	// The limit is 204800 bytes: 204763 times 'x', a line end and the 36 bytes of the volume's
	// line.
	const std::string atLimit = std::string(size_t(internal::mountTableLimit) - line.size() - 1, 'x') + "\n" + line;
	EXPECT_EQ(Read(_folder.Make("limit", atLimit), "/nonexistent"), (Volumes{{"/kept", "kept"}}));
	EXPECT_EQ(_result, MountedVolumes::RESULT::OK);
	// The extra byte is just an empty line, so the size alone causes the refusal, and a refused
	// table lists nothing, not even the volume that fits.
	EXPECT_EQ(Read(_folder.Make("large", atLimit + "\n"), "/nonexistent"), Volumes{});
	EXPECT_EQ(_result, MountedVolumes::RESULT::CANNOT_READ);
}

TEST_F(MountTableTest, AMissingTableCannotBeReadAndTheRealOneCan)
{
	EXPECT_EQ(Read(_folder.Path() + "/missing", "/nonexistent"), Volumes{});
	EXPECT_EQ(_result, MountedVolumes::RESULT::CANNOT_READ);
	EXPECT_EQ(Read(_folder.Path(), "/nonexistent"), Volumes{}) << "a folder";
	EXPECT_EQ(_result, MountedVolumes::RESULT::CANNOT_READ);

	// What is mounted here is unknown, so the checks below cover only what holds for any table,
	// even one without volumes.
	const Volumes real = Read("/proc/self/mountinfo", "/dev/disk/by-label");
	EXPECT_EQ(_result, MountedVolumes::RESULT::OK);
	EXPECT_TRUE(std::is_sorted(real.begin(), real.end()));
	// Looking at neighbours is enough to find a path listed twice, because the list is sorted.
	EXPECT_EQ(std::adjacent_find(real.begin(), real.end(), [](const auto& a, const auto& b) { return a.first == b.first; }), real.end());
	for (const auto& [path, name] : real)
	{
		EXPECT_EQ(path[0], '/') << path;
		EXPECT_FALSE(name.empty()) << path;
	}
}

} // namespace
} // namespace tarvo
