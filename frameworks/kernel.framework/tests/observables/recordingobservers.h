// Recording observers for the observable tests: each appends its name to a
// shared log when called and returns a scripted outcome; and an observer
// object that records its connect and disconnect notifications.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "observables/observabletestmodel.h"

namespace tarvo::observabletest
{

struct Outcome
{
	enum class KIND
	{
		NOTHING,
		BOOL,
		FLAGS,
		ERROR,
	};

	KIND _kind = KIND::NOTHING;
	UInt32 _value = 0;
	// For ERROR: the error the observer returns (a new one per call when null).
	ErrorInterface* _error = nullptr;
};

inline Outcome Nothing()
{
	return {};
}
inline Outcome BoolOutcome(Bool value)
{
	return {Outcome::KIND::BOOL, value ? 1u : 0u, nullptr};
}
inline Outcome Flags(UInt32 value)
{
	return {Outcome::KIND::FLAGS, value, nullptr};
}
inline Outcome Fails(ErrorInterface* error)
{
	return {Outcome::KIND::ERROR, 0, error};
}

class RecordingObservers
{
public:
	explicit RecordingObservers(ObservableFixture& fixture) : _fixture(fixture) {}

	struct Script
	{
		RecordingObservers* _owner;
		std::string _name;
		Outcome _outcome;
		// Runs before the outcome is stored (re-entrancy tests).
		std::function<void()> _action;
		std::vector<std::string> _arguments;
	};

	// A function object whose callable runs the script.
	FunctionBaseObject* Make(const std::string& name, Outcome outcome, std::function<void()> action = {});
	// A new function object for the script, connected to the observable for the observer object.
	FunctionBaseObject* Connect(ObservableObject* observable, const std::string& name, Outcome outcome, ObserverObject* observer = nullptr);

	static void Invoke(DataResult& result, DelegateBase& callable, const NotifyArguments& arguments);

	std::vector<std::string> _log;
	std::deque<Script> _scripts;
	// Function objects made here, released by the destructor.
	std::vector<FunctionBaseObject*> _made;

	~RecordingObservers();

private:
	ObservableFixture& _fixture;
};

// One connect or disconnect notification as an owner saw it.
struct OwnerEvent
{
	std::string _kind;
	const void* _owner;
	std::string _name;
	const void* _observer;
};

} // namespace tarvo::observabletest
