// The process-wide password method as the kernel's own callers take it.
#pragma once

namespace tarvo
{

// A new reference to the installed password method, or null when there is
// none; a replacement meanwhile does not release it under the caller.
void* AcquirePasswordMethod();

} // namespace tarvo
