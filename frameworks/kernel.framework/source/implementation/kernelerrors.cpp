/*
 * Creates the kernel's errors through the exchangeable calls in kernelErrors. MakeKernelError
 * formats the message first and then passes kind, location and text to the table's create call;
 * the default one drops the text and maps the kind to an ErrorKind. ErrorText takes the opposite
 * way and reads an error's text, which is empty with the default table.
 */
#include "implementation/kernelerrors.h"

#include "implementation/atformat.h"
#include "tarvo/errorbase.h"
#include "tarvo/errorlocation.h"

namespace tarvo
{

namespace
{

ErrorKind KindOf(KERNELERROR kind)
{
	switch (kind)
	{
		case KERNELERROR::OUT_OF_MEMORY:
			return ERRORKIND::OUT_OF_MEMORY;
		case KERNELERROR::NULLPTR:
			return ERRORKIND::NULLPTR;
		case KERNELERROR::ILLEGAL_STATE:
			return ERRORKIND::ILLEGAL_STATE;
		case KERNELERROR::FUNCTION_NOT_IMPLEMENTED:
			return ERRORKIND::FUNCTION_NOT_IMPLEMENTED;
		case KERNELERROR::ILLEGAL_ARGUMENT:
			return ERRORKIND::ILLEGAL_ARGUMENT;
		// Kinds without a counterpart in the list above, such as IO, end up as -1.
		default:
			return -1;
	}
}

ErrorMarker CreateWithoutMessage(KERNELERROR kind, const SourceLocation* location, const char* /*message*/)
{
	return CreateErrorAtLocation(location, KindOf(kind));
}

ErrorMarker SharedIllegalState()
{
	// The shared error object is preferred, which needs no new error; one is created only while
	// the class has no value.
	if (void* slot = illegalStateErrorClass.GetValue())
		return static_cast<ErrorMarker>(slot);
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE);
}

void NoText(ErrorMarker /*error*/, char* buffer, Int size)
{
	if (size > 0)
		buffer[0] = 0;
}

} // namespace

constinit KernelErrorServices kernelErrors{&CreateWithoutMessage, &SharedIllegalState, &NoText};

ErrorMarker MakeKernelError(KERNELERROR kind, const SourceLocation* location, const char* format,
	std::initializer_list<const char*> arguments)
{
	char message[1024];
	FormatAt(message, Int(sizeof(message)), format, arguments);
	return kernelErrors._create(kind, location, message);
}

ErrorText::ErrorText(ErrorMarker error)
{
	// Keeps the text a valid empty string when there is no error to ask.
	_text[0] = 0;
	if (error)
		kernelErrors._text(error, _text, Int(sizeof(_text)));
}

} // namespace tarvo
