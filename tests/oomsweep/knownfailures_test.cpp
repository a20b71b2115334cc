// The known failures are keyed by the line of the refused request, which
// moves whenever its file changes above it: an entry that no longer names an
// allocation would let the sweep fail at its real place, far from the cause.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "knownfailures.h"
#include "tarvo/testkit/testprogrampath.h"

namespace tarvo::sweep
{
namespace
{

std::string LineOf(const std::string& path, Int number)
{
	std::ifstream file(path);
	std::string line;
	for (Int i = 0; i < number && std::getline(file, line); ++i)
	{
	}
	return file ? line : std::string();
}

TEST(KnownFailuresTest, EveryEntryNamesTheLineOfAnAllocationRequest)
{
	for (const KnownFailure& known : KNOWN_FAILURES)
	{
		// Locations named by their unit rather than a source path are kept as they are.
		if (!std::strchr(known._file, '/'))
			continue;
		const std::string line = LineOf(std::string(TARVO_SOURCE_ROOT) + "/" + known._file, known._line);
		const bool allocates = line.find("lloc") != std::string::npos && line.find("TARVO_SOURCE_LOCATION") != std::string::npos;
		EXPECT_TRUE(allocates) << known._file << "(" << known._line << "): \"" << line << "\"";
	}
}

} // namespace
} // namespace tarvo::sweep
