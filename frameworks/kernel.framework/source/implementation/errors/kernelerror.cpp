/*
 * Records an error as a kind, a count and a text written into a buffer bounded by
 * MESSAGE_CAPACITY.
 */
#include "implementation/errors/kernelerror.h"

#include <cstdarg>
#include <cstring>

#include "tarvo/formattobuffer.h"

namespace tarvo
{

void KernelError::Clear()
{
	_kind = KERNELERROR::NONE;
	_count = 0;
	_message[0] = 0;
}

void KernelError::Set(KERNELERROR kind)
{
	_kind = kind;
	_count = 1;
	_message[0] = 0;
}

void KernelError::Set(KERNELERROR kind, const char* format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	FormatToBufferV(_message, MESSAGE_CAPACITY, format, arguments);
	va_end(arguments);
	_kind = kind;
	_count = 1;
}

void KernelError::SetWithUrl(KERNELERROR kind, const char* message, const char* urlText)
{
	// The message goes in as an argument, so percent signs in it are not read as format.
	if (urlText)
		Set(kind, "%s (%s)", message, urlText);
	else
		Set(kind, "%s", message);
}

void KernelError::Aggregate(const KernelError& error)
{
	// The first call starts afresh; later ones add a line each, so "a" and "b" give "a\nb" with
	// count 2.
	if (_kind != KERNELERROR::AGGREGATED)
		Clear();
	_kind = KERNELERROR::AGGREGATED;
	const Int used = Int(strlen(_message));
	FormatToBuffer(_message + used, MESSAGE_CAPACITY - used, "%s%s", _count ? "\n" : "", error.GetText());
	++_count;
}

} // namespace tarvo
