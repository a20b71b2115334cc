// The timer's observables on the observable layer's objects: three
// observables of "tarvo.ObservableClass" with one observer object as owner,
// overload notified with two Float64 arguments, and all released by Free.
#include <gtest/gtest.h>

#include <vector>

#include "implementation/jobs/timer_impl.h"
#include "observables/observabletestmodel.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/declaredobjects.h"

namespace tarvo
{
namespace
{

using observabletest::ObservableFixture;

class TimerObservables : public ObservableFixture
{
protected:
	TimerObservables()
	{
		datatypetest::MakeTypedRecord<Float64>(_float64Type, "tarvo.Float64");
		Bind(observerObjectClass, &_observerClassSlot);
		Bind(declaredFloat64Type, &_float64Slot);
	}
	~TimerObservables() override
	{
		// Undone from the last to the first, so a declaration bound twice ends with the value it
		// had before the first Bind.
		for (auto it = _saved.rbegin(); it != _saved.rend(); ++it)
			it->first->_value = it->second;
	}

	void Bind(Declaration& declaration, const void* slot)
	{
		_saved.emplace_back(&declaration, declaration._value);
		// The declaration gets the slot's address, not its content, so a slot may be filled after
		// it has been bound.
		declaration._value = const_cast<void*>(slot);
	}

	// Keeps the Float64 arguments of every call.
	static void Record(DataResult& result, DelegateBase& callable, const NotifyArguments& arguments)
	{
		std::vector<Float64> values;
		for (Int i = 0; i < arguments._count; ++i)
			values.push_back(*static_cast<const Float64*>(arguments._values[i]._value));
		// The delegate holds the pointer that the test stored with EmplaceCallable, so the calls
		// end up in the test's vector.
		callable.GetCallable<std::vector<std::vector<Float64>>*>()->push_back(values);
		result._error = nullptr;
		result._value.Reset();
	}

	DataType _float64Type{};
	const void* _float64Slot = &_float64Type;
	const void* _observerClassSlot = nullptr;
	std::vector<std::pair<Declaration*, void*>> _saved;
};

TEST_F(TimerObservables, OverloadReachesItsObserversWithTheTwoTimesAndFreeReleasesAll)
{
	// Has to come before Alloc, which makes the owner from this class; until now the bound slot
	// holds null.
	_observerClassSlot = _observerClass;
	TimerObject* timer = TimerImpl::Alloc(TARVO_SOURCE_LOCATION, 0);
	ASSERT_NE(timer, nullptr);
	auto* state = reinterpret_cast<TimerState*>(timer);
	ASSERT_NE(state->ownerObject, nullptr);
	for (ObservableObject* observable : {state->started, state->finished, state->overload})
	{
		ASSERT_NE(observable, nullptr);
		EXPECT_EQ(static_cast<void*>(observable->GetOwner()), state->ownerObject);
	}
	EXPECT_EQ(state->overload->GetObservableId(), Id("ObservableTimerOverload"));

	std::vector<std::vector<Float64>> calls;
	FunctionBaseObject* function = NewFunction();
	DelegateBase callable;
	callable.EmplaceCallable(&calls);
	ASSERT_EQ(function->Init(&Record, callable), nullptr);
	ASSERT_EQ(state->overload->AddObserver(nullptr, function), nullptr);
	const Float64 times[2] = {0.012, 0.01};
	EXPECT_EQ(NotifyTimerObservable(state->overload, times, 2), nullptr);
	// The same array with count 0: the count alone decides how many arguments the observer gets.
	EXPECT_EQ(NotifyTimerObservable(state->overload, times, 0), nullptr);
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0], (std::vector<Float64>{0.012, 0.01}));
	EXPECT_TRUE(calls[1].empty());

	ObservableObject* overload = state->overload;
	// The extra reference keeps the observable alive past the timer, so its observer count can
	// still be read.
	AddReference(overload);
	ReleaseTimerState(state);
	EXPECT_EQ(overload->GetObserverCount(), 0) << "Free disconnects the observers";
	ReleaseObjectRef(overload);
	ReleaseObjectRef(function);
}

} // namespace
} // namespace tarvo
