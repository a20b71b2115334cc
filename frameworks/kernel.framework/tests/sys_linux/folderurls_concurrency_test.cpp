#include <gtest/gtest.h>

#include <filesystem>

#include "sys_linux/folderurlfixture.h"
#include "tarvo/testkit/runtogether.h"

namespace tarvo
{
namespace
{

using FolderUrlsConcurrencyTest = testing::FolderUrlFixture;

// Every thread of a first request gets the one cached Url, and no Url leaks
// (the fixture checks that every block is freed).
TEST_F(FolderUrlsConcurrencyTest, AConcurrentFirstRequestFillsEachCacheOnce)
{
	std::filesystem::create_directories(_root + "/home/Desktop");
	SetStartup("/opt/Demo");
	for (const FOLDERKIND kind : {FOLDERKIND::TEMPORARY, FOLDERKIND::PREFS, FOLDERKIND::DESKTOP})
	{
		SCOPED_TRACE(Int32(kind));
		UrlObject* seen[testkit::RACE_THREADS] = {};
		testkit::RunTogether([&](int t) { seen[t] = GetFolderUrlByKind(kind)._value; });
		for (UrlObject* url : seen)
		{
			EXPECT_NE(url, nullptr);
			EXPECT_EQ(url, seen[0]);
			ReleaseUrl(url);
		}
	}
}

} // namespace
} // namespace tarvo
