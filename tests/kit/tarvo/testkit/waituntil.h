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

// The time limit of a loop that keeps working until other threads are done
// (a drain): it never sleeps, so the loop races at full speed until then.
class Deadline
{
public:
	explicit Deadline(std::chrono::milliseconds limit = WAIT_LIMIT) : _end(std::chrono::steady_clock::now() + limit) {}
	[[nodiscard]] bool Passed() const { return std::chrono::steady_clock::now() >= _end; }

private:
	std::chrono::steady_clock::time_point _end;
};

// Polls `done` until it holds; false when the limit passes first. The first
// polls only yield, so a race that needs the waiter at once still gets it;
// later ones sleep a millisecond so a long wait leaves the cores alone.
template <typename CONDITION>
[[nodiscard]] bool WaitUntil(CONDITION done, std::chrono::milliseconds limit = WAIT_LIMIT)
{
	const Deadline deadline(limit);
	for (int polls = 0; !done(); ++polls)
	{
		if (deadline.Passed())
			return done();
		if (polls < 1000)
			std::this_thread::yield();
		else
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

} // namespace tarvo::testkit
