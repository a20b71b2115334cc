/*
 * Forwards error calls to the object's class by method index, through the table of the matching
 * interface declaration. Most methods leave the lookup to the shared call helpers, which take a
 * fallback value where there is a result. The getters whose implementations return a reference
 * look up the entry themselves, so that a missing one can become a null pointer.
 */
#include "tarvo/errorbase.h"

#include "tarvo/objectbase.h"
#include "tarvo/urlref.h"

namespace tarvo
{

namespace
{

// The implementation's entry, or null when the object's class has none.
const MethodEntry* FindErrorMethod(void* error, Int index, const ObjectInterfaceDeclaration& interface = errorInterfaceDeclaration)
{
	const UInt8* block = FindInterfaceBlock(error, interface);
	if (!block)
		return nullptr;
	// The entries start behind one leading UInt, so index 6 (GET_CAUSE) is the seventh entry after
	// that word.
	const MethodEntry* entry = reinterpret_cast<const MethodEntry*>(block + sizeof(UInt)) + index;
	// An entry with no function counts as missing, so callers need only one null test before they
	// call.
	return entry->_function ? entry : nullptr;
}

} // namespace



void ErrorInterface::SetLocation(const SourceLocation* location)
{
	CallObjectMethod<SetLocationMethod>(this, errorInterfaceDeclaration, SET_LOCATION, location);
}

void ErrorInterface::SetMessage(String* const& message)
{
	CallObjectMethod<SetMessageMethod>(this, errorInterfaceDeclaration, SET_MESSAGE, message);
}

void ErrorInterface::SetCause(ErrorInterface* const& cause)
{
	CallObjectMethod<SetCauseMethod>(this, errorInterfaceDeclaration, SET_CAUSE, cause);
}

void ErrorInterface::PrivateSetCode(Int code)
{
	CallObjectMethod<PrivateSetCodeMethod>(this, errorInterfaceDeclaration, PRIVATE_SET_CODE, code);
}

const SourceLocation* ErrorInterface::GetLocation()
{
	const MethodEntry* entry = FindErrorMethod(this, GET_LOCATION);
	// The offset counts bytes from the start of the object, hence the char cast; the
	// implementation receives that adjusted address as self.
	return entry ? &reinterpret_cast<GetLocationMethod>(entry->_function)(reinterpret_cast<char*>(this) + entry->_offset) : nullptr;
}

ErrorInterface::StackTrace ErrorInterface::GetStackTrace()
{
	return CallObjectFunction<GetStackTraceMethod, StackTrace>(this, errorInterfaceDeclaration, GET_STACK_TRACE, StackTrace{nullptr, 0});
}

void ErrorInterface::SetStackTrace(const StackTrace& trace)
{
	CallObjectMethod<SetStackTraceMethod>(this, errorInterfaceDeclaration, SET_STACK_TRACE, trace);
}

String* ErrorInterface::GetMessage()
{
	// The caller owns the String reference it gets here, unlike the pointer from GetCause.
	return CallObjectFunction<GetMessageMethod, String*>(this, errorInterfaceDeclaration, GET_MESSAGE, nullptr);
}

ErrorInterface* ErrorInterface::GetCause()
{
	const MethodEntry* entry = FindErrorMethod(this, GET_CAUSE);
	// Copies the pointer out of the returned reference without adding a reference, so the caller
	// must not release it.
	return entry ? reinterpret_cast<GetCauseMethod>(entry->_function)(reinterpret_cast<char*>(this) + entry->_offset) : nullptr;
}

void ErrorInterface::GetMachine(MachineObject*& machine)
{
	// If the class does not implement the interface, nothing is called and machine keeps its
	// previous content.
	CallObjectMethod<GetMachineMethod>(this, errorInterfaceDeclaration, GET_MACHINE, machine);
}

void ErrorInterface::SetMachine(MachineObject* const& machine)
{
	CallObjectMethod<SetMachineMethod>(this, errorInterfaceDeclaration, SET_MACHINE, machine);
}

Int ErrorInterface::PrivateGetCode()
{
	return CallObjectFunction<PrivateGetCodeMethod, Int>(this, errorInterfaceDeclaration, PRIVATE_GET_CODE, 0);
}

void IoErrorInterface::SetUrl(const Url& url)
{
	CallObjectMethod<SetUrlMethod>(this, ioErrorInterfaceDeclaration, SET_URL, url);
}

UrlObject* IoErrorInterface::GetUrl()
{
	// Method numbers restart at 0 for this interface, so its declaration must be passed: index 1
	// in the default error interface is SET_LOCATION, not GET_URL.
	const MethodEntry* entry = FindErrorMethod(this, GET_URL, ioErrorInterfaceDeclaration);
	return entry ? reinterpret_cast<GetUrlMethod>(entry->_function)(reinterpret_cast<char*>(this) + entry->_offset).Get() : nullptr;
}

} // namespace tarvo
