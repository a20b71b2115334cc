// This program's or module library's copies of the client tables that the
// typed references call; the kernel fills them when it binds the interfaces.
#include "tarvo/conditionvariable.h"
#include "tarvo/datadictionary.h"
#include "tarvo/iomemory.h"
#include "tarvo/jobqueue.h"
#include "tarvo/objectbase.h"
#include "tarvo/textparser.h"
#include "tarvo/threadservices.h"
#include "tarvo/timer.h"
#include "tarvo/units.h"
#include "tarvo/url.h"

namespace tarvo
{

constinit UrlInterfaceTable urlInterfaceTable{};
constinit DataDictionaryInterfaceTable dataDictionaryInterfaceTable{};
constinit JobQueueInterfaceTable jobQueueInterfaceTable{};
constinit ConditionVariableInterfaceTable conditionVariableInterfaceTable{};
constinit TimerInterfaceTable timerInterfaceTable{};
constinit DimensionInterfaceTable dimensionInterfaceTable{};
constinit UnitInterfaceTable unitInterfaceTable{};
constinit IoMemoryInterfaceTable ioMemoryInterfaceTable{};
constinit IoTextParserInterfaceTable ioTextParserInterfaceTable{};
constinit ThreadServicesTable threadServicesTable{};

} // namespace tarvo
