// Error objects as the core sees them: the declarations of the error classes
// it makes errors of, and the error interfaces whose setters it calls. An
// error is an object of the object model; an error reference is one
// ErrorInterface pointer, and new errors are copies of their class's shared
// default object.
#pragma once

#include "tarvo/objectinterface.h"
#include "tarvo/sourcelocation.h"

namespace tarvo
{

class String;
class Url;
class UrlObject;
class MachineObject;
class FormatStatement;

// The error classes' declarations; their value is the address of the slot
// that holds the class's default object. The registration units register
// them; until then they stay unregistered, unresolved records.
extern ObjectDeclaration& outOfMemoryErrorClass;
extern ObjectDeclaration& nullptrErrorClass;
extern ObjectDeclaration& illegalArgumentErrorClass;
extern ObjectDeclaration& illegalStateErrorClass;
extern ObjectDeclaration& functionNotImplementedErrorClass;
extern ObjectDeclaration& unknownErrorClass;
extern ObjectDeclaration& unsupportedArgumentErrorClass;
extern ObjectDeclaration& unsupportedOperationErrorClass;
extern ObjectDeclaration& unexpectedErrorClass;
extern ObjectDeclaration& threadCancelledErrorClass;
extern ObjectDeclaration& errnoErrorClass;
extern ObjectDeclaration& ioErrorClass;
extern ObjectDeclaration& aggregatedErrorClass;

// "tarvo.ErrorInterface#1" and "tarvo.IoErrorInterface#1".
extern ObjectInterfaceDeclaration errorInterfaceDeclaration;
extern ObjectInterfaceDeclaration ioErrorInterfaceDeclaration;
extern ObjectInterfaceDeclaration aggregatedErrorInterfaceDeclaration;

// The setters call the error's class through its method table; a class that
// does not implement the interface is not called.
class ErrorInterface
{
public:
	enum METHOD : Int
	{
		GET_LOCATION = 0,
		SET_LOCATION = 1,
		GET_STACK_TRACE = 2,
		SET_STACK_TRACE = 3,
		GET_MESSAGE = 4,
		SET_MESSAGE = 5,
		GET_CAUSE = 6,
		SET_CAUSE = 7,
		GET_MACHINE = 8,
		SET_MACHINE = 9,
		PRIVATE_GET_CODE = 10,
		PRIVATE_SET_CODE = 11,
	};

	// The stored code addresses, valid until the trace changes.
	struct StackTrace
	{
		const void* const* _addresses;
		Int _count;
	};

	// The implementations' method types: the implementing component first.
	using GetLocationMethod = const SourceLocation& (*)(void* self);
	using SetLocationMethod = void (*)(void* self, const SourceLocation* location);
	using GetStackTraceMethod = StackTrace (*)(void* self);
	using SetStackTraceMethod = void (*)(void* self, const StackTrace& trace);
	// A new reference, null when there is no message.
	using GetMessageMethod = String* (*)(void* self);
	using SetMessageMethod = void (*)(void* self, String* const& message);
	using GetCauseMethod = ErrorInterface* const& (*)(void* self);
	using SetCauseMethod = void (*)(void* self, ErrorInterface* const& cause);
	// The reference is released and set to a new reference to the machine.
	using GetMachineMethod = void (*)(void* self, MachineObject*& machine);
	using SetMachineMethod = void (*)(void* self, MachineObject* const& machine);
	using PrivateGetCodeMethod = Int (*)(void* self);
	using PrivateSetCodeMethod = void (*)(void* self, Int code);

	ErrorInterface() = delete;
	ErrorInterface(const ErrorInterface&) = delete;
	ErrorInterface& operator=(const ErrorInterface&) = delete;

	void SetLocation(const SourceLocation* location);
	void SetMessage(String* const& message);
	void SetCause(ErrorInterface* const& cause);
	void PrivateSetCode(Int code);

	// Null locations, messages and causes, and code 0, for an object that is no error.
	const SourceLocation* GetLocation();
	StackTrace GetStackTrace();
	void SetStackTrace(const StackTrace& trace);
	String* GetMessage();
	ErrorInterface* GetCause();
	void GetMachine(MachineObject*& machine);
	void SetMachine(MachineObject* const& machine);
	Int PrivateGetCode();
};

// "tarvo.Object#1" methods of every object, in slot order 0, 2 and 4.
struct ObjectMethods
{
	static constexpr Int TO_STRING = 0;
	static constexpr Int INIT_OBJECT = 1;
	static constexpr Int IS_EQUAL = 2;
	static constexpr Int COMPARE = 3;
	static constexpr Int GET_HASH_CODE = 4;
	static constexpr Int PRIVATE_GET_ADAPTER = 5;

	using ToStringMethod = String*& (*)(void* self, String*& out, const FormatStatement* const* format);
	using IsEqualMethod = Bool (*)(const void* self, const void* other);
	using GetHashCodeMethod = UInt (*)(const void* self);
};

class IoErrorInterface : public ErrorInterface
{
public:
	enum METHOD : Int
	{
		SET_URL = 0,
		GET_URL = 1,
	};

	// Its result (an error marker) is not needed by the core.
	using SetUrlMethod = ErrorMarker (*)(void* self, const Url& url);
	using GetUrlMethod = const Url& (*)(void* self);

	void SetUrl(const Url& url);
	// The stored Url, not a new reference; null without one or for an
	// object that is no I/O error.
	UrlObject* GetUrl();
};

} // namespace tarvo
