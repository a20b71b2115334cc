// The mounted volumes of the machine from the kernel's mount table
// (/proc/self/mountinfo): real file systems only, each mount point once,
// in the byte order of their paths, each with the name a user knows it by.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

namespace internal
{
// Tests point these at fixtures.
extern const char* mountInfoPath;
extern const char* diskLabelFolder;
// A larger table is not read (16 MiB; tests lower it); longer lines are
// passed over.
extern Int mountTableLimit;
inline constexpr Int MOUNT_LINE_LIMIT = Int(64) << 10;
} // namespace internal

// The fields of one mountinfo line that name a volume; they point into the
// line, their escapes decoded in place.
struct MountInfoLine
{
	const char* _mountPoint;
	const char* _fileSystem;
	const char* _source;
};

// Splits one NUL-terminated line without its line end; false when a field is
// missing or the mount point is not an absolute path.
Bool ParseMountInfoLine(char* line, MountInfoLine& fields);

// True for a mount a user sees as a volume: not a pseudo file system, not
// under /proc, /sys, /dev or /run (but /run/media), and a UTF-8 mount point.
Bool IsVolumeMount(const MountInfoLine& fields);

// The path with "." and ".." names and repeated '/' taken out, as text of
// at most capacity bytes; false when it is not absolute or does not fit.
Bool NormalizePathText(const char* path, char* normalized, Int capacity);

class MountedVolumes
{
public:
	enum class RESULT
	{
		OK,
		// The table cannot be opened or read, or is too large.
		CANNOT_READ,
		OUT_OF_MEMORY,
	};

	MountedVolumes() = default;
	~MountedVolumes() { Clear(); }
	MountedVolumes(const MountedVolumes&) = delete;
	MountedVolumes& operator=(const MountedVolumes&) = delete;

	// Replaces the volumes by those of the mount table; on failure none are left.
	RESULT Read();
	void Clear();

	Int GetCount() const { return _count; }
	// The mount point's path, UTF-8.
	const char* GetPath(Int index) const { return _volumes[index]._path; }
	// The file-system label, else the mount point's last name ("/" for the root).
	const char* GetName(Int index) const { return _volumes[index]._name; }

private:
	struct Volume
	{
		char* _path;
		char* _name;
	};

	Volume* _volumes = nullptr;
	Int _count = 0;
};

} // namespace tarvo
