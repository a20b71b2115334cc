// The base component of every error, "tarvo.ErrorObjectClass": the data an
// error carries and its ErrorInterface and Object operations, each called
// with the component's data.
// Its unit, which registers it, is error_impl.cpp beside it.
#pragma once

#include "tarvo/componentdefinition.h"
#include "tarvo/errorbase.h"
#include "tarvo/objectbase.h"

namespace tarvo
{

// The stored code addresses; the storage holds exactly the capacity.
struct CodeAddressArray
{
	const void** _addresses;
	Int _count;
	Int _capacity;
};

struct ErrorObjectData
{
	// The object holding the component (not owned).
	void* _object;
	SourceLocation _location;
	CodeAddressArray _stackTrace;
	String* _message;
	ErrorInterface* _errorCause;
	MachineObject* _machine;
	Int _code;
};

// "g_errorBacktrace": every new error records the call stack.
extern Bool g_errorBacktrace;

// The component record; its ComponentInfo in a class finds the data of an error.
extern ComponentDefinition errorObjectComponent;

// The data of the object's ErrorObjectClass component, or null when its class has none.
ErrorObjectData* FindErrorObjectData(const void* object);

namespace ErrorObjectImpl
{

// The platform's call stack of the calling thread (as POSIX backtrace).
using CaptureFunction = int (*)(void** frames, int size);
// Replaces the capture; the previous one is returned.
CaptureFunction SetCaptureFunction(CaptureFunction capture);

// Component callbacks.
void Construct(void* data);
void Destruct(void* data);
ErrorMarker Copy(void* destination, const void* source, Int offset);
// Declares the serialised members on a "tarvo.DataSerializeInterface#1" object.
ErrorMarker Describe(void* stream);

// "tarvo.ErrorInterface#1".
const SourceLocation& GetLocation(void* self);
void SetLocation(void* self, const SourceLocation* location);
ErrorInterface::StackTrace GetStackTrace(void* self);
void SetStackTrace(void* self, const ErrorInterface::StackTrace& trace);
String* GetMessage(void* self);
void SetMessage(void* self, String* const& message);
ErrorInterface* const& GetCause(void* self);
void SetCause(void* self, ErrorInterface* const& cause);
void GetMachine(void* self, MachineObject*& machine);
void SetMachine(void* self, MachineObject* const& machine);
Int PrivateGetCode(void* self);
void PrivateSetCode(void* self, Int code);

// "tarvo.Object#1".
String*& ToString(void* self, String*& out, const FormatStatement* const* format);
Bool IsEqual(const void* self, const void* other);
UInt GetHashCode(const void* self);

} // namespace ErrorObjectImpl

// The operations every error component shares.
namespace errorobject
{

// Object::IsEqual and Object::GetHashCode through an object's method table.
Bool ObjectIsEqual(const void* object, const void* other);
UInt ObjectHashCode(const void* object);
// Object::ToString through the object's method table (null object: "nullptr").
String*& ObjectToString(String*& out, const void* object, const FormatStatement* const* format);
// The '@' argument callback of an object.
String*& ObjectArgumentText(String*& out, const void* value, const FormatStatement* const* format);
// The copy-on-write reference to an error; null while the interface has no data type.
const DataType* ErrorReferenceType();
// mix(x): x ^= x >> 32; y = x ^ (x >> 12) ^ (x >> 20); y ^ (y >> 7) ^ (y >> 4).
constexpr UInt MixHash(UInt x)
{
	x ^= x >> 32;
	const UInt y = x ^ (x >> 12) ^ (x >> 20);
	return y ^ (y >> 7) ^ (y >> 4);
}

} // namespace errorobject

} // namespace tarvo
