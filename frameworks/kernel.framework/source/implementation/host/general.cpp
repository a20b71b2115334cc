// The kernel's general settings. The start and end themselves are in
// kernelstart.cpp; this unit carries the registration under "general".
#include <initializer_list>
#include <iterator>

#include "implementation/host/generalsettings.h"
#include "implementation/kernelmodule.h"
#include "implementation/usedentities.h"
#include "tarvo/configuration.h"
#include "tarvo/cpuid.h"
#include "tarvo/string.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)
TARVO_CONFIGURATION_DEPENDENCY()

namespace tarvo
{

namespace
{

// What the start and end use of the core and the kernel; entities no unit
// defines yet are left out, since a reference to them would keep the unit
// from starting.
constexpr UsedEntity USED_ENTITIES[] = {
	{true, "tarvo.WeakRefServices#1", "tarvo/weakrefservices"},
	{false, "tarvo.DataTypes:tarvo.TimeValue", "tarvo/timevalue"},
	{true, "tarvo.UrlInterface#1", "tarvo/url"},
	{false, "tarvo.IoErrorObject", "tarvo/iostreams"},
	{true, "tarvo.DllInterface#1", "tarvo/dll"},
	{false, "tarvo.JobErrorObject", "tarvo/threadservices"},
	{true, "tarvo.ThreadServices#1", "tarvo/threadservices"},
	{true, "tarvo.JobQueueInterface#1", "tarvo/jobqueue"},
	{true, "tarvo.ConditionVariableInterface#1", "tarvo/conditionvariable"},
	{false, "tarvo.IoVolumeBrowseClass", "tarvo/iobrowse"},
	{true, "tarvo.ArrayFactory#1", "tarvo/array"},
	{true, "tarvo.DataDictionaryInterface#1", "tarvo/datadictionary"},
	{true, "tarvo.DataDictionaryIteratorInterface#1", "tarvo/datadictionary"},
	{true, "tarvo.FactoryFactory#1", "tarvo/factory"},
	{false, "tarvo.DataDictionaryObjectEmptyClass", "tarvo/datadictionaryobject"},
	{false, "tarvo.DataDictionaryObjectClass", "tarvo/datadictionaryobject"},
	{false, "tarvo.DataDictionaryObjectLockedClass", "tarvo/datadictionaryobject"},
	{false, "tarvo.DataDictionaryObjectSyncedClass", "tarvo/datadictionaryobject"},
	{false, "tarvo.DataDictionaryObjectReferenceClass", "tarvo/datadictionaryobject"},
	{false, "tarvo.DataDescriptionObjectClass", "tarvo/datadescriptionobject"},
};

// Both stores are constant-initialised, so they exist before any dynamic initialiser fills them.
constinit CommonEntityReferences commonReferences{};
// Sized by the table above: a new row there gets its reference here without further change.
constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
// The constant exists to run the two calls during static initialisation. With &&, the used
// entities are referenced only when the common ones succeeded.
const bool usedEntitiesReferenced = ReferenceCommonEntities(commonReferences, &PRIVATE_TARVO_UNIT) &&
									ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);

// Must stay above the constant that fills it: within a unit, dynamic initialisation follows the
// order of definition.
EntityReference wrappedStreamReference{};
// The comma operator drops the call's result, so the constant is true whatever the call returned.
const bool wrappedStreamReferenced =
	(ReferenceComponent(&wrappedStreamReference, "tarvo.WrappedStreamComponent", "tarvo/iostreams", &PRIVATE_TARVO_UNIT, false), true);

EntityReference cpuidReference{};
const bool cpuidReferenced = (ReferenceDependency(&cpuidReference, ".cpuidinit", &PRIVATE_TARVO_UNIT, &cpuidDependency), true);

} // namespace

// The variable passes its own address and is then initialised with the returned value. Until that
// happens it is zero, so an earlier reader sees false, also for g_console below, whose default is
// true.
Bool g_disableConsoleOutput = DeclareConfigBool("g_disableConsoleOutput", &g_disableConsoleOutput, false, 0,
	"enable/disable all kind of console output");
Bool g_console = DeclareConfigBool("g_console", &g_console, true, 0,
	"enable/disable console (Windows only and only if no debugger is present)");
Bool g_consoleDebugger = DeclareConfigBool("g_consoleDebugger", &g_consoleDebugger, false, 0,
	"enable console even when debugger is present (Windows only)");
// Constant-initialised: output may run before this unit's initialisers.
constinit Bool g_warning = true;
constinit Bool g_critical = true;
namespace
{
// A constinit variable cannot take a run-time initialiser, so the declaration's result goes to a
// separate constant and g_warning can receive a configured value only through the address passed.
const Bool warningDeclared = DeclareConfigBool("g_warning", &g_warning, true, 0, "enable/disable output of warnings to the console");
const Bool criticalDeclared = DeclareConfigBool("g_critical", &g_critical, true, 0,
	"enable/disable output of critical warnings to the console");
} // namespace
// The range is 0 to 256 and 0 is a valid value that stays 0 here, so code that reads it must turn
// 0 into the number of cores itself.
Int g_threadCount = DeclareConfigInt("g_threadCount", &g_threadCount, 0, 0, 256, 0,
	"set the number of threads used\nnote that the number can be higher than the actual number of cores\na value of 0 will "
	"utilize the real number of available cores");
// These four are owning raw pointers that start as null, and a default text that cannot be made
// may leave them so; readers must allow for null. StringSettingsRelease below gives up their
// references.
String* g_logFile = nullptr;
String* g_modulePath = nullptr;
String* g_modulePositives = nullptr;
String* g_moduleNegatives = nullptr;

namespace
{
// The result is a Bool and cannot initialise the String*, so it has a constant of its own and the
// text arrives through the address.
const Bool logFileDeclared = DeclareConfigString("g_logFile", &g_logFile, "", 0,
	"log all output to a file\nif no path is specified the log file will be created in the temporary directory");
// The default is passed as literal text, with the placeholder still in it.
const Bool modulePathDeclared = DeclareConfigString("g_modulePath", &g_modulePath, "%{g_startupPath}", 0,
	"override the default module path. it can contain multiple entries. use ';' as delimiter.");
const Bool modulePositivesDeclared = DeclareConfigString("g_modulePositives", &g_modulePositives, "", 0,
	"list of modules that will exclusively be loaded (do not include path or suffix). use ';' as delimiter.");
const Bool moduleNegativesDeclared = DeclareConfigString("g_moduleNegatives", &g_moduleNegatives, "", 0,
	"list of modules that will not be loaded (do not include path or suffix). use ';' as delimiter.");
} // namespace

// From here to g_waitForDebugger each default is false, the same as zeroed memory, so a read
// before the initialiser already sees the default and no constinit is needed as for g_warning.
Bool g_checkFloatZeroDivide = DeclareConfigBool("g_checkFloatZeroDivide", &g_checkFloatZeroDivide, false, 1,
	"enable/disable checks for divide by zero");
Bool g_checkFloatInvalid = DeclareConfigBool("g_checkFloatInvalid", &g_checkFloatInvalid, false, 1,
	"enable/disable checks for invalid floating point numbers");
Bool g_checkFloatOverflow = DeclareConfigBool("g_checkFloatOverflow", &g_checkFloatOverflow, false, 1,
	"enable/disable checks for floating point overflows");
Bool g_diagnostic = DeclareConfigBool("g_diagnostic", &g_diagnostic, false, 0, "enable/disable diagnostic output to the console");
Bool g_moduleDiagnostic = DeclareConfigBool("g_moduleDiagnostic", &g_moduleDiagnostic, false, 0,
	"enable/disable diagnostic messages of module loading.");
Bool g_waitForDebugger = DeclareConfigBool("g_waitForDebugger", &g_waitForDebugger, false, 1, "wait after launch for the debugger");

namespace
{
// Process exit: no String outlives the String system.
struct StringSettingsRelease
{
	// The object is defined last in this unit, and destruction runs in reverse order, so the
	// Strings go before the unit's earlier objects are destroyed.
	~StringSettingsRelease()
	{
		// A new String setting must be added to this list, or its reference is never released.
		for (String** variable : {&g_logFile, &g_modulePath, &g_modulePositives, &g_moduleNegatives})
		{
			// The variable is cleared before the release, so code that runs during or after it
			// finds null and not a released String. Only the variable's own reference is dropped:
			// a String that SetConfigurationVariable shared with other variables lives on for
			// them.
			const String* text = *variable;
			*variable = nullptr;
			if (text)
				ReleaseStringRef(text);
		}
	}
} stringSettingsRelease;
} // namespace

} // namespace tarvo
