/*
 * Turns the platform application's launch, open-file and terminate callbacks into calls on the
 * host's run loop and application state. Opened paths join the pending files, which then count as
 * command line arguments. Termination notifies the exit observers, derives a status from their
 * error, frees the loop's objects and ends the kernel, in that order.
 */
#include "kernelappdelegate.h"

#include <cstdlib>

#include "application.h"
#include "hostmain.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/kernelstart.h"
#include "runloopshared.h"
#include "tarvo/mac_strings.h"
#include "tarvo/countedblock.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/debugoutput.h"
#include "tarvo/objectbase.h"
#include "tarvo/stringoutput.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// "tarvo.Object#1": ToString is its first method.
constexpr Int TO_STRING = 0;
using ToStringMethod = String*& (*)(void* self, String*& out, const FormatStatement* const* format);

void PrintUncaughtError(ErrorInterface* error)
{
	String* text = nullptr;
	CallObjectMethod<ToStringMethod>(error, objectDeclaration, TO_STRING, text, static_cast<const FormatStatement* const*>(nullptr));
	DebugOutput(OUTPUT_DIAGNOSTIC | OUTPUT_NOLINEBREAK, "uncaught error: ", __LINE__, __FILE__);
	DebugOutputString(OUTPUT_DIAGNOSTIC, text, __LINE__, __FILE__);
	if (text)
		ReleaseStringRef(text);
}

Bool IsArgument(const String* path)
{
	// The count covers pending files as well as stored arguments, so a path that is opened twice
	// is appended once.
	for (Int index = GetCommandLineArgCount() - 1; index >= 0; --index)
	{
		String* argument = nullptr;
		GetCommandLineArg(argument, index);
		const Bool equal = argument == path || (argument && stringInterfaceTable.Compare(argument, path, COMPAREMODE::RAW, 0, -2) == 0);
		if (argument)
			ReleaseStringRef(argument);
		if (equal)
			return true;
	}
	return false;
}

void DidFinishLaunching(void* /*context*/)
{
	// The multi-threaded switch and the process activity of other platforms have no counterpart here.
	SignalLoopStarted();
}

void OpenFilesCallback(void* /*context*/, const char* const* paths, Int count)
{
	OpenFiles(paths, count);
}

void WillTerminate(void* /*context*/)
{
	ClearPendingOpenFiles();
	EnsureRunLoopObjects();
	ErrorInterface* error = NotifyExitLoop();
	// The status is worked out while the error is still held, because the IllegalState error it
	// reads may belong to that error.
	const Int status = TerminateStatusFromError(error);
	if (error)
		ReleaseObjectRef(error);
	FreeRunLoopObjects(false);
	FreeMainLoopObjects();
	TarvoEnd();
	// Only a nonzero status ends the process here; with 0 the callback returns to the platform
	// application.
	if (status != 0)
		std::exit(int(status));
}

constexpr platform::ApplicationDelegate KERNEL_APP_DELEGATE{&DidFinishLaunching, &OpenFilesCallback, &WillTerminate, nullptr};

} // namespace

const platform::ApplicationDelegate& GetKernelAppDelegate()
{
	return KERNEL_APP_DELEGATE;
}

Int TerminateStatusFromError(ErrorInterface* error)
{
	if (!error)
		return 0;
	ErrorInterface* illegalState = nullptr;
	if (FindInterfaceBlock(error, aggregatedErrorInterfaceDeclaration))
		illegalState = FindIllegalStateError(error);
	else if (FindInterfaceBlock(error, illegalStateErrorInterfaceDeclaration))
		illegalState = error;
	if (illegalState)
		return GetErrorCode(illegalState);
	PrintUncaughtError(error);
	return 0;
}

void OpenFiles(const char* const* paths, Int count)
{
	for (Int i = 0; i < count; ++i)
	{
		String* path = ConvertNSStringToString(paths[i]);
		// The pending list takes its own reference, so the one from the conversion is released
		// below whether or not the path was appended.
		if (path && !IsArgument(path))
			AddPendingOpenFile(path);
		if (path)
			ReleaseStringRef(path);
	}
}

} // namespace tarvo
