#include "hostkernelservices.h"

#include <cstring>

#include "implementation/host/configplatform.h"
#include "implementation/objectmodel/objectmodel.h"
#include "sys_linux/folderurls.h"
#include "sys_linux/machineinfo.h"
#include "sys_linux/mac_tools.h"
#include "tarvo/baseref.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/interfacebinding.h"
#include "tarvo/machineinfo.h"
#include "tarvo/mac_strings.h"
#include "tarvo/numbertexts.h"
#include "tarvo/stringfrontends.h"
#include "thread/corethreadcontext.h"
#include "thread/threadsystem.h"

namespace tarvo
{

namespace
{

Bool IsApplicationResolved()
{
	return IsBindingInitialized(applicationBinding);
}

// Copies the String's UTF-8 text into capacity bytes; false when it has none or does not fit.
Bool CopyText(const String* text, char* buffer, Int capacity)
{
	char* converted = ConvertStringToCFString(text);
	if (!converted)
		return false;
	const size_t length = strlen(converted);
	const Bool fits = Int(length) < capacity;
	if (fits)
		memcpy(buffer, converted, length + 1);
	FreePlatformText(converted);
	return fits;
}

// The folder's system path (empty for the empty Url); the reference is released.
Bool TakeSystemPath(const Result<UrlObject*>& folder, char* buffer, Int size)
{
	if (folder._error)
		return false;
	if (!folder._value)
	{
		buffer[0] = 0;
		return size > 0;
	}
	const Result<String*> path = urlInterfaceTable.GetSystemPath(folder._value);
	ReleaseUrlRef(folder._value);
	const Bool copied = !path._error && CopyText(path._value, buffer, size);
	if (path._value)
		ReleaseStringRef(path._value);
	return copied;
}

Bool GetFolderUrl(FOLDERKIND kind, ModuleUrl* url, KernelError* error)
{
	Result<UrlObject*> folder{};
	applicationTable.GetUrl(folder, Int32(kind));
	char text[PATH_CAPACITY];
	*url = ModuleUrl();
	if (!TakeSystemPath(folder, text, PATH_CAPACITY) || !url->SetPath(text, Int(strlen(text))))
	{
		error->Set(KERNELERROR::ILLEGAL_STATE, "The folder of kind %d has no system path", int(kind));
		return false;
	}
	return true;
}

// The configuration's folder placeholders, asked while the application starts.
Bool GetFolderPath(Int32 kind, char* buffer, Int size)
{
	return TakeSystemPath(GetFolderUrlByKind(FOLDERKIND(kind)), buffer, size);
}

Bool ReadVersion(Int* build, char* version, Int capacity)
{
	String* text = nullptr;
	const ErrorMarker error = applicationTable.GetVersion(build, text);
	const Bool copied = !error && CopyText(text, version, capacity);
	if (text)
		ReleaseStringRef(text);
	return copied;
}

// The value under the key when it has the type; null when absent or of another type.
const void* FindTypedValue(Result<Data>& found, const DataDictionaryRecord* dictionary, const InternedId& key, const DataType* type)
{
	const DataType* keyType = GetDeclaredType(internedIdDataType);
	if (!dictionary || !keyType || !type || dataDictionaryInterfaceTable.GetData(found, dictionary, ConstDataPtr{keyType, &key})._error)
		return nullptr;
	return found._value.GetTypedPtr(type);
}

// The String under the key into the buffer; left as it is when absent or too long.
void CopyStringValue(const DataDictionaryRecord* dictionary, const InternedId& key, char* buffer, Int capacity)
{
	Result<Data> found{nullptr, Data()};
	const void* value = FindTypedValue(found, dictionary, key, GetStringValueType());
	if (value)
		static_cast<void>(CopyText(*static_cast<String* const*>(value), buffer, capacity)); // a text that does not fit keeps the default
}

Int32 GetInt32Value(const DataDictionaryRecord* dictionary, const InternedId& key)
{
	Result<Data> found{nullptr, Data()};
	const void* value = FindTypedValue(found, dictionary, key, GetDeclaredType(declaredInt32Type));
	return value ? *static_cast<const Int32*>(value) : 0;
}

// The frequency in the system's number text.
void CopyFrequency(const DataDictionaryRecord* dictionary, char* buffer, Int capacity)
{
	Result<Data> found{nullptr, Data()};
	const void* value = FindTypedValue(found, dictionary, machineInfoProcessorFreqMhzKey, GetDeclaredType(declaredFloat64Type));
	if (!value)
		return;
	String* text = nullptr;
	Float64ToString(text, nullptr, *static_cast<const Float64*>(value));
	// A text that cannot be made leaves the line out.
	static_cast<void>(CopyText(text, buffer, capacity));
	if (text)
		ReleaseStringRef(text);
}

void GetMachineSummary(MachineSummary* summary)
{
	Result<DataDictionaryRecord*> info{};
	applicationTable.GetMachineInfo(info);
	const DataDictionaryRecord* dictionary = info._value;
	CopyStringValue(dictionary, machineInfoOsVersionKey, summary->_osVersion, MachineSummary::TEXT_CAPACITY);
	summary->_physicalCores = GetInt32Value(dictionary, machineInfoNumberOfPhysicalCoresKey);
	summary->_processors = GetInt32Value(dictionary, machineInfoNumberOfProcessorsKey);
	CopyStringValue(dictionary, machineInfoProcessorNameKey, summary->_processorName, MachineSummary::TEXT_CAPACITY);
	CopyStringValue(dictionary, machineInfoComputerNameKey, summary->_computerName, MachineSummary::TEXT_CAPACITY);
	CopyFrequency(dictionary, summary->_frequencyMHz, MachineSummary::TEXT_CAPACITY);
	if (info._value)
		ReleaseDataDictionaryRef(info._value);
}

// The dictionary's values need their data types, which the object model's
// end frees before the platform tools' end runs.
void FreeMachineInfoAndObjectModel()
{
	ReleaseMachineInfo();
	FreeObjectModel();
}

Int GetParallelThreadCount()
{
	return GetWorkerCount();
}

Int32 GetArgumentCount()
{
	return Int32(applicationTable.GetCommandLineArgCount());
}

// The banner prints each argument before it asks for the next.
const char* GetArgument(Int32 index)
{
	static char text[PATH_CAPACITY];
	String* argument = nullptr;
	applicationTable.GetCommandLineArg(argument, index);
	const Bool copied = CopyText(argument, text, PATH_CAPACITY);
	if (argument)
		ReleaseStringRef(argument);
	return copied ? text : "";
}

} // namespace

KernelServices GetHostKernelServices()
{
	KernelServices services = GetKernelOwnServices();
	services.initCoreThreads = &InitCoreThreads;
	services.setCommandLine = &SetCommandLine;
	services.initObjectModel = &InitObjectModel;
	services.isApplicationResolved = &IsApplicationResolved;
	services.getFolderUrl = &GetFolderUrl;
	services.readBuildNumber = &ReadVersion;
	services.getMachineSummary = &GetMachineSummary;
	services.getParallelThreadCount = &GetParallelThreadCount;
	services.getCommandLineArgCount = &GetArgumentCount;
	services.getCommandLineArg = &GetArgument;
	services.resolveAndInitializeModules = &ResolveAndInitializeModules;
	services.stopCoreThreads = &StopCoreThreads;
	services.freeObjectModel = &FreeMachineInfoAndObjectModel;
	services.endCoreThreads = &EndCoreThreads;
	services.restoreFrameworkBindings = &RestoreFrameworkBindings;
	services.freeCoreThreadGlobals = &FreeCoreThreadGlobals;
	return services;
}

void BindHostConfigurationServices()
{
	internal::getFolderPath = &GetFolderPath;
}

} // namespace tarvo
