// A chooser fixture: a fresh installer tree <T>/bin/resource/modules/vx9plugin/,
// the three process-wide values reset, and recorders in place of the host
// start and the end of the process.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>

#include <string>
#include <vector>

#include "Setup.h"
#include "sys_linux/processcontrol.h"
#include "tarvo/testkit/environmentscope.h"
#include "tarvo/testkit/temporaryfolder.h"

namespace setup::testing
{

struct RecordedSpawn
{
	std::string _path;
	std::vector<std::string> _argv;
	std::vector<std::string> _environment;
	short _flags = 0;
	bool _emptyMask = false;
	bool _everySignalDefault = false;
};

struct ProcessRecord
{
	std::vector<RecordedSpawn> _spawns;
	std::vector<int> _ends;
	// The error the recording spawn reports; 0 is success.
	int _spawnError = 0;
};

inline ProcessRecord g_processRecord;

inline std::vector<std::string> CopyStrings(char* const strings[])
{
	std::vector<std::string> copies;
	for (size_t i = 0; strings[i]; ++i)
		copies.emplace_back(strings[i]);
	return copies;
}

inline int RecordSpawn(pid_t* child, const char* path, const posix_spawn_file_actions_t*, const posix_spawnattr_t* attributes,
	char* const argv[], char* const environment[])
{
	RecordedSpawn spawn{path, CopyStrings(argv), CopyStrings(environment)};
	posix_spawnattr_getflags(attributes, &spawn._flags);
	sigset_t mask;
	sigset_t defaults;
	posix_spawnattr_getsigmask(attributes, &mask);
	posix_spawnattr_getsigdefault(attributes, &defaults);
	spawn._emptyMask = sigisemptyset(&mask);
	spawn._everySignalDefault = sigismember(&defaults, SIGTERM) && sigismember(&defaults, SIGHUP) && sigismember(&defaults, SIGPIPE);
	g_processRecord._spawns.push_back(spawn);
	*child = 1;
	return g_processRecord._spawnError;
}

inline void RecordEnd(int status)
{
	g_processRecord._ends.push_back(status);
}

class ChooserTest : public ::testing::Test
{
protected:
	ChooserTest()
	{
		Reset();
		g_spawnFunction = RecordSpawn;
		g_endFunction = RecordEnd;
		// No preferred language unless a test sets one.
		for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
			_environment.Set(variable, nullptr);
	}
	~ChooserTest() override
	{
		Reset();
		g_spawnFunction = posix_spawn;
		g_endFunction = _exit;
	}

	static void Reset()
	{
		strResourcePath.reset();
		languagelist.reset();
		nSelection = -1;
		g_processRecord = {};
	}

	std::string Bin() const { return _folder.Path() + "/bin/"; }
	std::string Modules() const { return Bin() + "resource/modules/vx9plugin/"; }
	// A language folder <8 characters><code> holding the language file.
	void AddLanguage(const std::string& folder, const std::string& text) const
	{
		tarvo::testkit::TemporaryFolder::Write(Modules() + folder + "/vx9_language.str", text);
	}
	// Init as if the chooser lay at <T>/Setup.
	void InitAtFolder() const { ASSERT_TRUE(Init((_folder.Path() + "/Setup").c_str())); }

	tarvo::testkit::TemporaryFolder _folder;
	tarvo::testkit::EnvironmentScope _environment;
};

} // namespace setup::testing
