// DllImpl through the client table of "tarvo.DllInterface#1": framework Urls
// in, error objects out, the libraries themselves on the dynamic loader.
#include <gtest/gtest.h>

#include <string>

#include "sys_linux/dllinterface.h"
#include "tarvo/stringrecord.h"
#include "io/urlfixture.h"
#include "tarvo/testkit/testprogrampath.h"

namespace tarvo
{
namespace
{

// The name is only the middle part: "emptylist" gives tarvo_test_emptylist.xlib in the folder set
// at build time.
std::string BuiltLibrary(const std::string& name)
{
	return std::string(TARVO_TEST_XLIB_DIR) + "/tarvo_test_" + name + ".xlib";
}

class DllInterfaceTest : public testing::UrlFixture
{
protected:
	// The initialiser copies the global table before the body fills it, so the destructor can put
	// back what stood there before the test.
	DllInterfaceTest() : _saved(dllInterfaceTable) { FillDllInterfaceTable(dllInterfaceTable); }
	~DllInterfaceTest() override { dllInterfaceTable = _saved; }

	// The Url comes from a system path rather than from Url text. The local String is released
	// here, and the caller must release the Url.
	static UrlObject* FileUrl(const std::string& path)
	{
		UrlObject* url = nullptr;
		MakeUrlWritable(&url, true);
		String* text = Text(path);
		EXPECT_EQ(urlInterfaceTable.SetSystemPath(url, text), nullptr);
		Release(text);
		return url;
	}

private:
	DllInterfaceTable _saved;
};

TEST_F(DllInterfaceTest, UrlsThatNameNoLibraryAreRefused)
{
	struct Case
	{
		const char* text;
		const char* message;
	};
	// The first two fail on the scheme alone. The third passes that check, so its message ends in
	// the dynamic loader's own text.
	const Case cases[] = {{"http://h/x.xlib", "Url is not URLSCHEME_FILESYSTEM."}, {"relative:///x.xlib", "Url is not URLSCHEME_FILESYSTEM."},
		{"file:///nonexistent/x.xlib", "Could not load dll. Error code: /nonexistent/x.xlib: cannot open shared object file: No such file or directory."}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		UrlObject* url = MakeUrl(c.text);
		// Cleared in each round, or the message of an earlier case could satisfy the comparison
		// below.
		lastMessage.clear();
		const Result<DllObject*> loaded = dllInterfaceTable.LoadDll(url, true);
		EXPECT_EQ(KindOf(loaded._error), "Io");
		EXPECT_EQ(lastMessage, c.message);
		EXPECT_EQ(loaded._value, nullptr);
		ReleaseUrl(url);
	}
}

TEST_F(DllInterfaceTest, ALoadedLibraryGivesItsSymbolsItsUrlAndUnloads)
{
	const std::string path = BuiltLibrary("emptylist");
	UrlObject* url = FileUrl(path);
	const Result<DllObject*> loaded = dllInterfaceTable.LoadDll(url, true);
	ASSERT_EQ(loaded._error, nullptr);
	DllObject* library = loaded._value;
	ASSERT_NE(library, nullptr);

	UrlObject* back = dllInterfaceTable.GetUrl(library);
	EXPECT_EQ(urlInterfaceTable.Compare(back, url, 1), 0);
	EXPECT_EQ(TextOf(back), "file://" + path);
	ReleaseUrl(back);

	char symbolText[] = "g_privateModules";
	char missingText[] = "no_such_symbol";
	// sizeof counts the closing NUL, so the length given here is 17 for 16 characters. The arrays
	// are locals that outlive both CStrings.
	CString symbol{symbolText, Int(sizeof(symbolText)), CString::BORROWED};
	CString absentSymbol{missingText, Int(sizeof(missingText)), CString::BORROWED};
	const CString* name = &symbol;
	const CString* missing = &absentSymbol;
	EXPECT_NE(dllInterfaceTable.FindSymbol(library, name)._value, nullptr);
	const Result<void*> absent = dllInterfaceTable.FindSymbol(library, missing);
	EXPECT_EQ(KindOf(absent._error), "IllegalArgument");
	// rfind with position 0 tests for a prefix; what follows is the loader's wording and is left
	// open.
	EXPECT_EQ(lastMessage.rfind("symbol 'no_such_symbol' is missing. error: ", 0), 0u) << lastMessage;
	EXPECT_EQ(KindOf(dllInterfaceTable.FindSymbol(library, nullptr)._error), "IllegalArgument") << "no name never reaches the loader";

	Int seen = 0;
	// The callback counts through the context pointer. The test asks for at least one library, not
	// for an exact number.
	EXPECT_EQ(dllInterfaceTable.GetLoadedDlls(
				  [](void* context, DllObject*) -> Int {
					  ++*static_cast<Int*>(context);
					  return 0;
				  },
				  &seen),
		0);
	EXPECT_GE(seen, 1);
	EXPECT_EQ(dllInterfaceTable.NoOperation(library), 0);
	EXPECT_EQ(dllInterfaceTable.Unload(library), nullptr);
	// Unloading leaves the object itself alive: a second unload and a symbol lookup still answer
	// with errors, and Free comes last.
	EXPECT_EQ(KindOf(dllInterfaceTable.Unload(library)), "Nullptr") << "unloaded once";
	EXPECT_EQ(KindOf(dllInterfaceTable.FindSymbol(library, name)._error), "IllegalState");
	dllInterfaceTable.Free(library);
	ReleaseUrl(url);
}

TEST_F(DllInterfaceTest, TheOperationsWithoutMeaningHereSayNotImplemented)
{
	EXPECT_EQ(KindOf(dllInterfaceTable.NotImplementedQuery()._error), "FunctionNotImplemented");
	EXPECT_EQ(KindOf(dllInterfaceTable.NotImplementedOperationA()), "FunctionNotImplemented");
	EXPECT_EQ(KindOf(dllInterfaceTable.NotImplementedOperationB()), "FunctionNotImplemented");
	// Starts as a non-null value, so the null seen afterwards must have been written by the call.
	void* handle = &handle;
	EXPECT_EQ(dllInterfaceTable.GetNullHandle(&handle), 0);
	EXPECT_EQ(handle, nullptr);
}

} // namespace
} // namespace tarvo
