// Errors of the job services as their slots answer them: handed to the
// calling thread, null for success.
#pragma once

#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"

namespace tarvo::joberrors
{

// Hands the caller's reference over; null stays success.
inline ErrorMarker HandOver(ErrorInterface* error)
{
	if (!error)
		return nullptr;
	return HandOverErrorMove(&error);
}

inline ErrorMarker OutOfMemory(const SourceLocation* location)
{
	ErrorInterface* error = nullptr;
	return HandOver(CreateOutOfMemoryError(error, location));
}

} // namespace tarvo::joberrors
