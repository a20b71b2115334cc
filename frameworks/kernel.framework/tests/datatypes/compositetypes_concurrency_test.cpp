// Threads racing for one structure, vector or delegate type all get one
// record (a structure also one tuple under it); the losers free their nodes,
// names and member lists. Threads parsing one description get the same
// records and keep no working memory.
#include <gtest/gtest.h>

#include "implementation/datatypes/datatypelib_impl.h"
#include "tarvo/memberlist.h"
#include "tarvo/parametrictype.h"
#include "tarvo/testkit/runtogether.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo::testing
{
namespace
{

// A 4-byte value type of the kinds.
void MakeValueType(DataType& record, const char* id, UInt flags)
{
	// The flags are all that sets the records of the two tests apart: the structure test promises
	// nothing, the vector test passes three value kinds.
	record._id = Id(id);
	record._size = 4;
	record._alignment = 4;
	record._flags = flags;
	record.InstallDefaultOperations();
}

// Builds the types once without a race to learn how many blocks they take, then clears the cache
// and lets the threads race. The same block count afterwards shows that the losers kept nothing.
TEST(CompositeTypesConcurrencyTest, RacersForOneStructureGetOneRecord)
{
	// Declared first, so it is in place for everything the test allocates and is destroyed last.
	testkit::TestSystemMethodTable allocator;
	DataType value;
	MakeValueType(value, "test.Value", 0);
	const Member members[2] = {{&value, Id("a")}, {&value, Id("b")}};
	TypeCache& cache = GetTypeCache(TYPECACHE::COMPOSITE);
	// The table is made beforehand, so the threads race for the records and not for the table.
	// Both runs use the same size, which keeps their block counts comparable.
	ASSERT_TRUE(cache.Create(1000, nullptr));
	ASSERT_NE(GetTupleTypeFromArray(ValueBlock{members, 2})._type, nullptr);
	const Int blocksOfOne = allocator.GetLiveBlockCount();
	cache.Clear();

	ASSERT_TRUE(cache.Create(1000, nullptr));
	const DataType* seen[testkit::RACE_THREADS] = {};
	// A thread writes only its own slot, so the results need no lock; they are compared after the
	// threads are done.
	testkit::RunTogether([&](int t) { seen[t] = GetTupleTypeFromArray(ValueBlock{members, 2})._type; });
	ASSERT_NE(seen[0], nullptr);
	for (const DataType* record : seen)
		EXPECT_EQ(record, seen[0]);
	EXPECT_STREQ(seen[0]->GetId().GetCString(), "(test.Value a,test.Value b)");
	EXPECT_EQ(cache.GetCount(), 2) << "the structure and its tuple";
	// A leftover node, name or member list of a losing thread would show up here as an extra
	// block.
	EXPECT_EQ(allocator.GetLiveBlockCount(), blocksOfOne);
	cache.Clear();
	EXPECT_EQ(allocator.GetLiveBlockCount(), 0);
}

TEST(CompositeTypesConcurrencyTest, ThreadsParsingOneTextGetTheSameRecords)
{
	testkit::TestSystemMethodTable allocator;
	for (TYPECACHE which : {TYPECACHE::COMPOSITE, TYPECACHE::MARKED})
		ASSERT_TRUE(GetTypeCache(which).Create(1000, nullptr));
	// Fixed records only: no registry is needed.
	static constexpr char TEXT[] = "((tarvo.DataType a,std::nullptr_t b) p,tarvo.DataType q)i";
	ParsedDataType seen[testkit::RACE_THREADS] = {};
	// The length leaves out the terminating zero of the literal, so _end must equal it when the
	// whole text was read.
	testkit::RunTogether([&](int t) { ParseDataType(seen[t], ValueBlock{TEXT, Int(sizeof(TEXT) - 1)}); });
	ASSERT_NE(seen[0]._type, nullptr);
	for (const ParsedDataType& parsed : seen)
	{
		EXPECT_EQ(parsed._error, nullptr);
		EXPECT_EQ(parsed._type, seen[0]._type);
		EXPECT_EQ(parsed._end, Int(sizeof(TEXT) - 1));
	}
	EXPECT_STREQ(seen[0]._type->GetId().GetCString(), TEXT);
	// Two tuples, two structures and the marked variant.
	EXPECT_EQ(GetTypeCache(TYPECACHE::COMPOSITE).GetCount(), 4);
	// The trailing "i" adds one record, kept in the cache of its own kind and not among the
	// composites.
	EXPECT_EQ(GetTypeCache(TYPECACHE::MARKED).GetCount(), 1);
	for (TYPECACHE which : {TYPECACHE::COMPOSITE, TYPECACHE::MARKED})
		GetTypeCache(which).Clear();
	// With both caches empty, a remaining block could only be working memory left by a parser.
	EXPECT_EQ(allocator.GetLiveBlockCount(), 0);
}

// Gives the delegate type an address to store; the test never calls it.
ErrorMarker InvokeNothing(const DelegateBase*, void*, const ValueBlock&)
{
	return nullptr;
}

TEST(CompositeTypesConcurrencyTest, RacersForOneVectorOrDelegateTypeGetOneRecord)
{
	testkit::TestSystemMethodTable allocator;
	DataType plain;
	MakeValueType(plain, "test.Plain", VALUEKIND::ZERO_INIT | VALUEKIND::NO_DESTRUCT | VALUEKIND::BITWISE_COPY);
	// The same plain record serves as the vector's component and as the delegate's result and both
	// its arguments.
	const DataType* arguments[2] = {&plain, &plain};
	for (TYPECACHE which : {TYPECACHE::VECTOR, TYPECACHE::DELEGATE})
		ASSERT_TRUE(GetTypeCache(which).Create(100, nullptr));
	const DataType* vectors[testkit::RACE_THREADS] = {};
	const DataType* delegates[testkit::RACE_THREADS] = {};
	// A thread asks for both types in one go, so two caches are raced for in a single run.
	testkit::RunTogether([&](int t) {
		vectors[t] = GetVectorType(&plain, 3, 4)._type;
		delegates[t] = GetDelegateType(&plain, ValueBlock{arguments, 2}, reinterpret_cast<const void*>(&InvokeNothing), nullptr)._type;
	});
	ASSERT_NE(vectors[0], nullptr);
	ASSERT_NE(delegates[0], nullptr);
	for (int t = 0; t < testkit::RACE_THREADS; ++t)
	{
		EXPECT_EQ(vectors[t], vectors[0]);
		EXPECT_EQ(delegates[t], delegates[0]);
	}
	// The result type comes first, then the arguments in parentheses.
	EXPECT_STREQ(delegates[0]->GetId().GetCString(), "test.Plain(test.Plain,test.Plain)");
	for (TYPECACHE which : {TYPECACHE::VECTOR, TYPECACHE::DELEGATE})
	{
		EXPECT_EQ(GetTypeCache(which).GetCount(), 1);
		GetTypeCache(which).Clear();
	}
	EXPECT_EQ(allocator.GetLiveBlockCount(), 0);
}

} // namespace
} // namespace tarvo::testing
