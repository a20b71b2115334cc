// The Url front ends on the real object model, against a handler whose
// connections record what they are asked: one connection per call, the
// arguments handed over unchanged, the answers and errors handed back, and
// the recursive delete walking a listing the test lays out.
#include <functional>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "io/iotestmodule.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/errorbase.h"
#include "tarvo/iobrowse.h"
#include "tarvo/urlstreamsource.h"

namespace tarvo
{
namespace
{

using Methods = IoConnectionMethods;

// One entry of a folder listing: its name and browse flags.
struct Listed
{
	std::string _name;
	IOBROWSEFLAGS _flags;
};

// What the recording connections were asked and answer. Paths are the Url
// paths ("top/dir"), the root's is empty.
struct Recorder
{
	// Each entry is the operation with its arguments, then a space and the path of the
	// connection's Url, as in "IoDelete force top/x". For the root the path is empty, so the entry
	// ends in the space.
	std::vector<std::string> _calls;
	// Connections made and connections alive.
	Int _opened = 0;
	Int _alive = 0;
	// Every operation fails with a new error, kept in _made.
	Bool _failOperations = false;
	// Compared by address only; no reference is taken, so it must not be dereferenced later on.
	ErrorInterface* _made = nullptr;
	// What the connection handed out last (streams, iterators, Urls).
	const void* _handed = nullptr;
	// Keyed by Url path. A path with a key is a folder to Detect, and every other path is a link;
	// Browse gives an empty listing for a path without a key.
	std::map<std::string, std::vector<Listed>> _folders;
	std::string _failListingOf;
	std::string _failDeleteOf;
	// The growth of the next list fails (armed when its first flags are read).
	Bool _failListGrowth = false;
	// Points into the running fixture, whose constructor sets it; CurrentFlags uses it to make the
	// next allocation fail.
	testkit::TestSystemMethodTable* _allocator = nullptr;
	// Only the address matters: CreateDirectory checks that the caller's list arrives as the same
	// object and not as a copy.
	const BaseArray<Url>* _createdList = nullptr;
	// When set, every normalisation gives this Url.
	std::string _normalizedTo;

	// Makes a new error on each call, so its address identifies this one failure. A later call
	// replaces _made, and ErrorName then answers "E" for the newer error only.
	ErrorMarker Fail()
	{
		const ErrorMarker error = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE);
		_made = *error;
		return error;
	}
};

// The slot functions below are plain functions that know nothing of the fixture, so this global is
// how a test sets their behaviour and reads back what they were asked. The fixture resets it
// before and after the test.
Recorder recorder;

// Makes the two fixture helpers public under this name, so that the free functions and slots here
// can call them too.
struct Access : initializationtest::ObjectModelFixture
{
	using ObjectModelFixture::MakeUrl;
	using ObjectModelFixture::TakeUtf8;
};

// A null Url and a Url without a path both read as "", which is also the root's path.
std::string PathOf(const UrlObject* url)
{
	String* path = url ? urlInterfaceTable.GetPath(url) : nullptr;
	if (!path)
		return "";
	// GetPath's string gets a reference of its own before TakeUtf8 receives it, whereas TextOf
	// hands GetUrl's string straight on. Keep that difference when changing either function, or
	// the reference counts go wrong.
	AddReference(path);
	return Access::TakeUtf8(path);
}

std::string TextOf(const UrlObject* url)
{
	return url ? Access::TakeUtf8(urlInterfaceTable.GetUrl(url)) : "<empty>";
}

// The definitions behind the recording handler, its connections and their browse iterators. The
// three handler entries share one handler class, so OpenConnection has to tell them apart by the
// scheme of the Url.
struct RecordingModule
{
	ComponentDefinition _handler;
	ComponentDefinition _connection;
	ComponentDefinition _browse;
	ClassDefinition _handlerClass;
	ClassDefinition _connectionClass;
	ClassDefinition _browseClass;
	ObjectDeclaration* _handlerBase;
	ObjectDeclaration* _connectionBase;
	ObjectDeclaration* _browseBase;
	IoHandlerEntry _working;
	IoHandlerEntry _openFails;
	IoHandlerEntry _noConnection;
};

// Set by RegisterRecordingModule. OpenConnection and Browse read their classes through it, so the
// registration has to run before any Url is opened.
RecordingModule* recordingModule = nullptr;

struct ConnectionData
{
	void* _self;
};

// The listing as two parallel vectors: entry i is (*_urls)[i] with (*_flags)[i], so both must
// always grow together. _index is the current entry, and the iteration is over once it equals the
// size.
struct BrowseData
{
	void* _self;
	std::vector<UrlObject*>* _urls;
	std::vector<IOBROWSEFLAGS>* _flags;
	size_t _index;
};

namespace slots
{

// Asks the whole object through the interface, since the component's own data holds no Url.
// connectionSlots leaves INIT and GET_URL null; the base class named at registration serves both.
const UrlObject* UrlOf(void* data)
{
	void* self = static_cast<ConnectionData*>(data)->_self;
	return CallObjectFunction<Methods::GetUrlMethod, UrlObject* const&>(self, ioConnectionInterfaceDeclaration, Methods::GET_URL, nullptr);
}

// The path goes last, after the arguments: "IoSetTime 1 -5" on top/x is kept as "IoSetTime 1 -5
// top/x".
void Record(void* data, const std::string& call)
{
	recorder._calls.push_back(call + " " + PathOf(UrlOf(data)));
}

// _opened only counts up while _alive also comes down in DestructConnection. One therefore tells
// how many connections a call made, the other whether all of them were released.
void ConstructConnection(void*)
{
	++recorder._opened;
	++recorder._alive;
}

void DestructConnection(void*)
{
	--recorder._alive;
}

// The scheme picks the outcome: an error, neither error nor connection, or a new connection that
// already has its Url.
Result<void*> OpenConnection(void*, const UrlObject* url)
{
	const Id& scheme = urlInterfaceTable.GetScheme(url);
	if (scheme == Id("testopenfail"))
		return {recorder.Fail(), nullptr};
	if (scheme == Id("testnoconn"))
		return {nullptr, nullptr};
	void* connection = iotest::NewTestObject(iotest::ClassOf(recordingModule->_connectionClass));
	// Must come before the connection is handed out: Record reads the Url back through GET_URL,
	// and without INIT no recorded call could name its path.
	const ErrorMarker error = CallObjectFunction<Methods::InitMethod>(connection, ioConnectionInterfaceDeclaration, Methods::INIT,
		PrivateGetNullReturnError(3), url);
	EXPECT_EQ(error, nullptr);
	return {nullptr, connection};
}

// A new object of the I/O test module's class, kept as the last handed out.
template <typename T>
Result<T*> HandOut(const ClassDefinition& definition)
{
	// Checked before anything is created, so a failing call leaves _handed as it was and creates
	// no object that would need a release.
	if (recorder._failOperations)
		return {recorder.Fail(), nullptr};
	void* object = iotest::NewTestObject(iotest::ClassOf(definition));
	// Keeps the address for ValueName to compare. The reference itself goes to the caller, who has
	// to release it.
	recorder._handed = object;
	return {nullptr, static_cast<T*>(object)};
}

template <typename FLAGS>
std::string Number(FLAGS flags)
{
	// Gives the plain number of an enumeration value, so a flag combination reads as its sum:
	// WRITE_DONT_TRUNCATE | ALLOW_SHARED_READ_WRITE_ACCESS becomes "3" in the expected calls.
	return std::to_string(UInt32(flags));
}

Result<InputStreamInterface*> OpenInput(void* data, OPENSTREAMFLAGS flags)
{
	// Recorded before HandOut decides about failure, so a failing open still shows up in _calls.
	// The other operations keep the same order.
	Record(data, "OpenInputStream " + Number(flags));
	return HandOut<InputStreamInterface>(iotest::ioTestModule->_inputClass);
}

Result<OutputStreamInterface*> OpenOutput(void* data, OPENSTREAMFLAGS flags)
{
	Record(data, "OpenOutputStream " + Number(flags));
	return HandOut<OutputStreamInterface>(iotest::ioTestModule->_outputClass);
}

Result<InOutputStreamInterface*> OpenInOutput(void* data, OPENSTREAMFLAGS flags)
{
	Record(data, "OpenInOutputStream " + Number(flags));
	return HandOut<InOutputStreamInterface>(iotest::ioTestModule->_inOutputClass);
}

Result<IoBrowseObject*> Browse(void* data, GETBROWSEITERATORFLAGS flags)
{
	Record(data, "GetBrowseIterator " + Number(flags));
	const std::string path = PathOf(UrlOf(data));
	// Either all operations fail or just the listing of one path, which lets a test break a single
	// folder of a tree.
	if (recorder._failOperations || path == recorder._failListingOf)
		return {recorder.Fail(), nullptr};
	void* iterator = iotest::NewTestObject(iotest::ClassOf(recordingModule->_browseClass));
	// The new object is empty at this point; its browse component is looked up to fill in the
	// listing of this path.
	auto* browse = TryFindComponentData<BrowseData>(iterator, &recordingModule->_browse);
	const auto folder = recorder._folders.find(path);
	if (folder != recorder._folders.end())
		for (const Listed& entry : folder->second)
		{
			UrlObject* url = Access::MakeUrl(TextOf(UrlOf(data)) + "/" + entry._name);
			// The reference from MakeUrl passes to the iterator here, and DestructBrowse releases
			// it.
			browse->_urls->push_back(url);
			browse->_flags->push_back(entry._flags);
		}
	recorder._handed = iterator;
	return {nullptr, static_cast<IoBrowseObject*>(iterator)};
}

// Has no error to give, so _failOperations does not change the answer; the IoDetect row therefore
// expects "4" for a working and a failing connection alike.
IODETECT Detect(void* data)
{
	Record(data, "IoDetect");
	return recorder._folders.count(PathOf(UrlOf(data))) ? IODETECT::DIRECTORY : IODETECT::LINK;
}

// The other Url a normalisation gives: the connection's with "/n" appended.
UrlObject* HandOutNormalized(void* data)
{
	// With _normalizedTo set, different Urls normalise to the same one, which is how the compare
	// test gets 0 for top/a and top/b.
	UrlObject* url = Access::MakeUrl(recorder._normalizedTo.empty() ? TextOf(UrlOf(data)) + "/n" : recorder._normalizedTo);
	recorder._handed = url;
	return url;
}

Result<UrlObject*> Normalize(void* data, NORMALIZEFLAGS flags)
{
	Record(data, "Normalize " + Number(flags));
	if (recorder._failOperations)
		return {recorder.Fail(), nullptr};
	return {nullptr, HandOutNormalized(data)};
}

Result<NormalizedUrl> IoNormalize(void* data, NORMALIZEFLAGS flags)
{
	Record(data, "IoNormalize " + Number(flags));
	// The flag is true even here, although there is no Url. The IoNormalize row expects plain
	// "self" without " link" in this case, so it proves that the flag of a failed answer does not
	// reach the caller.
	if (recorder._failOperations)
		return {recorder.Fail(), {nullptr, true}};
	return {nullptr, {HandOutNormalized(data), true}};
}

Result<IOATTRIBUTES> GetAttributes(void* data)
{
	Record(data, "IoGetAttributes");
	if (recorder._failOperations)
		return {recorder.Fail(), IOATTRIBUTES::NONE};
	// Two flags at once, which the IoGetAttributes row expects as the number 16640.
	return {nullptr, IOATTRIBUTES::OWNER_READ | IOATTRIBUTES::OTHERS_READ};
}

// The common ending of operations that give no value: a new error while _failOperations is set,
// otherwise success.
ErrorMarker Answer()
{
	return recorder._failOperations ? recorder.Fail() : nullptr;
}

ErrorMarker SetAttributes(void* data, IOATTRIBUTES flags, IOATTRIBUTES mask)
{
	// Flags come before the mask. READONLY with the mask READONLY | LOCKED is recorded as
	// "IoSetAttributes 1 17", so swapped arguments would show.
	Record(data, "IoSetAttributes " + Number(flags) + " " + Number(mask));
	return Answer();
}

Result<UniversalDateTime> GetTime(void* data, IOTIMEMODE mode)
{
	Record(data, "IoGetTime " + Number(mode));
	// The failing answer carries a zero time, which the IoGetTime row reads as "E 0".
	if (recorder._failOperations)
		return {recorder.Fail(), {}};
	return {nullptr, UniversalDateTime{1234}};
}

ErrorMarker SetTime(void* data, IOTIMEMODE mode, const UniversalDateTime& time)
{
	Record(data, "IoSetTime " + Number(mode) + " " + std::to_string(time._timestamp));
	return Answer();
}

ErrorMarker Delete(void* data, Bool force)
{
	Record(data, std::string("IoDelete ") + (force ? "force" : "plain"));
	// Fails one chosen path while its neighbours still succeed, so a recursive delete can be
	// stopped in the middle of a tree.
	if (PathOf(UrlOf(data)) == recorder._failDeleteOf)
		return recorder.Fail();
	return Answer();
}

ErrorMarker CreateDirectory(void* data, Bool createParents, CreatedFolderList* created)
{
	// Only the address of the list is recorded. Nothing is added to it, so the caller's list stays
	// empty.
	Record(data, std::string("IoCreateDirectory ") + (createParents ? "parents " : "alone ") +
		(created == recorder._createdList ? "list" : "other list"));
	return Answer();
}

ErrorMarker CopyFile(void* data, const UrlObject* destination, Bool overwrite, Bool removeReadOnly)
{
	Record(data, "IoCopyFile " + TextOf(destination) + (overwrite ? " overwrite" : "") + (removeReadOnly ? " writable" : ""));
	return Answer();
}

BrowseData* BrowseOf(void* data)
{
	return static_cast<BrowseData*>(data);
}

void ConstructBrowse(void* data)
{
	// _self is already filled in when the constructor slot runs. The placement new below
	// overwrites the whole struct, so the value is saved first and put back.
	void* self = BrowseOf(data)->_self;
	new (data) BrowseData{self, new std::vector<UrlObject*>, new std::vector<IOBROWSEFLAGS>, 0};
}

// Undoes ConstructBrowse and Browse: first the Url references, while the vector still holds them,
// then both vectors.
void DestructBrowse(void* data)
{
	BrowseData* browse = BrowseOf(data);
	for (UrlObject* url : *browse->_urls)
		ReleaseUrlRef(url);
	delete browse->_urls;
	delete browse->_flags;
}

Bool HasEntry(void* data)
{
	return BrowseOf(data)->_index < BrowseOf(data)->_urls->size();
}

UrlObject* CurrentPath(void* data)
{
	// Needs a current entry: the index is not checked, so HasEntry must have answered true before.
	UrlObject* url = (*BrowseOf(data)->_urls)[BrowseOf(data)->_index];
	// The caller gets a reference of its own; the iterator keeps the one it releases in
	// DestructBrowse.
	AddReference(url);
	return url;
}

IOBROWSEFLAGS CurrentFlags(void* data)
{
	// Browse has already made the Urls of all entries by now, so the next allocation belongs to
	// the code that walks the iterator. Arming at index 0 alone hits the growth for the first
	// entry.
	if (recorder._failListGrowth && BrowseOf(data)->_index == 0)
		recorder._allocator->FailNextAllocations(1);
	return (*BrowseOf(data)->_flags)[BrowseOf(data)->_index];
}

ErrorMarker Next(void* data)
{
	++BrowseOf(data)->_index;
	return nullptr;
}

// The position in the array is the method index of the interface, so OpenConnection sits at index
// 5 behind five null slots.
const MethodSlot handlerSlots[] = {nullptr, nullptr, nullptr, nullptr, nullptr, AsMethodSlot(&OpenConnection)};
// The order must follow the method indexes of the connection interface. All entries have the same
// slot type, so the compiler does not notice two swapped lines; the call would reach the wrong
// function with the wrong arguments.
const MethodSlot connectionSlots[] = {
	nullptr, // INIT
	nullptr, // GET_URL
	AsMethodSlot(&Browse),
	AsMethodSlot(&OpenInput),
	AsMethodSlot(&OpenOutput),
	AsMethodSlot(&OpenInOutput),
	nullptr, // GET_CONTENT_LENGTH
	AsMethodSlot(&Detect),
	AsMethodSlot(&Normalize),
	AsMethodSlot(&IoNormalize),
	AsMethodSlot(&GetAttributes),
	AsMethodSlot(&SetAttributes),
	AsMethodSlot(&GetTime),
	AsMethodSlot(&SetTime),
	AsMethodSlot(&Delete),
	AsMethodSlot(&CreateDirectory),
	AsMethodSlot(&CopyFile),
};
// Three null slots, then Next, HasEntry, CurrentPath and CurrentFlags at the indexes 3 to 6.
const MethodSlot browseSlots[] = {nullptr, nullptr, nullptr, AsMethodSlot(&Next), AsMethodSlot(&HasEntry), AsMethodSlot(&CurrentPath),
	AsMethodSlot(&CurrentFlags)};

// The slot counts come from the arrays themselves, so a slot added above is counted without a
// change here.
const ComponentMethods handlerBlocks[] = {{&ioHandlerInterfaceDeclaration, handlerSlots, Int(std::size(handlerSlots))}};
const ComponentMethods connectionBlocks[] = {{&ioConnectionInterfaceDeclaration, connectionSlots, Int(std::size(connectionSlots))}};
const ComponentMethods browseBlocks[] = {{&ioBrowseInterfaceDeclaration, browseSlots, Int(std::size(browseSlots))}};
const ObjectInterfaceDeclaration* const handlerInterfaces[] = {&ioHandlerInterfaceDeclaration};
const ObjectInterfaceDeclaration* const connectionInterfaces[] = {&ioConnectionInterfaceDeclaration};
const ObjectInterfaceDeclaration* const browseInterfaces[] = {&ioBrowseInterfaceDeclaration};

} // namespace slots

// The I/O test module (its streams) and the recording handler under
// "testrecord", "testopenfail" (OpenConnection fails) and "testnoconn"
// (OpenConnection gives neither a connection nor an error).
void RegisterRecordingModule(initializationtest::InitializationFixture& fixture, testkit::TestModuleBuilder& builder)
{
	// Registered along with the recording module because OpenInput, OpenOutput and OpenInOutput
	// create their streams from its classes.
	iotest::RegisterIoTestModule(fixture, builder);
	ModuleEntity& module = fixture.Module("test.urlfrontends");
	TranslationUnitEntity& unit = builder.AddUnit(module, "urlfrontends.cpp");
	RecordingModule& m = builder.Record<RecordingModule>();
	recordingModule = &m;
	const auto declare = [&](const char* id) { return &static_cast<ObjectDeclaration&>(builder.Declare(unit, EntityBase::KIND::OBJECT, id)); };
	m._handlerBase = declare("tarvo.IoHandlerObjectBaseClass");
	m._connectionBase = declare("tarvo.IoConnectionBaseClass");
	m._browseBase = declare("tarvo.IoBrowseBaseClass");
	// The handler keeps no data, hence size 0, alignment 1 and no constructor or destructor slots.
	// All its state is in the recorder.
	DefineKernelComponent(m._handler, "test.uf.Handler", &unit, {}, 0, 1, slots::handlerInterfaces, slots::handlerBlocks);
	DefineClass(m._handlerClass, "test.uf.Handler", &unit, CLASSKIND::SINGLETON, &m._handler, m._handlerBase);
	// Size and alignment must be those of ConnectionData, because UrlOf casts the component's
	// memory to that type.
	DefineKernelComponent(m._connection, "test.uf.Connection", &unit, {&slots::ConstructConnection, &slots::DestructConnection, nullptr, nullptr, nullptr},
		Int(sizeof(ConnectionData)), Int(alignof(ConnectionData)), slots::connectionInterfaces, slots::connectionBlocks);
	DefineClass(m._connectionClass, "test.uf.Connection", &unit, CLASSKIND::CLASS, &m._connection, m._connectionBase);
	DefineKernelComponent(m._browse, "test.uf.Browse", &unit, {&slots::ConstructBrowse, &slots::DestructBrowse, nullptr, nullptr, nullptr},
		Int(sizeof(BrowseData)), Int(alignof(BrowseData)), slots::browseInterfaces, slots::browseBlocks);
	DefineClass(m._browseClass, "test.uf.Browse", &unit, CLASSKIND::CLASS, &m._browse, m._browseBase);
	// The scheme is the only difference between the three entries, and it is what OpenConnection
	// looks at.
	DefineIoHandlerEntry(m._working, "testrecord", "test.uf.Handler", &unit);
	DefineIoHandlerEntry(m._openFails, "testopenfail", "test.uf.Handler", &unit);
	DefineIoHandlerEntry(m._noConnection, "testnoconn", "test.uf.Handler", &unit);
	EXPECT_TRUE(RegisterModule(&module));
}

class UrlFrontEndsTest : public initializationtest::ObjectModelFixture
{
protected:
	UrlFrontEndsTest() : ObjectModelFixture(&RegisterRecordingModule)
	{
		// The reset has to come first, since it would clear the allocator pointer set on the next
		// line.
		recorder = Recorder{};
		recorder._allocator = &_allocator;
	}
	// Drops the pointers into the fixture, above all _allocator, before the objects they point to
	// go away.
	~UrlFrontEndsTest() override { recorder = Recorder{}; }

	// "E" for the error the recorder made last, "Nullptr" for the shared
	// null-return error, else its class.
	static std::string ErrorName(ErrorMarker error)
	{
		// An error marker has two levels: the marker itself may be null, meaning success, or it
		// may point to a slot that holds no error object. The second case gets a name of its own
		// so that it cannot pass for success.
		if (!error)
			return "none";
		if (!*error)
			return "<null object>";
		if (*error == recorder._made)
			return "E";
		if (error == PrivateGetNullReturnError(0))
			return "Nullptr";
		// Any other error goes by its class id, for example
		// "net.tarvo.error.OutOfMemoryErrorImpl".
		return classInterfaceTable.GetId(GetMTable(*error)->_class).GetCString();
	}

	// What an answer is: "handed" (what the connection gave), "self" (the
	// Url asked), "null", or its number.
	static std::string ValueName(const void* value, const Url& url)
	{
		// Null is tested first because _handed is null too until a connection has handed something
		// out; otherwise a null answer would read as "handed".
		if (!value)
			return "null";
		if (value == recorder._handed)
			return "handed";
		return value == url.Get() ? "self" : "other";
	}

	void AllFifteenForward();
	void OpenConnectionNeverAnswersEmpty();
	void TheRecursiveDeleteRefusesAUrlWithoutFolderAbove();
	void TheRecursiveDeleteWalksTheListing();
	void TheRecursiveDeleteStopsAtTheFirstFailure();
	void AFailedListingDeletesNothing();
	void AStreamSourceOpensItsUrlOnce();
	void AStreamSourceReportsItsErrorOrItsMissingStream();
	void CompareModesTwoAndThreeNormaliseBothFirst();

	// Runs a recursive delete and returns just the calls it caused, as the record is cleared
	// first. It also checks each time that no connection outlives the delete.
	std::vector<std::string> DeleteTree(const std::string& text, Bool force, ErrorMarker& error)
	{
		recorder._calls.clear();
		error = MakeUrlRef(text).IoDelete(force, true);
		EXPECT_EQ(recorder._alive, 0);
		return recorder._calls;
	}

	void LayOutTree()
	{
		const IOBROWSEFLAGS file = IOBROWSEFLAGS::NONE;
		const IOBROWSEFLAGS folder = IOBROWSEFLAGS::IS_DIRECTORY;
		// A link to a folder carries both flags, so code that looks at IS_DIRECTORY alone would
		// walk into it.
		const IOBROWSEFLAGS link = IOBROWSEFLAGS::IS_DIRECTORY | IOBROWSEFLAGS::IS_LINK;
		// The link has a listing of its own on purpose: a delete that followed it would record
		// "GetBrowseIterator 1 top/dir/link" and fail the comparison of the calls.
		recorder._folders = {{"top/dir", {{"a", file}, {"sub", folder}, {"link", link}, {"b", file | IOBROWSEFLAGS::IS_HIDDEN}}},
			{"top/dir/sub", {{"c", file}, {"d", file}}}, {"top/dir/link", {{"target", file}}}};
	}
};

// The object model starts once per process, so one test runs the parts.
TEST_F(UrlFrontEndsTest, TheFrontEndsForwardThroughOneConnectionPerCall)
{
	// The parts share one recorder, so a part that sets a failure switch or _normalizedTo clears
	// it again at its end. The folders stay until another part lays out new ones. A failed ASSERT
	// leaves only its own part, and the later parts still run.
	AllFifteenForward();
	OpenConnectionNeverAnswersEmpty();
	TheRecursiveDeleteRefusesAUrlWithoutFolderAbove();
	TheRecursiveDeleteWalksTheListing();
	TheRecursiveDeleteStopsAtTheFirstFailure();
	AFailedListingDeletesNothing();
	AStreamSourceOpensItsUrlOnce();
	AStreamSourceReportsItsErrorOrItsMissingStream();
	CompareModesTwoAndThreeNormaliseBothFirst();
}

void UrlFrontEndsTest::CompareModesTwoAndThreeNormaliseBothFirst()
{
	// Both operands now normalise to one Url. Mode 1 does not normalise and still gives -1 for
	// top/a against top/b, while modes 2 and 3 give 0.
	recorder._normalizedTo = "testrecord:///same";
	// Mode 2 goes through Normalize and mode 3 through IoNormalize, left operand first. The empty
	// call lists show where no connection may be asked at all.
	const struct
	{
		const char* _a;
		const char* _b;
		Int32 _mode;
		Bool _failOperations;
		Int32 _result;
		std::vector<std::string> _calls;
	} rows[] = {
		{"testrecord:///top/a", "testrecord:///top/b", 1, false, -1, {}},
		{"testrecord:///top/a", "testrecord:///top/b", 2, false, 0, {"Normalize 2 top/a", "Normalize 2 top/b"}},
		{"testrecord:///top/a", "testrecord:///top/b", 3, false, 0, {"IoNormalize 2 top/a", "IoNormalize 2 top/b"}},
		// Unnormalisable Urls stand for themselves.
		{"testrecord:///top/a", "testrecord:///top/b", 2, true, -1, {"Normalize 2 top/a", "Normalize 2 top/b"}},
		{"testrecord:///top/b", "testrecord:///top/a", 3, true, 1, {"IoNormalize 2 top/b", "IoNormalize 2 top/a"}},
		{"testnone:///a", "testnone:///b", 2, false, -1, {}},
		// Schemes decide before anything is normalised.
		{"testnone:///a", "testrecord:///a", 3, false, -1, {}},
	};
	for (const auto& row : rows)
	{
		SCOPED_TRACE(std::string(row._a) + " vs " + row._b + " mode " + std::to_string(row._mode));
		const Url a = MakeUrlRef(row._a);
		const Url b = MakeUrlRef(row._b);
		recorder._calls.clear();
		recorder._failOperations = row._failOperations;
		EXPECT_EQ(urlInterfaceTable.Compare(a.Get(), b.Get(), row._mode), row._result);
		EXPECT_EQ(recorder._calls, row._calls);
		EXPECT_EQ(recorder._alive, 0);
	}
	recorder._failOperations = false;
	// A missing operand stands for the empty Url, which has no handler.
	UrlObject* withoutScheme = nullptr;
	// Starts from a null pointer and gets a Url object without a scheme, which has to compare
	// equal to a null operand. The test owns it and releases it below.
	ASSERT_TRUE(MakeUrlWritable(&withoutScheme, true));
	for (const Int32 mode : {2, 3})
		EXPECT_EQ(urlInterfaceTable.Compare(withoutScheme, nullptr, mode), 0);
	ReleaseUrlRef(withoutScheme);
	// HandOutNormalized would otherwise go on giving this Url instead of appending "/n".
	recorder._normalizedTo.clear();
}

void UrlFrontEndsTest::AllFifteenForward()
{
	BaseArray<Url> createdList;
	recorder._createdList = &createdList;
	const Url destination = MakeUrlRef("testrecord:///d/e");
	using Call = std::function<std::string(const Url&)>;
	// Releases what an answer handed over and passes its description on. The text is an argument,
	// so ValueName has compared the pointer before the object is released.
	const auto released = [](const void* object, std::string text) {
		if (object)
			ReleaseObjectRef(object);
		return text;
	};
	struct Row
	{
		const char* _name;
		Call _call;
		// What the connection must have recorded, for a working and a failing connection alike;
		// with no connection the record must stay empty.
		std::vector<std::string> _calls;
		// Answers with a connection, when the connection fails, when
		// OpenConnection fails, and without connection.
		const char* _answered;
		const char* _failed;
		const char* _openFailed;
		const char* _noConnection;
	};
	// The expected answers come in three kinds. Operations with an error pass it on, with a null
	// or zero value beside it. Normalize and IoNormalize cannot report one and fall back to the
	// Url asked. IoDetect answers 0 when it gets no connection.
	const Row rows[] = {
		{"OpenInputStream",
			[&](const Url& u) {
				const auto r = u.OpenInputStream(OPENSTREAMFLAGS::START_AT_END);
				return released(r._value, ErrorName(r._error) + " " + ValueName(r._value, u));
			},
			{"OpenInputStream 4 top/x"}, "none handed", "E null", "E null", "Nullptr null"},
		{"OpenOutputStream",
			[&](const Url& u) {
				const auto r = u.OpenOutputStream(OPENSTREAMFLAGS::WRITE_DONT_TRUNCATE | OPENSTREAMFLAGS::ALLOW_SHARED_READ_WRITE_ACCESS);
				return released(r._value, ErrorName(r._error) + " " + ValueName(r._value, u));
			},
			{"OpenOutputStream 3 top/x"}, "none handed", "E null", "E null", "Nullptr null"},
		{"OpenInOutputStream",
			[&](const Url& u) {
				const auto r = u.OpenInOutputStream(OPENSTREAMFLAGS::ALLOW_SHARED_READ_WRITE_ACCESS);
				return released(r._value, ErrorName(r._error) + " " + ValueName(r._value, u));
			},
			{"OpenInOutputStream 2 top/x"}, "none handed", "E null", "E null", "Nullptr null"},
		{"GetBrowseIterator",
			[&](const Url& u) {
				const auto r = u.GetBrowseIterator(GETBROWSEITERATORFLAGS::NORMALIZE_ENTRIES);
				return released(r._value, ErrorName(r._error) + " " + ValueName(r._value, u));
			},
			{"GetBrowseIterator 2 top/x"}, "none handed", "E null", "E null", "Nullptr null"},
		{"IoDetect", [](const Url& u) { return std::to_string(UInt32(u.IoDetect())); }, {"IoDetect top/x"}, "4", "4", "0", "0"},
		{"Normalize", [](const Url& u) { return ValueName(u.Normalize(NORMALIZEFLAGS::CASE).Get(), u); }, {"Normalize 8 top/x"}, "handed", "self",
			"self", "self"},
		{"IoNormalize",
			[&](const Url& u) {
				const NormalizedUrl r = u.IoNormalize(NORMALIZEFLAGS::SCHEME_BASED);
				const std::string text = ValueName(r._url, u) + (r._linkResolved ? " link" : "");
				// The answer holds a plain pointer with a reference to give back, also when it is
				// the Url that was asked.
				if (r._url)
					ReleaseUrlRef(r._url);
				return text;
			},
			{"IoNormalize 2 top/x"}, "handed link", "self", "self", "self"},
		{"IoGetAttributes",
			[](const Url& u) {
				const auto r = u.IoGetAttributes();
				return ErrorName(r._error) + " " + std::to_string(UInt32(r._value));
			},
			{"IoGetAttributes top/x"}, "none 16640", "E 0", "E 0", "Nullptr 0"},
		{"IoSetAttributes", [](const Url& u) { return ErrorName(u.IoSetAttributes(IOATTRIBUTES::READONLY, IOATTRIBUTES::READONLY | IOATTRIBUTES::LOCKED)); },
			{"IoSetAttributes 1 17 top/x"}, "none", "E", "E", "Nullptr"},
		{"IoGetTime",
			[](const Url& u) {
				const auto r = u.IoGetTime(IOTIMEMODE::ACCESSED);
				return ErrorName(r._error) + " " + std::to_string(r._value._timestamp);
			},
			{"IoGetTime 2 top/x"}, "none 1234", "E 0", "E 0", "Nullptr 0"},
		{"IoSetTime", [](const Url& u) { return ErrorName(u.IoSetTime(IOTIMEMODE::MODIFIED, UniversalDateTime{-5})); }, {"IoSetTime 1 -5 top/x"},
			"none", "E", "E", "Nullptr"},
		{"IoDelete", [](const Url& u) { return ErrorName(u.IoDelete(true, false)); }, {"IoDelete force top/x"}, "none", "E", "E", "Nullptr"},
		// A link to a folder (IoDetect 4) gets the plain delete.
		{"IoDelete recursive", [](const Url& u) { return ErrorName(u.IoDelete(false, true)); }, {"IoDetect top/x", "IoDelete plain top/x"}, "none",
			"E", "E", "Nullptr"},
		{"IoCreateDirectory", [&](const Url& u) { return ErrorName(u.IoCreateDirectory(true, &createdList)); }, {"IoCreateDirectory parents list top/x"},
			"none", "E", "E", "Nullptr"},
		{"IoCopyFile", [&](const Url& u) { return ErrorName(u.IoCopyFile(destination, true, false)); },
			{"IoCopyFile testrecord:///d/e overwrite top/x"}, "none", "E", "E", "Nullptr"},
	};
	// One column per situation: working, failing operations, failing OpenConnection, no connection
	// given, and a scheme without a handler. _recorded tells whether a connection exists to record
	// the call.
	const struct
	{
		const char* _url;
		Bool _failOperations;
		Bool _recorded;
	} schemes[] = {{"testrecord:///top/x", false, true}, {"testrecord:///top/x", true, true}, {"testopenfail:///top/x", false, false},
		{"testnoconn:///top/x", false, false}, {"testnone:///top/x", false, false}};
	for (const Row& row : rows)
		for (size_t s = 0; s < std::size(schemes); ++s)
		{
			SCOPED_TRACE(std::string(row._name) + " on " + schemes[s]._url + (schemes[s]._failOperations ? " failing" : ""));
			const Url url = MakeUrlRef(schemes[s]._url);
			recorder._calls.clear();
			recorder._opened = 0;
			recorder._made = nullptr;
			recorder._handed = nullptr;
			recorder._failOperations = schemes[s]._failOperations;
			const std::string answer = row._call(url);
			// Indexed like schemes. The last two columns expect the same text, because a handler
			// that gives nothing must look to the caller just like a missing handler.
			const char* expected[] = {row._answered, row._failed, row._openFailed, row._noConnection, row._noConnection};
			EXPECT_EQ(answer, expected[s]);
			EXPECT_EQ(recorder._calls, schemes[s]._recorded ? row._calls : std::vector<std::string>{});
			// The recursive IoDelete records IoDetect and IoDelete and so needs two connections;
			// the other rows make one.
			EXPECT_EQ(recorder._opened, schemes[s]._recorded ? Int(row._calls.size()) : 0) << "one connection per connection call";
			EXPECT_EQ(recorder._alive, 0) << "every connection is released";
		}
	recorder._failOperations = false;
	EXPECT_TRUE(createdList.IsEmpty());
}

void UrlFrontEndsTest::OpenConnectionNeverAnswersEmpty()
{
	const Result<IoConnectionObject*> opened = MakeUrlRef("testrecord:///top/x").OpenConnection();
	ASSERT_EQ(opened._error, nullptr);
	ASSERT_NE(opened._value, nullptr);
	EXPECT_STREQ(classInterfaceTable.GetId(GetMTable(opened._value)->_class).GetCString(), "test.uf.Connection");
	EXPECT_EQ(recorder._alive, 1);
	// The caller owns the connection: it lives until this release, and _alive goes from 1 to 0.
	ReleaseObjectRef(opened._value);
	EXPECT_EQ(recorder._alive, 0);

	const struct
	{
		const char* _url;
		const char* _error;
	} failures[] = {{"testopenfail:///x", "E"}, {"testnoconn:///x", "Nullptr"}, {"testnone:///x", "Nullptr"}, {"", "Nullptr"}};
	for (const auto& f : failures)
	{
		// The empty text stands for a default Url, which has no scheme and so no handler.
		const Url url = f._url[0] ? MakeUrlRef(f._url) : Url();
		const Result<IoConnectionObject*> failed = url.OpenConnection();
		EXPECT_EQ(ErrorName(failed._error), f._error) << f._url;
		EXPECT_EQ(failed._value, nullptr) << f._url;
	}
}

void UrlFrontEndsTest::TheRecursiveDeleteRefusesAUrlWithoutFolderAbove()
{
	// Each is a folder to IoDetect, and has entries.
	recorder._folders = {{"", {{"top", IOBROWSEFLAGS::IS_DIRECTORY}}}, {"top", {{"f", IOBROWSEFLAGS::NONE}}}};
	// The paths are "" and "top": neither has a folder above it. A recursive delete here must stop
	// after IoDetect, even with force set.
	for (const char* text : {"testrecord:///", "testrecord:///top"})
	{
		SCOPED_TRACE(text);
		ErrorMarker error = nullptr;
		const std::vector<std::string> calls = DeleteTree(text, true, error);
		ASSERT_NE(error, nullptr);
		EXPECT_EQ(TakeUtf8((*error)->GetMessage()), "input path is empty");
		EXPECT_STREQ(classInterfaceTable.GetId(GetMTable(*error)->_class).GetCString(), "net.tarvo.error.IllegalArgumentErrorImpl");
		EXPECT_EQ(calls, std::vector<std::string>{"IoDetect " + PathOf(MakeUrlRef(text).Get())}) << "nothing listed, nothing deleted";
	}
}

void UrlFrontEndsTest::TheRecursiveDeleteWalksTheListing()
{
	LayOutTree();
	// The force flag must reach the delete of every entry at every depth, so the whole walk is
	// compared once with each value.
	for (const Bool force : {true, false})
	{
		const std::string mode = force ? "force " : "plain ";
		ErrorMarker error = nullptr;
		// Only the Url asked goes through IoDetect; entries below it are told apart by their
		// browse flags. A folder is deleted after its content, so top/dir/sub follows c and d, and
		// top/dir comes last.
		const std::vector<std::string> calls = DeleteTree("testrecord:///top/dir", force, error);
		EXPECT_EQ(error, nullptr);
		// Entries in listing order; the link is deleted, never listed.
		const std::vector<std::string> expected = {"IoDetect top/dir", "GetBrowseIterator 1 top/dir", "IoDelete " + mode + "top/dir/a",
			"GetBrowseIterator 1 top/dir/sub", "IoDelete " + mode + "top/dir/sub/c", "IoDelete " + mode + "top/dir/sub/d",
			"IoDelete " + mode + "top/dir/sub", "IoDelete " + mode + "top/dir/link", "IoDelete " + mode + "top/dir/b", "IoDelete " + mode + "top/dir"};
		EXPECT_EQ(calls, expected);
	}
	// A file Url gets the plain delete.
	ErrorMarker error = nullptr;
	// top/dir/a has no listing of its own, so IoDetect answers link and a single delete follows.
	EXPECT_EQ(DeleteTree("testrecord:///top/dir/a", true, error), (std::vector<std::string>{"IoDetect top/dir/a", "IoDelete force top/dir/a"}));
	EXPECT_EQ(error, nullptr);
}

void UrlFrontEndsTest::TheRecursiveDeleteStopsAtTheFirstFailure()
{
	LayOutTree();
	// The failure lies one level down: a is already deleted, while d, sub, link, b and top/dir
	// itself must not be touched after it.
	recorder._failDeleteOf = "top/dir/sub/c";
	ErrorMarker error = nullptr;
	const std::vector<std::string> calls = DeleteTree("testrecord:///top/dir", false, error);
	EXPECT_EQ(ErrorName(error), "E");
	EXPECT_EQ(calls, (std::vector<std::string>{"IoDetect top/dir", "GetBrowseIterator 1 top/dir", "IoDelete plain top/dir/a",
						 "GetBrowseIterator 1 top/dir/sub", "IoDelete plain top/dir/sub/c"}));
	recorder._failDeleteOf.clear();
}

void UrlFrontEndsTest::AFailedListingDeletesNothing()
{
	LayOutTree();
	recorder._failListingOf = "top/dir";
	ErrorMarker error = nullptr;
	EXPECT_EQ(DeleteTree("testrecord:///top/dir", true, error), (std::vector<std::string>{"IoDetect top/dir", "GetBrowseIterator 1 top/dir"}));
	EXPECT_EQ(ErrorName(error), "E");
	recorder._failListingOf.clear();

	// The list cannot grow: the entry's Url is released, nothing deleted.
	const Int liveBefore = _allocator.GetLiveBlockCount();
	// Hits the list when the first entry, a, is added. As no IoDelete may follow, this shows that
	// entries are put in the list before they are deleted.
	recorder._failListGrowth = true;
	EXPECT_EQ(DeleteTree("testrecord:///top/dir", true, error), (std::vector<std::string>{"IoDetect top/dir", "GetBrowseIterator 1 top/dir"}));
	recorder._failListGrowth = false;
	EXPECT_EQ(ErrorName(error), "net.tarvo.error.OutOfMemoryErrorImpl");
	// The count is back at its earlier value although the walk broke off halfway, so the iterator,
	// the list and the entry's Url are all released on the error path.
	EXPECT_EQ(_allocator.GetLiveBlockCount(), liveBefore) << "nothing is kept";
}

void UrlFrontEndsTest::AStreamSourceOpensItsUrlOnce()
{
	// Starts from an empty event list, so that the single "close input" below can come only from
	// this source's stream.
	iotest::events.clear();
	{
		UrlStreamSource source;
		source._url = MakeUrlRef("testrecord:///top/s");
		source._flags = OPENSTREAMFLAGS::START_AT_END;
		recorder._calls.clear();
		const Result<InputStreamInterface*> first = source.GetInputStream();
		EXPECT_EQ(first._error, nullptr);
		ASSERT_NE(first._value, nullptr);
		EXPECT_EQ(first._value, recorder._handed);
		const Result<InputStreamInterface*> second = source.GetInputStream();
		EXPECT_EQ(second._error, nullptr);
		EXPECT_EQ(second._value, first._value);
		EXPECT_EQ(recorder._calls, std::vector<std::string>{"OpenInputStream 4 top/s"}) << "opened once";
		// The connection is already gone while the stream it opened is still in use.
		EXPECT_EQ(recorder._alive, 0);
		EXPECT_TRUE(iotest::events.empty()) << "the source holds the stream";
	}
	EXPECT_EQ(iotest::events, std::vector<std::string>{"close input"}) << "and releases it";

	// An open stream is given as it is.
	void* stream = iotest::NewTestObject(iotest::ClassOf(iotest::ioTestModule->_inputClass));
	UrlStreamSource given;
	*given._stream.GetSlot() = static_cast<InputStreamInterface*>(stream);
	// A Url that could be opened is set as well, so the empty call list proves that the existing
	// stream takes precedence.
	given._url = MakeUrlRef("testrecord:///top/other");
	recorder._calls.clear();
	EXPECT_EQ(given.GetInputStream()._value, stream);
	EXPECT_TRUE(recorder._calls.empty());
}

void UrlFrontEndsTest::AStreamSourceReportsItsErrorOrItsMissingStream()
{
	// A failed open is not kept: the next call opens again.
	UrlStreamSource failing;
	failing._url = MakeUrlRef("testrecord:///top/s");
	recorder._failOperations = true;
	recorder._calls.clear();
	EXPECT_EQ(ErrorName(failing.GetInputStream()._error), "E");
	recorder._failOperations = false;
	const Result<InputStreamInterface*> retried = failing.GetInputStream();
	EXPECT_EQ(retried._error, nullptr);
	EXPECT_EQ(retried._value, recorder._handed);
	EXPECT_EQ(recorder._calls, (std::vector<std::string>{"OpenInputStream 0 top/s", "OpenInputStream 0 top/s"}));
	// The source's own error stays empty after a failed open; were it stored, the second call
	// would have reported it instead of opening the Url.
	EXPECT_FALSE(failing._error);

	// A stored error wins over the Url.
	UrlStreamSource stored;
	stored._url = MakeUrlRef("testrecord:///top/s");
	*stored._error.GetSlot() = *recorder.Fail();
	// The slot was filled with a plain pointer, so the reference that the source gives up later
	// has to be added by hand.
	AddReference(*stored._error.GetSlot());
	recorder._calls.clear();
	const Result<InputStreamInterface*> reported = stored.GetInputStream();
	EXPECT_EQ(ErrorName(reported._error), "E");
	EXPECT_EQ(reported._value, nullptr);
	EXPECT_TRUE(recorder._calls.empty());

	// With no stream, error or Url there is nothing to open, and the source must answer an error
	// rather than a null stream alone.
	UrlStreamSource empty;
	const Result<InputStreamInterface*> nothing = empty.GetInputStream();
	ASSERT_NE(nothing._error, nullptr);
	EXPECT_EQ(nothing._value, nullptr);
	EXPECT_EQ(TakeUtf8((*nothing._error)->GetMessage()), "Illegal state: Condition _stream not fulfilled. ");
	EXPECT_STREQ(classInterfaceTable.GetId(GetMTable(*nothing._error)->_class).GetCString(), "net.tarvo.error.IllegalStateErrorImpl");
	// The error's file and line are part of what is checked, so changing the location that
	// GetInputStream reports makes this test fail.
	EXPECT_STREQ((*nothing._error)->GetLocation()->_file, "url");
	EXPECT_EQ((*nothing._error)->GetLocation()->GetLine(), 252);
}

} // namespace
} // namespace tarvo
