// The registry "tarvo.IoHandlers" with real and test entries: the lookup by
// scheme, the entries' register and remove steps, and the scheme "handler"
// listing the other schemes whose roots can be browsed.
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "implementation/objectmodel/extensionpoint.h"
#include "io/iotestmodule.h"
#include "objectmodel/objectmodelfixture.h"
#include "sys_linux/mounttable.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/registrylookup.h"

namespace tarvo
{
namespace
{

// Url text, extra data, flags and size of one listed entry.
using ListedEntry = std::tuple<std::string, std::string, UInt32, Int>;

class IoHandlerSchemeTest : public initializationtest::ObjectModelFixture
{
protected:
	IoHandlerSchemeTest() : ObjectModelFixture(&iotest::RegisterIoTestModule) {}

	static std::string ClassIdOf(const void* object)
	{
		return object ? classInterfaceTable.GetId(GetMTable(object)->_class).GetCString() : "<none>";
	}

	static IoHandlerObject* Handler(const Id& scheme)
	{
		IoHandlerObject* const* handler = FindIoHandler(scheme);
		return handler ? *handler : nullptr;
	}

	// The counterpart of the entry's stop function: it registers the entry under the id in its
	// definition text. A failed start is reported, but the test goes on.
	static void Restart(IoHandlerEntry& entry)
	{
		const ObjectStart started = entry._start(&entry);
		EXPECT_EQ(started._error, nullptr);
	}

	// Every entry from the iterator's position on; the diagnostic lines of
	// the walk go to lines.
	std::set<ListedEntry> Walk(void* iterator)
	{
		using M = IoBrowseMethods;
		const ObjectInterfaceDeclaration& i = ioBrowseInterfaceDeclaration;
		std::set<ListedEntry> entries;
		// The iterator already stands on its first entry, so the getters run before GetNext. The
		// fallback false ends the loop if the call has no answer.
		while (CallObjectFunction<M::HasEntryMethod>(iterator, i, M::HAS_ENTRY, Bool(false)))
		{
			// The path comes with a reference that the walk has to give back, once its text has
			// been read.
			UrlObject* path = CallObjectFunction<M::GetCurrentPathMethod>(iterator, i, M::GET_CURRENT_PATH, static_cast<UrlObject*>(nullptr));
			String* extra = CallObjectFunction<M::GetExtraDataMethod>(iterator, i, M::GET_EXTRA_DATA, static_cast<String*>(nullptr));
			entries.emplace(TakeUtf8(urlInterfaceTable.GetUrl(path)), TakeUtf8(extra),
				UInt32(CallObjectFunction<M::IoGetFlagsMethod>(iterator, i, M::IO_GET_FLAGS, IOBROWSEFLAGS::NONE)),
				CallObjectFunction<M::GetSizeMethod>(iterator, i, M::GET_SIZE, Int(0)));
			if (path)
				ReleaseUrlRef(path);
			EXPECT_EQ(CallObjectFunction<M::GetNextMethod>(iterator, i, M::GET_NEXT, PrivateGetNullReturnError(3)), nullptr);
		}
		return entries;
	}

	// A browse iterator of handler:///.
	void* BrowseHandlers()
	{
		// The test's own reference to the Url ends here, before the iterator is walked. The
		// iterator goes to the caller, who releases it.
		UrlObject* url = MakeUrl("handler:///");
		Result<IoBrowseObject*> iterator{};
		// The capture replaces the lines of an earlier browse, so counts made afterwards concern
		// this build alone.
		_lines = CaptureLines([&] { iterator = Url(url).GetBrowseIterator(GETBROWSEITERATORFLAGS::NONE); });
		ReleaseUrlRef(url);
		EXPECT_EQ(iterator._error, nullptr);
		return iterator._value;
	}

	Int LinesStartingWith(const std::string& start) const
	{
		// A search from the back that may start only at position 0 is a prefix test: "testfail: x"
		// counts, "a testfail: x" does not.
		return Int(std::count_if(_lines.begin(), _lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; }));
	}

	void FindIoHandlerGivesTheRegisteredHandler();
	void EntriesAreRemovedAndRegisteredAgain();
	void HandlerListsTheBrowsableSchemes();
	void WithoutBrowsableSchemesTheListingIsEmpty();
	void CopyingTheIteratorIsNotSupported();

	// Lines of the latest captured build. A later capture overwrites them, so they are counted
	// before the next one.
	std::vector<std::string> _lines;
};

// The object model starts once per process, so one test runs the parts.
TEST_F(IoHandlerSchemeTest, RegistryAndHandlerScheme)
{
	FindIoHandlerGivesTheRegisteredHandler();
	EntriesAreRemovedAndRegisteredAgain();
	HandlerListsTheBrowsableSchemes();
	WithoutBrowsableSchemesTheListingIsEmpty();
	CopyingTheIteratorIsNotSupported();
}

void IoHandlerSchemeTest::FindIoHandlerGivesTheRegisteredHandler()
{
	IoHandlerObject* handler = Handler(Id("handler"));
	EXPECT_EQ(ClassIdOf(handler), "net.tarvo.io.handler.IoHandlerHandler");
	IoHandlerObject* test = Handler(Id("testbrowse"));
	EXPECT_EQ(ClassIdOf(test), "test.io.Handler");
	EXPECT_EQ(Handler(Id("testfail")), test) << "one singleton for all its schemes";

	// A counted id owns its text, which lies at another address than the registered id's.
	Id copied;
	ASSERT_TRUE(copied.Init("testbrowse", true));
	EXPECT_TRUE(copied.IsCounted());
	EXPECT_EQ(Handler(copied), test) << "found by text";

	// This entry exists under its id but holds a number. The handler lookup must check the value's
	// type, or it would take the 7 for a handler pointer.
	ExtensionPoint* point = FindExtensionPoint(Id("tarvo.IoHandlers"));
	ASSERT_NE(point, nullptr);
	Data number;
	const UInt32 seven = 7;
	ASSERT_EQ(number.Set(GetDeclaredType(uint32DataType), &seven), nullptr);
	ASSERT_EQ(AddExtension(point, Id("testnumber"), number), nullptr);
	EXPECT_NE(FindExtension(point, Id("testnumber")), nullptr);
	EXPECT_EQ(FindIoHandler(Id("testnumber")), nullptr) << "a value of another type";
	EXPECT_TRUE(RemoveExtension(point, Id("testnumber")));
}

void IoHandlerSchemeTest::EntriesAreRemovedAndRegisteredAgain()
{
	IoHandlerEntry& entry = iotest::ioTestModule->_browsable;
	EXPECT_STREQ(entry._entryId.GetCString(), "testbrowse");
	// Stopping removes the registry entry and also clears the entry's own id and instance, which
	// makes it ready for another start.
	entry._stop(&entry);
	EXPECT_EQ(Handler(Id("testbrowse")), nullptr);
	EXPECT_TRUE(entry._entryId.IsEmpty());
	EXPECT_EQ(entry._instance, nullptr);

	// A counted definition text: the entry id gets a copy of its own.
	const Id saved = entry._id;
	// Start takes the entry id from the part after the colon. A definition text that is a literal
	// can be pointed into, but a counted one may be freed, so the id needs its own copy.
	ASSERT_TRUE(entry._id.Init("tarvo.IoHandlers:testbrowse", true));
	Restart(entry);
	EXPECT_TRUE(entry._entryId.IsCounted());
	// "tarvo.IoHandlers:" has 17 characters, so the right side is where "testbrowse" begins inside
	// the definition text. An equal address would mean that the text is shared.
	EXPECT_NE(entry._entryId.GetCString(), entry._id.GetCString() + 17);
	EXPECT_EQ(Handler(Id("testbrowse")), Handler(Id("testfail")));
	// The entry is stopped before its definition text changes back. The second start then works on
	// the uncounted text, and the entry id is uncounted again.
	entry._stop(&entry);
	entry._id = saved;
	Restart(entry);
	EXPECT_FALSE(entry._entryId.IsCounted());
	EXPECT_NE(Handler(Id("testbrowse")), nullptr);
}

void IoHandlerSchemeTest::HandlerListsTheBrowsableSchemes()
{
	void* iterator = BrowseHandlers();
	ASSERT_NE(iterator, nullptr);
	EXPECT_EQ(ClassIdOf(iterator), "net.tarvo.io.browseiterator.handler.IoHandlerBrowseImpl");
	// The scheme "testfail" is registered, but its root cannot be browsed: it leaves one
	// diagnostic line and is missing from the listing below.
	EXPECT_EQ(LinesStartingWith("testfail: "), 1) << ::testing::PrintToString(_lines);
	// An address that is only compared, never read. It differs from null, so a null base path must
	// have come from the iterator. It is static because the call returns a reference, which may
	// refer to this very variable.
	static UrlObject* const missing = reinterpret_cast<UrlObject*>(1);
	UrlObject* const& base = CallObjectFunction<IoBrowseMethods::GetBasePathMethod, UrlObject* const&>(iterator, ioBrowseInterfaceDeclaration,
		IoBrowseMethods::GET_BASE_PATH, missing);
	EXPECT_EQ(base, nullptr) << "the empty Url";
	// Each scheme appears as its root Url with the scheme as extra data, flags 1 and size -1. The
	// set makes the order of the registry irrelevant.
	const std::set<ListedEntry> listed{
		{"testbrowse:///", "testbrowse", 1u, -1}, {"testlate:///", "testlate", 1u, -1}, {"volume:///", "volume", 1u, -1}};
	EXPECT_EQ(Walk(iterator), listed);
	// The error is recognised by the interface it carries and not by its message.
	EXPECT_TRUE(FindInterfaceBlock(
		*CallObjectFunction<IoBrowseMethods::IoGetAttributesMethod>(iterator, ioBrowseInterfaceDeclaration, IoBrowseMethods::IO_GET_ATTRIBUTES,
			Result<IOATTRIBUTES>{PrivateGetNullReturnError(0), IOATTRIBUTES::NONE})
			 ._error,
		functionNotImplementedErrorInterfaceDeclaration));

	// The walk above left the iterator at its end. Reset asks the schemes again, which gives the
	// "testfail" line a second time, and puts the position back on the first entry.
	_lines = CaptureLines([&] {
		EXPECT_EQ(CallObjectFunction<IoBrowseMethods::ResetMethod>(iterator, ioBrowseInterfaceDeclaration, IoBrowseMethods::RESET,
					  PrivateGetNullReturnError(3)),
			nullptr);
	});
	EXPECT_EQ(LinesStartingWith("testfail: "), 1) << "once per build";
	EXPECT_EQ(Walk(iterator), listed) << "the same entries again";
	ReleaseObjectRef(iterator);
}

void IoHandlerSchemeTest::WithoutBrowsableSchemesTheListingIsEmpty()
{
	IoHandlerEntry& browsable = iotest::ioTestModule->_browsable;
	IoHandlerEntry& late = iotest::ioTestModule->_late;
	// Both browsable test schemes must be gone before the iterator is made, because it collects
	// its entries at that time.
	browsable._stop(&browsable);
	late._stop(&late);
	// Nor can the volumes be listed without a mount table.
	const char* const mountTable = internal::mountInfoPath;
	// The path is shared by the whole process, so the old pointer is kept and put back at the end
	// of this part.
	internal::mountInfoPath = "/nonexistent/mountinfo";
	void* iterator = BrowseHandlers();
	ASSERT_NE(iterator, nullptr);
	EXPECT_TRUE(Walk(iterator).empty());
	// Stepping on an empty listing is no error; the position simply stays at the end.
	EXPECT_EQ(CallObjectFunction<IoBrowseMethods::GetNextMethod>(iterator, ioBrowseInterfaceDeclaration, IoBrowseMethods::GET_NEXT,
				  PrivateGetNullReturnError(3)),
		nullptr);
	// The fallback is true here, so the false must come from the iterator itself.
	EXPECT_FALSE(CallObjectFunction<IoBrowseMethods::HasEntryMethod>(iterator, ioBrowseInterfaceDeclaration, IoBrowseMethods::HAS_ENTRY, Bool(true)));

	// The iterator holds the list from its last build. A scheme registered now stays unseen until
	// Reset, and then it is the only entry.
	Restart(late);
	EXPECT_TRUE(Walk(iterator).empty()) << "seen only after Reset";
	CaptureLines([&] {
		EXPECT_EQ(CallObjectFunction<IoBrowseMethods::ResetMethod>(iterator, ioBrowseInterfaceDeclaration, IoBrowseMethods::RESET,
					  PrivateGetNullReturnError(3)),
			nullptr);
	});
	EXPECT_EQ(Walk(iterator), (std::set<ListedEntry>{{"testlate:///", "testlate", 1u, -1}}));
	ReleaseObjectRef(iterator);
	Restart(browsable);
	internal::mountInfoPath = mountTable;
}

void IoHandlerSchemeTest::CopyingTheIteratorIsNotSupported()
{
	void* iterator = BrowseHandlers();
	ASSERT_NE(iterator, nullptr);
	CreatedObject copy{};
	// Cloning fails with an error and no object, and also writes a diagnostic text that names the
	// class. Both are checked.
	const std::string text = CaptureText([&] { copy = CloneObject(iterator); });
	EXPECT_EQ(copy._object, nullptr);
	ASSERT_NE(copy._error, nullptr);
	EXPECT_NE(FindInterfaceBlock(*copy._error, functionNotImplementedErrorInterfaceDeclaration), nullptr);
	EXPECT_NE(text.find("Component net.tarvo.io.browseiterator.handler.IoHandlerBrowseImpl has members, but CopyFrom is not implemented!"),
		std::string::npos)
		<< text;
	// The failed clone leaves the original to be released as usual.
	ReleaseObjectRef(iterator);
}

} // namespace
} // namespace tarvo
