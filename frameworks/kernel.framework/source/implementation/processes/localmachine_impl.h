// The component behind "tarvo.LocalMachineClass" and the local unique id
// kept in the preferences file "rpc.prefs".
#pragma once

#include <atomic>

#include "tarvo/componentdefinition.h"
#include "tarvo/hashmap.h"
#include "tarvo/spinlock.h"

namespace tarvo
{

class ObservableObject;
class String;

struct LocalMachineComponent
{
	void* _self;
	// Interface Id -> object (one reference), null when its creation failed.
	HashMap<Id, void*> _interfaces;
	Spinlock _interfaceLock;
	// Read by any thread; changed by one at a time.
	std::atomic<UInt32> _state;
	// Null when it could not be made.
	ObservableObject* _messages;
};

extern ComponentDefinition localMachineComponent;

// The component of a local-machine object; null for null or another object.
LocalMachineComponent* LocalMachineOf(const void* object);

// "tarvo.CreateObjectRefFunc", the value type of the interface factories.
const DataType* GetCreateObjectRefFuncType();

// The process-wide local unique id (a new reference), determined from or
// written to "rpc.prefs" by the first caller; the other callers wait for
// it. Empty while it cannot be determined; a later call tries again.
String* GetLocalUniqueId();
// The id as far as it is determined (a new reference, empty before); never
// determines it.
String* PeekLocalUniqueId();
// Forgets the id, at the kernel's end.
void ForgetLocalUniqueId();

} // namespace tarvo
