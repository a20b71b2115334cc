// Condition-variable objects: counting events set by a required number of
// Set calls, with waiters and finished observers. Registered as
// "ConditionVariableImpl" of "tarvo.ConditionVariableInterface#1".
#pragma once

#include "tarvo/coreclienttables.h"
#include "thread/coreconditionvariable.h"
#include "thread/corenotification.h"

namespace tarvo
{

// The object: the variable followed by its own observer notification.
struct ConditionVariableRecord
{
	CoreConditionVariable variable;
	CoreNotification notification;
};

namespace ConditionVariableImpl
{

void Free(ConditionVariableObject* object);
ConditionVariableObject* Alloc(const SourceLocation* location, Int allocationWords);
ConditionVariableObject* AllocWithAutoClear(Bool autoClear, Int allocationWords);
void SetDependencyCount(ConditionVariableObject* object, Int32 count);
Int AddDependency(ConditionVariableObject* object);
Bool Set(ConditionVariableObject* object);
Bool Wait(ConditionVariableObject* object, const Float64* timeout, Int32 mode);
ErrorMarker AddFinishedObserver(ConditionVariableObject* object, JobRecord* observer, JobQueueObject* queue);

} // namespace ConditionVariableImpl

} // namespace tarvo
