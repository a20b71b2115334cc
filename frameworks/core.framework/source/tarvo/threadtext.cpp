/*
 * Turns a thread object and its job record into one diagnostic text by formatting their two
 * addresses.
 */
#include "tarvo/threadtext.h"

#include "tarvo/numbertexts.h"
#include "tarvo/threadservices.h"

namespace tarvo
{

namespace
{

String*& AddressArgument(String*& out, const void* value, const FormatStatement* const*)
{
	return PointerToString(out, *static_cast<const void* const*>(value));
}

} // namespace

String*& DescribeThread(String*& out, ThreadObject* thread)
{
	const void* const object = thread;
	const void* const job = GetThreadJobRecord(thread);
	// The array holds the addresses of the two locals, so AddressArgument dereferences once to
	// reach the pointer to print.
	const void* values[] = {&object, &job};
	const ToStringFunction functions[] = {&AddressArgument, &AddressArgument};
	return TakeBoxedString(out, FormatString("ThreadInterface @ (CoreJob: @)", 2, values, functions));
}

} // namespace tarvo
