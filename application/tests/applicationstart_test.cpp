// The application component's start: the globals with the start paths, the
// temporary folder and the configuration's folder placeholders; each failure
// is a stop and an error that fails the start.
#include <gtest/gtest.h>

#include <regex>

#include "sys_linux/folderurlfixture.h"
#include "implementation/host/application_impl.h"

namespace tarvo
{
namespace
{

class ApplicationStartTest : public testing::FolderUrlFixture
{
protected:
	ApplicationStartTest() : _savedCalls(internal::applicationStartCalls)
	{
		// Detaches the globals the fixture set up, so that InitApplication has to make its own.
		applicationGlobals = nullptr;
		// A null error marker means success. Both steps are stubbed to succeed, and a test
		// replaces only the one it wants to fail.
		internal::applicationStartCalls.initUnicodeTable = [] { return ErrorMarker(nullptr); };
		internal::applicationStartCalls.correctConfigurationPlaceholders = [] { return Bool(true); };
	}

	~ApplicationStartTest() override
	{
		// Also runs after tests that have already freed the application, so FreeApplication is
		// called here with null globals too.
		FreeApplication();
		EXPECT_EQ(applicationGlobals, nullptr);
		internal::applicationStartCalls = _savedCalls;
	}

	// The start's result; its output lines go to `_output`.
	ErrorMarker Start()
	{
		// The capture spans only InitApplication and is finished before any check, so the test
		// framework's own messages stay out of `_output`.
		testkit::StdoutCapture capture;
		const ErrorMarker error = InitApplication();
		_output = capture.Finish();
		return error;
	}

	internal::ApplicationStartCalls _savedCalls;
	testkit::RecordingErrorClass _unknownErrors{unknownErrorClass};
	std::string _output;
};

TEST_F(ApplicationStartTest, TheGlobalsHoldTheStartPathsAndArguments)
{
	char program[] = "Demo";
	char argument[] = "a.txt";
	char* argv[] = {program, argument, nullptr};
	SetCommandLine(2, argv);
	ASSERT_EQ(Start(), nullptr) << _output;
	ASSERT_NE(applicationGlobals, nullptr);
	// Two entries were given and the program name is not counted, which leaves one.
	EXPECT_EQ(GetStoredArgumentCount(), 1);
	// The program name "Demo" reappears in the expected folder "Demo.app".
	EXPECT_EQ(FolderPath(FOLDERKIND::RESOURCE), _root + "/apps/Demo.app/resource");
	EXPECT_EQ(FolderPath(FOLDERKIND::CORELIBS), _root + "/apps/Demo.app/corelibs");
	FreeApplication();
	EXPECT_EQ(applicationGlobals, nullptr);
	EXPECT_EQ(GetStoredArgumentCount(), 0);
	// After the free, index 0 lies outside an empty list and must give null instead of the old
	// argument.
	String* out = nullptr;
	EXPECT_EQ(GetStoredArgument(out, 0), nullptr);
}

TEST_F(ApplicationStartTest, FailuresAreStopsWithTheirMessages)
{
	struct Case
	{
		const char* _message;
		Result<UrlObject*> (*_temporary)();
		Bool (*_placeholders)();
	};
	// Each case breaks one step. The temporary folder fails first as a null URL without an error,
	// then as a URL object that exists but is empty, both with the same message. The last case
	// uses the real folder and fails only the placeholders.
	const Case cases[] = {
		{"Temp path not set.", [] { return Result<UrlObject*>{nullptr, nullptr}; }, [] { return Bool(true); }},
		{"Temp path not set.",
			[] {
				UrlObject* empty = nullptr;
				MakeUrlWritable(&empty, true);
				return Result<UrlObject*>{nullptr, empty};
			},
			[] { return Bool(true); }},
		{"Could not correct configuration placeholders.", [] { return GetFolderUrlByKind(FOLDERKIND::TEMPORARY); }, [] { return Bool(false); }},
	};
	for (const Case& c : cases)
	{
		internal::applicationStartCalls.getTemporaryFolder = c._temporary;
		internal::applicationStartCalls.correctConfigurationPlaceholders = c._placeholders;
		// The first two cases expect the same text, so without this the second could pass on the
		// message left by the first.
		lastMessage.clear();
		EXPECT_NE(Start(), nullptr) << c._message;
		EXPECT_EQ(lastMessage, c._message);
		EXPECT_TRUE(std::regex_search(_output, std::regex(R"(CRITICAL: Stop \[application_impl\.cpp\(\d+\)\])"))) << _output;
		// A failed start is freed as well, so the next case begins without globals.
		FreeApplication();
	}
}

} // namespace
} // namespace tarvo
