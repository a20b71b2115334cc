// The registry "tarvo.IoHandlers" on the real object model: the "file"
// handler found by scheme, its class and the base class's defaults, and the
// Url front ends that open a connection per call.
#include <filesystem>
#include <iterator>
#include <string>

#include "implementation/io/url_impl.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/errorbase.h"
#include "tarvo/ioconnection.h"
#include "tarvo/iohandler.h"
#include "tarvo/registrylookup.h"
#include "tarvo/testkit/temporaryfolder.h"
#include "tarvo/urlref.h"

namespace tarvo
{
namespace
{

// The parts share one started object model and one registry, so a change that one part makes is
// seen by those after it. The first parts leave the registry as it is; the last one swaps the
// entry "file" several times and ends with the original handler back under that id. Lookups are
// tested directly, while the opens go through Url values and real files in the temporary folder.
class IoHandlersTest : public initializationtest::ObjectModelFixture
{
protected:
	// The lookup gives the address of the slot that holds the handler, or null when the scheme has
	// no entry, so the slot is tested before it is read. Callers here only borrow the handler and
	// do not release it.
	static IoHandlerObject* FileHandler()
	{
		IoHandlerObject* const* handler = FindIoHandler(Id("file"));
		return handler ? *handler : nullptr;
	}

	void TheFileHandlerIsRegisteredOnce();
	void TheHandlerKeepsTheBaseClassNaming();
	void FrontEndsForwardToAConnection();
	void FrontEndsWithoutHandler();
	void TheNamingSchemesHaveBaseClassHandlers();
	void AHandlerRegisteredBetweenOpensOpensTheNext();

	testkit::TemporaryFolder _folder;
};

// The object model starts once per process, so one test runs the parts.
TEST_F(IoHandlersTest, TheFileHandlerServesTheUrlFrontEnds)
{
	// A failed ASSERT inside a part leaves only that part, so the later ones still run and may
	// report failures that follow from the first.
	TheFileHandlerIsRegisteredOnce();
	TheHandlerKeepsTheBaseClassNaming();
	FrontEndsForwardToAConnection();
	FrontEndsWithoutHandler();
	TheNamingSchemesHaveBaseClassHandlers();
	AHandlerRegisteredBetweenOpensOpensTheNext();
}

void IoHandlersTest::TheFileHandlerIsRegisteredOnce()
{
	IoHandlerObject* handler = FileHandler();
	ASSERT_NE(handler, nullptr);
	EXPECT_EQ(FileHandler(), handler) << "one singleton";
	EXPECT_STREQ(classInterfaceTable.GetId(GetMTable(handler)->_class).GetCString(), "tarvo.IoHandlerObjectFileClass");
	// An unregistered scheme and an empty id both give a null slot, not some default handler.
	EXPECT_EQ(FindIoHandler(Id("http")), nullptr);
	EXPECT_EQ(FindIoHandler(Id()), nullptr);
}

void IoHandlersTest::TheHandlerKeepsTheBaseClassNaming()
{
	IoHandlerObject* handler = FileHandler();
	ASSERT_NE(handler, nullptr);
	// The starting path "/a" must vanish: SetSystemPath replaces the whole path, and only then
	// does AppendName add to it.
	Url url = MakeUrlRef("file:///a");
	String* path = MakeText("/x/y");
	EXPECT_EQ((CallObjectFunction<IoHandlerMethods::SetSystemPathMethod>(handler, ioHandlerInterfaceDeclaration,
				  IoHandlerMethods::SET_SYSTEM_PATH, ErrorMarker(nullptr), url.Get(), static_cast<const String*>(path))),
		nullptr);
	ReleaseStringRef(path);
	String* name = MakeText("z");
	// The marker passed as the fourth argument differs from the expected null, so a call that
	// merely handed it back would not pass.
	EXPECT_EQ((CallObjectFunction<IoHandlerMethods::AppendNameMethod>(handler, ioHandlerInterfaceDeclaration, IoHandlerMethods::APPEND_NAME,
				  PrivateGetNullReturnError(3), url.Get(), static_cast<const String*>(name))),
		nullptr)
		<< "the base class's AppendUrl";
	ReleaseStringRef(name);
	const Result<String*> systemPath = CallObjectFunction<IoHandlerMethods::GetSystemPathMethod>(handler, ioHandlerInterfaceDeclaration,
		IoHandlerMethods::GET_SYSTEM_PATH, Result<String*>{PrivateGetNullReturnError(3), nullptr}, static_cast<const UrlObject*>(url.Get()));
	EXPECT_EQ(systemPath._error, nullptr);
	EXPECT_EQ(TakeUtf8(systemPath._value), "/x/y/z");
	// Removal takes off the last part only: "/x/y/z" becomes "/x/y", which the Url text then shows
	// with its scheme.
	EXPECT_EQ((CallObjectFunction<IoHandlerMethods::RemoveUrlMethod>(handler, ioHandlerInterfaceDeclaration, IoHandlerMethods::REMOVE_URL,
				  PrivateGetNullReturnError(3), url.Get())),
		nullptr);
	EXPECT_EQ(TakeUtf8(GetUrlText(url.Get())), "file:///x/y");
}

void IoHandlersTest::FrontEndsForwardToAConnection()
{
	const std::string file = _folder.Make("data.bin", "abc");
	const Result<InputStreamInterface*> stream = MakeUrlRef(file).OpenInputStream(OPENSTREAMFLAGS::NONE);
	ASSERT_EQ(stream._error, nullptr);
	ASSERT_NE(stream._value, nullptr);
	char buffer[4] = {};
	// Four bytes are asked for and the file has three, so the result counts what was read before
	// the end, and only those three go into the comparison.
	EXPECT_EQ(stream._value->ReadEOS(buffer, 4)._value, 3);
	EXPECT_EQ(std::string(buffer, 3), "abc");
	// An opened stream belongs to the caller, who has to release it.
	ReleaseObjectRef(stream._value);

	const std::string missing = _folder.Path() + "/missing.bin";
	const Result<InputStreamInterface*> failed = MakeUrlRef(missing).OpenInputStream(OPENSTREAMFLAGS::NONE);
	ASSERT_NE(failed._error, nullptr);
	EXPECT_EQ(failed._value, nullptr);
	EXPECT_EQ(TakeUtf8((*failed._error)->GetMessage()), "Couldn't open file. (file://" + missing + ")");

	// Two levels are missing here. With false the call must fail and leave nothing behind; with
	// true it makes "a" and then "b".
	const std::string nested = _folder.Path() + "/a/b";
	EXPECT_NE(MakeUrlRef(nested).IoCreateDirectory(false), nullptr) << "the parent is missing";
	EXPECT_FALSE(std::filesystem::exists(nested));
	EXPECT_EQ(MakeUrlRef(nested).IoCreateDirectory(true), nullptr);
	EXPECT_TRUE(std::filesystem::is_directory(nested));

	// The table relies on the steps above: the file was written, the nested directory now exists,
	// and the third path was never created.
	const struct
	{
		std::string _path;
		IODETECT _kind;
	} detects[] = {{file, IODETECT::FILE}, {nested, IODETECT::DIRECTORY}, {missing, IODETECT::NONEXISTENT}};
	for (const auto& d : detects)
		EXPECT_EQ(MakeUrlRef(d._path).IoDetect(), d._kind) << d._path;
}

void IoHandlersTest::FrontEndsWithoutHandler()
{
	// Calls that find no handler return this marker itself, so it is compared by identity and not
	// read for a message.
	const ErrorMarker none = PrivateGetNullReturnError(0);
	// A scheme without an entry and a Url without a scheme must end in the same way.
	for (const Url& url : {MakeUrlRef("http://host/a.txt"), Url()})
	{
		const Result<InputStreamInterface*> stream = url.OpenInputStream(OPENSTREAMFLAGS::NONE);
		EXPECT_EQ(stream._error, none);
		EXPECT_EQ(stream._value, nullptr);
		// IoDetect returns a kind and has no place for an error, so a missing handler shows as
		// UNKNOWN.
		EXPECT_EQ(url.IoDetect(), IODETECT::UNKNOWN);
		EXPECT_EQ(url.IoCreateDirectory(true), none);
	}
}

// "relative", "authority" and "part" name by the base class's rules and open nothing.
void IoHandlersTest::TheNamingSchemesHaveBaseClassHandlers()
{
	// Each row pairs a scheme with the id of its handler's class, compared as exact text, and a
	// Url whose text must return unchanged in the error message.
	const struct
	{
		const char* _scheme;
		const char* _class;
		const char* _url;
	} handlers[] = {{"relative", "net.tarvo.io.relative.IoRelativeHandler", "relative:///a/b"},
		{"authority", "authortiy.IoAuthorityHandler", "authority:///h"}, {"part", "net.tarvo.io.handler.part.IoPartHandle", "part:///x"}};
	for (const auto& h : handlers)
	{
		SCOPED_TRACE(h._scheme);
		Id copied;
		// The copied id has its text at another address than the literal, so the lookup succeeds
		// only if it compares text and not pointers.
		ASSERT_TRUE(copied.Init(h._scheme, true));
		IoHandlerObject* const* handler = FindIoHandler(copied);
		ASSERT_NE(handler, nullptr) << "a heap copy of the scheme finds the entry";
		// Both forms of the id must lead to the same slot, not just to equal handlers.
		EXPECT_EQ(handler, FindIoHandler(Id(h._scheme)));
		EXPECT_EQ(*handler, *FindIoHandler(Id(h._scheme))) << "one object for every lookup";
		EXPECT_STREQ(classInterfaceTable.GetId(GetMTable(*handler)->_class).GetCString(), h._class);
		const Result<InputStreamInterface*> stream = MakeUrlRef(h._url).OpenInputStream(OPENSTREAMFLAGS::NONE);
		ASSERT_NE(stream._error, nullptr);
		EXPECT_EQ(TakeUtf8((*stream._error)->GetMessage()), std::string("OpenConnection not implemented: ") + h._url + ".");
		EXPECT_EQ(MakeUrlRef(h._url).IoDetect(), IODETECT::UNKNOWN);
	}
	EXPECT_NE(FileHandler(), *FindIoHandler(Id("relative")));

	Url relative = MakeUrlRef("relative:///a");
	String* name = MakeText("b");
	EXPECT_EQ(urlInterfaceTable.AppendName(relative.Get(), name), nullptr);
	ReleaseStringRef(name);
	EXPECT_EQ(TakeUtf8(GetUrlText(relative.Get())), "relative:///a/b");

	// Without a handler, GetSystemPath gives an error object that names the Url, where the opening
	// calls give only the marker.
	const Result<String*> none = urlInterfaceTable.GetSystemPath(MakeUrlRef("http:///x").Get());
	ASSERT_NE(none._error, nullptr);
	EXPECT_EQ(TakeUtf8((*none._error)->GetMessage()), "GetSystemPath: No scheme handler found. (http:///x)");
}

// Each open finds the handler "file" names at that moment, however often the
// same handler was found before on this thread.
void IoHandlersTest::AHandlerRegisteredBetweenOpensOpensTheNext()
{
	ExtensionPoint* handlers = FindExtensionPoint(Id("tarvo.IoHandlers"));
	ASSERT_NE(handlers, nullptr);
	// Copies of the two registered values, 0 for "file" and 1 for "relative". They live outside
	// the registry, so a value can be added again after its entry was removed.
	Data entries[2];
	const char* const schemes[] = {"file", "relative"};
	for (int i = 0; i < 2; ++i)
	{
		const Data* entry = FindExtension(handlers, Id(schemes[i]));
		ASSERT_NE(entry, nullptr) << schemes[i];
		ASSERT_EQ(entries[i].Set(entry->GetType(), entry->GetTypedPtr(entry->GetType())), nullptr);
	}
	const Url url = MakeUrlRef(_folder.Make("between.bin", "abc"));
	const std::string refused = "OpenConnection not implemented: " + TakeUtf8(GetUrlText(url.Get())) + ".";
	// Turns one open into a text to compare. A stream is released at once, and the marker for a
	// missing handler is tested before the error is read for its message.
	auto open = [&url]() -> std::string {
		const Result<InputStreamInterface*> stream = url.OpenInputStream(OPENSTREAMFLAGS::NONE);
		if (stream._value)
			ReleaseObjectRef(stream._value);
		if (stream._error == PrivateGetNullReturnError(0))
			return "no handler";
		return stream._error ? TakeUtf8((*stream._error)->GetMessage()) : "opened";
	};
	// The steps cover the same handler registered anew, a change to the other one, a change back,
	// no entry at all, and a new entry after none.
	const struct
	{
		// The entry "file" names: 0 the file handler, 1 the "relative" one, -1 none.
		int _entry;
		std::string _outcome;
	} steps[] = {{0, "opened"}, {1, refused}, {0, "opened"}, {-1, "no handler"}, {1, refused}, {0, "opened"}};
	// Each removed entry's memory goes to a filler, so that a new entry never
	// lies where the one found before lay.
	const char* const fillers[] = {"filler.0", "filler.1", "filler.2", "filler.3", "filler.4", "filler.5"};
	// Each step uses up one filler, so a longer step table needs more filler names.
	static_assert(std::size(fillers) == std::size(steps));
	// Tells whether "file" has an entry now. The fourth step adds none, so the fifth must skip the
	// removal, which would otherwise fail its assertion.
	Bool present = true;
	for (size_t i = 0; i < std::size(steps); ++i)
	{
		const auto& step = steps[i];
		SCOPED_TRACE(step._entry);
		if (present)
		{
			ASSERT_TRUE(RemoveExtension(handlers, Id("file")));
		}
		// The filler has to be added between the removal and the new "file" entry; added later, it
		// could not take the freed memory first.
		ASSERT_EQ(AddExtension(handlers, Id(fillers[i]), entries[1]), nullptr);
		present = step._entry >= 0;
		if (present)
		{
			ASSERT_EQ(AddExtension(handlers, Id("file"), entries[step._entry]), nullptr);
		}
		// The first open follows a registry change and the second follows an open with the same
		// entry. Both must give the outcome of the current entry.
		EXPECT_EQ(open(), step._outcome);
		EXPECT_EQ(open(), step._outcome) << "found again";
	}
	for (const char* filler : fillers)
		EXPECT_TRUE(RemoveExtension(handlers, Id(filler)));
	// The last step registered entry 0 again, so the lookup must give the very handler saved at
	// the start.
	EXPECT_EQ(FileHandler(), *static_cast<IoHandlerObject* const*>(entries[0].GetTypedPtr(entries[0].GetType())));
}

} // namespace
} // namespace tarvo
