// Errors with a message: the kind's class at the location, handed to the thread.
#include <gtest/gtest.h>

#include "errorfixture.h"
#include "tarvo/errorlocation.h"
#include "tarvo/texterrors.h"

namespace tarvo
{
namespace
{

using testkit::RecordingErrorClass;

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class TextErrorTest : public testing::ErrorFixture
{
};

TEST_F(TextErrorTest, EachKindMakesAnErrorOfItsClassAtTheLocation)
{
	const std::pair<TEXTERROR, ObjectDeclaration*> cases[] = {{TEXTERROR::OUT_OF_MEMORY, &outOfMemoryErrorClass},
		{TEXTERROR::NULLPTR, &nullptrErrorClass}, {TEXTERROR::ILLEGAL_ARGUMENT, &illegalArgumentErrorClass},
		{TEXTERROR::FUNCTION_NOT_IMPLEMENTED, &functionNotImplementedErrorClass},
		{TEXTERROR::UNSUPPORTED_ARGUMENT, &unsupportedArgumentErrorClass}};
	// All classes are bound before the first error is made, so a kind that picked the wrong class
	// would still yield an error and show up in the class comparison below.
	for (const auto& [kind, errorClass] : cases)
		Bind(*errorClass);
	// Taken once, because the pointer passed in is later compared with the value of the first
	// recorded call.
	const SourceLocation* location = TARVO_SOURCE_LOCATION;
	for (const auto& [kind, errorClass] : cases)
	{
		SCOPED_TRACE(Int(kind));
		// The counter runs on across the loop, so each round compares with its own starting value.
		const Int moves = _handOver->_moves;
		const ErrorMarker marker = CreateTextError(kind, location, "Unknown datatype tarvo.X.");
		ASSERT_NE(marker, nullptr);
		const auto* made = static_cast<const RecordingErrorClass*>(testkit::TestClass::Of(*marker));
		EXPECT_EQ(made->GetDefaultSlot(), errorClass->GetValue());
		EXPECT_EQ(RecordingErrorClass::Record(*marker)._calls[0]._value, reinterpret_cast<UInt>(location));
		EXPECT_EQ(_handOver->_moves, moves + 1);
	}
}

TEST_F(TextErrorTest, NullReturnIsTheSharedNullptrError)
{
	Bind(nullptrErrorClass);
	// A class is bound, yet the shared error comes back and nothing is handed over.
	EXPECT_EQ(CreateTextError(TEXTERROR::NULL_RETURN, TARVO_SOURCE_LOCATION, nullptr), PrivateGetNullReturnError(0));
	EXPECT_EQ(_handOver->_moves, 0);
}

TEST_F(TextErrorTest, WithoutClassesAFailureNeverReadsAsSuccess)
{
	// Nothing is bound in this test. A null marker would read as success, so some marker must come
	// back.
	EXPECT_NE(CreateFormattedError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "bad @ %d", 3), nullptr);
}

} // namespace
} // namespace tarvo
