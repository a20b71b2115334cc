// The errors the ordered initialisation and the method binding make: a class
// and a message. The message and the text of an error go through this seam,
// because the kernel prints error texts before the String layer is up; until
// it is, an error keeps its class and its text is empty.
// The errors of the kernel start and the module libraries are in kernelerror.h
// beside it.
#pragma once

#include <initializer_list>

#include "tarvo/sourcelocation.h"

namespace tarvo
{

enum class KERNELERROR : Int32
{
	OUT_OF_MEMORY,
	NULLPTR,
	ILLEGAL_STATE,
	FUNCTION_NOT_IMPLEMENTED,
	UNEXPECTED,
	UNKNOWN,
	ILLEGAL_ARGUMENT,
	UNSUPPORTED_OPERATION,
	UNSUPPORTED_ARGUMENT,
	// The kernel start's and the module libraries' own kinds (KernelError):
	// "tarvo.IoErrorObject" carrying a Url, "tarvo.AggregatedErrorObject" with
	// the collected texts one a line, and no error.
	IO,
	AGGREGATED,
	NONE,
};

struct ObjectDeclaration;

// The error class of a kind; "tarvo.UnknownErrorObject" for the kinds without one.
ObjectDeclaration& GetKernelErrorClass(KERNELERROR kind);

// The class's default error, shared and made nothing for; the shared marker
// of no object while the class has none.
ErrorMarker SharedDefaultError(ObjectDeclaration& errorClass);

struct KernelErrorServices
{
	// A new error of the class with the message (null: none); never null.
	ErrorMarker (*_create)(KERNELERROR kind, const SourceLocation* location, const char* message);
	// The shared default error of "tarvo.IllegalStateErrorObject", without a message.
	ErrorMarker (*_sharedIllegalState)();
	// The error's text into the buffer (cut to its size, NUL-terminated).
	void (*_text)(ErrorMarker error, char* buffer, Int size);
};

extern KernelErrorServices kernelErrors;

// Formats the message with '@' placeholders (as OutputAt) and makes the error.
ErrorMarker MakeKernelError(KERNELERROR kind, const SourceLocation* location, const char* format,
	std::initializer_list<const char*> arguments);

// Room for one error text.
struct ErrorText
{
	explicit ErrorText(ErrorMarker error);
	char _text[1024];
};

} // namespace tarvo
