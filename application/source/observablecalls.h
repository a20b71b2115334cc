// The observable operations the host and its run loops use: observables with
// a combiner, their owners, notification and function observers, through the
// observable layer's objects; tests replace them.
#pragma once

#include "tarvo/observable.h"
#include "tarvo/id.h"

namespace tarvo
{

// What a notification gives: the combiner's error, and its Bool result when it has one.
struct [[nodiscard]] NotifyResult
{
	ErrorMarker _error;
	Bool _hasBool;
	Bool _value;
};

struct ObservableCalls
{
	// A new observer object (one reference); null when it cannot be made.
	void* (*createObserverObject)();
	// A new observable of "tarvo.ObservableClass" with the named combiner (one reference).
	ObservableObject* (*createObservable)(const char* combinerId);
	ErrorMarker (*init)(ObservableObject* observable, void* owner, const Id& name);
	void (*setInverseNotification)(ObservableObject* observable, Bool inverse);
	// message null: no arguments; else one argument, a pointer to void.
	NotifyResult (*notify)(ObservableObject* observable, void* message);
	void (*disconnectAll)(ObservableObject* observable, Bool notifyPass);
	// Adds a function object that calls function(data) with no observer object.
	ErrorMarker (*addFunctionObserver)(ObservableObject* observable, ErrorMarker (*function)(void* data), void* data);
	void (*releaseObject)(void* object);
};

extern ObservableCalls observableCalls;

} // namespace tarvo
