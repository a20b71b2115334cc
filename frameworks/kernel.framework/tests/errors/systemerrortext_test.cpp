// The diagnostic line of an error handed over while the object model is not
// up: the error's own text once the String layer can give it.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "errors/errorobjectfixture.h"
#include "implementation/errors/systemerrors.h"
#include "implementation/host/systemfunctions.h"
#include "implementation/host/systemservicehooks.h"
#include "host/systemtestsupport.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo::testing
{
namespace
{

constexpr SourceLocation AT_TEXT{"a.cpp", 3, nullptr};

class ErrorTextWhileDown : public ErrorObjectFixture
{
protected:
	ErrorTextWhileDown() { systemServiceHooks.GetObjectModelState = [] { return Int32(1); }; }

	// What a hand-over prints; the caller's reference must stay as it was.
	static std::string HandOverPrints(ErrorInterface* error)
	{
		ErrorInterface* reference = error;
		testkit::StdoutCapture capture;
		const ErrorMarker marker = System::HandOverErrorMove(&reference);
		const std::string printed = capture.Finish();
		EXPECT_EQ(marker, GetShutdownErrorSlot());
		EXPECT_EQ(reference, error);
		return printed;
	}

	test::ServiceHookScope _hooks;
};

TEST_F(ErrorTextWhileDown, TheLineIsTheErrorsText)
{
	ErrorInterface* error = New(_illegalArgumentClass);
	ASSERT_NE(error, nullptr);
	SetMessageText(error, "bad x value");
	error->SetLocation(&AT_TEXT);
	EXPECT_EQ(HandOverPrints(error), Text(error) + "\n");
	EXPECT_EQ(HandOverPrints(error), "bad x value [a.cpp(3)]\n");
	Release(error);
}

TEST_F(ErrorTextWhileDown, AnErrorWithoutTextIsPrintedByAddress)
{
	test::TestErrorObject error;
	const std::string printed = HandOverPrints(error.Get());
	EXPECT_TRUE(std::regex_match(printed, std::regex(R"(Error@0x[0-9a-f]+\n)"))) << printed;
}

} // namespace
} // namespace tarvo::testing
