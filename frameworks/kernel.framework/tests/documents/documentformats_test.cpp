// The document file formats: what their Detect recognises in the first bytes
// or characters, their registration, and the readers their handlers make.
#include <string>
#include <vector>

#include "binaryreaderfixture.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "tarvo/fileformat.h"
#include "tarvo/fileformat_handler.h"
#include "tarvo/testkit/temporaryfolder.h"
#include "tarvo/urlref.h"
#include "textwriterfixture.h"

namespace tarvo::documenttest::documentformatstest
{
namespace
{

// Follows three lookups, the registry, the entry and the object inside its value, and answers null
// as soon as one finds nothing. The value holds a pointer to the object, so its typed pointer is
// the address of a pointer and is read through once more. No reference is added, so callers must
// not release the result.
void* RegisteredIn(const char* registry, const char* entry)
{
	ExtensionPoint* point = FindExtensionPoint(Id(registry));
	const Data* value = point ? FindExtension(point, Id(entry)) : nullptr;
	void* const* object = value ? static_cast<void* const*>(value->GetTypedPtr(value->GetType())) : nullptr;
	return object ? *object : nullptr;
}

// The text in UTF-16 or UTF-32 of either byte order, after its byte-order mark.
std::string Encoded(const std::string& ascii, Int width, Bool bigEndian)
{
	std::string bytes;
	// The mark goes through the same function as the text, so it shows the byte order by itself:
	// in width 2 it becomes FF FE with the low byte first and FE FF with the high byte first.
	const UInt32 mark = 0xFEFF;
	// Writes one character as `width` bytes. Byte i takes bits from 8 * i upwards when the low
	// byte comes first, or from 8 * (width - 1 - i) when the high byte does. '{' (0x7B) in width 2
	// is 7B 00 or 00 7B.
	const auto put = [&](UInt32 c) {
		for (Int i = 0; i < width; ++i)
			bytes += char((c >> (8 * (bigEndian ? width - 1 - i : i))) & 0xFF);
	};
	put(mark);
	// The step through UChar keeps a char with its top bit set from being sign-extended into the
	// upper bytes.
	for (const char c : ascii)
		put(UInt32(UChar(c)));
	return bytes;
}

class DocumentFormatsTest : public BinaryReaderFixture
{
protected:
	// "true", "false" or "error " and the error's message.
	std::string Detect(const char* format, const std::string* bytes)
	{
		void* object = RegisteredIn(FILE_FORMATS, format);
		EXPECT_NE(object, nullptr) << format;
		// Declared before the stream because the stream keeps a plain pointer to it; locals are
		// destroyed in reverse order, so the record outlives the stream.
		InputRecord record;
		InputStreamRef stream;
		// Null bytes leave the reference empty, and Detect is then called with a null stream.
		if (bytes)
		{
			record._bytes = *bytes;
			stream = MakeInputStream(record);
		}
		const Result<Bool> detected = CallObjectFunction<FileFormatMethods::DetectMethod, Result<Bool>>(object, fileFormatInterfaceDeclaration,
			FileFormatMethods::DETECT, Result<Bool>{PrivateGetNullReturnError(3), false}, nullptr, stream.Get());
		// An error of the nullptr class is reduced to the word "nullptr", so the row without a
		// stream does not depend on its message text. The other errors keep their message.
		if (detected._error)
			return "error " + (IsErrorOf(detected._error, nullptrErrorInterfaceDeclaration) ? std::string("nullptr") : MessageOf(detected._error));
		return detected._value ? "true" : "false";
	}

	// Holds the copies of the fixtures that the handlers open through a Url.
	testkit::TemporaryFolder _folder;
};

TEST_F(DocumentFormatsTest, DetectLooksAtTheFirstBytesOrCharacters)
{
	const std::string json = "{\"identification\":\"x\",\"content\":5}";
	const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!--identification=x--><root/>";
	const std::string utf8Mark = "\xEF\xBB\xBF";
	// The key ends at character 1 + n + 17, the comment at 21 + n + 19.
	const auto jsonPadded = [](Int n) { return "{" + std::string(size_t(n), ' ') + "\"identification\":1}"; };
	// The declaration has 21 characters, and the 19 counted after the blanks are the comment up to
	// and including its "=". With n = 60 that part ends at 21 + 60 + 19 = 100 and is still found;
	// with n = 61 it ends at 101 and is not. The value and the closing "-->" lie behind the limit
	// in both cases. The JSON key works alike: 1 + 32 + 17 = 50 is found, 51 is not.
	const auto xmlPadded = [](Int n) { return "<?xml version=\"1.0\"?>" + std::string(size_t(n), ' ') + "<!--identification=x-->"; };
	const struct Row
	{
		const char* _case;
		const char* _format;
		std::string _bytes;
		// False passes a null stream, and `_bytes` is then ignored; an empty `_bytes` with true
		// would instead be a stream that ends at once.
		Bool _stream;
		const char* _expected;
	} rows[] = {
		{"the binary signature and a broken identifier", "tarvoDocumentBinary", std::string("\xFFTARVO\x7F", 7), true, "true"},
		{"the binary fixture", "tarvoDocumentBinary", ReadFixture("int32_root.bin"), true, "true"},
		{"another signature", "tarvoDocumentBinary", "\xFFTARVX", true, "false"},
		{"five bytes", "tarvoDocumentBinary", "\xFFTARV", true, "error The requested number of bytes could not be read (5 of 6)."},
		{"no stream", "tarvoDocumentBinary", "", false, "error nullptr"},
		{"a JSON document", "tarvoDocumentJson", json, true, "true"},
		{"the JSON fixture", "tarvoDocumentJson", ReadFixture("example.json"), true, "true"},
		{"a UTF-8 mark", "tarvoDocumentJson", utf8Mark + json, true, "true"},
		{"a UTF-16LE mark", "tarvoDocumentJson", Encoded(json, 2, false), true, "true"},
		{"a UTF-16BE mark", "tarvoDocumentJson", Encoded(json, 2, true), true, "true"},
		{"a UTF-32 mark", "tarvoDocumentJson", Encoded(json, 4, false), true, "true"},
		{"a blank first", "tarvoDocumentJson", " " + json, true, "false"},
		{"a line feed first", "tarvoDocumentJson", "\n" + json, true, "false"},
		{"a blank before the colon", "tarvoDocumentJson", "{\"identification\" :\"x\"}", true, "false"},
		{"the key ending at character 50", "tarvoDocumentJson", jsonPadded(32), true, "true"},
		{"the key ending after character 50", "tarvoDocumentJson", jsonPadded(33), true, "false"},
		{"a short complete text", "tarvoDocumentJson", "{\"identification\":1}", true, "true"},
		{"an XML document to the JSON format", "tarvoDocumentJson", xml, true, "false"},
		{"an XML document", "tarvoDocumentXml", xml, true, "true"},
		{"the XML fixture", "tarvoDocumentXml", ReadFixture("example.xml"), true, "true"},
		{"leading blanks", "tarvoDocumentXml", "  " + xml, true, "false"},
		{"the comment ending at character 100", "tarvoDocumentXml", xmlPadded(60), true, "true"},
		{"the comment ending after character 100", "tarvoDocumentXml", xmlPadded(61), true, "false"},
		{"a JSON document to the XML format", "tarvoDocumentXml", json, true, "false"},
	};
	// The row's name is added to a failure, and EXPECT lets the remaining rows run after one.
	for (const Row& row : rows)
		EXPECT_EQ(Detect(row._format, row._stream ? &row._bytes : nullptr), row._expected) << row._case;
}

TEST_F(DocumentFormatsTest, FormatsAndHandlersAreRegistered)
{
	const struct
	{
		const char* _format;
		const char* _formatClass;
		const char* _handler;
		const char* _handlerClass;
	} rows[] = {
		{"tarvoDocumentBinary", "net.tarvo.fileformat.doc.binary.FileFormatDocBinaryImpl", "tarvoDocumentBinaryHandler",
			"net.tarvo.fileformathandler.tarvodocument.binary.FileFormatHandlerTarvoDocumentBinaryImpl"},
		{"tarvoDocumentJson", "net.tarvo.fileformat.doc.json.FileFormatDocJsonImpl", "tarvoDocumentJsonHandler",
			"net.tarvo.fileformathandler.tarvodocument.json.FileFormatHandlerTarvoDocumentJsonImpl"},
		{"tarvoDocumentXml", "net.tarvo.fileformat.doc.xml.FileFormatDocXmlImpl", "tarvoDocumentXmlHandler",
			"net.tarvo.fileformathandler.tarvodocument.xml.FileFormatHandlerTarvoDocumentXmlImpl"},
	};
	// The handlers must announce a strong reference to the reader interface, not the bare
	// interface type.
	const DataType* readerType = GetStrongReferenceType(dataFormatReaderInterfaceDeclaration._interfaceType);
	// Stops here on null, because a handler answering a null type would otherwise match it below
	// and pass.
	ASSERT_NE(readerType, nullptr);
	for (const auto& row : rows)
	{
		void* format = RegisteredIn(FILE_FORMATS, row._format);
		void* handler = RegisteredIn(FILE_FORMAT_HANDLERS, row._handler);
		ASSERT_NE(format, nullptr) << row._format;
		ASSERT_NE(handler, nullptr) << row._handler;
		EXPECT_STREQ(classInterfaceTable.GetId(GetMTable(format)->_class).GetCString(), row._formatClass);
		EXPECT_STREQ(classInterfaceTable.GetId(GetMTable(handler)->_class).GetCString(), row._handlerClass);
		void* own = CallObjectFunction<FileFormatHandlerMethods::GetFileFormatMethod, void*>(handler, fileFormatHandlerInterfaceDeclaration,
			FileFormatHandlerMethods::GET_FILE_FORMAT, nullptr);
		// The handler must return the very object held by the format registry, not another
		// instance of the same class.
		EXPECT_EQ(own, format) << row._handler;
		// GetFileFormat hands out a reference of its own, unlike RegisteredIn, so this one is
		// released and `format` is not.
		if (own)
			ReleaseObjectRef(own);
		const Result<const DataType*> type = CallObjectFunction<FileFormatHandlerMethods::GetHandlerTypeMethod, Result<const DataType*>>(handler,
			fileFormatHandlerInterfaceDeclaration, FileFormatHandlerMethods::GET_HANDLER_TYPE, Result<const DataType*>{nullptr, nullptr});
		EXPECT_EQ(type._error, nullptr);
		EXPECT_EQ(type._value, readerType) << row._handler;
		// The system handlers "genericFile" and "browsable" answer 20000 in fileformat_test.cpp.
		// The detection cases there list the document handlers, with their 30000, ahead of
		// "genericFile".
		EXPECT_EQ((CallObjectFunction<FileFormatHandlerMethods::GetDependendsMethod, Int32>(handler, fileFormatHandlerInterfaceDeclaration,
					  FileFormatHandlerMethods::GET_DEPENDENDS, 0)),
			30000);
	}
}

// The handler reads the fixture document from the start of a Url of its own,
// and makes nothing for a Url that cannot be opened.
TEST_F(DocumentFormatsTest, HandlersOpenTheUrlAsADocumentReader)
{
	const DataType& example = Registered("t.Example", sizeof(Example), &Example::Describe);
	const struct
	{
		const char* _handler;
		const char* _fixture;
	} rows[] = {{"tarvoDocumentBinaryHandler", "int32_root.bin"}, {"tarvoDocumentJsonHandler", "example.json"},
		{"tarvoDocumentXmlHandler", "example.xml"}};
	for (const auto& row : rows)
	{
		void* handler = RegisteredIn(FILE_FORMAT_HANDLERS, row._handler);
		ASSERT_NE(handler, nullptr);
		// The fixture is copied into the temporary folder first, so the handler gets an ordinary
		// file path and opens the content itself.
		const Url url = MakeUrlRef(_folder.Make(row._fixture, ReadFixture(row._fixture)));
		const Result<void*> reader = CallObjectFunction<FileFormatHandlerMethods::CreateHandlerMethod, Result<void*>>(handler,
			fileFormatHandlerInterfaceDeclaration, FileFormatHandlerMethods::CREATE_HANDLER, Result<void*>{PrivateGetNullReturnError(3), nullptr},
			url.Get());
		ASSERT_EQ(reader._error, nullptr) << Text(reader._error);
		ASSERT_NE(reader._value, nullptr);
		EXPECT_NE(FindInterfaceBlock(reader._value, dataFormatReaderInterfaceDeclaration), nullptr);
		// Put into the fixture's list before the first read, so the reader is already recorded
		// when a later check fails.
		_readers.push_back(reader._value);
		// The root of this document is a plain Int32 rather than a t.Example, so it is read into
		// an integer and must give 7. The `continue` also passes over the missing-file part, which
		// therefore runs for the JSON and XML handlers.
		if (std::string(row._fixture) == "int32_root.bin")
		{
			Int32 value = 0;
			EXPECT_EQ(Text(ReadInto(reader._value, Builtin("tarvo.Int32"), &value)), "<success>");
			EXPECT_EQ(value, 7);
			continue;
		}
		Example read{};
		EXPECT_EQ(Text(ReadInto(reader._value, &example, &read, "net.tarvo.prefs.uuid")), "<success>") << row._handler;
		EXPECT_EQ(read._a, 5) << row._handler;
		// The string read into the structure belongs to the test, which has to release it; it
		// stays null when none was read.
		if (read._s)
			ReleaseStringRef(read._s);

		const Url missing = MakeUrlRef(_folder.Path() + "/missing" + row._fixture);
		// Opening the missing file directly gives the message to compare with: the handler has to
		// pass on the stream's own error instead of making a new one.
		const Result<InputStreamInterface*> opened = missing.OpenInputStream(OPENSTREAMFLAGS::NONE);
		ASSERT_NE(opened._error, nullptr);
		const std::string openError = MessageOf(opened._error);
		// The result passed in holds neither a reader nor an error, so the message compared below
		// cannot stem from it.
		const Result<void*> none = CallObjectFunction<FileFormatHandlerMethods::CreateHandlerMethod, Result<void*>>(handler,
			fileFormatHandlerInterfaceDeclaration, FileFormatHandlerMethods::CREATE_HANDLER, Result<void*>{nullptr, nullptr}, missing.Get());
		EXPECT_EQ(none._value, nullptr);
		EXPECT_EQ(MessageOf(none._error), openError) << row._handler;
	}
}

} // namespace
} // namespace tarvo::documenttest::documentformatstest
