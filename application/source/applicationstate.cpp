// The application state and the files the platform asked to open.
#include <atomic>

#include "application.h"
#include "implementation/host/application_impl.h"
#include "tarvo/basearray.h"
#include "tarvo/countedblock.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/spinlock.h"
#include "tarvo/stringfrontends.h"

namespace tarvo
{

namespace
{

// Changed by compare-and-swap so that the state table holds between threads.
std::atomic<Int32> applicationState{0};

// Appended on the main thread, read from any thread.
Spinlock pendingLock;
// Each non-null element holds one reference of its own, and pendingLock guards every access to the
// list.
BaseArray<String*> pendingOpenFiles;

} // namespace

Int GetCommandLineArgCount()
{
	pendingLock.Lock();
	const Int pending = pendingOpenFiles.GetCount();
	pendingLock.Unlock();
	return GetStoredArgumentCount() + pending;
}

String*& GetCommandLineArg(String*& out, Int index)
{
	const Int stored = GetStoredArgumentCount();
	// A negative index goes to the stored arguments too. With 3 stored arguments and 2 pending
	// files, index 4 reads pending element 1, and index 5 leaves out null.
	if (index < stored)
		return GetStoredArgument(out, index);
	out = nullptr;
	pendingLock.Lock();
	if (index - stored < pendingOpenFiles.GetCount())
	{
		out = pendingOpenFiles.GetFirst()[index - stored];
		// The reference is taken under the lock, so ClearPendingOpenFiles on another thread cannot
		// release the file between the read and this call.
		if (out)
			AddReference(out);
	}
	pendingLock.Unlock();
	return out;
}

Int32 GetApplicationState()
{
	return applicationState.load(std::memory_order_acquire);
}

Bool SetApplicationState(Int32 state)
{
	if (state != 1 && state != 2)
		return false;
	Int32 current = applicationState.load(std::memory_order_acquire);
	if (state == 2 && current != 2)
		runLoopTable.Exit();
	for (;;)
	{
		// A failed swap reloads current, so the table is checked again: a request for 1 that loses
		// to another thread's 0 -> 2 ends here with false.
		const Bool allowed = (current == 0) || (current == 1 && state == 2);
		if (!allowed)
			return false;
		if (applicationState.compare_exchange_weak(current, state, std::memory_order_acq_rel, std::memory_order_acquire))
			return true;
	}
}

Bool AddPendingOpenFile(const String* file)
{
	pendingLock.Lock();
	String** slot = pendingOpenFiles.Append(const_cast<String*>(file));
	// The list takes its reference only once the slot exists, so a failed append leaves the
	// caller's count unchanged.
	if (slot && file)
		AddReference(file);
	pendingLock.Unlock();
	return slot != nullptr;
}

void ClearPendingOpenFiles()
{
	pendingLock.Lock();
	for (Int i = 0; i < pendingOpenFiles.GetCount(); ++i)
		if (String* file = pendingOpenFiles.GetFirst()[i])
			ReleaseStringRef(file);
	pendingOpenFiles.Free();
	pendingLock.Unlock();
}

} // namespace tarvo
