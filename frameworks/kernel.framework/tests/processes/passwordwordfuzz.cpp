// Arbitrary bytes as the console's answer: the words read one after the
// other never overrun the buffer, never hold white space and never exceed 999 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sys_ansi/consolepassword.h"

using namespace tarvo;

namespace
{

struct Input
{
	const uint8_t* data;
	size_t size;
	size_t at;
};

int NextByte(void* context)
{
	auto* input = static_cast<Input*>(context);
	return input->at < input->size ? input->data[input->at++] : -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	Input input{data, size, 0};
	char word[PASSWORD_CAPACITY];
	while (input.at < input.size)
	{
		const Int length = ReadPasswordWord(&NextByte, &input, word);
		if (length < 0 || length >= PASSWORD_CAPACITY || word[length] != 0)
			abort();
		for (Int i = 0; i < length; ++i)
			if (word[i] == ' ' || word[i] == '\n' || word[i] == '\t')
				abort();
	}
	return 0;
}
