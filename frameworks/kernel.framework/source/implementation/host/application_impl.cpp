// The application globals' start and end, the stored arguments and the build
// information; the host's application component forwards to these.
#include "implementation/host/application_impl.h"

#include <new>

#include "implementation/host/applicationglobals.h"
#include "implementation/host/configphases.h"
#include "implementation/kernelmodule.h"
#include "implementation/strings/unicodetables.h"
#include "implementation/io/url_impl.h"
#include "implementation/strings/xstring_impl.h"
#include "sys_linux/folderurls.h"
#include "tarvo/configuration.h"
#include "tarvo/debugoutput.h"
#include "tarvo/errorbase.h"
#include "tarvo/errorlocation.h"
#include "tarvo/interfacebinding.h"
#include "tarvo/mac_strings.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/stringoutput.h"
#include "tarvo/system.h"
#include "tarvo/urlref.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)
TARVO_CONFIGURATION_DEPENDENCY()

namespace tarvo
{

namespace internal
{
ApplicationStartCalls applicationStartCalls{&InitStartPaths, &InitUnicodeTable, [] { return GetFolderUrlByKind(FOLDERKIND::TEMPORARY); },
	&CorrectConfigurationPlaceholders};
} // namespace internal

namespace
{

// The file Urls: the kernel's own Url operations serve the client table
// while no other implementation is bound; the table is put back at the end.
UrlInterfaceTable savedUrlTable{};
// True only from the EnsureFileUrls call that filled the table until FreeFileUrls; meanwhile
// savedUrlTable holds the contents to put back.
Bool ownUrlTable = false;

Bool EnsureFileUrls()
{
	// In each of these cases the table already has operations to serve it. Returning on a second
	// call also keeps savedUrlTable from being overwritten with the kernel's own operations.
	if (ownUrlTable || IsBindingInitialized(urlInterfaceBinding) || urlInterfaceTable.Alloc == &AllocUrl)
		return true;
	savedUrlTable = urlInterfaceTable;
	if (!InitUrlInterface())
	{
		// A failed start may have filled part of the table, so the saved contents go back;
		// ownUrlTable stays false, and FreeFileUrls then does nothing.
		urlInterfaceTable = savedUrlTable;
		return false;
	}
	ownUrlTable = true;
	return true;
}

void FreeFileUrls()
{
	if (!ownUrlTable)
		return;
	FreeUrlInterface();
	urlInterfaceTable = savedUrlTable;
	ownUrlTable = false;
}

// Prints the error's text as a critical line and hands it back.
ErrorMarker Reported(ErrorMarker error)
{
	if (error)
		StopWithObjectText(*error, __LINE__, __FILE__);
	return error;
}

ErrorMarker UnknownError(const SourceLocation* location, const char* message)
{
	return xstring::CreateMessageError(unknownErrorClass, location, message);
}

void SetVersion(String*& version, const char* text)
{
	String* made = ConvertNSStringToString(text);
	if (version)
		ReleaseStringRef(version);
	version = made;
}

// The whole file as UTF-8 text; false when it cannot be opened.
Bool ReadFileText(UrlObject* url, String*& text, ErrorMarker& error)
{
	// The result tells only whether the file opened. A later failure to get the length, allocate
	// or read still returns true and arrives in error, with text left as it was.
	const Result<InputStreamInterface*> stream = Url(url).OpenInputStream(OPENSTREAMFLAGS::NONE);
	if (stream._error || !stream._value)
		return false;
	const Result<Int> length = stream._value->GetStreamLength();
	char* buffer = nullptr;
	// Each step runs only if the one before succeeded, and every outcome reaches the shared
	// clean-up below. The extra byte holds the closing NUL: a file of 10 bytes takes 11.
	if (length._error)
		error = length._error;
	else if (!(buffer = static_cast<char*>(systemMethodTable.Alloc(length._value + 1, TARVO_SOURCE_LOCATION))))
		error = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	else if (!(error = stream._value->ReadExactly(buffer, length._value)))
	{
		buffer[length._value] = 0;
		SetVersion(text, buffer);
	}
	if (buffer)
		systemMethodTable.Free(buffer);
	ReleaseObjectRef(stream._value);
	return true;
}

void TrimLineBreaks(String*& text)
{
	while (text && stringInterfaceTable.GetLength(text) > 0)
	{
		const UInt32 last = stringInterfaceTable.GetChar(text, -1);
		if (last != 13 && last != 10)
			return;
		// Stopping when the text cannot be made writable or Erase reports a failure keeps the loop
		// from testing the same last character forever.
		if (!MakeStringWritable(&text, true) || stringInterfaceTable.Erase(text, -2, 3))
			return;
	}
}

} // namespace

ErrorMarker InitApplication()
{
	if (!EnsureFileUrls())
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	void* memory = systemMethodTable.AllocClear(Int(sizeof(ApplicationGlobals)), TARVO_SOURCE_LOCATION);
	if (!memory)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	// The record is built in system memory, so FreeApplication runs its destructor by hand and
	// frees it there. It is published before the start calls because the platform tools fill and
	// read it. A failure below leaves it in place until FreeApplication.
	applicationGlobals = new (memory) ApplicationGlobals();
	const internal::ApplicationStartCalls& calls = internal::applicationStartCalls;
	if (ErrorMarker error = calls.initStartPaths())
		return Reported(error);
	if (ErrorMarker error = calls.initUnicodeTable())
		return Reported(error);
	const Result<UrlObject*> temporary = calls.getTemporaryFolder();
	if (temporary._error)
		return Reported(temporary._error);
	// A null or empty folder Url is a failure even when the call reported no error. The answer is
	// kept because the reference is released before it is used.
	const Bool noTemporary = !temporary._value || urlInterfaceTable.IsEmpty(temporary._value);
	if (temporary._value)
		ReleaseUrlRef(temporary._value);
	if (noTemporary)
	{
		TARVO_STOP("Stop");
		return UnknownError(TARVO_SOURCE_LOCATION, "Temp path not set.");
	}
	if (!calls.correctConfigurationPlaceholders())
	{
		TARVO_STOP("Stop");
		return UnknownError(TARVO_SOURCE_LOCATION, "Could not correct configuration placeholders.");
	}
	return nullptr;
}

void FreeApplication()
{
	FreeUnicodeTable();
	if (ApplicationGlobals* globals = applicationGlobals)
	{
		ClearApplicationGlobals(*globals);
		// Cleared before the record is destroyed, so that GetStoredArgument and
		// GetStoredArgumentCount find no globals instead of freed memory.
		applicationGlobals = nullptr;
		globals->~ApplicationGlobals();
		systemMethodTable.Free(globals);
	}
	FreeFileUrls();
}

Int GetStoredArgumentCount()
{
	const ApplicationGlobals* globals = applicationGlobals;
	return globals ? globals->_arguments.GetCount() : 0;
}

String*& GetStoredArgument(String*& out, Int index)
{
	// Whatever out held is overwritten without a release, so the caller passes one that owns
	// nothing.
	out = nullptr;
	const ApplicationGlobals* globals = applicationGlobals;
	if (!globals || index < 0 || index >= globals->_arguments.GetCount())
		return out;
	out = globals->_arguments.GetFirst()[index];
	if (out)
		AddReference(out);
	return out;
}

ErrorMarker ReadBuildNumber(Int* build, String*& version)
{
	*build = 0;
	if (version)
		ReleaseStringRef(version);
	version = nullptr;
	const Result<UrlObject*> folder = GetFolderUrlByKind(FOLDERKIND::RESOURCE);
	if (folder._error)
		return folder._error;
	const Result<UrlObject*> file = AppendUrlName(folder._value, "build.txt");
	if (folder._value)
		ReleaseUrlRef(folder._value);
	Bool opened = false;
	// If the name cannot be appended or the file cannot be opened, opened stays false and the
	// version becomes "Unknown" without an error. A failure after opening is returned, with build
	// 0 and a null version.
	ErrorMarker error = nullptr;
	if (!file._error && file._value)
		opened = ReadFileText(file._value, version, error);
	if (file._value)
		ReleaseUrlRef(file._value);
	if (error)
	{
		if (version)
			ReleaseStringRef(version);
		version = nullptr;
		return error;
	}
	if (!opened)
		SetVersion(version, "Unknown");
	TrimLineBreaks(version);
	*build = APPLICATION_BUILD_NUMBER;
	return nullptr;
}

} // namespace tarvo
