/*
 * Points descriptor 1 at a pipe, which a thread empties into _text until Finish restores the
 * descriptor.
 */
#include "tarvo/testkit/stdoutcapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace tarvo::testkit
{

StdoutCapture::StdoutCapture()
{
	// Text buffered earlier goes to the real output, not into the capture.
	fflush(stdout);
	int fds[2];
	if (pipe2(fds, O_CLOEXEC) != 0)
		return;
	_readFd = fds[0];
	_writeFd = fds[1];
	_savedFd = dup(STDOUT_FILENO);
	dup2(_writeFd, STDOUT_FILENO);
	// The reader drains the pipe so that long output never blocks the writer.
	_reader = std::thread([this] {
		char chunk[4096];
		for (;;)
		{
			const ssize_t n = read(_readFd, chunk, sizeof(chunk));
			if (n <= 0)
				break;
			_text.append(chunk, size_t(n));
		}
	});
}

StdoutCapture::~StdoutCapture()
{
	Finish();
}

std::string StdoutCapture::Finish()
{
	if (_finished || _readFd < 0)
		return _text;
	_finished = true;
	fflush(stdout);
	dup2(_savedFd, STDOUT_FILENO);
	close(_savedFd);
	// With descriptor 1 already restored, this lets the reader see end of file, which the join
	// needs.
	close(_writeFd);
	_reader.join();
	close(_readFd);
	return _text;
}

} // namespace tarvo::testkit
