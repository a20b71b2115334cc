/*
 * Checks the functions that create an error of a given class in a caller's slot. A table pairs
 * each creator with its class and the fields it should set, and recording class doubles log the
 * setter calls. The other tests follow the fallbacks: the shared default error when no copy can be
 * made, the Nullptr class when the wanted class is unbound, and null when that is unbound too. A
 * slot owns a reference, so tests release it before the fixture's teardown counts the live blocks.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "errorfixture.h"
#include "tarvo/errorcreators.h"

namespace tarvo
{
namespace
{

using testkit::RecordingErrorClass;

// Supplies the arguments for the creators. Message, Url and cause are addresses of plain members
// cast to the expected types, so they serve for identity checks and must never be used as real
// objects.
class ErrorCreatorsTest : public testing::ErrorFixture
{
protected:
	const SourceLocation* _location = TARVO_SOURCE_LOCATION;
	int _messageText = 0;
	UrlObject* _urlObject = nullptr;
	int _causeObject = 0;
	String* _message = reinterpret_cast<String*>(&_messageText);
	// Refers to the storage of _urlObject, so &_url is a stable address that the recorded Url
	// argument can be compared with.
	const Url& _url = reinterpret_cast<const Url&>(_urlObject);
	ErrorInterface* _cause = reinterpret_cast<ErrorInterface*>(&_causeObject);
};

// The create function takes every argument a creator might need, so a single loop can drive them
// all. Fields lists the expected setters in call order, separated by spaces, in the form Describe
// returns.
struct CreatorCase
{
	const char* name;
	ObjectDeclaration* errorClass;
	std::function<void(ErrorInterface*&, const SourceLocation*, String* const&, const Url&, ErrorInterface* const&)> create;
	const char* fields;
};

using L = const SourceLocation*;
using M = String* const&;
using U = const Url&;
using C = ErrorInterface* const&;

// Parameters a creator does not use stay unnamed in its lambda. The texts fix the order of the
// setters: the location comes first, and the fullest Io case continues with url, message and
// cause. Errno passes the code 2, which the loop below expects back.
const CreatorCase creatorCases[] = {
	{"OutOfMemory", &outOfMemoryErrorClass, [](ErrorInterface*& out, L l, M, U, C) { CreateOutOfMemoryError(out, l); }, "location"},
	{"Unknown", &unknownErrorClass, [](ErrorInterface*& out, L l, M, U, C) { CreateUnknownError(out, l); }, "location"},
	{"FunctionNotImplemented", &functionNotImplementedErrorClass, [](ErrorInterface*& out, L l, M, U, C) { CreateFunctionNotImplementedError(out, l); },
		"location"},
	{"IllegalArgument", &illegalArgumentErrorClass, [](ErrorInterface*& out, L l, M, U, C) { CreateIllegalArgumentError(out, l); }, "location"},
	{"IllegalState", &illegalStateErrorClass, [](ErrorInterface*& out, L l, M, U, C) { CreateIllegalStateError(out, l); }, "location"},
	{"IllegalArgumentWithMessage", &illegalArgumentErrorClass,
		[](ErrorInterface*& out, L l, M m, U, C) { CreateIllegalArgumentErrorWithMessage(out, l, m); }, "location message"},
	{"IllegalStateWithMessage", &illegalStateErrorClass, [](ErrorInterface*& out, L l, M m, U, C) { CreateIllegalStateErrorWithMessage(out, l, m); },
		"location message"},
	{"NullptrWithMessage", &nullptrErrorClass, [](ErrorInterface*& out, L l, M m, U, C) { CreateNullptrErrorWithMessage(out, l, m); },
		"location message"},
	{"UnknownWithMessage", &unknownErrorClass, [](ErrorInterface*& out, L l, M m, U, C) { CreateUnknownErrorWithMessage(out, l, m); },
		"location message"},
	{"FunctionNotImplementedWithMessage", &functionNotImplementedErrorClass,
		[](ErrorInterface*& out, L l, M m, U, C) { CreateFunctionNotImplementedErrorWithMessage(out, l, m); }, "location message"},
	{"UnsupportedArgumentWithMessage", &unsupportedArgumentErrorClass,
		[](ErrorInterface*& out, L l, M m, U, C) { CreateUnsupportedArgumentErrorWithMessage(out, l, m); }, "location message"},
	{"UnsupportedOperationWithMessage", &unsupportedOperationErrorClass,
		[](ErrorInterface*& out, L l, M m, U, C) { CreateUnsupportedOperationErrorWithMessage(out, l, m); }, "location message"},
	{"UnexpectedWithMessage", &unexpectedErrorClass, [](ErrorInterface*& out, L l, M m, U, C) { CreateUnexpectedErrorWithMessage(out, l, m); },
		"location message"},
	{"Errno", &errnoErrorClass, [](ErrorInterface*& out, L l, M, U, C) { CreateErrnoError(out, l, 2); }, "location code"},
	{"IoWithMessage", &ioErrorClass, [](ErrorInterface*& out, L l, M m, U u, C) { CreateIoErrorWithMessage(out, l, u, m); }, "location url message"},
	{"IoWithCause", &ioErrorClass, [](ErrorInterface*& out, L l, M, U u, C c) { CreateIoErrorWithCause(out, l, u, c); }, "location url cause"},
	{"IoWithMessageAndCause", &ioErrorClass, [](ErrorInterface*& out, L l, M m, U u, C c) { CreateIoErrorWithMessageAndCause(out, l, u, m, c); },
		"location url message cause"},
};

TEST_F(ErrorCreatorsTest, EachCreatorSetsItsFieldsInOrderOnAPrivateCopy)
{
	for (const CreatorCase& c : creatorCases)
	{
		SCOPED_TRACE(c.name);
		// Bound afresh for each row, because several rows share a class, such as the two for
		// IllegalArgument.
		RecordingErrorClass& errorClass = Bind(*c.errorClass);
		ErrorInterface* first = nullptr;
		ErrorInterface* second = nullptr;
		c.create(first, _location, _message, _url, _cause);
		c.create(second, _location, _message, _url, _cause);
		ASSERT_NE(first, nullptr);
		EXPECT_EQ(testkit::TestClass::Of(first), static_cast<testkit::TestClass*>(&errorClass));
		EXPECT_NE(first, errorClass.GetDefaultError());
		EXPECT_NE(first, second) << "two creations are distinct";
		EXPECT_EQ(RecordingErrorClass::Describe(first), c.fields);
		// The count word moves in steps of 8 per reference, so 8 means that the slot is the sole
		// owner and 16 would mean two owners.
		EXPECT_EQ(CountOf(first), 8u) << "an owned reference";
		EXPECT_EQ(RecordingErrorClass::Describe(errorClass.GetDefaultError()), "") << "the default error is never changed";
		EXPECT_EQ(CountOf(errorClass.GetDefaultError()), 8u);

		const testkit::RecordingError& record = RecordingErrorClass::Record(first);
		for (Int i = 0; i < record._callCount; ++i)
		{
			const testkit::ErrorCall& call = record._calls[i];
			// Checks the recorded arguments as well as the order. Pointers are logged as integers,
			// hence the casts.
			switch (call._method)
			{
				case ErrorInterface::SET_LOCATION:
					EXPECT_EQ(call._value, reinterpret_cast<UInt>(_location));
					break;
				case ErrorInterface::SET_MESSAGE:
					EXPECT_EQ(call._value, reinterpret_cast<UInt>(_message));
					break;
				case ErrorInterface::SET_CAUSE:
					EXPECT_EQ(call._value, reinterpret_cast<UInt>(_cause));
					break;
				case ErrorInterface::PRIVATE_SET_CODE:
					EXPECT_EQ(call._value, 2u);
					break;
				default:
					// The Url setter is the one left for this branch, and it records the address
					// of the Url reference.
					EXPECT_EQ(call._value, reinterpret_cast<UInt>(&_url));
					break;
			}
		}
		// Both errors are released while their class double still exists; clearing the list then
		// makes room for the next row's binding.
		ReleaseObjectRef(first);
		ReleaseObjectRef(second);
		_classes.clear();
	}
	EXPECT_EQ(_handOver->_copies + _handOver->_moves, 0) << "creators hand nothing over";
}

TEST_F(ErrorCreatorsTest, WithCloningExhaustedTheSlotSharesTheDefaultError)
{
	RecordingErrorClass& io = Bind(ioErrorClass);
	// Makes the copy fail for lack of memory. Failing is switched off again straight after the
	// creator, so the checks and the release run normally.
	_allocator.FailNextAllocations(100);
	ErrorInterface* error = nullptr;
	CreateIoErrorWithMessageAndCause(error, _location, _url, _message, _cause);
	_allocator.StopFailing();
	EXPECT_EQ(error, io.GetDefaultError());
	// Two references: 8 for the class's own and 8 for the slot. The release below gives back only
	// the slot's.
	EXPECT_EQ(CountOf(error), 16u);
	// The default error is shared by its users, so a location or message written to it would show
	// up in unrelated failures.
	EXPECT_EQ(RecordingErrorClass::Describe(error), "") << "no field is set on the shared error";
	ReleaseObjectRef(error);
}

TEST_F(ErrorCreatorsTest, AnUnboundClassFallsBackToTheNullptrClass)
{
	RecordingErrorClass& nullptrClass = Bind(nullptrErrorClass);
	ErrorInterface* error = nullptr;
	CreateIoErrorWithMessage(error, _location, _url, _message);
	ASSERT_NE(error, nullptr) << "a failure must never read as success";
	EXPECT_EQ(testkit::TestClass::Of(error), static_cast<testkit::TestClass*>(&nullptrClass));
	EXPECT_NE(error, nullptrClass.GetDefaultError());
	EXPECT_EQ(RecordingErrorClass::Describe(error), "location message") << "the Nullptr class has no Url to set";
	// Takes the slot's address because the slot is used again below, and a creator releases
	// whatever error it finds there.
	ReleaseHeldObject(reinterpret_cast<void**>(&error));

	_allocator.FailNextAllocations(100);
	CreateUnexpectedErrorWithMessage(error, _location, _message);
	_allocator.StopFailing();
	EXPECT_EQ(error, nullptrClass.GetDefaultError()) << "the shared Nullptr error when no copy can be made";
	ReleaseObjectRef(error);
}

TEST_F(ErrorCreatorsTest, WithNoClassBoundTheSlotStaysNull)
{
	ErrorInterface* error = nullptr;
	// Neither the Errno class nor the Nullptr class is bound, so there is no error left to fall
	// back on.
	CreateErrnoError(error, _location, 2);
	EXPECT_EQ(error, nullptr);
}

TEST_F(ErrorCreatorsTest, APreviousErrorInTheSlotIsReleased)
{
	RecordingErrorClass& unknown = Bind(unknownErrorClass);
	ErrorInterface* error = nullptr;
	CreateUnknownError(error, _location);
	ErrorInterface* const previous = error;
	// The extra reference keeps the old error alive after the creator drops the slot's, so its
	// count can still be read. It goes from 16 back to 8.
	AddReference(previous);
	CreateUnknownError(error, _location);
	EXPECT_NE(error, previous);
	EXPECT_EQ(CountOf(previous), 8u) << "the slot's reference to the old error is gone";
	ReleaseObjectRef(previous);
	ReleaseObjectRef(error);
	EXPECT_EQ(CountOf(unknown.GetDefaultError()), 8u);
}

} // namespace
} // namespace tarvo
