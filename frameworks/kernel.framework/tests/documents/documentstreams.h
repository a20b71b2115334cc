// Stream doubles on the real object model for the document tests
// (ObjectModelFixture(&documenttest::RegisterDocumentStreams)):
// - "test.documents.ByteInputStream" reads fixed bytes, at most `_chunk`
//   bytes per call; it tells its position and seeks when `_seekable`, and
//   fails either when asked to;
// - "test.documents.RecordingOutputStream" records every Write as one chunk,
//   its closes and DisableBuffering calls, and fails a write or the close on
//   request.
// - the conversions "test.invert.enc" and "test.invert.dec" invert every
//   byte, for converted bodies written and read back.
// Each stream works on a record the test owns (set with Attach).
#pragma once

#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "implementation/encodings/streamconversion_impl.h"
#include "implementation/kernelcomponents.h"
#include "implementation/methodslot.h"
#include "implementation/objectmodel/classimpl.h"
#include "objectmodel/initializationfixture.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/errorlocation.h"
#include "tarvo/iostreams.h"

namespace tarvo::documenttest
{

// What an input stream reads and how it behaves. The stream points to this record, so a test can
// change it between calls and look at it afterwards; it must outlive the stream.
struct InputRecord
{
	std::string _bytes;
	// Index of the next byte to read. ReadEOS moves it forward and SeekInput sets it; it must stay
	// between 0 and the size of `_bytes`.
	Int _position = 0;
	// The default is larger than the content of a usual test, so reads are then limited by the
	// caller's count. A small value forces short reads.
	Int _chunk = 1 << 30;
	// Counts the calls of ReadEOS, those at the end of the bytes included.
	Int _reads = 0;
	Bool _seekable = false;
	// GetPosition's and Seek's errors when set.
	ErrorMarker _positionError = nullptr;
	ErrorMarker _seekError = nullptr;
};

// What an output stream was asked to do, plus the failures it should produce. It must outlive the
// stream, which keeps a pointer to it.
struct OutputRecord
{
	std::vector<std::string> _writes;
	Int _closes = 0;
	Int _disableBuffering = 0;
	// The write of this number (from 0) fails; negative: none does.
	Int _failingWrite = -1;
	// What that write returned.
	ErrorMarker _writeError = nullptr;
	// Stays set, so each close fails while it is true; a failing write, by contrast, happens once.
	Bool _failClose = false;

	// Joins the chunks in the order written. Compare `_writes` instead where the division into
	// calls matters.
	std::string Bytes() const
	{
		std::string all;
		for (const std::string& write : _writes)
			all += write;
		return all;
	}
};

// The component data of a stream object. Construct leaves both pointers null and MakeStream sets
// `_record`. The input functions need a record, while the output functions also work without one.
template <typename RECORD>
struct StreamData
{
	void* _self;
	RECORD* _record;
};

// The definitions that the registered module refers to by address. They live in a record of the
// module builder rather than on the stack of the set-up function.
struct DocumentStreamsModule
{
	ComponentDefinition _input;
	ComponentDefinition _output;
	ClassDefinition _inputClass;
	ClassDefinition _outputClass;
	ObjectDeclaration* _inputBase;
	ObjectDeclaration* _outputBase;
	ConversionRegistration _invert;
	ConversionRegistration _invertBack;
};

// Set by RegisterDocumentStreams on each set-up. MakeInputStream and MakeOutputStream read it
// unchecked, so the set-up has to run before them.
inline DocumentStreamsModule* documentStreams = nullptr;

namespace streammethods
{

// Returns the smallest of the bytes left, the count asked for and the chunk limit. With 10 bytes,
// position 4, count 5 and chunk 3 it returns 3, then 3 again, then 0. The end is a result of 0
// without an error.
inline Result<Int> ReadEOS(void* data, void* buffer, Int count)
{
	InputRecord* record = static_cast<StreamData<InputRecord>*>(data)->_record;
	++record->_reads;
	Int n = Int(record->_bytes.size()) - record->_position;
	n = n < count ? n : count;
	n = n < record->_chunk ? n : record->_chunk;
	// std::string::copy throws when the position is beyond the size; a position equal to the size
	// is allowed and copies nothing.
	record->_bytes.copy(static_cast<char*>(buffer), size_t(n), size_t(record->_position));
	record->_position += n;
	return {nullptr, n};
}

inline ErrorMarker CloseInput(void*)
{
	return nullptr;
}

inline Result<Int> ReadPosition(void* data)
{
	const InputRecord* record = static_cast<StreamData<InputRecord>*>(data)->_record;
	// Hands out the position even together with an error, so a caller that looks at the value
	// alone still gets the true one.
	return {record->_positionError, record->_position};
}

inline Bool InputSeekSupported(void* data)
{
	return static_cast<StreamData<InputRecord>*>(data)->_record->_seekable;
}

// Within the bytes only.
inline ErrorMarker SeekInput(void* data, Int position)
{
	InputRecord* record = static_cast<StreamData<InputRecord>*>(data)->_record;
	// Comes before the checks of the position, so a test gets exactly the error it set, whatever
	// position is asked for.
	if (record->_seekError)
		return record->_seekError;
	// The position just behind the last byte is accepted: with 10 bytes, 10 is allowed and 11 is
	// refused. A refused seek leaves the position as it was.
	if (!record->_seekable || position < 0 || position > Int(record->_bytes.size()))
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT);
	record->_position = position;
	return nullptr;
}

// Records the buffer as one new chunk, copied, so the caller may reuse its memory.
inline ErrorMarker Write(void* data, const void* buffer, Int count)
{
	OutputRecord* record = static_cast<StreamData<OutputRecord>*>(data)->_record;
	if (!record)
		return nullptr;
	// The number of recorded chunks is also the number of the next write: with `_failingWrite` at
	// 2, two writes succeed and the third fails.
	if (Int(record->_writes.size()) == record->_failingWrite)
	{
		// A failed write adds no chunk, so the count would match again on the next call. Clearing
		// the number makes the failure happen once, and a repeated write succeeds.
		record->_failingWrite = -1;
		record->_writeError = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE);
		return record->_writeError;
	}
	record->_writes.emplace_back(static_cast<const char*>(buffer), size_t(count));
	return nullptr;
}

inline ErrorMarker Flush(void*)
{
	return nullptr;
}

inline ErrorMarker CloseOutput(void* data)
{
	OutputRecord* record = static_cast<StreamData<OutputRecord>*>(data)->_record;
	if (!record)
		return nullptr;
	// Counted before the failure is decided, so failed closes are included.
	++record->_closes;
	if (record->_failClose)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE);
	return nullptr;
}

// The length and the position are the bytes written; no seeking.
inline Result<Int> WrittenLength(void* data)
{
	// Serves as length and as position, which are equal because the stream can only append.
	// Without a record it is 0.
	const OutputRecord* record = static_cast<StreamData<OutputRecord>*>(data)->_record;
	return {nullptr, record ? Int(record->Bytes().size()) : 0};
}

inline Bool NoSeeking(void*)
{
	return false;
}

inline ErrorMarker NoSeek(void*, Int)
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::FUNCTION_NOT_IMPLEMENTED);
}

inline void DisableBuffering(void* data)
{
	if (OutputRecord* record = static_cast<StreamData<OutputRecord>*>(data)->_record)
		++record->_disableBuffering;
}

inline const Id& NoCounterpart(void*)
{
	// The function returns a reference, so the empty id has to outlive the call.
	static const Id none;
	return none;
}

inline const DataType* ByteType(void*)
{
	return GetDeclaredType(charDataType);
}

// Flips the bits of each byte and appends the result to the destination: 0x41 becomes 0xBE, and a
// second pass gives 0x41 again, which is why both conversions use this one function. It consumes
// its whole input at once and reports being done on the final call.
inline ConvertResult Invert(void*, const void* source, Int count, const ArrayAdapter& destination, Int, Bool final, Bool& done)
{
	std::string inverted(static_cast<const char*>(source), size_t(count));
	for (char& c : inverted)
		c = char(~c);
	// An empty input, such as a final call without further bytes, skips the insertion. If the
	// insertion fails, the result reports 0 bytes consumed.
	if (count > 0 && !destination._table->InsertBlock(&destination, destination._table->GetCount(&destination), {inverted.data(), count}))
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), 0};
	done = final;
	return {nullptr, count};
}

// The place in each array decides which interface method a function answers, so the order must
// follow the interface's method table. The null first slot is not given a function here.
const MethodSlot inputBaseSlots[] = {nullptr, AsMethodSlot(&ReadPosition), AsMethodSlot(&CloseInput), AsMethodSlot(&InputSeekSupported),
	AsMethodSlot(&SeekInput)};
const MethodSlot inputSlots[] = {nullptr, AsMethodSlot(&ReadEOS)};
// WrittenLength fills the first two slots, so the length and the position come from the same
// function.
const MethodSlot outputBaseSlots[] = {AsMethodSlot(&WrittenLength), AsMethodSlot(&WrittenLength), AsMethodSlot(&CloseOutput),
	AsMethodSlot(&NoSeeking), AsMethodSlot(&NoSeek), AsMethodSlot(&DisableBuffering)};
const MethodSlot outputSlots[] = {AsMethodSlot(&Write), AsMethodSlot(&Flush)};

const ComponentMethods inputBlocks[] = {
	{&baseStreamInterfaceDeclaration, inputBaseSlots, Int(std::size(inputBaseSlots))},
	{&inputStreamInterfaceDeclaration, inputSlots, Int(std::size(inputSlots))},
};
const ComponentMethods outputBlocks[] = {
	{&baseStreamInterfaceDeclaration, outputBaseSlots, Int(std::size(outputBaseSlots))},
	{&outputStreamInterfaceDeclaration, outputSlots, Int(std::size(outputSlots))},
};
const ObjectInterfaceDeclaration* const inputInterfaces[] = {&inputStreamInterfaceDeclaration};
const ObjectInterfaceDeclaration* const outputInterfaces[] = {&outputStreamInterfaceDeclaration};

// Runs on raw storage of the size and alignment given at registration, hence the placement new.
template <typename RECORD>
void Construct(void* data)
{
	new (data) StreamData<RECORD>{nullptr, nullptr};
}

} // namespace streammethods

// The set-up of ObjectModelFixture.
inline void RegisterDocumentStreams(initializationtest::InitializationFixture& fixture, testkit::TestModuleBuilder& builder)
{
	// Fills the definitions and then registers the module. Each component is defined before the
	// class that takes its address, and RegisterModule comes last, when the classes and
	// conversions are complete.
	ModuleEntity& module = fixture.Module("test.documents");
	TranslationUnitEntity& unit = builder.AddUnit(module, "documentstreams.cpp");
	DocumentStreamsModule& m = builder.Record<DocumentStreamsModule>();
	documentStreams = &m;
	m._inputBase = &static_cast<ObjectDeclaration&>(builder.Declare(unit, EntityBase::KIND::OBJECT, "tarvo.InputStreamBaseClass"));
	m._outputBase = &static_cast<ObjectDeclaration&>(builder.Declare(unit, EntityBase::KIND::OBJECT, "tarvo.OutputStreamBaseClass"));
	using namespace streammethods;
	DefineKernelComponent(m._input, "test.documents.ByteInputStream", &unit, {&Construct<InputRecord>, nullptr, nullptr, nullptr, nullptr},
		Int(sizeof(StreamData<InputRecord>)), Int(alignof(StreamData<InputRecord>)), inputInterfaces, inputBlocks, Int(std::size(inputBlocks)));
	DefineClass(m._inputClass, "test.documents.ByteInputStream", &unit, CLASSKIND::CLASS, &m._input, m._inputBase);
	DefineKernelComponent(m._output, "test.documents.RecordingOutputStream", &unit, {&Construct<OutputRecord>, nullptr, nullptr, nullptr, nullptr},
		Int(sizeof(StreamData<OutputRecord>)), Int(alignof(StreamData<OutputRecord>)), outputInterfaces, outputBlocks, Int(std::size(outputBlocks)));
	DefineClass(m._outputClass, "test.documents.RecordingOutputStream", &unit, CLASSKIND::CLASS, &m._output, m._outputBase);
	DefineConversion(m._invert, {"test", "Invert", "test.invert.enc", CLASSKIND::CLASS, nullptr, true},
		{&NoCounterpart, &ByteType, &ByteType, &Invert}, &unit);
	DefineConversion(m._invertBack, {"test", "InvertBack", "test.invert.dec", CLASSKIND::CLASS, nullptr, false},
		{&NoCounterpart, &ByteType, &ByteType, &Invert}, &unit);
	EXPECT_TRUE(RegisterModule(&module));
}

// A new stream (one reference, taken by the ref) of the class on the test's record.
template <typename REF, typename RECORD>
REF MakeStream(ClassDefinition& cls, ComponentDefinition& component, RECORD& record)
{
	// A failed creation is reported as a test failure and yields an empty reference, without
	// touching the component data.
	const Result<void*> made = NewObjectOf(cls._class);
	EXPECT_EQ(made._error, nullptr);
	if (made._value)
		TryFindComponentData<StreamData<RECORD>>(made._value, &component)->_record = &record;
	// Writing the slot directly passes on the reference the new object came with, without adding a
	// second one.
	REF stream;
	*stream.GetSlot() = static_cast<decltype(stream.Get())>(made._value);
	return stream;
}

inline InputStreamRef MakeInputStream(InputRecord& record)
{
	return MakeStream<InputStreamRef>(documentStreams->_inputClass, documentStreams->_input, record);
}

inline OutputStreamRef MakeOutputStream(OutputRecord& record)
{
	return MakeStream<OutputStreamRef>(documentStreams->_outputClass, documentStreams->_output, record);
}

} // namespace tarvo::documenttest
