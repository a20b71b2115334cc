// Records of OS threads the job system did not start but that got a record of
// their own: a second thread key whose destructor frees the record when such
// a thread ends.
#pragma once

#include "tarvo/apibase.h"
#include "thread/corethread.h"

namespace tarvo
{

// Stores the record in the foreign-thread key, making the key on first use;
// false when the key cannot be made.
Bool BindForeignCoreThread(CoreThread* thread);
// The key's destructor: announces the thread's end and frees the record.
void DestroyForeignCoreThread(void* record);
void DeleteForeignThreadKey();

} // namespace tarvo
