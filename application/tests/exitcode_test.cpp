// The exit code of the host from the run loop's error, over the error shapes
// the loop can return.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "hostmain.h"
#include "kernelappdelegate.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/testkit/testobjectmodel.h"

namespace tarvo
{
namespace
{

// Where the test classes lay the three interfaces' blocks.
constexpr Int AGGREGATED_OFFSET = 3200;
// The offsets are 100 bytes apart, and a block must end before the next begins. The aggregated
// block is the one to watch: its header and entries up to slot 3 have to fit in that gap.
constexpr Int ILLEGAL_STATE_OFFSET = 3300;
constexpr Int ERROR_OFFSET = 3400;

// The method table pointer must stay the first member, because the code under test receives this
// struct as an ErrorInterface and finds its methods through the start of the object.
struct FakeError
{
	const MTable* _mtable;
	Int _code;
	// Not owned: the pointers refer to other entries of the fixture's _errors.
	std::vector<ErrorInterface*> _contained;
};

Int GetCount(void* self)
{
	return Int(static_cast<FakeError*>(self)->_contained.size());
}

// Returns a reference into the vector, valid while the vector is unchanged. The index is not
// checked, so callers must stay below GetCount.
ErrorInterface* const& GetError(void* self, Int index)
{
	return static_cast<FakeError*>(self)->_contained[size_t(index)];
}

Int GetCode(void* self)
{
	return static_cast<FakeError*>(self)->_code;
}

// Sets the block's first byte to mark the interface as present, then writes the function into its
// slot. The entries begin after a header of sizeof(UInt) bytes.
void SetEntry(testkit::TestClass& cls, Int offset, Int slot, MethodSlot function)
{
	UInt8* block = cls.GetBlock(offset);
	*block = 1;
	reinterpret_cast<MethodEntry*>(block + sizeof(UInt))[slot] = {function, 0};
}

class ExitCodeTest : public ::testing::Test
{
protected:
	ExitCodeTest()
	{
		// The declarations carry the block offsets as pointer values, so these must be the same
		// offsets the test classes are filled at.
		aggregatedErrorInterfaceDeclaration._value = reinterpret_cast<void*>(AGGREGATED_OFFSET);
		illegalStateErrorInterfaceDeclaration._value = reinterpret_cast<void*>(ILLEGAL_STATE_OFFSET);
		errorInterfaceDeclaration._value = reinterpret_cast<void*>(ERROR_OFFSET);
		// All three classes can give a code through slot 10. What tells them apart is the extra
		// block: _illegalState gets only its mark, _aggregated gets the methods to walk its
		// contained errors.
		for (testkit::TestClass* cls : {&_plain, &_illegalState, &_aggregated})
			SetEntry(*cls, ERROR_OFFSET, 10, reinterpret_cast<MethodSlot>(&GetCode));
		*_illegalState.GetBlock(ILLEGAL_STATE_OFFSET) = 1;
		SetEntry(_aggregated, AGGREGATED_OFFSET, 2, reinterpret_cast<MethodSlot>(&GetCount));
		SetEntry(_aggregated, AGGREGATED_OFFSET, 3, reinterpret_cast<MethodSlot>(&GetError));
	}

	~ExitCodeTest() override
	{
		// The declarations are global, so they are cleared to keep these offsets from reaching
		// later tests.
		aggregatedErrorInterfaceDeclaration._value = nullptr;
		illegalStateErrorInterfaceDeclaration._value = nullptr;
		errorInterfaceDeclaration._value = nullptr;
	}

	ErrorInterface* Make(testkit::TestClass& cls, Int code, std::vector<ErrorInterface*> contained = {})
	{
		_errors.push_back(FakeError{cls.GetMTable(), code, std::move(contained)});
		return reinterpret_cast<ErrorInterface*>(&_errors.back());
	}

	testkit::TestClass _plain{16};
	testkit::TestClass _illegalState{16};
	testkit::TestClass _aggregated{16};
	// A deque, because adding at its end leaves earlier elements in place; the pointers Make
	// returned would dangle if a growing vector moved them.
	std::deque<FakeError> _errors;
};

TEST_F(ExitCodeTest, ErrorShapesGiveTheirCodes)
{
	// The code 9 must never come out: an error that is not IllegalState gives -1 whatever code it
	// carries.
	ErrorInterface* plain = Make(_plain, 9);
	ErrorInterface* five = Make(_illegalState, 5);
	// Placed after five in one case, to show that the first IllegalState error decides and not the
	// last.
	ErrorInterface* seven = Make(_illegalState, 7);
	struct Case
	{
		const char* _shape;
		ErrorInterface* _error;
		Int _code;
	};
	const Case cases[] = {
		{"no error", nullptr, 0},
		// The loop itself could not run: a failure, never success.
		{"plain error", plain, -1},
		{"aggregated with an IllegalState error carrying 5", Make(_aggregated, 0, {five}), 5},
		{"aggregated without an IllegalState error", Make(_aggregated, 0, {plain}), -1},
		{"empty aggregated error", Make(_aggregated, 0), -1},
		{"IllegalState at index 1 behind another error", Make(_aggregated, 0, {plain, five, seven}), 5},
		{"code 300 is kept whole", Make(_aggregated, 0, {Make(_illegalState, 300)}), 300},
	};
	for (const Case& c : cases)
		EXPECT_EQ(ExitCodeFromError(c._error), c._code) << c._shape;
}

TEST_F(ExitCodeTest, TheTerminatePathAlsoTakesAPlainIllegalStateErrorAndOtherwiseReportsTheError)
{
	ErrorInterface* plain = Make(_plain, 9);
	ErrorInterface* three = Make(_illegalState, 3);
	struct Case
	{
		const char* _shape;
		ErrorInterface* _error;
		Int _status;
		bool _reported;
	};
	const Case cases[] = {
		{"no error", nullptr, 0, false},
		{"a plain IllegalState error carrying 3", three, 3, false},
		{"aggregated with an IllegalState error carrying 3", Make(_aggregated, 0, {plain, three}), 3, false},
		// The two rules differ on purpose: not -1 here, but the error's text and 0.
		{"plain error of another class", plain, 0, true},
		{"aggregated without an IllegalState error", Make(_aggregated, 0, {plain}), 0, true},
	};
	for (const Case& c : cases)
	{
		// A new capture for each case, so a report printed by one case cannot count for the next.
		testkit::StdoutCapture capture;
		EXPECT_EQ(TerminateStatusFromError(c._error), c._status) << c._shape;
		const std::string output = capture.Finish();
		// Compares in both directions: the text must appear where a report is expected and be
		// absent everywhere else.
		EXPECT_EQ(output.find("uncaught error: ") != std::string::npos, c._reported) << c._shape << "\n" << output;
	}
}

} // namespace
} // namespace tarvo
