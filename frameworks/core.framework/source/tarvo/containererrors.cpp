#include "tarvo/containererrors.h"

namespace tarvo
{

namespace
{

// Until errors at a source location exist, each kind answers with a shared
// marker of its own: callers only test it against null.
ErrorInterface* const g_outOfMemoryMarker = nullptr;
ErrorInterface* const g_illegalArgumentMarker = nullptr;

} // namespace

ErrorMarker CreateContainerOutOfMemoryError(const SourceLocation* /*location*/)
{
	return &g_outOfMemoryMarker;
}

ErrorMarker CreateContainerIllegalArgumentError(const SourceLocation* /*location*/)
{
	return &g_illegalArgumentMarker;
}

} // namespace tarvo
