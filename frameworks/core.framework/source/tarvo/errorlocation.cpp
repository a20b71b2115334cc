/*
 * Turns an error kind and a source location into the marker a failing function returns. The kind
 * picks an error class and its create function, the new error moves to the current thread through
 * the system method table, and that call yields the marker. A class without an object cannot make
 * errors, so a shared error takes its place.
 */
#include "tarvo/errorlocation.h"

#include "tarvo/debugoutput.h"
#include "tarvo/errorcreators.h"
#include "tarvo/system.h"

namespace tarvo
{

namespace
{

ErrorMarker GetStaticNullMarker()
{
	return reinterpret_cast<ErrorMarker>(&staticNullObjectReference);
}

struct KindCreator
{
	// Tested for an object before _create is called, so both members must name the same error
	// class.
	ObjectDeclaration& _errorClass;
	ErrorInterface*& (*_create)(ErrorInterface*& out, const SourceLocation* location);
};

KindCreator GetKindCreator(ErrorKind kind)
{
	switch (kind)
	{
		case ERRORKIND::OUT_OF_MEMORY:
			return {outOfMemoryErrorClass, &CreateOutOfMemoryError};
		case ERRORKIND::NULLPTR:
			return {nullptrErrorClass, &CreateNullptrError};
		case ERRORKIND::ILLEGAL_ARGUMENT:
			return {illegalArgumentErrorClass, &CreateIllegalArgumentError};
		case ERRORKIND::ILLEGAL_STATE:
			return {illegalStateErrorClass, &CreateIllegalStateError};
		case ERRORKIND::FUNCTION_NOT_IMPLEMENTED:
			return {functionNotImplementedErrorClass, &CreateFunctionNotImplementedError};
		default:
			return {unknownErrorClass, &CreateUnknownError};
	}
}

// A null marker would read as success.
ErrorMarker NeverNull(ErrorMarker marker)
{
	return marker ? marker : GetStaticNullMarker();
}

} // namespace

namespace internal
{

// Falls back to the Nullptr error when errorClass has no object. The old reference is saved before
// out is overwritten and released last, so an error that is both old and new is not dropped in
// between.
void TakeDefaultError(ErrorInterface*& out, ObjectDeclaration& errorClass)
{
	void* defaultError = errorClass.GetObject();
	if (!defaultError && &errorClass != &nullptrErrorClass)
		defaultError = nullptrErrorClass.GetObject();
	ErrorInterface* const previous = out;
	CopyReference(out, static_cast<ErrorInterface*>(defaultError));
	if (previous)
		ReleaseObjectRef(previous);
}

} // namespace internal

ErrorMarker CreateErrorAtLocation(const SourceLocation* location, ErrorKind kind)
{
	return MakeErrorOfKind(location, kind);
}

ErrorMarker MakeErrorOfKind(const SourceLocation* location, ErrorKind kind)
{
	const KindCreator creator = GetKindCreator(kind);
	if (!creator._errorClass.GetObject())
		return PrivateGetNullReturnError(0);
	// HandOverErrorMove empties the slot when the thread takes the reference; whatever is still in
	// it afterwards is released here.
	ErrorInterface* error = nullptr;
	creator._create(error, location);
	const ErrorMarker marker = HandOverErrorMove(&error);
	if (error)
		ReleaseObjectRef(error);
	return marker;
}

ErrorMarker PrivateGetNullReturnError(UInt32 reason)
{
	ObjectDeclaration* errorClass = &nullptrErrorClass;
	switch (reason)
	{
		case 0:
		case 1:
			break;
		case 3:
		case 4:
			errorClass = &functionNotImplementedErrorClass;
			break;
		default:
			// After the report errorClass still points to the Nullptr error, so the caller gets a
			// usable marker.
			TARVO_STOP("Stop: reason not supported by PrivateGetNullReturnError.");
			break;
	}
	// The value is the address of the slot that holds the shared error.
	return NeverNull(static_cast<ErrorMarker>(errorClass->GetValue()));
}

ErrorMarker HandOverErrorCopy(ErrorInterface** error)
{
	return NeverNull(*error ? systemMethodTable.HandOverErrorCopy(error) : nullptr);
}

ErrorMarker HandOverErrorMove(ErrorInterface** error)
{
	return NeverNull(*error ? systemMethodTable.HandOverErrorMove(error) : nullptr);
}

} // namespace tarvo
