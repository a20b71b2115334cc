// Registered I/O handlers and stream conversions, found by id.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

class Id;
struct ObjectDeclaration;
class IoHandlerObject;
class FactoryObject;

// The reference types of the two interfaces, bound when the data-type library
// registers them; until then nothing is found.
extern ObjectDeclaration ioHandlerReferenceType;
extern ObjectDeclaration streamConversionFactoryReferenceType;

// The registered reference in "tarvo.IoHandlers" / "tarvo.StreamConversions",
// or null when there is none or it holds a value of another type.
IoHandlerObject* const* FindIoHandler(const Id& id);
FactoryObject* const* FindStreamConversion(const Id& id);

namespace internal
{
// The extension registry's change count, installed by a kernel that shares
// this core (null in module libraries): while it stays the same, a reference
// found before is found again without searching.
extern UInt (*extensionRegistryChanges)();
} // namespace internal

} // namespace tarvo
