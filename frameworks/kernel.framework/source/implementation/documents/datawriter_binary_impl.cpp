// "tarvo.DataFormatWriterBinaryClass" and its factory, the entry "binary" of
// "tarvo.DataFormatWriterFactories": the writer object, its output buffer,
// the document and its type descriptions.
#include "implementation/documents/datawriter_binary_impl.h"

#include <cstring>
#include <iterator>
#include <new>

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
#include "tarvo/data.h"
#include "tarvo/dataformat_binary.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/factory.h"
#include "tarvo/parametrictype.h"
#include "tarvo/streamconversion.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

constinit ComponentDefinition binaryWriterComponent{};

namespace
{

// The flag bits a member table leaves out: helpers, delaying and pointers
// change nothing in the layout.
constexpr UInt32 UNSTORED_FLAGS = 0x20 | 0x40 | 0x80 | 0x100 | 0x1000 | 0x10000;
// WriteMemberTable refuses this count itself, so at most 65534 members pass and the UInt16 count
// it stores cannot overflow.
constexpr Int MAX_MEMBERS = 0xFFFF;

ErrorMarker IllegalState(const char* message)
{
	return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, message, {});
}

ErrorMarker IllegalArgument(const char* message)
{
	return MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, message, {});
}

ErrorMarker OutOfMemory()
{
	return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
}

} // namespace

ErrorMarker BinaryWriter::Start(const OutputStreamRef& stream)
{
	_stream = stream;
	if (OutputStreamInterface* target = _stream.Get())
		target->DisableBuffering();
	// The counter and the map restart together: type numbers are handed out from the counter, and
	// an entry left in the map would keep a number from the earlier document.
	_typeCount = 0;
	_state._types.Reset();
	_referenceCount = 0;
	_fill = 0;
	// The buffer gets its full size once. The put methods write at _fill without growing it, so
	// they need Start to have succeeded.
	if (!_buffer.Resize(BUFFER_SIZE))
		return OutOfMemory();
	memset(_buffer.GetFirst(), 0, size_t(BUFFER_SIZE));
	return nullptr;
}

ErrorMarker BinaryWriter::FlushBuffer()
{
	if (_fill == 0)
		return nullptr;
	// _fill goes back to 0 only after the stream took the bytes; after a failure they are still in
	// the buffer.
	if (const ErrorMarker error = WriteToStream(_stream, _buffer.GetFirst(), _fill))
		return error;
	_fill = 0;
	return nullptr;
}

ErrorMarker BinaryWriter::PutByte(UInt8 byte)
{
	// A full buffer is written when the next byte arrives, not when the last free place is taken.
	if (_fill >= BUFFER_SIZE)
		if (const ErrorMarker error = FlushBuffer())
			return error;
	_buffer[_fill++] = byte;
	return nullptr;
}

ErrorMarker BinaryWriter::PutBlock(const void* bytes, Int count)
{
	// With 16000 bytes held, a block of 500 would reach 16500, over 16384: the buffer is flushed
	// and the block starts at 0. A block of 20000 also flushes first, which keeps the byte order,
	// and then goes straight to the stream.
	if (_fill + count > BUFFER_SIZE)
	{
		if (const ErrorMarker error = FlushBuffer())
			return error;
		if (count > BUFFER_SIZE)
			return WriteToStream(_stream, bytes, count);
	}
	// An empty block skips memcpy, so `bytes` may be null when `count` is 0.
	if (count > 0)
		memcpy(_buffer.GetFirst() + _fill, bytes, size_t(count));
	_fill += count;
	return nullptr;
}

Result<MemberDescription*> BinaryWriter::RegisterType(const DescriptionKey& key)
{
	if (DescriptionMap::Node* known = _state._types.Find(key))
		return {nullptr, &known->GetValue()};
	// Tested before the insertion, so a refused key leaves no entry behind. The highest number
	// given is 65534.
	if (_typeCount == MAX_TYPES)
		return {IllegalArgument("Too many datatypes used"), nullptr};
	Bool created = false;
	const DescriptionMap::InsertResult added = _state._types.FindOrInsert(key, created);
	if (added._error)
		return {added._error, nullptr};
	MemberDescription& description = added._node->GetValue();
	// Numbers follow the order of first registration. The address returned below is kept in member
	// entries, so it must stay valid while further types are added.
	description._typeNumber = _typeCount++;
	return {nullptr, &description};
}

ErrorMarker BinaryWriter::DescribeType(MemberDescription& description, const DataType* type)
{
	if (const ErrorMarker error = WriteTypeIdText(type->GetId()))
		return error;
	// Raw values have no members: the character types, which refuse a
	// DescribeIO, are stored as their bytes all the same.
	MemberEntry raw{};
	// `raw` is a throwaway entry, filled only to learn whether the type has a raw size. If it has,
	// no members are added here and the table that follows is just a count.
	SetMemberDataType(raw, type);
	if (raw._rawSize > 0)
		description._described = true;
	else if (const ErrorMarker error = DescribeValueType(description, type, static_cast<DataSerializer*>(_self), _state._desc))
		return error;
	return WriteMemberTable(description);
}

ErrorMarker BinaryWriter::WriteMemberTable(MemberDescription& description)
{
	// The limit applies to all members, including those the table leaves out.
	if (description._members.GetCount() >= MAX_MEMBERS)
		return IllegalArgument("Too many members registered per structure");
	// The count stands ahead of the entries and may have left the buffer by the time they are
	// written, so it is taken in a pass of its own. Both loops must skip by the same flags, or the
	// count would not match the entries.
	UInt16 stored = 0;
	for (const MemberEntry& entry : description._members)
		if (!(entry._flags & (DESCRIBEFLAGS::IGNORED | DESCRIBEFLAGS::NOT_WRITTEN)))
			++stored;
	if (const ErrorMarker error = Put(stored))
		return error;
	for (MemberEntry& entry : description._members)
	{
		const UInt32 flags = entry._flags;
		if (flags & (DESCRIBEFLAGS::IGNORED | DESCRIBEFLAGS::NOT_WRITTEN))
			continue;
		// The flags come first because they decide which fields follow. A plain member has flags,
		// name and type number; an IF adds mask and value before the name; an ELSE has flags, mask
		// and value; an END has its flags alone.
		if (const ErrorMarker error = Put(UInt32(flags & ~UNSTORED_FLAGS)))
			return error;
		if (flags & (DESCRIBEFLAGS::IF | DESCRIBEFLAGS::ELSE))
		{
			if (const ErrorMarker error = Put(UInt(entry._conditionMask)))
				return error;
			if (const ErrorMarker error = Put(UInt(entry._conditionValue)))
				return error;
		}
		if (flags & (DESCRIBEFLAGS::ELSE | DESCRIBEFLAGS::END))
			continue;
		if (const ErrorMarker error = WriteCountedText(entry._name, Int(strlen(entry._name))))
			return error;
		// For these members the table gives no type number, as the type is not fixed by the
		// structure.
		if (flags & (DESCRIBEFLAGS::DATATYPE | DESCRIBEFLAGS::DYNAMIC_TYPE))
			continue;
		// This only reserves a number. The member type's own id text and table are not written
		// here, so a type that contains itself does not recurse.
		const Result<MemberDescription*> registered = RegisterType({entry._type, nullptr});
		if (registered._error)
			return registered._error;
		entry._description = registered._value;
		if (const ErrorMarker error = Put(registered._value->_typeNumber))
			return error;
	}
	return nullptr;
}

namespace
{

constexpr char ENCODER_SUFFIX[] = ".enc";
constexpr char DECODER_SUFFIX[] = ".dec";
// One length serves both suffixes, so a decoder id is as long as its encoder id and fits the same
// buffer.
constexpr Int SUFFIX_LENGTH = 4;

// The conversion the option names, made for the body, and the id of its
// decoder for the header. An option that names no encoder is no option:
// its text would name a decoder for a body it never converted. A
// conversion that cannot be made leaves the body plain.
ErrorMarker FindCompression(void* options, Id& decoderId, void*& conversion)
{
	conversion = nullptr;
	const Id option = ReadIdOption(options, COMPRESSION_OPTION);
	const Int length = option.GetLength();
	// The length test has to come first: with a shorter id the pointer would lie before the text.
	if (length < SUFFIX_LENGTH || memcmp(option.GetCString() + length - SUFFIX_LENGTH, ENCODER_SUFFIX, SUFFIX_LENGTH) != 0)
		return nullptr;
	char text[Id::MAX_LENGTH + 1];
	memcpy(text, option.GetCString(), size_t(length - SUFFIX_LENGTH));
	// For "abc.enc" the three characters "abc" are copied before this, and ".dec" lands at index
	// 3. The extra byte copied is the terminating zero.
	memcpy(text + length - SUFFIX_LENGTH, DECODER_SUFFIX, SUFFIX_LENGTH + 1);
	if (!decoderId.Init(text, true))
		return OutOfMemory();
	const Result<void*> made = CreateStreamConversion(option, nullptr);
	if (made._error || !made._value)
	{
		// The header is written from this id, so it must be empty again when the body stays plain.
		decoderId.Reset();
		return nullptr;
	}
	// The reference passes to the caller, who has to release it.
	conversion = made._value;
	return nullptr;
}

} // namespace

// The caller's stream goes behind the conversion's encoding stream.
ErrorMarker BinaryWriter::StartConversion(void* conversion)
{
	if (!_stream)
		return PrivateGetNullReturnError(0);
	const Result<void*> wrapped = CallObjectFunction<StreamConversionMethods::WrapMethod, Result<void*>>(conversion,
		streamConversionInterfaceDeclaration, StreamConversionMethods::OUTPUT_STREAM_FROM_OUTPUT_STREAM,
		Result<void*>{PrivateGetNullReturnError(0), nullptr}, static_cast<void*>(_stream.Get()));
	if (wrapped._error)
		return wrapped._error;
	// The move empties _stream first, because the next line stores a raw pointer in its slot: the
	// new stream's reference is taken over without being counted again. Until here a failure
	// leaves _stream as it was.
	_baseStream = static_cast<OutputStreamRef&&>(_stream);
	*_stream.GetSlot() = static_cast<OutputStreamInterface*>(wrapped._value);
	return nullptr;
}

ErrorMarker BinaryWriter::WriteDocument(const Id& identifier, const ConstDataPtr& value)
{
	// The type count doubles as the mark of a document already begun; Start sets it back to 0.
	if (_typeCount != 0)
		return IllegalState("Only one Write allowed at the top level");
	Id decoderId;
	void* conversion = nullptr;
	// The writer object is its own option dictionary, so _self is passed as the options.
	if (const ErrorMarker error = FindCompression(_self, decoderId, conversion))
		return error;
	// The header goes to the caller's stream directly, before any conversion is put in front, so a
	// reader can find the decoder's name in plain bytes. The error is held rather than returned,
	// so that the conversion is released on this path too.
	ErrorMarker error = WriteBinaryHeader(_stream, identifier, decoderId);
	if (conversion)
	{
		if (!error)
			error = StartConversion(conversion);
		ReleaseObjectRef(conversion);
	}
	if (error)
		return error;
	// The root goes first; contents delayed while it is written follow, and may delay more.
	if (const ErrorMarker written = WriteTypeElement(value._type, value._value))
		return written;
	return WriteDelayedItems();
}

ErrorMarker BinaryWriter::CloseOutput()
{
	if (_stream)
	{
		// Buffered bytes must reach the stream before it closes. With a conversion, _stream is the
		// encoding stream and closes before the caller's stream, which still has to accept
		// whatever the encoder writes at its end.
		if (const ErrorMarker error = FlushBuffer())
			return error;
		if (const ErrorMarker error = _stream.Get()->Close())
			return error;
		if (OutputStreamInterface* base = _baseStream.Get())
			if (const ErrorMarker error = base->Close())
				return error;
	}
	// Reached without a stream as well. The type count stays, so closing does not make the writer
	// ready for another document; that takes a new Start.
	_references.Reset();
	_delayedSingles.Reset();
	_delayedItems = BaseArray<DelayedItem>();
	// This is an index into _delayedItems and goes back to 0 with the emptied array.
	_nextDelayed = 0;
	return nullptr;
}

BinaryWriter* FindBinaryWriter(const void* object)
{
	return TryFindComponentData<BinaryWriter>(object, &binaryWriterComponent);
}

namespace
{

BinaryWriter* WriterOf(void* data)
{
	return static_cast<BinaryWriter*>(data);
}

ErrorMarker WriteDocument(void* data, const Id& identifier, const ConstDataPtr& value)
{
	return WriterOf(data)->WriteDocument(identifier, value);
}

ErrorMarker CloseOutput(void* data)
{
	return WriterOf(data)->CloseOutput();
}

ErrorMarker WriteData(void*, const void*, Int, Int)
{
	// Raw data is refused with a not-implemented error; content enters through WriteDocument.
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::FUNCTION_NOT_IMPLEMENTED);
}

// Buffered bytes stay until the output is closed.
ErrorMarker Flush(void*)
{
	return nullptr;
}

void Construct(void* data)
{
	new (data) BinaryWriter();
}

void Destruct(void* data)
{
	WriterOf(data)->~BinaryWriter();
}

const MethodSlot writerMethods[] = {AsMethodSlot(&WriteDocument)};
// The order is the slot order of the base writer interface: close, write data, flush.
const MethodSlot baseWriterMethods[] = {AsMethodSlot(&CloseOutput), AsMethodSlot(&WriteData), AsMethodSlot(&Flush)};

const ComponentMethods blocks[] = {
	{&dataSerializeInterfaceDeclaration, SerializerSlots<BinaryWriter>::methods, Int(std::size(SerializerSlots<BinaryWriter>::methods))},
	{&dataSerializeWriterInterfaceDeclaration, writerMethods, Int(std::size(writerMethods))},
	{&dataFormatBaseWriterInterfaceDeclaration, baseWriterMethods, Int(std::size(baseWriterMethods))},
};
const ObjectInterfaceDeclaration* const interfaces[] = {&dataFormatWriterInterfaceDeclaration};

constinit FormatClass writerClass{};

ErrorMarker StartWriter(void* object, const void* stream)
{
	// The untyped pointer is the OutputStreamRef whose address CreateWriter passes, and both ends
	// must agree on that type. Start copies the reference, so the original is needed only during
	// this call.
	return FindBinaryWriter(object)->Start(*static_cast<const OutputStreamRef*>(stream));
}

// The factory: a new writer on the stream, or the error with nothing left.
Result<void*>& CreateWriter(Result<void*>& out, const DelegateBase*, const FactoryObject*, const OutputStreamRef& stream)
{
	out = NewFormatObject(dataFormatWriterBinaryClass.GetObject(), &StartWriter, &stream);
	return out;
}

// The writer class starts after its superclasses, the entry after the factory class.
constexpr UsedEntity USED_ENTITIES[] = {
	{false, DATA_DICTIONARY_OBJECT_CLASS_ID, "tarvo/datadictionaryobject"},
	{false, "tarvo.DataSerializeWriterClass", "tarvo/dataserialize"},
	{false, FACTORY_CLASS_ID, "tarvo/factory"},
};
// Sized from USED_ENTITIES, so a new entry there gets its reference without a change here.
constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
const bool registered = [] {
	ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);
	const ComponentSteps steps{&Construct, &Destruct, nullptr, nullptr, &CopyNotImplemented<&binaryWriterComponent>};
	// The component is defined before the class that takes its address, and the block count is
	// passed because this component implements three interfaces.
	DefineKernelComponent(binaryWriterComponent, BINARY_WRITER_CLASS_ID, &PRIVATE_TARVO_UNIT, steps, Int(sizeof(BinaryWriter)),
		Int(alignof(BinaryWriter)), interfaces, blocks, Int(std::size(blocks)));
	DefineFormatClass(writerClass, BINARY_WRITER_CLASS_ID, &binaryWriterComponent, "tarvo.DataSerializeWriterClass", DATA_FORMAT_WRITER_FACTORIES,
		"binary", reinterpret_cast<void*>(&CreateWriter), &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH, TARVO_SOURCE_LOCATION);
	return true;
}();

} // namespace

} // namespace tarvo
