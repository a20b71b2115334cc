// The document file formats "tarvoDocumentBinary", "tarvoDocumentJson" and
// "tarvoDocumentXml", which recognise a document by its first bytes or
// characters, and their handlers, which open a Url of the form as a reader
// of the "binary", "json" or "xml" factory.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "implementation/documents/dataformatslots.h"
#include "implementation/documents/fileformatclasses.h"
#include "implementation/kernelmodule.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/dataformat_binary.h"
#include "tarvo/errorlocation.h"
#include "tarvo/factory.h"
#include "tarvo/inputstream.h"
#include "tarvo/iostreams.h"
#include "tarvo/streamconversion.h"
#include "tarvo/urlref.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// Formats --------------------------------------------------------------------------------

// FF and "TARVO", the start of every binary document; nothing after it is looked at.
Result<Bool> DetectBinary(void*, const UrlObject*, InputStreamInterface* stream)
{
	if (!stream)
		return {PrivateGetNullReturnError(0), false};
	constexpr UChar SIGNATURE[] = {0xFF, 'T', 'A', 'R', 'V', 'O'};
	UChar bytes[std::size(SIGNATURE)];
	if (ErrorMarker error = stream->ReadExactly(bytes, Int(std::size(bytes))))
		return {error, false};
	return {nullptr, std::equal(std::begin(bytes), std::end(bytes), std::begin(SIGNATURE))};
}

// At most `count` characters of the text at the stream's position, decoded
// as "utftext.dec" decodes it (a byte-order mark chooses the form and is not
// delivered); the rest of the buffer stays 0.
ErrorMarker ReadHead(InputStreamInterface* stream, UInt32* characters, Int count)
{
	if (!stream)
		return PrivateGetNullReturnError(0);
	const Result<void*> conversion = CreateStreamConversion(Id("utftext.dec"), nullptr);
	if (conversion._error)
		return conversion._error;
	const Result<void*> reader = CallObjectFunction<StreamConversionMethods::WrapMethod, Result<void*>>(conversion._value,
		streamConversionInterfaceDeclaration, StreamConversionMethods::READER_FROM_INPUT_STREAM, Result<void*>{PrivateGetNullReturnError(0), nullptr},
		static_cast<void*>(stream));
	ErrorMarker error = reader._error;
	if (!error)
	{
		error = CallObjectFunction<DataFormatBaseReaderMethods::ReadDataEOSMethod, Result<Int>>(reader._value, dataFormatBaseReaderInterfaceDeclaration,
			DataFormatBaseReaderMethods::READ_DATA_EOS, Result<Int>{PrivateGetNullReturnError(0), 0}, static_cast<void*>(characters),
			Int(sizeof(UInt32)), count)
					._error;
		ReleaseObjectRef(reader._value);
	}
	ReleaseObjectRef(conversion._value);
	return error;
}

template <Int N>
Bool Contains(const UInt32 (&characters)[N], const char* text, Int from, Int to)
{
	const auto matches = [](UInt32 character, char c) { return character == UInt32(UChar(c)); };
	const UInt32* end = characters + to;
	return std::search(characters + from, end, text, text + strlen(text), matches) != end;
}

// "{" first and "\"identification\":" within the first 50 characters, as the
// JSON writer begins every document; no white space is skipped.
Result<Bool> DetectJson(void*, const UrlObject*, InputStreamInterface* stream)
{
	UInt32 characters[50] = {};
	if (ErrorMarker error = ReadHead(stream, characters, Int(std::size(characters))))
		return {error, false};
	return {nullptr, characters[0] == '{' && Contains(characters, "\"identification\":", 0, Int(std::size(characters)))};
}

// "<?xml version=" at the start and "<!--identification=" within the first
// 100 characters, as the XML writer begins every document.
Result<Bool> DetectXml(void*, const UrlObject*, InputStreamInterface* stream)
{
	UInt32 characters[100] = {};
	if (ErrorMarker error = ReadHead(stream, characters, Int(std::size(characters))))
		return {error, false};
	constexpr char DECLARATION[] = "<?xml version=";
	const Bool declared = Contains(characters, DECLARATION, 0, Int(sizeof(DECLARATION)) - 1);
	return {nullptr, declared && Contains(characters, "<!--identification=", 0, Int(std::size(characters)))};
}

// Handlers ------------------------------------------------------------------------------

enum FORM : Int
{
	BINARY = 0,
	JSON = 1,
	XML = 2,
};

ObjectDeclaration& FormatOf(FORM form)
{
	ObjectDeclaration* const formats[] = {&documentBinaryFileFormat, &documentJsonFileFormat, &documentXmlFileFormat};
	return *formats[form];
}

ObjectDeclaration& ReaderFactoryOf(FORM form)
{
	ObjectDeclaration* const factories[] = {&binaryReaderFactory, &jsonReaderFactory, &xmlReaderFactory};
	return *factories[form];
}

template <FORM F>
void* GetFormat(void*)
{
	return NewFileFormatReference(FormatOf(F));
}

Result<const DataType*> GetReaderType(void*)
{
	return StrongReferenceTypeOf(dataFormatReaderInterfaceDeclaration);
}

// A reader of the form over the Url's content, opened anew from its start.
template <FORM F>
Result<void*> CreateReader(void*, const UrlObject* url)
{
	const Result<InputStreamInterface*> opened = Url(const_cast<UrlObject*>(url)).OpenInputStream(OPENSTREAMFLAGS::NONE);
	if (opened._error)
		return {opened._error, nullptr};
	InputStreamRef stream(opened._value);
	ReleaseObjectRef(opened._value);
	const auto* factory = static_cast<const FactoryObject*>(ReaderFactoryOf(F).GetObject());
	if (!factory)
		return {PrivateGetNullReturnError(0), nullptr};
	Result<void*> made{nullptr, nullptr};
	Factory<void*, const InputStreamRef&>::Create(made, factory, stream);
	return made;
}

Int32 GetDocumentPriority(void*)
{
	return DOCUMENT_HANDLER_PRIORITY;
}

FileFormatClass formats[3]{};
FileFormatClass handlers[3]{};

const bool defined = [] {
	DefineFileFormatClass(formats[BINARY], "net.tarvo.fileformat.doc.binary.FileFormatDocBinaryImpl", &DetectBinary, "tarvoDocumentBinary",
		&PRIVATE_TARVO_UNIT);
	DefineFileFormatClass(formats[JSON], "net.tarvo.fileformat.doc.json.FileFormatDocJsonImpl", &DetectJson, "tarvoDocumentJson", &PRIVATE_TARVO_UNIT);
	DefineFileFormatClass(formats[XML], "net.tarvo.fileformat.doc.xml.FileFormatDocXmlImpl", &DetectXml, "tarvoDocumentXml", &PRIVATE_TARVO_UNIT);
	DefineFileFormatHandlerClass(handlers[BINARY], "net.tarvo.fileformathandler.tarvodocument.binary.FileFormatHandlerTarvoDocumentBinaryImpl",
		&GetFormat<BINARY>, &GetReaderType, &CreateReader<BINARY>, &GetDocumentPriority, "tarvoDocumentBinaryHandler", &PRIVATE_TARVO_UNIT);
	DefineFileFormatHandlerClass(handlers[JSON], "net.tarvo.fileformathandler.tarvodocument.json.FileFormatHandlerTarvoDocumentJsonImpl",
		&GetFormat<JSON>, &GetReaderType, &CreateReader<JSON>, &GetDocumentPriority, "tarvoDocumentJsonHandler", &PRIVATE_TARVO_UNIT);
	DefineFileFormatHandlerClass(handlers[XML], "net.tarvo.fileformathandler.tarvodocument.xml.FileFormatHandlerTarvoDocumentXmlImpl",
		&GetFormat<XML>, &GetReaderType, &CreateReader<XML>, &GetDocumentPriority, "tarvoDocumentXmlHandler", &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

} // namespace tarvo
