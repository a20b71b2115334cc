// The conversion streams. A writing converter gathers source elements up to
// the conversion's batch size (a large write is converted straight from the
// caller's memory) and passes each call's output to its target; a reading
// converter asks its source for a batch at a time, read on through short
// reads, and hands out the converted elements. Wrapped streams exchange
// bytes, so the byte-side elements must be one byte wide.
#include "implementation/encodings/conversionstreams.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "implementation/datatypes/datatypelib_impl.h"
#include "implementation/dictionaries/datadictionaryobject_impl.h"
#include "implementation/encodings/streamconversion_impl.h"
#include "implementation/factories/arrayfactory_impl.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/array.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"
#include "tarvo/iostreams.h"

// Eight registered classes share one state struct, ConverterData, and one set of functions; a KIND
// value decides which interface an object presents and how it calls the wrapped one. The exported
// functions go through Wrap, which creates the object and has FillConverter check the widths, take
// references and make two buffers. Written elements run through WriteElements, Convert and
// PassDestination, with PassOn draining what was buffered; reads run through ReadElements, which
// converts more only once the converted elements are used up. Flush, close and destruction finish
// a writing conversion. The classes must be registered, during static initialization, before Wrap
// can create an object.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// The size hint the converters pass.
constexpr Int SIZE_HINT = 10000;

// The order carries meaning: IsWriting compares against WRITER_FROM_WRITER, and the value is the
// index into converterClasses and COPY_STEPS. A new kind must take the same place in both tables,
// with KIND_COUNT raised.
enum class KIND
{
	OUTPUT_STREAM_FROM_OUTPUT_STREAM,
	OUTPUT_STREAM_FROM_WRITER,
	WRITER_FROM_OUTPUT_STREAM,
	WRITER_FROM_WRITER,
	INPUT_STREAM_FROM_INPUT_STREAM,
	INPUT_STREAM_FROM_READER,
	READER_FROM_INPUT_STREAM,
	READER_FROM_READER,
};

constexpr Int KIND_COUNT = 8;

Bool IsWriting(KIND kind)
{
	return kind <= KIND::WRITER_FROM_WRITER;
}

Bool PresentsStream(KIND kind)
{
	return kind == KIND::OUTPUT_STREAM_FROM_OUTPUT_STREAM || kind == KIND::OUTPUT_STREAM_FROM_WRITER || kind == KIND::INPUT_STREAM_FROM_INPUT_STREAM ||
		kind == KIND::INPUT_STREAM_FROM_READER;
}

// Presenting and wrapping are independent: WRITER_FROM_OUTPUT_STREAM presents a writer to its
// caller but hands bytes to a stream.
Bool WrapsStream(KIND kind)
{
	return kind == KIND::OUTPUT_STREAM_FROM_OUTPUT_STREAM || kind == KIND::WRITER_FROM_OUTPUT_STREAM || kind == KIND::INPUT_STREAM_FROM_INPUT_STREAM ||
		kind == KIND::READER_FROM_INPUT_STREAM;
}

// The default state is one Destruct can handle, so FillConverter may stop halfway. After a
// successful call a writing converter holds only unconverted elements in the source buffer and
// nothing in the destination buffer; a reading one may hold elements in both.
struct ConverterData
{
	void* _self = nullptr;
	KIND _kind = KIND::OUTPUT_STREAM_FROM_OUTPUT_STREAM;
	// The target of a writing converter, the source of a reading one; null after Close.
	void* _wrapped = nullptr;
	StreamConversion* _conversion = nullptr;
	// Set once, for writing converters only. ReadElements asks the conversion for its batch size
	// on each round instead.
	Int _batchSize = 0;
	// Element widths in bytes, taken from the conversion's types; a side that is a byte stream is
	// held to 1 by RefusedWidth.
	Int _sourceSize = 0;
	Int _destinationSize = 0;
	// Counts elements on the caller's side: those handed to WriteElements, even if still
	// unconverted, or those delivered by ReadElements. It says nothing about the wrapped object's
	// position.
	Int _position = 0;
	// Elements at the front of the destination buffer that the caller has already received.
	Int _readIndex = 0;
	// Elements at the front of the source buffer that are converted but not yet erased.
	Int _consumedIndex = 0;
	// Set once a read gives fewer elements than asked for and never cleared; from then on each
	// conversion call is a final one.
	Bool _sourceEnded = false;
	// Tells ReadElements to read more although the source buffer is not empty, as when it holds
	// only the first part of a longer sequence.
	Bool _needsInput = false;
	// A write to the target failed. What was converted for it cannot be told
	// from what was not, so nothing is written again: a retry would repeat it.
	Bool _targetFailed = false;
	ArrayInstance* _sourceBuffer = nullptr;
	ArrayInstance* _destinationBuffer = nullptr;
};

struct ConverterClass
{
	const char* _id;
	ComponentDefinition _component;
	ClassDefinition _class;
};

// Both declarations are resolved by name during registration: the base class of the converter
// classes and the error that UnknownLength raises.
ObjectDeclaration dictionaryObjectClass{};
EntityReference dictionaryObjectClassReference{};
ObjectDeclaration unknownFileSizeErrorClass{};
EntityReference unknownFileSizeErrorClassReference{};

ConverterData* DataOf(void* component)
{
	return static_cast<ConverterData*>(component);
}

// Buffers hold elements of a width: Char, Int16, Int32 or Int64.
const DataType* ElementTypeOfWidth(Int width)
{
	switch (width)
	{
		case 1:
			return FindDataType(Id("tarvo.Char"));
		case 2:
			return FindDataType(Id("tarvo.Int16"));
		case 4:
			return FindDataType(Id("tarvo.Int32"));
		case 8:
			return FindDataType(Id("tarvo.Int64"));
		default:
			return nullptr;
	}
}

Int CountOf(const ArrayInstance* array)
{
	return array ? array->_table->GetCount(array) : 0;
}

// The pointer leads into the array's own storage, so take it anew after any call that may resize,
// erase or insert. With width 4, index 3 lies 12 bytes in.
char* ElementsOf(ArrayInstance* array, Int index, Int width)
{
	ArrayBlock block{nullptr, 0};
	static_cast<void>(array->_table->GetBlock(array, 0, block));
	return static_cast<char*>(const_cast<void*>(block._data)) + index * width;
}

// Zero elements succeed without touching the array, so false means that the insertion failed; the
// callers report that as out of memory.
Bool AppendElements(ArrayInstance* array, const void* data, Int count)
{
	return count == 0 || array->_table->InsertBlock(array, array->_table->GetCount(array), {data, count});
}

ErrorMarker OutOfMemory()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

ErrorMarker Missing()
{
	return PrivateGetNullReturnError(0);
}

ErrorMarker StalledConversion()
{
	return internal::CreateStalledConversionError();
}

ErrorMarker CreateMessage(ObjectDeclaration& errorClass, const char* message);

ErrorMarker EarlierWriteFailed()
{
	return CreateMessage(illegalStateErrorClass, "The conversion target failed in an earlier write.");
}

// The wrapped object's calls.
ErrorMarker WriteToTarget(ConverterData* data, const void* elements, Int count)
{
	ErrorMarker error = nullptr;
	// A stream counts bytes, a writer counts elements: 5 elements of width 4 go to a writer as
	// size 4 and count 5. For a stream the product equals the count, since the width is 1.
	if (data->_kind == KIND::OUTPUT_STREAM_FROM_OUTPUT_STREAM || data->_kind == KIND::WRITER_FROM_OUTPUT_STREAM)
		error = static_cast<OutputStreamInterface*>(data->_wrapped)->Write(elements, count * data->_destinationSize);
	else
		error = CallObjectFunction<DataFormatBaseWriterMethods::WriteDataMethod, ErrorMarker>(data->_wrapped,
			dataFormatBaseWriterInterfaceDeclaration, DataFormatBaseWriterMethods::WRITE_DATA, Missing(), elements, data->_destinationSize, count);
	// Nothing clears this flag again. It turns later writes and flushes into errors and lets a
	// close go straight to the release.
	if (error)
		data->_targetFailed = true;
	return error;
}

ErrorMarker FlushTarget(ConverterData* data)
{
	if (WrapsStream(data->_kind))
		return static_cast<OutputStreamInterface*>(data->_wrapped)->Flush();
	return CallObjectFunction<DataFormatBaseWriterMethods::FlushMethod, ErrorMarker>(data->_wrapped, dataFormatBaseWriterInterfaceDeclaration, DataFormatBaseWriterMethods::FLUSH,
		Missing());
}

ErrorMarker CloseWrapped(ConverterData* data)
{
	if (WrapsStream(data->_kind))
		return static_cast<BaseStreamInterface*>(data->_wrapped)->Close();
	if (IsWriting(data->_kind))
		return CallObjectFunction<DataFormatBaseWriterMethods::CloseOutputMethod, ErrorMarker>(data->_wrapped, dataFormatBaseWriterInterfaceDeclaration,
			DataFormatBaseWriterMethods::CLOSE_OUTPUT, Missing());
	return CallObjectFunction<DataFormatBaseReaderMethods::CloseInputMethod, ErrorMarker>(data->_wrapped, dataFormatBaseReaderInterfaceDeclaration,
		DataFormatBaseReaderMethods::CLOSE_INPUT, Missing());
}

// Up to count source elements into the room; fewer only at the end. An
// input stream is read on through short reads, as pipes give them.
Result<Int> ReadFromSource(ConverterData* data, void* room, Int count)
{
	// The count serves as a byte count here because RefusedWidth allows only a source width of 1
	// for a wrapped input stream.
	if (WrapsStream(data->_kind))
		return static_cast<InputStreamInterface*>(data->_wrapped)->ReadUntilFull(room, count);
	return CallObjectFunction<DataFormatBaseReaderMethods::ReadDataEOSMethod, Result<Int>>(data->_wrapped, dataFormatBaseReaderInterfaceDeclaration,
		DataFormatBaseReaderMethods::READ_DATA_EOS, Result<Int>{Missing(), 0}, room, data->_sourceSize, count);
}

// Output is appended to the destination buffer, so callers compare its count before and after to
// see whether anything was produced. An empty source is passed as null, and done starts as false
// on each call.
ConvertResult Convert(ConverterData* data, const void* source, Int count, Bool final, Bool& done)
{
	done = false;
	const ArrayAdapter destination = MakeArrayAdapter(data->_destinationBuffer);
	return GetStreamConversionOperations(data->_conversion)
		.ConvertImpl(data->_conversion, count > 0 ? source : nullptr, count, destination, SIZE_HINT, final, done);
}

// The latest output to the target, then the buffer emptied.
ErrorMarker PassDestination(ConverterData* data)
{
	if (!data->_wrapped)
		return Missing();
	ArrayInstance* buffer = data->_destinationBuffer;
	const Int count = CountOf(buffer);
	// With no output the target is still called, with null and a count of 0.
	if (ErrorMarker error = WriteToTarget(data, count > 0 ? ElementsOf(buffer, 0, data->_destinationSize) : nullptr, count))
		return error;
	// Emptied only after the write succeeded; the next conversion then appends to an empty buffer
	// and nothing is passed on twice.
	buffer->_table->Reset(buffer);
	return nullptr;
}

// Converts the source buffer until it is used up or the conversion makes no progress. Without
// final, an unfinished tail stays buffered for the next write; with final, such a tail is an
// error.
ErrorMarker PassOn(ConverterData* data, Bool final)
{
	ArrayInstance* source = data->_sourceBuffer;
	const Int n = CountOf(source);
	if (n == 0)
	{
		// With nothing buffered there is still work at the end: the conversion itself may hold
		// state that yields closing output.
		if (!final)
			return nullptr;
		for (;;)
		{
			Bool done = false;
			const Int before = CountOf(data->_destinationBuffer);
			const ConvertResult result = Convert(data, nullptr, 0, true, done);
			if (result._error)
				return result._error;
			const Bool appended = CountOf(data->_destinationBuffer) != before;
			if (ErrorMarker error = PassDestination(data))
				return error;
			// Each round may give only part of the closing output, so the conversion is asked
			// again until it reports done or appends nothing.
			if (!appended || done)
				return nullptr;
		}
	}
	Int p = 0;
	for (;;)
	{
		Bool done = false;
		const Int before = CountOf(data->_destinationBuffer);
		const ConvertResult result = Convert(data, ElementsOf(source, p, data->_sourceSize), n - p, final, done);
		if (result._error)
			return result._error;
		const Bool appended = CountOf(data->_destinationBuffer) != before;
		if (ErrorMarker error = PassDestination(data))
			return error;
		// Output without consumption also counts as progress, since the conversion may be emptying
		// its own state first. The same input is then offered again.
		if (result._consumed > 0 || appended)
		{
			p += result._consumed;
			if (p < n)
				continue;
			source->_table->Reset(source);
			return nullptr;
		}
		// No more input will follow, so elements the conversion can't use now would never be
		// converted.
		if (final)
			return StalledConversion();
		// Only the converted front is removed. With 5 elements buffered, of which 3 were consumed
		// before the conversion stalled, the last 2 move to the front and wait for more.
		if (p > 0 && !source->_table->Erase(source, 0, p))
			return OutOfMemory();
		return nullptr;
	}
}

// Small writes are collected in the source buffer up to a batch; once that buffer is empty and at
// least a batch is left, conversion runs directly on the caller's memory. What remains is copied,
// so the caller's block isn't needed after the return.
ErrorMarker WriteElements(ConverterData* data, const void* elements, Int elementSize, Int count)
{
	if (data->_targetFailed)
		return EarlierWriteFailed();
	const auto* at = static_cast<const char*>(elements);
	ArrayInstance* source = data->_sourceBuffer;
	data->_position += count;
	// Buffered elements come before the new ones, so the direct path below must wait until the
	// buffer is empty. With batch size 4, 3 elements held and 10 written, 1 is added and the batch
	// converted; if nothing is left over, the other 9 go the direct way.
	while (CountOf(source) > 0 || count < data->_batchSize)
	{
		if (count < 1)
			return nullptr;
		Int k = std::min(count, data->_batchSize - CountOf(source));
		// The buffer can already hold a batch or more when the conversion left its input unused.
		// Up to another batch is then added, since without new elements the loop would repeat the
		// same call.
		if (k <= 0)
			k = std::min(count, data->_batchSize);
		if (!AppendElements(source, at, k))
			return OutOfMemory();
		// The batch is not full, which means that k took all the remaining elements and they are
		// now buffered.
		if (CountOf(source) < data->_batchSize)
			return nullptr;
		at += k * elementSize;
		count -= k;
		if (ErrorMarker error = PassOn(data, false))
			return error;
	}
	for (;;)
	{
		Bool done = false;
		const Int before = CountOf(data->_destinationBuffer);
		const ConvertResult result = Convert(data, at, count, false, done);
		if (result._error)
			return result._error;
		const Bool appended = CountOf(data->_destinationBuffer) != before;
		if (ErrorMarker error = PassDestination(data))
			return error;
		// The conversion can do nothing with this input alone, so it is kept below and offered
		// again together with the next write.
		if (result._consumed == 0 && !appended)
			break;
		at += result._consumed * elementSize;
		count -= result._consumed;
		// Less than a batch is left, or the conversion reports done; the rest waits in the source
		// buffer.
		if (done || count < data->_batchSize)
			break;
	}
	if (count >= 1 && !AppendElements(source, at, count))
		return OutOfMemory();
	return nullptr;
}

// A flush is a final conversion, not just a push of what is ready: an incomplete sequence in the
// source buffer gives an error here instead of waiting for the next write. After a close it does
// nothing and succeeds.
ErrorMarker FlushConverter(ConverterData* data)
{
	if (!data->_wrapped)
		return nullptr;
	if (data->_targetFailed)
		return EarlierWriteFailed();
	ErrorMarker error = PassOn(data, true);
	// The target is flushed even if the conversion failed, so that output already passed on gets
	// through. The conversion's error comes first in the result.
	ErrorMarker flushed = FlushTarget(data);
	return error ? error : flushed;
}

// The wrapped object is closed only when the converter holds its last reference.
ErrorMarker ReleaseWrapped(ConverterData* data)
{
	ErrorMarker result = nullptr;
	// Ownership must be tested before the reference below is given up. If someone else still holds
	// the object, it stays open for them.
	if (HasOneOwner(data->_wrapped))
		result = CloseWrapped(data);
	// The pointer is cleared even when closing failed, so a second close finds nothing to do.
	ReleaseObjectRef(std::exchange(data->_wrapped, nullptr));
	return result;
}

ErrorMarker CloseWriting(ConverterData* data)
{
	if (!data->_wrapped)
		return nullptr;
	// After a failed write the buffered elements are dropped, and only the release is left to do.
	if (data->_targetFailed)
		return ReleaseWrapped(data);
	// An error here or in the flush returns with the target still attached, so the close may be
	// called again.
	if (ErrorMarker error = PassOn(data, true))
		return error;
	if (ErrorMarker error = FlushTarget(data))
		return error;
	return ReleaseWrapped(data);
}

ErrorMarker CloseReading(ConverterData* data)
{
	if (!data->_wrapped)
		return nullptr;
	return ReleaseWrapped(data);
}

ErrorMarker CreateMessage(ObjectDeclaration& errorClass, const char* message)
{
	return xstring::CreateMessageError(errorClass, TARVO_SOURCE_LOCATION, message);
}

// A source that stops giving while the conversion neither consumes,
// appends nor finishes would be asked again for ever: that is an error.
Result<Int> ReadElements(ConverterData* data, char* out, Int elementSize, Int count)
{
	// The element size is used for copying from the destination buffer, so another value would
	// read at wrong places and lengths.
	if (elementSize != data->_destinationSize)
		return {CreateMessage(illegalArgumentErrorClass, "dataSize parameter doesn't match destination size of conversion."), 0};
	ArrayInstance* source = data->_sourceBuffer;
	ArrayInstance* destination = data->_destinationBuffer;
	Int delivered = 0;
	for (;;)
	{
		// Converted elements left from an earlier call are served first. With 10 in the buffer, 7
		// of them delivered and 5 wanted, n is 3 and the other 2 need a new conversion.
		const Int n = std::min(CountOf(destination) - data->_readIndex, count);
		if (n > 0)
		{
			// A null block means that the elements are passed over without copying; Skip relies on
			// this.
			if (out)
			{
				memcpy(out, ElementsOf(destination, data->_readIndex, elementSize), size_t(n * elementSize));
				out += n * elementSize;
			}
			data->_readIndex += n;
			delivered += n;
			count -= n;
		}
		if (count == 0)
		{
			data->_position += delivered;
			return {nullptr, delivered};
		}
		// Reached only when the converted elements are used up and more are wanted, so the buffer
		// can be emptied and its index restarted.
		destination->_table->Reset(destination);
		data->_readIndex = 0;
		data->_needsInput = false;
		while (CountOf(destination) == 0)
		{
			const Int b = GetStreamConversionOperations(data->_conversion).GetBatchSize(data->_conversion);
			// Unconverted elements are used before more are read, unless the conversion has shown
			// that it needs more than it has.
			if (!data->_sourceEnded && (data->_needsInput || CountOf(source) == 0))
			{
				if (!data->_wrapped)
					return {Missing(), 0};
				// New elements go behind those still held. With 1 held and a batch of 4, the
				// buffer grows to 5; if 2 arrive it shrinks to 3, and the short read marks the
				// end.
				const Int had = CountOf(source);
				// The read fills the room: its elements are plain and need no clearing.
				if (!source->_table->Resize(source, had + b, RESIZEFLAGS::NO_CONSTRUCT))
					return {OutOfMemory(), 0};
				const Result<Int> arrived = ReadFromSource(data, ElementsOf(source, had, data->_sourceSize), b);
				// Cut back to what arrived, also on an error, so that no unfilled elements are
				// later taken for input.
				if (!source->_table->Resize(source, had + (arrived._error ? 0 : arrived._value), RESIZEFLAGS::NONE))
					return {OutOfMemory(), 0};
				if (arrived._error)
					return {arrived._error, 0};
				if (arrived._value < b)
					data->_sourceEnded = true;
			}
			Bool done = false;
			const Int left = CountOf(source) - data->_consumedIndex;
			const ConvertResult result =
				Convert(data, left > 0 ? ElementsOf(source, data->_consumedIndex, data->_sourceSize) : nullptr, left, data->_sourceEnded, done);
			if (result._error)
				return {result._error, 0};
			data->_consumedIndex += result._consumed;
			// Erasing moves the remaining elements, so it waits until all are consumed or a batch
			// has piled up. With a batch of 4 and 6 elements held, 3 consumed only advance the
			// index; at 4 the front is erased and 2 remain.
			if (data->_consumedIndex == CountOf(source) || data->_consumedIndex >= b)
			{
				if (!source->_table->Erase(source, 0, data->_consumedIndex))
					return {OutOfMemory(), 0};
				data->_consumedIndex = 0;
			}
			// The conversion is moving on. The loop condition ends the loop if there is output,
			// otherwise the rest of the input is tried.
			if (result._consumed > 0 && !done)
				continue;
			if (CountOf(destination) > 0)
				break;
			// No output and no further progress with what is held: the next round must read, if
			// the source hasn't ended.
			data->_needsInput = true;
			if (!done)
			{
				if (data->_sourceEnded && result._consumed == 0)
					return {StalledConversion(), 0};
				continue;
			}
			// The conversion calls itself done while input is left over, which is reported instead
			// of dropping that input silently.
			if (CountOf(source) > 0)
				return {StalledConversion(), 0};
			// The regular end: fewer elements than wanted are returned, without an error.
			data->_position += delivered;
			return {nullptr, delivered};
		}
	}
}

// Operations of the presented interfaces.
Result<Int> Position(void* component)
{
	return {nullptr, DataOf(component)->_position};
}

// The length of the converted output isn't known in advance, so asking for it is answered with an
// error.
Result<Int> UnknownLength(void*)
{
	ErrorInterface* error = nullptr;
	internal::CreateLocatedError(error, unknownFileSizeErrorClass, TARVO_SOURCE_LOCATION);
	return {HandOverErrorMove(&error), 0};
}

Bool NoSeeking(void*)
{
	return false;
}

ErrorMarker RefuseSeek(void*, Int)
{
	ErrorInterface* error = nullptr;
	internal::CreateLocatedError(error, unsupportedOperationErrorClass, TARVO_SOURCE_LOCATION);
	return HandOverErrorMove(&error);
}

void KeepBuffering(void*) {}

ErrorMarker WriteBytes(void* component, const void* buffer, Int count)
{
	// The element size can be fixed at 1 because creation refuses an output stream whose
	// conversion has a wider source.
	return WriteElements(DataOf(component), buffer, 1, count);
}

// Elements of another size would be copied past the caller's block.
ErrorMarker WriteData(void* component, const void* elements, Int elementSize, Int count)
{
	ConverterData* data = DataOf(component);
	if (elementSize != data->_sourceSize)
		return CreateMessage(illegalArgumentErrorClass, "dataSize parameter doesn't match source size of conversion.");
	return WriteElements(data, elements, elementSize, count);
}

ErrorMarker Flush(void* component)
{
	return FlushConverter(DataOf(component));
}

ErrorMarker CloseWriter(void* component)
{
	return CloseWriting(DataOf(component));
}

ErrorMarker CloseReader(void* component)
{
	return CloseReading(DataOf(component));
}

Result<Int> ReadBytes(void* component, void* buffer, Int count)
{
	return ReadElements(DataOf(component), static_cast<char*>(buffer), 1, count);
}

Result<Int> ReadData(void* component, void* elements, Int elementSize, Int count)
{
	return ReadElements(DataOf(component), static_cast<char*>(elements), elementSize, count);
}

Result<Int> BytesAvailable(void* component)
{
	const ConverterData* data = DataOf(component);
	// Only elements already converted count. Input still in the source buffer is left out, so 0
	// doesn't mean the end.
	return {nullptr, data->_destinationBuffer ? CountOf(data->_destinationBuffer) - data->_readIndex : 0};
}

ErrorMarker Skip(void* component, Int count)
{
	ConverterData* data = DataOf(component);
	Int skipped = 0;
	// Skipped bytes are still read and converted, since their length in the source can't be told
	// otherwise; the null block discards them.
	while (skipped < count)
	{
		const Int wanted = count - skipped;
		const Result<Int> read = ReadElements(data, nullptr, 1, wanted);
		if (read._error)
			return read._error;
		skipped += read._value;
		// A short read is the end of the input: of 10 bytes to skip with only 6 left, the error
		// carries 6 and 10.
		if (read._value < wanted)
			return CreateShortReadError(skipped, count);
	}
	return nullptr;
}

// The converter's own dictionary first, then the wrapped object's.
Result<Data>& GetData(void* component, Result<Data>& out, const ConstDataPtr& key)
{
	ConverterData* data = DataOf(component);
	if (const auto* own = TryFindComponentData<const PlainDictionaryObjectData>(data->_self, &plainDictionaryObjectComponent))
	{
		GetDictionaryData(out, &own->_impl, key);
		if (!out._error)
			return out;
	}
	// The failed lookup is cleared first, so that without a wrapped object the caller gets an
	// error and no leftover value.
	out._value.Reset();
	out._error = Missing();
	if (data->_wrapped)
		CallObjectMethod<DataDictionaryObjectMethods::GetDataMethod>(data->_wrapped, dataDictionaryObjectInterfaceDeclaration,
			DataDictionaryObjectMethods::GET_DATA, out, key);
	return out;
}

void Construct(void* component)
{
	new (component) ConverterData();
}

// A writing converter still converts and writes what it holds; the result
// has no caller, so a failure is reported.
void Destruct(void* component)
{
	ConverterData* data = DataOf(component);
	// FillConverter may have failed before both buffers existed. Closing would then use null
	// buffers, so the wrapped object is only released below.
	if (data->_wrapped && data->_sourceBuffer && data->_destinationBuffer)
	{
		const ErrorMarker error = IsWriting(data->_kind) ? CloseWriting(data) : CloseReading(data);
		if (error && IsWriting(data->_kind))
		{
			String* message = *error ? (*error)->GetMessage() : nullptr;
			const ByteArrayResult text = message ? stringInterfaceTable.EncodeUtf8ToArray(message) : ByteArrayResult{nullptr, nullptr};
			char line[512];
			// The line is cut off at the size of the buffer, and an error without a message prints
			// an empty text.
			snprintf(line, sizeof(line), "Conversion stream closed on release failed: %s", text._array ? text._array->_data : "");
			FreeByteArray(text._array);
			if (message)
				ReleaseStringRef(message);
			DebugOutput(OUTPUT_WARNING | OUTPUT_WITHLOCATION, line, Int32(__LINE__), TARVO_UNIT_PATH);
		}
	}
	// A writing close that failed in conversion or flush leaves the target attached; its reference
	// is given up here, without closing it.
	if (data->_wrapped)
		ReleaseObjectRef(std::exchange(data->_wrapped, nullptr));
	if (data->_conversion)
		ReleaseObjectRef(std::exchange(data->_conversion, nullptr));
	for (ArrayInstance* buffer : {data->_sourceBuffer, data->_destinationBuffer})
		if (buffer)
			ReleaseArrayRef(buffer);
	data->~ConverterData();
}

// The cast drops the signature, so the compiler can't check a function against its slot. The order
// in the tables below and the parameters must be matched by hand.
template <typename FUNCTION>
MethodSlot Slot(FUNCTION function)
{
	return reinterpret_cast<MethodSlot>(function);
}

const MethodSlot dictionaryMethods[] = {nullptr, Slot(&GetData), nullptr, nullptr, nullptr, nullptr};
const MethodSlot baseStreamMethods[] = {Slot(&UnknownLength), Slot(&Position), nullptr, Slot(&NoSeeking), Slot(&RefuseSeek), Slot(&KeepBuffering)};
const MethodSlot writingStreamCloseMethods[] = {Slot(&UnknownLength), Slot(&Position), Slot(&CloseWriter), Slot(&NoSeeking), Slot(&RefuseSeek),
	Slot(&KeepBuffering)};
const MethodSlot readingStreamCloseMethods[] = {Slot(&UnknownLength), Slot(&Position), Slot(&CloseReader), Slot(&NoSeeking), Slot(&RefuseSeek),
	Slot(&KeepBuffering)};
const MethodSlot outputStreamMethods[] = {Slot(&WriteBytes), Slot(&Flush)};
const MethodSlot inputStreamMethods[] = {Slot(&BytesAvailable), Slot(&ReadBytes), Slot(&Skip)};
const MethodSlot writerMethods[] = {Slot(&CloseWriter), Slot(&WriteData), Slot(&Flush)};
const MethodSlot readerMethods[] = {Slot(&CloseReader), Slot(&ReadData)};

// Each count must equal the length of the table beside it. The writing and reading streams differ
// in their base stream methods only by the close function.
const ComponentMethods outputStreamBlocks[] = {{&dataDictionaryObjectInterfaceDeclaration, dictionaryMethods, 6},
	{&baseStreamInterfaceDeclaration, writingStreamCloseMethods, 6}, {&outputStreamInterfaceDeclaration, outputStreamMethods, 2}};
const ComponentMethods inputStreamBlocks[] = {{&dataDictionaryObjectInterfaceDeclaration, dictionaryMethods, 6},
	{&baseStreamInterfaceDeclaration, readingStreamCloseMethods, 6}, {&inputStreamInterfaceDeclaration, inputStreamMethods, 3}};
const ComponentMethods writerBlocks[] = {{&dataDictionaryObjectInterfaceDeclaration, dictionaryMethods, 6},
	{&dataFormatBaseWriterInterfaceDeclaration, writerMethods, 3}};
const ComponentMethods readerBlocks[] = {{&dataDictionaryObjectInterfaceDeclaration, dictionaryMethods, 6},
	{&dataFormatBaseReaderInterfaceDeclaration, readerMethods, 2}};
const ObjectInterfaceDeclaration* const outputStreamInterfaces[] = {&outputStreamInterfaceDeclaration};
const ObjectInterfaceDeclaration* const inputStreamInterfaces[] = {&inputStreamInterfaceDeclaration};
const ObjectInterfaceDeclaration* const writerInterfaces[] = {&dataFormatBaseWriterInterfaceDeclaration};
const ObjectInterfaceDeclaration* const readerInterfaces[] = {&dataFormatBaseReaderInterfaceDeclaration};

// Listed in the order of KIND, since Wrap and the registration index this table by it. The
// component and class parts are filled by the registration.
ConverterClass converterClasses[KIND_COUNT] = {
	{"net.tarvo.test.OutputStreamConverterFromOutputStream", {}, {}},
	{"net.tarvo.test.OutputStreamConverterFromWriter", {}, {}},
	{"net.tarvo.test.WriterConverterFromOutputStream", {}, {}},
	{"net.tarvo.test.WriterConverterFromWriter", {}, {}},
	{"net.tarvo.test.InputStreamConverterFromInputStream", {}, {}},
	{"net.tarvo.test.InputStreamConverterFromReader", {}, {}},
	{"net.tarvo.test.ReaderConverterFromInputStream", {}, {}},
	{"net.tarvo.test.ReaderConverterFromReader", {}, {}},
};

// The copy callback receives no hint of the class it is called for, so each class gets its own
// instance with the index built in.
template <Int INDEX>
ErrorMarker CopyNotImplementedOf(void*, const void*, Int)
{
	return ReportCopyNotImplemented(converterClasses[INDEX]._component);
}

using CopyStep = ErrorMarker (*)(void*, const void*, Int);
constexpr CopyStep COPY_STEPS[KIND_COUNT] = {&CopyNotImplementedOf<0>, &CopyNotImplementedOf<1>, &CopyNotImplementedOf<2>, &CopyNotImplementedOf<3>,
	&CopyNotImplementedOf<4>, &CopyNotImplementedOf<5>, &CopyNotImplementedOf<6>, &CopyNotImplementedOf<7>};

Int SizeOf(const DataType* type)
{
	return type ? type->_size : 0;
}

// Creation's size checks: the presented stream's side first, then the wrapped stream's.
const char* RefusedWidth(KIND kind, Int sourceSize, Int destinationSize)
{
	// A stream-to-stream kind must pass two checks, one for each side. A conversion from width 1
	// to width 4 can read from an input stream as a reader, but can't be presented as an input
	// stream.
	if (PresentsStream(kind) && IsWriting(kind) && sourceSize != 1)
		return "Can't convert to an OutputStream because source size is not 1 byte.";
	if (PresentsStream(kind) && !IsWriting(kind) && destinationSize != 1)
		return "Can't convert to an InputStream because destination size is not 1 byte.";
	if (WrapsStream(kind) && !IsWriting(kind) && sourceSize != 1)
		return "Can't read from an InputStream because source size is not 1 byte.";
	if (WrapsStream(kind) && IsWriting(kind) && destinationSize != 1)
		return "Can't write to an OutputStream because destination size is not 1 byte.";
	return nullptr;
}

// On failure the buffer pointer stays null, which Destruct takes as a converter that was never
// completed.
ErrorMarker MakeBuffer(ArrayInstance*& buffer, Int width)
{
	const DataType* type = ElementTypeOfWidth(width);
	if (!type)
		return CreateMessage(illegalArgumentErrorClass, "Unsupported data type.");
	const Result<void*> made = NewBaseArray(type, nullptr, 0);
	if (made._error)
		return made._error;
	buffer = static_cast<ArrayInstance*>(made._value);
	return nullptr;
}

ErrorMarker FillConverter(ConverterData* data, KIND kind, StreamConversion* conversion, void* wrapped)
{
	const StreamConversionOperations& operations = GetStreamConversionOperations(conversion);
	data->_kind = kind;
	data->_sourceSize = SizeOf(operations.GetSourceType(conversion));
	data->_destinationSize = SizeOf(operations.GetDestinationType(conversion));
	// Checked before any reference is taken, so a refused conversion leaves the wrapped object
	// untouched.
	if (const char* refused = RefusedWidth(kind, data->_sourceSize, data->_destinationSize))
		return CreateMessage(unsupportedOperationErrorClass, refused);
	if (!wrapped)
		return Missing();
	// The converter holds its own references to both objects; Destruct gives up whichever were
	// taken, also after a failure further down.
	AddReference(wrapped);
	data->_wrapped = wrapped;
	AddReference(conversion);
	data->_conversion = conversion;
	if (IsWriting(kind))
		data->_batchSize = operations.GetBatchSize(conversion);
	if (ErrorMarker error = MakeBuffer(data->_sourceBuffer, data->_sourceSize))
		return error;
	return MakeBuffer(data->_destinationBuffer, data->_destinationSize);
}

// The component belongs to the conversion and is turned back into its object before use. On
// success the caller receives the new converter, which keeps both the conversion and the wrapped
// object alive.
Result<void*> Wrap(KIND kind, void* component, void* wrapped)
{
	ConverterClass& converter = converterClasses[Int(kind)];
	// The class pointer is still null if the registration hasn't provided the class.
	if (!converter._class._class)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR), nullptr};
	const Result<void*> made = NewObjectOf(converter._class._class);
	if (made._error)
		return made;
	auto* data = TryFindComponentData<ConverterData>(made._value, &converter._component);
	if (ErrorMarker error = FillConverter(data, kind, static_cast<StreamConversion*>(ObjectOfComponent(component)), wrapped))
	{
		// Releasing the half-filled object runs Destruct, which cleans up after FillConverter;
		// nothing else needs undoing here.
		ReleaseObjectRef(made._value);
		return {error, nullptr};
	}
	return made;
}

// Runs during static initialization and stands below the tables it uses, since variables in one
// file are initialized in order of definition. The declarations are registered before the classes
// that name dictionaryObjectClass as their base.
const bool defined = [] {
	ReferenceObject(&dictionaryObjectClassReference, &PRIVATE_TARVO_UNIT, DATA_DICTIONARY_OBJECT_CLASS_ID, "tarvo/datadictionaryobject", false);
	ReferenceObject(&unknownFileSizeErrorClassReference, &PRIVATE_TARVO_UNIT, "tarvo.UnknownFileSizeErrorObject", "tarvo/ioerror", false);
	RegisterModuleDeclarationByName(&dictionaryObjectClass, EntityBase::KIND::OBJECT, DATA_DICTIONARY_OBJECT_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	RegisterModuleDeclarationByName(&unknownFileSizeErrorClass, EntityBase::KIND::OBJECT, "tarvo.UnknownFileSizeErrorObject", &PRIVATE_TARVO_UNIT, 0);
	for (Int i = 0; i < KIND_COUNT; ++i)
	{
		const KIND kind = KIND(i);
		ConverterClass& converter = converterClasses[i];
		const Bool stream = PresentsStream(kind);
		const Bool writing = IsWriting(kind);
		const ObjectInterfaceDeclaration* const* interfaces =
			stream ? (writing ? outputStreamInterfaces : inputStreamInterfaces) : (writing ? writerInterfaces : readerInterfaces);
		const ComponentMethods* blocks = stream ? (writing ? outputStreamBlocks : inputStreamBlocks) : (writing ? writerBlocks : readerBlocks);
		// Streams have three method blocks because their base stream methods form a separate
		// interface; readers and writers have two.
		const Int blockCount = stream ? 3 : 2;
		DefineKernelComponent(converter._component, converter._id, &PRIVATE_TARVO_UNIT, {&Construct, &Destruct, nullptr, nullptr, COPY_STEPS[i]},
			Int(sizeof(ConverterData)), Int(alignof(ConverterData)), interfaces, blocks, blockCount);
		DefineClass(converter._class, converter._id, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &converter._component, &dictionaryObjectClass);
	}
	return true;
}();

} // namespace

// Reports what a reader over an input stream has taken from it but not yet delivered. Objects
// without that component, and incomplete converters, give false and leave held unchanged.
Bool GetHeldInput(void* reader, HeldInput& held)
{
	auto* data = TryFindComponentData<ConverterData>(reader, &converterClasses[Int(KIND::READER_FROM_INPUT_STREAM)]._component);
	if (!data || !data->_sourceBuffer || !data->_destinationBuffer)
		return false;
	held._convertedCount = CountOf(data->_destinationBuffer) - data->_readIndex;
	// Points into the converter's own buffer, so it is valid only until the next read or the
	// release of the reader.
	held._converted = held._convertedCount > 0 ? ElementsOf(data->_destinationBuffer, data->_readIndex, data->_destinationSize) : nullptr;
	// Counted in source elements, which are bytes for this kind, while the converted count is in
	// destination elements; the two can't simply be added.
	held._unconvertedCount = CountOf(data->_sourceBuffer) - data->_consumedIndex;
	return true;
}

Result<void*> WrapInputStreamAsInputStream(void* component, void* wrapped)
{
	return Wrap(KIND::INPUT_STREAM_FROM_INPUT_STREAM, component, wrapped);
}

Result<void*> WrapReaderAsInputStream(void* component, void* wrapped)
{
	return Wrap(KIND::INPUT_STREAM_FROM_READER, component, wrapped);
}

Result<void*> WrapInputStreamAsReader(void* component, void* wrapped)
{
	return Wrap(KIND::READER_FROM_INPUT_STREAM, component, wrapped);
}

Result<void*> WrapReaderAsReader(void* component, void* wrapped)
{
	return Wrap(KIND::READER_FROM_READER, component, wrapped);
}

Result<void*> WrapOutputStreamAsOutputStream(void* component, void* wrapped)
{
	return Wrap(KIND::OUTPUT_STREAM_FROM_OUTPUT_STREAM, component, wrapped);
}

Result<void*> WrapWriterAsOutputStream(void* component, void* wrapped)
{
	return Wrap(KIND::OUTPUT_STREAM_FROM_WRITER, component, wrapped);
}

Result<void*> WrapOutputStreamAsWriter(void* component, void* wrapped)
{
	return Wrap(KIND::WRITER_FROM_OUTPUT_STREAM, component, wrapped);
}

Result<void*> WrapWriterAsWriter(void* component, void* wrapped)
{
	return Wrap(KIND::WRITER_FROM_WRITER, component, wrapped);
}

} // namespace tarvo
