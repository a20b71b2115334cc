// The default copy and move of connections, through streams.
#include <cstdio>

#include "implementation/io/iobases.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "implementation/kernelmodule.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/entity.h"
#include "tarvo/errorbase.h"
#include "tarvo/ioconnection.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/system.h"

// Copies a connection's content to another Url by reading an input stream and writing an output
// stream, and builds a move from a copy followed by a delete. CopyThroughStreams opens both sides,
// lets CopyContents transfer, close and check the length, and only then carries over attributes
// and times. A failed transfer deletes the partial destination. Calls on the connections go
// through the interface, so a scheme's overrides are used for each step.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

using Methods = IoConnectionMethods;

// Upper limit of the copy buffer, 1024 * 1024 bytes; shorter sources get a buffer of their own
// length.
constexpr Int CHUNK_SIZE = 1048576;

UrlObject* SourceOf(void* connection)
{
	// GetUrl returns a reference, so the fallback needs static lifetime; a temporary would dangle.
	static UrlObject* const none = nullptr;
	return CallObjectFunction<Methods::GetUrlMethod, UrlObject* const&>(connection, ioConnectionInterfaceDeclaration, Methods::GET_URL, none);
}

IODETECT DetectSource(void* connection)
{
	return CallObjectFunction<Methods::IoDetectMethod>(connection, ioConnectionInterfaceDeclaration, Methods::IO_DETECT, IODETECT::UNKNOWN);
}

Bool IsSameUrl(const UrlObject* url, const UrlObject* other)
{
	// The pointer test also settles two null Urls without a call of CompareUrls.
	return url == other || CompareUrls(url, other, 1) == 0;
}

// Deletes the Url through its scheme's handler, never recursively.
ErrorMarker DeleteUrl(const UrlObject* url, Bool force)
{
	return Url(const_cast<UrlObject*>(url)).IoDelete(force, false);
}

// The two streams of one copy; whatever is still open is closed and
// released when it goes, their errors dropped.
struct CopyStreams
{
	// Null means not opened yet or already closed; Drop relies on this.
	InputStreamInterface* _input = nullptr;
	OutputStreamInterface* _output = nullptr;

	CopyStreams() = default;
	// A copy would close and release the same streams a second time.
	CopyStreams(const CopyStreams&) = delete;
	CopyStreams& operator=(const CopyStreams&) = delete;
	~CopyStreams() { Drop(); }

	// May run repeatedly: CopyThroughStreams calls it before deleting, and the destructor then
	// finds only nulls.
	void Drop()
	{
		if (_output)
		{
			static_cast<void>(_output->Close());
			ReleaseObjectRef(_output);
			_output = nullptr;
		}
		if (_input)
		{
			static_cast<void>(_input->Close());
			ReleaseObjectRef(_input);
			_input = nullptr;
		}
	}

	// Closes the output, then the input; the first error.
	ErrorMarker Close()
	{
		// Both streams must be open, as there is no null check. The input is closed even if
		// closing the output fails.
		ErrorMarker error = _output->Close();
		ReleaseObjectRef(_output);
		_output = nullptr;
		const ErrorMarker inputError = _input->Close();
		ReleaseObjectRef(_input);
		_input = nullptr;
		return error ? error : inputError;
	}
};

// Reads the input in chunks and writes each; the number of bytes copied.
Result<Int> CopyBytes(CopyStreams& streams, Int chunk)
{
	// From here on each way out of the loop is a break, so the buffer is freed on errors too.
	void* buffer = systemMethodTable.Alloc(chunk, TARVO_SOURCE_LOCATION);
	if (!buffer)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), 0};
	Int copied = 0;
	ErrorMarker error = nullptr;
	for (;;)
	{
		const Result<Int> read = streams._input->ReadEOS(buffer, chunk);
		if ((error = read._error))
			break;
		// An empty read writes nothing. After a failed write the chunk isn't counted.
		if (read._value > 0 && (error = streams._output->Write(buffer, read._value)))
			break;
		copied += read._value;
		// A short read means the end. With 2500000 bytes and the full chunk, the reads give
		// 1048576, 1048576 and 402848, and the third stops the loop. If the length is an exact
		// multiple, one more read returning 0 ends it.
		if (read._value != chunk)
			break;
	}
	systemMethodTable.Free(buffer);
	return {error, copied};
}

// The bytes, then the close of both streams and the check of the length.
ErrorMarker CopyContents(CopyStreams& streams, const UrlObject* source)
{
	const Result<Int> length = streams._input->GetStreamLength();
	// An error that carries this interface only says that the size isn't known; the copy then runs
	// to the end of the stream without a length check.
	const Bool unknown = length._error && FindInterfaceBlock(*length._error, unknownFileSizeErrorInterfaceDeclaration);
	if (length._error && !unknown)
		return length._error;
	Int copied = 0;
	// A known length of 0 skips reading, so no buffer of size 0 is requested; the streams are
	// still closed below.
	if (unknown || length._value > 0)
	{
		// A length of 500 gives a buffer of 500, while 3000000 or an unknown length gives
		// CHUNK_SIZE.
		const Result<Int> bytes = CopyBytes(streams, unknown || length._value >= CHUNK_SIZE ? CHUNK_SIZE : length._value);
		if (bytes._error)
			return bytes._error;
		copied = bytes._value;
	}
	// Closing comes before the length check, so an error that shows up only at close is reported
	// first.
	if (const ErrorMarker error = streams.Close())
		return error;
	// A difference in either direction fails. If 500 bytes were announced and 300 arrive, the text
	// ends in "(500 != 300)".
	if (unknown || copied == length._value)
		return nullptr;
	// The fixed text takes 50 characters and two 64-bit numbers at most 20 each, so 96 is enough
	// with the terminator.
	char text[96];
	snprintf(text, sizeof(text), "Couldn't read the requested number of bytes (%lld != %lld)", static_cast<long long>(length._value),
		static_cast<long long>(copied));
	String* message = TextBuilder().Add(text).Take();
	const ErrorMarker error = IoError(TARVO_SOURCE_LOCATION, source, message);
	if (message)
		ReleaseStringRef(message);
	return error;
}

// Attributes and times as far as both sides support them.
void CopyMetadata(void* connection, void* destination)
{
	const Result<IOATTRIBUTES> attributes = CallObjectFunction<Methods::IoGetAttributesMethod>(connection, ioConnectionInterfaceDeclaration,
		Methods::IO_GET_ATTRIBUTES, Result<IOATTRIBUTES>{PrivateGetNullReturnError(3), IOATTRIBUTES::NONE});
	// Errors are dropped, so missing support never fails the copy. With NONE the destination keeps
	// its own attributes.
	if (!attributes._error && attributes._value != IOATTRIBUTES::NONE)
		static_cast<void>(CallObjectFunction<Methods::IoSetAttributesMethod>(destination, ioConnectionInterfaceDeclaration,
			Methods::IO_SET_ATTRIBUTES, PrivateGetNullReturnError(3), attributes._value, IOATTRIBUTES(0xFFFFFFFFu)));
	for (const IOTIMEMODE mode : {IOTIMEMODE::CREATED, IOTIMEMODE::ACCESSED, IOTIMEMODE::MODIFIED})
	{
		// Each time is handled on its own; one that can't be read doesn't stop the others.
		const Result<UniversalDateTime> time = CallObjectFunction<Methods::IoGetTimeMethod>(connection, ioConnectionInterfaceDeclaration,
			Methods::IO_GET_TIME, Result<UniversalDateTime>{PrivateGetNullReturnError(3), {}}, mode);
		if (!time._error)
			static_cast<void>(CallObjectFunction<Methods::IoSetTimeMethod>(destination, ioConnectionInterfaceDeclaration, Methods::IO_SET_TIME,
				PrivateGetNullReturnError(3), mode, time._value));
	}
}

} // namespace

ErrorMarker CopyThroughStreams(void* connection, const UrlObject* destination)
{
	UrlObject* source = SourceOf(connection);
	// Copying onto itself would open the source for writing while it is read, so nothing is
	// transferred; only a missing source is an error.
	if (IsSameUrl(destination, source))
		return DetectSource(connection) == IODETECT::NONEXISTENT ? IoError(TARVO_SOURCE_LOCATION, source, GetStringLiteral("Url does not exist.")) : nullptr;
	const Result<IoConnectionObject*> target = Url(const_cast<UrlObject*>(destination)).OpenConnection();
	if (target._error)
		return target._error;
	// The holder takes its reference before the one from OpenConnection is released, so the target
	// stays alive until the function returns.
	const IoConnectionRef held(target._value);
	ReleaseObjectRef(target._value);
	// Declared after the holder and so destroyed before it: the streams go while their connection
	// still exists.
	CopyStreams streams;
	// The input is opened first, so an unreadable source leaves the destination untouched.
	const Result<InputStreamInterface*> input = CallObjectFunction<Methods::OpenInputStreamMethod>(connection, ioConnectionInterfaceDeclaration,
		Methods::OPEN_INPUT_STREAM, Result<InputStreamInterface*>{PrivateGetNullReturnError(3), nullptr}, OPENSTREAMFLAGS::NONE);
	if (input._error)
		return input._error;
	streams._input = input._value;
	const Result<OutputStreamInterface*> output = CallObjectFunction<Methods::OpenOutputStreamMethod>(held.Get(), ioConnectionInterfaceDeclaration,
		Methods::OPEN_OUTPUT_STREAM, Result<OutputStreamInterface*>{PrivateGetNullReturnError(3), nullptr}, OPENSTREAMFLAGS::NONE);
	// A destination that could not be opened is left as it is.
	if (output._error)
		return output._error;
	streams._output = output._value;
	if (const ErrorMarker error = CopyContents(streams, source))
	{
		// The streams are closed before what they wrote is deleted.
		streams.Drop();
		// An error of this clean-up is dropped, because the caller needs the one that broke the
		// copy.
		static_cast<void>(DeleteUrl(destination, false));
		return error;
	}
	// Runs after both streams are closed, since later writing could change the times again.
	CopyMetadata(connection, held.Get());
	return nullptr;
}

ErrorMarker MoveThroughStreams(void* connection, const UrlObject* destination)
{
	UrlObject* source = SourceOf(connection);
	// Anything but NONEXISTENT blocks the move, UNKNOWN included. Moving an existing Url onto
	// itself succeeds without work; if it doesn't exist, the default copy below reports that.
	if (Url(const_cast<UrlObject*>(destination)).IoDetect() != IODETECT::NONEXISTENT)
		return IsSameUrl(destination, source) ? nullptr : IoError(TARVO_SOURCE_LOCATION, destination, GetStringLiteral("Destination file already exists."));
	if (const ErrorMarker error = CallObjectFunction<Methods::IoCopyFileMethod>(connection, ioConnectionInterfaceDeclaration, Methods::IO_COPY_FILE,
			PrivateGetNullReturnError(3), destination, Bool(false), Bool(false)))
		return error;
	// A null error means that the source was deleted and the move is complete.
	if (!CallObjectFunction<Methods::IoDeleteMethod>(connection, ioConnectionInterfaceDeclaration, Methods::IO_DELETE, PrivateGetNullReturnError(3),
			Bool(false)))
		return nullptr;
	// The source stays: so must no second copy of it, unless it is gone anyway.
	if (DetectSource(connection) == IODETECT::FILE)
		if (const ErrorMarker error = DeleteUrl(destination, true))
			return error;
	return IoError(TARVO_SOURCE_LOCATION, source, GetStringLiteral("Couldn't delete source file."));
}

} // namespace tarvo
