// Hand-off latency from workers to a loop's thread: a request is queued, the
// loop is woken, and the request is done when the loop's thread has served
// it. The main-thread loop's source against a bare epoll loop with one
// eventfd on a thread of its own; p50 and p99 per worker in nanoseconds.
#include <benchmark/benchmark.h>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "sys_linux/applicationloop.h"

namespace
{

using Clock = std::chrono::steady_clock;
namespace platform = tarvo::platform;

struct Request
{
	Clock::time_point _sent;
	Clock::duration _latency{};
	std::atomic<bool> _done{false};
};

// The requests waiting for the loop's thread.
class Inbox
{
public:
	void Push(Request* request)
	{
		std::lock_guard lock(_mutex);
		_requests.push_back(request);
	}

	void Serve()
	{
		std::vector<Request*> requests;
		{
			std::lock_guard lock(_mutex);
			requests.swap(_requests);
		}
		for (Request* request : requests)
		{
			request->_latency = Clock::now() - request->_sent;
			request->_done.store(true, std::memory_order_release);
		}
	}

private:
	std::mutex _mutex;
	std::vector<Request*> _requests;
};

Inbox mainInbox;
platform::LoopEntry* mainSource = nullptr;

// One eventfd on an epoll of its own, served on its own thread.
class BareLoop
{
public:
	BareLoop() : _epoll(epoll_create1(EPOLL_CLOEXEC)), _event(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
	{
		epoll_event event{EPOLLIN, {}};
		epoll_ctl(_epoll, EPOLL_CTL_ADD, _event, &event);
		_thread = std::thread([this] {
			while (!_stop.load(std::memory_order_acquire))
			{
				epoll_event ready;
				if (epoll_wait(_epoll, &ready, 1, -1) != 1)
					continue;
				std::uint64_t count;
				if (read(_event, &count, sizeof(count)) > 0)
					_inbox.Serve();
			}
		});
	}

	~BareLoop()
	{
		_stop.store(true, std::memory_order_release);
		Wake();
		_thread.join();
		close(_event);
		close(_epoll);
	}

	void Wake()
	{
		const std::uint64_t one = 1;
		if (write(_event, &one, sizeof(one)) < 0)
			return;
	}

	Inbox _inbox;

private:
	int _epoll;
	int _event;
	std::atomic<bool> _stop{false};
	std::thread _thread;
};

BareLoop* bareLoop = nullptr;

template <typename WAKE>
void MeasureHandOff(benchmark::State& state, Inbox& inbox, WAKE wake)
{
	std::vector<double> samples;
	samples.reserve(size_t(state.max_iterations));
	for (auto _ : state)
	{
		Request request;
		request._sent = Clock::now();
		inbox.Push(&request);
		wake();
		while (!request._done.load(std::memory_order_acquire))
		{
		}
		samples.push_back(double(std::chrono::duration_cast<std::chrono::nanoseconds>(request._latency).count()));
	}
	std::sort(samples.begin(), samples.end());
	const auto at = [&samples](double fraction) { return samples[size_t(fraction * double(samples.size() - 1))]; };
	state.counters["p50_ns"] = benchmark::Counter(at(0.50), benchmark::Counter::kAvgThreads);
	state.counters["p99_ns"] = benchmark::Counter(at(0.99), benchmark::Counter::kAvgThreads);
}

void BM_MainThreadLoop(benchmark::State& state)
{
	MeasureHandOff(state, mainInbox, [] { platform::SignalLoopSource(mainSource); });
}

void BM_BareEpollLoop(benchmark::State& state)
{
	MeasureHandOff(state, bareLoop->_inbox, [] { bareLoop->Wake(); });
}

BENCHMARK(BM_MainThreadLoop)->Threads(1)->Threads(4)->Iterations(100000)->UseRealTime();
BENCHMARK(BM_BareEpollLoop)->Threads(1)->Threads(4)->Iterations(100000)->UseRealTime();

std::thread driver;

void Launched(void*)
{
	// The benchmarks run beside the loop, which keeps the main thread.
	driver = std::thread([] {
		{
			BareLoop bare;
			bareLoop = &bare;
			benchmark::RunSpecifiedBenchmarks();
			bareLoop = nullptr;
		}
		benchmark::Shutdown();
		platform::RequestTerminate();
	});
}

void NoFiles(void*, const char* const*, tarvo::Int) {}

void Terminated(void*)
{
	driver.join();
}

} // namespace

int main(int argc, char** argv)
{
	benchmark::Initialize(&argc, argv);
	mainSource = platform::CreateLoopSource([](void*) { mainInbox.Serve(); }, nullptr);
	if (!mainSource)
		return 1;
	static constexpr platform::ApplicationDelegate delegate{&Launched, &NoFiles, &Terminated, nullptr};
	platform::RunApplication(delegate);
	return 1;
}
