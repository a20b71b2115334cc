/*
 * Keeps what an error carries, such as message, cause, code, location and call stack, and manages
 * the references and memory behind it. Construct sets the defaults and may record a stack, Copy
 * and the setters exchange values through the Replace helpers and StoreTrace, and Destruct
 * releases what is held. The interface functions get the component's data as self, whereas the
 * other argument of IsEqual is a whole object whose data must first be found. IsEqual and
 * GetHashCode both rest on message, cause and code, so they must be changed together.
 */
#include "implementation/errors/errorobject.h"

#include <execinfo.h>

#include <cstddef>

#include "implementation/kernelcomponents.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/errorlocation.h"
#include "tarvo/string.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/system.h"

namespace tarvo
{

namespace
{

constexpr Int BACKTRACE_FRAMES = 64;
// backtrace lists the innermost call first, so the five dropped frames are those nearest to the
// capture; six are needed for one to remain.
constexpr Int DROPPED_FRAMES = 5;
constexpr Int MINIMUM_FRAMES = 6;

constexpr SourceLocation TRACE_LOCATION{"basearray", 412, nullptr};

ErrorObjectImpl::CaptureFunction capture = &backtrace;

ErrorObjectData* ErrorData(void* self)
{
	return static_cast<ErrorObjectData*>(self);
}

void FreeTrace(CodeAddressArray& trace)
{
	if (trace._addresses)
		systemMethodTable.Free(trace._addresses);
	trace = {nullptr, 0, 0};
}

// The trace holds a copy of the addresses; false (trace empty) without storage.
Bool StoreTrace(CodeAddressArray& trace, const void* const* addresses, Int count)
{
	trace._count = 0;
	if (count < 0)
		return false;
	if (count == 0)
	{
		FreeTrace(trace);
		return true;
	}
	// Storage that is large enough is reused: 4 addresses stored after 10 leave the capacity at
	// 10.
	if (count > trace._capacity)
	{
		auto* storage = static_cast<const void**>(systemMethodTable.Alloc(count * Int(sizeof(void*)), &TRACE_LOCATION));
		if (!storage)
			return false;
		// FreeTrace clears all the fields, so the new storage and capacity can only be set after
		// it.
		FreeTrace(trace);
		trace._addresses = storage;
		trace._capacity = count;
	}
	for (Int i = 0; i < count; ++i)
		trace._addresses[i] = addresses[i];
	trace._count = count;
	return true;
}

template <typename T>
void ReplaceReference(T*& slot, T* object)
{
	if (slot == object)
		return;
	// The old object is released last: it may hold the only other reference to the new one, as
	// when an error's cause is replaced by that cause's own cause.
	T* const previous = slot;
	CopyReference(slot, object);
	if (previous)
		ReleaseObjectRef(previous);
}

void ReplaceString(String*& slot, String* text)
{
	if (slot == text)
		return;
	String* const previous = slot;
	slot = text;
	if (text)
		AddReference(text);
	if (previous)
		ReleaseStringRef(previous);
}

const String* TextOrEmpty(const String* text)
{
	return text ? text : GetDefaultString();
}

Bool SameText(const String* a, const String* b)
{
	if (a == b)
		return true;
	a = TextOrEmpty(a);
	b = TextOrEmpty(b);
	if (a == b)
		return true;
	// The default string itself may be null. Just one side can be null here, and it matches the
	// other only if that is empty.
	if (!a || !b)
		return stringInterfaceTable.GetLength(a ? a : b) == 0;
	return stringInterfaceTable.Compare(a, b, COMPAREMODE::RAW, 0, -2) == 0;
}

} // namespace

ErrorObjectData* FindErrorObjectData(const void* object)
{
	return TryFindComponentData<ErrorObjectData>(object, &errorObjectComponent);
}

namespace errorobject
{

Bool ObjectIsEqual(const void* object, const void* other)
{
	return CallObjectFunction<ObjectMethods::IsEqualMethod, Bool>(const_cast<void*>(object), objectDeclaration, ObjectMethods::IS_EQUAL,
		false, other);
}

UInt ObjectHashCode(const void* object)
{
	return CallObjectFunction<ObjectMethods::GetHashCodeMethod, UInt>(const_cast<void*>(object), objectDeclaration,
		ObjectMethods::GET_HASH_CODE, UInt(0));
}

} // namespace errorobject

namespace ErrorObjectImpl
{

CaptureFunction SetCaptureFunction(CaptureFunction replacement)
{
	const CaptureFunction previous = capture;
	capture = replacement;
	return previous;
}

void Construct(void* data)
{
	ErrorObjectData* error = ErrorData(data);
	*error = {};
	error->_location = {"unknown", 1, nullptr};
	if (!g_errorBacktrace)
		return;
	void* frames[BACKTRACE_FRAMES];
	const Int count = capture(frames, int(BACKTRACE_FRAMES));
	// Of 20 captured frames, 5 to 19 are stored, 15 in all; a full buffer gives 59. Passing a
	// local array works because StoreTrace copies the addresses.
	if (count >= MINIMUM_FRAMES)
		SetStackTrace(data, {const_cast<const void* const*>(frames + DROPPED_FRAMES), count - DROPPED_FRAMES});
}

void Destruct(void* data)
{
	ErrorObjectData* error = ErrorData(data);
	// Replacing by null releases the held reference and leaves the slot empty.
	ReplaceString(error->_message, nullptr);
	ReplaceReference(error->_errorCause, static_cast<ErrorInterface*>(nullptr));
	ReplaceReference(error->_machine, static_cast<MachineObject*>(nullptr));
	FreeTrace(error->_stackTrace);
}

ErrorMarker Copy(void* destination, const void* source, Int offset)
{
	// The component lies at the same offset in both objects.
	ErrorObjectData* target = ErrorData(static_cast<char*>(destination) + offset);
	const ErrorObjectData* from = reinterpret_cast<const ErrorObjectData*>(static_cast<const char*>(source) + offset);
	// _object and _machine are not taken over: the target goes on pointing at its own object and
	// keeps its machine.
	target->_location = from->_location;
	ReplaceString(target->_message, from->_message);
	ReplaceReference(target->_errorCause, from->_errorCause);
	target->_code = from->_code;
	// The trace comes last because its failure is reported; by then the other fields already have
	// their new values.
	if (!StoreTrace(target->_stackTrace, from->_stackTrace._addresses, from->_stackTrace._count))
		return CreateErrorAtLocation(&TRACE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	return nullptr;
}

const SourceLocation& GetLocation(void* self)
{
	return ErrorData(self)->_location;
}

void SetLocation(void* self, const SourceLocation* location)
{
	ErrorData(self)->_location = *location;
}

ErrorInterface::StackTrace GetStackTrace(void* self)
{
	// A view of the stored addresses, not a copy: it holds only until the trace is replaced or the
	// error destroyed.
	const CodeAddressArray& trace = ErrorData(self)->_stackTrace;
	return {trace._addresses, trace._count};
}

void SetStackTrace(void* self, const ErrorInterface::StackTrace& trace)
{
	CodeAddressArray& own = ErrorData(self)->_stackTrace;
	// Handing back the view from GetStackTrace leaves the trace as it is.
	if (trace._addresses == own._addresses && own._addresses)
		return;
	if (!StoreTrace(own, trace._addresses, trace._count))
		// The error stays with the thread; the error keeps its old trace.
		static_cast<void>(CreateErrorAtLocation(&TRACE_LOCATION, ERRORKIND::OUT_OF_MEMORY));
}

String* GetMessage(void* self)
{
	String* message = ErrorData(self)->_message;
	// The caller gets its own reference and must release it.
	if (message)
		AddReference(message);
	return message;
}

void SetMessage(void* self, String* const& message)
{
	ReplaceString(ErrorData(self)->_message, message);
}

ErrorInterface* const& GetCause(void* self)
{
	// Refers to the slot itself and adds no reference, so a later SetCause changes what the caller
	// sees.
	return ErrorData(self)->_errorCause;
}

void SetCause(void* self, ErrorInterface* const& cause)
{
	ReplaceReference(ErrorData(self)->_errorCause, cause);
}

void GetMachine(void* self, MachineObject*& machine)
{
	// The caller's variable must hold null or an owned reference, which is released once the new
	// one is in place.
	MachineObject* const previous = machine;
	CopyReference(machine, ErrorData(self)->_machine);
	if (previous)
		ReleaseObjectRef(previous);
}

void SetMachine(void* self, MachineObject* const& machine)
{
	ReplaceReference(ErrorData(self)->_machine, machine);
}

Int PrivateGetCode(void* self)
{
	return ErrorData(self)->_code;
}

void PrivateSetCode(void* self, Int code)
{
	ErrorData(self)->_code = code;
}

Bool IsEqual(const void* self, const void* other)
{
	const ErrorObjectData* error = static_cast<const ErrorObjectData*>(self);
	const ErrorObjectData* that = FindErrorObjectData(other);
	if (!that)
		return false;
	if (!SameText(error->_message, that->_message))
		return false;
	// Causes that are not the same object are compared by value, which goes on down the chain of
	// causes.
	if (error->_errorCause != that->_errorCause &&
		(!error->_errorCause || !errorobject::ObjectIsEqual(error->_errorCause, that->_errorCause)))
		return false;
	if (error->_code != that->_code)
		return false;
	return InheritedIsEqual(error->_object, errorObjectComponent, other);
}

// No address term: equal errors must hash alike.
UInt GetHashCode(const void* self)
{
	const ErrorObjectData* error = static_cast<const ErrorObjectData*>(self);
	// A null message hashes like the default string, in step with SameText, which treats the two
	// as equal.
	const String* message = TextOrEmpty(error->_message);
	const UInt messageHash = message ? stringInterfaceTable.GetHashCode(message) : 0;
	const UInt causeHash = error->_errorCause ? errorobject::ObjectHashCode(error->_errorCause) : 0;
	// MixHash leaves values below 16 unchanged, so message hash 10, no cause and code 2 give 31 *
	// 310 + 2 = 9612.
	return 31 * (31 * messageHash + causeHash) + errorobject::MixHash(UInt(error->_code));
}

} // namespace ErrorObjectImpl

} // namespace tarvo
