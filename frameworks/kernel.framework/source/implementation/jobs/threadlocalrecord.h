// The small per-thread record of "tarvo.System#1" slot 16.
#pragma once

#include <pthread.h>

#include "tarvo/apibase.h"

namespace tarvo
{

struct ThreadLocalRecord
{
	Int32 _index;
	Int32 _depth;
	// One Int32 for the whole process, 0 at start.
	Int32* _shared;
};

static_assert(sizeof(ThreadLocalRecord) == 16);

// Makes the key once; false when it cannot be made.
Bool CreateThreadLocalRecordKey();
Bool HasThreadLocalRecordKey();
// The thread-end closure: frees the calling thread's record, never the
// shared fallback record.
void ReleaseThreadLocalRecord(void* data);
// The record of threads whose own record could not be allocated, and of
// every thread before the key exists.
ThreadLocalRecord& GetFallbackThreadLocalRecord();

namespace internal
{
// How the key is made (pthread_key_create); tests make it fail.
using CreateKeyFunction = int (*)(pthread_key_t* key, void (*destructor)(void*));
extern CreateKeyFunction createRecordKey;
} // namespace internal

} // namespace tarvo
