// Runs a test body on a thread with a stack of a chosen size, for tests that
// show that deep input needs no deep stack.
#pragma once

#include <cstddef>
#include <functional>

namespace tarvo::testkit
{

// Runs body on a new thread with a stack of the given bytes and waits for it;
// false when no such thread can be made.
[[nodiscard]] bool RunOnStack(size_t bytes, const std::function<void()>& body);

} // namespace tarvo::testkit
