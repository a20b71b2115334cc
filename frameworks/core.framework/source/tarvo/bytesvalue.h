// A byte count whose text is a memory size ("1.00 KiB").
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

class String;
class DataSerializer;

struct BytesValue
{
	Int _value = 0;

	// out = the byte count in powers of 1024 ("1024 bytes", "1.00 KiB", ...).
	static String*& ToString(String*& out, const BytesValue& bytes);
	// Declares the one member "_value" (tarvo.Int64) to the serializer.
	[[nodiscard]] static ErrorMarker DescribeIO(DataSerializer* stream);
};

} // namespace tarvo
