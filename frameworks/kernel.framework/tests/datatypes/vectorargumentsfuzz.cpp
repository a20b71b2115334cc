// Arbitrary bytes as the argument text of "tarvo.Vec", "tarvo.SqMat" or
// "tarvo.Mat" (the first byte picks the kind), on a registry with the
// built-in types and the three kinds.
#include <cstddef>
#include <cstdint>

#include "datatypes/datatypefuzzsetup.h"
#include "tarvo/baseref.h"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const bool ready = datatypefuzz::StartDataTypes();
	if (!ready)
		return -1;
	if (size == 0)
		return 0;
	ParametricType* kind = datatypefuzz::vecKinds[data[0] % VEC_KIND_COUNT];
	String* text = stringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	if (!text)
		return 0;
	AddReference(text);
	const char* const bytes = reinterpret_cast<const char*>(data + 1);
	if (!stringInterfaceTable.SetUtf8Chars(text, bytes, Int(size - 1)))
	{
		const ParsedDataType parsed = kind->ParseArguments(text);
		// Only a crash, a hang or a leak counts; an instance points at its ">".
		if (parsed._type && (parsed._end < 0 || parsed._end >= stringInterfaceTable.GetLength(text) ||
								stringInterfaceTable.GetChar(text, parsed._end) != '>'))
			__builtin_trap();
	}
	ReleaseStringRef(text);
	return 0;
}
