// Delegate types: names, value kinds and signature, the refused requests,
// calls through argument pointers, and delegate values that box a callable.
// Function types: signatures over the counted reference to a constant
// generic function, and the descriptions that name them.
#include <cstring>
#include <memory>

#include "datatypes/functiontypesfixture.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/memberlist.h"
#include "tarvo/objectinterface.h"
#include "tarvo/parametrictype.h"

namespace tarvo::testing
{
namespace
{

// DelegateOf gives each type it makes the same function, Sum, and the same payload word, the
// address of adapter; InvokeDelegate then reaches Sum through the type alone. Sum is a static
// function without a test object, so what it counts and how it answers lives in static fields that
// outlast a single test.
class DelegateTypesTest : public BuiltinTypesFixture
{
protected:
	// This body runs before the base fixture's members are destroyed, so the cached records are
	// released while the allocator they came from still exists.
	~DelegateTypesTest() override { GetTypeCache(TYPECACHE::DELEGATE).Clear(); }

	// Looks the type names up in the given order, which becomes the order of the signature. The
	// ValueBlock only views the local vector, so the pointers it gives are good just for the
	// duration of the call.
	static DataTypeResult DelegateOf(const char* result, std::initializer_list<const char*> arguments)
	{
		std::vector<const DataType*> types;
		for (const char* name : arguments)
			types.push_back(Type(name));
		// Sum travels as an untyped address, so the compiler no longer checks its parameters: a
		// change to its signature must be matched by hand to what InvokeDelegate calls.
		return GetDelegateType(Type(result), ValueBlock{types.data(), Int(types.size())}, reinterpret_cast<const void*>(&Sum), &adapter);
	}

	// Adds the Int32 arguments into the Int32 result; fails on request.
	static ErrorMarker Sum(const DelegateBase*, void* result, const ValueBlock& arguments)
	{
		// Counted before the failure switch is read, so a failing call counts as well; a count
		// that stays at 0 proves the function was never entered.
		++calls;
		if (failing)
			return failure;
		Int32 sum = 0;
		// The block holds pointers to the values, not the values: element i is read as an Int32
		// address and then followed.
		for (Int i = 0; i < arguments._count; ++i)
			sum += static_cast<const Int32* const*>(arguments._first)[i][0];
		// A delegate that returns void is called with a null result, and then the sum is dropped.
		if (result)
			*static_cast<Int32*>(result) = sum;
		return nullptr;
	}

	// Keeps its value from one test to the next within a process, so a test that checks it sets it
	// to 0 first.
	static inline Int calls = 0;
	static inline Bool failing = false;
	static inline ErrorInterface* failureObject = nullptr;
	// The marker is the address of a null error pointer. It is itself not null and so reads as a
	// failure, although it refers to no error object.
	static inline const ErrorMarker failure = &failureObject;
	// Only the address matters: it is compared with the first payload word of a created delegate
	// value.
	static inline const int adapter = 0;
};

TEST_F(DelegateTypesTest, NamedByResultAndArgumentsOverTheDelegateBase)
{
	const DataType* none = DelegateOf("tarvo.Int32", {})._type;
	ASSERT_NE(none, nullptr);
	EXPECT_STREQ(none->GetId().GetCString(), "tarvo.Int32()");
	const DataType* two = DelegateOf("tarvo.Int32", {"tarvo.Int32", "tarvo.Float64"})._type;
	ASSERT_NE(two, nullptr);
	EXPECT_STREQ(two->GetId().GetCString(), "tarvo.Int32(tarvo.Int32,tarvo.Float64)");
	const DataType* base = Type("tarvo.DelegateBase");
	// The base's flags are taken over without OWNS_MEMBERS, and bits 63 and 31 are added.
	EXPECT_EQ(two->_flags, (base->_flags & ~VALUEKIND::OWNS_MEMBERS) | 0x8000000080000000u);
	EXPECT_EQ(two->_underlying, base);
	EXPECT_EQ(two->_size, base->_size);
	const auto* signature = static_cast<const MemberList*>(two->_members);
	// One entry for the result and two for the arguments, so argument n stands at index n + 1.
	ASSERT_EQ(signature->_count, 3);
	EXPECT_EQ(signature->GetMembers()[0]._type, Type("tarvo.Int32")) << "entry 0 is the result";
	EXPECT_EQ(signature->GetMembers()[2]._type, Type("tarvo.Float64"));
	EXPECT_EQ(DelegateOf("tarvo.Int32", {"tarvo.Int32", "tarvo.Float64"})._type, two);
	EXPECT_NE(DelegateOf("tarvo.Int32", {"tarvo.Float64", "tarvo.Int32"})._type, two);
	// The three are the type without arguments and the two argument orders; the repeated request
	// was answered from the cache.
	EXPECT_EQ(GetTypeCache(TYPECACHE::DELEGATE).GetCount(), 3);
}

TEST_F(DelegateTypesTest, EachFailedAllocationLeavesNothing)
{
	ExpectEachRefusedAllocationLeavesNothing(TYPECACHE::DELEGATE, [] { return DelegateOf("tarvo.Int32", {"tarvo.Int32", "tarvo.Id"}); });
}

TEST_F(DelegateTypesTest, RequestsWithoutAFunctionOrATypeAreRefused)
{
	const DataType* int32 = Type("tarvo.Int32");
	// The null stands second, so the check has to go past a valid first entry to find it.
	const DataType* withNull[2] = {int32, nullptr};
	const auto invoke = reinterpret_cast<const void*>(&Sum);
	// A braced list is evaluated from left to right, so the errors land in made in row order and
	// share the row's index.
	const std::pair<DataTypeResult, const char*> rows[] = {
		{GetDelegateType(int32, ValueBlock{nullptr, 0}, nullptr, nullptr), "Illegal argument: Condition function not fulfilled. "},
		{GetDelegateType(nullptr, ValueBlock{nullptr, 0}, invoke, nullptr), "Illegal argument: Condition p.first not fulfilled. "},
		{GetDelegateType(int32, ValueBlock{withNull, 2}, invoke, nullptr), "Illegal argument: Condition p.second[i] not fulfilled. "}};
	ASSERT_EQ(made.size(), 3u);
	for (Int i = 0; i < 3; ++i)
	{
		EXPECT_EQ(rows[i].first._type, nullptr);
		EXPECT_EQ(made[size_t(i)]._message, rows[i].second);
	}
	made.clear();
	EXPECT_EQ(GetDelegateTypeOrNull(int32, ValueBlock{withNull, 2}, invoke, nullptr), nullptr);
	EXPECT_TRUE(made.empty()) << "a null type is no request";
	EXPECT_EQ(GetTypeCache(TYPECACHE::DELEGATE).GetCount(), 0);
}

TEST_F(DelegateTypesTest, InvokeChecksCountAndResultAndPassesTheFunctionsError)
{
	const DataType* unary = DelegateOf("tarvo.Int32", {"tarvo.Int32"})._type;
	const DelegateBase delegate;
	const Int32 a = 20, b = 22;
	const Int32* pointers[2] = {&a, &b};
	calls = 0;
	Int32 result = 0;
	made.clear();
	// Two arguments for a type that takes one: refused by the count before Sum is entered.
	EXPECT_NE(InvokeDelegate(unary, &delegate, &result, ValueBlock{pointers, 2}), nullptr);
	EXPECT_EQ(made.back()._message, "Delegate tarvo.Int32(tarvo.Int32) expects 1 arguments, but 2 arguments provided.");
	const DataType* nullary = DelegateOf("tarvo.Int32", {})._type;
	EXPECT_NE(InvokeDelegate(nullary, &delegate, nullptr, ValueBlock{nullptr, 0}), nullptr);
	EXPECT_EQ(made.back()._kind, TEXTERROR::NULLPTR);
	EXPECT_EQ(made.back()._message, "nullptr provided for pointer to result value of delegate tarvo.Int32().");
	EXPECT_EQ(calls, 0);

	const DataType* binary = DelegateOf("tarvo.Int32", {"tarvo.Int32", "tarvo.Int32"})._type;
	// The same two pointers now fit the signature, and Sum writes 20 + 22 = 42.
	EXPECT_EQ(InvokeDelegate(binary, &delegate, &result, ValueBlock{pointers, 2}), nullptr);
	EXPECT_EQ(result, 42);
	const DataType* returnsNothing = DelegateOf("void", {})._type;
	EXPECT_EQ(InvokeDelegate(returnsNothing, &delegate, nullptr, ValueBlock{nullptr, 0}), nullptr);
	EXPECT_EQ(calls, 2);
	failing = true;
	// The very marker that Sum returned must come back, not a new error made from it.
	EXPECT_EQ(InvokeDelegate(returnsNothing, &delegate, nullptr, ValueBlock{nullptr, 0}), failure) << "a failed call does not read as success";
	failing = false;
	EXPECT_NE(InvokeDelegate(Type("tarvo.Int32"), &delegate, &result, ValueBlock{nullptr, 0}), nullptr) << "not a delegate type";
}

TEST_F(DelegateTypesTest, DelegateValuesBoxTheirCallable)
{
	const DataType* type = DelegateOf("void", {})._type;
	// Taken after the type is made, so that only the boxes of delegate values change the count.
	const Int live = _allocator.GetLiveBlockCount();
	{
		auto counter = std::make_shared<int>(0);
		DelegateBase callable;
		// The captured shared pointer shows through its use count how many copies of the callable
		// exist: 2 is the local one and the boxed one.
		callable.EmplaceCallable([counter] { ++*counter; });
		Result<DelegateBase> value{};
		CreateDelegateValue(value, type, std::move(callable));
		ASSERT_EQ(value._error, nullptr);
		EXPECT_EQ(value._value._payload[0], &adapter);
		EXPECT_EQ(_allocator.GetLiveBlockCount(), live + 1) << "one box";
		EXPECT_EQ(counter.use_count(), 2);
		// A copy made by hand: the storage words are copied first, then the manager is asked to
		// give the clone a box of its own. The manager is entered in the clone only after that
		// succeeded; the failing case below leaves this step out.
		DelegateBase clone;
		for (Int i = 0; i < DelegateBase::STORAGE_WORDS; ++i)
			clone._storage[i] = value._value._storage[i];
		EXPECT_EQ(value._value._manager(&clone, &value._value, DelegateBase::OPERATION::COPY), 72u);
		clone._manager = value._value._manager;
		EXPECT_EQ(_allocator.GetLiveBlockCount(), live + 2);
		EXPECT_EQ(counter.use_count(), 3);
	}
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live) << "clone and value went with their boxes";

	// A callable that cannot be copied: the clone fails and leaves nothing.
	DelegateBase callable;
	// Capturing a unique pointer makes the lambda movable but not copyable, so it can be boxed but
	// the COPY operation answers 0.
	callable.EmplaceCallable([owned = std::make_unique<int>(1)] { return *owned; });
	Result<DelegateBase> value{};
	CreateDelegateValue(value, type, std::move(callable));
	ASSERT_EQ(value._error, nullptr);
	DelegateBase clone;
	EXPECT_EQ(value._value._manager(&clone, &value._value, DelegateBase::OPERATION::COPY), 0u);
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live + 1);
	// Ended by hand, so the count can be checked before the variable leaves its scope.
	value._value.Destroy();
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live);
}

class FunctionTypesTest : public FunctionTypesFixture
{
};

TEST_F(FunctionTypesTest, SignaturesNameParametersThenResults)
{
	Bind();
	// Names and types run in parallel with the results first, while the printed name puts the
	// parameters first: r is entry 0 but comes last in the text.
	const Id names[3] = {Id("r"), Id("a"), Id("b")};
	const DataType* types[3] = {Type("tarvo.Int32"), Type("tarvo.Int32"), Type("tarvo.Float64")};
	const DataTypeResult function = GetFunctionType(3, 1, names, types);
	ASSERT_EQ(function._error, nullptr);
	EXPECT_STREQ(function._type->GetId().GetCString(), "(tarvo.Int32 a,tarvo.Float64 b)->(tarvo.Int32 r)");
	// The first constant equals the flags a STRONG_REFERENCE type has in the derived type tests; a
	// function type adds bit 32 to them.
	EXPECT_EQ(function._type->_flags, 0x04e0000000200000u | 0x100000000u);
	EXPECT_EQ(function._type->_underlying, &_strong);
	EXPECT_EQ(function._type->_size, 8);
	EXPECT_EQ(GetFunctionType(3, 1, names, types)._type, function._type);
	const Id swapped[3] = {Id("r"), Id("b"), Id("a")};
	EXPECT_NE(GetFunctionType(3, 1, swapped, types)._type, function._type);
	// With a result count of 2 the entries r and a are both results, which makes another signature
	// from the same arrays.
	EXPECT_NE(GetFunctionType(3, 2, names, types)._type, function._type);
	const Id unnamed[1] = {Id()};
	EXPECT_STREQ(GetFunctionType(1, 1, unnamed, types)._type->GetId().GetCString(), "()->(tarvo.Int32 )");
	// The four are the first request, the swapped names, the two results and the unnamed result;
	// the repeated request added none.
	EXPECT_EQ(GetTypeCache(TYPECACHE::FUNCTION).GetCount(), 4);

	// A description names the function with the result first (fixed records:
	// no registry here).
	ParsedDataType parsed{};
	const char* text = "(tarvo.DataType a)->(std::nullptr_t r)";
	ParseDataType(parsed, ValueBlock{text, Int(strlen(text))});
	ASSERT_NE(parsed._type, nullptr);
	EXPECT_STREQ(parsed._type->GetId().GetCString(), text);
	EXPECT_EQ(parsed._end, Int(strlen(text)));
	const Id resultFirst[2] = {Id("r"), Id("a")};
	const DataType* resultTypes[2] = {Type("std::nullptr_t"), Type("tarvo.DataType")};
	EXPECT_EQ(GetFunctionType(2, 1, resultFirst, resultTypes)._type, parsed._type);
}

TEST_F(FunctionTypesTest, EachFailedAllocationLeavesNothing)
{
	Bind();
	const Id names[3] = {Id("r"), Id("a"), Id("b")};
	const DataType* types[3] = {Type("tarvo.Int32"), Type("tarvo.Id"), Type("tarvo.Float64")};
	ExpectEachRefusedAllocationLeavesNothing(TYPECACHE::FUNCTION, [&] { return GetFunctionType(3, 1, names, types); });
}

TEST_F(FunctionTypesTest, BadRequestsAndAMissingBaseAreRefused)
{
	const Id names[2] = {Id("r"), Id("a")};
	const DataType* types[2] = {Type("tarvo.Int32"), nullptr};
	made.clear();
	// One result type and no results is a valid request, so the missing base is the only reason
	// left to refuse it.
	EXPECT_EQ(GetFunctionType(1, 0, names, types)._type, nullptr);
	EXPECT_EQ(made.back()._kind, TEXTERROR::NULLPTR) << "no base while the interface is not bound";
	Bind();
	EXPECT_EQ(GetFunctionType(1, 2, names, types)._type, nullptr);
	EXPECT_EQ(made.back()._message, "Illegal argument: Condition resultCount >= 0 && resultCount <= count not fulfilled. ");
	// A count of 2 takes in the null second type, which the two requests before did not reach.
	EXPECT_EQ(GetFunctionType(2, 1, names, types)._type, nullptr);
	EXPECT_EQ(made.back()._message, "Illegal argument: Condition types[i] not fulfilled. ");
	EXPECT_EQ(GetTypeCache(TYPECACHE::FUNCTION).GetCount(), 0);
}

} // namespace
} // namespace tarvo::testing
