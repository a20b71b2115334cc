// The configuration database's unit: ConfigurationImpl and the database's own keys.
#include "implementation/host/configphases.h"
#include "implementation/host/configurationinterface.h"
#include "implementation/kernelmodule.h"
#include "memory/memoryglobals.h"
#include "tarvo/configuration.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)
TARVO_CONFIGURATION_DEPENDENCY()

namespace tarvo
{

Bool g_outputConfiguration = DeclareConfigBool("g_outputConfiguration", &g_outputConfiguration, false, 1,
	"show a complete list of the current configuration originating from configuration file, environment and command line");

String* g_tempPath = nullptr;
String* g_prefsPath = nullptr;

namespace
{

// The scan itself reads these three switches; the variables carry them into
// the help and keep them out of the report.
Bool g_disableConfigFile = DeclareConfigBool("g_disableConfigFile", &g_disableConfigFile, false, 1,
	"disable any configuration file (can only be set by command line)");
Bool g_disableEnvironment = DeclareConfigBool("g_disableEnvironment", &g_disableEnvironment, false, 1,
	"disable any environment variables (can only be set by command line or configuration file)");
Bool g_disableCommandLine = DeclareConfigBool("g_disableCommandLine", &g_disableCommandLine, false, 1,
	"disable any command line parameters (can only be set by environment or configuration file)");

const Bool tempPathDeclared = DeclareConfigString("g_tempPath", &g_tempPath, "%{g_tempPath}", 0, "override the default temporary path");
const Bool prefsPathDeclared = DeclareConfigString("g_prefsPath", &g_prefsPath, "%{g_prefsPath}", 0, "override the default preference path");

constexpr const char* INTERFACE_ID = "tarvo.Configuration#1";
constexpr Int SLOT_COUNT = 13;

// ConfigurationImpl: its function slots lie right before its record.
struct ConfigurationImplementation
{
	ConfigurationInterfaceTable _slots;
	InterfaceImplementation _record;
};

static_assert(sizeof(ConfigurationInterfaceTable) == SLOT_COUNT * sizeof(MethodSlot));

constinit ConfigurationImplementation configurationImpl{};

// Nothing to start: the status word the bindings receive stays clear. Nothing to stop either.
InterfaceStart StartConfiguration(InterfaceImplementation* /*implementation*/)
{
	return {nullptr, nullptr};
}

const bool registered = [] {
	FillConfigurationTable(configurationImpl._slots);
	InterfaceImplementation& record = configurationImpl._record;
	record._configurationKey = "tarvo.Configuration";
	record._implementationName = "ConfigurationImpl";
	record._functions = reinterpret_cast<MethodSlot*>(&configurationImpl._slots);
	record._methodHashes = configurationInterfaceMethodHashes;
	record._slotCount = SLOT_COUNT;
	record._start = &StartConfiguration;
	DefineEntity(&record, EntityBase::KIND::INTERFACE, Id(INTERFACE_ID), &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH, 0);
	return true;
}();

struct ReleaseAtExit
{
	~ReleaseAtExit()
	{
		// After an exit without the kernel's end other threads may still use it.
		if (IsMemoryStarted())
			return;
		ReleaseEntityId(&configurationImpl._record);
	}
} releaseAtExit;

} // namespace

const InterfaceImplementation& GetConfigurationImplementationRecord()
{
	return configurationImpl._record;
}

} // namespace tarvo
