/*
 * Checks errors that are created at a source location and handed to the thread, which returns a
 * marker: a pointer to the error reference it holds. The tests follow the kind to its class, then
 * the fallbacks down to a static null reference, so that a failure always gives a non-null marker.
 * Move and copy counts from the fixture's hand-over double show whether the thread was involved.
 * The last two tests reach the same path through id interning that runs out of memory.
 */
#include <gtest/gtest.h>

#include <string>

#include "errorfixture.h"
#include "tarvo/errorlocation.h"
#include "tarvo/id.h"
#include "tarvo/objectbase.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo
{
namespace
{

using testkit::RecordingErrorClass;

class ErrorLocationTest : public testing::ErrorFixture
{
};

struct KindCase
{
	ErrorKind kind;
	ObjectDeclaration* errorClass;
};

TEST_F(ErrorLocationTest, EachKindMakesALocatedCopyOfItsClassAndHandsItOver)
{
	// Kinds 0 to 4 have a class of their own. 7 and -1 lie outside that range and show that other
	// values, negative ones included, end at the Unknown class.
	const KindCase cases[] = {{0, &outOfMemoryErrorClass}, {1, &nullptrErrorClass}, {2, &illegalArgumentErrorClass},
		{3, &illegalStateErrorClass}, {4, &functionNotImplementedErrorClass}, {7, &unknownErrorClass}, {-1, &unknownErrorClass}};
	// All classes are bound together, so a wrong mapping shows up as an error of another class and
	// is not hidden by the fallback for unbound classes.
	for (ObjectDeclaration* errorClass : {&outOfMemoryErrorClass, &nullptrErrorClass, &illegalArgumentErrorClass, &illegalStateErrorClass,
			 &functionNotImplementedErrorClass, &unknownErrorClass})
		Bind(*errorClass);
	const SourceLocation* location = TARVO_SOURCE_LOCATION;
	for (const KindCase& c : cases)
	{
		SCOPED_TRACE(c.kind);
		const Int movesBefore = _handOver->_moves;
		const ErrorMarker marker = CreateErrorAtLocation(location, c.kind);
		ASSERT_NE(marker, nullptr);
		ErrorInterface* error = *marker;
		const auto* errorClass = static_cast<const RecordingErrorClass*>(testkit::TestClass::Of(error));
		// The class double is found from the error itself, and its default slot is compared with
		// the value of the expected declaration to identify the class.
		EXPECT_EQ(errorClass->GetDefaultSlot(), c.errorClass->GetValue()) << "an error of the kind's class";
		EXPECT_NE(error, errorClass->GetDefaultError()) << "a copy, not the shared default error";
		EXPECT_EQ(RecordingErrorClass::Describe(error), "location");
		EXPECT_EQ(RecordingErrorClass::Record(error)._calls[0]._value, reinterpret_cast<UInt>(location));
		EXPECT_EQ(RecordingErrorClass::Describe(errorClass->GetDefaultError()), "") << "the default error keeps no location";
		EXPECT_EQ(CountOf(error), 8u) << "the thread holds the only reference";
		EXPECT_EQ(_handOver->_moves, movesBefore + 1);
		EXPECT_NE(MakeErrorOfKind(location, c.kind), marker) << "two calls give two errors";
	}
}

TEST_F(ErrorLocationTest, WithoutACopyTheSharedDefaultErrorIsHandedOver)
{
	RecordingErrorClass& illegalState = Bind(illegalStateErrorClass);
	// Makes the class refuse to create a copy, which leaves kind 3 with the default error of
	// IllegalState.
	illegalState._createError = testkit::TestClassInterface::GetOutOfMemoryMarker();
	const ErrorMarker marker = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, 3);
	ASSERT_NE(marker, nullptr);
	EXPECT_EQ(*marker, illegalState.GetDefaultError());
	EXPECT_EQ(CountOf(illegalState.GetDefaultError()), 16u) << "one more reference, held by the thread";
	EXPECT_EQ(RecordingErrorClass::Describe(*marker), "") << "no location on the shared error";
}

TEST_F(ErrorLocationTest, AnUnboundClassGivesTheSharedNullptrErrorAndHandsNothingOver)
{
	RecordingErrorClass& nullptrClass = Bind(nullptrErrorClass);
	// Kind 2 needs the IllegalArgument class, which is not bound. The marker is then the Nullptr
	// class's own slot, so no reference is added and the thread is not involved.
	EXPECT_EQ(CreateErrorAtLocation(TARVO_SOURCE_LOCATION, 2), nullptrClass.GetDefaultSlot());
	EXPECT_EQ(_handOver->_moves, 0);
}

TEST_F(ErrorLocationTest, WithNoClassBoundTheMarkerIsTheStaticNullReference)
{
	const ErrorMarker marker = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, 0);
	ASSERT_NE(marker, nullptr) << "a failure must never read as success";
	// Compared as plain addresses because the static reference has another type. Callers must test
	// the marker and not the error behind it, which is null here.
	EXPECT_EQ(static_cast<const void*>(marker), &staticNullObjectReference);
	EXPECT_EQ(*marker, nullptr);
	EXPECT_EQ(PrivateGetNullReturnError(3), marker);
}

TEST_F(ErrorLocationTest, NullReturnErrorsByReason)
{
	const RecordingErrorClass& nullptrClass = Bind(nullptrErrorClass);
	const RecordingErrorClass& notImplemented = Bind(functionNotImplementedErrorClass);
	const struct
	{
		UInt32 reason;
		ErrorMarker marker;
		// Reasons 0 and 1 give the Nullptr error, 3 and 4 the FunctionNotImplemented error.
		// Anything else, including 2 between them, prints the stop but still returns the Nullptr
		// marker.
		bool stop;
	} cases[] = {{0, nullptrClass.GetDefaultSlot(), false}, {1, nullptrClass.GetDefaultSlot(), false},
		{3, notImplemented.GetDefaultSlot(), false}, {4, notImplemented.GetDefaultSlot(), false}, {2, nullptrClass.GetDefaultSlot(), true},
		{5, nullptrClass.GetDefaultSlot(), true}, {0xffffffff, nullptrClass.GetDefaultSlot(), true}};
	for (const auto& c : cases)
	{
		testkit::StdoutCapture capture;
		EXPECT_EQ(PrivateGetNullReturnError(c.reason), c.marker) << c.reason;
		const std::string text = capture.Finish();
		if (c.stop)
			EXPECT_EQ(text.find("CRITICAL: Stop: reason not supported by PrivateGetNullReturnError. [errorlocation.cpp("), 0u) << text;
		else
			EXPECT_EQ(text, "") << c.reason;
	}
	EXPECT_EQ(_handOver->_moves, 0);
	EXPECT_EQ(CountOf(nullptrClass.GetDefaultError()), 8u) << "the shared errors are not copied or counted";
}

TEST_F(ErrorLocationTest, HandOversForwardAndANullErrorGivesTheStaticMarker)
{
	RecordingErrorClass& unknown = Bind(unknownErrorClass);
	// Borrows the class's own reference without adding one, so the count is still 8 here.
	ErrorInterface* error = unknown.GetDefaultError();
	const ErrorMarker copied = HandOverErrorCopy(&error);
	EXPECT_EQ(*copied, unknown.GetDefaultError());
	EXPECT_EQ(error, unknown.GetDefaultError()) << "a copy leaves the caller's reference";
	EXPECT_EQ(CountOf(error), 16u);
	// A move consumes a reference, so the variable needs one of its own first; without it the
	// class's reference would be given away. The count runs 8, 16 after the copy, 24 here, and
	// stays 24 because the move only changes the owner.
	AddReference(error);
	const ErrorMarker moved = HandOverErrorMove(&error);
	EXPECT_EQ(error, nullptr) << "a move takes the caller's reference";
	EXPECT_EQ(*moved, unknown.GetDefaultError());
	EXPECT_EQ(CountOf(unknown.GetDefaultError()), 24u);
	EXPECT_EQ(_handOver->_copies, 1);
	EXPECT_EQ(_handOver->_moves, 1);

	ErrorInterface* none = nullptr;
	EXPECT_EQ(static_cast<const void*>(HandOverErrorCopy(&none)), &staticNullObjectReference);
	EXPECT_EQ(static_cast<const void*>(HandOverErrorMove(&none)), &staticNullObjectReference);
	EXPECT_EQ(_handOver->_copies + _handOver->_moves, 2) << "a null error never reaches the thread";
}

int entity = 0;
// Lives outside the test because a lambda stored as a plain function pointer cannot capture
// locals.
const Id* askedId = nullptr;

TEST_F(ErrorLocationTest, InternedIdInitStoresTheEntryOrReportsOutOfMemory)
{
	const RecordingErrorClass& outOfMemory = Bind(outOfMemoryErrorClass);
	systemMethodTable.FindEntityEntry = [](const Id* id) -> void* {
		askedId = id;
		return &entity;
	};
	InternedId slot;
	const Id id("tarvo.test.interned");
	EXPECT_EQ(slot.Init(id), nullptr);
	EXPECT_EQ(askedId, &id);
	EXPECT_EQ(slot._entry, &entity);

	systemMethodTable.FindEntityEntry = [](const Id*) -> void* { return nullptr; };
	const ErrorMarker marker = slot.Init(id);
	// The failed lookup overwrites the entry stored by the successful one, so the slot holds no
	// stale pointer.
	EXPECT_EQ(slot._entry, nullptr);
	ASSERT_NE(marker, nullptr);
	EXPECT_EQ(testkit::TestClass::Of(*marker), static_cast<const testkit::TestClass*>(&outOfMemory));
	EXPECT_EQ(RecordingErrorClass::Describe(*marker), "location");
	// The first recorded call is the one that sets the location, and its value is the pointer
	// stored as an integer.
	const auto* location = reinterpret_cast<const SourceLocation*>(RecordingErrorClass::Record(*marker)._calls[0]._value);
	EXPECT_NE(std::string(location->_file).find("id.cpp"), std::string::npos) << "located at the lookup";
	EXPECT_EQ(_handOver->_moves, 1);
}

TEST_F(ErrorLocationTest, AFailedInterningRecordsAnOutOfMemoryError)
{
	Bind(outOfMemoryErrorClass);
	void* (*savedAlloc)(size_t) = internal::idTripleNodeAlloc;
	// Replaces a process-wide hook, so it is put back before the checks run and later interning
	// can allocate again.
	internal::idTripleNodeAlloc = [](size_t) -> void* { return nullptr; };
	testkit::StdoutCapture capture;
	// The triple must be new to the process, since interning needs a fresh node only for an entry
	// it does not hold yet.
	InternIdTriple("tarvo.test.errors", ":", "notInterned");
	const std::string text = capture.Finish();
	internal::idTripleNodeAlloc = savedAlloc;
	EXPECT_EQ(_handOver->_moves, 1);
	EXPECT_NE(text.find("CRITICAL: Assertion failed: e [id.cpp("), std::string::npos) << text;
}

} // namespace
} // namespace tarvo
