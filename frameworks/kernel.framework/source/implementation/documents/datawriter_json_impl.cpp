// "tarvo.DataFormatWriterJsonClass" and "tarvo.DataFormatWriterXmlClass" with
// their factories, the entries "json" and "xml" of
// "tarvo.DataFormatWriterFactories": creation on a stream, the document,
// element writes and the closing of the output.
#include "implementation/documents/datawriter_json_impl.h"

#include <cstring>
#include <iterator>
#include <new>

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
#include "tarvo/data.h"
#include "tarvo/datadictionary.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/dataformat_binary.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/factory.h"
#include "tarvo/parametrictype.h"
#include "tarvo/streamconversion.h"

// Implements two document writer classes over one component data type, TextWriter, which differ in
// the XML flag given at construction. A factory entry creates the object and runs Start, which
// builds the text encoder and its character writer on the stream. WriteDocument may then succeed
// at most once, and CloseOutput ends the output. In between, element writes become lines gathered
// in _lines, and FlushLines hands them to the character writer in batches. The component blocks
// forward interface calls to the TextWriter in the object, and a static initializer registers both
// classes.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{


// One writer class of the two: its component, class and factory entry.
constinit ComponentDefinition jsonWriterComponent{};
constinit ComponentDefinition xmlWriterComponent{};
constinit FormatClass jsonRegistration{};
constinit FormatClass xmlRegistration{};

constexpr UInt32 UTF8_ENCODING = 1;
// Characters of lines handed over together.
constexpr Int LINE_BATCH = 16384;
// The XML comment opened here stays open: WriteContent appends the identification and then "--" in
// the same line.
constexpr char XML_DECLARATION[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--identification=";

ErrorMarker OutOfMemory()
{
	return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
}

// Written unescaped in both formats, an identification must neither end
// the JSON string nor the XML comment, nor hold blanks the XML reader drops.
Bool IsWritableIdentification(const Id& identification)
{
	// The pointer is read only inside the loop, so an empty identification is accepted without
	// touching it.
	const Char* text = identification.GetCString();
	const Int length = identification.GetLength();
	for (Int i = 0; i < length; ++i)
	{
		// Where Char is signed, bytes from 0x80 up would compare as negative and fail the blank
		// test; the cast lets UTF-8 sequences through.
		const UChar c = UChar(text[i]);
		// A single '-' passes and a pair does not: "a-b" is accepted, while "a--b" is refused at i
		// = 1. The bound check on i + 1 keeps the look-ahead inside the text.
		if (c <= 0x20 || c == '"' || c == '\\' || c == '>' || (c == '-' && i + 1 < length && text[i + 1] == '-'))
			return false;
	}
	return true;
}

} // namespace

TextWriter::~TextWriter()
{
	if (_output)
		ReleaseObjectRef(_output);
	if (_encoder)
		ReleaseObjectRef(_encoder);
}

ErrorMarker TextWriter::Start(const OutputStreamRef& stream)
{
	DataDictionaryReference settings(dataDictionaryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION));
	if (!settings.Get())
		return OutOfMemory();
	const UInt32 encoding = UTF8_ENCODING;
	if (const ErrorMarker error = DataDictionary::SetUInt32(settings.Get(), utfTextEncodingKey, &encoding))
		return error;
	const Result<void*> made = CreateStreamConversion(Id("utftext.enc"), settings.Get());
	if (made._error)
		return made._error;
	// The call can report no error and still give no object, so null becomes an error of its own
	// before the encoder is used.
	if (!made._value)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR);
	// Stored before the next call can fail, so that the destructor releases the encoder on each
	// later error return.
	_encoder = made._value;
	_stream = stream;
	const Result<void*> writer = CallObjectFunction<StreamConversionMethods::WrapMethod, Result<void*>>(_encoder,
		streamConversionInterfaceDeclaration, StreamConversionMethods::WRITER_FROM_OUTPUT_STREAM,
		Result<void*>{PrivateGetNullReturnError(0), nullptr}, static_cast<void*>(_stream.Get()));
	if (writer._error)
		return writer._error;
	_output = writer._value;
	// Type descriptions and the reference count start afresh with the output.
	_state._types.Reset();
	_referenceCount = 0;
	return nullptr;
}

Result<MemberDescription*> TextWriter::FindDescription(const DescriptionKey& key)
{
	return FindOrAddDescription(_state._types, key);
}

ErrorMarker TextWriter::FlushLines()
{
	if (_lines.GetCount() == 0)
		return nullptr;
	// The element size is 4 bytes, one UTF-32 character, and the count is in characters, not
	// bytes.
	const ErrorMarker error = CallObjectFunction<DataFormatBaseWriterMethods::WriteDataMethod, ErrorMarker>(_output,
		dataFormatBaseWriterInterfaceDeclaration, DataFormatBaseWriterMethods::WRITE_DATA, PrivateGetNullReturnError(0),
		static_cast<const void*>(_lines.GetFirst()), Int(4), _lines.GetCount());
	// Cleared on failure too, so that the final flush in WriteDocument does not send a failed
	// batch again.
	_lines.Clear();
	return error;
}

ErrorMarker TextWriter::WriteLine(const LineBuffer& line)
{
	// The pending lines go out before the new one would overfill the batch: with 16000 characters
	// waiting, a line of 500 gives 16500 > 16384 and flushes first. A line longer than a whole
	// batch is still appended in one piece, so LINE_BATCH is a threshold and not a hard limit.
	if (_lines.GetCount() + line.GetCount() > LINE_BATCH)
		if (const ErrorMarker error = FlushLines())
			return error;
	if (!_lines.Append(line.GetFirst(), line.GetCount()))
		return OutOfMemory();
	return nullptr;
}

ErrorMarker TextWriter::WriteElement(const Char* name, const ElementValue& value)
{
	// The length of the new line is known only after the placement has made it, so this tests just
	// what is already waiting. The buffer may therefore exceed the batch by what one element adds.
	if (_lines.GetCount() >= LINE_BATCH)
		if (const ErrorMarker error = FlushLines())
			return error;
	return _placement.Place(name, value, _lines);
}

ErrorMarker TextWriter::WriteElement(const Char* name, const Char* asciiValue, Bool quoted)
{
	// The text is built in the shared _value buffer, so a value text prepared there earlier is
	// lost. The argument must not be null, because strlen reads it.
	_value.Clear();
	if (!_value.AppendUtf8(asciiValue, Int(strlen(asciiValue))))
		return OutOfMemory();
	return WriteElement(name, ElementValue{_value.GetFirst(), _value.GetCount(), quoted});
}

ErrorMarker TextWriter::WriteDocument(const Id& identification, const ConstDataPtr& value)
{
	if (_written)
		return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "Only one Write allowed at the top level", {});
	// This refusal comes before _written is set, so the caller can try again with another
	// identification.
	if (!IsWritableIdentification(identification))
		return MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "Identification @ cannot be written as JSON or XML",
			{identification.GetCString() ? identification.GetCString() : ""});
	// Set before the content is written: a write that fails midway also uses up the one allowed
	// document, as part of it may already be on the stream.
	_written = true;
	// What was written before an error stays written.
	const ErrorMarker error = WriteContent(identification, value);
	const ErrorMarker flushed = FlushLines();
	// The content error takes precedence; a flush error is reported only when the content itself
	// succeeded.
	return error ? error : flushed;
}

ErrorMarker TextWriter::WriteContent(const Id& identification, const ConstDataPtr& value)
{
	const Result<MemberDescription*> content = FindDescription({value._type, nullptr});
	if (content._error)
		return content._error;
	// The top-level value gets a made-up member entry, so that WriteValue handles it in the same
	// way as a member of an object.
	MemberEntry entry{};
	SetMemberDataType(entry, value._type);
	entry._description = content._value;
	_noReferences = ReadBoolOption(_self, NO_REFERENCES_OPTION);
	_sorted = ReadBoolOption(_self, SORTED_OPTION);
	const Char* id = identification.GetCString() ? identification.GetCString() : "";
	// The identification takes a different place in each format: XML carries it in the comment
	// ahead of the root element, JSON as the first quoted member inside the outer bracket.
	if (_xml)
	{
		_line.Clear();
		if (!_line.AppendAscii(XML_DECLARATION) || !_line.AppendUtf8(id, identification.GetLength()) || !_line.AppendAscii("--"))
			return OutOfMemory();
		if (const ErrorMarker error = WriteLine(_line))
			return error;
		if (const ErrorMarker error = WriteElement("root", "{"))
			return error;
	}
	else
	{
		if (const ErrorMarker error = WriteElement(nullptr, "{"))
			return error;
		if (const ErrorMarker error = WriteElement("identification", id, true))
			return error;
	}
	if (const ErrorMarker error = WriteValue(entry, value._value, "content"))
		return error;
	// Delayed sections are written before the outer bracket closes, so they stand beside "content"
	// inside the root.
	if (const ErrorMarker error = WriteDelayedSections())
		return error;
	if (const ErrorMarker error = WriteElement(nullptr, "}"))
		return error;
	_placement.LeaveDocument();
	return WriteElement(nullptr, "");
}

ErrorMarker TextWriter::CloseOutput()
{
	// The reference records and queued items hold addresses of the objects written, so they are
	// dropped here and do not outlast the output.
	_references.Reset();
	_delayedSingles.Reset();
	_delayedItems = BaseArray<DelayedItem>();
	_delayedPaths = BaseArray<const void*>();
	_nextDelayed = 0;
	ErrorMarker flushed = nullptr;
	if (void* output = _output)
	{
		// The flush has to come before the release below, which gives up the writer's reference to
		// the character writer.
		flushed = CallObjectFunction<DataFormatBaseWriterMethods::FlushMethod, ErrorMarker>(output, dataFormatBaseWriterInterfaceDeclaration,
			DataFormatBaseWriterMethods::FLUSH, PrivateGetNullReturnError(0));
		// Cleared before the release, so that neither the destructor nor a second CloseOutput
		// releases it again.
		_output = nullptr;
		ReleaseObjectRef(output);
	}
	// The stream is closed even when the flush failed.
	if (OutputStreamInterface* stream = _stream.Get())
		if (const ErrorMarker closed = stream->Close())
			return closed;
	return flushed;
}

TextWriter* FindTextWriter(const void* object)
{
	// Each class has its own component definition, and data is looked up by definition, so both
	// are tried in turn.
	if (TextWriter* writer = TryFindComponentData<TextWriter>(object, &jsonWriterComponent))
		return writer;
	return TryFindComponentData<TextWriter>(object, &xmlWriterComponent);
}

namespace
{

TextWriter* WriterOf(void* data)
{
	return static_cast<TextWriter*>(data);
}

ErrorMarker WriteDocument(void* data, const Id& identification, const ConstDataPtr& value)
{
	return WriterOf(data)->WriteDocument(identification, value);
}

ErrorMarker CloseOutput(void* data)
{
	return WriterOf(data)->CloseOutput();
}

// This is the raw data method of the document writer itself, which takes only whole documents. The
// WRITE_DATA call in FlushLines goes to a different object, _output.
ErrorMarker WriteData(void*, const void*, Int, Int)
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::FUNCTION_NOT_IMPLEMENTED);
}

// Every line went to the character writer already.
ErrorMarker Flush(void*)
{
	return nullptr;
}

// The construct step receives nothing but the storage, so the format is fixed by the template
// argument.
template <Bool XML>
void Construct(void* data)
{
	new (data) TextWriter(XML);
}

void Destruct(void* data)
{
	// Ends the TextWriter that Construct placed in the object's storage; the storage itself is not
	// freed here.
	WriterOf(data)->~TextWriter();
}

const MethodSlot writerMethods[] = {AsMethodSlot(&WriteDocument)};
// The slots carry no names, so their order has to match the method order of the interface.
const MethodSlot baseWriterMethods[] = {AsMethodSlot(&CloseOutput), AsMethodSlot(&WriteData), AsMethodSlot(&Flush)};

const ComponentMethods blocks[] = {
	{&dataSerializeInterfaceDeclaration, SerializerSlots<TextWriter>::writerMethods, Int(std::size(SerializerSlots<TextWriter>::writerMethods))},
	{&dataSerializeWriterInterfaceDeclaration, writerMethods, Int(std::size(writerMethods))},
	{&dataFormatBaseWriterInterfaceDeclaration, baseWriterMethods, Int(std::size(baseWriterMethods))},
};
const ObjectInterfaceDeclaration* const interfaces[] = {&dataFormatWriterInterfaceDeclaration};

ErrorMarker StartWriter(void* object, const void* stream)
{
	// The pointer must be the address of an OutputStreamRef, as NewWriter passes it; the void type
	// hides this from the compiler.
	return FindTextWriter(object)->Start(*static_cast<const OutputStreamRef*>(stream));
}

Result<void*> NewWriter(ObjectDeclaration& cls, const OutputStreamRef& stream)
{
	return NewFormatObject(cls.GetObject(), &StartWriter, &stream);
}

Result<void*>& CreateJsonWriter(Result<void*>& out, const DelegateBase*, const FactoryObject*, const OutputStreamRef& stream)
{
	out = NewWriter(dataFormatWriterJsonClass, stream);
	return out;
}

Result<void*>& CreateXmlWriter(Result<void*>& out, const DelegateBase*, const FactoryObject*, const OutputStreamRef& stream)
{
	out = NewWriter(dataFormatWriterXmlClass, stream);
	return out;
}


// The writer classes start after their superclasses, the entries after the factory class.
constexpr UsedEntity USED_ENTITIES[] = {
	{false, DATA_DICTIONARY_OBJECT_CLASS_ID, "tarvo/datadictionaryobject"},
	{false, "tarvo.DataSerializeWriterClass", "tarvo/dataserialize"},
	{false, FACTORY_CLASS_ID, "tarvo/factory"},
};
constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
const bool registered = [] {
	ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);
	// One row per class keeps all that differs between the two in one place. The create functions
	// lose their type in the cast to void*, so their signatures must stay the ones the factory
	// calls.
	const struct
	{
		FormatClass& _registration;
		ComponentDefinition& _component;
		const char* _id;
		const char* _format;
		ComponentDataStep _construct;
		ComponentCopyStep _copy;
		void* _create;
	} writers[] = {
		{jsonRegistration, jsonWriterComponent, JSON_WRITER_CLASS_ID, "json", &Construct<false>, &CopyNotImplemented<&jsonWriterComponent>,
			reinterpret_cast<void*>(&CreateJsonWriter)},
		{xmlRegistration, xmlWriterComponent, XML_WRITER_CLASS_ID, "xml", &Construct<true>, &CopyNotImplemented<&xmlWriterComponent>,
			reinterpret_cast<void*>(&CreateXmlWriter)},
	};
	for (const auto& writer : writers)
	{
		// The copy step is the not-implemented one, in line with the deleted copy constructor of
		// TextWriter.
		const ComponentSteps steps{writer._construct, &Destruct, nullptr, nullptr, writer._copy};
		// Size and alignment describe the storage in which Construct places the TextWriter.
		DefineKernelComponent(writer._component, writer._id, &PRIVATE_TARVO_UNIT, steps, Int(sizeof(TextWriter)), Int(alignof(TextWriter)),
			interfaces, blocks, Int(std::size(blocks)));
		DefineFormatClass(writer._registration, writer._id, &writer._component, "tarvo.DataSerializeWriterClass", DATA_FORMAT_WRITER_FACTORIES,
			writer._format, writer._create, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH, TARVO_SOURCE_LOCATION);
	}
	return true;
}();

} // namespace

} // namespace tarvo
