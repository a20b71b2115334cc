// Errors with a message text, made where the data-type and collection helpers
// fail. Every such error passes through here, so that one place turns the
// text into the error object.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/sourcelocation.h"

namespace tarvo
{

enum class TEXTERROR : Int32
{
	OUT_OF_MEMORY,
	NULLPTR,
	ILLEGAL_ARGUMENT,
	FUNCTION_NOT_IMPLEMENTED,
	UNSUPPORTED_ARGUMENT,
	// The shared error of functions that must return a null value.
	NULL_RETURN,
	ILLEGAL_STATE,
};

// A new error of the kind at the location with the message (null: none),
// handed to the current thread. Never the null marker.
[[nodiscard]] ErrorMarker CreateTextError(TEXTERROR kind, const SourceLocation* location, const char* message);

// As CreateTextError, the message formatted printf-style first.
[[nodiscard]] ErrorMarker CreateFormattedError(TEXTERROR kind, const SourceLocation* location, const char* format, ...)
	__attribute__((format(printf, 3, 4)));

// The text that stands for a type in messages: its id text, "nullptr" for none.
struct DataType;
const char* GetTypeText(const DataType* type);

namespace internal
{
// Makes the error; tests replace it to see kind, location and message.
extern ErrorMarker (*createTextError)(TEXTERROR kind, const SourceLocation* location, const char* message);
} // namespace internal

} // namespace tarvo
