// The steps of a class's life that run outside its ClassInterface slots:
// the one-time build that Finalize runs, instance creation (also for the
// singleton of a singleton class) and the singleton's end with its class.
#pragma once

#include "implementation/objectmodel/classimpl.h"

namespace tarvo
{

// Layout, method-table fills, diagnostics and, for a singleton class, its
// instance; run by the one thread that finalises the class.
ErrorMarker BuildClass(ClassImpl* cls);

// A constructed and initialised instance with count 0, or 8 when counted
// (the caller's first reference); a class that is not a singleton class
// gains a reference.
CreatedObject CreateInstance(ClassImpl* cls, Bool counted);

// Create's short way for a built class: null unless its plan is plain (a
// class, not a singleton or abstract class, whose components have no init
// callback).
PlainCreator ChoosePlainCreator(const ClassImpl* cls);

// Word by word: a copy of the pair through the stack would read back two
// fresh stores as one, which the processor cannot forward.
inline Result<void*>& SetCreated(Result<void*>& out, ErrorMarker error, void* object)
{
	out._error = error;
	std::atomic_signal_fence(std::memory_order_seq_cst);
	out._value = object;
	return out;
}

// Free callbacks, then destruct callbacks, last component first.
void DestroyInstance(void* object);

// Free and destruct callbacks of the singleton, last component first, then
// its memory; the class's singleton becomes null.
void DestroySingleton(ClassImpl* cls);

} // namespace tarvo
