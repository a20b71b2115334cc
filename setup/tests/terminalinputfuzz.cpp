// Any bytes as the terminal's keys and as line mode's input: the first byte
// gives the number of rows.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "sys_linux/terminalinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size == 0)
		return 0;
	const int32_t count = data[0];
	setup::KeyDecoder decoder;
	for (size_t i = 1; i < size; ++i)
		static_cast<void>(decoder.Feed(data[i])); // any key is fine; no byte may break the decoder
	static_cast<void>(decoder.Flush()); // as above
	static const int file = memfd_create("lines", MFD_CLOEXEC);
	if (file < 0 || ftruncate(file, 0) != 0 || pwrite(file, data + 1, size - 1, 0) != ssize_t(size - 1) || lseek(file, 0, SEEK_SET) != 0)
		abort();
	std::string line;
	for (setup::LineResult result; (result = setup::ReadLine(file, line)) != setup::LineResult::End;)
	{
		if (line.size() > setup::LINE_LIMIT || (result == setup::LineResult::Overlong && !line.empty()))
			abort();
		const setup::LineCommand command = setup::ParseLine(line, count);
		if (command._kind == setup::LineCommand::Choose && (command._row < 0 || command._row >= count))
			abort();
	}
	return 0;
}
