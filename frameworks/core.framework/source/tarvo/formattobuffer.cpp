/*
 * Wraps vsnprintf so that the returned count matches what the buffer holds.
 */
#include "tarvo/formattobuffer.h"

#include <cstdio>

#include "tarvo/entity.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

Int FormatToBufferV(char* buffer, Int size, const char* format, va_list arguments)
{
	if (size < 1)
		return 0;
	const int n = vsnprintf(buffer, size_t(size), format, arguments);
	if (n < 0)
	{
		buffer[0] = 0;
		return 0;
	}
	// vsnprintf returns the uncut length: for size 8 a text of 10 characters gives 10, and the
	// result is 7.
	if (Int(n) < size)
		return n;
	buffer[size - 1] = 0;
	return size - 1;
}

Int FormatToBuffer(char* buffer, Int size, const char* format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	const Int n = FormatToBufferV(buffer, size, format, arguments);
	va_end(arguments);
	return n;
}

} // namespace tarvo
