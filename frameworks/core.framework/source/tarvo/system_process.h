// Child processes: the start flags and the two error kinds of process
// operations. The client table of "tarvo.SystemProcessInterface#1" is in
// tarvo/coreclienttables.h.
#pragma once

#include "tarvo/coreclienttables.h"

namespace tarvo
{

struct ObjectDeclaration;

enum class SYSTEMPROCESSFLAGS : UInt32
{
	NONE = 0,
	// Standard output and error go to a new file in the temporary folder.
	LOGFILE = 2,
	// The log file stays when the process object goes.
	KEEPLOGFILE = 4,
	// The command runs through sudo after a password prompt.
	ELEVATED = 8,
};

// "tarvo.SystemProcessOperationErrorObject": a failed process operation.
extern ObjectDeclaration& systemProcessOperationErrorClass;
// "tarvo.SystemProcessKilledErrorObject": a waited-for process ended by a signal.
extern ObjectDeclaration& systemProcessKilledErrorClass;

} // namespace tarvo
