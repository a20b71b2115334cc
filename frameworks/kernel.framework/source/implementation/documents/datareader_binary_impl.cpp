// "tarvo.DataFormatReaderBinaryClass" and its factory, the entry "binary" of
// "tarvo.DataFormatReaderFactories": the reader object, its input buffer, the
// document frame and the type table.
#include <cstring>
#include <iterator>
#include <new>

#include "implementation/documents/binaryreader.h"
#include "implementation/documents/dataformatslots.h"
#include "implementation/documents/formatfactoryentry.h"
#include "implementation/documents/serializerslots.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/objectmodel/factory_impl.h"
#include "implementation/usedentities.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/dataformat_binary.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/factory.h"
#include "tarvo/parametrictype.h"
#include "tarvo/registrylookup.h"
#include "tarvo/streamconversion.h"

// Reads one binary document into a value the caller supplies. StartReader binds a new reader
// object to its stream, ReadDocument then checks the header, puts a conversion in front of the
// stream if the header names one, and reads the root type, the root value, the delayed objects and
// the validations in that order. Body bytes pass through one buffer that ReadBytes drains and
// Refill fills. The type table grows as type indices turn up in the body, and it also marks the
// reader as used until CloseInput clears it. The registration at the end ties the component, its
// method tables and the factory together.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

// Zero until the registration at the end fills it in. Its address is also the key by which
// FindBinaryReader finds the reader's data inside an object.
constinit ComponentDefinition binaryReaderComponent{};

namespace
{

// The argument, when given, takes the place of the @ in the message.
ErrorMarker IllegalState(const char* message, const char* argument = nullptr)
{
	return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, message, {argument});
}

ErrorMarker OutOfMemory()
{
	return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
}

ErrorMarker CouldNotRead()
{
	return IllegalState("Could not read from stream.");
}

} // namespace

// Puts the reader into its starting state: no references, no types and an empty buffer.
// ReadDocument relies on the last two.
ErrorMarker BinaryReader::InitWithStream(const InputStreamRef& stream)
{
	_stream = stream;
	InputStreamInterface* source = _stream.Get();
	if (!source)
		return MakeKernelError(KERNELERROR::NULLPTR, TARVO_SOURCE_LOCATION, "Input stream missing", {});
	// The reader keeps a buffer of its own, so a second one in the stream would just copy the
	// bytes twice.
	source->DisableBuffering();
	if (const ErrorMarker error = _references.Prepare())
		return error;
	FreeTypes();
	if (!_buffer.Resize(BUFFER_SIZE))
		return OutOfMemory();
	_converting = false;
	_skip = false;
	_bufferPos = 0;
	_bufferFill = 0;
	return nullptr;
}

// Entries are built by placement new in memory from the system allocator, so the destructor and
// the Free are both called by hand. Null slots occur because the table grows to the highest index
// seen: going from one entry straight to index 3 leaves slots 1 and 2 null.
void BinaryReader::FreeTypes()
{
	for (FileTypeEntry* entry : _types)
		if (entry)
		{
			entry->~FileTypeEntry();
			systemMethodTable.Free(entry);
		}
	_types.Free();
}

// Fills the buffer until it holds at least n bytes. The caller must have emptied it first and n
// must not exceed BUFFER_SIZE; ReadBytes sees to both.
ErrorMarker BinaryReader::Refill(Int n)
{
	InputStreamInterface* source = _stream.Get();
	if (!source)
		return PrivateGetNullReturnError(0);
	// Short reads in the middle (pipes, conversions over them) are read on.
	while (_bufferFill < n)
	{
		// Asks for all the free space, not just the missing bytes, so the stream usually stands
		// ahead of what has been parsed.
		const Result<Int> read = source->ReadEOS(_buffer.GetFirst() + _bufferFill, BUFFER_SIZE - _bufferFill);
		if (read._error)
			return read._error;
		// The end of the data is an error here, because the loop runs only while required bytes
		// are still missing.
		if (read._value <= 0)
			return CouldNotRead();
		_bufferFill += read._value;
	}
	return nullptr;
}

// Copies n bytes to dst, or passes over them when dst is null. A request that spans the buffer's
// end is served in two parts: with position 90, fill 100 and n 30, the last 10 bytes are copied,
// the buffer is emptied, Refill fetches at least 20 and the second call copies those.
ErrorMarker BinaryReader::ReadBytes(void* dst, Int n)
{
	auto* out = static_cast<UInt8*>(dst);
	if (_bufferPos + n <= _bufferFill)
	{
		if (n > 0 && out)
			memcpy(out, _buffer.GetFirst() + _bufferPos, size_t(n));
		_bufferPos += n;
		return nullptr;
	}
	const Int rest = _bufferFill - _bufferPos;
	if (rest > 0 && out)
	{
		memcpy(out, _buffer.GetFirst() + _bufferPos, size_t(rest));
		out += rest;
	}
	n -= rest;
	_bufferPos = 0;
	_bufferFill = 0;
	// The remainder would not fit in the buffer, so it goes from the stream directly to its
	// destination. The buffer is already empty at this point, which keeps the bytes in order.
	if (n > BUFFER_SIZE && out)
	{
		InputStreamInterface* source = _stream.Get();
		return source ? source->ReadExactly(out, n) : PrivateGetNullReturnError(0);
	}
	if (n > BUFFER_SIZE)
		return SkipBytes(n);
	if (const ErrorMarker error = Refill(n))
		return error;
	// Goes one level deep: Refill has made n bytes available, so this call takes the first branch.
	return ReadBytes(out, n);
}

// Skips by reading into a scratch array when the buffer holds too little. ReadBytes calls this for
// large skips and is called back with a real destination, so the two cannot call each other
// endlessly.
ErrorMarker BinaryReader::SkipBytes(Int n)
{
	if (_bufferPos + n <= _bufferFill)
	{
		_bufferPos += n;
		return nullptr;
	}
	UInt8 piece[SKIP_PIECE];
	while (n > 0)
	{
		const Int step = n < SKIP_PIECE ? n : SKIP_PIECE;
		if (const ErrorMarker error = ReadBytes(piece, step))
			return error;
		n -= step;
	}
	return nullptr;
}

// Reads a type's id from the document into the table slot for the index, creating the entry if
// needed. With isType false the id is kept as plain text and no data type is looked up.
Result<FileTypeEntry*> BinaryReader::ReadTypeName(UInt16 index, Bool isType)
{
	if (index > MAX_TYPE_INDEX)
	{
		// The index has 16 bits, so at most five digits and the terminator are written.
		char text[8];
		snprintf(text, sizeof(text), "%u", unsigned(index));
		return {IllegalState("Type index @ out of range", text), nullptr};
	}
	if (index >= _types.GetCount() && !_types.Resize(Int(index) + 1))
		return {OutOfMemory(), nullptr};
	FileTypeEntry*& slot = _types[index];
	if (!slot)
	{
		void* memory = systemMethodTable.Alloc(Int(sizeof(FileTypeEntry)), TARVO_SOURCE_LOCATION);
		if (!memory)
			return {OutOfMemory(), nullptr};
		slot = new (memory) FileTypeEntry();
	}
	if (const ErrorMarker error = ReadIdText(&slot->_id, false, nullptr))
		return {error, nullptr};
	if (!isType)
		return {nullptr, slot};
	// Until this lookup succeeds the entry has no type, and GetTypeEntry treats its index as not
	// yet defined.
	const DataTypeResult found = GetDataTypeById(slot->_id);
	if (found._error)
		return {found._error, nullptr};
	SetMemberDataType(slot->_classified, found._type);
	return {nullptr, slot};
}

ErrorMarker BinaryReader::ReadTypeDefinition(UInt16 index)
{
	const Result<FileTypeEntry*> named = ReadTypeName(index);
	if (named._error)
		return named._error;
	// Entries are allocated one by one and the table holds pointers, so this reference stays valid
	// when the table grows.
	FileTypeEntry& entry = *named._value;
	// Raw values have no members: the character types refuse a DescribeIO.
	if (entry._classified._rawSize > 0)
		entry._description._described = true;
	else if (const ErrorMarker error =
				 DescribeValueType(entry._description, entry._classified._type, static_cast<DataSerializer*>(_self), _state._desc))
	{
		ReportStop("Assertion failed: _desc == nullptr", __LINE__, __FILE__);
		return error;
	}
	return ReadMemberTable(entry);
}

// The first use of an index consumes its definition from the stream at the current position; later
// uses read nothing. Calling this out of step with the document would therefore shift everything
// read after it.
Result<FileTypeEntry*> BinaryReader::GetTypeEntry(UInt16 index)
{
	if (index < _types.GetCount() && _types[index] && _types[index]->_classified._type)
		return {nullptr, _types[index]};
	if (const ErrorMarker error = ReadTypeDefinition(index))
		return {error, nullptr};
	return {nullptr, _types[index]};
}

// Replaces the stream by one that converts the body while it is read. This must happen before the
// first Refill, since bytes already buffered would bypass the conversion.
ErrorMarker BinaryReader::StartConversion(const Id& id)
{
	const Result<void*> conversion = CreateStreamConversion(id, nullptr);
	if (conversion._error)
		return conversion._error;
	if (!conversion._value)
		return PrivateGetNullReturnError(0);
	const Result<void*> wrapped = CallObjectFunction<StreamConversionMethods::WrapMethod, Result<void*>>(conversion._value,
		streamConversionInterfaceDeclaration, StreamConversionMethods::INPUT_STREAM_FROM_INPUT_STREAM,
		Result<void*>{PrivateGetNullReturnError(0), nullptr}, static_cast<void*>(_stream.Get()));
	// Released before the result is checked, so the failing paths give it back too.
	ReleaseObjectRef(conversion._value);
	if (wrapped._error)
		return wrapped._error;
	if (!wrapped._value)
		return PrivateGetNullReturnError(0);
	// Kept so that CloseInput can close the source after the converted stream on top of it.
	_rawStream = _stream;
	InputStreamRef converted;
	*converted.GetSlot() = static_cast<InputStreamInterface*>(wrapped._value);
	_stream = converted;
	return nullptr;
}

ErrorMarker BinaryReader::ReadDocument(const Id& identifier, const DataPtr& root)
{
	// The root type occupies the table from its first read on, so a filled table means that a
	// document was already begun.
	if (!_types.IsEmpty())
		return IllegalState("Only one ReadDocument allowed at the top level");
	if (!root._type || !root._value)
		return MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION,
			"Illegal argument: Condition root._type != nullptr && root._value != nullptr not fulfilled. ", {});
	Id conversion;
	// Reads from the stream itself, not through the buffer, which is still empty. Afterwards the
	// stream stands at the first body byte, where a conversion has to start.
	if (const ErrorMarker error = CheckBinaryHeader(_stream, identifier, conversion))
		return error;
	if (conversion.GetLength() > 0)
		if (const ErrorMarker error = StartConversion(conversion))
			return error;
	// Index 0 is the root's type, and its definition opens the body.
	const Result<FileTypeEntry*> rootEntry = GetTypeEntry(0);
	if (rootEntry._error)
		return rootEntry._error;
	// The caller's storage takes a value of its own type only.
	if (rootEntry._value->_classified._type != root._type->Strip())
		return IllegalState("Datatype doesn't match file content");
	MemberEntry member{};
	if (const ErrorMarker error = ReadElement(member, root._value, 0))
		return error;
	if (const ErrorMarker error = ReadDelayedObjects())
		return error;
	// Runs after the delayed objects, so that validation hooks see the document with those read as
	// well.
	if (const ErrorMarker error = _validation.Run())
		return error;
	_validation.Release();
	return nullptr;
}

ErrorMarker BinaryReader::CloseInput()
{
	// Saved because the fields are cleared below while the comparison comes last, after the
	// streams are closed.
	const Int position = _bufferPos;
	const Int fill = _bufferFill;
	_buffer.Free();
	_bufferPos = 0;
	_bufferFill = 0;
	_references.Reset();
	FreeTypes();
	_validation.Release();
	_delayed.Free();
	InputStreamInterface* source = _stream.Get();
	if (!source)
		return PrivateGetNullReturnError(0);
	if (const ErrorMarker error = source->Close())
		return error;
	if (InputStreamInterface* raw = _rawStream.Get())
		if (const ErrorMarker error = raw->Close())
			return error;
	// Compares what was fetched with what was consumed: with fill 120 and position 100, 20 fetched
	// bytes belong to nothing that was read, and closing fails.
	if (position != fill)
		return IllegalState("Not all bytes of input stream read.");
	return nullptr;
}

BinaryReader* FindBinaryReader(const void* object)
{
	return TryFindComponentData<BinaryReader>(object, &binaryReaderComponent);
}

namespace
{

BinaryReader* ReaderOf(void* data)
{
	return static_cast<BinaryReader*>(data);
}

ErrorMarker ReadDocument(void* data, const Id& identifier, const DataPtr& value)
{
	return ReaderOf(data)->ReadDocument(identifier, value);
}

ErrorMarker CloseInput(void* data)
{
	return ReaderOf(data)->CloseInput();
}

// This reader hands out values, never raw data.
Result<Int> ReadDataEOS(void*, void*, Int, Int)
{
	TARVO_STOP("Stop");
	return {nullptr, 0};
}

void Construct(void* data)
{
	new (data) BinaryReader();
}

void Destruct(void* data)
{
	ReaderOf(data)->~BinaryReader();
}

const MethodSlot readerMethods[] = {AsMethodSlot(&ReadDocument)};
// The order is the slot order: CloseInput must stay at CLOSE_INPUT (0) and ReadDataEOS at
// READ_DATA_EOS (1).
const MethodSlot baseReaderMethods[] = {AsMethodSlot(&CloseInput), AsMethodSlot(&ReadDataEOS)};

const ComponentMethods blocks[] = {
	{&dataSerializeInterfaceDeclaration, SerializerSlots<BinaryReader>::methods, Int(std::size(SerializerSlots<BinaryReader>::methods))},
	{&dataSerializeReaderInterfaceDeclaration, readerMethods, Int(std::size(readerMethods))},
	{&dataFormatBaseReaderInterfaceDeclaration, baseReaderMethods, Int(std::size(baseReaderMethods))},
};
const ObjectInterfaceDeclaration* const interfaces[] = {&dataFormatReaderInterfaceDeclaration};

constinit FormatClass readerClass{};

ErrorMarker StartReader(void* object, const void* stream)
{
	BinaryReader* reader = FindBinaryReader(object);
	// Set before any reading, because type descriptions are run with this object as their
	// serializer.
	reader->_self = object;
	return reader->InitWithStream(*static_cast<const InputStreamRef*>(stream));
}

// The factory: a new reader on the stream, or the error with nothing left.
Result<void*>& CreateReader(Result<void*>& out, const DelegateBase*, const FactoryObject*, const InputStreamRef& stream)
{
	// The stream reference travels as an untyped address, which StartReader casts back to the same
	// type.
	out = NewFormatObject(dataFormatReaderBinaryClass.GetObject(), &StartReader, &stream);
	return out;
}

// The reader class starts after its superclasses, the entry after the factory class.
constexpr UsedEntity USED_ENTITIES[] = {
	{false, DATA_DICTIONARY_OBJECT_CLASS_ID, "tarvo/datadictionaryobject"},
	{false, "tarvo.DataSerializeReaderClass", "tarvo/dataserialize"},
	{false, FACTORY_CLASS_ID, "tarvo/factory"},
};
constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};

// Runs during static initialization; the bool exists just to trigger it. The component is defined
// before the class that is built on it.
const bool registered = [] {
	ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);
	const ComponentSteps steps{&Construct, &Destruct, nullptr, nullptr, &CopyNotImplemented<&binaryReaderComponent>};
	DefineKernelComponent(binaryReaderComponent, BINARY_READER_CLASS_ID, &PRIVATE_TARVO_UNIT, steps, Int(sizeof(BinaryReader)),
		Int(alignof(BinaryReader)), interfaces, blocks, Int(std::size(blocks)));
	DefineFormatClass(readerClass, BINARY_READER_CLASS_ID, &binaryReaderComponent, "tarvo.DataSerializeReaderClass", DATA_FORMAT_READER_FACTORIES,
		"binary", reinterpret_cast<void*>(&CreateReader), &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH, TARVO_SOURCE_LOCATION);
	return true;
}();

} // namespace

} // namespace tarvo
