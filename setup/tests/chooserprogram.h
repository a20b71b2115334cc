// Runs a copy of the built chooser at <T>/Setup in an installer tree with the
// stub host at <T>/bin/TARVO-Inst.app/Contents/MacOS/TARVO-Inst, and reads
// what the stub recorded.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tarvo/testkit/temporaryfolder.h"

namespace setup::testing
{

struct ChooserRun
{
	// The exit status, or -1 when the chooser was killed or ran out of time.
	int _status = -1;
	std::string _output;
	std::string _errors;
};

class ChooserProgram
{
public:
	// Lays out the tree; without a stub host when withHost is false.
	explicit ChooserProgram(bool withHost = true);
	~ChooserProgram();

	const std::string& Root() const { return _folder.Path(); }
	std::string HostPath() const { return Root() + "/bin/TARVO-Inst.app/Contents/MacOS/TARVO-Inst"; }
	// A language folder <8 characters><code> with its language file.
	void AddLanguage(const std::string& folder, const std::string& text) const;

	// The chooser's argv[0] in RunWithInput; empty for its full path.
	std::string _argv0;
	// The environment of the runs: only these variables.
	std::vector<std::string> _environment{"LANG=de_DE.UTF-8"};

	// Runs the chooser with input on a pipe, waits for its end.
	ChooserRun RunWithInput(const std::string& input) const;
	// Starts the chooser with no input and its standard error in ErrorsPath().
	pid_t Start() const;
	std::string ErrorsPath() const { return Root() + "/errors.txt"; }
	// Starts the chooser through a shell on a new pseudo-terminal; the master
	// side, the terminal's settings as made (taken before the chooser can
	// change them), and the shell, which ends with the chooser's status.
	pid_t StartOnTerminal(int* master, termios* settings) const;

	// What the stub host recorded, waiting for it up to the time limit; none
	// when it did not start. Tests that expect none give a short limit.
	std::optional<std::vector<std::string>> HostRecord(int waitMs = 30000) const;

private:
	// Where the stand-in host leaves its record.
	std::string RecordPath() const { return (std::filesystem::path(HostPath()).parent_path() / "record.txt").string(); }

	tarvo::testkit::TemporaryFolder _folder;
};

// Waits for the process up to the time limit, killing it then; its exit status or -1.
int WaitForExit(pid_t process, int limitMs);

} // namespace setup::testing
