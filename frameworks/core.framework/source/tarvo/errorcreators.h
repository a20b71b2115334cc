// Error creators: each makes a new error object of its class, stamped with
// the caller's location and, by variant, a message, a cause, a Url or an
// errno value, and leaves it in the caller's out slot as an owned reference.
// Nothing is handed to the thread; the caller decides (usually
// HandOverErrorMove, tarvo/errorlocation.h).
//
// When no copy of the class's default error can be made, the slot holds the
// shared default error itself with no field set: still an error of the right
// class. A class that is not bound falls back to the Nullptr error class; only
// when that is unbound too does the slot hold null.
#pragma once

#include "tarvo/errorbase.h"
#include "tarvo/objectbase.h"

namespace tarvo
{

namespace internal
{

// The out slot shares the class's default error (or the fallback's); a
// previous content of the slot is released.
void TakeDefaultError(ErrorInterface*& out, ObjectDeclaration& errorClass);

template <typename... SETTERS>
ErrorInterface*& CreateErrorWithFields(ErrorInterface*& out, ObjectDeclaration& errorClass, const SETTERS&... setters)
{
	TakeDefaultError(out, errorClass);
	// The first field replaces the shared default error by a private copy; a
	// field that finds nothing writable is skipped.
	(
		[&] {
			if (ErrorInterface* error = MakeObjectWritable(out, false))
				setters(error);
		}(),
		...);
	return out;
}

inline auto SetLocationField(const SourceLocation* location)
{
	return [location](ErrorInterface* error) { error->SetLocation(location); };
}

inline auto SetMessageField(String* const& message)
{
	return [&message](ErrorInterface* error) { error->SetMessage(message); };
}

inline auto SetCauseField(ErrorInterface* const& cause)
{
	return [&cause](ErrorInterface* error) { error->SetCause(cause); };
}

inline auto SetUrlField(const Url& url)
{
	return [&url](ErrorInterface* error) { static_cast<IoErrorInterface*>(error)->SetUrl(url); };
}

inline ErrorInterface*& CreateLocatedError(ErrorInterface*& out, ObjectDeclaration& errorClass, const SourceLocation* location)
{
	return CreateErrorWithFields(out, errorClass, SetLocationField(location));
}

inline ErrorInterface*& CreateLocatedErrorWithMessage(ErrorInterface*& out, ObjectDeclaration& errorClass, const SourceLocation* location,
	String* const& message)
{
	return CreateErrorWithFields(out, errorClass, SetLocationField(location), SetMessageField(message));
}

} // namespace internal

inline ErrorInterface*& CreateOutOfMemoryError(ErrorInterface*& out, const SourceLocation* location)
{
	return internal::CreateLocatedError(out, outOfMemoryErrorClass, location);
}

inline ErrorInterface*& CreateNullptrError(ErrorInterface*& out, const SourceLocation* location)
{
	return internal::CreateLocatedError(out, nullptrErrorClass, location);
}

inline ErrorInterface*& CreateUnknownError(ErrorInterface*& out, const SourceLocation* location)
{
	return internal::CreateLocatedError(out, unknownErrorClass, location);
}

inline ErrorInterface*& CreateFunctionNotImplementedError(ErrorInterface*& out, const SourceLocation* location)
{
	return internal::CreateLocatedError(out, functionNotImplementedErrorClass, location);
}

inline ErrorInterface*& CreateIllegalArgumentError(ErrorInterface*& out, const SourceLocation* location)
{
	return internal::CreateLocatedError(out, illegalArgumentErrorClass, location);
}

inline ErrorInterface*& CreateIllegalStateError(ErrorInterface*& out, const SourceLocation* location)
{
	return internal::CreateLocatedError(out, illegalStateErrorClass, location);
}

inline ErrorInterface*& CreateIllegalArgumentErrorWithMessage(ErrorInterface*& out, const SourceLocation* location, String* const& message)
{
	return internal::CreateLocatedErrorWithMessage(out, illegalArgumentErrorClass, location, message);
}

inline ErrorInterface*& CreateIllegalStateErrorWithMessage(ErrorInterface*& out, const SourceLocation* location, String* const& message)
{
	return internal::CreateLocatedErrorWithMessage(out, illegalStateErrorClass, location, message);
}

inline ErrorInterface*& CreateNullptrErrorWithMessage(ErrorInterface*& out, const SourceLocation* location, String* const& message)
{
	return internal::CreateLocatedErrorWithMessage(out, nullptrErrorClass, location, message);
}

inline ErrorInterface*& CreateUnknownErrorWithMessage(ErrorInterface*& out, const SourceLocation* location, String* const& message)
{
	return internal::CreateLocatedErrorWithMessage(out, unknownErrorClass, location, message);
}

inline ErrorInterface*& CreateFunctionNotImplementedErrorWithMessage(ErrorInterface*& out, const SourceLocation* location,
	String* const& message)
{
	return internal::CreateLocatedErrorWithMessage(out, functionNotImplementedErrorClass, location, message);
}

inline ErrorInterface*& CreateUnsupportedArgumentErrorWithMessage(ErrorInterface*& out, const SourceLocation* location,
	String* const& message)
{
	return internal::CreateLocatedErrorWithMessage(out, unsupportedArgumentErrorClass, location, message);
}

inline ErrorInterface*& CreateUnsupportedOperationErrorWithMessage(ErrorInterface*& out, const SourceLocation* location,
	String* const& message)
{
	return internal::CreateLocatedErrorWithMessage(out, unsupportedOperationErrorClass, location, message);
}

inline ErrorInterface*& CreateUnexpectedErrorWithMessage(ErrorInterface*& out, const SourceLocation* location, String* const& message)
{
	return internal::CreateLocatedErrorWithMessage(out, unexpectedErrorClass, location, message);
}

inline ErrorInterface*& CreateErrnoError(ErrorInterface*& out, const SourceLocation* location, Int errnoValue)
{
	return internal::CreateErrorWithFields(out, errnoErrorClass, internal::SetLocationField(location),
		[errnoValue](ErrorInterface* error) { error->PrivateSetCode(errnoValue); });
}

inline ErrorInterface*& CreateIoErrorWithMessage(ErrorInterface*& out, const SourceLocation* location, const Url& url, String* const& message)
{
	return internal::CreateErrorWithFields(out, ioErrorClass, internal::SetLocationField(location), internal::SetUrlField(url),
		internal::SetMessageField(message));
}

inline ErrorInterface*& CreateIoErrorWithCause(ErrorInterface*& out, const SourceLocation* location, const Url& url, ErrorInterface* const& cause)
{
	return internal::CreateErrorWithFields(out, ioErrorClass, internal::SetLocationField(location), internal::SetUrlField(url),
		internal::SetCauseField(cause));
}

inline ErrorInterface*& CreateIoErrorWithMessageAndCause(ErrorInterface*& out, const SourceLocation* location, const Url& url,
	String* const& message, ErrorInterface* const& cause)
{
	return internal::CreateErrorWithFields(out, ioErrorClass, internal::SetLocationField(location), internal::SetUrlField(url),
		internal::SetMessageField(message), internal::SetCauseField(cause));
}

} // namespace tarvo
