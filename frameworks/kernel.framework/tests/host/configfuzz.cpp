// Arbitrary bytes as a configuration file; the same bytes split at NUL and
// line breaks as the process environment and as the argument vector of
// phase 1 (the pre-scan, the command line, resolution and the declarations).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "implementation/host/configdatabase.h"
#include "implementation/host/confighelp.h"
#include "implementation/host/configsources.h"

using namespace tarvo;

namespace
{

std::vector<const char*> fuzzEnvironment;

const char* const* GetFuzzEnvironment()
{
	return fuzzEnvironment.data();
}

void ResetDatabase()
{
	ClearConfigDatabase(configDatabase);
	GetParameterHelpTable().Reset();
	ConfigHelpRequested = false;
	configDatabase._helpMode = 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const char* const text = reinterpret_cast<const char*>(data);
	ParseConfigText(configDatabase, text, Int(size));
	ResolveConfigDatabase(configDatabase);
	ResetDatabase();

	std::vector<std::string> chunks(1);
	for (size_t i = 0; i < size; ++i)
	{
		if (text[i] == 0 || text[i] == '\n')
			chunks.emplace_back();
		else
			chunks.back() += text[i];
	}
	// The file stays out: the start-up file lookup is not under test here.
	std::vector<const char*> argv{"prog", "g_disableConfigFile=true"};
	fuzzEnvironment.clear();
	for (const std::string& chunk : chunks)
	{
		argv.push_back(chunk.c_str());
		fuzzEnvironment.push_back(chunk.c_str());
	}
	fuzzEnvironment.push_back(nullptr);
	internal::getConfigEnvironment = &GetFuzzEnvironment;
	ConfigDatabaseReadCommandLine(int(argv.size()), argv.data());
	ResetDatabase();
	return 0;
}
