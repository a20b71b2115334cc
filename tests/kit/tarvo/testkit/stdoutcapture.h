// Captures what the process writes to standard output (fd 1) through a pipe,
// for tests of printed lines.
#pragma once

#include <string>
#include <thread>

namespace tarvo::testkit
{

class StdoutCapture
{
public:
	// Starts capturing at once.
	StdoutCapture();
	~StdoutCapture();
	StdoutCapture(const StdoutCapture&) = delete;
	StdoutCapture& operator=(const StdoutCapture&) = delete;

	// Stops capturing (standard output is restored) and returns the text.
	std::string Finish();

private:
	int _savedFd = -1;
	int _writeFd = -1;
	int _readFd = -1;
	std::string _text;
	std::thread _reader;
	bool _finished = false;
};

} // namespace tarvo::testkit
