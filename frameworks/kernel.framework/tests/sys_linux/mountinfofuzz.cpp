// Arbitrary bytes as one mount-table line: a line that parses gives fields
// inside the line, an absolute mount point no longer than the line, and a
// normalised mount point that is absolute and holds no empty, "." or ".."
// name; the volume test and the normalisation never read past their text.
#include <limits.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sys_linux/mounttable.h"

using namespace tarvo;

namespace
{

void Check(bool condition)
{
	if (!condition)
		abort();
}

Bool Inside(const char* field, const std::string& line)
{
	return field >= line.data() && field <= line.data() + line.size();
}

void CheckNormalized(const char* path)
{
	char normalized[PATH_MAX];
	if (!NormalizePathText(path, normalized, PATH_MAX))
		return;
	Check(normalized[0] == '/');
	const std::string text = std::string(normalized) + "/";
	Check(text == "//" || (text.find("//") == std::string::npos && text.find("/./") == std::string::npos && text.find("/../") == std::string::npos));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	// The table reader hands over one line at a time, cut at its line end.
	std::string line(reinterpret_cast<const char*>(data), size);
	line = line.substr(0, line.find('\n'));
	const size_t length = strlen(line.c_str());
	MountInfoLine fields{};
	if (!ParseMountInfoLine(line.data(), fields))
		return 0;
	Check(Inside(fields._mountPoint, line) && Inside(fields._fileSystem, line) && Inside(fields._source, line));
	Check(fields._mountPoint[0] == '/' && strlen(fields._mountPoint) <= length);
	static_cast<void>(IsVolumeMount(fields));
	CheckNormalized(fields._mountPoint);
	CheckNormalized(fields._source);
	return 0;
}
