// Observer objects ("tarvo.ObserverObjectClass"): the owners of observables
// and the parties that observe them. An observer object keeps a table of the
// observables it is connected to and takes its function objects out of them
// when it dies.
//
// An observer object's table has no lock: one observer object is connected
// to and disconnected from observables by one thread at a time.
#pragma once

#include "tarvo/observable.h"

namespace tarvo
{

class String;

extern ObjectDeclaration& observerObjectClass;

// "tarvo.ObserverObjectInterface#1".
class ObserverObject
{
public:
	enum METHOD : Int
	{
		ADD_SENDER_SIGNAL = 0,
		REMOVE_SENDER_SIGNAL = 1,
		GET_NAME = 2,
		SET_NAME = 3,
		OBSERVER_DESTROYED = 4,
		OBSERVER_DISCONNECT_NOTIFY = 5,
		OBSERVER_CONNECT_NOTIFY = 6,
	};

	using AddSenderSignalMethod = ErrorMarker (*)(void* self, ObservableObject* observable);
	using RemoveSenderSignalMethod = void (*)(void* self, ObservableObject* observable);
	using GetNameMethod = String* (*)(void* self);
	using SetNameMethod = void (*)(void* self, String* name);
	using GetObservableMethod = ObservableObject* (*)(void* self);

	ObserverObject() = delete;
	ObserverObject(const ObserverObject&) = delete;
	ObserverObject& operator=(const ObserverObject&) = delete;

	// Counts one more connection to the observable.
	[[nodiscard]] ErrorMarker AddSenderSignal(ObservableObject* observable)
	{
		return CallObjectFunction<AddSenderSignalMethod, ErrorMarker>(this, observerObjectInterfaceDeclaration, ADD_SENDER_SIGNAL,
			PrivateGetNullReturnError(0), observable);
	}
	// Counts one connection less; an observable that is not counted is ignored.
	void RemoveSenderSignal(ObservableObject* observable)
	{
		CallObjectMethod<RemoveSenderSignalMethod>(this, observerObjectInterfaceDeclaration, REMOVE_SENDER_SIGNAL, observable);
	}
	// A new reference to the name, or null.
	String* GetName() { return CallObjectFunction<GetNameMethod, String*>(this, observerObjectInterfaceDeclaration, GET_NAME, nullptr); }
	void SetName(String* name) { CallObjectMethod<SetNameMethod>(this, observerObjectInterfaceDeclaration, SET_NAME, name); }
	// New strong references to the object's own observables.
	ObservableObject* ObserverDestroyed() { return GetObservable(OBSERVER_DESTROYED); }
	ObservableObject* ObserverDisconnectNotify() { return GetObservable(OBSERVER_DISCONNECT_NOTIFY); }
	ObservableObject* ObserverConnectNotify() { return GetObservable(OBSERVER_CONNECT_NOTIFY); }

private:
	ObservableObject* GetObservable(METHOD method)
	{
		return CallObjectFunction<GetObservableMethod, ObservableObject*>(this, observerObjectInterfaceDeclaration, method, nullptr);
	}
};

} // namespace tarvo
