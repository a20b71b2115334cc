// Arbitrary bytes as a configuration file, and the same bytes split at NUL and
// line breaks as an argument vector for the pre-scan and the command line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "implementation/configdatabase.h"
#include "implementation/configsources.h"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const char* const text = reinterpret_cast<const char*>(data);
	ParseConfigText(configDatabase, text, Int(size));
	ResolveConfigDatabase(configDatabase);
	ClearConfigDatabase(configDatabase);

	std::vector<std::string> arguments{"prog"};
	std::string current;
	for (size_t i = 0; i < size; ++i)
	{
		if (text[i] == 0 || text[i] == '\n')
		{
			arguments.push_back(current);
			current.clear();
		}
		else
		{
			current += text[i];
		}
	}
	arguments.push_back(current);
	std::vector<const char*> argv;
	for (const std::string& argument : arguments)
		argv.push_back(argument.c_str());
	ConfigHelpRequested = false;
	configDatabase._helpMode = 0;
	PreScanCommandLine(configDatabase, int(argv.size()), argv.data());
	ReadCommandLineEntries(configDatabase, int(argv.size()), argv.data());
	ResolveConfigDatabase(configDatabase);
	ClearConfigDatabase(configDatabase);
	return 0;
}
