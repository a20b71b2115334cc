// References through the binary writer: single objects in place, shared and
// weakly referenced ones under an index, contents delayed to the end, and
// the errors of delaying, indices and loops.
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "referencefixture.h"
#include "containerdoubles.h"
#include "implementation/datatypes/dataregistration.h"
#include "implementation/documents/serializedmembers.h"
#include "countedtesttype.h"
#include "tarvo/countedblock.h"
#include "tarvo/parametrictype.h"
#include "tarvo/weakrefservices.h"

namespace tarvo::documenttest::referencetest
{
namespace
{

TEST_F(ReferenceTest, TheIdOfTheReferenceType)
{
	EXPECT_STREQ(strongType->GetId().GetCString(), "t.S-R");
}

// Each row describes members by name and flags and fills their words with targets in the same
// order, so member i refers to target i. The rows that name a target twice use the shared object
// one, while two and three appear once in a row. The recorded bytes must equal the stored fixture
// exactly, so a change to a code, an index or the order of delayed contents shows up here under
// the fixture's name.
TEST_F(ReferenceTest, CodesIndicesAndContents)
{
	constexpr UInt32 WEAK = DESCRIBEFLAGS::WEAK_REFERENCE;
	constexpr UInt32 DELAYED = DESCRIBEFLAGS::DELAYED;
	S* one = NewS(1, true);
	S* two = NewS(2);
	S* three = NewS(3);
	const struct
	{
		const char* _fixture;
		std::vector<Member> _members;
		std::vector<S*> _targets;
	} rows[] = {
		{"reference_single.bin", {{"a", 0}}, {two}},
		{"reference_null.bin", {{"a", 0}}, {nullptr}},
		{"reference_shared.bin", {{"a", 0}, {"b", 0}}, {one, one}},
		{"reference_weak_only.bin", {{"w", WEAK}}, {three}},
		{"reference_weak_first.bin", {{"w", WEAK}, {"s", 0}}, {one, one}},
		{"reference_delayed_single.bin", {{"a", DELAYED}}, {two}},
		{"reference_delayed_shared.bin", {{"a", DELAYED}, {"b", 0}}, {one, one}},
	};
	for (const auto& row : rows)
	{
		SCOPED_TRACE(row._fixture);
		EXPECT_EQ(Record(row._members, row._targets), ReadFixture(row._fixture));
	}
}

TEST_F(ReferenceTest, IndicesEndBeforeTheLastNumber)
{
	S* one = NewS(1, true);
	members = {{"a", 0}};
	void* writer = MakeWriter(NewRecord());
	// The counter is set by hand because reaching 4294967295 through real writes is out of reach
	// for a test. The target is the shared object, since a reference in place needs no index and
	// would not come up against the limit.
	FindBinaryWriter(writer)->_referenceCount = 0xFFFFFFFF;
	const Words words{{one, nullptr}};
	const ErrorMarker error = Write(writer, &Type("t.R", sizeof(Words), &DescribeWords), &words);
	EXPECT_EQ(KindOf(error), KERNELERROR::ILLEGAL_STATE);
	EXPECT_EQ(Text(error), "File can only contain a total of 2 billion references.");
}

using WordSet = PairsMap<void*, Int32>;

ErrorMarker DescribeDelayedSet(const DataType*, DataSerializer* stream)
{
	// SET together with DELAYED is the combination the writer must refuse: the strong references
	// are the elements of the container, which the access function walks.
	return DescribeMember(stream, {"s", strongType, 0, WordSet::AccessFunction(), DESCRIBEFLAGS::SET | DESCRIBEFLAGS::DELAYED});
}

// a: a delayed shared reference; m: a map from references to Int32.
struct DelayedThenKey
{
	void* _a;
	WordSet::Pairs _m;
};

// The order of the members matters. The delayed member a comes first, so the writer has already
// put the object off when it meets the same object again as a key of m.
ErrorMarker DescribeDelayedThenKey(const DataType*, DataSerializer* stream)
{
	if (const ErrorMarker error = DescribeMember(stream, {"a", strongType, 0, nullptr, DESCRIBEFLAGS::DELAYED}))
		return error;
	const Int map = offsetof(DelayedThenKey, _m);
	// A map takes two descriptions under one name: this one gives the value type, the offset of
	// the container and its access function, and the one after it gives the key type with no
	// access function.
	if (const ErrorMarker error =
			DescribeMember(stream, {"m", GetBuiltinDataType(BUILTIN_INT32_INDEX), map, WordSet::AccessFunction(), DESCRIBEFLAGS::MAP}))
		return error;
	return DescribeMember(stream, {"m", strongType, 0, nullptr, DESCRIBEFLAGS::MAP});
}

// The two documents reach different errors. In the set the flags of the member itself are refused.
// In the second value no flag on the map is wrong: a delays the object, and the key {one, 7} then
// needs contents that have not been written yet.
TEST_F(ReferenceTest, SetElementsAndMapKeysAreNeverDelayed)
{
	S* one = NewS(1, true);
	WordSet::Pairs set{{one, 0}};
	EXPECT_EQ(Document(&Type("t.DS", sizeof(set), &DescribeDelayedSet), &set),
		"Reference was marked delayed, but must not be written delayed as it is part of a map/set or object substitution.");
	DelayedThenKey value{one, {{one, 7}}};
	EXPECT_EQ(Document(&Type("t.DK", sizeof(value), &DescribeDelayedThenKey), &value),
		"Reference was written delayed, but later used as a key of a map/set.");
}

// t.Node {next: a delayed strong reference to a Node}.
struct Node
{
	void* _next;
};

// Describe functions get no context from the test, so the type they refer to is kept here. A test
// must set it before it writes, because DescribeNode and DescribeRoot read it each time they are
// called.
const DataType* nodeType = nullptr;

ErrorMarker DescribeNode(const DataType*, DataSerializer* stream)
{
	return DescribeMember(stream, {"next", GetStrongReferenceType(nodeType), 0, nullptr, DESCRIBEFLAGS::DELAYED});
}

ErrorMarker DescribeRoot(const DataType*, DataSerializer* stream)
{
	return DescribeMember(stream, {"p", nodeType, 0, nullptr, DESCRIBEFLAGS::POINTER});
}

// The root leads to A, the contents of A delay B, and the contents of B delay A again. Without the
// cycle check, working off the delayed contents would never come to an end.
TEST_F(ReferenceTest, SingleObjectsDelayedInALoopEndInAnError)
{
	nodeType = &CountedType("t.Node", &DescribeNode);
	// A and B each have one owner, the other; the root reaches A by a plain pointer.
	auto* a = static_cast<Node*>(CallTypeCreate(nodeType)._value);
	auto* b = static_cast<Node*>(CallTypeCreate(nodeType)._value);
	ASSERT_TRUE(a && b);
	a->_next = b;
	b->_next = a;
	const Node* root = a;
	EXPECT_EQ(Document(&Type("t.Root", sizeof(root), &DescribeRoot), &root), "Cycle in data at t.Node");
	// Neither frees the other: the counted test type destroys no members.
	const DataType* strong = GetStrongReferenceType(nodeType);
	// The type's Destruct takes an array of reference words, so both objects are released in one
	// call with a count of 2. This gives back the one owner that each had from its creation.
	void* words[] = {a, b};
	strong->_operations.Destruct(strong, words, 2);
}

// The root is a plain value on the stack that delays a. The contents of a are themselves written
// late and delay b, so new items arrive while the delayed ones are being worked off. The chain
// ends at b, whose next is null.
TEST_F(ReferenceTest, ContentsDelayedByDelayedContentsFollowInTurn)
{
	nodeType = &CountedType("t.Node", &DescribeNode);
	auto* a = static_cast<Node*>(CallTypeCreate(nodeType)._value);
	auto* b = static_cast<Node*>(CallTypeCreate(nodeType)._value);
	ASSERT_TRUE(a && b);
	a->_next = b;
	const Node root{a};
	EXPECT_EQ(Document(nodeType, &root), ReadFixture("reference_delayed_chain.bin"));
	const DataType* strong = GetStrongReferenceType(nodeType);
	void* words[] = {a, b};
	strong->_operations.Destruct(strong, words, 2);
}

TEST_F(ReferenceTest, ClosingEmptiesTheTablesOnlyWhenItSucceeds)
{
	S* one = NewS(1, true);
	// Both members hold the same shared object, the first one delayed. After the write this makes
	// exactly one entry in the reference table and one delayed item, which stay there until the
	// close.
	members = {{"a", DESCRIBEFLAGS::DELAYED}, {"b", 0}};
	OutputRecord& record = NewRecord();
	void* writer = MakeWriter(record);
	BinaryWriter* data = FindBinaryWriter(writer);
	const Words words{{one, one}};
	ASSERT_EQ(Write(writer, &Type("t.R", sizeof(Words), &DescribeWords), &words), nullptr);
	EXPECT_EQ(data->_references.GetCount(), 1);
	EXPECT_EQ(data->_delayedItems.GetCount(), 1);
	// The failure comes from the stream record, not from the data. Once it is cleared, the same
	// writer can be closed again, and only that successful close empties both tables.
	record._failClose = true;
	EXPECT_NE(Close(writer), nullptr);
	EXPECT_EQ(data->_references.GetCount(), 1) << "a failed close leaves the tables";
	EXPECT_EQ(data->_delayedItems.GetCount(), 1);
	record._failClose = false;
	ASSERT_EQ(Close(writer), nullptr);
	EXPECT_EQ(data->_references.GetCount(), 0);
	EXPECT_EQ(data->_delayedItems.GetCount(), 0);
}

} // namespace
} // namespace tarvo::documenttest::referencetest

namespace tarvo::documenttest::referencetest
{
namespace
{

// Describes one object reference for each entry of the fixture's member list, each in a word of 8
// bytes: the first at offset 0, the second at 8. The list must be set before the write, as it is
// read when the writer asks for the description.
ErrorMarker DescribeObjects(const DataType*, DataSerializer* stream)
{
	const DataType* type = GetDeclaredDataType(outputStreamInterfaceDeclaration._interfaceType);
	Int offset = 0;
	for (const Member& member : members)
	{
		if (const ErrorMarker error = DescribeMember(stream, {member._name, type, offset, nullptr, member._flags}))
			return error;
		offset += 8;
	}
	return nullptr;
}

// The objects a substitution meets and what it gives for them.
struct Substitution
{
	std::vector<void*> _met;
	void* _from = nullptr;
	void* _to = nullptr;
	ErrorMarker _error = nullptr;

	// The delegate carries its Substitution in the second payload word. The object is recorded
	// before the error is looked at, so refused objects are listed too. With the default fields an
	// object comes back as itself, since only _from is exchanged and null is then exchanged for
	// null.
	static Result<void*> Call(const DelegateBase* delegate, void* object)
	{
		auto* self = static_cast<Substitution*>(delegate->_payload[1]);
		self->_met.push_back(object);
		if (self->_error)
			return {self->_error, nullptr};
		return {nullptr, object == self->_from ? self->_to : object};
	}
};

class ObjectReferenceTest : public BinaryWriterFixture
{
protected:
	// A recording stream object of the test, with extra owners.
	void* NewObject(Int extraOwners = 0)
	{
		// The first reference is the object's one owner, and each extra copy adds another.
		// NewObject() therefore gives an object the writer treats as single, and NewObject(1) one
		// with two owners that it treats as shared.
		OutputStreamRef& stream = _streams.emplace_back(MakeOutputStream(NewRecord()));
		for (Int i = 0; i < extraOwners; ++i)
			_streams.emplace_back(stream);
		return stream.Get();
	}

	// Gives the document's bytes, or the text of the first error from the write or the close, so
	// that a test can compare either with one expected string. A substitution has to be registered
	// before the write, since the references are met during it.
	std::string Objects(std::vector<Member> described, Words words, Substitution* substitution = nullptr)
	{
		members = std::move(described);
		OutputRecord& record = NewRecord();
		void* writer = MakeWriter(record);
		if (substitution)
		{
			EXPECT_EQ(Register(writer, substitution), nullptr);
		}
		if (const ErrorMarker error = Write(writer, &Type("t.O", sizeof(Words), &DescribeObjects), &words))
			return Text(error);
		if (const ErrorMarker error = Close(writer))
			return Text(error);
		return record.Bytes();
	}

	static ErrorMarker Register(void* writer, Substitution* substitution)
	{
		DelegateBase delegate;
		delegate._payload[0] = reinterpret_cast<void*>(&Substitution::Call);
		delegate._payload[1] = substitution;
		return CallObjectFunction<RegisterObjectSubstitutionMethod, ErrorMarker>(writer, dataSerializeInterfaceDeclaration,
			DATASERIALIZEMETHOD::REGISTER_OBJECT_SUBSTITUTION, PrivateGetNullReturnError(3), delegate);
	}

	// A deque, because NewObject still uses its reference to the first element while it appends
	// copies, and appending to a deque leaves such references valid.
	std::deque<OutputStreamRef> _streams;
};

TEST_F(ObjectReferenceTest, ObjectsNameTheirClassOnce)
{
	void* single = NewObject();
	void* shared = NewObject(1);
	EXPECT_EQ(Objects({{"a", 0}}, {{single, nullptr}}), ReadFixture("object_single.bin"));
	EXPECT_EQ(Objects({{"a", 0}, {"b", 0}}, {{shared, shared}}), ReadFixture("object_shared.bin"));
}

TEST_F(ObjectReferenceTest, TheSubstitutionSeesEveryObjectReference)
{
	void* single = NewObject();
	void* shared = NewObject(1);
	// Member a holds the single object and is exchanged for the shared one, so the writer sees
	// {shared, shared}. That is why the fixture of the test above fits here. The list of met
	// objects shows one call for each member, in order and with the object as it was before the
	// exchange.
	Substitution replace{{}, single, shared};
	EXPECT_EQ(Objects({{"a", 0}, {"b", 0}}, {{single, shared}}, &replace), ReadFixture("object_shared.bin"))
		<< "the single object's place goes to the shared one";
	EXPECT_EQ(replace._met, (std::vector<void*>{single, shared}));

	Substitution same;
	EXPECT_EQ(Objects({{"a", DESCRIBEFLAGS::DELAYED}}, {{single, nullptr}}, &same), ReadFixture("object_delayed_single.bin"))
		<< "the object itself may be delayed";

	// The flags and the data are the same as before, but now the object is exchanged for another
	// one, and that alone turns the delayed reference into an error.
	Substitution other{{}, single, shared};
	EXPECT_EQ(Objects({{"a", DESCRIBEFLAGS::DELAYED}}, {{single, nullptr}}, &other),
		"Reference was marked delayed, but must not be written delayed as it is part of a map/set or object substitution.");

	// Only the address of this variable serves as the error, so the test can check that the very
	// same marker comes back. The steps of Objects are written out below because Objects would
	// turn the marker into text.
	static ErrorInterface* refusal = nullptr;
	Substitution failing;
	failing._error = &refusal;
	members = {{"a", 0}};
	void* writer = MakeWriter(NewRecord());
	ASSERT_EQ(Register(writer, &failing), nullptr);
	const Words words{{single, nullptr}};
	EXPECT_EQ(Write(writer, &Type("t.O", sizeof(Words), &DescribeObjects), &words), &refusal) << "its error, unchanged";
}

} // namespace
} // namespace tarvo::documenttest::referencetest
