// Tuples, structures and marked variants: their layout, value kinds, names
// and cache, the errors of bad member lists, the operations on their values,
// and the member lists they keep.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "datatypes/builtintypesfixture.h"
#include "datatypes/recordingserializer.h"
#include "implementation/datatypes/compositetypes.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "tarvo/datatypelib.h"
#include "tarvo/memberlist.h"

namespace tarvo::testing
{
namespace
{

// Requests composite and vector types from the library, checks the records it returns and runs
// their operation slots on raw, aligned buffers. A request goes through a cache: a structure
// brings the tuple below it, and a marked variant points back to the type it was made from. The
// caches are shared by all tests, so the destructor empties them, and counts of cached records
// hold only because a test starts with empty ones.
class CompositeTypesTest : public BuiltinTypesFixture
{
protected:
	// Runs before the base fixture is destroyed, so the allocator is still there when the caches
	// hand back their blocks. FreeMemberNames is called whether or not the test created the names,
	// and a cache may already be cleared.
	~CompositeTypesTest() override
	{
		FreeMemberNames();
		GetTypeCache(TYPECACHE::COMPOSITE).Clear();
		GetTypeCache(TYPECACHE::MARKED).Clear();
		GetTypeCache(TYPECACHE::VECTOR).Clear();
	}

	// The tuple of the named types, then the extra member when one is given.
	static const DataType* TupleOf(std::initializer_list<const char*> names, const DataType* extra = nullptr)
	{
		std::vector<const DataType*> types;
		for (const char* name : names)
			types.push_back(Type(name));
		if (extra)
			types.push_back(extra);
		// An empty list of names is a valid request and asks for the tuple without members.
		const DataTypeResult tuple = GetTupleTypeFromBlock(ValueBlock{types.data(), Int(types.size())});
		EXPECT_EQ(tuple._error, nullptr);
		return tuple._type;
	}

	// The block points into the initializer list, which is gone when the calling statement ends. A
	// returned record therefore has to keep its members itself.
	static DataTypeResult StructOf(std::initializer_list<Member> members)
	{
		return GetTupleTypeFromArray(ValueBlock{members.begin(), Int(members.size())});
	}

	// Vectors have a cache of their own and are not counted here.
	static Int CachedCount()
	{
		return GetTypeCache(TYPECACHE::COMPOSITE).GetCount() + GetTypeCache(TYPECACHE::MARKED).GetCount();
	}
};

// The value kinds compared as a set, so that other flags of a record do not disturb the
// comparison.
constexpr UInt PROMISES = VALUEKIND::ZERO_INIT | VALUEKIND::NO_DESTRUCT | VALUEKIND::BITWISE_COPY | VALUEKIND::BITWISE_EQUAL;

TEST_F(CompositeTypesTest, TuplesAreLaidOutAsCStructures)
{
	struct Row
	{
		std::initializer_list<const char*> _members;
		const char* _name;
		std::vector<Int> _offsets;
		Int _size;
		Int _alignment;
		UInt _promises;
	};
	// First row: the Char is at 0, the Int32 moves up to 4, the last Char sits at 8, and the end
	// at 9 is rounded up to 12. The unused bytes between may differ in equal values, so byte
	// comparison is not promised. An Id takes 16 bytes at alignment 8, so (Int32,Id) ends at 24;
	// as it holds a reference, none of the four promises remains.
	const Row rows[] = {
		{{"tarvo.Char", "tarvo.Int32", "tarvo.Char"}, "(tarvo.Char,tarvo.Int32,tarvo.Char)", {0, 4, 8}, 12, 4, PROMISES & ~VALUEKIND::BITWISE_EQUAL},
		{{"tarvo.Int32", "tarvo.Int32"}, "(tarvo.Int32,tarvo.Int32)", {0, 4}, 8, 4, PROMISES},
		// Equal floats may differ in their bytes: no byte comparison.
		{{"tarvo.Int32", "tarvo.Float32"}, "(tarvo.Int32,tarvo.Float32)", {0, 4}, 8, 4, PROMISES & ~VALUEKIND::BITWISE_EQUAL},
		{{"tarvo.Int32", "tarvo.Id"}, "(tarvo.Int32,tarvo.Id)", {0, 8}, 24, 8, 0},
		{{"tarvo.Char", "tarvo.Float64", "tarvo.Id"}, "(tarvo.Char,tarvo.Float64,tarvo.Id)", {0, 8, 16}, 32, 8, 0},
	};
	for (const Row& row : rows)
	{
		const DataType* tuple = TupleOf(row._members);
		ASSERT_NE(tuple, nullptr) << row._name;
		EXPECT_STREQ(tuple->GetId().GetCString(), row._name);
		EXPECT_EQ(tuple->_size, row._size) << row._name;
		EXPECT_EQ(tuple->_alignment, row._alignment) << row._name;
		EXPECT_EQ(tuple->_flags & PROMISES, row._promises) << row._name;
		EXPECT_TRUE(tuple->Has(VALUEKIND::TUPLE | VALUEKIND::OWNS_MEMBERS)) << row._name;
		// Only the two rows of exactly 8 bytes fit into the box itself.
		EXPECT_EQ(tuple->Has(VALUEKIND::BOX_INLINE), row._size <= 8) << row._name;
		// A tuple is the bottom of the chain; only types made from it have an underlying type.
		EXPECT_EQ(tuple->_underlying, nullptr);
		const MemberOffsets offsets = GetMemberOffsets(tuple);
		EXPECT_EQ(std::vector<Int>(offsets._offsets, offsets._offsets + offsets._count), row._offsets) << row._name;
		const auto* list = static_cast<const MemberList*>(tuple->_members);
		ASSERT_EQ(list->_count, Int(row._members.size()));
		EXPECT_TRUE(list->GetMembers()[0]._name.IsEmpty());
	}
	EXPECT_EQ(Type("tarvo.Float64")->_flags, 0x7b4000000000000u) << "the float records keep their flags";
	// A nested composite inherits the missing byte comparison.
	const DataType* inner[2] = {TupleOf({"tarvo.Float32"}), Type("tarvo.Int32")};
	// Two members of 4 bytes leave no gap, so the missing promise can only come from the inner
	// tuple.
	EXPECT_FALSE(GetTupleType(ValueBlock{inner, 2})->Has(VALUEKIND::BITWISE_EQUAL));
}

TEST_F(CompositeTypesTest, StructuresLieOverTheirTupleAndHaveAMarkedVariant)
{
	const DataTypeResult structure = StructOf({{Type("tarvo.Int32"), Id("a")}, {Type("tarvo.Float64"), Id("b")}});
	ASSERT_EQ(structure._error, nullptr);
	EXPECT_STREQ(structure._type->GetId().GetCString(), "(tarvo.Int32 a,tarvo.Float64 b)");
	EXPECT_TRUE(structure._type->Has(VALUEKIND::NAMED));
	ASSERT_NE(structure._type->_underlying, nullptr);
	// The tuple asked for here by its types alone is the very record the structure was laid over.
	EXPECT_EQ(structure._type->_underlying, TupleOf({"tarvo.Int32", "tarvo.Float64"}));
	EXPECT_EQ(GetMemberOffsets(structure._type)._offsets[1], 8);

	const DataTypeResult marked = GetStructTypeFromMembers(structure._type);
	ASSERT_EQ(marked._error, nullptr);
	EXPECT_STREQ(marked._type->GetId().GetCString(), "(tarvo.Int32 a,tarvo.Float64 b)i");
	// The chain runs from the marked variant to the structure and from there to the tuple.
	EXPECT_EQ(marked._type->_underlying, structure._type);
	EXPECT_TRUE(marked._type->Has(VALUEKIND::MARKED | VALUEKIND::NAMED));
	// Checked before the tuple gets its marked variant too, which adds a second record.
	EXPECT_EQ(GetTypeCache(TYPECACHE::MARKED).GetCount(), 1);
	EXPECT_EQ(GetStructTypeFromMembers(marked._type)._type, marked._type) << "a marked type is its own marked variant";
	const DataType* markedTuple = GetStructTypeFromMembers(structure._type->_underlying)._type;
	EXPECT_STREQ(markedTuple->GetId().GetCString(), "(tarvo.Int32,tarvo.Float64)i");

	const DataTypeResult renamed = StructOf({{Type("tarvo.Int32"), Id("a")}, {Type("tarvo.Float64"), Id("c")}});
	EXPECT_NE(renamed._type, structure._type);
	// Only a member name differs: a new structure, but the same tuple below it.
	EXPECT_EQ(renamed._type->_underlying, structure._type->_underlying);

	// Without a member list there is no marked variant, and no offsets.
	made.clear();
	EXPECT_EQ(GetStructTypeFromMembers(Type("tarvo.Int32"))._type, nullptr);
	ASSERT_EQ(made.size(), 1u);
	EXPECT_EQ(made[0]._kind, TEXTERROR::ILLEGAL_ARGUMENT);
	EXPECT_EQ(GetMemberOffsets(Type("tarvo.Int32"))._count, 0);
	// A null type or one without members gives a count of 0 and no error, so callers can loop over
	// the result unchecked.
	EXPECT_EQ(GetMemberOffsets(nullptr)._count, 0);
}

TEST_F(CompositeTypesTest, OneRecordPerKey)
{
	const DataType* first = TupleOf({"tarvo.Int32", "tarvo.Char"});
	const Int count = CachedCount();
	EXPECT_EQ(TupleOf({"tarvo.Int32", "tarvo.Char"}), first);
	// The order of the members is part of the key.
	EXPECT_NE(TupleOf({"tarvo.Char", "tarvo.Int32"}), first);
	// The repeated request added nothing and the reversed one added one record.
	EXPECT_EQ(CachedCount(), count + 1);
	const DataType* empty = TupleOf({});
	EXPECT_STREQ(empty->GetId().GetCString(), "()");
	EXPECT_EQ(empty->_size, 0);
	EXPECT_EQ(TupleOf({}), empty);
}

TEST_F(CompositeTypesTest, BadMemberListsAreRefusedAndCacheNothing)
{
	const DataType* types[2] = {Type("tarvo.Int32"), nullptr};
	const Id names[3] = {Id("a"), Id("b"), Id("c")};
	// One type against three names. The third value of a block is the distance between its
	// entries; the count of 1 keeps the null entry out of this case.
	const CompositeTypeKey mismatched{{types, 1, Int(sizeof(const DataType*))}, {names, 3, Int(sizeof(Id))}};
	EXPECT_EQ(GetOrCreateCompositeType(mismatched, nullptr, VALUEKIND::NAMED)._type, nullptr);
	ASSERT_EQ(made.size(), 1u);
	EXPECT_EQ(made.back()._kind, TEXTERROR::ILLEGAL_ARGUMENT);
	EXPECT_EQ(made.back()._message, "Illegal argument: Condition p.first.GetCount() == p.second.GetCount() not fulfilled. ");

	// Now the null entry counts, and the message names the condition that failed on it.
	EXPECT_EQ(GetTupleTypeFromBlock(ValueBlock{types, 2})._type, nullptr);
	EXPECT_EQ(made.back()._message, "Illegal argument: Condition p.first[i] not fulfilled. ");
	made.clear();
	// Unlike GetTupleTypeFromBlock, this call answers a null entry with null and makes no error.
	EXPECT_EQ(GetTupleType(ValueBlock{types, 2}), nullptr);
	EXPECT_TRUE(made.empty()) << "a null entry is no request";

	// The name would not fit in an Id.
	// "tarvo.Int32," is 12 characters: 341 members fit, 342 do not.
	std::vector<const DataType*> many(Id::MAX_LENGTH / 12 + 1, Type("tarvo.Int32"));
	EXPECT_EQ(GetTupleTypeFromBlock(ValueBlock{many.data(), Int(many.size())})._type, nullptr);
	EXPECT_EQ(made.back()._message, "The name of a composite type is longer than 4095 characters.");
	// A name is 12 characters for each member plus one for the opening parenthesis, as the last
	// comma becomes the closing one. 342 members need 4105 characters, 341 need 4093, which is
	// within 4095.
	many.pop_back();
	const DataType* longest = GetTupleType(ValueBlock{many.data(), Int(many.size())});
	ASSERT_NE(longest, nullptr);
	// Only the longest tuple is cached; the refused requests left nothing behind.
	EXPECT_EQ(CachedCount(), 1);
}

TEST_F(CompositeTypesTest, EachFailedAllocationOfAVectorLeavesNothing)
{
	// The helper expects a cache without a table at the start, because it counts the table as the
	// one block that stays after the first allocation is let through.
	ExpectEachRefusedAllocationLeavesNothing(TYPECACHE::VECTOR, [] { return GetVectorType(Type("tarvo.Float32"), 3, 4); });
}

// Lets one more allocation through in each round until the request succeeds. The shared helper
// does not fit, because a structure also makes its tuple, which may be cached before the structure
// fails.
TEST_F(CompositeTypesTest, EachFailedAllocationLeavesNothing)
{
	const Int live = _allocator.GetLiveBlockCount();
	for (Int successes = 0;; ++successes)
	{
		made.clear();
		_allocator.FailAllocationsAfter(successes);
		const DataTypeResult structure = StructOf({{Type("tarvo.Int32"), Id("a")}, {Type("tarvo.Id"), Id("b")}});
		// Ends the refusals before the checks, so that they do not reach anything later in the
		// round.
		_allocator.StopFailing();
		if (!structure._error)
			break;
		EXPECT_EQ(made.back()._kind, TEXTERROR::OUT_OF_MEMORY) << successes;
		// The tuple may stay; the structure and its pieces are not there.
		EXPECT_LE(GetTypeCache(TYPECACHE::COMPOSITE).GetCount(), 1) << successes;
	}
	EXPECT_GT(_allocator.GetLiveBlockCount(), live);
	// The structure and the tuple below it, however many rounds were needed.
	EXPECT_EQ(GetTypeCache(TYPECACHE::COMPOSITE).GetCount(), 2);
}

// Values of a tuple kind: two that differ only in their second member. A
// row with nested members has the tuple of them as its last member.
struct ValueRow
{
	std::initializer_list<const char*> _members;
	std::function<void(const DataType* tuple, void* a, void* b)> _fill;
	std::initializer_list<const char*> _nested = {};
};

// Copies the bytes of the member to its offset, so it suits only plain values whose type matches
// the member's size. Members of type tarvo.Id are assigned through a reference instead, because
// they own their text.
template <typename T>
void SetMember(const DataType* tuple, void* value, Int index, T member)
{
	memcpy(static_cast<char*>(value) + GetMemberOffsets(tuple)._offsets[index], &member, sizeof(T));
}

TEST_F(CompositeTypesTest, OperationsGoMemberByMemberOrByBytes)
{
	const Int32 small = 1, large = 2;
	// The rows cover two integers without a gap, a tuple with unused bytes, a member that owns its
	// text, a float and a nested tuple.
	const ValueRow rows[] = {
		{{"tarvo.Int32", "tarvo.Int32"},
			[&](const DataType* t, void* a, void* b) {
				SetMember(t, a, 1, small);
				SetMember(t, b, 1, large);
			}},
		{{"tarvo.Char", "tarvo.Int32", "tarvo.Char"},
			[&](const DataType* t, void* a, void* b) {
				SetMember(t, a, 1, small);
				SetMember(t, b, 1, large);
			}},
		{{"tarvo.Int32", "tarvo.Id"},
			[&](const DataType*, void* a, void* b) {
				*reinterpret_cast<Id*>(static_cast<char*>(a) + 8) = Id("alpha");
				*reinterpret_cast<Id*>(static_cast<char*>(b) + 8) = Id("beta");
			}},
		{{"tarvo.Int32", "tarvo.Float64"},
			[&](const DataType* t, void* a, void* b) {
				// The literal is a double, so SetMember writes the 8 bytes of a Float64.
				SetMember(t, a, 1, 1.5);
				SetMember(t, b, 1, 2.5);
			}},
		// (tarvo.Int32,(tarvo.Int32,tarvo.Id)): the inner names differ.
		{{"tarvo.Int32"},
			[&](const DataType* t, void* a, void* b) {
				// The inner tuple starts at 8 because the Id gives it alignment 8, and its Id lies
				// 8 bytes further in: offset 16 in a value of 32 bytes.
				const Int inner = GetMemberOffsets(t)._offsets[1] + 8;
				*reinterpret_cast<Id*>(static_cast<char*>(a) + inner) = Id("alpha");
				*reinterpret_cast<Id*>(static_cast<char*>(b) + inner) = Id("beta");
			},
			{"tarvo.Int32", "tarvo.Id"}},
	};
	for (const ValueRow& row : rows)
	{
		const DataType* tuple = TupleOf(row._members, row._nested.size() > 0 ? TupleOf(row._nested) : nullptr);
		const DataTypeOperations& ops = tuple->_operations;
		// Enough for the largest row, 32 bytes, at an alignment no row exceeds. The buffers hold
		// no values until Construct has run.
		alignas(16) char a[64], b[64], c[64];
		ops.Construct(tuple, a, 1);
		ops.Construct(tuple, b, 1);
		ops.Construct(tuple, c, 1);
		row._fill(tuple, a, b);
		const char* name = tuple->GetId().GetCString();
		EXPECT_EQ(ops.Compare(tuple, a, b), -1) << name;
		EXPECT_EQ(ops.Compare(tuple, b, a), 1) << name;
		EXPECT_EQ(ops.Compare(tuple, a, a), 0) << name;
		EXPECT_FALSE(ops.IsEqual(tuple, a, b, 0)) << name;
		EXPECT_EQ(ops.CopyFrom(tuple, c, b, 1), nullptr) << name;
		EXPECT_TRUE(ops.IsEqual(tuple, c, b, 0)) << name;
		// Equal values must hash alike, including those of the tuple with unused bytes.
		EXPECT_EQ(ops.GetHashCode(tuple, c), ops.GetHashCode(tuple, b)) << name;
		// A copy onto itself must neither release a name nor change the value.
		EXPECT_EQ(ops.CopyFrom(tuple, c, c, 1), nullptr) << name;
		EXPECT_TRUE(ops.IsEqual(tuple, c, b, 0)) << name;
		// The target already holds a value, which has to be given up before that of c is taken
		// over.
		ops.MoveFrom(tuple, a, c, 1);
		EXPECT_TRUE(ops.IsEqual(tuple, a, b, 0)) << name;
		// The buffers are plain characters, so the names are released only here. The moved-from c
		// is destructed too and has to allow it.
		for (char* value : {a, b, c})
			ops.Destruct(tuple, value, 1);
	}
}

TEST_F(CompositeTypesTest, HashTextAndFloatEquality)
{
	const DataType* pair = TupleOf({"tarvo.Int32", "tarvo.Int32"});
	const Int32 value[2] = {1000000, -1};
	// A fixed number, so a change in the way members are hashed fails here even if equal values
	// still hash alike.
	EXPECT_EQ(pair->_operations.GetHashCode(pair, value), 4091933279u);
	const Int32 text[2] = {1, 2};
	EXPECT_EQ(Text(pair, text), "(1,2)");

	const DataType* floats = TupleOf({"tarvo.Float64"});
	const double zero = 0.0, negativeZero = -0.0, nan = std::nan("");
	// The zeros differ in their bytes but are equal, and the two NaNs below are made the same way
	// but are unequal. Comparing bytes would fail the first check, and could fail the second.
	EXPECT_TRUE(floats->_operations.IsEqual(floats, &zero, &negativeZero, 0));
	const double otherNan = std::nan("");
	EXPECT_FALSE(floats->_operations.IsEqual(floats, &nan, &otherNan, 0));
}

TEST_F(CompositeTypesTest, ACopyOfCountedMembersKeepsTheCountsBalanced)
{
	const DataType* tuple = TupleOf({"tarvo.Int32", "tarvo.Id"});
	const Int live = _allocator.GetLiveBlockCount();
	// The Int32 lies at 0 and the Id at 8, which gives 24 bytes at alignment 8.
	alignas(8) char source[24], target[24];
	tuple->_operations.Construct(tuple, source, 1);
	tuple->_operations.Construct(tuple, target, 1);
	Id& name = *reinterpret_cast<Id*>(source + 8);
	ASSERT_TRUE(name.Init("a name held on the heap", true));
	EXPECT_EQ(tuple->_operations.CopyFrom(tuple, target, source, 1), nullptr);
	// Compared by address: the text was not duplicated.
	EXPECT_EQ(reinterpret_cast<Id*>(target + 8)->GetCString(), name.GetCString()) << "the copy shares the text";
	// The source goes first, so the text read next is kept alive by the target's reference alone.
	// The name reference must not be used from here on.
	tuple->_operations.Destruct(tuple, source, 1);
	EXPECT_STREQ(reinterpret_cast<Id*>(target + 8)->GetCString(), "a name held on the heap");
	tuple->_operations.Destruct(tuple, target, 1);
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live);

	// Boxed in a heap block when larger than a word, in place otherwise.
	ValueBox box = nullptr;
	EXPECT_EQ(tuple->_operations.BoxConstruct(tuple, &box), nullptr);
	// With 24 bytes the value does not fit into the box, so the box points to a block.
	EXPECT_NE(box, nullptr);
	tuple->_operations.BoxDestruct(tuple, &box);
	const DataType* pair = TupleOf({"tarvo.Int32", "tarvo.Int32"});
	// Taken after the pair's record was made, as the record itself takes blocks.
	const Int before = _allocator.GetLiveBlockCount();
	EXPECT_EQ(pair->_operations.BoxConstruct(pair, &box), nullptr);
	EXPECT_EQ(_allocator.GetLiveBlockCount(), before);
	// The 8-byte value lies in the box variable itself, so its address is valid only as long as
	// the variable. The pair needs no destruction.
	EXPECT_EQ(pair->_operations.BoxGetPointer(pair, &box), &box);
}

TEST_F(CompositeTypesTest, DescribeIODeclaresMembersByIndexOrName)
{
	// Members without a name are described by index, such as "_0", and these names have to exist
	// first. The fixture's destructor frees them.
	ASSERT_TRUE(CreateMemberNames());
	RecordingSerializer serializer;
	auto* stream = static_cast<DataSerializer*>(serializer._object.Get());
	const DataType* tuple = TupleOf({"tarvo.Char", "tarvo.Int32"});
	RecordingSerializer::elements.clear();
	EXPECT_EQ(tuple->_operations.DescribeIO(tuple, stream), nullptr);
	ASSERT_EQ(RecordingSerializer::elements.size(), 2u);
	EXPECT_EQ(RecordingSerializer::elements[0]._name, "_0");
	EXPECT_EQ(RecordingSerializer::elements[1]._name, "_1");
	EXPECT_EQ(RecordingSerializer::elements[1]._type, Type("tarvo.Int32"));
	// The Int32 follows a Char and starts at 4, so the description carries the real layout and not
	// the sum of the sizes.
	EXPECT_EQ(RecordingSerializer::elements[1]._offset, 4);

	const DataType* structure = StructOf({{Type("tarvo.Char"), Id("first")}, {Type("tarvo.Int32"), Id("second")}})._type;
	RecordingSerializer::elements.clear();
	EXPECT_EQ(structure->_operations.DescribeIO(structure, stream), nullptr);
	ASSERT_EQ(RecordingSerializer::elements.size(), 2u);
	EXPECT_EQ(RecordingSerializer::elements[0]._name, "first");
	EXPECT_EQ(RecordingSerializer::elements[1]._name, "second");

	// The first refused member ends the description with its error.
	const DataType* three = TupleOf({"tarvo.Char", "tarvo.Int32", "tarvo.Int64"});
	// One element is accepted and the next is refused. The refused one is still recorded, which
	// makes two elements, and the third member is not reached.
	RecordingSerializer::Restart(1);
	EXPECT_EQ(three->_operations.DescribeIO(three, stream), &RecordingSerializer::failure);
	EXPECT_EQ(RecordingSerializer::elements.size(), 2u) << "nothing described after the error";
	// The refusal is static state of the double and would carry over to later tests.
	RecordingSerializer::Restart();
}

TEST_F(CompositeTypesTest, ReferenceCountsAndResourceTagsAreNotTheirs)
{
	const DataType* tuple = TupleOf({"tarvo.Int32", "tarvo.Int32"});
	const Int32 value[2] = {};
	// These slots return nothing, so the refusal shows only in the captured output, with the name
	// of the type.
	const std::string added = Capture([&] { tuple->_operations.AddReference(tuple, value); });
	EXPECT_NE(added.find("Stop: Function AddReference not implemented by (tarvo.Int32,tarvo.Int32)."), std::string::npos) << added;
	const std::string removed = Capture([&] { tuple->_operations.RemoveReference(tuple, value); });
	EXPECT_NE(removed.find("Stop: Function RemoveReference not implemented by (tarvo.Int32,tarvo.Int32)."), std::string::npos) << removed;
	made.clear();
	// This slot can return an error, so it is refused through one instead of through the output.
	EXPECT_NE(tuple->_operations.ParseResourceTag(tuple, nullptr), nullptr);
	ASSERT_EQ(made.size(), 1u);
	EXPECT_EQ(made[0]._kind, TEXTERROR::FUNCTION_NOT_IMPLEMENTED);
}

// A type whose members are the leaves of its own member list.
struct LeafyType
{
	LeafyType()
	{
		// An empty list that claims three leaves without having any. Only the count matters to a
		// list that contains this type as a member.
		list = AllocMemberList(0);
		list->_leaves._count = 3;
		record._flags = UInt(1) << 37;
		record._members = list;
	}
	~LeafyType()
	{
		// Taken back before the list is freed, so that Free does not see leaves that were never
		// allocated.
		list->_leaves._count = 0;
		MemberList::Free(list);
	}
	MemberList* list;
	DataType record;
};

TEST_F(CompositeTypesTest, MemberListsIndexTheirLeaves)
{
	LeafyType leafy;
	const Member members[3] = {{Type("tarvo.Int32"), Id()}, {&leafy.record, Id()}, {Type("tarvo.Char"), Id()}};
	MemberList* list = CreateMemberListFromBlock(ValueBlock{members, 3});
	ASSERT_NE(list, nullptr);
	// The members have 1, 3 and 1 leaves, so their first leaves are 0, 1 and 4. The extra last
	// entry, 5, is the total and closes the range of the last member.
	EXPECT_EQ(std::vector<Int32>(list->_firstLeaf._data, list->_firstLeaf._data + list->_firstLeaf._count), (std::vector<Int32>{0, 1, 4, 5}));
	// An entry holds the member's index in the low 32 bits and the leaf's index within that member
	// in the high ones: 0x200000001 is the third leaf of the second member.
	EXPECT_EQ(std::vector<UInt>(list->_leaves._data, list->_leaves._data + list->_leaves._count),
		(std::vector<UInt>{0x0, 0x1, 0x100000001, 0x200000001, 0x2}));
	MemberList::Free(list);
}

TEST_F(CompositeTypesTest, MemberListsReferenceTheirNamesAndLeaveNothingWhenOutOfMemory)
{
	Id name;
	ASSERT_TRUE(name.Init("a heap name", true));
	const Member members[2] = {{Type("tarvo.Int32"), name}, {Type("tarvo.Char"), Id("b")}};
	// Includes the block of the heap name, which stays alive to the end of the test.
	const Int live = _allocator.GetLiveBlockCount();
	for (Int successes = 0;; ++successes)
	{
		_allocator.FailAllocationsAfter(successes);
		MemberList* list = CreateMemberListFromBlock(ValueBlock{members, 2});
		_allocator.StopFailing();
		if (!list)
		{
			// A failed attempt has to hand back its blocks and the references it took on the
			// names.
			EXPECT_EQ(_allocator.GetLiveBlockCount(), live) << successes;
			continue;
		}
		EXPECT_EQ(list->GetMembers()[0]._name.GetCString(), name.GetCString());
		EXPECT_EQ(list->_count, 2);
		// Drops the test's own reference before the text is read through the list.
		name.Reset();
		EXPECT_STREQ(list->GetMembers()[0]._name.GetCString(), "a heap name") << "the list holds its own reference";
		MemberList::Free(list);
		break;
	}
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live) << "the block array still names it";
	_allocator.FailNextAllocations(1);
	EXPECT_EQ(AllocMemberList(2), nullptr);
	// A null list is accepted and reported as a failure, so the result of a refused allocation can
	// be passed straight on.
	EXPECT_FALSE(FinalizeMemberList(nullptr));
}

TEST_F(CompositeTypesTest, TypesMadeBeforeTheLibrarysStartStay)
{
	const DataType* member = StructOf({{GetFixedDataType(FIXEDTYPE::DATATYPE), Id("type")}, {Type("tarvo.Id"), Id("name")}})._type;
	ASSERT_NE(member, nullptr);
	// Nobody created the table here; the first request did, with 32 buckets.
	EXPECT_EQ(GetTypeCache(TYPECACHE::COMPOSITE).GetBucketCount(), 32) << "made on demand";
	ASSERT_EQ(internal::StartDataTypeLib(), nullptr);
	// The start must keep the existing table. A new one would give a second record for the same
	// key, and pointers to the first would no longer compare equal.
	EXPECT_EQ(StructOf({{GetFixedDataType(FIXEDTYPE::DATATYPE), Id("type")}, {Type("tarvo.Id"), Id("name")}})._type, member);
	internal::FreeDataTypeLib();
	// The records go with the table, so member must not be used after this point.
	EXPECT_FALSE(GetTypeCache(TYPECACHE::COMPOSITE).IsCreated());
}

// Eight words beside a vector record, as the operations read them.
struct VectorWords
{
	const DataType* _component;
	Int _words[7];
};

TEST_F(CompositeTypesTest, VectorTypesInterleaveGroupsOfValues)
{
	const DataType* float32 = Type("tarvo.Float32");
	const DataTypeResult vector = GetVectorType(float32, 3, 4);
	ASSERT_EQ(vector._error, nullptr);
	const DataType* type = vector._type;
	EXPECT_STREQ(type->GetId().GetCString(), "tarvo.Float32*4*3");
	EXPECT_EQ(type->_size, 12);
	// A group holds four values side by side, so it is aligned to 4 times the 4 bytes of the
	// component. The size of 12 is that of a single value's three components.
	EXPECT_EQ(type->_alignment, 16);
	EXPECT_EQ(type->_flags, 0x200000000u);
	// The operations' words lie directly behind the record in the same block, so the record must
	// not be copied or moved without them.
	const auto& words = *reinterpret_cast<const VectorWords*>(type + 1);
	EXPECT_EQ(words._component, float32);
	EXPECT_EQ(std::vector<Int>(words._words, words._words + 7), (std::vector<Int>{3, 4, 15, 3, 2, 4, 32}));
	EXPECT_EQ(GetVectorType(float32, 3, 4)._type, type);
	EXPECT_EQ(GetVectorTypeOrNull(nullptr, 3, 4), nullptr);

	// Two values of k = 2: components 16 bytes apart, values 4 bytes apart.
	const DataType* pair = GetVectorType(float32, 2, 4)._type;
	alignas(16) float values[16];
	// The 9 marks floats that an operation must not touch.
	std::fill(std::begin(values), std::end(values), 9.0f);
	// Value 0 is made of floats 0 and 4; the floats between belong to the next three values of the
	// group.
	values[0] = 1.0f;
	values[4] = 2.0f;
	EXPECT_EQ(Text(pair, values), "(1,2)");

	// Seven values from the second of a group: three in it, then a whole group.
	std::fill(std::begin(values), std::end(values), 9.0f);
	// The place in the group follows from the address, which is why the array has to be aligned to
	// 16. Starting at 1, three values fill floats 1 to 3 and 5 to 7, and the remaining four take
	// the whole second group, floats 8 to 15.
	pair->_operations.Construct(pair, &values[1], 7);
	const float constructed[16] = {9, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	EXPECT_EQ(std::vector<float>(values, values + 16), std::vector<float>(constructed, constructed + 16));
	// Two values after a partial group: built one by one, the rest stays.
	std::fill(std::begin(values), std::end(values), 9.0f);
	// Starting at 3, one value takes floats 3 and 7. The other two take 8 and 12, then 9 and 13.
	pair->_operations.Construct(pair, &values[3], 3);
	const float partial[16] = {9, 9, 9, 0, 9, 9, 9, 0, 0, 0, 9, 9, 0, 0, 9, 9};
	EXPECT_EQ(std::vector<float>(values, values + 16), std::vector<float>(partial, partial + 16));
	alignas(16) float target[16] = {};
	for (int i = 0; i < 16; ++i)
		values[i] = float(i);
	// Source and target start at the same place in their groups. The zeros of the target show that
	// its neighbours are not written.
	EXPECT_EQ(pair->_operations.CopyFrom(pair, &target[2], &values[2], 3), nullptr);
	// Values 2 and 3 of the first group ({2, 6}, {3, 7}) and the first of the next ({8, 12}).
	const float copied[16] = {0, 0, 2, 3, 0, 0, 6, 7, 8, 0, 0, 0, 12, 0, 0, 0};
	EXPECT_EQ(std::vector<float>(target, target + 16), std::vector<float>(copied, copied + 16));
}

TEST_F(CompositeTypesTest, VectorRequestsThatBreakTheGroupRuleAreRefused)
{
	struct Row
	{
		const char* _component;
		Int _count;
		Int _multiplicity;
		const char* _stop;
	};
	// The first two rows break the power-of-two rule and are also reported in the output. The
	// others, no components, a component that owns something and a count of 2 to the power 40, are
	// checked by their error only.
	const Row rows[] = {{"tarvo.Float32", 3, 3, "Assertion failed: IsPowerOfTwo(UInt32(multiplicity))"},
		{"tarvo.Float32", 3, 0, "Assertion failed: IsPowerOfTwo(UInt32(multiplicity))"}, {"tarvo.Float32", 0, 4, nullptr},
		{"tarvo.Id", 3, 4, nullptr}, {"tarvo.Float32", Int(1) << 40, 4, nullptr}};
	for (const Row& row : rows)
	{
		made.clear();
		DataTypeResult refused{};
		// The call goes on after the reported assertion and still returns its error, so both can
		// be checked.
		const std::string output = Capture([&] { refused = GetVectorType(Type(row._component), row._count, row._multiplicity); });
		EXPECT_EQ(refused._type, nullptr) << row._component << " " << row._count << " " << row._multiplicity;
		ASSERT_FALSE(made.empty());
		EXPECT_EQ(made.back()._kind, TEXTERROR::ILLEGAL_ARGUMENT);
		if (row._stop)
		{
			EXPECT_NE(output.find(row._stop), std::string::npos) << output;
		}
	}
	// A component of 12 bytes: the size is reported, then refused.
	const DataType* twelve = TupleOf({"tarvo.Int32", "tarvo.Int32", "tarvo.Int32"});
	const std::string output = Capture([&] { EXPECT_EQ(GetVectorType(twelve, 3, 4)._type, nullptr); });
	EXPECT_NE(output.find("Assertion failed: IsPowerOfTwo(UInt32(componentType->GetSize()))"), std::string::npos) << output;
	// Not one of the refused requests may leave a record behind.
	EXPECT_EQ(GetTypeCache(TYPECACHE::VECTOR).GetCount(), 0);
}

} // namespace
} // namespace tarvo::testing
