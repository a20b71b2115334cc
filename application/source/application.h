// The host's "tarvo.Application#1" implementation (MyApplicationImpl): the
// kernel's application globals, the files the platform asked to open and the
// application state.
#pragma once

#include "tarvo/interfaceimplementation.h"
#include "tarvo/string.h"

namespace tarvo
{

// Stored arguments plus pending open files.
Int GetCommandLineArgCount();
// The stored arguments, then the pending open files; the empty String (null)
// for an index outside both.
String*& GetCommandLineArg(String*& out, Int index);

Int32 GetApplicationState();
// The state table: 0 -> 1, 0 -> 2 and 1 -> 2 change the state; a request for
// 2 from 0 or 1 tells the run loop to exit first.
Bool SetApplicationState(Int32 state);

// Appends a file the platform was asked to open (a new reference is kept);
// false without memory.
Bool AddPendingOpenFile(const String* file);
void ClearPendingOpenFiles();

const InterfaceImplementation& GetMyApplicationImplRecord();

} // namespace tarvo
