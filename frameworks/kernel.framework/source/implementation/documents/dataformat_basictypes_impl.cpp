// The 32-bit character readers and writers of "tarvo/dataformat_basictypes.h":
// over a stream kept in the object's own dictionary, and over a String; each
// on "tarvo.DataDictionaryObjectClass", with the six factories.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <new>
#include <utility>

#include "implementation/documents/dataformatslots.h"
#include "implementation/documents/formatfactoryentry.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/io/iofactoryobject.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/objectmodel/factory_impl.h"
#include "implementation/usedentities.h"
#include "tarvo/baseref.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/dataformat_basictypes.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/parametrictype.h"
#include "tarvo/string.h"
#include "tarvo/stringfrontends.h"

// Moves 32-bit characters between a caller and either a stream or a String. A factory's Create
// makes an object of one of four classes and runs a start step on the argument. The stream classes
// keep their stream in the object's dictionary and fetch it again at each call, while the string
// classes keep text and position in their component data. The string writer's result is read
// through the dictionary's data method under the result key. The initializer of `registered` fills
// in the components, classes and factories, which start out empty.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// The one character size accepted: the read and write methods refuse any other dataSize before
// they touch their stream or text.
constexpr Int CHAR_SIZE = Int(sizeof(Utf32Char));
constexpr Int MAX_CHAR_COUNT = INT64_MAX / CHAR_SIZE;

using Dictionary = DataDictionaryObjectMethods;

// The longest Int64, -9223372036854775808, takes 20 characters and a terminator, so 24 are enough.
ErrorMarker InvalidDataSize(Int dataSize)
{
	char text[24];
	snprintf(text, sizeof(text), "%" PRId64, dataSize);
	return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "invalid dataSize: @", {text});
}

// The bytes of count characters, or 0 for none; a count whose bytes do not
// fit an Int is refused before it can reach a stream.
Result<Int> CharBytes(Int count)
{
	// A negative count is treated as zero, not as an error.
	if (count <= 0)
		return {nullptr, 0};
	if (count > MAX_CHAR_COUNT)
	{
		char text[24];
		snprintf(text, sizeof(text), "%" PRId64, count);
		return {MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "invalid count: @", {text}), 0};
	}
	return {nullptr, count * CHAR_SIZE};
}

// The type under which both readers and writers store their stream. It names only the base
// interface, so it doesn't tell whether the stream can read or write.
const DataType* StreamReferenceType()
{
	return GetDeclaredDataType(baseStreamInterfaceDeclaration._interfaceType);
}

// The object's own dictionary holds the stream, so a client may replace it.
// The stream object, kept alive by `held`; null without one.
void* StoredStream(void* object, Data& held)
{
	const DataType* keyType = GetDeclaredType(internedIdDataType);
	const DataType* streamType = StreamReferenceType();
	if (!keyType || !streamType)
		return nullptr;
	// The same result is passed twice: first in the place where StoreStream gives its null-return
	// error, then as the method's own out argument.
	Result<Data> found{nullptr, Data()};
	CallObjectFunction<Dictionary::GetDataMethod, Result<Data>&>(object, dataDictionaryObjectInterfaceDeclaration, Dictionary::GET_DATA, found,
		found, ConstDataPtr{keyType, &dataFormatStreamKey});
	// An error of the dictionary counts as having no stream; the callers only see null.
	if (found._error)
		return nullptr;
	// Has to happen before the slot is taken, because the slot points into `held`. The caller must
	// keep `held` for as long as it uses the stream.
	held = std::move(found._value);
	void* const* slot = static_cast<void* const*>(held.GetTypedPtr(streamType));
	return slot ? *slot : nullptr;
}

// Stores the stream (null: an empty reference) under the stream key.
ErrorMarker StoreStream(void* object, void* stream)
{
	// Used to put a stream in at the start and, with null, to clear it on close.
	const DataType* keyType = GetDeclaredType(internedIdDataType);
	const DataType* streamType = StreamReferenceType();
	if (!keyType || !streamType)
		return PrivateGetNullReturnError(0);
	Data key;
	if (const ErrorMarker error = key.Set(keyType, &dataFormatStreamKey))
		return error;
	Data value;
	if (const ErrorMarker error = value.Set(streamType, &stream))
		return error;
	return CallObjectFunction<Dictionary::SetDataMethod, ErrorMarker>(object, dataDictionaryObjectInterfaceDeclaration, Dictionary::SET_DATA,
		PrivateGetNullReturnError(0), key, std::move(value));
}

// The stored stream when it implements the interface, else null.
void* StoredStreamOf(void* object, const ObjectInterfaceDeclaration& interface, Data& held)
{
	// Asked at each call because the entry may have been replaced since the last one, and the
	// callers cast the result to the very interface tested here.
	void* stream = StoredStream(object, held);
	return stream && FindInterfaceBlock(stream, interface) ? stream : nullptr;
}

// Stream reader and writer ---------------------------------------------------------

struct StreamCharsData
{
	// The object whose dictionary holds the stream; the component has no other state.
	void* _self;
};

void* SelfOf(void* data)
{
	return static_cast<StreamCharsData*>(data)->_self;
}

Result<Int> ReadStreamChars(void* data, void* destination, Int dataSize, Int count)
{
	// Checked first, since the byte count below is computed with CHAR_SIZE and not with the
	// dataSize passed in.
	if (dataSize != CHAR_SIZE)
		return {InvalidDataSize(dataSize), 0};
	Data held;
	auto* stream = static_cast<InputStreamInterface*>(StoredStreamOf(SelfOf(data), inputStreamInterfaceDeclaration, held));
	if (!stream)
		return {PrivateGetNullReturnError(0), 0};
	const Result<Int> wanted = CharBytes(count);
	// Returns either the error or a plain 0. A count of zero therefore succeeds, but only after a
	// stream was found.
	if (wanted._error || wanted._value == 0)
		return wanted;
	// Pipes return short counts mid-stream: read on while characters are
	// missing, so that no byte is lost; only the end leaves a part.
	const Result<Int> got = stream->ReadUntilFull(destination, wanted._value);
	if (got._error)
		return {got._error, 0};
	// Only whole characters are counted. If 10 are wanted (40 bytes) and the stream ends after 26,
	// the result is 26 / 4 = 6, and the last 2 bytes are left out of it.
	return {nullptr, got._value / CHAR_SIZE};
}

// The base interface is enough to close, so no input interface is asked for. Without a stream this
// is an error, so a second close fails.
ErrorMarker CloseStreamInput(void* data)
{
	void* self = SelfOf(data);
	Data held;
	auto* stream = static_cast<BaseStreamInterface*>(StoredStream(self, held));
	if (!stream)
		return PrivateGetNullReturnError(0);
	// If closing fails the stream stays in the dictionary, and a later close can try again.
	if (const ErrorMarker error = stream->Close())
		return error;
	// The empty reference makes later reads end with the null-return error.
	return StoreStream(self, nullptr);
}

ErrorMarker WriteStreamChars(void* data, const void* source, Int dataSize, Int count)
{
	if (dataSize != CHAR_SIZE)
		return InvalidDataSize(dataSize);
	Data held;
	auto* stream = static_cast<OutputStreamInterface*>(StoredStreamOf(SelfOf(data), outputStreamInterfaceDeclaration, held));
	if (!stream)
		return PrivateGetNullReturnError(0);
	const Result<Int> bytes = CharBytes(count);
	// Covers both the refused count and an empty write, whose error is null.
	if (bytes._error || bytes._value == 0)
		return bytes._error;
	return stream->Write(source, bytes._value);
}

ErrorMarker FlushStream(void* data)
{
	Data held;
	auto* stream = static_cast<OutputStreamInterface*>(StoredStreamOf(SelfOf(data), outputStreamInterfaceDeclaration, held));
	return stream ? stream->Flush() : PrivateGetNullReturnError(0);
}

// Differs from the reader: with no output stream there is nothing to close and the call still
// succeeds, so closing twice is allowed.
ErrorMarker CloseStreamOutput(void* data)
{
	void* self = SelfOf(data);
	Data held;
	if (auto* stream = static_cast<BaseStreamInterface*>(StoredStreamOf(self, outputStreamInterfaceDeclaration, held)))
		if (const ErrorMarker error = stream->Close())
			return error;
	return StoreStream(self, nullptr);
}

// A stream the client left open is closed with the object.
void FreeStreamReader(void* data)
{
	// Nobody can receive an error at this point. The one for a stream closed earlier is expected
	// and dropped as well.
	static_cast<void>(CloseStreamInput(data));
}

void FreeStreamWriter(void* data)
{
	static_cast<void>(CloseStreamOutput(data));
}

// Constructs in memory the caller provides, which must have the size and alignment given in the
// registration.
void ConstructStreamChars(void* data)
{
	new (data) StreamCharsData{nullptr};
}

// String reader and writer ---------------------------------------------------------

struct StringCharsData
{
	// Needed by the string writer to reach the dictionary method it overrides.
	void* _self;
	// Null: no text.
	String* _text;
	// Index of the next character to read; DropText sets it back to 0 together with the text.
	Int _position;
};

StringCharsData* StringDataOf(void* data)
{
	return static_cast<StringCharsData*>(data);
}

// Clears the pointer before it releases the reference, so a repeated call finds null and releases
// nothing. The string reader relies on this, since its destruct and free steps both end here.
void DropText(StringCharsData* data)
{
	if (String* text = std::exchange(data->_text, nullptr))
		ReleaseStringRef(text);
	data->_position = 0;
}

Result<Int> ReadStringChars(void* data, void* destination, Int dataSize, Int count)
{
	if (dataSize != CHAR_SIZE)
		return {InvalidDataSize(dataSize), 0};
	StringCharsData* self = StringDataOf(data);
	auto* chars = static_cast<Utf32Char*>(destination);
	Int i = 0;
	// A text of 5 characters read 4 at a time gives 4, then 1, then 0. A missing text, as after a
	// close, also gives 0 and no error.
	while (i < count && self->_text && self->_position < stringInterfaceTable.GetLength(self->_text))
		chars[i++] = stringInterfaceTable.GetChar(self->_text, self->_position++);
	return {nullptr, i};
}

ErrorMarker CloseStringInput(void* data)
{
	DropText(StringDataOf(data));
	return nullptr;
}

// Each character is appended to a text of the writer's own, so a text
// handed out never changes; a failed append loses the whole text.
ErrorMarker WriteStringChars(void* data, const void* source, Int dataSize, Int count)
{
	if (dataSize != CHAR_SIZE)
		return InvalidDataSize(dataSize);
	StringCharsData* self = StringDataOf(data);
	const auto* chars = static_cast<const Utf32Char*>(source);
	for (Int i = 0; i < count; ++i)
	{
		// Takes the address of _text because the call may put another String there, as it must
		// when GetWriterData has handed the current one out.
		String* writable = MakeStringWritable(&self->_text, true);
		if (!writable || !stringInterfaceTable.AppendChars(writable, chars + i, 1))
		{
			DropText(self);
			return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
		}
	}
	return nullptr;
}

// Stands for both close and flush of the string writer. Close leaves the text alone, so the result
// can still be fetched afterwards.
ErrorMarker Succeed(void*)
{
	return nullptr;
}

void ConstructStringChars(void* data)
{
	new (data) StringCharsData{nullptr, nullptr, 0};
}

void DestructStringChars(void* data)
{
	DropText(StringDataOf(data));
}

// Registration ----------------------------------------------------------------------

constinit ComponentDefinition streamReaderComponent{};
// Constant initialisation gives these objects their addresses and empty state before any dynamic
// initialiser runs; `registered` fills them in.
constinit ComponentDefinition streamWriterComponent{};
constinit ComponentDefinition stringReaderComponent{};
constinit ComponentDefinition stringWriterComponent{};

// The result text by identity of its interned key; any other key is the dictionary's.
Result<Data>& GetWriterData(void* data, Result<Data>& out, const ConstDataPtr& key)
{
	StringCharsData* self = StringDataOf(data);
	const DataType* keyType = GetDeclaredType(internedIdDataType);
	// The type is compared before the value is cast, as a key of another type must not be read as
	// an InternedId. Comparing entries is enough because equal interned ids share one.
	if (keyType && key._type == keyType && key._value &&
		static_cast<const InternedId*>(key._value)->_entry == dataFormatResultStringKey._entry)
	{
		// A writer that has received nothing yields the default string and not an error.
		const String* text = self->_text ? self->_text : GetDefaultString();
		out._value.Reset();
		out._error = out._value.Set(GetStringValueType(), &text);
		return out;
	}
	// Searches from the writer's own component, so that the method found is the one it overrides
	// and not GetWriterData again.
	const MethodEntry* inherited = InheritedMethod(self->_self, stringWriterComponent, dataDictionaryObjectInterfaceDeclaration, Dictionary::GET_DATA);
	if (!inherited)
	{
		out._value.Reset();
		out._error = PrivateGetNullReturnError(0);
		return out;
	}
	// The inherited function expects its own part of the object, so the offset stored with the
	// method is added to the object's address.
	return reinterpret_cast<Dictionary::GetDataMethod>(inherited->_function)(static_cast<char*>(self->_self) + inherited->_offset, out, key);
}

// The order is part of the contract, as slots are found by position: close comes first, then the
// transfer, and for writers flush last.
const MethodSlot streamReaderMethods[] = {AsMethodSlot(&CloseStreamInput), AsMethodSlot(&ReadStreamChars)};
const MethodSlot streamWriterMethods[] = {AsMethodSlot(&CloseStreamOutput), AsMethodSlot(&WriteStreamChars), AsMethodSlot(&FlushStream)};
const MethodSlot stringReaderMethods[] = {AsMethodSlot(&CloseStringInput), AsMethodSlot(&ReadStringChars)};
const MethodSlot stringWriterMethods[] = {AsMethodSlot(&Succeed), AsMethodSlot(&WriteStringChars), AsMethodSlot(&Succeed)};
// Only the position of the data getter is filled; the other five stay null.
const MethodSlot stringWriterDictionaryMethods[] = {nullptr, AsMethodSlot(&GetWriterData), nullptr, nullptr, nullptr, nullptr};

const ComponentMethods streamReaderBlocks[] = {{&dataFormatBaseReaderInterfaceDeclaration, streamReaderMethods, Int(std::size(streamReaderMethods))}};
const ComponentMethods streamWriterBlocks[] = {{&dataFormatBaseWriterInterfaceDeclaration, streamWriterMethods, Int(std::size(streamWriterMethods))}};
const ComponentMethods stringReaderBlocks[] = {{&dataFormatBaseReaderInterfaceDeclaration, stringReaderMethods, Int(std::size(stringReaderMethods))}};
const ComponentMethods stringWriterBlocks[] = {
	{&dataDictionaryObjectInterfaceDeclaration, stringWriterDictionaryMethods, Int(std::size(stringWriterDictionaryMethods))},
	{&dataFormatBaseWriterInterfaceDeclaration, stringWriterMethods, Int(std::size(stringWriterMethods))},
};
const ObjectInterfaceDeclaration* const readerInterfaces[] = {&dataFormatBaseReaderInterfaceDeclaration};
const ObjectInterfaceDeclaration* const writerInterfaces[] = {&dataFormatBaseWriterInterfaceDeclaration};

constinit ClassDefinition streamReaderClass{};
constinit ClassDefinition streamWriterClass{};
constinit ClassDefinition stringReaderClass{};
constinit ClassDefinition stringWriterClass{};
// Common superclass of all four classes, which brings the dictionary the stream is stored in.
constinit ObjectDeclaration dictionarySuperclass{};

// Initialisation steps of the factories ----------------------------------------------

ErrorMarker StartOnStream(void* object, const void* stream)
{
	// A null stream is accepted and stored as an empty reference, so the failure shows at the
	// first read or write and not at creation.
	return StoreStream(object, const_cast<void*>(stream));
}

// The Url's stream, opened with flags 0; its error ends the start.
template <typename STREAM, Result<STREAM*> (Url::*OPEN)(OPENSTREAMFLAGS) const>
ErrorMarker StartOnUrl(void* object, const void* url)
{
	const Result<STREAM*> opened = (static_cast<const Url*>(url)->*OPEN)(OPENSTREAMFLAGS::NONE);
	if (opened._error)
		return opened._error;
	// Opening hands over a reference, which is released below whether or not storing worked; the
	// dictionary then keeps the stream with its own.
	const ErrorMarker error = StoreStream(object, opened._value);
	if (opened._value)
		ReleaseObjectInterfaceRef(opened._value);
	return error;
}

ErrorMarker StartOnString(void* object, const void* text)
{
	StringCharsData* data = TryFindComponentData<StringCharsData>(object, &stringReaderComponent);
	// Also resets the position, so reading begins at the first character of the new text.
	DropText(data);
	if (text)
	{
		// The data keeps a reference of its own, which DropText gives back. A null text is allowed
		// and reads as empty.
		AddReference(text);
		data->_text = static_cast<String*>(const_cast<void*>(text));
	}
	return nullptr;
}

ErrorMarker StartEmpty(void* object, const void*)
{
	DropText(TryFindComponentData<StringCharsData>(object, &stringWriterComponent));
	return nullptr;
}

// What a factory's argument hands to the start.
const void* StartArgument(const InputStreamRef& stream)
{
	return stream.Get();
}

const void* StartArgument(const OutputStreamRef& stream)
{
	return stream.Get();
}

const void* StartArgument(const Url& url)
{
	// Create takes the Url by reference, so this is the address of the caller's Url. It is used
	// during the start only and not kept.
	return &url;
}

const void* StartArgument(const String* text)
{
	return text;
}

// Chosen for the factory without arguments, whose parameter pack is empty; StartEmpty ignores the
// null.
const void* StartArgument()
{
	return nullptr;
}

// A factory's creation: a new object of the class, started on the argument.
template <ClassDefinition& CLASS, ErrorMarker (*START)(void*, const void*), typename... ARGS>
Result<void*>& Create(Result<void*>& out, const DelegateBase*, const FactoryObject*, ARGS... arguments)
{
	// The class pointer is read when an object is created, not when the factory is registered, so
	// DefineClass has had time to set it.
	out = NewFormatObject(CLASS._class, START, StartArgument(arguments...));
	return out;
}

FactoryObjectDefinition fromStreamFactory{};
FactoryObjectDefinition fromUrlFactory{};
FactoryObjectDefinition fromStringFactory{};
FactoryObjectDefinition toStreamFactory{};
FactoryObjectDefinition toUrlFactory{};
FactoryObjectDefinition toStringFactory{};

// The classes start after their superclass, the factories after the factory class.
constexpr UsedEntity USED_ENTITIES[] = {
	{true, "tarvo.FactoryFactory#1", "tarvo/factory"},
	{false, FACTORY_CLASS_ID, "tarvo/factory"},
};
// Sized from the table above, so an entry added there gets its reference without another change.
constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};

// One row of the table below: a component, the class built on it and up to two factories that
// create its objects.
struct Registration
{
	ComponentDefinition& _component;
	ClassDefinition& _class;
	const char* _id;
	ComponentSteps _steps;
	Int _size;
	Int _alignment;
	const ObjectInterfaceDeclaration* const* _interfaces;
	const ComponentMethods* _blocks;
	Int _blockCount;
	struct
	{
		// Null marks an unused place; the string classes have one factory each and leave the
		// second empty.
		FactoryObjectDefinition* _definition;
		const char* _id;
		void* _function;
	} _factories[2];
};

// Passing through the factory's own function type lets the compiler pick and check the Create
// instance; after the cast to void* a wrong signature would go unnoticed.
template <typename FACTORY>
void* FunctionOf(typename FACTORY::Function function)
{
	return reinterpret_cast<void*>(function);
}

// Runs once during static initialisation. The used entities and the superclass are registered
// before the loop, because each class defined there refers to the superclass.
const bool registered = [] {
	ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);
	RegisterModuleDeclarationByName(&dictionarySuperclass, EntityBase::KIND::OBJECT, DATA_DICTIONARY_OBJECT_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	// The free step differs by row: stream components close their stream in it, the string reader
	// drops its text, and the string writer has none and drops its text on destruct.
	const Registration registrations[] = {
		{streamReaderComponent, streamReaderClass, "net.tarvo.dataformatreader.unichar.stream.DataFormatReaderUniCharImpl",
			{&ConstructStreamChars, nullptr, nullptr, &FreeStreamReader, nullptr}, Int(sizeof(StreamCharsData)), Int(alignof(StreamCharsData)),
			readerInterfaces, streamReaderBlocks, Int(std::size(streamReaderBlocks)),
			{{&fromStreamFactory, "tarvo.DataFormatBaseReader.FromStream", FunctionOf<CharReaderFromStreamFactory>(&Create<streamReaderClass, &StartOnStream, const InputStreamRef&>)},
				{&fromUrlFactory, "tarvo.DataFormatBaseReader.FromUrl", FunctionOf<CharReaderFromUrlFactory>(&Create<streamReaderClass, &StartOnUrl<InputStreamInterface, &Url::OpenInputStream>, const Url&>)}}},
		{streamWriterComponent, streamWriterClass, "net.tarvo.dataformatwriter.unichar.stream.DataFormatWriterUniCharImpl",
			{&ConstructStreamChars, nullptr, nullptr, &FreeStreamWriter, nullptr}, Int(sizeof(StreamCharsData)), Int(alignof(StreamCharsData)),
			writerInterfaces, streamWriterBlocks, Int(std::size(streamWriterBlocks)),
			{{&toStreamFactory, "tarvo.DataFormatBaseWriter.ToStream", FunctionOf<CharWriterToStreamFactory>(&Create<streamWriterClass, &StartOnStream, const OutputStreamRef&>)},
				{&toUrlFactory, "tarvo.DataFormatBaseWriter.ToUrl", FunctionOf<CharWriterToUrlFactory>(&Create<streamWriterClass, &StartOnUrl<OutputStreamInterface, &Url::OpenOutputStream>, const Url&>)}}},
		{stringReaderComponent, stringReaderClass, "net.tarvo.dataformatreader.unichar.string.DataFormatReaderUniCharStringImpl",
			{&ConstructStringChars, &DestructStringChars, nullptr, &DestructStringChars, &CopyNotImplemented<&stringReaderComponent>},
			Int(sizeof(StringCharsData)), Int(alignof(StringCharsData)), readerInterfaces, stringReaderBlocks, Int(std::size(stringReaderBlocks)),
			{{&fromStringFactory, "tarvo.DataFormatBaseReader.FromString", FunctionOf<CharReaderFromStringFactory>(&Create<stringReaderClass, &StartOnString, const String*>)}, {}}},
		{stringWriterComponent, stringWriterClass, "net.tarvo.dataformatwriter.unichar.string.DataFormatWriterUniCharStringImpl",
			{&ConstructStringChars, &DestructStringChars, nullptr, nullptr, &CopyNotImplemented<&stringWriterComponent>},
			Int(sizeof(StringCharsData)), Int(alignof(StringCharsData)), writerInterfaces, stringWriterBlocks, Int(std::size(stringWriterBlocks)),
			{{&toStringFactory, "tarvo.DataFormatBaseWriter.ToString", FunctionOf<CharWriterToStringFactory>(&Create<stringWriterClass, &StartEmpty>)}, {}}},
	};
	for (const Registration& r : registrations)
	{
		// The component comes first because the class is defined on it, and the class before the
		// factories that create its objects.
		DefineKernelComponent(r._component, r._id, &PRIVATE_TARVO_UNIT, r._steps, r._size, r._alignment, r._interfaces, r._blocks, r._blockCount);
		DefineClass(r._class, r._id, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &r._component, &dictionarySuperclass);
		for (const auto& factory : r._factories)
			if (factory._definition)
				DefineFactoryObject(*factory._definition, factory._id, factory._function, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	}
	// The value has no meaning of its own; it gives the constant something to be initialised with,
	// which is what makes the registration run.
	return true;
}();

} // namespace

} // namespace tarvo
