/*
 * Supplies the errors for failed number parsing, sharing one object per message across threads.
 * GetParseError uses the failure value as an index, lets FindOrMakeShared fill the slot on first
 * use and hands over a copy from it. Slots can also be filled ahead with CreateSharedParseError
 * and emptied with ReleaseSharedParseError.
 */
#include "implementation/strings/stringconversion_impl/conversionerrors.h"

#include "implementation/strings/xstring_impl.h"
#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"

namespace tarvo
{

namespace
{

// The order must match the PARSEFAILURE values, which index this table.
constexpr const char* MESSAGES[SHARED_PARSE_ERROR_COUNT] = {
	"StringToFloat conversion failed.",
	"ToInt/ToFloat: String contains additional characters.",
	"Value too large for Float32.",
	"StringToInt conversion failed.",
	"StringToInt: Number must be unsigned.",
	"StringToInt: Number too large.",
};

// Written once by compare-and-swap; read without a lock afterwards.
ErrorInterface* sharedErrors[SHARED_PARSE_ERROR_COUNT] = {};

// A new IllegalArgument error with the message, one reference held by the caller; null without memory.
ErrorInterface* MakeMessageError(const char* message)
{
	String* text = CreateString(TARVO_SOURCE_LOCATION);
	if (!text)
		return nullptr;
	AddReference(text);
	ErrorInterface* error = nullptr;
	// If the text cannot be set, error stays null and the caller sees a failure.
	if (!SetStringChars(text, message, -1, nullptr))
		CreateIllegalArgumentErrorWithMessage(error, TARVO_SOURCE_LOCATION, text);
	ReleaseStringRef(text);
	return error;
}

ErrorInterface* FindOrMakeShared(Int index)
{
	ErrorInterface* error = __atomic_load_n(&sharedErrors[index], __ATOMIC_ACQUIRE);
	if (error)
		return error;
	ErrorInterface* made = MakeMessageError(MESSAGES[index]);
	if (!made)
		return nullptr;
	ErrorInterface* expected = nullptr;
	// Of several threads making the same error, one stores its own. The others find the winner in
	// expected, release theirs and return the winner's.
	if (__atomic_compare_exchange_n(&sharedErrors[index], &expected, made, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
		return made;
	ReleaseObjectRef(made);
	return expected;
}

} // namespace

ErrorMarker GetParseError(PARSEFAILURE failure)
{
	const Int index = Int(failure);
	// This failure has no slot, so its error is made anew on each call.
	if (failure == PARSEFAILURE::ILLEGAL_BASE)
		return xstring::CreateMessageError(illegalArgumentErrorClass, TARVO_SOURCE_LOCATION, "Illegal base.");
	if (index < 0 || index >= SHARED_PARSE_ERROR_COUNT || !FindOrMakeShared(index))
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	return HandOverErrorCopy(&sharedErrors[index]);
}

Bool CreateSharedParseError(Int index)
{
	if (FindOrMakeShared(index))
		return true;
	// The error stays with the thread; false tells the caller.
	static_cast<void>(CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY));
	return false;
}

void ReleaseSharedParseError(Int index)
{
	// The exchange lets just one caller take the pointer, so it is released once. A later request
	// finds null and makes the error again.
	ErrorInterface* error = __atomic_exchange_n(&sharedErrors[index], nullptr, __ATOMIC_ACQ_REL);
	if (error)
		ReleaseObjectRef(error);
}

} // namespace tarvo
