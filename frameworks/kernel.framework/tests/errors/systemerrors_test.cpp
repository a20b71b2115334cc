/*
 * Checks what handing an error over to the system does: which marker comes back, who holds the
 * reference afterwards, what is printed and when the error hook runs. A table of cases crosses
 * move or copy, object model up or down, and the kind of error. Further tests drive the ring of
 * kept errors past its 32 slots, the static fallback slots and the life of the hook. Hook and ring
 * state outlive a single call, so each test sets up its own fixture, and error objects that keep a
 * reference are declared before it to outlive the ring.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "implementation/errors/systemerrors.h"
#include "implementation/host/systemfunctions.h"
#include "implementation/host/systemimpl.h"
#include "host/systemtestsupport.h"
#include "tarvo/delegatebase.h"
#include "tarvo/errorbase.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo
{
namespace
{

using test::BoundDeclaration;
using test::HandOverFixture;
using test::TestErrorObject;

// An error hook that records what it is called with.
struct RecordingHook
{
	static inline std::vector<ErrorInterface*> seen;

	static void Invoke(void* data, ErrorInterface* error)
	{
		// The payload's first entry must arrive unchanged as the data argument; the address of the
		// list serves as a recognisable value.
		EXPECT_EQ(data, &seen);
		seen.push_back(error);
	}
	static void Install()
	{
		// The list is static and would otherwise still hold the errors of the previous case.
		seen.clear();
		DelegateBase hook;
		hook._payload[0] = &seen;
		hook._payload[1] = reinterpret_cast<void*>(&Invoke);
		System::SetErrorHook(&hook);
	}
};

// The order matters: CaseName uses the value as an index into its name table.
enum class ERROR
{
	SHARED_NULLPTR,
	SHARED_NOT_IMPLEMENTED,
	ORDINARY,
	NONE,
};

struct HandOverCase
{
	Bool move;
	Bool up;
	ERROR error;
};

void PrintTo(const HandOverCase& c, std::ostream* out)
{
	*out << (c.move ? "move" : "copy") << (c.up ? " up " : " down ") << int(c.error);
}

std::string CaseName(const ::testing::TestParamInfo<HandOverCase>& info)
{
	static const char* const errorNames[] = {"SharedNullptr", "SharedNotImplemented", "Ordinary", "Null"};
	// Move, not up and ORDINARY give "MoveDownOrdinary". Parameterized test names must be unique
	// and free of spaces, so the text of PrintTo would not do.
	return std::string(info.param.move ? "Move" : "Copy") + (info.param.up ? "Up" : "Down") + errorNames[int(info.param.error)];
}

class HandOverTest : public ::testing::TestWithParam<HandOverCase>
{
protected:
	// The constructor body runs after the members are built and the destructor body before they
	// go, so the hook is set only while the fixture exists.
	HandOverTest() { RecordingHook::Install(); }
	~HandOverTest() override { System::ClearErrorHook(); }

	TestErrorObject _nullptrError;
	TestErrorObject _notImplementedError;
	TestErrorObject _shutdownError;
	TestErrorObject _ordinaryError;
	BoundDeclaration _nullptrClass{nullptrErrorClass, _nullptrError.Get()};
	BoundDeclaration _notImplementedClass{functionNotImplementedErrorClass, _notImplementedError.Get()};
	BoundDeclaration _shutdownClass{shutdownErrorClass, _shutdownError.Get()};
	// Declared last and so destroyed first: the ring lets go of its errors while the error objects
	// and class bindings above are still alive.
	HandOverFixture _fixture{GetParam().up};
};

TEST_P(HandOverTest, HandsTheErrorOver)
{
	const HandOverCase c = GetParam();
	TestErrorObject* object = nullptr;
	ErrorMarker sharedSlot = nullptr;
	switch (c.error)
	{
		case ERROR::SHARED_NULLPTR:
			object = &_nullptrError;
			sharedSlot = _nullptrClass.GetSlot();
			break;
		case ERROR::SHARED_NOT_IMPLEMENTED:
			object = &_notImplementedError;
			sharedSlot = _notImplementedClass.GetSlot();
			break;
		case ERROR::ORDINARY:
			object = &_ordinaryError;
			break;
		case ERROR::NONE:
			break;
	}
	// NONE leaves the object null, so a null error goes through the same call as the others.
	ErrorInterface* const error = object ? object->Get() : nullptr;
	ErrorInterface* reference = error;

	testkit::StdoutCapture capture;
	const ErrorMarker marker = c.move ? System::HandOverErrorMove(&reference) : System::HandOverErrorCopy(&reference);
	const std::string printed = capture.Finish();

	// The hook is expected exactly once in every case, including a null error and a model that is
	// not up.
	ASSERT_EQ(RecordingHook::seen.size(), 1u);
	EXPECT_EQ(RecordingHook::seen[0], error);
	if (!error)
	{
		EXPECT_EQ(marker, nullptr);
		EXPECT_EQ(printed, "");
		return;
	}
	ASSERT_NE(marker, nullptr);
	if (c.up)
	{
		EXPECT_EQ(marker, &_fixture._ring._slots[0]);
		EXPECT_EQ(*marker, error);
		EXPECT_EQ(reference, c.move ? nullptr : error);
		// One reference counts as 8. A move passes the caller's reference to the ring and the
		// count stays 8; a copy adds one for the ring, giving 16.
		EXPECT_EQ(object->GetCount(), c.move ? 8u : 16u);
		EXPECT_EQ(printed, "");
		if (c.move)
			// The ring holds the test's reference now; the fixture releases it.
			AddReference(error);
		return;
	}
	// Not up: nothing is stored, the caller keeps its reference.
	EXPECT_EQ(reference, error);
	EXPECT_EQ(object->GetCount(), 8u);
	EXPECT_EQ(_fixture._ring._count.load(), 0);
	// A shared error is answered by its own class's slot, silently. Another error can't be kept,
	// so the caller gets the shutdown slot and the error is printed instead.
	if (sharedSlot)
	{
		EXPECT_EQ(marker, sharedSlot);
		EXPECT_EQ(printed, "");
	}
	else
	{
		EXPECT_EQ(marker, _shutdownClass.GetSlot());
		// A diagnostic line without location.
		EXPECT_TRUE(std::regex_match(printed, std::regex(R"(Error@0x[0-9a-f]+\n)"))) << printed;
	}
}

std::vector<HandOverCase> AllCases()
{
	// Two ways, two states and four errors make 16 cases.
	std::vector<HandOverCase> cases;
	for (Bool move : {false, true})
		for (Bool up : {true, false})
			for (ERROR error : {ERROR::SHARED_NULLPTR, ERROR::SHARED_NOT_IMPLEMENTED, ERROR::ORDINARY, ERROR::NONE})
				cases.push_back({move, up, error});
	return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, HandOverTest, ::testing::ValuesIn(AllCases()), CaseName);

TEST(ErrorRingTest, The33rdHandOverReleasesTheFirstError)
{
	// With 32 slots, the error at index 32 lands in slot 0 again and pushes out errors[0], whose
	// count falls from 16 back to 8. The count of kept errors stays at 32.
	std::vector<TestErrorObject> errors(33);
	HandOverFixture fixture(true);
	for (TestErrorObject& object : errors)
	{
		ErrorInterface* reference = object.Get();
		System::HandOverErrorCopy(&reference);
	}
	EXPECT_EQ(errors[0].GetCount(), 8u);
	EXPECT_EQ(errors[1].GetCount(), 16u);
	EXPECT_EQ(errors[32].GetCount(), 16u);
	EXPECT_EQ(fixture._ring._count.load(), 32);
	ErrorInterface** last = System::GetLastError();
	EXPECT_EQ(last, &fixture._ring._slots[0]);
	EXPECT_EQ(*last, errors[32].Get());
	// Nothing is freed, because each object still has the reference it started with.
	EXPECT_TRUE(fixture._freed.empty());
}

TEST(ErrorRingTest, MovedErrorIsFreedWhenItsSlotIsReused)
{
	TestErrorObject other;
	HandOverFixture fixture(true);
	TestErrorObject first;
	ErrorInterface* reference = first.Get();
	System::HandOverErrorMove(&reference);
	EXPECT_EQ(reference, nullptr);
	// The moved error sits in slot 0 with the ring as its only owner. These 31 copies fill slots 1
	// to 31, and the next one wraps round to slot 0 and drops the last reference.
	for (int i = 0; i < 31; ++i)
	{
		ErrorInterface* copy = other.Get();
		System::HandOverErrorCopy(&copy);
	}
	EXPECT_TRUE(fixture._freed.empty());
	ErrorInterface* copy = other.Get();
	System::HandOverErrorCopy(&copy);
	ASSERT_EQ(fixture._freed.size(), 1u);
	EXPECT_EQ(fixture._freed[0], first.Get());
}

TEST(ErrorRingTest, ThreadWithoutHandOversGetsTheStaticEmptySlot)
{
	HandOverFixture fixture(true);
	// The result is a valid pointer to a null error, so a caller can dereference it without a
	// check.
	ErrorInterface** last = System::GetLastError();
	EXPECT_EQ(last, GetStaticEmptyErrorSlot());
	EXPECT_EQ(*last, nullptr);
}

TEST(ErrorRingTest, MoveOfTheSlotItselfMovesNothing)
{
	TestErrorObject object;
	HandOverFixture fixture(true);
	ErrorInterface* reference = object.Get();
	ErrorMarker marker = System::HandOverErrorCopy(&reference);
	// Fill the ring so that the next hand-over writes the same slot.
	for (int i = 0; i < 31; ++i)
	{
		ErrorInterface* again = object.Get();
		System::HandOverErrorCopy(&again);
	}
	// The next slot is now the one the marker points at, making it both source and target.
	// Releasing the old content or clearing the source as in a normal move would lose the error,
	// so slot and count must stay as they are.
	const UInt count = object.GetCount();
	EXPECT_EQ(System::HandOverErrorMove(const_cast<ErrorInterface**>(marker)), marker);
	EXPECT_EQ(*marker, object.Get());
	EXPECT_EQ(object.GetCount(), count);
}

// The tear-down empties the ring first: each kept error is released once and
// the thread reads the static empty slot again.
TEST(ErrorRingTest, ReleasingTheRingDropsEveryKeptErrorOnce)
{
	TestErrorObject copied;
	HandOverFixture fixture(true);
	TestErrorObject moved;
	ErrorInterface* reference = moved.Get();
	System::HandOverErrorMove(&reference);
	ErrorInterface* copy = copied.Get();
	System::HandOverErrorCopy(&copy);
	EXPECT_EQ(copied.GetCount(), 16u);
	// The copied error drops from 16 to 8 and survives; the moved one had only the ring's
	// reference and is freed.
	ReleaseRingErrors(&fixture._ring);
	EXPECT_EQ(copied.GetCount(), 8u);
	ASSERT_EQ(fixture._freed.size(), 1u);
	EXPECT_EQ(fixture._freed[0], moved.Get());
	EXPECT_EQ(fixture._ring._count.load(), 0);
	EXPECT_EQ(System::GetLastError(), GetStaticEmptyErrorSlot());
}

TEST(SharedErrorSlotTest, MissingShutdownErrorIsAnsweredByANonNullStaticError)
{
	HandOverFixture fixture(false);
	TestErrorObject ordinary;
	for (Bool resolved : {false, true})
	{
		SCOPED_TRACE(resolved);
		// Unresolved, or resolved to a slot that holds no error.
		BoundDeclaration shutdown(shutdownErrorClass, nullptr);
		if (!resolved)
			shutdownErrorClass._value = nullptr;
		ErrorInterface* reference = ordinary.Get();
		testkit::StdoutCapture capture;
		const ErrorMarker marker = System::HandOverErrorMove(&reference);
		// The output is only kept out of the test log; its text is not checked here.
		capture.Finish();
		ASSERT_NE(marker, nullptr);
		EXPECT_NE(*marker, nullptr);
		EXPECT_EQ(marker, GetShutdownErrorSlot());
		EXPECT_EQ(reference, ordinary.Get());
	}
}

TEST(SharedErrorSlotTest, UnresolvedSharedErrorsAreNotMatched)
{
	HandOverFixture fixture(false);
	TestErrorObject shutdown;
	// Only the shutdown class is bound, so an error must not be taken for one of the other shared
	// errors: it gets the shutdown slot and a printed line.
	BoundDeclaration shutdownClass(shutdownErrorClass, shutdown.Get());
	TestErrorObject error;
	ErrorInterface* reference = error.Get();
	testkit::StdoutCapture capture;
	EXPECT_EQ(System::HandOverErrorCopy(&reference), shutdownClass.GetSlot());
	EXPECT_FALSE(capture.Finish().empty());
}

// A delegate whose manager records its operations by name.
struct ManagedHook
{
	static inline std::vector<std::string> log;

	static UInt Manage(DelegateBase* self, DelegateBase*, Int operation)
	{
		// Entries read name:operation. In the test below, 3 appears when a hook is taken over and
		// 1 when it is dropped.
		log.push_back(std::string(static_cast<const char*>(self->_payload[0] ? self->_payload[0] : "?")) + ":" + std::to_string(operation));
		return 1;
	}
	static void Invoke(void*, ErrorInterface*) {}
	static DelegateBase Make(const char* name)
	{
		DelegateBase delegate;
		delegate._payload[0] = const_cast<char*>(name);
		delegate._payload[1] = reinterpret_cast<void*>(&Invoke);
		delegate._manager = &Manage;
		return delegate;
	}
};

TEST(ErrorHookTest, NewHookDestroysTheOldOneFirstAndTakesTheNewOneOver)
{
	ManagedHook::log.clear();
	DelegateBase first = ManagedHook::Make("first");
	auto* hook = static_cast<DelegateBase*>(System::SetErrorHook(&first));
	EXPECT_TRUE(first.IsEmpty());
	EXPECT_EQ(hook->_payload[0], "first");
	DelegateBase second = ManagedHook::Make("second");
	EXPECT_EQ(System::SetErrorHook(&second), hook);
	// The order shows that the old hook is gone before the new one moves into the same storage.
	EXPECT_EQ(ManagedHook::log, (std::vector<std::string>{"first:3", "first:1", "second:3"}));

	ManagedHook::log.clear();
	EXPECT_EQ(System::SetErrorHook(hook), hook);
	EXPECT_TRUE(ManagedHook::log.empty()) << "setting the hook itself changes nothing";
	EXPECT_EQ(hook->_payload[0], "second");

	System::ClearErrorHook();
	EXPECT_EQ(ManagedHook::log, (std::vector<std::string>{"second:1"}));
	EXPECT_TRUE(hook->IsEmpty());

	DelegateBase third = ManagedHook::Make("third");
	System::SetErrorHook(&third);
	// Removes the entry of the take-over, so that only what SystemImplFree does to the installed
	// hook is left.
	ManagedHook::log.clear();
	SystemImplFree();
	EXPECT_EQ(ManagedHook::log, (std::vector<std::string>{"third:1"}));
}

TEST(ErrorHookTest, HookThatHandsOverAnErrorItselfIsNotCalledAgain)
{
	TestErrorObject outer;
	HandOverFixture fixture(true);
	// Static because the hook is a plain function and can't capture; the counter is therefore
	// reset by hand.
	static Int calls;
	static TestErrorObject inner;
	calls = 0;
	DelegateBase hook;
	// The unary plus turns the lambda into a function pointer, which the cast needs.
	hook._payload[1] = reinterpret_cast<void*>(+[](void*, ErrorInterface*) {
		++calls;
		ErrorInterface* reference = inner.Get();
		System::HandOverErrorCopy(&reference);
	});
	System::SetErrorHook(&hook);
	ErrorInterface* reference = outer.Get();
	System::HandOverErrorCopy(&reference);
	System::ClearErrorHook();
	EXPECT_EQ(calls, 1);
	// Both errors are kept, the outer and the inner one; only the nested hook call is left out.
	EXPECT_EQ(fixture._ring._count.load(), 2);
}

} // namespace
} // namespace tarvo
