/*
 * Checks how each combiner merges the outcomes of an observable's observers: how many observers
 * run, and whether the result is empty, a Bool, flags, an error or an aggregate. A table drives
 * the main test: for each row an observable is made, one recording observer is connected per
 * outcome, the observable is notified once, and the log and result are compared with the row. Two
 * further tests stop an aggregate from growing or being copied. The fixture holds the scripted
 * errors for the whole test, while the observable's owner normally lives only from MakeObservable
 * to Finish.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "observables/recordingobservers.h"
#include "tarvo/errorlocation.h"

namespace tarvo::observabletest
{
namespace
{

struct Expected
{
	enum class KIND
	{
		EMPTY,
		BOOL,
		FLAGS,
		// The scripted error with the index in _value.
		SCRIPTED_ERROR,
		ILLEGAL_STATE,
		// An aggregate of the scripted errors 0 and 1, in that order.
		AGGREGATE,
	};

	KIND _kind;
	// Read according to _kind: 0 or 1 for BOOL, the whole mask for FLAGS, an index into _errors
	// for SCRIPTED_ERROR; otherwise ignored.
	UInt32 _value = 0;
};

struct CombinerCase
{
	const char* _name;
	COMBINER _combiner;
	// An ERROR outcome without error stands for scripted error _value.
	std::vector<Outcome> _outcomes;
	// How many observers must have run; fewer than the outcomes where the combiner stops early.
	Int _calls;
	Expected _expected;
};

// The table is built before SetUp has created the errors, so a row can carry only an index; the
// test puts in the pointer.
Outcome Scripted(UInt32 index)
{
	return {Outcome::KIND::ERROR, index, nullptr};
}

// With no observers, until-false yields true, while or and until-true yield false. Or runs all
// three observers even though the second gives true, whereas until-true stops there after two
// calls. Flags 1, 4 and 1 combine to 5. Run-all keeps the last outcome: an error followed by 7
// gives 7, and 3 followed by nothing gives an empty result.
const CombinerCase combinerCases[] = {
	{"run-all, none", COMBINER::RUN_ALL, {}, 0, {Expected::KIND::EMPTY}},
	{"aggregate, none", COMBINER::AGGREGATE_ERRORS, {}, 0, {Expected::KIND::EMPTY}},
	{"or, none", COMBINER::BOOL_OR, {}, 0, {Expected::KIND::BOOL, 0}},
	{"until-true, none", COMBINER::BOOL_UNTIL_TRUE, {}, 0, {Expected::KIND::BOOL, 0}},
	{"until-false, none", COMBINER::BOOL_UNTIL_FALSE, {}, 0, {Expected::KIND::BOOL, 1}},
	{"flags, none", COMBINER::ENUM_FLAGS_OR, {}, 0, {Expected::KIND::FLAGS, 0}},
	{"run-all, error then value", COMBINER::RUN_ALL, {Scripted(0), Flags(7)}, 2, {Expected::KIND::FLAGS, 7}},
	{"run-all, value then error", COMBINER::RUN_ALL, {Flags(7), Scripted(0)}, 2, {Expected::KIND::SCRIPTED_ERROR, 0}},
	{"until-false", COMBINER::BOOL_UNTIL_FALSE, {BoolOutcome(true), BoolOutcome(false), BoolOutcome(true)}, 2, {Expected::KIND::BOOL, 0}},
	{"until-true", COMBINER::BOOL_UNTIL_TRUE, {BoolOutcome(false), BoolOutcome(true), BoolOutcome(false)}, 2, {Expected::KIND::BOOL, 1}},
	{"or", COMBINER::BOOL_OR, {BoolOutcome(false), BoolOutcome(true), BoolOutcome(false)}, 3, {Expected::KIND::BOOL, 1}},
	{"flags", COMBINER::ENUM_FLAGS_OR, {Flags(1), Flags(4), Flags(1)}, 3, {Expected::KIND::FLAGS, 5}},
	{"aggregate", COMBINER::AGGREGATE_ERRORS, {Scripted(0), Flags(3), Scripted(1)}, 3, {Expected::KIND::AGGREGATE}},
	{"aggregate ignores values", COMBINER::AGGREGATE_ERRORS, {Flags(3), Nothing()}, 2, {Expected::KIND::EMPTY}},
	{"run-all, nothing is harmless", COMBINER::RUN_ALL, {Flags(3), Nothing()}, 2, {Expected::KIND::EMPTY}},
	{"or, empty value", COMBINER::BOOL_OR, {BoolOutcome(false), Nothing(), BoolOutcome(true)}, 2, {Expected::KIND::ILLEGAL_STATE}},
	{"until-false, empty value", COMBINER::BOOL_UNTIL_FALSE, {Nothing(), BoolOutcome(true)}, 1, {Expected::KIND::ILLEGAL_STATE}},
	{"until-true, empty value", COMBINER::BOOL_UNTIL_TRUE, {Nothing(), BoolOutcome(true)}, 1, {Expected::KIND::ILLEGAL_STATE}},
	{"flags, empty value", COMBINER::ENUM_FLAGS_OR, {Flags(1), Nothing(), Flags(2)}, 2, {Expected::KIND::ILLEGAL_STATE}},
	{"flags, a Bool value", COMBINER::ENUM_FLAGS_OR, {BoolOutcome(true)}, 1, {Expected::KIND::ILLEGAL_STATE}},
	{"or, error", COMBINER::BOOL_OR, {BoolOutcome(true), Scripted(0), BoolOutcome(true)}, 2, {Expected::KIND::SCRIPTED_ERROR, 0}},
	{"until-false, error", COMBINER::BOOL_UNTIL_FALSE, {Scripted(0), BoolOutcome(true)}, 1, {Expected::KIND::SCRIPTED_ERROR, 0}},
	{"until-true, error", COMBINER::BOOL_UNTIL_TRUE, {BoolOutcome(false), Scripted(0)}, 2, {Expected::KIND::SCRIPTED_ERROR, 0}},
	{"flags, error", COMBINER::ENUM_FLAGS_OR, {Scripted(0), Flags(1)}, 1, {Expected::KIND::SCRIPTED_ERROR, 0}},
};

class CombinerTest : public ObservableFixture
{
public:
	void SetUp() override
	{
		for (ErrorInterface*& error : _errors)
		{
			// The dereference gives the ErrorInterface pointer itself, the same level at which the
			// tests compare *result._error.
			error = *CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT);
			AddReference(error);
		}
	}

	void TearDown() override
	{
		for (ErrorInterface* error : _errors)
			ReleaseObjectRef(error);
		// Still set when a failed ASSERT left the test before Finish.
		if (_owner)
			ReleaseObjectRef(_owner);
		ObservableFixture::TearDown();
	}

	// Creates the owner on first use and keeps it until Finish, to which the caller must pass the
	// observable.
	ObservableObject* MakeObservable(COMBINER combiner)
	{
		if (!_owner)
			_owner = NewObserverObject();
		ObservableObject* observable = NewObservable(combiner);
		EXPECT_EQ(observable->Init(_owner, Id("Tested")), nullptr);
		return observable;
	}

	// Disconnects and releases the observable, then the owner.
	void Finish(ObservableObject* observable)
	{
		observable->_intDisconnectAll(nullptr, false);
		observable->_intDisconnectAll(nullptr, true);
		ReleaseObjectRef(observable);
		// The exchange clears _owner, so TearDown does not release it again and the next table row
		// gets a new owner.
		ReleaseObjectRef(std::exchange(_owner, nullptr));
	}

	ObserverObject* _owner = nullptr;
	ErrorInterface* _errors[2]{};
};

TEST_F(CombinerTest, ResultsAndCallsOverObserverOutcomes)
{
	for (const CombinerCase& c : combinerCases)
	{
		SCOPED_TRACE(c._name);
		RecordingObservers observers(*this);
		ObservableObject* observable = MakeObservable(c._combiner);
		for (size_t i = 0; i < c._outcomes.size(); ++i)
		{
			Outcome outcome = c._outcomes[i];
			if (outcome._kind == Outcome::KIND::ERROR && !outcome._error)
				outcome._error = _errors[outcome._value];
			observers.Connect(observable, std::to_string(i), outcome);
		}

		DataResult result;
		observable->Notify(result, {});
		EXPECT_EQ(Int(observers._log.size()), c._calls);
		switch (c._expected._kind)
		{
		case Expected::KIND::EMPTY:
			EXPECT_EQ(result._error, nullptr);
			EXPECT_TRUE(result._value.IsEmpty());
			break;
		case Expected::KIND::BOOL:
		{
			ASSERT_EQ(result._error, nullptr);
			// The pointer is requested for one type, so the null check also catches a result of
			// another type.
			const auto* value = static_cast<const Bool*>(result._value.GetTypedPtr(&_boolType));
			ASSERT_NE(value, nullptr);
			EXPECT_EQ(*value, c._expected._value != 0);
			break;
		}
		case Expected::KIND::FLAGS:
		{
			ASSERT_EQ(result._error, nullptr);
			const auto* value = static_cast<const UInt32*>(result._value.GetTypedPtr(&_uint32Type));
			ASSERT_NE(value, nullptr);
			EXPECT_EQ(*value, c._expected._value);
			break;
		}
		case Expected::KIND::SCRIPTED_ERROR:
			ASSERT_NE(result._error, nullptr);
			EXPECT_EQ(*result._error, _errors[c._expected._value]);
			break;
		case Expected::KIND::ILLEGAL_STATE:
			EXPECT_TRUE(IsOfClass(result._error, illegalStateErrorClass));
			break;
		case Expected::KIND::AGGREGATE:
		{
			ASSERT_NE(result._error, nullptr);
			EXPECT_TRUE(IsAggregate(*result._error));
			EXPECT_EQ(GetAggregatedErrors(*result._error), (std::vector<ErrorInterface*>{_errors[0], _errors[1]}));
			EXPECT_TRUE(result._value.IsEmpty());
			break;
		}
		}
		Finish(observable);
	}
}

// The aggregate could not take the observer's error: the notification still fails.
TEST_F(CombinerTest, AnAggregateThatCannotGrowKeepsTheObserversError)
{
	// With no room in the aggregate, both observers still run and the result is the bare first
	// error.
	_aggregateRoom = 0;
	RecordingObservers observers(*this);
	ObservableObject* observable = MakeObservable(COMBINER::AGGREGATE_ERRORS);
	observers.Connect(observable, "a", Fails(_errors[0]));
	observers.Connect(observable, "b", Fails(_errors[1]));
	DataResult result;
	observable->Notify(result, {});
	EXPECT_EQ(observers._log, (std::vector<std::string>{"a", "b"}));
	ASSERT_NE(result._error, nullptr);
	EXPECT_EQ(*result._error, _errors[0]);
	Finish(observable);
}

TEST_F(CombinerTest, AnAggregateThatCannotBeCopiedKeepsTheOneItHas)
{
	RecordingObservers observers(*this);
	ObservableObject* observable = MakeObservable(COMBINER::AGGREGATE_ERRORS);
	observers.Connect(observable, "a", Fails(_errors[0]));
	// Its action, script 1 below, runs after a's error has made the aggregate and before c's error
	// needs a copy.
	observers.Connect(observable, "b", Fails(nullptr));
	observers.Connect(observable, "c", Fails(_errors[1]));
	// The first error makes a fresh aggregate; adding to it later needs a copy.
	observers._scripts[1]._action = [this] { _failAggregateCopies = true; };
	DataResult result;
	observable->Notify(result, {});
	EXPECT_EQ(observers._log.size(), 3u);
	ASSERT_NE(result._error, nullptr);
	ASSERT_TRUE(IsAggregate(*result._error));
	// The refused copy costs only c's error; the aggregate made for a is still the result.
	EXPECT_EQ(GetAggregatedErrors(*result._error), (std::vector<ErrorInterface*>{_errors[0]}));
	_failAggregateCopies = false;
	Finish(observable);
}

TEST_F(CombinerTest, CombinerComponentsHaveNoDataAndImplementTheCombinerInterface)
{
	for (const ComponentDescriptor& combiner : combinerComponents)
	{
		SCOPED_TRACE(combiner._id.GetCString());
		EXPECT_EQ(combiner._size, 0);
		// Must hold before entry 0 is read, so a failure ends the test here.
		ASSERT_EQ(combiner._interfaceCount, 1);
		EXPECT_EQ(combiner._interfaces[0], &combinerInterfaceDeclaration);
	}
}

} // namespace
} // namespace tarvo::observabletest
