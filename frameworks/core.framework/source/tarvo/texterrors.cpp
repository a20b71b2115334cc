/*
 * Turns an error kind, a location and an optional message into an error object handed to the
 * current thread. CreateFormattedError formats on the stack and continues in CreateTextError,
 * which calls through the pointer internal::createTextError, so a replacement set there sees both
 * routes. By default the pointer leads to CreateLocatedTextError, which takes the class from
 * GetErrorClass.
 */
#include "tarvo/texterrors.h"

#include <cstdarg>

#include "tarvo/datatype.h"
#include "tarvo/entity.h"
#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"
#include "tarvo/string.h"
#include "tarvo/textresult.h"
#include "tarvo/formattobuffer.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

// Two type texts and the longest fixed text of a message.
constexpr Int MESSAGE_CAPACITY = 2 * Id::MAX_LENGTH + 256;

ObjectDeclaration& GetErrorClass(TEXTERROR kind)
{
	switch (kind)
	{
	case TEXTERROR::OUT_OF_MEMORY:
		return outOfMemoryErrorClass;
	case TEXTERROR::ILLEGAL_ARGUMENT:
		return illegalArgumentErrorClass;
	case TEXTERROR::ILLEGAL_STATE:
		return illegalStateErrorClass;
	case TEXTERROR::FUNCTION_NOT_IMPLEMENTED:
		return functionNotImplementedErrorClass;
	case TEXTERROR::UNSUPPORTED_ARGUMENT:
		return unsupportedArgumentErrorClass;
	case TEXTERROR::NULLPTR:
	// CreateLocatedTextError answers NULL_RETURN before asking for a class. A value outside the
	// enum also ends at nullptrErrorClass.
	case TEXTERROR::NULL_RETURN:
		break;
	}
	return nullptrErrorClass;
}

// The error of the kind's class at the location, with the message once a
// String can be made of it, handed to the current thread.
ErrorMarker CreateLocatedTextError(TEXTERROR kind, const SourceLocation* location, const char* message)
{
	// The shared error carries neither the location nor the message given here.
	if (kind == TEXTERROR::NULL_RETURN)
		return PrivateGetNullReturnError(0);
	String* text = nullptr;
	if (message)
		SetStringFromText(text, message);
	ErrorInterface* error = nullptr;
	// When no String can be made, the error is still created, just without its message.
	if (text)
	{
		internal::CreateLocatedErrorWithMessage(error, GetErrorClass(kind), location, text);
		ReleaseStringRef(text);
	}
	else
		internal::CreateLocatedError(error, GetErrorClass(kind), location);
	return HandOverErrorMove(&error);
}

} // namespace

namespace internal
{
ErrorMarker (*createTextError)(TEXTERROR kind, const SourceLocation* location, const char* message) = &CreateLocatedTextError;
} // namespace internal

ErrorMarker CreateTextError(TEXTERROR kind, const SourceLocation* location, const char* message)
{
	return internal::createTextError(kind, location, message);
}

ErrorMarker CreateFormattedError(TEXTERROR kind, const SourceLocation* location, const char* format, ...)
{
	char message[MESSAGE_CAPACITY];
	va_list arguments;
	va_start(arguments, format);
	FormatToBufferV(message, MESSAGE_CAPACITY, format, arguments);
	va_end(arguments);
	// The buffer dies on return, so a replaced createTextError must copy any text it wants to
	// keep.
	return CreateTextError(kind, location, message);
}

const char* GetTypeText(const DataType* type)
{
	if (!type)
		return "nullptr";
	const char* text = type->GetId().GetCString();
	// Never null, so the result can go straight to a "%s".
	return text ? text : "";
}

} // namespace tarvo
