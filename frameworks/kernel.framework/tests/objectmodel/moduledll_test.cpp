// Loading module libraries through the client table of "tarvo.DllInterface#1":
// errors, the module lists of real libraries that carry their own core, and
// unloading last-loaded first.
#include "tarvo/stringrecord.h"
#include "objectmodel/xlibfixture.h"

namespace tarvo::xlibtest
{
namespace
{


// Exercises library loading at two levels: dllImpl's own calls, and LoadModuleLibrary with
// UnloadModuleLibraries, which go through the function pointers in dllInterfaceTable. The
// libraries are real files, so IsMapped can tell whether a release reached the process image.
// Where a test needs a failure or a trace, it swaps entries of internal::dynamicLoader or of the
// table for captureless lambdas, which keep any state they need in statics. What LoadDll returns
// is given back with ReleaseDll, while handles from LoadModuleLibrary stay counted until
// UnloadModuleLibraries.
class ModuleDllTest : public XlibFixture
{
};

TEST_F(ModuleDllTest, OtherSchemesAndEmptyPathsNeverReachTheLoader)
{
	// Static because the lambda must convert to a plain function pointer and so cannot capture; it
	// is reset for runs repeated in one process.
	static int opens = 0;
	opens = 0;
	internal::dynamicLoader.open = [](const char*, int) -> void* {
		++opens;
		return nullptr;
	};
	ModuleUrl http = FileUrl("/tmp/x.xlib");
	ASSERT_TRUE(http.SetScheme("http"));
	ModuleUrl empty = FileUrl("");
	struct Case
	{
		const ModuleUrl* url;
		std::string message;
	} cases[] = {
		{&http, "Url is not URLSCHEME_FILESYSTEM. (http:///tmp/x.xlib)"},
		{&empty, "Could not load dll. Error code: empty path. (file:///)"},
	};
	for (const Case& c : cases)
	{
		KernelError error;
		EXPECT_EQ(dllImpl.LoadDll(*c.url, true, &error), nullptr);
		EXPECT_EQ(error._kind, KERNELERROR::IO);
		EXPECT_EQ(std::string(error.GetText()), c.message);
	}
	// The stub returns null as well, so a null result alone would not show that the loader was
	// skipped; the counter does.
	EXPECT_EQ(opens, 0);
}

TEST_F(ModuleDllTest, LibrariesLoadFindTheirListAndUnloadThroughTheClientTable)
{
	static std::vector<std::string> calls;
	static DllInterfaceTable bound;
	calls.clear();
	// The copy must be taken before the entries are replaced: the wrappers forward through it, and
	// through dllInterfaceTable itself they would call themselves without end.
	bound = dllInterfaceTable;
	dllInterfaceTable.LoadDll = [](const UrlObject* url, Bool flag) {
		calls.emplace_back("LoadDll");
		return bound.LoadDll(url, flag);
	};
	dllInterfaceTable.FindSymbol = [](const DllObject* library, const CString* name) {
		calls.emplace_back(std::string("FindSymbol ") + name->_text);
		return bound.FindSymbol(library, name);
	};
	dllInterfaceTable.NoOperation = [](DllObject* library) {
		calls.emplace_back("NoOperation");
		return bound.NoOperation(library);
	};
	dllInterfaceTable.Unload = [](DllObject* library) {
		calls.emplace_back("Unload");
		return bound.Unload(library);
	};
	const std::string path = BuiltLibrary("beta");
	KernelError error;
	ModuleLibraryHandle handle = LoadModuleLibrary(FileUrl(path), &error);
	const bool unloaded = UnloadModuleLibraries(&error);
	// Put back before the first ASSERT, because a fatal assertion leaves the test at once and the
	// wrappers would stay in the table.
	dllInterfaceTable = bound;
	ASSERT_NE(handle, nullptr) << error.GetText();
	EXPECT_TRUE(unloaded) << error.GetText();
	EXPECT_EQ(calls, (std::vector<std::string>{"LoadDll", "FindSymbol g_privateModules", "NoOperation", "Unload"}));
	EXPECT_FALSE(IsMapped(path));
}

TEST_F(ModuleDllTest, LoadAndSymbolErrors)
{
	const std::string broken = _folder.Make("broken.xlib", "not a library\n");
	KernelError error;
	EXPECT_EQ(LoadModuleLibrary(FileUrl(broken), &error), nullptr);
	EXPECT_EQ(error._kind, KERNELERROR::IO);
	// Only the start and the end of the message are compared; the text between them is the
	// platform loader's own and varies.
	EXPECT_TRUE(StartsWith(error.GetText(), "Could not load dll. Error code: " + broken)) << error.GetText();
	EXPECT_TRUE(Contains(error.GetText(), ". (file://" + broken + ")")) << error.GetText();

	const std::string noSymbol = BuiltLibrary("nosymbol");
	error.Clear();
	EXPECT_EQ(LoadModuleLibrary(FileUrl(noSymbol), &error), nullptr);
	EXPECT_EQ(std::string(error.GetText()), "Could not find symbol g_privateModules in dll. (file://" + noSymbol + ")");
	EXPECT_FALSE(IsMapped(noSymbol)) << "a rejected library is unloaded again";

	error.Clear();
	// LoadDll alone accepts this library, since only LoadModuleLibrary insists on
	// g_privateModules.
	DllObject* library = dllImpl.LoadDll(FileUrl(noSymbol), true, &error);
	ASSERT_NE(library, nullptr) << error.GetText();
	// An empty name is reported like an unknown one, with nothing between the quotes: "symbol ''
	// is missing. error: ".
	for (const char* name : {"tarvoMissing", ""})
	{
		error.Clear();
		EXPECT_EQ(dllImpl.FindSymbol(library, name, &error), nullptr);
		EXPECT_EQ(error._kind, KERNELERROR::ILLEGAL_ARGUMENT);
		EXPECT_TRUE(StartsWith(error.GetText(), std::string("symbol '") + name + "' is missing. error: ")) << error.GetText();
	}
	// The one symbol this library does export is found, so the failures above come from the names
	// and not from the library.
	EXPECT_NE(dllImpl.FindSymbol(library, "tarvoTestValue", &error), nullptr);
	ReleaseDll(library);
	EXPECT_FALSE(IsMapped(noSymbol));

	ModuleEntity* modules = nullptr;
	EXPECT_FALSE(DllGetModuleList(nullptr, &modules, &error));
	EXPECT_EQ(std::string(error.GetText()), "Invalid handle.");
}

TEST_F(ModuleDllTest, AFailingCloseIsReportedAndCollected)
{
	// A copy of its own: the libraries whose close fails stay mapped.
	const std::string path = CopyLibrary("emptylist", "stuck.xlib");
	KernelError error;
	DllObject* library = dllImpl.LoadDll(FileUrl(path), true, &error);
	ASSERT_NE(library, nullptr);
	// A non-zero result means failure, as with dlclose; the text then comes from the error entry
	// replaced below.
	internal::dynamicLoader.close = [](void*) { return -1; };
	internal::dynamicLoader.error = [] { return const_cast<char*>("busy"); };
	EXPECT_FALSE(dllImpl.Unload(library, &error));
	EXPECT_EQ(error._kind, KERNELERROR::UNKNOWN);
	EXPECT_EQ(std::string(error.GetText()), "Error closing dll. Error code: busy");
	// A failed unload keeps the handle, so the object still refers to the mapped library and can
	// be released afterwards.
	EXPECT_NE(library->_handle, nullptr);
	// ReleaseDll takes no error argument, so a failing close shows up only as a logged line.
	const auto lines = CaptureLines([&] { ReleaseDll(library); });
	ASSERT_FALSE(lines.empty());
	EXPECT_TRUE(Contains(lines[0], "Unload Dll failed: Error closing dll. Error code: busy")) << lines[0];

	// Two entries failing: one aggregated error with both, every entry freed.
	ASSERT_NE(LoadModuleLibrary(FileUrl(path), &error), nullptr);
	// Loading the same file again adds a second entry instead of sharing the first, which gives
	// the two failures needed below.
	ASSERT_NE(LoadModuleLibrary(FileUrl(path), &error), nullptr);
	ASSERT_EQ(GetModuleLibraryCount(), 2);
	CaptureLines([&] { EXPECT_FALSE(UnloadModuleLibraries(&error)); });
	EXPECT_EQ(error._kind, KERNELERROR::AGGREGATED);
	EXPECT_EQ(error._count, 2);
	// The aggregated text joins the causes with a line break, one for each failed close.
	EXPECT_EQ(std::string(error.GetText()), "Error closing dll. Error code: busy\nError closing dll. Error code: busy");
	EXPECT_EQ(GetModuleLibraryCount(), 0);
}

TEST_F(ModuleDllTest, ANullModuleListStaysLoadedUntilTheEnd)
{
	const std::string path = BuiltLibrary("emptylist");
	KernelError error;
	ModuleLibraryHandle handle = LoadModuleLibrary(FileUrl(path), &error);
	ASSERT_NE(handle, nullptr) << error.GetText();
	// Preset to a non-null value, so that null afterwards proves the call wrote its result. A
	// symbol that holds null is an empty list and succeeds, unlike a missing symbol.
	ModuleEntity* modules = reinterpret_cast<ModuleEntity*>(1);
	ASSERT_TRUE(DllGetModuleList(handle, &modules, &error));
	EXPECT_EQ(modules, nullptr);
	EXPECT_TRUE(IsMapped(path));
	EXPECT_TRUE(UnloadModuleLibraries(&error));
	EXPECT_FALSE(IsMapped(path));
}

TEST_F(ModuleDllTest, EachLibraryListsOnlyItsOwnModulesAndUnloadsLastFirst)
{
	// Each library carries its own g_privateModules; the host's head and Ids are kept to show that
	// loading leaves the host's list alone.
	ModuleEntity* const hostModules = g_privateModules;
	const std::vector<std::string> hostIds = ModuleIds(hostModules);
	const std::string alpha = BuiltLibrary("alpha");
	const std::string beta = BuiltLibrary("beta");
	KernelError error;
	ModuleLibraryHandle alphaHandle = LoadModuleLibrary(FileUrl(alpha), &error);
	ModuleLibraryHandle betaHandle = LoadModuleLibrary(FileUrl(beta), &error);
	ASSERT_NE(alphaHandle, nullptr) << error.GetText();
	ASSERT_NE(betaHandle, nullptr) << error.GetText();
	ModuleEntity* alphaModules = nullptr;
	ModuleEntity* betaModules = nullptr;
	ASSERT_TRUE(DllGetModuleList(alphaHandle, &alphaModules, &error));
	ASSERT_TRUE(DllGetModuleList(betaHandle, &betaModules, &error));
	// The list runs opposite to the order of definition: lib_alpha defines alphaframework,
	// alphaextra and then alpha, and its core's module, which was there before them, comes last.
	EXPECT_EQ(ModuleIds(alphaModules), (std::vector<std::string>{"net.tarvo.test.alpha", "net.tarvo.test.alphaextra",
										   "net.tarvo.test.alphaframework", "net.tarvo.core.framework"}));
	EXPECT_EQ(ModuleIds(betaModules), (std::vector<std::string>{"net.tarvo.test.beta", "net.tarvo.core.framework"}));
	// Each list's core module is the record of that library's own core copy.
	auto coreOf = [](ModuleEntity* modules) {
		while (modules && modules->_nextModule)
			modules = modules->_nextModule;
		return modules;
	};
	EXPECT_NE(coreOf(alphaModules), coreOf(betaModules));
	EXPECT_NE(coreOf(alphaModules), &coreFrameworkModule);
	EXPECT_NE(coreOf(betaModules), &coreFrameworkModule);
	EXPECT_EQ(g_privateModules, hostModules);
	EXPECT_EQ(ModuleIds(g_privateModules), hostIds);

	// Must come before the unloading, whose closes it records in _closed.
	RecordCloses();
	EXPECT_TRUE(UnloadModuleLibraries(&error));
	EXPECT_EQ(_closed, (std::vector<std::string>{beta, alpha}));
	EXPECT_FALSE(IsMapped(alpha));
	EXPECT_FALSE(IsMapped(beta));
}

TEST_F(ModuleDllTest, LoadedLibrariesAreWalkedInLoadOrderWhileAlive)
{
	KernelError error;
	DllObject* first = dllImpl.LoadDll(FileUrl(BuiltLibrary("emptylist")), true, &error);
	DllObject* second = dllImpl.LoadDll(FileUrl(BuiltLibrary("nosymbol")), true, &error);
	ASSERT_TRUE(first && second);
	// Released before the walk, so the walk must pass over it and show just the second library.
	ReleaseDll(first);
	std::vector<DllObject*> seen;
	auto record = [](DllObject* library, void* context) -> Int {
		static_cast<std::vector<DllObject*>*>(context)->push_back(library);
		return 0;
	};
	EXPECT_EQ(dllImpl.GetLoadedDlls(record, &seen), 0);
	EXPECT_EQ(seen, std::vector<DllObject*>{second});
	// A non-zero result of the callback comes back as the result of GetLoadedDlls; the recording
	// callback above returns 0 and gets 0.
	EXPECT_EQ(dllImpl.GetLoadedDlls([](DllObject*, void*) -> Int { return 5; }, nullptr), 5);
	ReleaseDll(second);
}

} // namespace
} // namespace tarvo::xlibtest
