// The core's stream unit.
#include "tarvo/inputstream.h"

#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/entity.h"
#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"
#include "tarvo/numbertexts.h"
#include "tarvo/objectbase.h"

// Forwards stream calls to the object's own methods through the two interface declarations, and
// builds full-buffer reads on top of them. The front ends that return something also pass a
// fallback for a class that lacks the method. ReadExactly runs ReadUntilFull, which repeats
// ReadEOS until the buffer is full, and turns a shortfall into the error made by
// CreateShortReadError.
TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

String*& Int64Argument(String*& out, const void* value, const FormatStatement* const* statement)
{
	return Int64ToString(out, *static_cast<const Int*>(value), statement);
}

} // namespace

ErrorMarker CreateShortReadError(Int read, Int count)
{
	// The arrays run in parallel: functions[k] formats values[k]. The entries are addresses of the
	// parameters, which Int64Argument reads back as Int.
	const void* values[] = {&read, &count};
	const ToStringFunction functions[] = {&Int64Argument, &Int64Argument};
	String* message = nullptr;
	TakeBoxedString(message, FormatString("The requested number of bytes could not be read (@ of @).", 2, values, functions));
	ErrorInterface* error = nullptr;
	internal::CreateErrorWithFields(error, ioErrorClass, internal::SetLocationField(TARVO_SOURCE_LOCATION), internal::SetMessageField(message));
	if (message)
		ReleaseStringRef(message);
	// A null marker would read as success, so a failed creation still has to return an error.
	if (!error)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	return HandOverErrorMove(&error);
}

namespace
{

// The shared error of a stream without the method, made only for one.
ErrorMarker Missing()
{
	return PrivateGetNullReturnError(3);
}

Result<Int> MissingCount()
{
	return {Missing(), 0};
}

} // namespace

Result<Int> BaseStreamInterface::GetStreamLength()
{
	return CallObjectFunctionOr<GetStreamLengthMethod>(this, baseStreamInterfaceDeclaration, GET_STREAM_LENGTH, MissingCount);
}

Result<Int> BaseStreamInterface::GetPosition()
{
	return CallObjectFunctionOr<GetPositionMethod>(this, baseStreamInterfaceDeclaration, GET_POSITION, MissingCount);
}

ErrorMarker BaseStreamInterface::Close()
{
	return CallObjectFunctionOr<CloseMethod>(this, baseStreamInterfaceDeclaration, CLOSE, Missing);
}

Bool BaseStreamInterface::SeekSupported()
{
	// A class without the method counts as not seekable; no error is raised.
	return CallObjectFunction<SeekSupportedMethod>(this, baseStreamInterfaceDeclaration, SEEK_SUPPORTED, Bool(false));
}

ErrorMarker BaseStreamInterface::Seek(Int position)
{
	return CallObjectFunctionOr<SeekMethod>(this, baseStreamInterfaceDeclaration, SEEK, Missing, position);
}

void BaseStreamInterface::DisableBuffering()
{
	CallObjectMethod<DisableBufferingMethod>(this, baseStreamInterfaceDeclaration, DISABLE_BUFFERING);
}

Result<Int> InputStreamInterface::BytesAvailable()
{
	return CallObjectFunctionOr<BytesAvailableMethod>(this, inputStreamInterfaceDeclaration, BYTES_AVAILABLE, MissingCount);
}

Result<Int> InputStreamInterface::ReadEOS(void* buffer, Int count)
{
	return CallObjectFunctionOr<ReadEOSMethod>(this, inputStreamInterfaceDeclaration, READ_EOS, MissingCount, buffer, count);
}

ErrorMarker InputStreamInterface::Skip(Int distance)
{
	return CallObjectFunctionOr<SkipMethod>(this, inputStreamInterfaceDeclaration, SKIP, Missing, distance);
}

Result<Int> InputStreamInterface::ReadUntilFull(void* buffer, Int count)
{
	Int read = 0;
	// With count 10 and reads of 4, 3 and 0 bytes the result is {nullptr, 7}. A count of zero or
	// less makes no read at all.
	while (read < count)
	{
		const Result<Int> part = ReadEOS(static_cast<char*>(buffer) + read, count - read);
		// Bytes delivered by earlier rounds are reported along with the error.
		if (part._error)
			return {part._error, read};
		// Without this stop, a stream at its end would keep the loop running forever.
		if (part._value <= 0)
			break;
		read += part._value;
	}
	return {nullptr, read};
}

ErrorMarker InputStreamInterface::ReadExactly(void* buffer, Int count)
{
	const Result<Int> read = ReadUntilFull(buffer, count);
	if (read._error)
		return read._error;
	// ReadUntilFull reports an early end without an error, so the shortfall is detected here: 7 of
	// 10 bytes gives the short-read error.
	if (read._value < count)
		return CreateShortReadError(read._value, count);
	return nullptr;
}

} // namespace tarvo
