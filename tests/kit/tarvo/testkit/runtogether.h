// Runs a body on several threads that start at once, so that they really race.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace tarvo::testkit
{

inline constexpr int RACE_THREADS = 8;

// Calls body(t) on thread t for t in 0 .. count - 1 and waits for all.
template <typename F>
void RunTogether(F body, int count = RACE_THREADS)
{
	std::atomic<int> ready{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < count; ++t)
		threads.emplace_back([&, t] {
			ready.fetch_add(1);
			while (ready.load() < count)
				std::this_thread::yield();
			body(t);
		});
	for (std::thread& thread : threads)
		thread.join();
}

} // namespace tarvo::testkit
