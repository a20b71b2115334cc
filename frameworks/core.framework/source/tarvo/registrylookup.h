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

} // namespace tarvo
