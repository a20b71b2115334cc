// File formats and handlers: the base class, the registered formats "file"
// and "browsable" with their handlers, and the detection over fixture files,
// test formats and test handlers.
#include <functional>
#include <string>
#include <vector>

#include "documentfixtures.h"
#include "implementation/documents/fileformat_detection.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "tarvo/datadictionary.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/errorcreators.h"
#include "tarvo/fileformat.h"
#include "tarvo/fileformat_handler.h"
#include "tarvo/iobrowse.h"
#include "tarvo/testkit/temporaryfolder.h"
#include "tarvo/url.h"
#include "tarvo/urlref.h"

namespace tarvo::documenttest::fileformattest
{
namespace
{

// A test format answers as told and counts its calls; it may read first.
struct FormatData
{
	// The tests pass this on as the format object, for instance as the format of a handler.
	void* _self;
	// 1 true, 0 false, -1 a failing Detect.
	Int _answer;
	// The number of bytes Detect reads before it answers; at most 16, the size of the buffer in
	// TestDetect.
	Int _read;
	Int _calls;
	// The stream's position when last asked; -1 without a stream.
	Int _position;
};

// A test handler of the given priority, format and type.
struct HandlerData
{
	void* _self;
	Int32 _priority;
	// Not counted here: the test object has to stay alive through the fixture's list. Null stands
	// for a handler whose format cannot be found.
	void* _format;
	const DataType* _type;
	// Makes GetHandlerType fail; `_type` is then not looked at.
	Bool _typeFails;
};

// Records the call and the position first and reads afterwards, so `_position` shows where the
// detection left the stream for this format and not where the format itself moved it. A failing
// read is an error whatever `_answer` says.
Result<Bool> TestDetect(void* data, const UrlObject*, InputStreamInterface* stream)
{
	auto* self = static_cast<FormatData*>(data);
	++self->_calls;
	self->_position = stream ? stream->GetPosition()._value : -1;
	char bytes[16];
	if (stream && self->_read > 0 && stream->ReadEOS(bytes, self->_read)._error)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE), false};
	if (self->_answer < 0)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE), false};
	return {nullptr, self->_answer > 0};
}

void* TestGetFileFormat(void* data)
{
	void* format = static_cast<HandlerData*>(data)->_format;
	// The caller owns the returned reference and releases it, so one is added here; the handler's
	// own pointer stays uncounted.
	if (format)
		AddReference(format);
	return format;
}

Result<const DataType*> TestGetHandlerType(void* data)
{
	const auto* self = static_cast<HandlerData*>(data);
	if (self->_typeFails)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE), nullptr};
	return {nullptr, self->_type};
}

// Present to fill its slot; the detection cases compare which handlers are found and do not open
// one.
Result<void*> TestCreateHandler(void*, const UrlObject*)
{
	return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::FUNCTION_NOT_IMPLEMENTED), nullptr};
}

Int32 TestGetDependends(void* data)
{
	return static_cast<HandlerData*>(data)->_priority;
}

void ConstructFormat(void* data)
{
	// Starts as a format that says yes, reads nothing and has not been called. The position -2
	// differs from -1, which TestDetect stores when it is called without a stream.
	new (data) FormatData{nullptr, 1, 0, 0, -2};
}

void ConstructHandler(void* data)
{
	new (data) HandlerData{nullptr, 0, nullptr, nullptr, false};
}

// The functions stand in the order of the interface's method table. The counts 1 and 4 given below
// with the arrays must be kept in step with them.
const MethodSlot formatSlots[] = {AsMethodSlot(&TestDetect)};
const MethodSlot handlerSlots[] = {AsMethodSlot(&TestGetFileFormat), AsMethodSlot(&TestGetHandlerType), AsMethodSlot(&TestCreateHandler),
	AsMethodSlot(&TestGetDependends)};
const ComponentMethods formatBlocks[] = {{&fileFormatInterfaceDeclaration, formatSlots, 1}};
const ComponentMethods handlerBlocks[] = {{&fileFormatHandlerInterfaceDeclaration, handlerSlots, 4}};
const ObjectInterfaceDeclaration* const formatInterfaces[] = {&fileFormatInterfaceDeclaration};
const ObjectInterfaceDeclaration* const handlerInterfaces[] = {&fileFormatHandlerInterfaceDeclaration};

struct TestFormatsModule
{
	ComponentDefinition _format;
	ComponentDefinition _handler;
	ClassDefinition _formatClass;
	ClassDefinition _handlerClass;
	ObjectDeclaration* _formatBase;
};

// Set by RegisterTestFormats for the test being set up; NewFormat and Enter take their classes and
// components from it.
TestFormatsModule* testFormats = nullptr;

// Registers the stream doubles first, because one test runs the detection loop on a
// ByteInputStream, and then a module of its own with the test format and the test handler.
void RegisterTestFormats(initializationtest::InitializationFixture& fixture, testkit::TestModuleBuilder& builder)
{
	RegisterDocumentStreams(fixture, builder);
	ModuleEntity& module = fixture.Module("test.fileformats");
	TranslationUnitEntity& unit = builder.AddUnit(module, "testformats.cpp");
	TestFormatsModule& m = builder.Record<TestFormatsModule>();
	testFormats = &m;
	// The test format derives from the base class of the file formats, which one test also creates
	// directly through this declaration. The test handler has no base class.
	m._formatBase = &static_cast<ObjectDeclaration&>(builder.Declare(unit, EntityBase::KIND::OBJECT, FILE_FORMAT_BASE_CLASS_ID));
	DefineKernelComponent(m._format, "test.fileformats.Format", &unit, {&ConstructFormat, nullptr, nullptr, nullptr, nullptr},
		Int(sizeof(FormatData)), Int(alignof(FormatData)), formatInterfaces, formatBlocks);
	DefineClass(m._formatClass, "test.fileformats.Format", &unit, CLASSKIND::CLASS, &m._format, m._formatBase);
	DefineKernelComponent(m._handler, "test.fileformats.Handler", &unit, {&ConstructHandler, nullptr, nullptr, nullptr, nullptr},
		Int(sizeof(HandlerData)), Int(alignof(HandlerData)), handlerInterfaces, handlerBlocks);
	DefineClass(m._handlerClass, "test.fileformats.Handler", &unit, CLASSKIND::CLASS, &m._handler, nullptr);
	EXPECT_TRUE(RegisterModule(&module));
}

// The type under which an object of this interface is stored in a registry or announced by a
// handler; null while the interface has no registered type.
const DataType* StrongReferenceOf(const ObjectInterfaceDeclaration& interface)
{
	return interface._interfaceType ? GetStrongReferenceType(interface._interfaceType) : nullptr;
}

class FileFormatTest : public DocumentFixture
{
protected:
	FileFormatTest() : DocumentFixture(&RegisterTestFormats) {}

	// Restores the registry before releasing the objects, so the test's entries are gone when its
	// references to them are given up. This runs ahead of the base fixture's destructor.
	~FileFormatTest() override
	{
		RestoreRegistry();
		for (void* object : _objects)
			ReleaseObjectRef(object);
	}

	// Takes the test's entries out and puts the removed ones back.
	void RestoreRegistry()
	{
		// Called after each case of the table and once more at the end of the test. Both lists are
		// cleared, so a second call has nothing to do. The test's entries go out before the saved
		// ones return, which keeps an id used by both from clashing.
		ExtensionPoint* point = Registry();
		for (const std::string& id : _entered)
			RemoveExtension(point, Id(id.c_str()));
		_entered.clear();
		for (const SavedEntry& saved : _removed)
			EXPECT_EQ(AddExtension(point, OwnId(saved._id), saved._value), nullptr);
		_removed.clear();
	}

	static ExtensionPoint* Registry() { return FindExtensionPoint(Id(FILE_FORMAT_HANDLERS)); }

	// The entry's handler in the registry; null without one.
	static void* Registered(const char* registry, const char* entry)
	{
		// Returns the stored pointer without adding a reference, so callers must not release it.
		ExtensionPoint* point = FindExtensionPoint(Id(registry));
		const Data* value = point ? FindExtension(point, Id(entry)) : nullptr;
		void* const* object = value ? static_cast<void* const*>(value->GetTypedPtr(value->GetType())) : nullptr;
		return object ? *object : nullptr;
	}

	// A test format (kept by the test) answering as told.
	FormatData& NewFormat(Int answer, Int read = 0)
	{
		// The object stays in `_objects` until the fixture is destroyed, so the returned data can
		// still be read after the detection has run and the registry has been restored.
		void* object = New(testFormats->_formatClass);
		FormatData* data = TryFindComponentData<FormatData>(object, &testFormats->_format);
		data->_answer = answer;
		data->_read = read;
		return *data;
	}

	// A test handler entered in the registry under the id.
	HandlerData& Enter(const std::string& id, Int32 priority, void* format, const DataType* type = nullptr)
	{
		// The returned data may be changed after the entry was made, as the case with the failing
		// handler type does through `_typeFails`.
		void* object = New(testFormats->_handlerClass);
		HandlerData* data = TryFindComponentData<HandlerData>(object, &testFormats->_handler);
		data->_priority = priority;
		data->_format = format;
		data->_type = type;
		Data value;
		// The value's type is a strong reference, so Set is given the address of the pointer and
		// not the object itself.
		EXPECT_EQ(value.Set(StrongReferenceOf(fileFormatHandlerInterfaceDeclaration), &object), nullptr);
		EXPECT_EQ(AddExtension(Registry(), OwnId(id), value), nullptr);
		// Remembered so that RestoreRegistry can take the entry out again.
		_entered.push_back(id);
		return *data;
	}

	// Takes every entry out of the registry until the test ends.
	void EmptyRegistry()
	{
		ExtensionPoint* point = Registry();
		// Works in two passes: it first saves the entries and then removes them, because removing
		// an entry while the iterator stands on it would change the list being walked.
		ExtensionIterator* iterator = CreateIterator(point);
		for (; HasValue(iterator); MoveToNext(iterator))
		{
			SavedEntry& saved = _removed.emplace_back();
			saved._id = GetIteratorId(iterator)->GetCString();
			const Data* value = GetCurrent(iterator);
			// The saved value is set from the entry's own type and content, so AddExtension can
			// later enter the same handler again.
			EXPECT_EQ(saved._value.Set(value->GetType(), value->GetTypedPtr(value->GetType())), nullptr);
		}
		FreeIterator(iterator);
		for (const SavedEntry& saved : _removed)
			RemoveExtension(point, Id(saved._id.c_str()));
	}

	// The handlers' entry ids joined by ",", or "error " and the error's class.
	static std::string Names(const Result<FileFormatHandlerArray>& result) { return Names(result._error, result._value); }

	// Keeps the order of the result, so the expected texts also check how handlers are sorted. An
	// empty result without an error is the empty text.
	static std::string Names(ErrorMarker error, const FileFormatHandlerArray& found)
	{
		if (error)
			return "error " + ClassOf(error);
		std::string names;
		for (const FileFormatHandler& handler : found)
			names += (names.empty() ? "" : ",") + EntryOf(handler.Get());
		return names;
	}

	static std::string ClassOf(ErrorMarker error)
	{
		// A marker can be set and still point to no object, so the object is tested before its
		// class is read.
		return *error ? classInterfaceTable.GetId(GetMTable(*error)->_class).GetCString() : "<no error object>";
	}

	static std::string EntryOf(const void* handler)
	{
		// Searches the registry for the entry that holds this very object. It has to run while the
		// entry is still there, which is why the cases build their text before RestoreRegistry is
		// called.
		ExtensionIterator* iterator = CreateIterator(Registry());
		std::string id = "<unknown>";
		for (; HasValue(iterator); MoveToNext(iterator))
			if (Registered(FILE_FORMAT_HANDLERS, GetIteratorId(iterator)->GetCString()) == handler)
				id = GetIteratorId(iterator)->GetCString();
		FreeIterator(iterator);
		return id;
	}

	// The vector is taken by value, so the block's pointer into it stays valid for the whole call.
	// No types means that handlers are not chosen by type, and a null callback accepts what the
	// formats recognise.
	static Result<FileFormatHandlerArray> Detect(const Url& url, std::vector<const DataType*> types = {}, const DelegateBase* callback = nullptr)
	{
		return fileFormatDetectionInterfaceTable.Detect(url.Get(), ValueBlock{types.data(), Int(types.size())}, callback);
	}

	Url FileUrl(const std::string& path) { return MakeUrlRef(path); }

	testkit::TemporaryFolder _folder;

private:
	// Holds its own text of the id, because the entry it was read from is removed from the
	// registry.
	struct SavedEntry
	{
		std::string _id;
		Data _value;
	};

	void* New(ClassDefinition& cls)
	{
		const Result<void*> made = NewObjectOf(cls._class);
		EXPECT_EQ(made._error, nullptr);
		// Keeps the reference the new object came with; the destructor releases it.
		_objects.push_back(made._value);
		return made._value;
	}

	// A counted copy: an entry may outlive the test's texts.
	static Id OwnId(const std::string& text)
	{
		Id id;
		EXPECT_TRUE(id.Init(text.c_str(), true));
		return id;
	}

	std::vector<void*> _objects;
	std::vector<std::string> _entered;
	std::vector<SavedEntry> _removed;
};

TEST_F(FileFormatTest, TheSystemFormatsAndHandlersAreRegistered)
{
	struct Row
	{
		const char* _entry;
		const char* _class;
		const char* _format;
		const ObjectInterfaceDeclaration* _type;
	} rows[] = {
		{"genericFile", "net.tarvo.fileformathandler.genericfile.FileFormatHandlerGenericFileImpl", "file", &inputStreamInterfaceDeclaration},
		{"browsable", "net.tarvo.fileformathandler.browsable.FileFormatHandlerBrowsableImpl", "browsable", &ioBrowseInterfaceDeclaration},
	};
	for (const Row& row : rows)
	{
		void* handler = Registered(FILE_FORMAT_HANDLERS, row._entry);
		ASSERT_NE(handler, nullptr) << row._entry;
		EXPECT_STREQ(classInterfaceTable.GetId(GetMTable(handler)->_class).GetCString(), row._class);
		EXPECT_EQ((CallObjectFunction<FileFormatHandlerMethods::GetDependendsMethod, Int32>(handler, fileFormatHandlerInterfaceDeclaration,
					  FileFormatHandlerMethods::GET_DEPENDENDS, 0)),
			20000);
		const Result<const DataType*> type = CallObjectFunction<FileFormatHandlerMethods::GetHandlerTypeMethod, Result<const DataType*>>(handler,
			fileFormatHandlerInterfaceDeclaration, FileFormatHandlerMethods::GET_HANDLER_TYPE, Result<const DataType*>{nullptr, nullptr});
		EXPECT_EQ(type._error, nullptr);
		// Tested on its own because StrongReferenceOf answers null for an unregistered interface,
		// and two nulls would pass the comparison below.
		EXPECT_NE(type._value, nullptr);
		EXPECT_EQ(type._value, StrongReferenceOf(*row._type)) << row._entry;
		void* format = CallObjectFunction<FileFormatHandlerMethods::GetFileFormatMethod, void*>(handler, fileFormatHandlerInterfaceDeclaration,
			FileFormatHandlerMethods::GET_FILE_FORMAT, nullptr);
		// The format must be the registered object itself. GetFileFormat returned a counted
		// reference to it, released below, while Registered returned an uncounted one.
		EXPECT_EQ(format, Registered(FILE_FORMATS, row._format)) << row._entry;
		if (format)
			ReleaseObjectRef(format);
	}
	EXPECT_STREQ(classInterfaceTable.GetId(GetMTable(Registered(FILE_FORMATS, "file"))->_class).GetCString(),
		"net.tarvo.fileformat.file.FileFormatFileImpl");
	EXPECT_STREQ(classInterfaceTable.GetId(GetMTable(Registered(FILE_FORMATS, "browsable"))->_class).GetCString(),
		"net.tarvo.fileformat.browsable.FileFormatBrowsableImpl");
}

TEST_F(FileFormatTest, HandlerTypesOfUnregisteredTypesAreNullWithoutError)
{
	void* handler = Registered(FILE_FORMAT_HANDLERS, "genericFile");
	ASSERT_NE(handler, nullptr);
	const DataType* saved = inputStreamInterfaceDeclaration._interfaceType;
	// Changes the shared declaration to look unregistered for a single call. It is put back
	// straight after the call and before the checks, so nothing else sees the null.
	inputStreamInterfaceDeclaration._interfaceType = nullptr;
	// The result passed in holds the real type, so the null expected below has to come from the
	// handler.
	const Result<const DataType*> type = CallObjectFunction<FileFormatHandlerMethods::GetHandlerTypeMethod, Result<const DataType*>>(handler,
		fileFormatHandlerInterfaceDeclaration, FileFormatHandlerMethods::GET_HANDLER_TYPE, Result<const DataType*>{nullptr, saved});
	inputStreamInterfaceDeclaration._interfaceType = saved;
	EXPECT_EQ(type._error, nullptr);
	EXPECT_EQ(type._value, nullptr);
}

// The base class answers the suffixes with an empty block, refuses other
// keys, and its Detect is not implemented; every system format inherits this.
TEST_F(FileFormatTest, TheBaseClassAnswersTheSuffixesAndRefusesDetect)
{
	const Result<void*> base = NewObjectOf(static_cast<ClassImpl*>(testFormats->_formatBase->GetObject()));
	ASSERT_EQ(base._error, nullptr);
	// The base object and both system formats go through the same checks, which shows that the
	// system formats answer as the base class does.
	std::vector<void*> formats = {base._value, Registered(FILE_FORMATS, "file"), Registered(FILE_FORMATS, "browsable")};
	const DataType* keyType = GetDeclaredType(internedIdDataType);
	for (void* format : formats)
	{
		ASSERT_NE(format, nullptr);
		Result<Data> suffixes{nullptr, Data()};
		CallObjectMethod<DataDictionaryObjectMethods::GetDataMethod>(format, dataDictionaryObjectInterfaceDeclaration,
			DataDictionaryObjectMethods::GET_DATA, suffixes, ConstDataPtr{keyType, &fileFormatCommonSuffixesKey});
		EXPECT_EQ(suffixes._error, nullptr) << Text(suffixes._error);
		const DataType* blockType = GetBlockType(GetStringValueType());
		const auto* block = static_cast<const ValueBlock*>(suffixes._value.GetTypedPtr(blockType));
		// The suffixes must be present as a block of strings with no elements; a missing value or
		// one of another type stops the test here.
		ASSERT_NE(block, nullptr);
		EXPECT_EQ(block->_count, 0);

		// An id that is no known property, to show that a key other than the suffixes is refused
		// as an illegal argument instead of being answered with an empty value.
		InternedId other;
		ASSERT_EQ(other.Init(Id("tarvo.fileformatproperties.other")), nullptr);
		Result<Data> refused{nullptr, Data()};
		CallObjectMethod<DataDictionaryObjectMethods::GetDataMethod>(format, dataDictionaryObjectInterfaceDeclaration,
			DataDictionaryObjectMethods::GET_DATA, refused, ConstDataPtr{keyType, &other});
		EXPECT_TRUE(IsErrorOf(refused._error, illegalArgumentErrorInterfaceDeclaration)) << Text(refused._error);
	}
	// The result passed in says true without an error, so the test fails unless Detect really
	// answers with one.
	const Result<Bool> detected = CallObjectFunction<FileFormatMethods::DetectMethod, Result<Bool>>(base._value, fileFormatInterfaceDeclaration,
		FileFormatMethods::DETECT, Result<Bool>{nullptr, true}, nullptr, nullptr);
	EXPECT_TRUE(IsErrorOf(detected._error, functionNotImplementedErrorInterfaceDeclaration));
	// An error marker points to a pointer, so this compares the error objects themselves: the
	// error must not be the shared one.
	EXPECT_NE(*detected._error, *PrivateGetNullReturnError(3)) << "a writable copy of the shared error";
	// The base object was created here; the other two are borrowed from the registry and stay
	// unreleased.
	ReleaseObjectRef(base._value);
}

// Builds an error of exactly the given class, which the cases then compare by class id, and passes
// the new object on inside the marker.
ErrorMarker MakeError(ObjectDeclaration& errorClass)
{
	ErrorInterface* error = nullptr;
	internal::CreateErrorWithFields(error, errorClass, internal::SetLocationField(TARVO_SOURCE_LOCATION));
	return HandOverErrorMove(&error);
}

// The outcome of each case: the handlers found, or the error's class, and
// what the case adds.
TEST_F(FileFormatTest, DetectionFindsTheHandlersWhoseFormatsRecogniseTheUrl)
{
	const std::string plain = _folder.Make("plain.txt", "just some text, no document");
	const std::string folder = _folder.Path() + "/folder";
	// Creating a file inside it brings the folder into being; the file itself is not looked at.
	_folder.Make("folder/inside.txt");
	const std::string missing = _folder.Path() + "/missing.txt";
	const DataType* inputStreamType = StrongReferenceOf(inputStreamInterfaceDeclaration);
	const DataType* browseType = StrongReferenceOf(ioBrowseInterfaceDeclaration);
	struct Row
	{
		const char* _case;
		std::function<std::string()> _run;
		std::string _expected;
	};
	// Each case is a function, so its handlers are entered when its turn comes and not while the
	// table is built. In the results the higher priority comes first: a JSON document gives its
	// handler (30000) and then "genericFile" (20000).
	const std::vector<Row> rows = {
		{"a plain text file", [&] { return Names(Detect(FileUrl(plain))); }, "genericFile"},
		{"a folder", [&] { return Names(Detect(FileUrl(folder))); }, "browsable,genericFile"},
		{"a Url that can be browsed but not opened as a stream", [&] { return Names(Detect(MakeUrlRef("handler:///"))); }, "browsable"},
		{"a binary document file", [&] { return Names(Detect(FileUrl(_folder.Make("doc.bin", ReadFixture("int32_root.bin"))))); },
			"tarvoDocumentBinaryHandler,genericFile"},
		{"a JSON document file", [&] { return Names(Detect(FileUrl(_folder.Make("doc.json", ReadFixture("example.json"))))); },
			"tarvoDocumentJsonHandler,genericFile"},
		{"an XML document file", [&] { return Names(Detect(FileUrl(_folder.Make("doc.xml", ReadFixture("example.xml"))))); },
			"tarvoDocumentXmlHandler,genericFile"},
		{"five bytes, too few for the binary format", [&] { return Names(Detect(FileUrl(_folder.Make("five.bin", "\xFFTARV")))); },
			"genericFile"},
		{"a missing path", [&] { return Names(Detect(FileUrl(missing))); }, "error tarvo.IoErrorObjectClass"},
		{"only input streams wanted",
			[&] {
				// Its priority of 31000 would put this handler ahead of the built-in ones. Its
				// type is not among those wanted, so the format is not even asked and the count
				// stays 0.
				FormatData& browsing = NewFormat(1);
				Enter("t.browse", 31000, browsing._self, browseType);
				const std::string found = Names(Detect(FileUrl(plain), {inputStreamType}));
				return found + " asked " + std::to_string(browsing._calls);
			},
			"genericFile asked 0"},
		{"a failing handler type is skipped when types are wanted",
			[&] {
				// The format would say yes and the type would fit, so the failing type query alone
				// keeps the handler out. The failure does not become the result of the detection.
				Enter("t.failing", 31000, NewFormat(1)._self, inputStreamType)._typeFails = true;
				return Names(Detect(FileUrl(plain), {inputStreamType}));
			},
			"genericFile"},
		{"the generic Data type matches every handler",
			[&] {
				// The handler announces the browse type, which is not the type asked for; it is
				// found because tarvo.Data accepts it like the others.
				Enter("t.any", 31000, NewFormat(1)._self, browseType);
				return Names(Detect(FileUrl(plain), {Builtin("tarvo.Data")}));
			},
			"t.any,genericFile"},
		{"a callback that answers true at once",
			[&] {
				FormatData& first = NewFormat(1);
				FormatData& later = NewFormat(1);
				Enter("t.a", 32000, first._self);
				Enter("t.b", 31000, later._self);
				// True means take this handler and stop. The result is "t.a" alone, and the format
				// of "t.b" is not asked because formats are asked as the loop reaches them.
				const auto take = FileFormatDetectionCallback::Make([](const UrlObject*, FileFormatHandlerObject*) -> Result<Bool> {
					return {nullptr, true};
				});
				const std::string found = Names(Detect(FileUrl(plain), {}, &take));
				return found + " later asked " + std::to_string(later._calls);
			},
			"t.a later asked 0"},
		{"a callback that fails for every handler",
			[&] {
				Enter("t.a", 32000, NewFormat(1)._self);
				Int calls = 0;
				// Refuses "t.a" with an illegal argument and then "genericFile" with an illegal
				// state. A callback error does not end the loop, hence two calls, and with nothing
				// taken the first of the two errors is the result.
				const auto refuse = FileFormatDetectionCallback::Make([&calls](const UrlObject*, FileFormatHandlerObject*) -> Result<Bool> {
					return {MakeError(++calls == 1 ? illegalArgumentErrorClass : illegalStateErrorClass), false};
				});
				const std::string found = Names(Detect(FileUrl(plain), {}, &refuse));
				return found + " calls " + std::to_string(calls);
			},
			"error net.tarvo.error.IllegalArgumentErrorImpl calls 2"},
		{"a callback that fails for some handlers and accepts others",
			[&] {
				Enter("t.a", 32000, NewFormat(1)._self);
				Enter("t.b", 31000, NewFormat(1)._self);
				Int calls = 0;
				// Accepts call 1 ("t.a"), fails call 2 ("t.b") and accepts call 3 ("genericFile").
				// Since handlers were taken, the error is dropped. False without an error means
				// take this handler and go on.
				const auto some = FileFormatDetectionCallback::Make([&calls](const UrlObject*, FileFormatHandlerObject*) -> Result<Bool> {
					return {++calls == 2 ? MakeError(illegalStateErrorClass) : nullptr, false};
				});
				return Names(Detect(FileUrl(plain), {}, &some));
			},
			"t.a,genericFile"},
		{"a callback cancelled after a handler was taken",
			[&] {
				Enter("t.a", 32000, NewFormat(1)._self);
				Enter("t.b", 31000, NewFormat(1)._self);
				Int calls = 0;
				// A cancelled thread is unlike other callback errors: it ends the loop at call 2,
				// before "genericFile", and is returned although "t.a" had already been taken.
				const auto cancel = FileFormatDetectionCallback::Make([&calls](const UrlObject*, FileFormatHandlerObject*) -> Result<Bool> {
					return {++calls == 2 ? MakeError(threadCancelledErrorClass) : nullptr, false};
				});
				const std::string found = Names(Detect(FileUrl(plain), {}, &cancel));
				return found + " calls " + std::to_string(calls);
			},
			"error net.tarvo.error.ThreadCancelledErrorImpl calls 2"},
		{"the callback gets the given Url",
			[&] {
				// Kept in a variable so that its object can be compared by address: the callback
				// must see this Url and not a copy.
				const Url url = FileUrl(plain);
				const UrlObject* seen = nullptr;
				const auto look = FileFormatDetectionCallback::Make([&seen](const UrlObject* given, FileFormatHandlerObject*) -> Result<Bool> {
					seen = given;
					return {nullptr, false};
				});
				const std::string found = Names(Detect(url, {}, &look));
				return found + (seen == url.Get() ? " given" : " another Url");
			},
			"genericFile given"},
		{"two handlers of one format, and of one failing format",
			[&] {
				// The answer of a format is kept for the run. "t.a" and "t.b" share one Detect
				// call, and so do "t.c" and "t.d", whose failure leaves both out without failing
				// the detection.
				FormatData& shared = NewFormat(1);
				FormatData& failing = NewFormat(-1);
				Enter("t.a", 32000, shared._self);
				Enter("t.b", 32000, shared._self);
				Enter("t.c", 32000, failing._self);
				Enter("t.d", 32000, failing._self);
				const std::string found = Names(Detect(FileUrl(plain)));
				return found + " asked " + std::to_string(shared._calls) + " and " + std::to_string(failing._calls);
			},
			"t.a,t.b,genericFile asked 1 and 1"},
		{"every format starts at the content's start",
			[&] {
				// The first format reads 5 bytes before it answers, yet the second one also finds
				// the stream at 0, so it is set back in between. Both answer no, which leaves
				// "genericFile".
				FormatData& first = NewFormat(0, 5);
				FormatData& second = NewFormat(0, 3);
				Enter("t.a", 32000, first._self);
				Enter("t.b", 31000, second._self);
				const std::string found = Names(Detect(FileUrl(plain)));
				return found + " at " + std::to_string(first._position) + " and " + std::to_string(second._position);
			},
			"genericFile at 0 and 0"},
		{"an empty registry",
			[&] {
				// Without handlers a readable file gives an empty list and no error, while a
				// missing path still fails; that error does not depend on a handler being asked.
				EmptyRegistry();
				const std::string plainFound = Names(Detect(FileUrl(plain)));
				return "[" + plainFound + "] [" + Names(Detect(FileUrl(missing))) + "]";
			},
			"[] [error tarvo.IoErrorObjectClass]"},
		{"a handler whose format is not registered",
			[&] {
				// A handler without a format ends the detection with an error instead of being
				// passed over, even though "genericFile" would match.
				Enter("t.orphan", 32000, nullptr);
				return Names(Detect(FileUrl(plain)));
			},
			"error net.tarvo.error.OutOfMemoryErrorImpl"},
		{"40 handlers of equal priority",
			[&] {
				// Leaves just the 40 handlers, which share one format and one priority, so sorting
				// by priority must keep them in registry order. The numbers 100 to 139 have equal
				// length, so sorting by text gives the same order as counting.
				EmptyRegistry();
				void* format = NewFormat(1)._self;
				for (Int i = 0; i < 40; ++i)
					Enter("t." + std::to_string(100 + i), 25000, format);
				std::string expected;
				for (Int i = 0; i < 40; ++i)
					expected += (i ? ",t." : "t.") + std::to_string(100 + i);
				const std::string found = Names(Detect(FileUrl(plain)));
				// On a mismatch the list found is returned, so the failure shows the actual order.
				return found == expected ? std::string("registry order") : found;
			},
			"registry order"},
	};
	for (const Row& row : rows)
	{
		EXPECT_EQ(row._run(), row._expected) << row._case;
		// Runs after a failed expectation too, so a case starts with the registry as it was before
		// the table.
		RestoreRegistry();
	}
}

// A callback that fails with a marker holding no error object has failed all
// the same: the handler is not taken, the loop goes on, and the detection
// answers a real error of its own.
TEST_F(FileFormatTest, ACallbackErrorWithoutAnObjectIsAFailure)
{
	UseKernelErrors();
	Enter("t.a", 32000, NewFormat(1)._self);
	Int calls = 0;
	// The marker given back is the address of this pointer: it is not null itself but leads to
	// null. The pointer is static, so the address stays valid after the callback has returned.
	static ErrorInterface* const noObject = nullptr;
	const auto empty = FileFormatDetectionCallback::Make([&calls](const UrlObject*, FileFormatHandlerObject*) -> Result<Bool> {
		++calls;
		return {&noObject, false};
	});
	const Result<FileFormatHandlerArray> found = Detect(FileUrl(_folder.Make("plain.txt", "text")), {}, &empty);
	EXPECT_EQ(Names(found), "error net.tarvo.error.IllegalStateErrorImpl");
	EXPECT_EQ(MessageOf(found._error), "The detection callback failed without an error object.");
	// One call for "t.a" and one for "genericFile", which shows that the first failure did not end
	// the loop.
	EXPECT_EQ(calls, 2);
}

// The loop on streams the detection could not rewind through its cache.
TEST_F(FileFormatTest, TheLoopStopsWhereTheStreamCannotBeRewound)
{
	EmptyRegistry();
	// Reads 2 bytes and says yes, so the stream stands at 2 when the loop reaches "t.b" and has to
	// be brought back to 0.
	FormatData& reading = NewFormat(1, 2);
	FormatData& later = NewFormat(1);
	Enter("t.a", 32000, reading._self);
	Enter("t.b", 31000, later._self);
	// The Url is passed along with the stream, but the bytes the formats see come from the record
	// below.
	const Url url = FileUrl(_folder.Make("any.txt"));
	struct Row
	{
		const char* _case;
		Bool _seekable;
		Bool _positionFails;
		Bool _seekFails;
		const char* _expected;
	} rows[] = {
		{"seekable", true, false, false, "t.a,t.b"},
		{"away from 0 and not seekable", false, false, false, "t.a"},
		{"a failing position", true, true, false, "error net.tarvo.error.IllegalStateErrorImpl"},
		{"a failing seek", true, false, true, "error net.tarvo.error.UnsupportedOperationErrorImpl"},
	};
	// A stream that can seek is set back and both handlers are found. One that cannot ends the
	// loop without an error and keeps "t.a". A failing position or seek is returned as the error
	// of the run.
	for (const Row& row : rows)
	{
		// New for each row and declared before the stream, which points to it.
		InputRecord record;
		record._bytes = "0123456789";
		record._seekable = row._seekable;
		record._positionError = row._positionFails ? MakeError(illegalStateErrorClass) : nullptr;
		record._seekError = row._seekFails ? MakeError(unsupportedOperationErrorClass) : nullptr;
		const InputStreamRef stream = MakeInputStream(record);
		FileFormatHandlerArray found;
		// Calls the loop directly with the test's stream, with no wanted types and no callback.
		// The handlers arrive through `found`, separate from the error, so Names gets both.
		const ErrorMarker error = RunFileFormatHandlers(url.Get(), stream.Get(), ValueBlock{nullptr, 0}, nullptr, found);
		EXPECT_EQ(Names(error, found), row._expected) << row._case;
	}
}

} // namespace
} // namespace tarvo::documenttest::fileformattest
