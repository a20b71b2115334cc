// The processes the host did not start: attached objects for all running
// processes or one id, read from /proc, and the kill of a process tree.
#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "implementation/errors/kernelerrors.h"
#include "implementation/io/url_impl.h"
#include "implementation/objectmodel/atformat.h"
#include "sys_ansi/systemprocessobject.h"
#include "sys_linux/folderurls.h"
#include "sys_linux/proctable.h"
#include "tarvo/debugoutput.h"
#include "tarvo/errorlocation.h"
#include "tarvo/mac_strings.h"

namespace tarvo
{

namespace
{

Bool AppendEntry(const ProcEntry& entry, void* context)
{
	return static_cast<BaseArray<ProcEntry>*>(context)->Append(entry) != nullptr;
}

// The table as it is now; 0 or an error number.
int ReadProcessTable(BaseArray<ProcEntry>& table)
{
	table.Free();
	const int code = ForEachProcess(&AppendEntry, &table);
	if (code != 0)
		table.Free();
	return code;
}

Result<UrlObject*> GetExecutableUrl(Int32 pid)
{
	char path[PROC_PATH_CAPACITY];
	const int code = ReadExecutablePath(pid, path);
	if (code != 0)
		return {ProcessOperationError(TARVO_SOURCE_LOCATION, "proc_pidpath.", code), nullptr};
	UrlObject* url = MakeUrlOfSystemPath(path);
	if (!url)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
	return {nullptr, url};
}

// A "file" Url of the short name, for a process without executable.
UrlObject* ShortNameUrl(const char* name)
{
	String* path = ConvertNSStringToString(name);
	const Result<UrlObject*> made = MakeUrl(Id("file"), nullptr, path);
	if (path)
		ReleaseStringRef(path);
	return made._error ? nullptr : made._value;
}

void SetExecutable(SystemProcessComponent* self, UrlObject* url)
{
	if (self->_executable)
		ReleaseUrlRef(self->_executable);
	self->_executable = url;
}

// The host and every process above it: killing one of them would stop the host.
Bool IsHostOrAncestor(Int32 pid, const BaseArray<ProcEntry>& table)
{
	Int32 current = Int32(getpid());
	for (Int steps = 0; current > 0 && steps <= table.GetCount(); ++steps)
	{
		if (current == pid)
			return true;
		Int32 parent = 0;
		for (Int i = 0; i < table.GetCount(); ++i)
			if (table[i]._pid == current)
				parent = table[i]._parent;
		current = parent;
	}
	return false;
}

// Stops the process, kills its descendants from the deepest up, then it.
// The last error met is kept; the work goes on after one.
void KillProcessTree(Int32 pid, const char* name, ErrorMarker& error)
{
	kill(pid, SIGSTOP);
	BaseArray<ProcEntry> table;
	const int code = ReadProcessTable(table);
	if (code != 0)
		error = ProcessOperationError(TARVO_SOURCE_LOCATION, "GetBSDProcessList failed.", code);
	char number[16];
	snprintf(number, sizeof(number), "%d", int(pid));
	OutputAt(OUTPUT_DIAGNOSTIC, __LINE__, __FILE__, "Process killed: @ @", {number, name});
	for (Int i = 0; i < table.GetCount(); ++i)
		if (table[i]._parent == pid && table[i]._pid > 0)
		{
			ErrorMarker below = nullptr;
			KillProcessTree(table[i]._pid, table[i]._name, below);
			if (below)
				error = below;
		}
	if (kill(pid, SIGKILL) != 0 && !error)
		error = ProcessOperationError(TARVO_SOURCE_LOCATION, "Could not kill process.", errno);
}

} // namespace

ErrorMarker GetRunningProcesses(const DelegateBase& callback)
{
	BaseArray<ProcEntry> table;
	const int code = ReadProcessTable(table);
	if (code != 0)
		return ProcessOperationError(TARVO_SOURCE_LOCATION, "GetBSDProcessList failed.", code);
	for (Int i = 0; i < table.GetCount(); ++i)
	{
		const Result<void*> attached = CreateAttachedProcess(table[i]._pid);
		if (attached._error)
			return attached._error;
		const Result<UrlObject*> executable = GetExecutableUrl(table[i]._pid);
		// A process without executable (a kernel thread) goes by its short name.
		UrlObject* url = executable._error ? ShortNameUrl(table[i]._name) : executable._value;
		SetExecutable(ProcessOf(attached._value), url);
		const ErrorMarker error = ProcessVisitDelegate::Call(callback, attached._value);
		ReleaseObjectRef(attached._value);
		if (error)
			return error;
	}
	return nullptr;
}

Int GetCurrentProcessId()
{
	return Int(getpid());
}

Result<void*> GetProcessById(Int32 pid)
{
	const Result<void*> attached = CreateAttachedProcess(pid);
	if (attached._error)
		return attached;
	const Result<UrlObject*> executable = GetExecutableUrl(pid);
	if (executable._error)
	{
		ReleaseObjectRef(attached._value);
		return {executable._error, nullptr};
	}
	SetExecutable(ProcessOf(attached._value), executable._value);
	return attached;
}

ErrorMarker KillProcess(void* data)
{
	auto* self = static_cast<SystemProcessComponent*>(data);
	// Id 0 and below name process groups, the host's among them.
	if (self->_pid <= 0)
		return ProcessOperationError(TARVO_SOURCE_LOCATION, "Process does not have a pid.");
	// An ended child's id may already be another process's.
	if (self->_ended.load())
		return ProcessOperationError(TARVO_SOURCE_LOCATION, "Could not kill process.", ESRCH);
	BaseArray<ProcEntry> table;
	if (ReadProcessTable(table) == 0 && IsHostOrAncestor(self->_pid, table))
		return ProcessOperationError(TARVO_SOURCE_LOCATION, "Could not kill process.", EPERM);
	const Result<String*> path = GetUrlSystemPath(self->_executable);
	if (path._error)
		return path._error;
	char* name = ConvertStringToCFString(path._value);
	if (path._value)
		ReleaseStringRef(path._value);
	ErrorMarker error = nullptr;
	KillProcessTree(self->_pid, name ? name : "", error);
	if (name)
		FreePlatformText(name);
	return error;
}

} // namespace tarvo
