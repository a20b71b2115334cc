#include "implementation/errors/errorkinds.h"

#include <cstring>

#include "tarvo/debugoutput.h"
#include "tarvo/numbertexts.h"
#include "tarvo/stringfrontends.h"

namespace tarvo
{

namespace
{

ErrorInterface* ObjectOf(void* self)
{
	return *static_cast<ErrorInterface**>(self);
}

} // namespace

namespace ErrnoErrorImpl
{

String* GetMessage(void* self)
{
	const Int code = ObjectOf(self)->PrivateGetCode();
	char buffer[256];
	// The GNU form: thread-safe, and the text may be a static one.
	const char* text = strerror_r(int(Int32(code)), buffer, sizeof(buffer));
	String* message = nullptr;
	AppendTextToString(message, "Errno #");
	if (message)
		Int64ToDecimalString(message, code);
	AppendTextToString(message, ": ");
	AppendTextToString(message, text);
	return message;
}

} // namespace ErrnoErrorImpl

namespace AnsiSystemErrorImpl
{

Int PrivateGetCode(void* /*self*/)
{
	TARVO_STOP("Stop");
	return 0;
}

void PrivateSetCode(void* /*self*/, Int /*code*/)
{
	TARVO_STOP("Stop");
}

} // namespace AnsiSystemErrorImpl

} // namespace tarvo
