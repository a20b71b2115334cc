// Machines: the local machine and the machines modules add, each with a
// unique id, state flags whose every change is announced on the main thread,
// and one object per interface Id made on demand. The client table of
// "tarvo.MachinesInterface#1" is in tarvo/coreclienttables.h.
//
// Concurrency: a factory of "tarvo.MachineImplementationFactories" runs under
// the machine's interface lock, and the AddMachine delegates run under the
// machine table's write lock: neither may call back into that machine or into
// MachinesInterface. One machine's state is changed from one thread at a time.
#pragma once

#include <type_traits>
#include <utility>

#include "tarvo/coreclienttables.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/delegatebase.h"
#include "tarvo/objectbase.h"

namespace tarvo
{

class ObservableObject;
class FormatStatement;
class DataDictionaryRecord;

inline constexpr const char* LOCAL_MACHINE_CLASS_ID = "tarvo.LocalMachineClass";
// The registry of the interface factories: Id -> CreateObjectRefFunc.
inline constexpr const char* MACHINE_IMPLEMENTATION_FACTORIES = "tarvo.MachineImplementationFactories";
// The option of ToString's format statement; "N" gives the computer name alone.
inline constexpr const char* MACHINE_FORMAT_OPTION = "machine";

// The state flags this system sets and clears.
struct MACHINESTATE
{
	static constexpr UInt32 ADDED = 2;
	static constexpr UInt32 UPDATED = 4;
	static constexpr UInt32 LOCAL = 8;
};

// "tarvo.CreateObjectRefFunc": a new object (one reference), null on failure.
using CreateObjectRefFunc = void* (*)();

// "tarvo.MachineInterface#1".
class MachineObject
{
public:
	enum METHOD : Int
	{
		GET_UNIQUE_ID = 0,
		GET_MACHINE_INFO = 1,
		GET_INTERFACE = 2,
		GET_STATE = 3,
		SET_STATE = 4,
		TO_STRING = 5,
		OBSERVABLE_MESSAGE_RECEIVED = 6,
	};

	// A new reference; empty while the id is not determined.
	using GetUniqueIdMethod = String* (*)(void* self);
	using GetMachineInfoMethod = Result<DataDictionaryRecord*> (*)(void* self);
	using GetInterfaceMethod = Result<void*> (*)(void* self, const Id& interfaceId);
	using GetStateMethod = UInt32 (*)(void* self);
	using SetStateMethod = Bool (*)(void* self, UInt32 mask, UInt32 value);
	using ToStringMethod = String*& (*)(void* self, String*& out, const FormatStatement* const* format);
	using ObservableMethod = ObservableObject* (*)(void* self);

	MachineObject() = delete;
	MachineObject(const MachineObject&) = delete;
	MachineObject& operator=(const MachineObject&) = delete;

	String* GetUniqueId() { return CallObjectFunction<GetUniqueIdMethod, String*>(this, machineInterfaceDeclaration, GET_UNIQUE_ID, nullptr); }
	// A new reference to the dictionary.
	Result<DataDictionaryRecord*> GetMachineInfo()
	{
		return CallObjectFunction<GetMachineInfoMethod, Result<DataDictionaryRecord*>>(this, machineInterfaceDeclaration, GET_MACHINE_INFO,
			Result<DataDictionaryRecord*>{PrivateGetNullReturnError(0), nullptr});
	}
	// A new reference to the machine's one object for the interface.
	Result<void*> GetInterface(const Id& interfaceId)
	{
		return CallObjectFunction<GetInterfaceMethod, Result<void*>>(this, machineInterfaceDeclaration, GET_INTERFACE,
			Result<void*>{PrivateGetNullReturnError(0), nullptr}, interfaceId);
	}
	UInt32 GetState() { return CallObjectFunction<GetStateMethod, UInt32>(this, machineInterfaceDeclaration, GET_STATE, 0u); }
	// (old AND NOT mask) OR (value AND mask); false when the change could
	// not be announced.
	Bool SetState(UInt32 mask, UInt32 value)
	{
		return CallObjectFunction<SetStateMethod, Bool>(this, machineInterfaceDeclaration, SET_STATE, false, mask, value);
	}
	String*& ToString(String*& out, const FormatStatement* format)
	{
		const FormatStatement* const statement = format;
		CallObjectMethod<ToStringMethod>(this, machineInterfaceDeclaration, TO_STRING, out, &statement);
		return out;
	}
	// A new reference to "ObservableMessageReceived".
	ObservableObject* ObservableMessageReceived()
	{
		return CallObjectFunction<ObservableMethod, ObservableObject*>(this, machineInterfaceDeclaration, OBSERVABLE_MESSAGE_RECEIVED, nullptr);
	}
};

// The two delegates of AddMachine: the invoker sits in the first payload
// word, so that each passes as DelegateBase.
// Create: called with the new unique id; a machine (one reference, may be null) or an error.
struct MachineCreateDelegate : DelegateBase
{
	using Invoke = Result<MachineObject*> (*)(const DelegateBase* self, const String* uniqueId);

	// F: Result<MachineObject*>(const String* uniqueId).
	template <typename F>
	static MachineCreateDelegate Make(F&& callable)
	{
		MachineCreateDelegate delegate;
		delegate.EmplaceCallable(std::forward<F>(callable));
		delegate._payload[0] = reinterpret_cast<void*>(&CallStored<std::decay_t<F>>);
		return delegate;
	}

	// A delegate without a callable makes no machine.
	static Result<MachineObject*> Call(const DelegateBase& delegate, const String* uniqueId)
	{
		if (!delegate._payload[0])
			return {nullptr, nullptr};
		return reinterpret_cast<Invoke>(delegate._payload[0])(&delegate, uniqueId);
	}

private:
	template <typename Callable>
	static Result<MachineObject*> CallStored(const DelegateBase* self, const String* uniqueId)
	{
		return const_cast<DelegateBase*>(self)->GetCallable<Callable>()(uniqueId);
	}
};

// Update: called with the machine already in the table; an error or none.
struct MachineUpdateDelegate : DelegateBase
{
	using Invoke = ErrorMarker (*)(const DelegateBase* self, MachineObject* machine);

	// F: ErrorMarker(MachineObject* machine).
	template <typename F>
	static MachineUpdateDelegate Make(F&& callable)
	{
		MachineUpdateDelegate delegate;
		delegate.EmplaceCallable(std::forward<F>(callable));
		delegate._payload[0] = reinterpret_cast<void*>(&CallStored<std::decay_t<F>>);
		return delegate;
	}

	// Nothing is called for a delegate without a callable.
	static ErrorMarker Call(const DelegateBase& delegate, MachineObject* machine)
	{
		return delegate._payload[0] ? reinterpret_cast<Invoke>(delegate._payload[0])(&delegate, machine) : nullptr;
	}

private:
	template <typename Callable>
	static ErrorMarker CallStored(const DelegateBase* self, MachineObject* machine)
	{
		return const_cast<DelegateBase*>(self)->GetCallable<Callable>()(machine);
	}
};

} // namespace tarvo
