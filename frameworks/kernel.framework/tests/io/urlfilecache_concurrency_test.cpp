// The URL file cache's races: many threads asking for, releasing and removing
// the entries of a few Urls while sweeps run, bounded in time. Every copy a
// caller holds must stay readable, and nothing may be left once all is released.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "io/urlfilecachefixture.h"

namespace tarvo
{
namespace
{

using testing::testNow;
using testing::UrlFileCacheTest;

constexpr int THREADS = 16;
constexpr int URLS = 3;
constexpr auto RUN_TIME = std::chrono::milliseconds(1500);

TEST_F(UrlFileCacheTest, GetReleaseRemoveAndSweepRace)
{
	std::vector<std::string> contents;
	for (int u = 0; u < URLS; ++u)
	{
		contents.push_back("content of " + std::to_string(u));
		memfiles::files["race" + std::to_string(u) + ".bin"]._bytes = contents.back();
	}
	std::atomic<bool> stop{false};
	std::atomic<Int> served{0};
	std::atomic<Int> wrong{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < THREADS; ++t)
		threads.emplace_back([&, t] {
			for (int round = 0; !stop; ++round)
			{
				const int u = (t + round) % URLS;
				const Url url = MakeUrlRef("testmem:///race" + std::to_string(u) + ".bin");
				switch ((t + round) % 4)
				{
					case 3:
						if (t % 4 == 0)
						{
							testNow = testNow.load() + 1.0;
							_cache.Sweep();
						}
						else
							static_cast<void>(_cache.RemoveEntry(url.Get()));
						break;
					default:
					{
						const Result<UrlFileCacheEntryObject*> entry = _cache.GetEntry(url.Get(), TimeValue{0.0});
						if (entry._error)
						{
							++wrong;
							break;
						}
						// A held copy is never deleted under its holder.
						if (testkit::TemporaryFolder::Read(PathOf(entry._value)) != contents[size_t(u)])
							++wrong;
						++served;
						ReleaseUrlFileCacheEntryRef(entry._value);
					}
				}
			}
		});
	std::this_thread::sleep_for(RUN_TIME);
	stop = true;
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(wrong.load(), 0);
	EXPECT_GT(served.load(), 0);

	testNow = testNow.load() + 1.0;
	CaptureLines([&] { _cache.Sweep(); });
	EXPECT_FALSE(_cache.IsTimerRunning()) << "every entry went at the last sweep";
	EXPECT_EQ(std::distance(std::filesystem::directory_iterator(_folder.Path()), {}), 0) << "no copy is left behind";
}

} // namespace
} // namespace tarvo
