// Executions: classes filed under "tarvo.ExecutionClasses" that the host's
// test thread runs once each, in the byte order of their ids, and the cancel
// request of the main thread.
#pragma once

#include "tarvo/data.h"
#include "tarvo/objectbase.h"
#include "tarvo/coreobjectinterfaces.h"

namespace tarvo
{

// False when the id snapshot could not be built (nothing ran), else true.
Bool RunExecutions();
// Sets the cancel flag and asks the running execution, if any, to cancel.
void CancelExecutions();

// The slots of "tarvo.ExecutionInterface#1" (executionInterfaceDeclaration).
struct EXECUTIONMETHOD
{
	static constexpr Int RUN = 0;
	static constexpr Int IS_CANCELLED = 1;
	static constexpr Int CANCEL = 2;
};

// The methods of "tarvo.ExecutionBaseClass"'s component.
void ExecutionBaseRun(void* self);
Bool ExecutionBaseIsCancelled(void* self);
void ExecutionBaseCancel(void* self);

namespace internal
{
// The calls the runner makes into the class machinery; Run and Cancel go
// through the object's "tarvo.ExecutionInterface#1" block unless replaced.
struct ExecutionCalls
{
	// The class a value of "tarvo.ExecutionClasses" refers to (null: none);
	// bound by the class records, which own that value's data type.
	ClassImpl* (*getClass)(const Data& value);
	CreatedObject (*create)(ClassImpl* cls);
	void (*run)(void* execution);
	void (*cancel)(void* execution);
};
extern ExecutionCalls executionCalls;
} // namespace internal

} // namespace tarvo
