/*
 * Turns the kernel's mount table into a sorted list of volumes with display names.
 * MountedVolumes::Read loads the whole table, splits it in place into Mount records, sorts them
 * and keeps the last mount at each point if it counts as a volume. Labels maps device paths to
 * label names, and both sides of that comparison go through realpath where possible and
 * NormalizePathText. The Mount records point into the table's text, so that block has to outlive
 * them, while the resulting paths and names are separate copies owned by MountedVolumes.
 */
#include "sys_linux/mounttable.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "implementation/growablearray.h"
#include "sys_linux/filebrowseiterator.h"
#include "tarvo/validutf8.h"

namespace tarvo
{

namespace internal
{
const char* mountInfoPath = "/proc/self/mountinfo";
const char* diskLabelFolder = "/dev/disk/by-label";
Int mountTableLimit = Int(16) << 20;
} // namespace internal

namespace
{

// Kernel interfaces and bookkeeping, not storage a user browses.
constexpr const char* PSEUDO_FILE_SYSTEMS[] = {"proc", "sysfs", "cgroup", "cgroup2", "devpts", "devtmpfs", "securityfs", "debugfs", "tracefs",
	"mqueue", "bpf", "autofs", "fusectl", "configfs", "binfmt_misc", "pstore", "hugetlbfs", "efivarfs", "nsfs"};

// The escapes the kernel writes for the bytes that would break a field.
void DecodeMountEscapes(char* text)
{
	// Each escape is a backslash and three octal digits, so "/mnt/My\040Disk" becomes "/mnt/My
	// Disk". Decoding only shortens the text, so the write position never passes the read
	// position.
	constexpr struct
	{
		const char* _escape;
		char _byte;
	} escapes[] = {{"040", ' '}, {"011", '\t'}, {"012", '\n'}, {"134", '\\'}};
	char* out = text;
	for (const char* in = text; *in;)
	{
		if (*in == '\\')
		{
			// strncmp stops at the terminator, so a backslash close to the end of the text does
			// not cause a read beyond it.
			const auto* match = std::find_if(std::begin(escapes), std::end(escapes), [in](const auto& e) { return strncmp(in + 1, e._escape, 3) == 0; });
			if (match != std::end(escapes))
			{
				*out++ = match->_byte;
				in += 4;
				continue;
			}
		}
		*out++ = *in++;
	}
	*out = '\0';
}

// The next field, cut at the next blank; null at the end of the line.
char* NextField(char*& rest)
{
	// A null rest means the previous field was the last. Repeated calls keep returning null, so a
	// caller may check only the last of several fields.
	if (!rest)
		return nullptr;
	char* field = rest;
	char* blank = strchr(rest, ' ');
	if (blank)
	{
		*blank = '\0';
		rest = blank + 1;
	}
	else
		rest = nullptr;
	return field;
}

// Equal to the folder or below it.
Bool IsAtOrBelow(const char* path, const char* folder)
{
	const size_t length = strlen(folder);
	// The character after the prefix decides: "/dev" covers "/dev/shm" but not "/devices".
	return strncmp(path, folder, length) == 0 && (path[length] == '\0' || path[length] == '/');
}

Bool IsHex(char c)
{
	return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c)
{
	// Expects a character that passed IsHex. Setting bit 0x20 turns upper case into lower case, so
	// 'B' and 'b' both give 11.
	return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// The links of the label folder escape blanks and other bytes as \xNN.
void DecodeLabelEscapes(char* text)
{
	char* out = text;
	for (const char* in = text; *in;)
	{
		// The tests run left to right and stop at the terminator, so a cut escape such as "\x2" is
		// copied as plain text. A full one is decoded: "My\x20Disk" becomes "My Disk".
		if (in[0] == '\\' && in[1] == 'x' && IsHex(in[2]) && IsHex(in[3]))
		{
			*out++ = char(HexValue(in[2]) * 16 + HexValue(in[3]));
			in += 4;
			continue;
		}
		*out++ = *in++;
	}
	*out = '\0';
}

// The device a path names: the resolved path when it exists, else the path
// itself with its names normalised (the link folder may name a device that
// is not there).
Bool CanonicalDevice(const char* path, char* device)
{
	char resolved[PATH_MAX];
	if (realpath(path, resolved))
		return NormalizePathText(resolved, device, PATH_MAX);
	return NormalizePathText(path, device, PATH_MAX);
}

// Both strings are heap copies that the Labels object frees.
struct Label
{
	char* _name;
	char* _device;
};

class Labels
{
public:
	Labels() = default;
	~Labels()
	{
		for (Int i = 0; i < _count; ++i)
		{
			free(_labels[i]._name);
			free(_labels[i]._device);
		}
		free(_labels);
	}
	Labels(const Labels&) = delete;
	Labels& operator=(const Labels&) = delete;

	// A missing or unreadable folder has no labels.
	Bool Read(const char* folder)
	{
		FolderNames names;
		int code = 0;
		if (names.Read(folder, &code) == FolderNames::RESULT::OUT_OF_MEMORY)
			return false;
		for (Int i = 0; i < names.GetCount(); ++i)
		{
			char device[PATH_MAX];
			if (!LinkDevice(folder, names[i], device))
				continue;
			char* name = strdup(names[i]);
			char* kept = name ? strdup(device) : nullptr;
			// Covers a failed copy of either string as well as a failed growth of the array.
			// Entries stored earlier remain for the destructor.
			if (!kept || !GrowForOneMore(_labels, _count, _capacity))
			{
				free(name);
				free(kept);
				return false;
			}
			DecodeLabelEscapes(name);
			if (!IsValidUtf8(name, Int(strlen(name))))
			{
				// A label that is not UTF-8 once decoded is skipped without failing the read.
				free(name);
				free(kept);
				continue;
			}
			_labels[_count++] = {name, kept};
		}
		return true;
	}

	// The label of the first link (in name order) that resolves to the device.
	const char* Find(const char* source) const
	{
		char device[PATH_MAX];
		// Sources such as "tmpfs" are not absolute paths and so have no label; the test also saves
		// resolving the path when there are no labels.
		if (_count == 0 || source[0] != '/' || !CanonicalDevice(source, device))
			return nullptr;
		for (Int i = 0; i < _count; ++i)
		{
			if (strcmp(_labels[i]._device, device) == 0)
				return _labels[i]._name;
		}
		return nullptr;
	}

private:
	static Bool LinkDevice(const char* folder, const char* name, char* device)
	{
		char link[PATH_MAX];
		// A result of at least the buffer size means the path was cut, and a cut path could name
		// another entry.
		if (snprintf(link, sizeof(link), "%s/%s", folder, name) >= int(sizeof(link)))
			return false;
		char resolved[PATH_MAX];
		// realpath fails for a link whose device is absent; the code below then works from the
		// link's own text.
		if (realpath(link, resolved))
			return NormalizePathText(resolved, device, PATH_MAX);
		char target[PATH_MAX];
		// readlink does not terminate its result, so one byte is kept back for that.
		const ssize_t length = readlink(link, target, sizeof(target) - 1);
		if (length <= 0)
			return false;
		target[length] = '\0';
		if (target[0] == '/')
			return NormalizePathText(target, device, PATH_MAX);
		char joined[PATH_MAX];
		// A relative target counts from the link's folder: "../../sda1" under "/dev/disk/by-label"
		// normalises to "/dev/sda1".
		if (snprintf(joined, sizeof(joined), "%s/%s", folder, target) >= int(sizeof(joined)))
			return false;
		return NormalizePathText(joined, device, PATH_MAX);
	}

	Label* _labels = nullptr;
	Int _count = 0;
	Int _capacity = 0;
};

// The whole table in one NUL-terminated block (free), or null with the reason.
char* ReadTable(const char* path, Int* length, MountedVolumes::RESULT* result)
{
	*result = MountedVolumes::RESULT::CANNOT_READ;
	const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
	if (descriptor < 0)
		return nullptr;
	char* text = nullptr;
	Int size = 0;
	Int capacity = 0;
	for (;;)
	{
		// Keeps one byte free for the final terminator, and with both values at 0 makes the first
		// allocation.
		if (size + 1 >= capacity)
		{
			// One byte over the limit tells a table that is too large.
			const Int grown = std::min(capacity ? capacity * 2 : 64 * 1024, internal::mountTableLimit + 2);
			// When realloc fails the old block is still valid, so text is left unchanged and freed
			// after the loop.
			auto* moved = static_cast<char*>(realloc(text, size_t(grown)));
			if (!moved)
			{
				*result = MountedVolumes::RESULT::OUT_OF_MEMORY;
				break;
			}
			text = moved;
			capacity = grown;
		}
		// Reading goes on until 0 is returned, since files under /proc do not report a usable size
		// in advance.
		const ssize_t count = read(descriptor, text + size, size_t(capacity - 1 - size));
		if (count < 0 && errno == EINTR)
			continue;
		if (count < 0)
			break;
		if (count == 0)
		{
			text[size] = '\0';
			*length = size;
			close(descriptor);
			*result = MountedVolumes::RESULT::OK;
			return text;
		}
		size += count;
		if (size > internal::mountTableLimit)
			break;
	}
	close(descriptor);
	free(text);
	return nullptr;
}

struct Mount
{
	const char* _mountPoint;
	const char* _source;
	Bool _volume;
	Int _line;
};

int CompareMounts(const void* a, const void* b)
{
	const auto* left = static_cast<const Mount*>(a);
	const auto* right = static_cast<const Mount*>(b);
	const int order = strcmp(left->_mountPoint, right->_mountPoint);
	if (order != 0)
		return order;
	// qsort does not keep equal elements in order, so the line number breaks ties. The latest
	// mount at a point therefore comes last in its group, which Read depends on.
	return left->_line < right->_line ? -1 : left->_line > right->_line ? 1 : 0;
}

const char* LastName(const char* path)
{
	const char* slash = strrchr(path, '/');
	// "/mnt/data" gives "data"; the root, with nothing after its slash, gives "/".
	return slash && slash[1] ? slash + 1 : "/";
}

} // namespace

// Cuts the line in place and is picky about order: "25 1 8:2 / /home rw shared:3 - ext4 /dev/sda2
// rw" yields "/home", "ext4" and "/dev/sda2". The optional fields vary in number, so the file
// system is found by the "-" and not by position.
Bool ParseMountInfoLine(char* line, MountInfoLine& fields)
{
	char* rest = line;
	// Mount id, parent id, device numbers, root within its file system.
	for (int skipped = 0; skipped < 4; ++skipped)
	{
		if (!NextField(rest))
			return false;
	}
	char* mountPoint = NextField(rest);
	// The mount options, then optional fields up to the separator "-".
	if (!mountPoint || !NextField(rest))
		return false;
	for (;;)
	{
		const char* field = NextField(rest);
		if (!field)
			return false;
		if (strcmp(field, "-") == 0)
			break;
	}
	char* fileSystem = NextField(rest);
	char* source = NextField(rest);
	if (!source)
		return false;
	// Decoding has to follow the splitting, or a decoded blank would be taken for a field
	// boundary.
	DecodeMountEscapes(mountPoint);
	DecodeMountEscapes(source);
	if (mountPoint[0] != '/')
		return false;
	fields = {mountPoint, fileSystem, source};
	return true;
}

Bool IsVolumeMount(const MountInfoLine& fields)
{
	for (const char* pseudo : PSEUDO_FILE_SYSTEMS)
	{
		if (strcmp(fields._fileSystem, pseudo) == 0)
			return false;
	}
	const char* path = fields._mountPoint;
	if (IsAtOrBelow(path, "/proc") || IsAtOrBelow(path, "/sys") || IsAtOrBelow(path, "/dev"))
		return false;
	// Removable media are mounted under /run/media, so that branch is let through.
	if (IsAtOrBelow(path, "/run") && !IsAtOrBelow(path, "/run/media"))
		return false;
	return IsValidUtf8(path, Int(strlen(path)));
}

// Works on the text alone without following links: "/a/./b//../c" becomes "/a/c". The capacity
// includes the terminator, and the result has no trailing slash except for the root itself.
Bool NormalizePathText(const char* path, char* normalized, Int capacity)
{
	if (path[0] != '/' || capacity < 2)
		return false;
	Int length = 0;
	normalized[length++] = '/';
	for (const char* name = path; *name;)
	{
		while (*name == '/')
			++name;
		const char* end = name;
		while (*end && *end != '/')
			++end;
		const Int size = Int(end - name);
		if (size == 0 || (size == 1 && name[0] == '.'))
		{
		}
		else if (size == 2 && name[0] == '.' && name[1] == '.')
		{
			// Back to the slash before the last name; the root stays.
			while (length > 1 && normalized[length - 1] != '/')
				--length;
			// Drops the slash as well, so "/a/b" shrinks to "/a"; from "/a" the loop already stops
			// at the root's slash, which stays.
			if (length > 1)
				--length;
		}
		else
		{
			// The root already ends in a slash, so a separator is needed only after a name.
			const Int slash = length > 1 ? 1 : 0;
			if (length + slash + size + 1 > capacity)
				return false;
			if (slash)
				normalized[length++] = '/';
			memcpy(normalized + length, name, size_t(size));
			length += size;
		}
		name = end;
	}
	normalized[length] = '\0';
	return true;
}

void MountedVolumes::Clear()
{
	for (Int i = 0; i < _count; ++i)
	{
		free(_volumes[i]._path);
		free(_volumes[i]._name);
	}
	free(_volumes);
	_volumes = nullptr;
	_count = 0;
}

MountedVolumes::RESULT MountedVolumes::Read()
{
	Clear();
	Int length = 0;
	RESULT result = RESULT::OK;
	char* table = ReadTable(internal::mountInfoPath, &length, &result);
	if (!table)
		return result;
	Mount* mounts = nullptr;
	Int count = 0;
	Int capacity = 0;
	Int lineNumber = 0;
	for (char* line = table; line < table + length; ++lineNumber)
	{
		char* end = static_cast<char*>(memchr(line, '\n', size_t(table + length - line)));
		// A last line without a line end stops at table + length, where ReadTable left room for
		// the terminator, so the write below stays inside the block.
		if (!end)
			end = table + length;
		*end = '\0';
		MountInfoLine fields{};
		if (end - line <= internal::MOUNT_LINE_LIMIT && ParseMountInfoLine(line, fields))
		{
			if (!GrowForOneMore(mounts, count, capacity))
			{
				result = RESULT::OUT_OF_MEMORY;
				break;
			}
			// Mounts that are not volumes are recorded too, because one may lie over a volume at
			// the same point and hide it.
			mounts[count++] = {fields._mountPoint, fields._source, IsVolumeMount(fields), lineNumber};
		}
		line = end + 1;
	}
	Labels labels;
	if (result == RESULT::OK && !labels.Read(internal::diskLabelFolder))
		result = RESULT::OUT_OF_MEMORY;
	if (result == RESULT::OK && count > 1)
		qsort(mounts, size_t(count), sizeof(Mount), &CompareMounts);
	// The capacity of _volumes, not a count; 0 matches the empty array that Clear left.
	Int kept = 0;
	// Of the mounts at one point only the last is seen.
	for (Int i = 0; result == RESULT::OK && i < count; ++i)
	{
		const Mount& mount = mounts[i];
		// After sorting, an equal path in the next entry means this mount is covered. If ext4 and
		// then proc are mounted at one point, the first is covered and the second is no volume, so
		// neither is listed.
		if ((i + 1 < count && strcmp(mounts[i + 1]._mountPoint, mount._mountPoint) == 0) || !mount._volume)
			continue;
		const char* label = labels.Find(mount._source);
		char* path = strdup(mount._mountPoint);
		// The label belongs to the local Labels object and the mount point to the table, so both
		// are copied before those go away.
		char* name = path ? strdup(label ? label : LastName(mount._mountPoint)) : nullptr;
		if (!name || !GrowForOneMore(_volumes, _count, kept))
		{
			free(path);
			free(name);
			result = RESULT::OUT_OF_MEMORY;
			break;
		}
		_volumes[_count++] = {path, name};
	}
	free(mounts);
	free(table);
	// A failure part way through drops the volumes already added, so no partial list remains.
	if (result != RESULT::OK)
		Clear();
	return result;
}

} // namespace tarvo
