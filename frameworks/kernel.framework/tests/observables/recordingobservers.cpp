/*
 * Runs scripted observers: Make stores a script and puts its address in a function object, and
 * Invoke logs the name and arguments, runs the action and writes the scripted outcome. The
 * recorder keeps one reference to each function and must outlive their calls.
 */
#include "observables/recordingobservers.h"

#include "tarvo/errorlocation.h"

namespace tarvo::observabletest
{

namespace
{

constexpr SourceLocation OBSERVER_ERROR_LOCATION{"recording observer", 1, nullptr};

std::string DescribeArgument(const ConstDataPtr& argument, const DataType& idType)
{
	// Compares record addresses, so only the fixture's own Id type matches.
	if (argument._type == &idType)
		return static_cast<const Id*>(argument._value)->GetCString();
	// Object references travel without a type: their address.
	if (!argument._type)
		return std::to_string(reinterpret_cast<UInt>(*static_cast<const void* const*>(argument._value)));
	return "?";
}

} // namespace

void RecordingObservers::Invoke(DataResult& result, DelegateBase& callable, const NotifyArguments& arguments)
{
	Script& script = *callable.GetCallable<Script*>();
	script._owner->_log.push_back(script._name);
	// Arguments are appended and not cleared between calls: with two per call, the second call's
	// start at index 2.
	for (Int i = 0; i < arguments._count; ++i)
		script._arguments.push_back(DescribeArgument(arguments._values[i], ObservableFixture::_current->_idType));
	if (script._action)
		script._action();
	// Read after the action, so an action can still change the outcome of this call.
	const Outcome& outcome = script._outcome;
	switch (outcome._kind)
	{
	case Outcome::KIND::NOTHING:
		break;
	case Outcome::KIND::BOOL:
	{
		const Bool value = outcome._value != 0;
		EXPECT_EQ(result._value.Set(&ObservableFixture::_current->_boolType, &value), nullptr);
		break;
	}
	case Outcome::KIND::FLAGS:
		EXPECT_EQ(result._value.Set(&ObservableFixture::_current->_uint32Type, &outcome._value), nullptr);
		break;
	case Outcome::KIND::ERROR:
		if (outcome._error)
		{
			ErrorInterface* error = outcome._error;
			result._error = HandOverErrorCopy(&error);
		}
		else
			result._error = CreateErrorAtLocation(&OBSERVER_ERROR_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT);
		break;
	}
}

FunctionBaseObject* RecordingObservers::Make(const std::string& name, Outcome outcome, std::function<void()> action)
{
	// The function keeps this script's address; a deque does not move its elements when it grows
	// at the end.
	Script& script = _scripts.emplace_back(Script{this, name, outcome, std::move(action), {}});
	FunctionBaseObject* function = _fixture.NewFunction();
	DelegateBase callable;
	callable.EmplaceCallable(&script);
	EXPECT_EQ(function->Init(&Invoke, callable), nullptr);
	_made.push_back(function);
	return function;
}

FunctionBaseObject* RecordingObservers::Connect(ObservableObject* observable, const std::string& name, Outcome outcome, ObserverObject* observer)
{
	FunctionBaseObject* function = Make(name, outcome);
	EXPECT_EQ(observable->AddObserver(observer, function), nullptr);
	return function;
}

RecordingObservers::~RecordingObservers()
{
	// Releases the references from Make; pointers returned by Make or Connect are borrowed from
	// these.
	for (FunctionBaseObject* function : _made)
		ReleaseObjectRef(function);
}

} // namespace tarvo::observabletest
