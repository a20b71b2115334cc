// The kernel's system unit: registers the output, allocation and error
// functions behind "tarvo.System#1", their configuration keys and the
// unit's initialisation entry.
#include "implementation/host/systemimpl.h"

#include "implementation/kernelmodule.h"
#include "implementation/errors/madeerrors.h"
#include "implementation/errors/systemerrors.h"
#include "implementation/host/systemfunctions.h"
#include "implementation/host/systemservicehooks.h"
#include "implementation/jobs/threadlocalrecord.h"
#include "tarvo/configuration.h"
#include "tarvo/corebindings.h"
#include "tarvo/errorbase.h"
#include "tarvo/errorlocation.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)
TARVO_CONFIGURATION_DEPENDENCY()

namespace tarvo
{

Bool g_ctrlCTerminates = DeclareConfigBool("g_ctrlCTerminates", &g_ctrlCTerminates, false, 0, "Terminates the commandline application when ctrl-C is pressed");
Bool g_pythonRunInteractive = DeclareConfigBool("g_pythonRunInteractive", &g_pythonRunInteractive, false, 1,
	"start python interactive console (only if no debugger is present)");
Int g_consoleEncoding = DeclareConfigInt("g_consoleEncoding", &g_consoleEncoding, -1, 0, 100000, 1, "code page of the console output (-1: unchanged)");

namespace
{

// The core's out-of-memory location.
constexpr SourceLocation RESULTBASE_LOCATION{"tarvo/resultbase.h", 972, nullptr};

constinit EntityReference systemReference{};
constinit EntityReference shutdownErrorReference{};
constinit InitializationEntity systemInitialization{};
// The initialisation makes the shared errors: their classes start first.
MadeErrorReferences madeErrors{};

} // namespace

Bool SystemImplInit()
{
	GetSharedErrorSlot(nullptrErrorClass);
	GetSharedErrorSlot(functionNotImplementedErrorClass);
	GetSharedErrorSlot(shutdownErrorClass);
	if (!CreateThreadLocalRecordKey())
	{
		ErrorInterface* shared = static_cast<ErrorInterface*>(nullptrErrorClass.GetObject());
		if (!shared)
			return true;
		// The error stays with the thread; false tells the caller.
		static_cast<void>(HandOverErrorCopy(&shared));
		return false;
	}
	if (!systemServiceHooks.AddThreadEndClosure(&ReleaseThreadLocalRecord, nullptr))
	{
		// The error stays with the thread; false tells the caller.
		static_cast<void>(CreateErrorAtLocation(&RESULTBASE_LOCATION, ERRORKIND::OUT_OF_MEMORY));
		return false;
	}
	return true;
}

void SystemImplFree()
{
	System::ClearErrorHook();
}

namespace
{

const bool registered = [] {
	ReferenceInterface(&systemReference, "tarvo.System#1", &PRIVATE_TARVO_UNIT, "tarvo/system", &systemBinding, false);
	RegisterModuleDeclarationByName(&shutdownErrorClass, EntityBase::KIND::OBJECT, "tarvo.ShutdownErrorObject", &PRIVATE_TARVO_UNIT, 0);
	ReferenceMadeErrors(madeErrors, &PRIVATE_TARVO_UNIT);
	ReferenceObject(&shutdownErrorReference, &PRIVATE_TARVO_UNIT, "tarvo.ShutdownErrorObject", "tarvo/errorbase", false);
	DefineInitialization(&systemInitialization, TARVO_UNIT_PATH, &SystemImplInit, &SystemImplFree, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

} // namespace tarvo
