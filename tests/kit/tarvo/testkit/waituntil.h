// Waits for what another thread makes true, with a time limit: a test whose
// condition never comes fails with its message instead of hanging until the
// test runner's timeout.
#pragma once

#include <chrono>
#include <thread>

namespace tarvo::testkit
{

// Generous: sanitizers and a loaded machine slow threads down many times.
inline constexpr std::chrono::milliseconds WAIT_LIMIT{30000};

// Polls `done` until it holds; false when the limit passes first. The first
// polls only yield, so a race that needs the waiter at once still gets it;
// later ones sleep a millisecond so a long wait leaves the cores alone.
template <typename CONDITION>
[[nodiscard]] bool WaitUntil(CONDITION done, std::chrono::milliseconds limit = WAIT_LIMIT)
{
	const auto deadline = std::chrono::steady_clock::now() + limit;
	for (int polls = 0; !done(); ++polls)
	{
		if (std::chrono::steady_clock::now() >= deadline)
			return done();
		if (polls < 1000)
			std::this_thread::yield();
		else
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

} // namespace tarvo::testkit
