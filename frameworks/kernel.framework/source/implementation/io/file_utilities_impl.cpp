// "tarvo.FileUtilities#1" ("FileUtilitiesImpl"): whole files read into bytes
// or characters, characters written as UTF text, files compared. Text goes
// through the conversions "utftext.dec" and "utftext.enc"; without them the
// text operations fail with a null-pointer error.
#include <cstdio>
#include <cstring>
#include <utility>

#include "implementation/datatypes/interfacetype.h"
#include "implementation/documents/dataformatslots.h"
#include "implementation/io/urlsupport.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "implementation/usedentities.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datadictionary.h"
#include "tarvo/interfacevalues.h"
#include "tarvo/streamconversion.h"
#include "tarvo/urlref.h"
#include "tarvo/urlstreamsource.h"

// Four operations fill the slots of one static implementation and report failure through the
// returned error, where null means success. Input comes from a stream source, is checked once for
// a null stream and is then read in blocks until it ends. Text passes through a chain of objects:
// a settings dictionary yields a conversion, the conversion wraps the stream, and the wrapper
// moves characters in 32-bit units. Scope guards hold the conversion, the wrapper and the output
// stream, so early returns release them in reverse order.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// Reads of unknown length grow the array by this much.
constexpr Int READ_STEP = 10240;
constexpr Int COMPARE_BLOCK = 1000;
// Characters decoded per read.
constexpr Int TEXT_STEP = 1024;

// Turns a null stream that came without an error into an error, so callers test _error alone and
// may then use the stream.
Result<InputStreamInterface*> StreamOf(const UrlStreamSource& source)
{
	const Result<InputStreamInterface*> stream = source.GetInputStream();
	if (!stream._error && !stream._value)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR), nullptr};
	return stream;
}

ErrorMarker OutOfMemory()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

// One object reference, released at the end of the call.
struct HeldObject
{
	void* _object = nullptr;

	HeldObject() = default;
	// Takes over a reference the caller already has and adds none. Copying is deleted because two
	// holders would release that one reference twice.
	explicit HeldObject(void* object) : _object(object) {}
	HeldObject(const HeldObject&) = delete;
	HeldObject& operator=(const HeldObject&) = delete;
	~HeldObject()
	{
		if (_object)
			ReleaseObjectRef(_object);
	}
};

// The registered UTF text conversion made with one setting of each pair; an
// id without a registration gives a null-pointer error.
Result<void*> MakeTextConversion(const char* id, std::initializer_list<std::pair<const InternedId*, UInt32>> numbers, const Bool* flag)
{
	DataDictionaryReference settings(dataDictionaryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION));
	if (!settings.Get())
		return {OutOfMemory(), nullptr};
	for (const auto& [key, value] : numbers)
		if (ErrorMarker error = DataDictionary::SetUInt32(settings.Get(), *key, &value))
			return {error, nullptr};
	// A null flag leaves the header key out of the settings, as decoding does. The writer passes
	// the address of its flag, so false is stored explicitly as well.
	if (flag)
		if (ErrorMarker error = DataDictionary::SetBool(settings.Get(), utfTextDontWriteHeaderKey, flag))
			return {error, nullptr};
	return CreateStreamConversion(Id(id), settings.Get());
}

// The conversion's reader over an input stream or writer over an output stream.
Result<void*> Wrap(void* conversion, Int slot, void* stream)
{
	return CallObjectFunction<StreamConversionMethods::WrapMethod, Result<void*>>(conversion, streamConversionInterfaceDeclaration, slot,
		Result<void*>{PrivateGetNullReturnError(0), nullptr}, stream);
}

} // namespace

namespace FileUtilitiesImpl
{

// Overwrites the array from its first element. A known length is allotted and read in one go; with
// an unknown one the array grows step by step. For 25000 bytes into an empty array the sizes are
// 10240, 20480 and 30720; the third read gets 4520 of the 10240 bytes it wants, which marks the
// end, and the array is cut to 25000.
ErrorMarker ReadFileToMemory(const UrlStreamSource& source, ByteArray& array)
{
	const Result<InputStreamInterface*> stream = StreamOf(source);
	if (stream._error)
		return stream._error;
	const Result<Int> length = stream._value->GetStreamLength();
	if (!length._error)
	{
		if (!array.Resize(length._value, RESIZEFLAGS::NO_RESERVE | RESIZEFLAGS::FIT_TO_SIZE))
			return OutOfMemory();
		return length._value > 0 ? stream._value->ReadExactly(array.GetFirst(), length._value) : nullptr;
	}
	// Just the unknown-size error leads on to the growing loop; other failures to get the length
	// end the call.
	if (!FindInterfaceBlock(*length._error, unknownFileSizeErrorInterfaceDeclaration))
		return length._error;
	// The array ends where the stream did.
	Int total = 0;
	for (;;)
	{
		if (!array.Resize(array.GetCount() + READ_STEP, RESIZEFLAGS::NO_RESERVE))
			return OutOfMemory();
		const Int wanted = array.GetCount() - total;
		const Result<Int> read = stream._value->ReadUntilFull(array.GetFirst() + total, wanted);
		total += read._value;
		if (read._error)
			return read._error;
		// A stream of exactly 20480 bytes needs a third round, which reads 0 bytes, before the
		// array is cut back.
		if (read._value < wanted)
			return array.Resize(total, RESIZEFLAGS::NO_RESERVE | RESIZEFLAGS::FIT_TO_SIZE) ? nullptr : OutOfMemory();
	}
}

// Appends to the characters already in the array, unlike ReadFileToMemory, and what was decoded
// before a failure stays there.
ErrorMarker ReadFileToString(const UrlStreamSource& source, Utf32Array& characters, Int32 decoding)
{
	const Result<InputStreamInterface*> stream = StreamOf(source);
	if (stream._error)
		return stream._error;
	const Result<void*> made = MakeTextConversion("utftext.dec", {{&utfTextDefaultDecodingKey, UInt32(decoding)}}, nullptr);
	if (made._error)
		return made._error;
	const HeldObject conversion(made._value);
	const Result<void*> wrapped = Wrap(conversion._object, StreamConversionMethods::READER_FROM_INPUT_STREAM, stream._value);
	if (wrapped._error)
		return wrapped._error;
	const HeldObject reader(wrapped._value);
	char32_t buffer[TEXT_STEP];
	for (;;)
	{
		const Result<Int> read = CallObjectFunction<DataFormatBaseReaderMethods::ReadDataEOSMethod, Result<Int>>(reader._object,
			dataFormatBaseReaderInterfaceDeclaration, DataFormatBaseReaderMethods::READ_DATA_EOS, Result<Int>{PrivateGetNullReturnError(0), 0},
			buffer, Int(sizeof(char32_t)), TEXT_STEP);
		if (read._error)
			return read._error;
		// A short read is not taken as the end here: the loop goes on until the reader delivers no
		// characters at all.
		if (read._value == 0)
			return nullptr;
		// A true result means failure here, the opposite of Resize.
		if (characters.AppendCopies(buffer, read._value))
			return OutOfMemory();
	}
}

// The writer's flush and the stream's close report what the last writes
// could not deliver (a full disk); the first error wins.
ErrorMarker WriteStringToFile(const UrlObject* url, const Utf32Array& characters, Int32 encoding, Bool dontWriteHeader)
{
	const Result<OutputStreamInterface*> opened = Url(const_cast<UrlObject*>(url)).OpenOutputStream(OPENSTREAMFLAGS::NONE);
	if (opened._error)
		return opened._error;
	const HeldObject stream(opened._value);
	// Declared outside the block below, at whose end the writer and the conversion are released,
	// so that the stream is closed after both are gone and the error is still known.
	ErrorMarker error = nullptr;
	{
		const Result<void*> made = MakeTextConversion("utftext.enc", {{&utfTextEncodingKey, UInt32(encoding)}}, &dontWriteHeader);
		if (made._error)
			return made._error;
		const HeldObject conversion(made._value);
		const Result<void*> wrapped = Wrap(conversion._object, StreamConversionMethods::WRITER_FROM_OUTPUT_STREAM, opened._value);
		if (wrapped._error)
			return wrapped._error;
		const HeldObject writer(wrapped._value);
		// Empty text skips the write, yet the flush and the close still run.
		if (characters.GetCount() > 0)
			error = CallObjectFunction<DataFormatBaseWriterMethods::WriteDataMethod, ErrorMarker>(writer._object,
				dataFormatBaseWriterInterfaceDeclaration, DataFormatBaseWriterMethods::WRITE_DATA, PrivateGetNullReturnError(0),
				characters.GetFirst(), Int(sizeof(char32_t)), characters.GetCount());
		if (!error)
			error = CallObjectFunction<DataFormatBaseWriterMethods::FlushMethod, ErrorMarker>(writer._object,
				dataFormatBaseWriterInterfaceDeclaration, DataFormatBaseWriterMethods::FLUSH, PrivateGetNullReturnError(0));
	}
	const ErrorMarker closed = opened._value->Close();
	return error ? error : closed;
}

// Equal files give null; a difference is reported as an error, just like a failed read. Both
// streams advance in step, the second being asked for as many bytes as the first delivered.
ErrorMarker CompareFiles(const UrlStreamSource& first, const UrlStreamSource& second)
{
	const Result<InputStreamInterface*> one = StreamOf(first);
	if (one._error)
		return one._error;
	const Result<InputStreamInterface*> other = StreamOf(second);
	if (other._error)
		return other._error;
	char blocks[2][COMPARE_BLOCK] = {};
	for (;;)
	{
		const Result<Int> count = one._value->ReadUntilFull(blocks[0], COMPARE_BLOCK);
		if (count._error)
			return count._error;
		// One byte more tells whether the second goes on where the first ended.
		const Result<Int> otherCount = other._value->ReadUntilFull(blocks[1], count._value > 0 ? count._value : 1);
		if (otherCount._error)
			return otherCount._error;
		// The message gives the positions reached, not the file sizes. With 1500 and 1600 bytes
		// the third round reads 0 and 1 bytes, and the text says 1500 <> 1501.
		if (count._value != otherCount._value)
		{
			char text[96];
			snprintf(text, sizeof(text), "size mismatch %lld <> %lld", static_cast<long long>(one._value->GetPosition()._value),
				static_cast<long long>(other._value->GetPosition()._value));
			String* message = TextBuilder().Add(text).Take();
			const ErrorMarker error = UnknownError(TARVO_SOURCE_LOCATION, message);
			if (message)
				ReleaseStringRef(message);
			return error;
		}
		if (count._value == 0)
			return nullptr;
		// Just the first count bytes belong to this round; the rest of a block may be left from
		// the round before.
		if (memcmp(blocks[0], blocks[1], size_t(count._value)) != 0)
			return UnknownError(TARVO_SOURCE_LOCATION, GetStringLiteral("different content"));
	}
}

} // namespace FileUtilitiesImpl

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.FileUtilities#1";
constexpr Int SLOT_COUNT = 4;

constinit ServiceEntityReferences serviceReferences{};

// The casts drop the function signatures, so the compiler notices neither a changed order nor a
// changed parameter list. The order has to agree with fileUtilitiesMethodHashes.
StaticImplementation<MethodSlot[SLOT_COUNT], SLOT_COUNT> fileUtilitiesImplementation{
	{reinterpret_cast<MethodSlot>(&FileUtilitiesImpl::ReadFileToMemory), reinterpret_cast<MethodSlot>(&FileUtilitiesImpl::ReadFileToString),
		reinterpret_cast<MethodSlot>(&FileUtilitiesImpl::WriteStringToFile), reinterpret_cast<MethodSlot>(&FileUtilitiesImpl::CompareFiles)},
	{}};

constinit DataType fileUtilitiesType{};

// Runs during static initialisation; the bool exists so that the lambda is called. The objects it
// registers stand above it because dynamic initialisation within a unit follows the order of
// definition.
const bool registered = [] {
	ReferenceServiceEntities(serviceReferences, INTERFACE_ID, "tarvo/file_utilities", &PRIVATE_TARVO_UNIT);
	DefineStaticImplementation(fileUtilitiesImplementation,
		{INTERFACE_ID, "tarvo.FileUtilities", "FileUtilitiesImpl", 0, &BuildServiceInterfaceType, &fileUtilitiesType, nullptr, nullptr},
		fileUtilitiesMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

} // namespace

} // namespace tarvo
