// Arbitrary bytes as a type description, read from the start and, as an Id,
// as a whole; on the registry with the built-in types and the vector and
// matrix kinds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "datatypes/datatypefuzzsetup.h"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const bool ready = datatypefuzz::StartDataTypes();
	if (!ready)
		return -1;
	const char* const text = reinterpret_cast<const char*>(data);
	ParsedDataType parsed{};
	ParseDataType(parsed, ValueBlock{text, Int(size)});
	// As an Id: up to the first NUL, and only what an Id can hold.
	const std::string id(text, strnlen(text, size));
	Id name;
	if (name.Init(id.c_str(), true))
		static_cast<void>(FindDataType(name)); // only a crash or a leak counts
	return 0;
}
