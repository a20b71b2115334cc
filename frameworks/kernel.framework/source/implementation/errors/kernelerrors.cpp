/*
 * Builds error objects from a kind and a message, and turns an error back into text, both in a
 * form that works before the default string exists. Calls go through the kernelErrors table:
 * MakeKernelError formats into a stack buffer and passes it to _create, while ErrorText lets _text
 * fill its own buffer. What travels between them is a marker, the address of a slot that holds the
 * error, not the error itself.
 */
#include "implementation/errors/kernelerrors.h"

#include <atomic>
#include <cstdio>

#include "implementation/objectmodel/atformat.h"
#include "implementation/errors/errorobject.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"
#include "tarvo/string.h"
#include "tarvo/stringfrontends.h"

namespace tarvo
{

ObjectDeclaration& GetKernelErrorClass(KERNELERROR kind)
{
	switch (kind)
	{
		case KERNELERROR::OUT_OF_MEMORY:
			return outOfMemoryErrorClass;
		case KERNELERROR::NULLPTR:
			return nullptrErrorClass;
		case KERNELERROR::ILLEGAL_STATE:
			return illegalStateErrorClass;
		case KERNELERROR::FUNCTION_NOT_IMPLEMENTED:
			return functionNotImplementedErrorClass;
		case KERNELERROR::UNEXPECTED:
			return unexpectedErrorClass;
		case KERNELERROR::ILLEGAL_ARGUMENT:
			return illegalArgumentErrorClass;
		case KERNELERROR::UNSUPPORTED_OPERATION:
			return unsupportedOperationErrorClass;
		case KERNELERROR::UNSUPPORTED_ARGUMENT:
			return unsupportedArgumentErrorClass;
		// UNKNOWN ends here, and so do IO, AGGREGATED and NONE, which have no case above.
		default:
			return unknownErrorClass;
	}
}

ErrorMarker SharedDefaultError(ObjectDeclaration& errorClass)
{
	if (void* slot = std::atomic_ref<void*>(errorClass._value).load(std::memory_order_acquire))
		return static_cast<ErrorMarker>(slot);
	// The marker itself is not null although its slot is empty, so a caller that tests the marker
	// still sees a failure.
	return reinterpret_cast<ErrorMarker>(&staticNullObjectReference);
}

namespace
{

// The message rides along once the String layer is up; without it the
// error keeps its class.
ErrorMarker CreateWithMessage(KERNELERROR kind, const SourceLocation* location, const char* message)
{
	String* text = nullptr;
	if (message && *message && GetDefaultString())
		AppendTextToString(text, message);
	ErrorInterface* error = nullptr;
	if (text)
	{
		internal::CreateLocatedErrorWithMessage(error, GetKernelErrorClass(kind), location, text);
		ReleaseStringRef(text);
	}
	else
		internal::CreateLocatedError(error, GetKernelErrorClass(kind), location);
	// A move into the thread's ring sets error to null. When a shared slot answers instead, the
	// reference is still held here and has to be released below.
	const ErrorMarker marker = HandOverErrorMove(&error);
	if (error)
		ReleaseObjectRef(error);
	return marker;
}

// It answers a refused on-demand initialisation, so it never asks for one.
ErrorMarker SharedIllegalState()
{
	return SharedDefaultError(illegalStateErrorClass);
}

// The error's own text (Object::ToString) as UTF-8; empty while the String layer is down.
void TextOf(ErrorMarker error, char* buffer, Int size)
{
	if (size <= 0)
		return;
	buffer[0] = 0;
	// The slot may be empty, as with the marker SharedDefaultError gives for a class without a
	// default error.
	if (!*error || !GetDefaultString())
		return;
	String* text = nullptr;
	errorobject::ObjectToString(text, *error, nullptr);
	if (!text)
		return;
	const ByteArrayResult utf8 = stringInterfaceTable.EncodeUtf8ToArray(text);
	ReleaseStringRef(text);
	if (utf8._error || !utf8._array)
		return;
	snprintf(buffer, size_t(size), "%s", utf8._array->_data);
	FreeByteArray(utf8._array);
}

} // namespace

// Constant-initialised, so static initialisers of other units can already make errors through it.
constinit KernelErrorServices kernelErrors{&CreateWithMessage, &SharedIllegalState, &TextOf};

ErrorMarker MakeKernelError(KERNELERROR kind, const SourceLocation* location, const char* format,
	std::initializer_list<const char*> arguments)
{
	char message[1024];
	FormatAt(message, Int(sizeof(message)), format, arguments);
	return kernelErrors._create(kind, location, message);
}

ErrorText::ErrorText(ErrorMarker error)
{
	// A null marker means no error and leaves the text empty.
	_text[0] = 0;
	if (error)
		kernelErrors._text(error, _text, Int(sizeof(_text)));
}

} // namespace tarvo
