// The error kinds that change the base component's behaviour: the errno
// kind's message and the system-error kind's code accessors. Their
// components have no data: `self` is the object's self-pointer word.
#pragma once

#include "tarvo/errorbase.h"

namespace tarvo
{

namespace ErrnoErrorImpl
{

// "Errno #<code>: <the system's text for the code>"; the stored message is not used.
String* GetMessage(void* self);

} // namespace ErrnoErrorImpl

namespace AnsiSystemErrorImpl
{

// The code can be neither read nor written: each call reports the stop "Stop".
Int PrivateGetCode(void* self);
void PrivateSetCode(void* self, Int code);

} // namespace AnsiSystemErrorImpl

} // namespace tarvo
