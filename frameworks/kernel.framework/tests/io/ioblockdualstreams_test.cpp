// The block input stream from its factory and the dual in/out stream on the
// real object model: reads, seeks and skips over a block, the owned block
// freed once, and the dual stream's forwarding, close and release order.
#include <string>
#include <utility>
#include <vector>

#include "implementation/objectmodel/entityregistry.h"
#include "io/iotestmodule.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/iostream_dualinoutput.h"
#include "tarvo/objectdefinition.h"

namespace tarvo
{
namespace
{

using iotest::events;
using D = IoDualInOutputStreamMethods;

// Starts the object model with the io test module registered and reaches the streams through
// definitions and method slots. The helpers hand out raw pointers that carry one reference, so
// each part has to release what it gets. Parts that check the shared events list clear it just
// before the action they watch.
class BlockDualStreamsTest : public initializationtest::ObjectModelFixture
{
protected:
	BlockDualStreamsTest() : ObjectModelFixture(&iotest::RegisterIoTestModule) {}

	// The object a defined object id holds.
	static void* DefinedObject(const char* id)
	{
		// The lookup returns a general definition; the cast to ObjectDefinition relies on the kind
		// that was asked for.
		auto* definition = static_cast<ObjectDefinition*>(FindDefinition(Int32(EntityBase::KIND::OBJECT), Id(id)));
		EXPECT_NE(definition, nullptr) << id;
		// Null after a missing definition or provider keeps the helper from crashing once the
		// expectation has been recorded.
		if (!definition || !definition->_provider)
			return nullptr;
		// The provider turns the definition's storage into the address of a slot, and the object
		// pointer is what stands in that slot.
		return *definition->_provider->_getSlot(definition->_storage);
	}

	// Goes through the registered factory object. With owned true the stream takes over freeing
	// data, so the memory must then come from the counted allocator; with false the data has to
	// outlive the stream.
	static Result<InputStreamInterface*> FromBlock(const void* data, Int size, Bool owned)
	{
		// Create fills this local and returns a reference to it; returning by value copies the
		// pair out before the local ends.
		Result<InputStreamInterface*> made{nullptr, nullptr};
		return InputStreamFromBlockFactory::Create(made, static_cast<const FactoryObject*>(DefinedObject("tarvo.InputStreamInterface.FromBlock")),
			data, size, owned);
	}

	// Creates a dual stream with neither side set, from its registered class. A missing class
	// gives null, which the expectation has already reported.
	static void* NewDual()
	{
		auto* definition = static_cast<ClassDefinition*>(FindDefinition(Int32(EntityBase::KIND::OBJECT), Id(IN_OUTPUT_STREAM_DUAL_CLASS_ID)));
		EXPECT_NE(definition, nullptr);
		return definition ? iotest::NewTestObject(iotest::ClassOf(*definition)) : nullptr;
	}

	// Calls one method slot of the dual stream. R is worked out from calling METHOD with a null
	// object and the same arguments, which is never executed, so arguments need types METHOD
	// accepts. That is why callers cast their void pointers to the stream interface first.
	template <typename METHOD, typename... ARGS>
	static auto CallDual(void* dual, Int slot, ARGS... args)
	{
		using R = decltype(std::declval<METHOD>()(nullptr, args...));
		return CallObjectFunction<METHOD, R>(dual, ioDualInOutputStreamInterfaceDeclaration, slot, R{}, args...);
	}

	static void* NewTestStream(ClassDefinition& definition) { return iotest::NewTestObject(iotest::ClassOf(definition)); }

	void ABlockStreamReadsSeeksAndSkips();
	void AnOwnedBlockIsFreedOnce();
	void ADualStreamForwardsToItsTwoStreams();
	void ADualStreamClosesBothAndReportsTheInputFirst();
	void ReleasingADualStreamReleasesOutputThenInput();
	void CopyingIsRefused();
};

// The object model starts once per process, so one test runs the parts.
TEST_F(BlockDualStreamsTest, BlockAndDualStreams)
{
	ABlockStreamReadsSeeksAndSkips();
	AnOwnedBlockIsFreedOnce();
	ADualStreamForwardsToItsTwoStreams();
	ADualStreamClosesBothAndReportsTheInputFirst();
	ReleasingADualStreamReleasesOutputThenInput();
	CopyingIsRefused();
}

// Each case opens a fresh stream on the same ten bytes, because its steps build on the position
// the step before left behind.
void BlockDualStreamsTest::ABlockStreamReadsSeeksAndSkips()
{
	// The literal ends in an eleventh byte, the terminator; the size 10 given to FromBlock keeps
	// it out of the stream.
	static const char block[] = "0123456789";
	enum OP
	{
		READ,
		SEEK,
		SKIP
	};
	// One call and the state expected after it. For a refused step the expected state is the one
	// before it, since a refusal must move nothing.
	struct Step
	{
		OP _op;
		// A byte count for READ, a position from the start for SEEK and a signed distance from the
		// current position for SKIP.
		Int _value;
		// The bytes read, or whether the step fails ("!").
		const char* _result;
		// Stays 0 past the end instead of going negative: a seek to 20 in ten bytes leaves 0
		// available at position 20.
		Int _available;
		Int _position;
	};
	const struct
	{
		const char* _name;
		// In "seeks beyond the end", position 20 skipped by -15 gives 5, and reading "56" leaves
		// position 7 with 3 bytes left. In the last case a skip of INT64_MAX from 2 would overflow
		// a plain sum, yet has to be refused with the position still 2.
		std::vector<Step> _steps;
	} cases[] = {
		{"reads to the end", {{READ, 4, "0123", 6, 4}, {READ, 10, "456789", 0, 10}, {READ, 5, "", 0, 10}}},
		{"seeks beyond the end", {{SEEK, 20, "", 0, 20}, {READ, 3, "", 0, 20}, {SKIP, -15, "", 5, 5}, {READ, 2, "56", 3, 7}}},
		{"skips back", {{SEEK, 8, "", 2, 8}, {SKIP, -5, "", 7, 3}, {READ, 1, "3", 6, 4}}},
		{"never before the block", {{SEEK, -1, "!", 10, 0}, {SEEK, 2, "", 8, 2}, {SKIP, -3, "!", 8, 2}, {SKIP, INT64_MAX, "!", 8, 2}}},
	};
	for (const auto& c : cases)
	{
		const Result<InputStreamInterface*> made = FromBlock(block, 10, false);
		ASSERT_EQ(made._error, nullptr) << c._name;
		InputStreamInterface* stream = made._value;
		EXPECT_EQ(stream->BytesAvailable()._value, 10) << c._name;
		EXPECT_EQ(stream->GetStreamLength()._value, 10) << c._name;
		EXPECT_TRUE(stream->SeekSupported());
		for (const Step& s : c._steps)
		{
			const std::string name = std::string(c._name) + " " + std::to_string(int(s._op)) + " " + std::to_string(s._value);
			if (s._op == READ)
			{
				// Larger than the ten bytes a stream can deliver. The text is built from the
				// returned count, so no terminator is needed.
				char buffer[16] = {};
				const Result<Int> read = stream->ReadEOS(buffer, s._value);
				EXPECT_EQ(read._error, nullptr) << name;
				EXPECT_EQ(std::string(buffer, size_t(read._value)), s._result) << name;
			}
			else
			{
				const ErrorMarker error = s._op == SEEK ? stream->Seek(s._value) : stream->Skip(s._value);
				if (std::string(s._result) == "!")
					EXPECT_TRUE(IsErrorOf(error, illegalArgumentErrorInterfaceDeclaration)) << name;
				else
					EXPECT_EQ(error, nullptr) << name;
			}
			// Checked after refused steps too, so a seek or skip that fails but still moves the
			// stream is noticed.
			EXPECT_EQ(stream->BytesAvailable()._value, s._available) << name;
			EXPECT_EQ(stream->GetPosition()._value, s._position) << name;
		}
		ReleaseObjectRef(stream);
	}
}

// Counts frees on the fixture's allocator in two runs: one closes the stream before releasing it,
// the other only releases it. The block must go exactly once in both.
void BlockDualStreamsTest::AnOwnedBlockIsFreedOnce()
{
	for (const Bool closeFirst : {true, false})
	{
		// Allocated through the system table so that the stream's free of it shows in the
		// fixture's allocator count.
		void* block = systemMethodTable.Alloc(10, TARVO_SOURCE_LOCATION);
		ASSERT_NE(block, nullptr);
		std::memcpy(block, "abcdefghij", 10);
		const Result<InputStreamInterface*> made = FromBlock(block, 10, true);
		ASSERT_EQ(made._error, nullptr);
		char buffer[4] = {};
		EXPECT_EQ(made._value->ReadEOS(buffer, 3)._value, 3);
		EXPECT_EQ(std::string(buffer, 3), "abc");
		// Taken after the read, so that only frees made by Close enter the comparison.
		const Int frees = _allocator.GetFreeCount();
		if (closeFirst)
		{
			EXPECT_EQ(made._value->Close(), nullptr);
			EXPECT_EQ(_allocator.GetFreeCount(), frees + 1) << "Close frees the block";
			// A closed stream behaves as an empty one: length 0 and reads of 0 bytes without an
			// error, so nothing touches the freed block.
			EXPECT_EQ(made._value->GetStreamLength()._value, 0);
			EXPECT_EQ(made._value->ReadEOS(buffer, 3)._value, 0);
			EXPECT_EQ(made._value->Close(), nullptr);
			EXPECT_EQ(_allocator.GetFreeCount(), frees + 1) << "a second Close does nothing";
		}
		// A new base, because in the closing run the block's free has already been counted.
		const Int beforeRelease = _allocator.GetFreeCount();
		ReleaseObjectRef(made._value);
		// The object itself is one more block; the owned block only when not closed.
		EXPECT_EQ(_allocator.GetFreeCount() - beforeRelease, closeFirst ? 1 : 2) << (closeFirst ? "closed" : "released");
	}
	// A block that is not owned stays the caller's.
	static const char kept[] = "xyz";
	// The one free expected below is the stream object; freeing the static text as well would make
	// it two.
	const Int frees = _allocator.GetFreeCount();
	ReleaseObjectRef(FromBlock(kept, 3, false)._value);
	EXPECT_EQ(_allocator.GetFreeCount(), frees + 1);
}

// Gives the dual stream its output first and its input later, so the answers for a missing input
// can be seen on the same object.
void BlockDualStreamsTest::ADualStreamForwardsToItsTwoStreams()
{
	static const char block[] = "input";
	InputStreamInterface* input = FromBlock(block, 5, false)._value;
	void* dual = NewDual();
	ASSERT_NE(dual, nullptr);
	auto* stream = static_cast<InOutputStreamInterface*>(dual);

	// Only an output stream: writing works, reading has no stream.
	void* outputObject = NewTestStream(iotest::ioTestModule->_outputClass);
	ASSERT_EQ(CallDual<D::SetOutputStreamMethod>(dual, D::SET_OUTPUT_STREAM, static_cast<OutputStreamInterface*>(outputObject)), nullptr);
	EXPECT_EQ(CallDual<D::GetOutputStreamMethod>(dual, D::GET_OUTPUT_STREAM), outputObject);
	EXPECT_EQ(CallDual<D::GetInputStreamMethod>(dual, D::GET_INPUT_STREAM), nullptr);
	char buffer[8] = {};
	// The null return error is compared by identity: a call that needs the missing input answers
	// with that shared error object.
	EXPECT_EQ(stream->ReadEOS(buffer, 3)._error, PrivateGetNullReturnError(0));
	EXPECT_EQ(stream->BytesAvailable()._error, PrivateGetNullReturnError(0));
	EXPECT_EQ(stream->Skip(1), PrivateGetNullReturnError(0));
	EXPECT_TRUE(IsErrorOf(stream->AsOutputStream()->Write("x", 1), functionNotImplementedErrorInterfaceDeclaration))
		<< "the test output's own answer comes back";

	ASSERT_EQ(CallDual<D::SetInputStreamMethod>(dual, D::SET_INPUT_STREAM, input), nullptr);
	// From here the dual stream's own reference alone keeps the input alive for the reads below.
	ReleaseObjectRef(input);
	// The five bytes of "input" go as "inp" read, "u" skipped and "t" left, so the last read of 3
	// returns 1.
	EXPECT_EQ(stream->BytesAvailable()._value, 5);
	EXPECT_EQ(stream->ReadEOS(buffer, 3)._value, 3);
	EXPECT_EQ(std::string(buffer, 3), "inp");
	EXPECT_EQ(stream->Skip(1), nullptr);
	EXPECT_EQ(stream->ReadEOS(buffer, 3)._value, 1);

	// Length, position and seeking are not forwarded: the input set here knows its length and can
	// seek, yet the dual stream declines all of them.
	EXPECT_TRUE(IsErrorOf(stream->GetStreamLength()._error, unknownFileSizeErrorInterfaceDeclaration));
	EXPECT_NE(stream->GetStreamLength()._error, stream->GetStreamLength()._error) << "a fresh error each time";
	EXPECT_TRUE(IsErrorOf(stream->GetPosition()._error, functionNotImplementedErrorInterfaceDeclaration));
	EXPECT_TRUE(IsErrorOf(stream->Seek(0), functionNotImplementedErrorInterfaceDeclaration));
	EXPECT_FALSE(stream->SeekSupported());
	stream->DisableBuffering();
	// Drops the test's reference first, so the release of the dual stream after it gives up the
	// last reference to both streams.
	ReleaseObjectRef(outputObject);
	ReleaseObjectRef(dual);
}

// Runs Close with both streams set and with each one missing, checking which streams were closed
// and which error came back.
void BlockDualStreamsTest::ADualStreamClosesBothAndReportsTheInputFirst()
{
	const struct
	{
		const char* _name;
		// False passes null to the setter, which accepts it and leaves that side without a stream.
		Bool _input;
		Bool _output;
		std::vector<std::string> _closes;
		// Else the test output's own failure to close.
		Bool _missing;
	} cases[] = {
		{"both", true, true, {"close input", "close output"}, false},
		{"only output: the missing input wins", false, true, {"close output"}, true},
		{"only input", true, false, {"close input"}, true},
	};
	for (const auto& c : cases)
	{
		void* dual = NewDual();
		void* input = c._input ? NewTestStream(iotest::ioTestModule->_inputClass) : nullptr;
		void* output = c._output ? NewTestStream(iotest::ioTestModule->_outputClass) : nullptr;
		EXPECT_EQ(CallDual<D::SetInputStreamMethod>(dual, D::SET_INPUT_STREAM, static_cast<InputStreamInterface*>(input)), nullptr);
		EXPECT_EQ(CallDual<D::SetOutputStreamMethod>(dual, D::SET_OUTPUT_STREAM, static_cast<OutputStreamInterface*>(output)), nullptr);
		// Keeps creating and setting the streams out of the list, so it holds only what Close
		// causes.
		events.clear();
		const ErrorMarker error = static_cast<InOutputStreamInterface*>(dual)->Close();
		// A missing input does not stop the output from being closed. With both set, the input
		// closes without an error, so the output's illegal state error is the result.
		EXPECT_EQ(events, c._closes) << c._name;
		if (c._missing)
			EXPECT_EQ(error, PrivateGetNullReturnError(0)) << c._name;
		else
			EXPECT_TRUE(IsErrorOf(error, illegalStateErrorInterfaceDeclaration)) << c._name;
		// The test still holds both streams here, so they outlive the dual stream and are released
		// separately below.
		ReleaseObjectRef(dual);
		events.clear();
		for (void* stream : {input, output})
			if (stream)
				ReleaseObjectRef(stream);
	}
}

void BlockDualStreamsTest::ReleasingADualStreamReleasesOutputThenInput()
{
	void* dual = NewDual();
	void* input = NewTestStream(iotest::ioTestModule->_inputClass);
	void* output = NewTestStream(iotest::ioTestModule->_outputClass);
	EXPECT_EQ(CallDual<D::SetInputStreamMethod>(dual, D::SET_INPUT_STREAM, static_cast<InputStreamInterface*>(input)), nullptr);
	EXPECT_EQ(CallDual<D::SetOutputStreamMethod>(dual, D::SET_OUTPUT_STREAM, static_cast<OutputStreamInterface*>(output)), nullptr);
	// With the test's references gone the dual stream is the last holder, so the order in which it
	// lets go shows in the events.
	ReleaseObjectRef(input);
	ReleaseObjectRef(output);
	events.clear();
	// Must add no event of its own; the list compared below contains the two closes alone.
	static_cast<InOutputStreamInterface*>(dual)->DisableBuffering();
	ReleaseObjectRef(dual);
	// Each stream closes itself at its own last release; the dual stream closes nothing.
	EXPECT_EQ(events, (std::vector<std::string>{"close output", "close input"}));
}

// Tries to clone a block stream and a dual stream. Both refuse with an error and a printed text
// that names their class.
void BlockDualStreamsTest::CopyingIsRefused()
{
	static const char block[] = "ab";
	void* objects[] = {FromBlock(block, 2, false)._value, NewDual()};
	// Runs parallel to objects: the same index gives the object and the id its message must
	// contain.
	const char* ids[] = {"net.tarvo.core.BlockInputStream", IN_OUTPUT_STREAM_DUAL_CLASS_ID};
	for (int i = 0; i < 2; ++i)
	{
		CreatedObject copy{};
		// The clone runs inside the capture so that its diagnostic text lands in the string; the
		// result leaves the lambda by reference.
		const std::string text = CaptureText([&] { copy = CloneObject(objects[i]); });
		EXPECT_EQ(copy._object, nullptr) << ids[i];
		EXPECT_TRUE(IsErrorOf(copy._error, functionNotImplementedErrorInterfaceDeclaration)) << ids[i];
		EXPECT_NE(text.find(std::string("Component ") + ids[i] + " has members, but CopyFrom is not implemented!"), std::string::npos) << text;
		// The failed clone leaves the original with its one reference, which still has to be
		// released.
		ReleaseObjectRef(objects[i]);
	}
}

} // namespace
} // namespace tarvo
