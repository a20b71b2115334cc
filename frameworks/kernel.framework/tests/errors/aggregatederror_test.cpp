// Aggregated errors: the list inside and on the heap, its text, equality,
// hash, copy and serialised member; the errno and system-error kinds.
#include <clocale>
#include <cstring>

#include "errors/errorobjectfixture.h"
#include "tarvo/aggregatederror.h"

namespace tarvo::testing
{
namespace
{

// Exercises aggregated errors on class doubles, without starting the object model: most tests
// build a list with NewList, fill it with errors from Entry and compare its text, count, hash or
// storage. ListOf opens the data behind the interface, so that capacity and the place of the
// entries can be checked as well. Reference counts are compared exactly, so a test has to release
// each list and entry it made. Allocation failures are ordered through the allocator just before
// the call that is to fail. The last two tests put the errno and system-error methods into a class
// double's method table and call them through the interface.
class AggregatedErrorTest : public ErrorObjectFixture
{
protected:
	// The system's error texts depend on the locale, so it is fixed before a test compares them.
	AggregatedErrorTest() { setlocale(LC_ALL, "C"); }

	AggregatedErrorInterface* NewList() { return static_cast<AggregatedErrorInterface*>(New(_aggregatedClass)); }

	// Only for aggregated errors: the data found is dereferenced without a check.
	static const ErrorList& ListOf(const ErrorInterface* error) { return FindAggregatedErrorData(error)->_errors; }

	// An illegal-argument error with the message and no location shown.
	ErrorInterface* Entry(const char* message)
	{
		ErrorInterface* error = New(_illegalArgumentClass);
		SetMessageText(error, message);
		return error;
	}

	AggregatedClassDouble _aggregatedClass;
};

constexpr SourceLocation AT_AGG{"agg.cpp", 5, nullptr};

// The message of an empty list is an empty string, not null, and the text then falls back to the
// class name.
TEST_F(AggregatedErrorTest, EmptyListHasNoMessageAndShowsItsClassAndLocation)
{
	AggregatedErrorInterface* list = NewList();
	EXPECT_EQ(list->GetCount(), 0);
	String* message = list->GetMessage();
	ASSERT_NE(message, nullptr);
	EXPECT_EQ(stringInterfaceTable.GetLength(message), 0);
	ReleaseStringRef(message);
	list->SetLocation(&AT_AGG);
	EXPECT_EQ(Text(list), "net.tarvo.test.AggregatedError [agg.cpp(5)]");
	EXPECT_EQ(list->GetError(0), nullptr);
	ErrorInterface* e = list;
	Release(e);
}

TEST_F(AggregatedErrorTest, EightEntriesStayInsideThenTheListGrowsBySteps)
{
	AggregatedErrorInterface* list = NewList();
	ErrorInterface* entry = Entry("e");
	const ErrorList& errors = ListOf(list);
	struct Step
	{
		Int count;
		Int capacity;
		Bool inside;
	};
	// The first eight entries use the room inside the object. After that each growth adds eight
	// more than the one before: 8 to 16, to 32, to 56, to 88. The rows sit on both sides of the
	// limits, so the 9th, 17th, 33rd and 57th entries are those that cause a growth.
	const Step steps[] = {{1, 8, true}, {8, 8, true}, {9, 16, false}, {16, 16, false}, {17, 32, false}, {33, 56, false}, {57, 88, false}};
	Int added = 0;
	for (const Step& step : steps)
	{
		// The rows continue one list: the second adds seven entries to the first one's single
		// entry.
		while (added < step.count)
		{
			ASSERT_TRUE(list->AddError(entry));
			++added;
		}
		EXPECT_EQ(errors._capacity, step.capacity) << step.count;
		EXPECT_EQ(errors._errors == errors._room, step.inside) << step.count;
	}
	EXPECT_EQ(list->GetCount(), 57);
	// The list holds 57 references to the same entry and the test holds one. Counts are kept in
	// multiples of COUNT_STEP, so they are compared in that unit.
	EXPECT_EQ(CountOf(entry), 58 * CountedBlockHeader::COUNT_STEP);
	EXPECT_EQ(list->GetError(56), entry);
	EXPECT_EQ(list->GetError(57), nullptr) << "outside the list: a null reference, nothing read";
	EXPECT_EQ(list->GetError(-1), nullptr);
	ErrorInterface* e = list;
	Release(e);
	// Releasing the list gives back all 57 references, leaving the test's own.
	EXPECT_EQ(CountOf(entry), CountedBlockHeader::COUNT_STEP);
	Release(entry);
}

TEST_F(AggregatedErrorTest, FailedGrowthLeavesTheListAndMakesNoError)
{
	AggregatedErrorInterface* list = NewList();
	ErrorInterface* entry = Entry("e");
	// Fills the room inside the object, so that the next entry needs an allocation.
	for (int i = 0; i < 8; ++i)
		ASSERT_TRUE(list->AddError(entry));
	// The count of errors handed over so far. It must not rise, since a failed AddError reports by
	// its return value alone.
	const Int moves = _handOver->_moves;
	_allocator.FailNextAllocations(1);
	EXPECT_FALSE(list->AddError(entry));
	ErrorInterface* moved = entry;
	// The moving overload consumes a reference, so it gets one of its own and entry stays valid
	// for the checks below.
	AddReference(moved);
	_allocator.FailNextAllocations(1);
	EXPECT_FALSE(list->AddError(std::move(moved)));
	EXPECT_EQ(moved, entry) << "a refused move leaves the reference with the caller";
	EXPECT_EQ(list->GetCount(), 8);
	EXPECT_EQ(ListOf(list)._errors, ListOf(list)._room);
	EXPECT_EQ(_handOver->_moves, moves);
	// The same reference can be offered again once memory is available. Success takes it over and
	// clears the caller's pointer.
	EXPECT_TRUE(list->AddError(std::move(moved)));
	EXPECT_EQ(moved, nullptr);
	EXPECT_EQ(list->GetCount(), 9);
	ErrorInterface* e = list;
	Release(e);
	Release(entry);
}

TEST_F(AggregatedErrorTest, MessageJoinsTheEntriesTexts)
{
	AggregatedErrorInterface* list = NewList();
	ErrorInterface* a = Entry("a");
	ErrorInterface* b = Entry("b");
	a->SetLocation(&AT_AGG);
	ErrorInterface* none = nullptr;
	struct Case
	{
		std::vector<ErrorInterface*> entries;
		const char* message;
	};
	// Entries are joined by a line break, and a null entry contributes no text. At the front it
	// leaves no trace, as in "b []", but between two others its empty line remains, giving two
	// breaks in a row. An entry without a location still shows "[]".
	const Case cases[] = {
		{{a}, "a [agg.cpp(5)]"},
		{{a, b}, "a [agg.cpp(5)]\nb []"},
		{{none, b}, "b []"},
		{{a, none, b}, "a [agg.cpp(5)]\n\nb []"},
	};
	for (const Case& c : cases)
	{
		AggregatedErrorInterface* l = NewList();
		for (ErrorInterface* entry : c.entries)
			ASSERT_TRUE(l->AddError(entry));
		String* message = l->GetMessage();
		EXPECT_EQ(Take(message), c.message);
		l->SetLocation(&AT_AGG);
		// The list's own location follows the joined text, after the last entry's location.
		EXPECT_EQ(Text(l), std::string(c.message) + " [agg.cpp(5)]");
		ErrorInterface* e = l;
		Release(e);
	}
	// A nested list stays one entry and contributes its own lines.
	ASSERT_TRUE(list->AddError(a));
	AggregatedErrorInterface* outer = NewList();
	ASSERT_TRUE(outer->AddError(b));
	ASSERT_TRUE(outer->AddError(list));
	EXPECT_EQ(outer->GetCount(), 2);
	// The inner list is rendered like any other entry: its joined text "a [agg.cpp(5)]" followed
	// by its own missing location "[]".
	EXPECT_EQ(Take(outer->GetMessage()), "b []\na [agg.cpp(5)] []");
	ErrorInterface* e = outer;
	Release(e);
	e = list;
	Release(e);
	Release(a);
	Release(b);
}

TEST_F(AggregatedErrorTest, EqualityIsPositionalAndHashFoldsTheEntries)
{
	ErrorInterface* a = Entry("a");
	ErrorInterface* b = Entry("b");
	// A second object with the same content as a, to show that entries are compared by value and
	// not by address.
	ErrorInterface* a2 = Entry("a");
	AggregatedErrorInterface* ab = NewList();
	AggregatedErrorInterface* ba = NewList();
	AggregatedErrorInterface* a2b = NewList();
	EXPECT_TRUE(ab->AddError(a));
	EXPECT_TRUE(ab->AddError(b));
	EXPECT_TRUE(ba->AddError(b));
	EXPECT_TRUE(ba->AddError(a));
	EXPECT_TRUE(a2b->AddError(a2));
	EXPECT_TRUE(a2b->AddError(b));
	EXPECT_FALSE(errorobject::ObjectIsEqual(ab, ba));
	EXPECT_TRUE(errorobject::ObjectIsEqual(ab, a2b));
	EXPECT_TRUE(errorobject::ObjectIsEqual(ab, ab));
	EXPECT_EQ(errorobject::ObjectHashCode(ab), errorobject::ObjectHashCode(a2b));
	EXPECT_NE(errorobject::ObjectHashCode(ab), errorobject::ObjectHashCode(ba)) << "the entries are folded in their order";
	EXPECT_FALSE(errorobject::ObjectIsEqual(ab, a)) << "a plain error is no aggregated error";
	// The entries still match pairwise; only the code differs now, and that is enough to make the
	// lists unequal.
	a2b->PrivateSetCode(1);
	EXPECT_FALSE(errorobject::ObjectIsEqual(ab, a2b)) << "then the base error's fields decide";
	ErrorInterface* none = nullptr;
	AggregatedErrorInterface* withNull = NewList();
	EXPECT_TRUE(withNull->AddError(none));
	EXPECT_TRUE(withNull->AddError(b));
	// A leading null leaves the hash untouched, and folding one entry into the start value gives
	// that entry's own hash.
	EXPECT_EQ(errorobject::ObjectHashCode(withNull), errorobject::ObjectHashCode(b));
	// The elements of an initializer list are const, so each pointer is copied to a variable that
	// Release can take.
	for (ErrorInterface* e : std::initializer_list<ErrorInterface*>{ab, ba, a2b, withNull, a, b, a2})
	{
		ErrorInterface* held = e;
		Release(held);
	}
}

TEST_F(AggregatedErrorTest, CopyHoldsExactlyTheSourcesEntries)
{
	ErrorInterface* entry = Entry("e");
	AggregatedErrorInterface* source = NewList();
	for (int i = 0; i < 10; ++i)
		EXPECT_TRUE(source->AddError(entry));
	AggregatedErrorInterface* target = NewList();
	ErrorInterface* other = Entry("x");
	EXPECT_TRUE(target->AddError(other));
	// Eleven references at this point: ten in source and the test's own.
	const Int before = CountOf(entry) / CountedBlockHeader::COUNT_STEP;
	ASSERT_EQ(AggregatedErrorImpl::Copy(target, source, AggregatedClassDouble::LIST_OFFSET), nullptr);
	EXPECT_EQ(ListOf(target)._count, 10);
	// A copy takes exactly the capacity it needs, 10, where growth by AddError would have given
	// 16.
	EXPECT_EQ(ListOf(target)._capacity, 10);
	EXPECT_EQ(CountOf(entry) / CountedBlockHeader::COUNT_STEP, before + 10);
	EXPECT_EQ(CountOf(other), CountedBlockHeader::COUNT_STEP) << "the target's own entries are released";

	// One entry fits inside the object, so the copy gives up the heap block that target got from
	// the previous one.
	AggregatedErrorInterface* small = NewList();
	EXPECT_TRUE(small->AddError(entry));
	ASSERT_EQ(AggregatedErrorImpl::Copy(target, small, AggregatedClassDouble::LIST_OFFSET), nullptr);
	EXPECT_EQ(ListOf(target)._errors, ListOf(target)._room) << "back inside the object";
	EXPECT_EQ(target->GetCount(), 1);

	// Ten entries do not fit inside the object, so this copy has to allocate and meets the
	// failure.
	_allocator.FailNextAllocations(1);
	const ErrorMarker error = AggregatedErrorImpl::Copy(target, source, AggregatedClassDouble::LIST_OFFSET);
	ASSERT_NE(error, nullptr);
	EXPECT_EQ(testkit::TestClass::Of(*error), static_cast<testkit::TestClass*>(&_outOfMemory));
	// The one entry copied from small is gone too: a failed copy does not restore the former
	// content.
	EXPECT_EQ(target->GetCount(), 0) << "the target then holds no entries";
	for (ErrorInterface* e : std::initializer_list<ErrorInterface*>{source, target, small, other, entry})
	{
		ErrorInterface* held = e;
		Release(held);
	}
}

TEST_F(AggregatedErrorTest, CloneOfAListHasNewReferences)
{
	ErrorInterface* entry = Entry("e");
	AggregatedErrorInterface* prototype = NewList();
	EXPECT_TRUE(prototype->AddError(entry));
	ErrorInterface* slot = prototype;
	// A second reference makes the prototype shared, which forces MakeObjectWritable to clone it.
	// The slot then holds the clone, and releasing the slot frees that and not the prototype.
	AddReference(slot);
	auto* clone = static_cast<AggregatedErrorInterface*>(MakeObjectWritable(slot, false));
	ASSERT_NE(clone, prototype);
	EXPECT_EQ(clone->GetError(0), entry);
	// One reference each for the test, the prototype's list and the clone's list.
	EXPECT_EQ(CountOf(entry), 3 * CountedBlockHeader::COUNT_STEP);
	Release(slot);
	ErrorInterface* p = prototype;
	Release(p);
	Release(entry);
}

TEST_F(AggregatedErrorTest, CoreFrontEndMakesAPrivateCopyOfThePrototype)
{
	ErrorInterface* prototype = New(_aggregatedClass);
	// The front end finds the prototype through this global, which is pointed at the local one for
	// the test. It has to be put back before the end, as it would otherwise refer to a variable
	// that is gone.
	void* const bound = aggregatedErrorClass._value;
	aggregatedErrorClass._value = &prototype;
	AggregatedErrorInterface* list = nullptr;
	CreateAggregatedError(list);
	ASSERT_NE(list, nullptr);
	EXPECT_NE(static_cast<ErrorInterface*>(list), prototype);
	ErrorInterface* entry = Entry("e");
	EXPECT_TRUE(list->AddError(entry));
	EXPECT_EQ(ListOf(prototype)._count, 0) << "the prototype is never changed";
	EXPECT_EQ(AsAggregatedError(list), list);
	EXPECT_EQ(AsAggregatedError(entry), nullptr);
	EXPECT_EQ(AsAggregatedError(nullptr), nullptr);

	// Without the kind's prototype there is no aggregated error to be had.
	aggregatedErrorClass._value = nullptr;
	// The creator sets the result to null and does not leave the earlier list in it.
	CreateAggregatedError(list);
	EXPECT_EQ(list, nullptr);
	aggregatedErrorClass._value = bound;
	Release(entry);
	Release(prototype);
}

TEST_F(AggregatedErrorTest, ListAsAValue)
{
	ErrorInterface* a = Entry("a");
	ErrorInterface* none = nullptr;
	AggregatedErrorInterface* list = NewList();
	String* text = nullptr;
	EXPECT_EQ(Take(errorlist::ToString(text, ListOf(list))), "{}");
	EXPECT_TRUE(list->AddError(a));
	EXPECT_TRUE(list->AddError(none));
	EXPECT_TRUE(list->AddError(a));
	text = nullptr;
	// As a value the list names a null entry "nullptr", whereas the joined message leaves it
	// blank.
	EXPECT_EQ(Take(errorlist::ToString(text, ListOf(list))), "{a [],nullptr,a []}");
	ErrorInterface* e = list;
	Release(e);
	Release(a);
}

TEST_F(AggregatedErrorTest, DescribeDeclaresTheListAsAnArray)
{
	// The stream records what Describe declares, so the layout can be checked without writing an
	// object.
	RecordingStream stream;
	ASSERT_EQ(AggregatedErrorImpl::Describe(stream.Object()), nullptr);
	ASSERT_EQ(stream._members.size(), 1u);
	EXPECT_EQ(stream._members[0]._name, "_errors");
	EXPECT_EQ(stream._members[0]._position, Int(offsetof(AggregatedErrorData, _errors)));
	EXPECT_EQ(stream._members[0]._flags, 2048u);
	EXPECT_EQ(stream._members[0]._elementOperations, &errorlist::adapterTable);
}

TEST_F(AggregatedErrorTest, ErrnoMessageIsTheSystemTextOfTheCode)
{
	UInt8* errorBlock = _errnoClass.GetBlock(BlockOffsets::ERROR);
	// Replaces the double's message method by the real one. The offset tells the slot where the
	// error part lies within the object.
	SetMethod(errorBlock, ErrorInterface::GET_MESSAGE, Slot(&ErrnoErrorImpl::GetMessage), ErrorClassDouble::ERROR_OFFSET);
	ErrorInterface* error = New(_errnoClass);
	error->PrivateSetCode(2);
	error->SetLocation(&AT_AGG);
	// A stored message must not show up: the text comes from the code alone.
	SetMessageText(error, "ignored");
	char buffer[256];
	// This strerror_r returns the text, which need not lie in the buffer, so the return value is
	// used.
	const std::string system = strerror_r(2, buffer, sizeof(buffer));
	EXPECT_EQ(Take(error->GetMessage()), "Errno #2: " + system);
	EXPECT_EQ(Text(error), "Errno #2: " + system + " [agg.cpp(5)]");
	EXPECT_NE(Text(error, "Class").find("[Class: net.tarvo.test.ErrnoError]"), std::string::npos);
	Release(error);
}

TEST_F(AggregatedErrorTest, SystemErrorCodeCanBeNeitherReadNorWritten)
{
	// Local to the test, so the error has to be released before the end of the scope destroys its
	// class.
	ErrorClassDouble systemClass{"net.tarvo.test.AnsiSystemErrorImpl"};
	UInt8* errorBlock = systemClass.GetBlock(BlockOffsets::ERROR);
	SetMethod(errorBlock, ErrorInterface::PRIVATE_GET_CODE, Slot(&AnsiSystemErrorImpl::PrivateGetCode), ErrorClassDouble::ERROR_OFFSET);
	SetMethod(errorBlock, ErrorInterface::PRIVATE_SET_CODE, Slot(&AnsiSystemErrorImpl::PrivateSetCode), ErrorClassDouble::ERROR_OFFSET);
	ErrorInterface* error = New(systemClass);
	const std::string output = Capture([&] {
		error->PrivateSetCode(5);
		EXPECT_EQ(error->PrivateGetCode(), 0);
	});
	// Read from the data directly, because the getter answers 0 whatever is stored.
	EXPECT_EQ(DataOf(error)->_code, 0) << "nothing stored";
	Int stops = 0;
	// Counts the stops in the output. Two are expected, one from the setter and one from the
	// getter.
	for (size_t at = output.find("CRITICAL: Stop ["); at != std::string::npos; at = output.find("CRITICAL: Stop [", at + 1))
		++stops;
	EXPECT_EQ(stops, 2) << output;
	Release(error);
}

} // namespace
} // namespace tarvo::testing
