// The slots of "tarvo.DllInterface#1" that DllImpl registers, and the file
// Urls its libraries are loaded from.
#pragma once

#include "tarvo/coreclienttables.h"

namespace tarvo
{

struct InterfaceImplementation;
class UrlObject;

void FillDllInterfaceTable(DllInterfaceTable& table);
// A new reference to a file Url of the system path; null when none can be made.
UrlObject* NewFileUrl(const char* path);
// The record DllImpl registers (osx_dll.cpp).
const InterfaceImplementation& GetDllImplementationRecord();

} // namespace tarvo
