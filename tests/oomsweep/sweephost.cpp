// TARVO-Inst with its Nth allocation request through the debug allocators
// refused (see sweepchild.h). Whether the refusal happened and where is
// written to the report file at the end, and from the handlers of the
// signals a faulty run dies by, so that even a crash or a hang says which
// request it was.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "hostmain.h"
#include "implementation/objectmodel/kernelstart.h"
#include "memory/allocationfailure.h"
#include "sweepchild.h"

namespace
{

using namespace tarvo;

const char* reportPath = nullptr;

void WriteText(int fd, const char* text)
{
	for (size_t left = strlen(text); left > 0;)
	{
		const ssize_t written = write(fd, text, left);
		if (written <= 0)
			return;
		text += written;
		left -= size_t(written);
	}
}

// Async-signal-safe: a crash may come in the middle of anything.
void WriteReport()
{
	if (!reportPath)
		return;
	const int fd = open(reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (fd < 0)
		return;
	if (!HasAllocationFailureFired())
	{
		WriteText(fd, sweep::REPORT_NOT_FIRED);
		WriteText(fd, "\n");
		close(fd);
		return;
	}
	const SourceLocation refused = GetRefusedAllocationLocation();
	char digits[24];
	char* digit = digits + sizeof(digits) - 1;
	*digit = 0;
	UInt line = UInt(refused.GetLine());
	do
		*--digit = char('0' + line % 10);
	while ((line /= 10) != 0);
	for (const char* text : {sweep::REPORT_FIRED, "\n", refused._file, "\n", static_cast<const char*>(digit), "\n"})
		WriteText(fd, text);
	close(fd);
}

void ReportAndDie(int signal)
{
	WriteReport();
	raise(signal);
}

// The handlers run on a stack of their own: a runaway recursion is one of
// the faults they report.
alignas(16) char signalStack[64 * 1024];

Int ReadNumber(const char* name)
{
	const char* text = getenv(name);
	return text ? Int(strtoll(text, nullptr, 10)) : 0;
}

} // namespace

int main(int argc, char** argv)
{
	reportPath = getenv(sweep::REPORT_VARIABLE);
	const stack_t stack{signalStack, 0, sizeof(signalStack)};
	sigaltstack(&stack, nullptr);
	struct sigaction action = {};
	action.sa_handler = &ReportAndDie;
	action.sa_flags = SA_RESETHAND | SA_ONSTACK;
	sigemptyset(&action.sa_mask);
	for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGALRM})
		sigaction(signal, &action, nullptr);
	if (const Int seconds = ReadNumber(sweep::SECONDS_VARIABLE); seconds > 0)
		alarm(unsigned(seconds));
	ArmAllocationFailure(ReadNumber(sweep::FAIL_AT_VARIABLE));
	const Int code = HostMain(argc, argv);
	TarvoEnd();
	DisarmAllocationFailure();
	WriteReport();
	return static_cast<int>(code);
}
