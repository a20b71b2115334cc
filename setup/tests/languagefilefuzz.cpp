// Language files of any bytes: read through GetLanguageFromFile, which cuts
// them, and decoded directly from a buffer of exactly the kept bytes, so that
// a read past the terminating NUL is caught.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Setup.h"
#include "sys_linux/displaytext.h"
#include "sys_linux/utf16text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const int file = memfd_create("language", MFD_CLOEXEC);
	static const std::u16string path = *setup::Utf16FromUtf8("/proc/self/fd/" + std::to_string(file));
	if (file < 0 || ftruncate(file, 0) != 0 || pwrite(file, data, size, 0) != ssize_t(size))
		abort();
	const std::optional<std::u16string> name = setup::GetLanguageFromFile(path);
	if (size == 0)
	{
		if (name)
			abort();
		return 0;
	}
	const size_t kept = std::min(size, setup::LANGUAGE_FILE_LIMIT);
	std::vector<char> text(data, data + kept);
	text.push_back(0);
	const std::optional<std::u16string> direct = setup::GetUnicodeString(text.data());
	if (!name || !direct || *name != *direct || direct->size() > strlen(text.data()))
		abort();
	static_cast<void>(setup::DisplayText(*direct)); // only its memory use is checked
	return 0;
}
