// The I/O object interfaces and the defaults of their base classes on the
// real object model: plain connections and browse iterators, stream defaults
// built on a subclass's length, position and seeking, and the close at the
// last release.
#include <string>
#include <vector>

#include "io/iotestmodule.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/errorbase.h"
#include "tarvo/iostreams.h"
#include "tarvo/registrylookup.h"

namespace tarvo
{
namespace
{

using iotest::events;

// The interface's id and its method names in slot order, as declared.
std::vector<std::string> DeclaredNames(const ObjectInterfaceDeclaration& declaration, Int count)
{
	// The id text is a run of zero-terminated strings, the id first and then one name per slot.
	// The loop steps over each terminator and reads count + 1 strings, so count must not exceed
	// the number of declared methods.
	std::vector<std::string> names;
	const char* text = declaration._id.GetCString();
	for (Int i = 0; i <= count; ++i, text += std::strlen(text) + 1)
		names.emplace_back(text);
	return names;
}

TEST(IoInterfacesTest, EachInterfaceHasItsIdAndSlotOrder)
{
	const struct
	{
		const ObjectInterfaceDeclaration* _declaration;
		// The first entry is the id and the rest are methods, so an overloaded name such as
		// AppendUrl appears once per slot. InOutputStreamInterface lists its id alone because it
		// declares no methods of its own.
		std::vector<std::string> _names;
	} cases[] = {
		{&ioHandlerInterfaceDeclaration,
			{"tarvo.IoHandlerInterface#1", "SetSystemPath", "GetSystemPath", "AppendUrl", "AppendUrl", "RemoveUrl", "OpenConnection"}},
		{&ioConnectionInterfaceDeclaration,
			{"tarvo.IoConnectionInterface#1", "Init", "GetUrl", "GetBrowseIterator", "OpenInputStream", "OpenOutputStream", "OpenInOutputStream",
				"GetContentLength", "IoDetect", "Normalize", "IoNormalize", "IoGetAttributes", "IoSetAttributes", "IoGetTime", "IoSetTime", "IoDelete",
				"IoCreateDirectory", "IoCopyFile", "IoMove", "IoRename", "IoGetFreeVolumeSpace", "IoShowInOS"}},
		{&ioBrowseInterfaceDeclaration,
			{"tarvo.IoBrowseInterface#1", "Init", "GetBasePath", "Reset", "GetNext", "HasEntry", "GetCurrentPath", "IoGetFlags", "IoGetAttributes",
				"IoGetTime", "GetSize", "GetExtraData"}},
		{&baseStreamInterfaceDeclaration,
			{"tarvo.BaseStreamInterface#1", "GetStreamLength", "GetPosition", "Close", "SeekSupported", "Seek", "DisableBuffering"}},
		{&inputStreamInterfaceDeclaration, {"tarvo.InputStreamInterface#1", "BytesAvailable", "ReadEOS", "Skip"}},
		{&outputStreamInterfaceDeclaration, {"tarvo.OutputStreamInterface#1", "Write", "Flush"}},
		{&inOutputStreamInterfaceDeclaration, {"tarvo.InOutputStreamInterface#1"}},
		{&ioDualInOutputStreamInterfaceDeclaration,
			{"tarvo.IoDualInOutputStreamInterface#1", "SetInputStream", "SetOutputStream", "GetInputStream", "GetOutputStream"}},
	};
	// Ties the slot constants to the lists above: OpenConnection is the sixth name and so slot 5,
	// and the connection and browse lists have 21 and 11 names. Changing the order or number of
	// methods means changing both.
	static_assert(IoHandlerMethods::OPEN_CONNECTION == 5 && IoConnectionMethods::COUNT == 21 && IoBrowseMethods::COUNT == 11);
	for (const auto& c : cases)
		EXPECT_EQ(DeclaredNames(*c._declaration, Int(c._names.size()) - 1), c._names);
	EXPECT_EQ(UInt32(IOBROWSEFLAGS::IS_HIDDEN | IOBROWSEFLAGS::IS_DOT_NAME), 0x108u);
	EXPECT_TRUE(HasFlag(NORMALIZEFLAGS::CASE | NORMALIZEFLAGS::RESOLVE_DOT_SEGMENTS, NORMALIZEFLAGS::RESOLVE_DOT_SEGMENTS));
	// Neither of the combined attributes is GROUP_READ, so the test for it must be false even
	// though other bits are set.
	EXPECT_FALSE(HasFlag(IOATTRIBUTES::OWNER_READ | IOATTRIBUTES::OTHERS_EXECUTE, IOATTRIBUTES::GROUP_READ));
}

class IoBasesTest : public initializationtest::ObjectModelFixture
{
protected:
	IoBasesTest() : ObjectModelFixture(&iotest::RegisterIoTestModule) {}

	// True for a function-not-implemented error; the error is kept for
	// IsFresh.
	Bool NotImplemented(ErrorMarker error)
	{
		if (!error || !*error)
			return false;
		// Compares addresses with every error seen so far in this fixture, so a base class that
		// handed out one shared error object would be caught.
		const Bool fresh = std::find(_seen.begin(), _seen.end(), *error) == _seen.end();
		EXPECT_TRUE(fresh) << "two failures share one error object";
		_seen.push_back(*error);
		// The kind is recognised by the interface the error carries, not by its message. A null
		// error has already returned false, so success never counts as not implemented.
		return FindInterfaceBlock(*error, functionNotImplementedErrorInterfaceDeclaration) != nullptr;
	}

	// Makes an object straight from a base class's declaration; the overload below does the same
	// for a test class's definition. Either way the caller owns the reference and releases it.
	static void* New(ObjectDeclaration* declaration) { return iotest::NewTestObject(iotest::ClassOf(declaration)); }
	static void* New(const ClassDefinition& definition) { return iotest::NewTestObject(iotest::ClassOf(definition)); }

	void APlainConnectionKeepsItsUrlAndSupportsNothingElse();
	void IoNormalizeUsesTheSubclassNormalize();
	void APlainBrowseIteratorHasNoEntries();
	void StreamDefaultsBuildOnLengthPositionAndSeeking();
	void TheLastReleaseClosesEachStreamBase();
	void AnInOutStreamServesAsInputAndOutput();

	// Kept across all parts, so errors are compared between classes as well as within one.
	std::vector<const void*> _seen;
};

// The object model starts once per process, so one test runs the parts.
TEST_F(IoBasesTest, BaseClassDefaults)
{
	// The parts share one process-wide object model and event list; those that check events clear
	// the list first.
	APlainConnectionKeepsItsUrlAndSupportsNothingElse();
	IoNormalizeUsesTheSubclassNormalize();
	APlainBrowseIteratorHasNoEntries();
	StreamDefaultsBuildOnLengthPositionAndSeeking();
	TheLastReleaseClosesEachStreamBase();
	AnInOutStreamServesAsInputAndOutput();
}

void IoBasesTest::APlainConnectionKeepsItsUrlAndSupportsNothingElse()
{
	using M = IoConnectionMethods;
	void* connection = New(iotest::ioTestModule->_connectionBase);
	ASSERT_NE(connection, nullptr);
	const ObjectInterfaceDeclaration& i = ioConnectionInterfaceDeclaration;
	EXPECT_NE(FindInterfaceBlock(connection, dataDictionaryObjectInterfaceDeclaration), nullptr) << "from the empty dictionary class";
	Url url = MakeUrlRef("s://h/a/b");
	// The argument after the slot number is a value other than the expected one, here an error
	// where success is expected. A call that merely handed it back, without reaching the method,
	// would therefore fail the check. The other calls below follow the same pattern.
	ASSERT_EQ(CallObjectFunction<M::InitMethod>(connection, i, M::INIT, PrivateGetNullReturnError(3), static_cast<const UrlObject*>(url.Get())),
		nullptr);
	// The method returns a reference to the connection's own pointer, not a new counted one, so
	// nothing is released for it.
	UrlObject* const& kept = CallObjectFunction<M::GetUrlMethod, UrlObject* const&>(connection, i, M::GET_URL, nullptr);
	EXPECT_EQ(kept, url.Get());
	EXPECT_EQ(CallObjectFunction<M::IoDetectMethod>(connection, i, M::IO_DETECT, IODETECT::DIRECTORY), IODETECT::UNKNOWN);
	const Result<NormalizedUrl> normalized =
		CallObjectFunction<M::IoNormalizeMethod>(connection, i, M::IO_NORMALIZE, Result<NormalizedUrl>{}, NORMALIZEFLAGS::SCHEME_BASED);
	EXPECT_EQ(normalized._error, nullptr);
	// With no Normalize of a subclass in play, the default answers with the very URL given to
	// Init, not an equal copy.
	EXPECT_EQ(normalized._value._url, url.Get());
	EXPECT_FALSE(normalized._value._linkResolved);
	// The result carries a reference of its own, which the caller must give back.
	ReleaseUrlRef(normalized._value._url);

	const OPENSTREAMFLAGS none = OPENSTREAMFLAGS::NONE;
	EXPECT_TRUE(NotImplemented(CallObjectFunction<M::OpenInputStreamMethod>(connection, i, M::OPEN_INPUT_STREAM, Result<InputStreamInterface*>{}, none)._error));
	// The same call once more: NotImplemented then checks that the second failure is a new error
	// object.
	EXPECT_TRUE(NotImplemented(CallObjectFunction<M::OpenInputStreamMethod>(connection, i, M::OPEN_INPUT_STREAM, Result<InputStreamInterface*>{}, none)._error));
	EXPECT_TRUE(NotImplemented(CallObjectFunction<M::OpenOutputStreamMethod>(connection, i, M::OPEN_OUTPUT_STREAM, Result<OutputStreamInterface*>{}, none)._error));
	EXPECT_TRUE(NotImplemented(
		CallObjectFunction<M::OpenInOutputStreamMethod>(connection, i, M::OPEN_IN_OUTPUT_STREAM, Result<InOutputStreamInterface*>{}, none)._error));
	EXPECT_TRUE(NotImplemented(
		CallObjectFunction<M::GetBrowseIteratorMethod>(connection, i, M::GET_BROWSE_ITERATOR, Result<IoBrowseObject*>{}, GETBROWSEITERATORFLAGS::NONE)._error));
	EXPECT_TRUE(NotImplemented(CallObjectFunction<M::GetContentLengthMethod>(connection, i, M::GET_CONTENT_LENGTH, Result<Int>{})._error));
	// The value passed in stands for success, so only a real answer from the method can make this
	// true.
	EXPECT_TRUE(NotImplemented(CallObjectFunction<M::IoDeleteMethod>(connection, i, M::IO_DELETE, ErrorMarker(nullptr), Bool(true))));
	ReleaseObjectRef(connection);
}

void IoBasesTest::IoNormalizeUsesTheSubclassNormalize()
{
	using M = IoConnectionMethods;
	events.clear();
	Url url = MakeUrlRef("testbrowse:///x");
	// Opened through the handler registered for the scheme rather than made directly, so the
	// connection is of a class that brings its own Normalize.
	const Result<void*> connection = CallObjectFunction<IoHandlerMethods::OpenConnectionMethod>(*FindIoHandler(Id("testbrowse")),
		ioHandlerInterfaceDeclaration, IoHandlerMethods::OPEN_CONNECTION, Result<void*>{}, static_cast<const UrlObject*>(url.Get()));
	ASSERT_EQ(connection._error, nullptr);
	const Result<NormalizedUrl> normalized = CallObjectFunction<M::IoNormalizeMethod>(connection._value, ioConnectionInterfaceDeclaration,
		M::IO_NORMALIZE, Result<NormalizedUrl>{}, NORMALIZEFLAGS::SCHEME_BASED);
	EXPECT_EQ(normalized._value._url, url.Get());
	// Exactly one entry shows that the inherited IoNormalize called the subclass's Normalize once
	// and did not answer by itself.
	EXPECT_EQ(events, std::vector<std::string>{"Normalize 2"});
	ReleaseUrlRef(normalized._value._url);
	ReleaseObjectRef(connection._value);
}

void IoBasesTest::APlainBrowseIteratorHasNoEntries()
{
	using M = IoBrowseMethods;
	void* browse = New(iotest::ioTestModule->_browseBase);
	ASSERT_NE(browse, nullptr);
	const ObjectInterfaceDeclaration& i = ioBrowseInterfaceDeclaration;
	// As with the connection, the values passed in differ from the expected ones: true against
	// false here, 0 against -1 for the size, and an invalid pointer against null for the path and
	// extra data.
	EXPECT_FALSE(CallObjectFunction<M::HasEntryMethod>(browse, i, M::HAS_ENTRY, Bool(true)));
	// An unknown size is -1, which keeps it apart from an entry that is really empty.
	EXPECT_EQ(CallObjectFunction<M::GetSizeMethod>(browse, i, M::GET_SIZE, Int(0)), -1);
	EXPECT_EQ(CallObjectFunction<M::IoGetFlagsMethod>(browse, i, M::IO_GET_FLAGS, IOBROWSEFLAGS::IS_LINK), IOBROWSEFLAGS::NONE);
	EXPECT_EQ(CallObjectFunction<M::GetCurrentPathMethod>(browse, i, M::GET_CURRENT_PATH, reinterpret_cast<UrlObject*>(1)), nullptr);
	EXPECT_EQ(CallObjectFunction<M::GetExtraDataMethod>(browse, i, M::GET_EXTRA_DATA, reinterpret_cast<String*>(1)), nullptr);
	// A null connection is enough, because the default Init fails whatever it is given.
	EXPECT_TRUE(NotImplemented(CallObjectFunction<M::InitMethod>(browse, i, M::INIT, ErrorMarker(nullptr), static_cast<IoConnectionObject*>(nullptr),
		GETBROWSEITERATORFLAGS::NONE)));
	EXPECT_TRUE(NotImplemented(CallObjectFunction<M::ResetMethod>(browse, i, M::RESET, ErrorMarker(nullptr))));
	EXPECT_TRUE(NotImplemented(CallObjectFunction<M::GetNextMethod>(browse, i, M::GET_NEXT, ErrorMarker(nullptr))));
	EXPECT_TRUE(NotImplemented(CallObjectFunction<M::IoGetTimeMethod>(browse, i, M::IO_GET_TIME, Result<UniversalDateTime>{}, IOTIMEMODE::MODIFIED)._error));
	String* text = nullptr;
	// The text comes back as a String that TakeUtf8 then takes over. Both paths are empty because
	// the iterator was never bound to a connection.
	CallObjectFunction<ObjectMethods::ToStringMethod, String*&>(browse, objectDeclaration, ObjectMethods::TO_STRING, text, text, nullptr);
	EXPECT_EQ(TakeUtf8(text), "IoBrowseRef[basePath=, currentPath=]");
	ReleaseObjectRef(browse);
}

void IoBasesTest::StreamDefaultsBuildOnLengthPositionAndSeeking()
{
	auto* stream = static_cast<InputStreamInterface*>(New(iotest::ioTestModule->_inputClass));
	ASSERT_NE(stream, nullptr);
	iotest::TestInputStreamData* data = iotest::InputDataOf(stream);
	*data = {data->_self, 10, 3, true};
	// With length 10 and position 3, the default computes 10 - 3 = 7; the test class supplies only
	// those two values.
	EXPECT_EQ(stream->BytesAvailable()._value, 7);
	// The default Skip seeks forward from the current position, 3 + 4 = 7, and so leaves 3 bytes
	// available.
	EXPECT_EQ(stream->Skip(4), nullptr);
	EXPECT_EQ(data->_position, 7);
	EXPECT_EQ(stream->BytesAvailable()._value, 3);
	data->_seekable = false;
	// Skip does not fall back to reading when seeking is off: it fails and leaves the position
	// where it was.
	EXPECT_TRUE(NotImplemented(stream->Skip(1)));
	EXPECT_EQ(data->_position, 7);
	char buffer[4];
	EXPECT_TRUE(NotImplemented(stream->ReadEOS(buffer, 4)._error));
	ReleaseObjectRef(stream);

	auto* output = static_cast<OutputStreamInterface*>(New(iotest::ioTestModule->_outputClass));
	ASSERT_NE(output, nullptr);
	// The plain output base leaves Flush to its subclasses, whereas the in/out base checked below
	// lets it succeed without doing anything visible.
	EXPECT_TRUE(NotImplemented(output->Flush()));
	EXPECT_TRUE(NotImplemented(output->Write(buffer, 1)));
	ReleaseObjectRef(output);

	auto* inOutput = static_cast<InOutputStreamInterface*>(New(iotest::ioTestModule->_inOutputClass));
	ASSERT_NE(inOutput, nullptr);
	EXPECT_EQ(inOutput->AsOutputStream()->Flush(), nullptr);
	EXPECT_TRUE(NotImplemented(inOutput->GetStreamLength()._error));
	// The default needs the length first, so a stream that cannot tell its length fails here in
	// the same way.
	EXPECT_TRUE(NotImplemented(inOutput->BytesAvailable()._error)) << "the length's error";
	EXPECT_TRUE(NotImplemented(inOutput->Skip(1))) << "no seeking";
	ReleaseObjectRef(inOutput);
}

void IoBasesTest::TheLastReleaseClosesEachStreamBase()
{
	const struct
	{
		const ClassDefinition* _class;
		// The first entry comes from the explicit Close below and the others from the last
		// release, which closes again even though the user already did.
		std::vector<std::string> _closes;
	} cases[] = {
		{&iotest::ioTestModule->_inputClass, {"close input", "close input"}},
		// Its close fails; the release drops that.
		{&iotest::ioTestModule->_outputClass, {"close output", "close output"}},
		// Its own base and the input base it builds on each close it.
		{&iotest::ioTestModule->_inOutputClass, {"close in/out", "close in/out", "close in/out"}},
	};
	for (const auto& c : cases)
	{
		void* stream = New(*c._class);
		ASSERT_NE(stream, nullptr);
		// A second reference, so that the first release can be shown to leave the stream open.
		AddReference(stream);
		// Drops whatever was recorded before, so the lists compared below contain closes of this
		// stream only.
		events.clear();
		ReleaseObjectRef(stream);
		EXPECT_TRUE(events.empty()) << "still referenced";
		// The result is discarded on purpose, since the output class's Close reports a failure.
		static_cast<void>(static_cast<BaseStreamInterface*>(stream)->Close()); // the user's own close comes first
		ReleaseObjectRef(stream);
		EXPECT_EQ(events, c._closes) << c._class->_id.GetCString();
	}
}

void IoBasesTest::AnInOutStreamServesAsInputAndOutput()
{
	auto* made = static_cast<InOutputStreamInterface*>(New(iotest::ioTestModule->_inOutputClass));
	ASSERT_NE(made, nullptr);
	InOutputStreamRef stream(made);
	// The reference object holds its own count, so after this it is the sole owner and its Reset
	// below is the last release.
	ReleaseObjectRef(made);
	// The parameter type is the output reference, so passing the in/out reference converts it to a
	// temporary that lives until the call ends. The input lambda below does the same.
	const auto flush = [](const OutputStreamRef& output) { return output.Get()->Flush(); };
	const auto skip = [](const InputStreamRef& input) { return input.Get()->Skip(1); };
	EXPECT_EQ(flush(stream), nullptr);
	EXPECT_TRUE(NotImplemented(skip(stream)));
	events.clear();
	stream.Reset();
	// One close comes from the in/out base and one from the input base. Had a temporary kept its
	// reference, Reset would not have been the last release and the list would be empty.
	EXPECT_EQ(events.size(), 2u) << "the converted references were released again";
}

} // namespace
} // namespace tarvo
