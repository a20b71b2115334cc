// Runs a copy of the host program in a bundle of its own: the executable is
// copied (the bundle is found from its real path) into <tmp>/Inst.app, the
// case writes its resource files and module libraries, and the user's folders
// point into the temporary folder, and the run starts in a working folder of
// its own there. The run has a time limit; its standard output, exit status
// and signal are kept.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tarvo/testkit/temporaryfolder.h"

namespace tarvo::testkit
{

struct HostRunResult
{
	// The exit status when the process exited, else -1.
	int _status = -1;
	// The terminating signal, else 0.
	int _signal = 0;
	// The process was killed at the time limit.
	bool _timedOut = false;
	// Standard output and standard error, interleaved as written.
	std::string _output;

	bool Exited(int status) const { return _signal == 0 && !_timedOut && _status == status; }
};

class HostHarness
{
public:
	// Lays the bundle out with a copy of the executable and, when the built
	// bundle has it, its "UnicodeData.txt"; no configuration file yet.
	explicit HostHarness(const std::string& executable);

	const std::string& Bundle() const { return _bundle; }
	std::string ResourcePath(const std::string& name) const { return _bundle + "/resource/" + name; }
	std::string CorelibsPath() const { return _bundle + "/corelibs"; }
	// TMPDIR of the runs.
	std::string TemporaryPath() const { return _folder.Path() + "/tmp"; }
	// The folder the runs start in.
	std::string WorkingPath() const { return _folder.Path() + "/work"; }

	// resource/<name> with the text.
	void WriteResource(const std::string& name, const std::string& text) const;
	void WriteConfig(const std::string& text) const { WriteResource("config.txt", text); }
	// Copies a module library into corelibs/, under its own name unless one is given.
	void AddModuleLibrary(const std::string& library, const std::string& name = "") const;

	// A variable of the runs' environment; an empty value is kept as empty.
	void SetEnvironment(const std::string& name, const std::string& value) { _environment[name] = value; }

	// The runs send the signal once their output first holds the text.
	void SignalWhenOutputHolds(const std::string& text, int signal)
	{
		_signalText = text;
		_signal = signal;
	}

	HostRunResult Run(const std::vector<std::string>& arguments, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

private:
	TemporaryFolder _folder;
	std::string _bundle;
	std::string _executable;
	std::map<std::string, std::string> _environment;
	std::string _signalText;
	int _signal = 0;
};

} // namespace tarvo::testkit
