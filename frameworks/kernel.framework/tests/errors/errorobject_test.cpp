// The error component: state, accessors, text form, equality, hash, copy,
// backtrace and serialised members.
#include <clocale>
#include <cstddef>
#include <cstring>

#include "errors/errorobjectfixture.h"
#include "implementation/errors/kernelerrors.h"
#include "tarvo/interfacevalues.h"

namespace tarvo::testing
{
namespace
{

// Tests on single errors and cause chains made from the fixture's classes. With the process locale
// at "C", the expected texts do not depend on the settings of the machine that runs them.
class ErrorObjectTest : public ErrorObjectFixture
{
protected:
	ErrorObjectTest() { setlocale(LC_ALL, "C"); }

	static void SetCode(ErrorInterface* error, Int code) { error->PrivateSetCode(code); }
};

// The text form shows just the last part of the path, so this one appears as c.src(12).
constexpr SourceLocation AT_C_SRC{"a/b/c.src", 12, nullptr};
constexpr SourceLocation AT_X{"x.cpp", 10, nullptr};
constexpr SourceLocation AT_A{"a.cpp", 3, nullptr};
constexpr SourceLocation AT_B{"b.cpp", 4, nullptr};

TEST_F(ErrorObjectTest, FreshErrorHasUnknownFileLineOneAndNothingElse)
{
	ErrorInterface* error = New(_illegalArgumentClass);
	ASSERT_NE(error, nullptr);
	const SourceLocation* location = error->GetLocation();
	EXPECT_STREQ(location->_file, "unknown");
	EXPECT_EQ(location->_lineAndFlags, 1u);
	EXPECT_EQ(location->_typeText, nullptr);
	EXPECT_EQ(error->GetStackTrace()._count, 0);
	EXPECT_EQ(error->GetMessage(), nullptr);
	EXPECT_EQ(error->GetCause(), nullptr);
	MachineObject* machine = nullptr;
	error->GetMachine(machine);
	EXPECT_EQ(machine, nullptr);
	EXPECT_EQ(error->PrivateGetCode(), 0);
	Release(error);
}

TEST_F(ErrorObjectTest, SettersKeepReferencesAndReleaseWhatTheyReplace)
{
	ErrorInterface* error = New(_illegalArgumentClass);
	ErrorInterface* cause = New(_nullptrClass);
	String* message = MakeText("m");
	error->SetMessage(message);
	// Setting the message it already has must leave the count at two, one for the test and one for
	// the error. Releasing the old message before keeping the new one would be risky when both are
	// the same object.
	error->SetMessage(message);
	EXPECT_EQ(CountOf(message), 2 * CountedBlockHeader::COUNT_STEP);
	// GetMessage returns a reference that the caller has to release, which makes three. GetCause
	// below adds none: after it the cause still counts two, the test's and the error's.
	String* got = error->GetMessage();
	EXPECT_EQ(got, message);
	EXPECT_EQ(CountOf(message), 3 * CountedBlockHeader::COUNT_STEP);
	ReleaseStringRef(got);
	error->SetCause(cause);
	EXPECT_EQ(error->GetCause(), cause);
	EXPECT_EQ(CountOf(cause), 2 * CountedBlockHeader::COUNT_STEP);
	error->SetCause(nullptr);
	EXPECT_EQ(CountOf(cause), CountedBlockHeader::COUNT_STEP);
	// The word carries 5 from bit 24 upwards and 77 below, 83886157 in all. The setter has to
	// store it whole, without cutting it down to the line.
	const SourceLocation flagged{"f.cpp", (UInt(5) << 24) | 77, "extra"};
	error->SetLocation(&flagged);
	EXPECT_EQ(error->GetLocation()->_lineAndFlags, flagged._lineAndFlags);
	EXPECT_STREQ(error->GetLocation()->_typeText, "extra");
	SetCode(error, -7);
	EXPECT_EQ(error->PrivateGetCode(), -7);
	ReleaseStringRef(message);
	Release(cause);
	Release(error);
}

// One row of the text table. A null message or location leaves the error as created, and null
// options mean that no format statement is passed; the class is required.
struct TextCase
{
	const char* name;
	ErrorClassDouble* errorClass;
	const char* message;
	const SourceLocation* location;
	const char* options;
	const char* expected;
};

TEST_F(ErrorObjectTest, TextFormTable)
{
	// An absent or empty message is replaced by the class name, and an unset location prints as
	// []. Options are words inside one string, so "ClassNoLocation" switches the class on and the
	// location off. Sections are separated by a blank and one trailing blank is cut at the end: "m
	// " without a location keeps the blank that belongs to the message.
	const TextCase cases[] = {
		{"bare", &_outOfMemoryClass, nullptr, nullptr, nullptr, "OutOfMemoryError []"},
		{"empty message counts as none", &_outOfMemoryClass, "", nullptr, nullptr, "OutOfMemoryError []"},
		{"message and class", &_outOfMemoryClass, "m", &AT_C_SRC, "Class", "m [Class: OutOfMemoryError] [c.src(12)]"},
		{"message without options", &_outOfMemoryClass, "m", &AT_C_SRC, nullptr, "m [c.src(12)]"},
		{"other prefix stays", &_errnoClass, "m", &AT_X, "Class", "m [Class: net.tarvo.test.ErrnoError] [x.cpp(10)]"},
		{"no location", &_illegalArgumentClass, "m", &AT_X, "NoLocation", "m"},
		{"only the message's blank goes", &_illegalArgumentClass, "m ", &AT_X, "NoLocation", "m "},
		{"options under the empty key", &_illegalArgumentClass, "m", &AT_X, "ClassNoLocation", "m [Class: IllegalArgumentError]"},
	};
	for (const TextCase& c : cases)
	{
		ErrorInterface* error = New(*c.errorClass);
		if (c.message)
			SetMessageText(error, c.message);
		if (c.location)
			error->SetLocation(c.location);
		EXPECT_EQ(Text(error, c.options), c.expected) << c.name;
		Release(error);
	}
	ErrorInterface* error = New(_illegalArgumentClass);
	SetMessageText(error, "m");
	EXPECT_EQ(Text(error, "NoLocation", ""), "m") << "the statement's empty key stands in for \"Error\"";
	// Under a key that is not looked up, NoLocation has no effect, so the unset location shows up
	// as [].
	EXPECT_EQ(Text(error, "NoLocation", "Other"), "m []") << "other keys are no options";
	Release(error);
}

TEST_F(ErrorObjectTest, ClassNameDropsTheErrorPrefixAndTheLastImpl)
{
	// The prefix goes first, leaving ImplXImplY, and then the last Impl, leaving ImplXY. In the
	// second name "errors." does not match the prefix "net.tarvo.error.", so just the Impl at the
	// end is cut.
	ErrorClassDouble twice{"net.tarvo.error.ImplXImplY"};
	ErrorClassDouble prefixOnly{"net.tarvo.errors.Impl"};
	ErrorInterface* a = New(twice);
	ErrorInterface* b = New(prefixOnly);
	EXPECT_EQ(Text(a, "NoLocation"), "ImplXY");
	EXPECT_EQ(Text(b, "NoLocation"), "net.tarvo.errors.");
	Release(a);
	Release(b);
}

TEST_F(ErrorObjectTest, CauseChainGetsOneIndentedLinePerCauseWithTheSameOptions)
{
	ErrorInterface* outer = New(_illegalArgumentClass);
	ErrorInterface* middle = New(_nullptrClass);
	ErrorInterface* inner = New(_outOfMemoryClass);
	SetMessageText(outer, "outer");
	outer->SetLocation(&AT_A);
	SetMessageText(middle, "inner");
	middle->SetLocation(&AT_B);
	EXPECT_EQ(Text(middle), "inner [b.cpp(4)]");
	// From here outer holds middle itself and not a snapshot of its text, so later changes to
	// middle appear in outer's text.
	outer->SetCause(middle);
	EXPECT_EQ(Text(outer), "outer [a.cpp(3)] \n  Cause: inner [b.cpp(4)]");
	// The cause is shared by outer; a private copy is changed.
	SetMessageText(inner, "third");
	inner->SetLocation(&AT_X);
	// A cause below a cause is indented by the same two blanks, not deeper. The options reach the
	// whole chain: NoLocation removes all three locations.
	middle->SetCause(inner);
	EXPECT_EQ(Text(outer, "NoLocation"), "outer \n  Cause: inner \n  Cause: third");
	EXPECT_EQ(Text(outer, "NoCause"), "outer [a.cpp(3)]");
	EXPECT_EQ(Text(outer, "Class"),
		"outer [Class: IllegalArgumentError] [a.cpp(3)] \n  Cause: inner [Class: NullptrError] [b.cpp(4)] \n  Cause: third [Class: "
		"OutOfMemoryError] [x.cpp(10)]");
	// Drops the test's reference; middle still holds inner, and outer still holds middle, until
	// outer is released.
	Release(inner);
	Release(middle);
	Release(outer);
}

TEST_F(ErrorObjectTest, MachineIsShownUnlessLocalOrSwitchedOff)
{
	MachineObject* local = _machineClass.MakeMachine("here");
	MachineObject* remote = _machineClass.MakeMachine("there");
	ErrorInterface* error = New(_illegalArgumentClass);
	SetMessageText(error, "m");
	error->SetMachine(remote);
	// No local machine is bound yet, so there is nothing to compare with and the machine is
	// printed.
	EXPECT_EQ(Text(error, "NoLocation"), "m [Machine: there]") << "without a machines implementation every machine is shown";
	BindLocalMachine(local);
	EXPECT_EQ(Text(error, "NoLocation"), "m [Machine: there]");
	EXPECT_EQ(Text(error, "NoLocationNoMachine"), "m");
	// The error now carries the very object that is bound as the local machine, and the section
	// disappears without any option.
	error->SetMachine(local);
	EXPECT_EQ(Text(error, "NoLocation"), "m");
	MachineObject* got = nullptr;
	error->GetMachine(got);
	EXPECT_EQ(got, local);
	// The second call gets a variable that is already filled, so the getter has to cope with an
	// old value in its output as well as with null.
	error->GetMachine(got);
	EXPECT_EQ(got, local);
	ReleaseObjectRef(got);
	Release(error);
}

TEST_F(ErrorObjectTest, LocationWithoutItsDataTypeIsTheRecordAddress)
{
	ErrorInterface* error = New(_illegalArgumentClass);
	SetMessageText(error, "m");
	// Without a value the declaration gives no type to format the record with, and the text falls
	// back to the address of the location record inside the error, as 16 upper-case hex digits.
	void* const bound = sourceLocationDataType._value;
	sourceLocationDataType._value = nullptr;
	char expected[64];
	snprintf(expected, sizeof(expected), "m [0x%016llX]", static_cast<unsigned long long>(reinterpret_cast<UInt>(error->GetLocation())));
	EXPECT_EQ(Text(error), expected);
	// The declaration is global, so it is put back before anything else uses it. The check above
	// is an EXPECT, which lets the test reach this line even when it fails.
	sourceLocationDataType._value = bound;
	Release(error);
}

// One answer of the symbol lookup and the text it leads to. When found is false the symbol is
// ignored: the first row supplies "0x1" but expects "unknown".
struct FrameCase
{
	const char* name;
	Bool found;
	const char* module;
	const char* symbol;
	Int offset;
	const char* expected;
};

TEST_F(ErrorObjectTest, StackFramesTable)
{
	// Static because the lookup below is stored as a plain function pointer, so its lambda can
	// capture nothing; a static local can be used without a capture.
	static const FrameCase* current = nullptr;
	const FrameCase cases[] = {
		{"not found", false, "", "0x1", 0, "m \n\tunknown"},
		{"no module", true, "", "f()", 0, "m \n\tf()"},
		{"no module, offset", true, "", "f()", 12, "m \n\tf() 12"},
		{"module and symbol", true, "lib.so", "g(int)", 0, "m \n\tlib.so g(int)"},
		{"module, symbol, offset", true, "lib.so", "g(int)", 7, "m \n\tlib.so g(int) 7"},
	};
	// Replaces the lookup for this test, and the fixture's destructor restores the table. It
	// ignores the address and answers from the current row, after checking that the formatter
	// offers 256 bytes for the symbol and 128 for the module.
	stackTraceTable.GetSymbolForAddress = [](const void*, FixedBuffer& symbol, FixedBuffer& module, Int* offset) -> Bool {
		snprintf(static_cast<char*>(symbol._address), size_t(symbol._size), "%s", current->symbol);
		snprintf(static_cast<char*>(module._address), size_t(module._size), "%s", current->module);
		EXPECT_EQ(symbol._size, 256);
		EXPECT_EQ(module._size, 128);
		*offset = current->offset;
		return current->found;
	};
	// The address is merely passed to the lookup above and not read through, so any number will
	// do.
	const void* frames[] = {reinterpret_cast<const void*>(UInt(0x1234))};
	for (const FrameCase& c : cases)
	{
		current = &c;
		ErrorInterface* error = New(_illegalArgumentClass);
		SetMessageText(error, "m");
		error->SetStackTrace({frames, 1});
		// Each frame starts a new line with a tab, and empty parts are left out: an offset of 0 is
		// not printed, while 7 follows the symbol after a blank.
		EXPECT_EQ(Text(error, "NoLocation"), c.expected) << c.name;
		EXPECT_EQ(Text(error, "NoLocationNoStack"), "m") << c.name;
		Release(error);
	}
	// Every frame on its line, the blank after the message kept when frames follow.
	current = &cases[3];
	const void* two[] = {frames[0], frames[0]};
	ErrorInterface* error = New(_illegalArgumentClass);
	SetMessageText(error, "m");
	error->SetStackTrace({two, 2});
	EXPECT_EQ(Text(error), "m [] \n\tlib.so g(int) \n\tlib.so g(int)");
	Release(error);
}

// The two errors have different classes throughout. Message, code and cause are changed one at a
// time, so each check turns on the latest change.
TEST_F(ErrorObjectTest, EqualityIgnoresKindLocationTraceAndMachine)
{
	ErrorInterface* a = New(_illegalArgumentClass);
	ErrorInterface* b = New(_nullptrClass);
	// Captures the two pointers by reference and compares the errors in their current state at
	// each call.
	auto equal = [&] { return errorobject::ObjectIsEqual(a, b); };
	EXPECT_TRUE(equal()) << "no message equals no message";
	SetMessageText(b, "");
	EXPECT_TRUE(equal()) << "an absent message equals the empty one";
	SetMessageText(a, "x");
	EXPECT_FALSE(equal());
	// The messages are now two separate String objects with the same text, so equality has to
	// compare characters and not pointers.
	SetMessageText(b, "x");
	b->SetLocation(&AT_B);
	const void* frames[] = {&AT_A};
	b->SetStackTrace({frames, 1});
	b->SetMachine(_machineClass.MakeMachine("m"));
	EXPECT_TRUE(equal());
	SetCode(b, 3);
	EXPECT_FALSE(equal());
	SetCode(a, 3);
	// Two distinct objects with the same contents. They make the errors equal by comparing the
	// causes themselves, until the message of causeB changes.
	ErrorInterface* causeA = New(_outOfMemoryClass);
	ErrorInterface* causeB = New(_outOfMemoryClass);
	b->SetCause(causeB);
	EXPECT_FALSE(equal()) << "this error's cause must be present";
	a->SetCause(causeA);
	EXPECT_TRUE(equal()) << "equal causes";
	SetMessageText(causeB, "other");
	EXPECT_FALSE(equal());
	a->SetCause(causeB);
	EXPECT_TRUE(equal()) << "the same cause";
	EXPECT_FALSE(errorobject::ObjectIsEqual(a, nullptr));
	// Called on the component's data directly, with an object that is not an error on the other
	// side. The answer must be false, without treating the machine as error data.
	EXPECT_FALSE(ErrorObjectImpl::IsEqual(DataOf(a), _machineClass.MakeMachine("not an error")));
	Release(causeA);
	Release(causeB);
	Release(a);
	Release(b);
}

TEST_F(ErrorObjectTest, EqualErrorsHashAlike)
{
	ErrorInterface* a = New(_illegalArgumentClass);
	ErrorInterface* b = New(_unknownClass);
	ErrorInterface* cause = New(_outOfMemoryClass);
	// Gives both errors the same three compared values, although their classes differ. The
	// location set on b alone must influence neither equality nor the hash.
	for (ErrorInterface* e : {a, b})
	{
		SetMessageText(e, "text");
		SetCode(e, 42);
		e->SetCause(cause);
	}
	b->SetLocation(&AT_B);
	ASSERT_TRUE(errorobject::ObjectIsEqual(a, b));
	EXPECT_EQ(errorobject::ObjectHashCode(a), errorobject::ObjectHashCode(b));
	ErrorInterface* other = New(_illegalArgumentClass);
	SetMessageText(other, "other");
	SetCode(other, 42);
	other->SetCause(cause);
	EXPECT_NE(errorobject::ObjectHashCode(other), errorobject::ObjectHashCode(a)) << "the message is hashed";
	ErrorInterface* bare = New(_illegalArgumentClass);
	ErrorInterface* empty = New(_illegalArgumentClass);
	// The empty message must hash like the absent one, because equality treats the two as the
	// same.
	SetMessageText(empty, "");
	EXPECT_EQ(errorobject::ObjectHashCode(bare), errorobject::ObjectHashCode(empty));
	// Without messages, worked out by hand: the cause with code 5 hashes to 5;
	// code 42 mixes to 42 ^ (42 >> 4) = 40; 31 * (31 * 0 + 5) + 40 = 195.
	ErrorInterface* coded = New(_illegalArgumentClass);
	ErrorInterface* codedCause = New(_outOfMemoryClass);
	SetCode(codedCause, 5);
	SetCode(coded, 42);
	coded->SetCause(codedCause);
	// 5 >> 4 is 0, so mixing leaves 5, and without message or cause the sum stays at 5.
	EXPECT_EQ(errorobject::ObjectHashCode(codedCause), 5u);
	EXPECT_EQ(errorobject::ObjectHashCode(coded), 195u);
	for (ErrorInterface* e : {a, b, cause, other, bare, empty, coded, codedCause})
		Release(e);
}

TEST_F(ErrorObjectTest, CopyTakesEverythingButTheMachine)
{
	ErrorInterface* source = New(_illegalArgumentClass);
	ErrorInterface* cause = New(_nullptrClass);
	// A line word with something above bit 24 and a type text, so that a copy which kept the file
	// and line alone would be noticed.
	const SourceLocation flagged{"f.cpp", (UInt(3) << 24) | 9, "extra"};
	source->SetLocation(&flagged);
	SetMessageText(source, "m");
	source->SetCause(cause);
	SetCode(source, 5);
	const void* frames[] = {&AT_A, &AT_B, &AT_X};
	source->SetStackTrace({frames, 3});
	MachineObject* sourceMachine = _machineClass.MakeMachine("s");
	MachineObject* targetMachine = _machineClass.MakeMachine("t");
	source->SetMachine(sourceMachine);

	ErrorInterface* target = New(_illegalArgumentClass);
	// The target gets its own machine and message before the copy. Afterwards the message must be
	// the source's and the machine still the target's.
	target->SetMachine(targetMachine);
	SetMessageText(target, "old");
	// Copy takes the two whole objects and the byte offset of the error component in them, and
	// returns null on success.
	ASSERT_EQ(ErrorObjectImpl::Copy(target, source, ErrorClassDouble::ERROR_OFFSET), nullptr);
	const ErrorObjectData* copied = DataOf(target);
	EXPECT_STREQ(copied->_location._file, "f.cpp");
	EXPECT_EQ(copied->_location._lineAndFlags, flagged._lineAndFlags);
	EXPECT_STREQ(copied->_location._typeText, "extra");
	// The message is shared by reference, while the trace below needs storage of its own: both
	// errors free their addresses independently.
	EXPECT_EQ(copied->_message, DataOf(source)->_message);
	EXPECT_EQ(copied->_errorCause, cause);
	EXPECT_EQ(copied->_code, 5);
	ASSERT_EQ(copied->_stackTrace._count, 3);
	EXPECT_EQ(copied->_stackTrace._capacity, 3);
	EXPECT_NE(copied->_stackTrace._addresses, DataOf(source)->_stackTrace._addresses);
	EXPECT_EQ(copied->_stackTrace._addresses[2], frames[2]);
	EXPECT_EQ(copied->_machine, targetMachine);
	// The holders are the test, the source and the target.
	EXPECT_EQ(CountOf(cause), 3 * CountedBlockHeader::COUNT_STEP);

	// An empty trace frees the target's storage.
	source->SetStackTrace({nullptr, 0});
	ASSERT_EQ(ErrorObjectImpl::Copy(target, source, ErrorClassDouble::ERROR_OFFSET), nullptr);
	EXPECT_EQ(copied->_stackTrace._addresses, nullptr);
	EXPECT_EQ(copied->_stackTrace._capacity, 0);
	Release(cause);
	Release(target);
	Release(source);
}

TEST_F(ErrorObjectTest, CopyWithoutTraceStorageFailsOutOfMemory)
{
	ErrorInterface* source = New(_illegalArgumentClass);
	const void* frames[] = {&AT_A, &AT_B};
	source->SetStackTrace({frames, 2});
	// Created before the failure is armed, so that the refused allocation is the one for the trace
	// inside Copy.
	ErrorInterface* target = New(_illegalArgumentClass);
	_allocator.FailNextAllocations(1);
	const ErrorMarker error = ErrorObjectImpl::Copy(target, source, ErrorClassDouble::ERROR_OFFSET);
	ASSERT_NE(error, nullptr);
	EXPECT_EQ(testkit::TestClass::Of(*error), static_cast<testkit::TestClass*>(&_outOfMemory));
	// The failed copy must not leave a count of 2 without the addresses behind it.
	EXPECT_EQ(DataOf(target)->_stackTrace._count, 0);
	Release(target);
	Release(source);
}

TEST_F(ErrorObjectTest, CloneOfASharedErrorDoesNotShareItsMessage)
{
	ErrorInterface* prototype = New(_illegalArgumentClass);
	ErrorInterface* slot = prototype;
	// Adds a second holder. An error that is held twice may not be changed in place, so the call
	// below has to put a clone into slot.
	AddReference(prototype);
	ErrorInterface* writable = MakeObjectWritable(slot, false);
	ASSERT_NE(writable, nullptr);
	ASSERT_NE(writable, prototype);
	SetMessageText(writable, "mine");
	// The text written to the clone must not show up in the prototype, which other holders still
	// read.
	EXPECT_EQ(prototype->GetMessage(), nullptr);
	Release(slot);
	Release(prototype);
}

TEST_F(ErrorObjectTest, SetStackTraceCopiesExactlyAndRefusesBadInput)
{
	ErrorInterface* error = New(_illegalArgumentClass);
	const void* frames[] = {&AT_A, &AT_B, &AT_X};
	error->SetStackTrace({frames, 3});
	// This is a view of the error's own storage, not a copy. Passing it back makes source and
	// destination the same memory, so the setter must not free or reallocate it before reading.
	const ErrorInterface::StackTrace own = error->GetStackTrace();
	ASSERT_EQ(own._count, 3);
	error->SetStackTrace(own);
	EXPECT_EQ(error->GetStackTrace()._addresses, own._addresses) << "its own trace changes nothing";
	EXPECT_EQ(error->GetStackTrace()._count, 3);
	error->SetStackTrace({frames, 2});
	EXPECT_EQ(error->GetStackTrace()._addresses, own._addresses) << "a shorter trace reuses the storage";
	EXPECT_EQ(error->GetStackTrace()._count, 2);

	// Counts the errors handed over so far. The setter returns nothing, so a failure shows in this
	// counter, which goes up by one for the negative count and by one for the refused allocation.
	const Int made = _handOver->_moves;
	error->SetStackTrace({frames, -1});
	EXPECT_EQ(error->GetStackTrace()._count, 0);
	EXPECT_EQ(_handOver->_moves, made + 1) << "an out-of-memory error";

	ErrorInterface* fresh = New(_illegalArgumentClass);
	// Armed after the error exists, so it hits the storage for the three addresses. The error must
	// then be left with an empty trace.
	_allocator.FailNextAllocations(1);
	fresh->SetStackTrace({frames, 3});
	EXPECT_EQ(fresh->GetStackTrace()._count, 0);
	EXPECT_EQ(_handOver->_moves, made + 2);
	Release(fresh);
	Release(error);
}

// Capture double: `depth` frames numbered from 1.
int capturedDepth = 0;
// Fills the buffer with the addresses 1, 2, 3 and so on, so that a kept address tells which frame
// it was. A depth above the buffer size is cut, as with a real capture: depth 80 gives 64 frames.
int FakeCapture(void** frames, int size)
{
	EXPECT_EQ(size, 64);
	const int count = capturedDepth < size ? capturedDepth : size;
	for (int i = 0; i < count; ++i)
		frames[i] = reinterpret_cast<void*>(UInt(i + 1));
	return count;
}

TEST_F(ErrorObjectTest, BacktraceDropsFiveFramesAndNeedsSix)
{
	ErrorObjectImpl::SetCaptureFunction(&FakeCapture);
	struct Case
	{
		int depth;
		Int kept;
	};
	// The first five frames are dropped, so 5 leaves none, 6 leaves one and 20 leaves 15. The
	// buffer holds 64 frames, so depths 64 and 80 both end with 59.
	for (const Case c : {Case{5, 0}, Case{6, 1}, Case{20, 15}, Case{64, 59}, Case{80, 59}})
	{
		capturedDepth = c.depth;
		g_errorBacktrace = false;
		ErrorInterface* off = New(_illegalArgumentClass);
		// The capture function is installed, but with the switch off a new error records nothing.
		EXPECT_EQ(off->GetStackTrace()._count, 0);
		Release(off);
		g_errorBacktrace = true;
		ErrorInterface* error = New(_illegalArgumentClass);
		const ErrorInterface::StackTrace trace = error->GetStackTrace();
		ASSERT_EQ(trace._count, c.kept) << c.depth;
		if (c.kept)
		{
			// Frames count from 1, so after dropping five the first one kept is number 6.
			EXPECT_EQ(trace._addresses[0], reinterpret_cast<const void*>(UInt(6)));
		}
		Release(error);
	}
}

TEST_F(ErrorObjectTest, CloneEndsWithThePrototypesTrace)
{
	ErrorObjectImpl::SetCaptureFunction(&FakeCapture);
	g_errorBacktrace = true;
	// The prototype is created at depth 8 and keeps 3 frames. The clone is made at depth 30, where
	// a trace of its own would have 25, so a count of 3 shows that the prototype's trace is the
	// one that remains.
	capturedDepth = 8;
	ErrorInterface* prototype = New(_illegalArgumentClass);
	capturedDepth = 30;
	ErrorInterface* slot = prototype;
	AddReference(prototype);
	ErrorInterface* clone = MakeObjectWritable(slot, false);
	ASSERT_NE(clone, prototype);
	EXPECT_EQ(clone->GetStackTrace()._count, 3);
	Release(slot);
	Release(prototype);
}

TEST_F(ErrorObjectTest, RealBacktraceIsRecordedWhenSwitchedOn)
{
	g_errorBacktrace = true;
	ErrorInterface* error = New(_illegalArgumentClass);
	// No capture double is set here. The number of real frames depends on the build and the
	// caller, so the test asks for more than none.
	EXPECT_GT(error->GetStackTrace()._count, 0);
	Release(error);
}

TEST_F(ErrorObjectTest, DescribeDeclaresFourMembersAndStopsAtTheFirstFailure)
{
	RecordingStream stream;
	ASSERT_EQ(ErrorObjectImpl::Describe(stream.Object()), nullptr);
	ASSERT_EQ(stream._members.size(), 4u);
	const char* names[] = {"_lineAndFlags", "_message", "_errorCause", "_code"};
	// Positions count from the start of the error component. The first member lies inside the
	// nested location, so its position is the sum of two offsets; the file and type text are not
	// declared.
	const Int positions[] = {Int(offsetof(ErrorObjectData, _location) + offsetof(SourceLocation, _lineAndFlags)),
		Int(offsetof(ErrorObjectData, _message)), Int(offsetof(ErrorObjectData, _errorCause)), Int(offsetof(ErrorObjectData, _code))};
	for (size_t i = 0; i < 4; ++i)
	{
		EXPECT_EQ(stream._members[i]._name, names[i]);
		EXPECT_EQ(stream._members[i]._position, positions[i]);
		EXPECT_EQ(stream._members[i]._flags, 0u);
		EXPECT_EQ(stream._members[i]._elementOperations, nullptr);
	}
	EXPECT_EQ(stream._members[0]._type, stream._members[3]._type) << "both Int64";

	RecordingStream failing;
	const ErrorMarker failure = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE);
	// Members are numbered from 0, so this fails _message. The stream records a member before it
	// answers, which leaves two entries and shows that the remaining two were not tried.
	failing._failAt = 1;
	failing._failure = failure;
	EXPECT_EQ(ErrorObjectImpl::Describe(failing.Object()), failure);
	EXPECT_EQ(failing._members.size(), 2u);
}

TEST_F(ErrorObjectTest, KernelErrorsGetTheirClassesPrototypeAndMessage)
{
	ErrorInterface* prototype = New(_illegalArgumentClass);
	void* const bound = illegalArgumentErrorClass._value;
	// The declaration's value is the address of a variable that holds the prototype, not the
	// prototype itself.
	illegalArgumentErrorClass._value = &prototype;
	// The argument x takes the place of the @, and the location passed in replaces the
	// prototype's, giving "bad x value [a.cpp(3)]".
	const ErrorMarker error = MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, &AT_A, "bad @ value", {"x"});
	ASSERT_NE(error, nullptr);
	ASSERT_NE(*error, prototype) << "a copy, never the prototype";
	EXPECT_EQ(ErrorClassDouble::Of(*error), &_illegalArgumentClass);
	EXPECT_EQ(ErrorText(error)._text, std::string("bad x value [a.cpp(3)]"));
	EXPECT_EQ(prototype->GetMessage(), nullptr);
	EXPECT_STREQ(prototype->GetLocation()->_file, "unknown");
	// Put back before the test ends, because the global declaration still points at a local
	// variable.
	illegalArgumentErrorClass._value = bound;
	Release(prototype);
}

// Each kernel error kind is copied from its own class's prototype.
TEST_F(ErrorObjectTest, KernelErrorKindsMapToTheirClasses)
{
	// Pairs a kind with the declaration its prototype is read from and the class the new error
	// must have.
	struct Row
	{
		KERNELERROR _kind;
		ObjectDeclaration* _declaration;
		ErrorClassDouble* _class;
	};
	const Row rows[] = {
		{KERNELERROR::ILLEGAL_ARGUMENT, &illegalArgumentErrorClass, &_illegalArgumentClass},
		{KERNELERROR::NULLPTR, &nullptrErrorClass, &_nullptrClass},
		{KERNELERROR::UNSUPPORTED_OPERATION, &unsupportedOperationErrorClass, &_unsupportedOperationClass},
		{KERNELERROR::UNKNOWN, &unknownErrorClass, &_unknownClass},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(int(row._kind));
		// Each row binds a prototype of its own class, so a kind that read the wrong declaration
		// would yield another class or no usable prototype. The old value is restored inside the
		// loop because this variable ends with the round.
		ErrorInterface* prototype = New(*row._class);
		void* const bound = row._declaration->_value;
		row._declaration->_value = &prototype;
		const ErrorMarker error = MakeKernelError(row._kind, &AT_A, "m", {});
		ASSERT_NE(error, nullptr);
		EXPECT_EQ(ErrorClassDouble::Of(*error), row._class);
		row._declaration->_value = bound;
		Release(prototype);
	}
}

} // namespace
} // namespace tarvo::testing
