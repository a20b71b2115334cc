/*
 * Keeps one out-of-memory error ready, so that a failed allocation can be answered without another
 * one. Start makes the error, stores it in reserve and then publishes the address of reserve,
 * which readers load without a lock. Stop withdraws that address before it releases the error.
 */
#include "implementation/errors/preallocatederror.h"

#include <atomic>

#include "implementation/errors/kernelerrors.h"
#include "tarvo/errorcreators.h"

namespace tarvo
{

namespace
{

ErrorInterface* reserve = nullptr;
std::atomic<ErrorInterface* const*> published{nullptr};
// Set while this thread makes such an error, so that a nested failure is recognised; other threads
// are not affected.
thread_local Bool makingOutOfMemoryError = false;

} // namespace

ErrorInterface* const* GetPreallocatedOutOfMemoryError()
{
	return published.load(std::memory_order_acquire);
}

ErrorMarker GetInstanceOutOfMemoryError(const SourceLocation* location)
{
	if (ErrorInterface* const* preallocated = GetPreallocatedOutOfMemoryError())
		return preallocated;
	if (makingOutOfMemoryError)
		return SharedDefaultError(outOfMemoryErrorClass);
	makingOutOfMemoryError = true;
	const ErrorMarker error = kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, location, nullptr);
	makingOutOfMemoryError = false;
	return error;
}

Bool StartPreallocatedOutOfMemoryError()
{
	StopPreallocatedOutOfMemoryError();
	ErrorInterface* error = nullptr;
	CreateOutOfMemoryError(error, TARVO_SOURCE_LOCATION);
	// Without a copy the slot shares the class's default error, or holds nothing.
	if (!error || error == outOfMemoryErrorClass.GetObject())
	{
		if (error)
			ReleaseObjectRef(error);
		return false;
	}
	reserve = error;
	// Published after reserve is filled: a reader that sees the address also sees the error.
	published.store(&reserve, std::memory_order_release);
	return true;
}

void StopPreallocatedOutOfMemoryError()
{
	published.store(nullptr, std::memory_order_release);
	if (ErrorInterface* error = reserve)
	{
		reserve = nullptr;
		ReleaseObjectRef(error);
	}
}

} // namespace tarvo
