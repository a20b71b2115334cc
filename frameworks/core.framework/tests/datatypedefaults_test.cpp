/*
 * Exercises the default operations a type record uses when its type supplies none, and the box
 * that holds a single value. Absent element operations either print a stop line and return a
 * neutral result, or return an error without printing. Box tests use an 8-byte, a 9-byte and a
 * counted type to show when a value lives in the box and when it gets its own block. Block counts
 * from _system reveal leaks and double frees, and CountedBoxTest adds copies that fail on request.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "datatypetestkit.h"

namespace tarvo
{
namespace
{

using datatypetest::Counted24;
using datatypetest::DataTypeFixture;
using datatypetest::MakeBareRecord;
using datatypetest::MakeTypedRecord;

class DataTypeDefaultsTest : public DataTypeFixture
{
protected:
	DataTypeDefaultsTest() { MakeBareRecord(_bare, "tarvo.T", 24); }

	// The lines printed while body runs.
	static std::vector<std::string> OutputOf(const std::function<void()>& body)
	{
		// Capturing must begin before body runs, and Finish is called before the text is split.
		testkit::StdoutCapture capture;
		body();
		std::vector<std::string> lines;
		std::string text = capture.Finish();
		for (size_t start = 0; start < text.size();)
		{
			size_t end = text.find('\n', start);
			// Text without a final newline still yields its last line. A final newline adds no
			// empty one, because start then equals the size and the loop ends: "a\nb\n" gives a
			// and b.
			if (end == std::string::npos)
				end = text.size();
			lines.push_back(text.substr(start, end - start));
			start = end + 1;
		}
		return lines;
	}

	static std::string StopLine(const char* function, const char* type)
	{
		// Covers the line only up to the full stop. The source location printed after it varies,
		// so callers compare this as a prefix.
		return std::string("CRITICAL: Stop: Function ") + function + " not implemented by " + type + ".";
	}

	DataType _bare;
	// Room for two values of the 24-byte type, so that _values + 24 can serve as a separate
	// source.
	alignas(8) char _values[48] = {};
};

struct StopCase
{
	const char* _name;
	std::function<void(const DataType*, void*)> _call;
	// The functions named in the printed stops, in order. One call can produce several.
	std::vector<const char*> _stops;
};

TEST_F(DataTypeDefaultsTest, MissingElementOperationsReportTheirStopAndGiveNeutralResults)
{
	// The default MoveFrom is made of Destruct and MoveConstruct, so it reports those two names
	// and never its own. Compare returns -2 here, which a caller can tell from -1, 0 and 1.
	const std::vector<StopCase> cases = {
		{"Construct", [](const DataType* t, void* v) { t->_operations.Construct(t, v, 1); }, {"Construct"}},
		{"Destruct", [](const DataType* t, void* v) { t->_operations.Destruct(t, v, 1); }, {"Destruct"}},
		{"MoveConstruct", [](const DataType* t, void* v) { t->_operations.MoveConstruct(t, v, v, 1); }, {"MoveConstruct"}},
		{"MoveFrom", [](const DataType* t, void* v) { t->_operations.MoveFrom(t, v, v, 1); }, {"Destruct", "MoveConstruct"}},
		{"AddReference", [](const DataType* t, void* v) { t->_operations.AddReference(t, v); }, {"AddReference"}},
		{"RemoveReference", [](const DataType* t, void* v) { t->_operations.RemoveReference(t, v); }, {"RemoveReference"}},
		{"IsEqual", [](const DataType* t, void* v) { EXPECT_FALSE(t->_operations.IsEqual(t, v, v, 0)); }, {"IsEqual"}},
		{"Compare", [](const DataType* t, void* v) { EXPECT_EQ(t->_operations.Compare(t, v, v), -2); }, {"Compare"}},
		{"GetHashCode", [](const DataType* t, void* v) { EXPECT_EQ(t->_operations.GetHashCode(t, v), 0u); }, {"GetHashCode"}},
	};
	for (const StopCase& c : cases)
	{
		SCOPED_TRACE(c._name);
		const std::vector<std::string> lines = OutputOf([&] { c._call(&_bare, _values); });
		// Must be fatal, since the loop below indexes _stops by the number of lines.
		ASSERT_EQ(lines.size(), c._stops.size());
		for (size_t i = 0; i < lines.size(); ++i)
		{
			EXPECT_EQ(lines[i].rfind(StopLine(c._stops[i], "tarvo.T"), 0), 0u) << lines[i];
			EXPECT_NE(lines[i].find(" [datatypedefaults.cpp("), std::string::npos) << lines[i];
		}
	}
	// Stops go to the output only; no error object is created for them.
	EXPECT_TRUE(_recorder._errors.empty());
}

TEST_F(DataTypeDefaultsTest, StopOfANullTypeNamesNullptr)
{
	// The operation is taken from _bare but receives a null type, so the message has to cope
	// without an id to print.
	const std::vector<std::string> lines = OutputOf([&] { _bare._operations.Construct(nullptr, _values, 1); });
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].rfind(StopLine("Construct", "nullptr"), 0), 0u) << lines[0];
}

TEST_F(DataTypeDefaultsTest, MissingCopyDescribeAndParseGiveNotImplementedErrorsSilently)
{
	struct ErrorCase
	{
		const char* _function;
		std::function<ErrorMarker()> _call;
	};
	const std::vector<ErrorCase> cases = {
		{"CopyFrom", [&] { return _bare._operations.CopyFrom(&_bare, _values, _values + 24, 1); }},
		{"DescribeIO", [&] { return CallTypeDescribeIO(&_bare, nullptr); }},
		{"ParseResourceTag", [&] { return _bare._operations.ParseResourceTag(&_bare, nullptr); }},
	};
	for (const ErrorCase& c : cases)
	{
		SCOPED_TRACE(c._function);
		ErrorMarker error = nullptr;
		// Unlike the stops above, these three failures reach the caller only through the returned
		// error, so nothing may be printed.
		EXPECT_TRUE(OutputOf([&] { error = c._call(); }).empty());
		EXPECT_NE(error, nullptr);
		EXPECT_EQ(_recorder.LastError()._kind, TEXTERROR::FUNCTION_NOT_IMPLEMENTED);
		EXPECT_EQ(_recorder.LastError()._message, std::string("Function ") + c._function + " not implemented by tarvo.T.");
	}
}

TEST_F(DataTypeDefaultsTest, ToStringWritesIdAndAddress)
{
	String* out = nullptr;
	// The address is made up and only printed, not read. 0x12ab comes out as sixteen upper-case
	// hexadecimal digits with leading zeros.
	CallTypeToString(out, &_bare, reinterpret_cast<const void*>(0x12ab), nullptr);
	ASSERT_EQ(_recorder._texts.size(), 1u);
	EXPECT_EQ(_recorder._texts[0], "tarvo.T(0x00000000000012AB)");
}

TEST_F(DataTypeDefaultsTest, SlotOrderFollowsTheRecord)
{
	// The record's layout is fixed by position, so inserting or reordering an operation breaks
	// these offsets even where the code still compiles.
	EXPECT_EQ(offsetof(DataTypeOperations, Construct), 0u);
	EXPECT_EQ(offsetof(DataTypeOperations, CopyFrom), 4 * sizeof(void*));
	EXPECT_EQ(offsetof(DataTypeOperations, ToString), 7 * sizeof(void*));
	EXPECT_EQ(offsetof(DataTypeOperations, GetHashCode), 10 * sizeof(void*));
	EXPECT_EQ(offsetof(DataTypeOperations, Create), 12 * sizeof(void*));
	EXPECT_EQ(offsetof(DataTypeOperations, BoxConstruct), 14 * sizeof(void*));
	EXPECT_EQ(offsetof(DataTypeOperations, BoxGetPointer), 20 * sizeof(void*));
	EXPECT_EQ(offsetof(DataTypeOperations, BoxIsEqual), 21 * sizeof(void*));
	// The start of _derived cancels out on both sides, which leaves the check that RESULT has
	// index 11.
	EXPECT_EQ(offsetof(DataType, _derived) + sizeof(void*) * Int(DERIVEDTYPE::RESULT), offsetof(DataType, _derived) + 11 * sizeof(void*));
}

TEST_F(DataTypeDefaultsTest, OwnOperationsAreKeptAndOnlyEmptySlotsFilled)
{
	DataType type;
	// Set before the defaults are installed, so a result of 7 proves that an occupied slot is not
	// overwritten.
	type._operations.Compare = [](const DataType*, const void*, const void*) -> Int32 { return 7; };
	type.InstallDefaultOperations();
	EXPECT_EQ(type._operations.Compare(&type, nullptr, nullptr), 7);
	// Reads the operations as a plain array of pointers. BoxIsEqual sits at index 21, which gives
	// the 22 slots checked below.
	const void* const* slots = reinterpret_cast<const void* const*>(&type._operations);
	for (Int i = 0; i < 22; ++i)
		EXPECT_NE(slots[i], nullptr) << i;
}

// A value of 9 bytes: one past what the box holds in place.
struct Bytes9
{
	char _bytes[9] = {};
	friend bool operator==(const Bytes9& a, const Bytes9& b) { return memcmp(a._bytes, b._bytes, 9) == 0; }
	operator UInt() const { return UInt(_bytes[0]); }
};

TEST_F(DataTypeDefaultsTest, EightBytesStayInTheBoxNineAllocateOneBlockPerValue)
{
	DataType int64Type;
	MakeTypedRecord<Int>(int64Type, "tarvo.Int64");
	ValueBox box = nullptr;
	EXPECT_EQ(int64Type._operations.BoxConstruct(&int64Type, &box), nullptr);
	// Eight bytes fit into the box, so the value's address is the address of the box variable and
	// no allocation is counted.
	EXPECT_EQ(int64Type._operations.BoxGetPointer(&int64Type, &box), static_cast<void*>(&box));
	EXPECT_EQ(_system.GetAllocationCount(), 0);
	int64Type._operations.BoxDestruct(&int64Type, &box);

	DataType bytesType;
	MakeTypedRecord<Bytes9>(bytesType, "test.Bytes9");
	ValueBox a = nullptr;
	ValueBox b = nullptr;
	EXPECT_EQ(bytesType._operations.BoxConstruct(&bytesType, &a), nullptr);
	EXPECT_EQ(bytesType._operations.BoxCopyConstruct(&bytesType, &b, &a), nullptr);
	// One block for the constructed value and one for its copy. The copy must not share the block,
	// or destroying both boxes would free it twice.
	EXPECT_EQ(_system.GetAllocationCount(), 2);
	EXPECT_EQ(_system.GetLastLocation(), &dataTypeDefaultsLocation);
	EXPECT_STREQ(_system.GetLastLocation()->_file, "frameworks/core.framework/source/tarvo/datatype");
	// For a value in its own block the box contains the pointer, so the result is a and not &a.
	EXPECT_EQ(bytesType._operations.BoxGetPointer(&bytesType, &a), a);
	EXPECT_TRUE(bytesType._operations.BoxIsEqual(&bytesType, &a, &b, 0));
	bytesType._operations.BoxDestruct(&bytesType, &a);
	bytesType._operations.BoxDestruct(&bytesType, &b);
	EXPECT_EQ(a, nullptr);
	EXPECT_EQ(_system.GetFreeCount(), 2);
}

class CountedBoxTest : public DataTypeDefaultsTest
{
protected:
	CountedBoxTest() { MakeTypedRecord<Counted24>(_counted, "test.Counted24"); }
	// failingValue is static and outlives the test, so it is reset here to keep a failure from
	// leaking into the next one.
	~CountedBoxTest() override { Counted24::failingValue = -1; }

	ValueBox NewBox(Int value)
	{
		// Counted24 is larger than the box, so after construction the box itself is the pointer to
		// the value, and the assignment below can write through it.
		ValueBox box = nullptr;
		EXPECT_EQ(_counted._operations.BoxConstruct(&_counted, &box), nullptr);
		*static_cast<Counted24*>(box) = Counted24(value);
		return box;
	}

	DataType _counted;
};

TEST_F(CountedBoxTest, FailedCopyConstructFreesTheNewBlockAndLeavesTheBoxNull)
{
	ValueBox src = NewBox(5);
	const Int live = _system.GetLiveBlockCount();
	// Set only after the source exists. From here on, copying a value of 5 fails.
	Counted24::failingValue = 5;
	// Starts as an invalid pointer, so the null check below shows that the failed call itself
	// cleared the box.
	ValueBox dst = reinterpret_cast<ValueBox>(0x1);
	EXPECT_EQ(_counted._operations.BoxCopyConstruct(&_counted, &dst, &src), &datatypetest::copyFailure);
	EXPECT_EQ(dst, nullptr);
	// The block for the copy was allocated before the copy failed, so an unchanged count proves
	// that it was freed again.
	EXPECT_EQ(_system.GetLiveBlockCount(), live);
	_counted._operations.BoxDestruct(&_counted, &src);
}

TEST_F(CountedBoxTest, AllocationFailuresGiveOutOfMemoryAndLeaveNoBlock)
{
	ValueBox src = NewBox(3);
	// The baseline includes the source box. Each failed call has to return to exactly this count.
	const Int live = _system.GetLiveBlockCount();
	const std::vector<std::pair<const char*, std::function<ErrorMarker()>>> cases = {
		{"Create", [&] { return CallTypeCreate(&_counted)._error; }},
		{"BoxConstruct",
			[&] {
				ValueBox box = nullptr;
				ErrorMarker error = _counted._operations.BoxConstruct(&_counted, &box);
				EXPECT_EQ(box, nullptr);
				return error;
			}},
		{"BoxCopyConstruct",
			[&] {
				ValueBox box = nullptr;
				ErrorMarker error = _counted._operations.BoxCopyConstruct(&_counted, &box, &src);
				EXPECT_EQ(box, nullptr);
				return error;
			}},
	};
	for (const auto& [name, call] : cases)
	{
		SCOPED_TRACE(name);
		// Armed inside the loop, because each case uses up its single failure.
		_system.FailNextAllocations(1);
		EXPECT_NE(call(), nullptr);
		EXPECT_EQ(_recorder.LastError()._kind, TEXTERROR::OUT_OF_MEMORY);
		EXPECT_EQ(_system.GetLiveBlockCount(), live);
	}
	_counted._operations.BoxDestruct(&_counted, &src);
}

TEST_F(CountedBoxTest, CreateAllocatesAtTheDefaultsLocationAndConstructs)
{
	const CreatedValue created = CallTypeCreate(&_counted);
	ASSERT_EQ(created._error, nullptr);
	EXPECT_EQ(_system.GetLastLocation(), &dataTypeDefaultsLocation);
	EXPECT_EQ(static_cast<Counted24*>(created._value)->_block, nullptr);
	// The caller owns the created value and has to destruct it before freeing the block, because
	// Free releases only the memory.
	_counted._operations.Destruct(&_counted, created._value, 1);
	systemMethodTable.Free(created._value);
}

TEST_F(CountedBoxTest, MoveAndCopyOfABoxOntoItselfKeepTheValue)
{
	ValueBox box = NewBox(9);
	void* const block = box;
	// Source and target share one block here. Destroying the target's value first would destroy
	// the source as well, so the operation must leave the box as it is.
	_counted._operations.BoxMoveFrom(&_counted, &box, &box);
	EXPECT_EQ(box, block);
	EXPECT_EQ(_counted._operations.BoxCopyFrom(&_counted, &box, &box), nullptr);
	EXPECT_EQ(static_cast<Counted24*>(box)->_value, 9);
	_counted._operations.BoxDestruct(&_counted, &box);
}

TEST_F(CountedBoxTest, MovesHandTheBlockOverAndClearTheSource)
{
	ValueBox a = NewBox(1);
	ValueBox b = NewBox(2);
	// Remembered to show that the moves pass the block itself from b to a and then to c, without
	// copying the value 2 into another one.
	void* const blockOfB = b;
	_counted._operations.BoxMoveFrom(&_counted, &a, &b);
	EXPECT_EQ(a, blockOfB);
	EXPECT_EQ(b, nullptr);
	ValueBox c = nullptr;
	_counted._operations.BoxMoveConstruct(&_counted, &c, &a);
	EXPECT_EQ(c, blockOfB);
	EXPECT_EQ(a, nullptr);
	EXPECT_EQ(static_cast<Counted24*>(c)->_value, 2);
	// Only c still holds a block; both moves left their source null, so a and b need no
	// destruction.
	_counted._operations.BoxDestruct(&_counted, &c);
}

} // namespace
} // namespace tarvo
