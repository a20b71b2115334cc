// The "volume" scheme on the real object model: its handler's system paths,
// the iterator that lists the mounted volumes of a fixture mount table for
// every volume Url, the table that cannot be read, and showing a volume Url
// by its absolute path.
#include <sys/types.h>

#include <string>
#include <tuple>
#include <vector>

#include "implementation/io/url_impl.h"
#include "objectmodel/objectmodelfixture.h"
#include "sys_linux/filebrowser.h"
#include "sys_linux/mounttable.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/iohandler.h"
#include "tarvo/registrylookup.h"
#include "tarvo/testkit/temporaryfolder.h"
#include "tarvo/testkit/testprogrampath.h"

namespace tarvo
{
namespace
{

using VolumeSlots = IoBrowseMethods;
// Url text, extra data, flags and size of one listed volume.
using VolumeEntry = std::tuple<std::string, std::string, UInt32, Int>;

// Paths given to the launcher, in order. It is a global because the spawn hook is a plain function
// pointer and cannot carry state.
std::vector<std::string> volumeLaunches;

// Takes the place of the process launcher: it keeps argv[1], the path to show, and starts nothing.
// Returning 0 reports a successful spawn, and the child id 0 is never used by
// VolumeLauncherExited.
int RecordVolumeLaunch(pid_t* child, const char*, char* const argv[])
{
	volumeLaunches.emplace_back(argv[1]);
	*child = 0;
	return 0;
}

// Reports at once that the launcher has ended; a wait status of 0 means a normal exit with code 0.
int VolumeLauncherExited(pid_t, int* status)
{
	*status = 0;
	return 0;
}

// Points the mount table and the disk label folder at fixture files for the life of the test, so
// the listed volumes do not depend on the machine.
class IoVolumeTest : public initializationtest::ObjectModelFixture
{
protected:
	IoVolumeTest()
	{
		// The hooks keep bare pointers into _table and _labels, so those strings must not change
		// or end while the hooks are set. The _saved members were initialized before this body
		// runs and thus hold the former values.
		internal::mountInfoPath = _table.c_str();
		internal::diskLabelFolder = _labels.c_str();
	}
	// Restores all four hooks, also when a part stopped early. Otherwise the two path hooks would
	// point into destroyed strings.
	~IoVolumeTest() override
	{
		internal::mountInfoPath = _savedTable;
		internal::diskLabelFolder = _savedLabels;
		internal::spawnFileBrowser = _savedSpawn;
		internal::waitForFileBrowser = _savedWait;
	}

	static std::string ClassIdOf(const void* object)
	{
		return object ? classInterfaceTable.GetId(GetMTable(object)->_class).GetCString() : "<none>";
	}

	// The text as UTF-8, null as the empty text; the reference stays.
	static std::string TextOf(String* text)
	{
		if (!text)
			return "";
		// TakeUtf8 uses up a reference; the extra one keeps the caller's reference intact.
		AddReference(text);
		return TakeUtf8(text);
	}

	// FindIoHandler gives a pointer to the place that holds the handler, hence the second
	// dereference; null means that the scheme has no handler.
	static IoHandlerObject* VolumeHandler()
	{
		IoHandlerObject* const* handler = FindIoHandler(Id("volume"));
		return handler ? *handler : nullptr;
	}

	// A connection (one reference) of the volume handler for the Url text.
	static void* Connect(const std::string& text)
	{
		UrlObject* url = MakeUrl(text);
		const Result<void*> connection = CallObjectFunction<IoHandlerMethods::OpenConnectionMethod>(VolumeHandler(), ioHandlerInterfaceDeclaration,
			IoHandlerMethods::OPEN_CONNECTION, Result<void*>{PrivateGetNullReturnError(3), nullptr}, static_cast<const UrlObject*>(url));
		// The Url is released as soon as the connection is open, so callers have only the
		// connection to release.
		ReleaseUrlRef(url);
		EXPECT_NE(connection._value, nullptr) << text;
		return connection._value;
	}

	static Bool HasEntry(void* iterator)
	{
		return CallObjectFunction<VolumeSlots::HasEntryMethod>(iterator, ioBrowseInterfaceDeclaration, VolumeSlots::HAS_ENTRY, Bool(false));
	}

	static ErrorMarker Next(void* iterator)
	{
		return CallObjectFunction<VolumeSlots::GetNextMethod>(iterator, ioBrowseInterfaceDeclaration, VolumeSlots::GET_NEXT,
			PrivateGetNullReturnError(3));
	}

	static ErrorMarker Reset(void* iterator)
	{
		return CallObjectFunction<VolumeSlots::ResetMethod>(iterator, ioBrowseInterfaceDeclaration, VolumeSlots::RESET, PrivateGetNullReturnError(3));
	}

	// Reads the entry without moving the iterator. The path and the extra text both come with a
	// reference: TakeUtf8 uses up the one of the text, and the path is released below.
	static VolumeEntry Current(void* iterator)
	{
		const ObjectInterfaceDeclaration& i = ioBrowseInterfaceDeclaration;
		UrlObject* path =
			CallObjectFunction<VolumeSlots::GetCurrentPathMethod>(iterator, i, VolumeSlots::GET_CURRENT_PATH, static_cast<UrlObject*>(nullptr));
		String* extra = CallObjectFunction<VolumeSlots::GetExtraDataMethod>(iterator, i, VolumeSlots::GET_EXTRA_DATA, static_cast<String*>(nullptr));
		VolumeEntry entry{TakeUtf8(urlInterfaceTable.GetUrl(path)), TakeUtf8(extra),
			UInt32(CallObjectFunction<VolumeSlots::IoGetFlagsMethod>(iterator, i, VolumeSlots::IO_GET_FLAGS, IOBROWSEFLAGS::NONE)),
			CallObjectFunction<VolumeSlots::GetSizeMethod>(iterator, i, VolumeSlots::GET_SIZE, Int(0))};
		if (path)
			ReleaseUrlRef(path);
		return entry;
	}

	// The volumes from where the iterator stands to the end.
	static std::vector<VolumeEntry> Rest(void* iterator)
	{
		std::vector<VolumeEntry> entries;
		// The entry is read before Next because the iterator already stands on the first one after
		// its creation or a Reset. At the end this gives an empty list.
		while (HasEntry(iterator))
		{
			entries.push_back(Current(iterator));
			EXPECT_EQ(Next(iterator), nullptr);
		}
		return entries;
	}

	// An iterator (one reference) of the Url text, or null with the error in _error.
	void* Browse(const std::string& text)
	{
		// The temporary Url reference is gone after this statement, so the iterator must live on
		// without it.
		const Result<IoBrowseObject*> made = MakeUrlRef(text).GetBrowseIterator(GETBROWSEITERATORFLAGS::NONE);
		_error = made._error;
		return made._value;
	}

	void SystemPathsLoseOneLeadingAndOneTrailingSlash();
	void EveryVolumeUrlListsTheSameVolumes();
	void TheIteratorAnswersForItsBaseUrl();
	void AnUnreadableMountTableFailsTheBrowse();
	void ShowingUsesTheAbsolutePath();

	// Declared before the constructor body needs them, and const, so the pointers taken with c_str
	// stay valid.
	const std::string _table = std::string(TARVO_MOUNT_FIXTURES) + "/sorted.mountinfo";
	const std::string _labels = std::string(TARVO_MOUNT_FIXTURES) + "/by-label";
	const char* const _savedTable = internal::mountInfoPath;
	const char* const _savedLabels = internal::diskLabelFolder;
	internal::SpawnFunction* const _savedSpawn = internal::spawnFileBrowser;
	internal::WaitFunction* const _savedWait = internal::waitForFileBrowser;
	testkit::TemporaryFolder _folder;
	ErrorMarker _error = nullptr;
};

// The expected entries in listing order, which the comparisons check too. Only "/media/b c" has an
// extra text, "DATA", that is not taken from its path; its space stays unescaped in the Url.
const std::vector<VolumeEntry> sortedVolumes{
	{"file:///", "/", 1u, -1}, {"file:///boot", "boot", 1u, -1}, {"file:///media/b c", "DATA", 1u, -1}, {"file:///srv", "srv", 1u, -1}};

// The object model starts once per process, so one test runs the parts.
TEST_F(IoVolumeTest, VolumeSchemeListsTheMountedVolumes)
{
	// A failed ASSERT leaves only the part it stands in, and the next parts still run. So a part
	// that changes mountInfoPath must set it back with no ASSERT in between.
	SystemPathsLoseOneLeadingAndOneTrailingSlash();
	EveryVolumeUrlListsTheSameVolumes();
	TheIteratorAnswersForItsBaseUrl();
	AnUnreadableMountTableFailsTheBrowse();
	ShowingUsesTheAbsolutePath();
}

void IoVolumeTest::SystemPathsLoseOneLeadingAndOneTrailingSlash()
{
	EXPECT_EQ(ClassIdOf(VolumeHandler()), "net.tarvo.io.volume.IoVolumeHandler");
	EXPECT_EQ(FindIoHandler(Id("volume")), FindIoHandler(Id("volume"))) << "one object for every lookup";
	const struct
	{
		// One slash goes at each end at most: "//x" keeps its second slash and becomes "/x",
		// "/Volumes/Data/" becomes "Volumes/Data", and "rel/x" has nothing to lose.
		const char* _systemPath;
		const char* _path;
	} cases[] = {{"/", ""}, {"", ""}, {"//x", "/x"}, {"/Volumes/Data/", "Volumes/Data"}, {"/Volumes/Data", "Volumes/Data"}, {"rel/x", "rel/x"}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._systemPath);
		// Starts from a Url with a host, so that there is an authority for SetSystemPath to
		// remove; the ASSERT below makes sure of it.
		UrlObject* url = MakeUrl("file://host/old");
		ASSERT_NE(url->_authority, nullptr);
		// Must come before SetSystemPath, so that the path is set by the rules of the volume
		// scheme and not those of "file".
		SetUrlScheme(url, URLSCHEME_VOLUME);
		String* path = MakeText(c._systemPath);
		EXPECT_EQ(urlInterfaceTable.SetSystemPath(url, path), nullptr);
		// The text for the empty system path may be null, which must not be released.
		if (path)
			ReleaseStringRef(path);
		EXPECT_STREQ(url->_scheme.GetCString(), "volume");
		EXPECT_EQ(url->_authority, nullptr) << "the authority goes";
		EXPECT_EQ(TextOf(url->_path), c._path);
		// The way back does not add the slashes again: "/Volumes/Data/" was stored as
		// "Volumes/Data" and is returned like that.
		const Result<String*> system = urlInterfaceTable.GetSystemPath(url);
		EXPECT_EQ(system._error, nullptr);
		EXPECT_EQ(TextOf(system._value), c._path) << "the path unchanged";
		if (system._value)
			ReleaseStringRef(system._value);
		ReleaseUrlRef(url);
	}
}

void IoVolumeTest::EveryVolumeUrlListsTheSameVolumes()
{
	// The Urls differ in path and host, yet the list is the same: neither of them narrows it.
	for (const char* text : {"volume:///", "volume:///Volumes/Data", "volume://host/x"})
	{
		SCOPED_TRACE(text);
		void* iterator = Browse(text);
		ASSERT_NE(iterator, nullptr) << MessageOf(_error);
		EXPECT_EQ(ClassIdOf(iterator), "tarvo.IoVolumeBrowseClass");
		EXPECT_EQ(Rest(iterator), sortedVolumes);
		ReleaseObjectRef(iterator);
	}

	// Goes through the connection itself, to ask with NORMALIZE_ENTRIES; Browse always passes
	// NONE.
	void* connection = Connect("volume:///");
	ASSERT_NE(connection, nullptr);
	EXPECT_EQ(ClassIdOf(connection), "net.tarvo.io.connection.volume.IoConnectionVolumeImpl");
	const Result<IoBrowseObject*> labelled = CallObjectFunction<IoConnectionMethods::GetBrowseIteratorMethod>(connection, ioConnectionInterfaceDeclaration,
		IoConnectionMethods::GET_BROWSE_ITERATOR, Result<IoBrowseObject*>{PrivateGetNullReturnError(3), nullptr}, GETBROWSEITERATORFLAGS::NORMALIZE_ENTRIES);
	// Released before the iterator is used, which shows that the iterator does not need its
	// connection.
	ReleaseObjectRef(connection);
	ASSERT_NE(labelled._value, nullptr);
	const std::string other = std::string(TARVO_MOUNT_FIXTURES) + "/container.mountinfo";
	// Switches to another table after the iterator was made. If the iterator read the table while
	// listing, the entries would now differ.
	internal::mountInfoPath = other.c_str();
	EXPECT_EQ(Rest(labelled._value), sortedVolumes) << "the table was read once, by Init";
	internal::mountInfoPath = _table.c_str();
	ReleaseObjectRef(labelled._value);
}

void IoVolumeTest::TheIteratorAnswersForItsBaseUrl()
{
	void* iterator = Browse("volume:///Volumes/Data");
	ASSERT_NE(iterator, nullptr);
	const ObjectInterfaceDeclaration& i = ioBrowseInterfaceDeclaration;
	// Bound as a reference to the iterator's own pointer. No reference is passed on, so it is not
	// released here and must not be used after the iterator is gone.
	UrlObject* const& base = CallObjectFunction<VolumeSlots::GetBasePathMethod, UrlObject* const&>(iterator, i, VolumeSlots::GET_BASE_PATH, nullptr);
	EXPECT_EQ(TakeUtf8(urlInterfaceTable.GetUrl(base)), "volume:///Volumes/Data");

	// The first volume is the root, whose own attributes could be read.
	ASSERT_EQ(Current(iterator), sortedVolumes[0]);
	// Shows that the attributes of "/" can be read. The error below therefore comes from asking
	// the volume Url, not from a root that cannot be read.
	EXPECT_EQ(MakeUrlRef("/").IoGetAttributes()._error, nullptr);
	// The fallback value carries no error, so the expected error can only come from the method
	// itself.
	const Result<IOATTRIBUTES> attributes =
		CallObjectFunction<VolumeSlots::IoGetAttributesMethod>(iterator, i, VolumeSlots::IO_GET_ATTRIBUTES, Result<IOATTRIBUTES>{nullptr, IOATTRIBUTES::NONE});
	EXPECT_TRUE(IsErrorOf(attributes._error, functionNotImplementedErrorInterfaceDeclaration)) << "the volume Url's, which has none";
	const Result<UniversalDateTime> time = CallObjectFunction<VolumeSlots::IoGetTimeMethod>(iterator, i, VolumeSlots::IO_GET_TIME,
		Result<UniversalDateTime>{nullptr, {}}, IOTIMEMODE::MODIFIED);
	EXPECT_TRUE(IsErrorOf(time._error, functionNotImplementedErrorInterfaceDeclaration));

	// Runs the iterator to its end, which the loop below needs as its starting point.
	EXPECT_EQ(Rest(iterator).size(), sortedVolumes.size());
	for (int more = 0; more < 2; ++more)
	{
		EXPECT_EQ(Next(iterator), nullptr) << "stays at the end";
		EXPECT_FALSE(HasEntry(iterator));
	}
	EXPECT_EQ(Reset(iterator), nullptr);
	EXPECT_EQ(Rest(iterator), sortedVolumes) << "Reset starts again";

	// Declared outside the lambda so that the result outlives it; CaptureText returns only what
	// was written during the call. The clone yields no object, so only the iterator is released at
	// the end.
	CreatedObject copy{};
	const std::string text = CaptureText([&] { copy = CloneObject(iterator); });
	EXPECT_EQ(copy._object, nullptr);
	EXPECT_TRUE(IsErrorOf(copy._error, functionNotImplementedErrorInterfaceDeclaration));
	EXPECT_NE(text.find("Component tarvo.IoVolumeBrowseClass has members, but CopyFrom is not implemented!"), std::string::npos) << text;
	ReleaseObjectRef(iterator);
}

void IoVolumeTest::AnUnreadableMountTableFailsTheBrowse()
{
	// Made while the table can still be read, for the Reset further down.
	void* iterator = Browse("volume:///");
	ASSERT_NE(iterator, nullptr);
	// The folder is a fresh temporary one and this file is never created in it, so reading the
	// table fails.
	const std::string missing = _folder.Path() + "/mountinfo";
	internal::mountInfoPath = missing.c_str();
	EXPECT_EQ(Browse("volume:///"), nullptr);
	EXPECT_EQ(MessageOf(_error), "Browse Volumes failed.");
	EXPECT_TRUE(IsErrorOf(_error, unknownErrorInterfaceDeclaration));

	// Reset reads the table again, so it fails like a new Browse. The iterator is then empty and
	// does not fall back to its earlier list.
	const ErrorMarker reset = Reset(iterator);
	EXPECT_EQ(MessageOf(reset), "Browse Volumes failed.");
	EXPECT_FALSE(HasEntry(iterator));
	internal::mountInfoPath = _table.c_str();
	// The same iterator recovers: a failed Reset does not make it unusable.
	EXPECT_EQ(Reset(iterator), nullptr);
	EXPECT_EQ(Rest(iterator), sortedVolumes) << "readable again";
	ReleaseObjectRef(iterator);
}

void IoVolumeTest::ShowingUsesTheAbsolutePath()
{
	// Set before the first connection is asked to show anything, so no real file browser starts.
	// The destructor puts both hooks back.
	internal::spawnFileBrowser = &RecordVolumeLaunch;
	internal::waitForFileBrowser = &VolumeLauncherExited;
	const std::string shown = _folder.Path() + "/shown";
	_folder.Make("shown/file.txt");
	UrlObject* url = MakeUrl("volume:///");
	String* path = MakeText(shown.c_str());
	ASSERT_EQ(urlInterfaceTable.SetSystemPath(url, path), nullptr);
	ReleaseStringRef(path);
	const std::string text = TakeUtf8(urlInterfaceTable.GetUrl(url));
	ReleaseUrlRef(url);
	ASSERT_EQ(text, "volume://" + shown) << "the path without its leading slash";
	// The launched path has its leading slash again although the stored one lacks it, and the
	// empty path is shown as "/". The flag values 1, 2 and 3 all launch the same path.
	const struct
	{
		std::string _url;
		UInt32 _flags;
		std::string _launched;
	} cases[] = {{text, 3, shown}, {text, 2, shown}, {text, 1, shown}, {"volume:///", 2, "/"}, {"volume:///", 1, "/"}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._url + " " + std::to_string(c._flags));
		// Emptied for each case, so the comparison below also proves that there was exactly one
		// launch.
		volumeLaunches.clear();
		void* connection = Connect(c._url);
		ASSERT_NE(connection, nullptr);
		EXPECT_EQ(CallObjectFunction<IoConnectionMethods::IoShowInOSMethod>(connection, ioConnectionInterfaceDeclaration,
					  IoConnectionMethods::IO_SHOW_IN_OS, PrivateGetNullReturnError(3), IOSHOWINOSFLAGS(c._flags)),
			nullptr);
		ReleaseObjectRef(connection);
		EXPECT_EQ(volumeLaunches, std::vector<std::string>{c._launched});
	}
	// Emptied again, so that the last check shows that a call without flags fails before it
	// launches anything.
	volumeLaunches.clear();
	void* connection = Connect(text);
	ASSERT_NE(connection, nullptr);
	EXPECT_TRUE(IsErrorOf(CallObjectFunction<IoConnectionMethods::IoShowInOSMethod>(connection, ioConnectionInterfaceDeclaration,
							  IoConnectionMethods::IO_SHOW_IN_OS, PrivateGetNullReturnError(3), IOSHOWINOSFLAGS::NONE),
		functionNotImplementedErrorInterfaceDeclaration));
	ReleaseObjectRef(connection);
	EXPECT_TRUE(volumeLaunches.empty());
}

} // namespace
} // namespace tarvo
