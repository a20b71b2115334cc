// Helper classes of a description: their instances per nesting level, the
// hooks around a value on each side, validation, defaults objects, and what
// happens to instances and objects when memory runs out.
#include <string>
#include <vector>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/documents/dataformat_utility.h"
#include "objectmodel/initializationfixture.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo::initializationtest
{
namespace
{

// Instances are numbered in the order the factory made them.
struct HelperLog
{
	// Serves as both the next number and the count of instances made so far: after three calls of
	// Make the numbers 0, 1 and 2 exist and this is 3.
	static inline Int made = 0;
	static inline Bool refuse = false;
	static inline std::vector<Int> deleted;
	static inline std::vector<std::string> calls;

	// The log is static, so it outlives each test and has to be cleared before counting starts.
	// The base pointer is not touched here; tests that check offsets set it themselves.
	static void Restart()
	{
		made = 0;
		refuse = false;
		deleted.clear();
		calls.clear();
	}

	// A refused call returns before the counter moves, so the numbering has no gap after a
	// failure.
	static void* Make() { return refuse ? nullptr : new Int(made++); }
	static void Delete(void* instance)
	{
		// The number has to be read before the instance is freed on the next line.
		deleted.push_back(*static_cast<Int*>(instance));
		delete static_cast<Int*>(instance);
	}

	// Unknown codes come out as plain numbers, so an unexpected hook call shows up readably in a
	// failed comparison.
	static std::string Code(UInt code)
	{
		switch (code)
		{
		case HELPERCODE::INIT:
			return "init";
		case HELPERCODE::FINISH:
			return "fina";
		case HELPERCODE::VALIDATE:
			return "vali";
		default:
			return std::to_string(code);
		}
	}

	static ErrorMarker Read(void* object, void* instance, UInt code)
	{
		// The object address is logged as a distance from base, which keeps the text independent
		// of where the test object lies. With base at _value and a base offset of 16, INIT on
		// instance 0 gives "read init 0 @16".
		calls.push_back("read " + Code(code) + " " + std::to_string(*static_cast<Int*>(instance)) + " @" +
			std::to_string(static_cast<char*>(object) - static_cast<char*>(base)));
		return nullptr;
	}
	static ErrorMarker Write(void* object, void* instance, UInt code)
	{
		calls.push_back("write " + Code(code) + " " + std::to_string(*static_cast<Int*>(instance)) + " @" +
			std::to_string(static_cast<char*>(object) - static_cast<char*>(base)));
		return nullptr;
	}

	// Must point at the start of the object under test before a logging hook runs, since both
	// hooks subtract it.
	static inline void* base = nullptr;
};

class HelperRecordTest : public InitializationFixture
{
protected:
	HelperRecordTest() { HelperLog::Restart(); }

	static std::string Calls()
	{
		// Each call is followed by "; ", including the last, so expected texts must end with it
		// too.
		std::string text;
		for (const std::string& call : HelperLog::calls)
			text += call + "; ";
		return text;
	}

	char _value[64] = {};
};

TEST_F(HelperRecordTest, PreparingMakesInstanceZeroAndBecomesTheCurrentHelper)
{
	MemberDescription description;
	description.BeginDescribe(true, 24);
	ASSERT_EQ(description.PrepareHelperClass(&HelperLog::Make, &HelperLog::Delete, &HelperLog::Read, &HelperLog::Write, 0x1F), nullptr);
	EXPECT_EQ(HelperLog::made, 1) << "the factory runs at once";
	HelperRecord* record = description._currentHelper;
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(record, description._helpers.At(0));
	EXPECT_EQ(record->_instances.GetCount(), 1);
	// Level -1 means no value is open. GetInstance therefore gives null although instance 0
	// already exists.
	EXPECT_EQ(record->_level, -1);
	EXPECT_EQ(record->GetInstance(), nullptr);
	EXPECT_EQ(record->_readHook, &HelperLog::Read);
	EXPECT_EQ(record->_writeHook, &HelperLog::Write);
	EXPECT_EQ(record->_flags, 0x1Fu);
	EXPECT_EQ(record->_baseOffset, 24);

	// From here the factory returns null. The call must fail without adding a record or replacing
	// the current helper.
	HelperLog::refuse = true;
	const ErrorMarker error = description.PrepareHelperClass(&HelperLog::Make, &HelperLog::Delete, nullptr, nullptr, 0);
	ASSERT_NE(error, nullptr);
	EXPECT_EQ(Recorded(error)->_kind, KERNELERROR::OUT_OF_MEMORY);
	EXPECT_EQ(description._currentHelper, record);
	EXPECT_EQ(description._helpers.GetCount(), 1);
}

TEST_F(HelperRecordTest, NestedValuesGetInstancesPerLevelAndKeepThem)
{
	{
		MemberDescription description;
		description.BeginDescribe(false, 0);
		ASSERT_EQ(description.PrepareHelperClass(&HelperLog::Make, &HelperLog::Delete, nullptr, nullptr, 0), nullptr);
		HelperRecord& record = *description._currentHelper;
		// T holding a T holding a T.
		for (Int level = 0; level < 3; ++level)
		{
			// The same address is passed at each depth, so only the level picks the instance.
			// Level 0 takes the one made during preparation; levels 1 and 2 make new ones.
			ASSERT_EQ(description.OpenValue(_value, false), nullptr);
			EXPECT_EQ(*static_cast<Int*>(record.GetInstance()), level);
		}
		for (Int level = 0; level < 3; ++level)
			ASSERT_EQ(description.CloseValue(_value, false), nullptr);
		EXPECT_EQ(record._level, -1);
		EXPECT_EQ(HelperLog::made, 3);
		// The three earlier values were opened for writing and this one is for reading: both
		// directions share one set of instances.
		ASSERT_EQ(description.OpenValue(_value, true), nullptr);
		EXPECT_EQ(*static_cast<Int*>(record.GetInstance()), 0) << "a later value uses instance 0";
		ASSERT_EQ(description.CloseValue(_value, true), nullptr);
		EXPECT_EQ(HelperLog::made, 3) << "no further instance";

		// All levels are closed, so one more leave would go below -1. It is reported as an error
		// and frees nothing.
		const ErrorMarker error = record.LeaveHelperLevel();
		ASSERT_NE(error, nullptr);
		EXPECT_EQ(Message(error), "MemoryHelper levels not matching");
		EXPECT_EQ(Recorded(error)->_kind, KERNELERROR::ILLEGAL_STATE);
		EXPECT_TRUE(HelperLog::deleted.empty());
	}
	// The inner scope has ended the description, and only that hands the instances to their
	// deleter, lowest level first.
	EXPECT_EQ(HelperLog::deleted, (std::vector<Int>{0, 1, 2}));
}

TEST_F(HelperRecordTest, EachSideCallsItsHookOnItsFlagsAndReadersNoteValidation)
{
	HelperLog::base = _value;
	struct Row
	{
		UInt32 _flags;
		Bool _reading;
		const char* _calls;
		Bool _validate;
	};
	// The second row shows that write flags are ignored while reading, and the fifth that the
	// validation flag has no effect while writing. In the fourth, closing the value runs no hook
	// but sets the validate result.
	const Row rows[] = {
		{HELPERFLAGS::INIT_BEFORE_WRITE | HELPERFLAGS::FINISH_AFTER_WRITE, false, "write init 0 @16; write fina 0 @16; ", false},
		{HELPERFLAGS::INIT_BEFORE_WRITE | HELPERFLAGS::FINISH_AFTER_WRITE, true, "", false},
		{HELPERFLAGS::INIT_BEFORE_READ | HELPERFLAGS::FINISH_AFTER_READ, true, "read init 0 @16; read fina 0 @16; ", false},
		{HELPERFLAGS::INIT_BEFORE_READ | HELPERFLAGS::VALIDATE_AFTER_DOCUMENT, true, "read init 0 @16; ", true},
		{HELPERFLAGS::VALIDATE_AFTER_DOCUMENT, false, "", false},
		{0, true, "", false},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row._flags);
		// Restarting per row brings the instance number back to 0, which the expected texts rely
		// on.
		HelperLog::Restart();
		MemberDescription description;
		description.BeginDescribe(true, 16);
		ASSERT_EQ(description.PrepareHelperClass(&HelperLog::Make, &HelperLog::Delete, &HelperLog::Read, &HelperLog::Write, row._flags), nullptr);
		Bool validate = false;
		ASSERT_EQ(description.OpenValue(_value, row._reading), nullptr);
		ASSERT_EQ(description.CloseValue(_value, row._reading, &validate), nullptr);
		EXPECT_EQ(Calls(), row._calls);
		EXPECT_EQ(validate, row._validate);
		EXPECT_EQ(description._currentHelper->_level, -1) << "the level moves with every value";
	}
}

TEST_F(HelperRecordTest, ValidationAfterTheDocumentGetsInstanceZero)
{
	HelperLog::base = _value;
	MemberDescription description;
	description.BeginDescribe(true, 8);
	ASSERT_EQ(description.PrepareHelperClass(&HelperLog::Make, &HelperLog::Delete, &HelperLog::Read, nullptr,
				  HELPERFLAGS::VALIDATE_AFTER_DOCUMENT),
		nullptr);
	// This second helper has the same read hook but no validation flag, so its instance 1 must not
	// appear in the log.
	ASSERT_EQ(description.PrepareHelperClass(&HelperLog::Make, &HelperLog::Delete, &HelperLog::Read, nullptr, 0), nullptr);
	ASSERT_EQ(description.OpenValue(_value, true), nullptr);
	ASSERT_EQ(description.OpenValue(_value, true), nullptr);
	ASSERT_EQ(description.CloseValue(_value, true), nullptr);
	ASSERT_EQ(description.CloseValue(_value, true), nullptr);
	// Both nested values are closed by now, so no level is open. The hook still gets instance 0,
	// not the one made for the deeper level.
	ASSERT_EQ(description.ValidateValue(_value), nullptr);
	EXPECT_EQ(Calls(), "read vali 0 @8; ");
}

TEST_F(HelperRecordTest, AHookErrorEndsTheValueAtOnce)
{
	// Static, so the captureless lambda can return its address and still convert to a plain
	// function pointer. The address itself is the error, and it is non-null although the pointer
	// stored there is null.
	static ErrorInterface* failure = nullptr;
	MemberDescription description;
	description.BeginDescribe(false, 0);
	ASSERT_EQ(description.PrepareHelperClass(&HelperLog::Make, &HelperLog::Delete, nullptr,
				  +[](void*, void*, UInt) -> ErrorMarker { return &failure; }, HELPERFLAGS::INIT_BEFORE_WRITE),
		nullptr);
	ASSERT_EQ(description.PrepareHelperClass(&HelperLog::Make, &HelperLog::Delete, nullptr, nullptr, 0), nullptr);
	EXPECT_EQ(description.OpenValue(_value, false), &failure);
	// The failed open is not rolled back: the first record stays entered at level 0.
	EXPECT_EQ(description._helpers.At(0)->_level, 0);
	EXPECT_EQ(description._helpers.At(1)->_level, -1) << "the later record was not entered";
}

TEST_F(HelperRecordTest, NoRoomGivesTheNewInstanceOrObjectToItsDeleter)
{
	// Declared outside the inner scope so that it is still in place when the description releases
	// its memory, and can then count what is left.
	testkit::TestSystemMethodTable memory;
	{
		MemberDescription description;
		memory.FailNextAllocations(1);
		const ErrorMarker error = description.PrepareHelperClass(&HelperLog::Make, &HelperLog::Delete, nullptr, nullptr, 0);
		ASSERT_NE(error, nullptr);
		EXPECT_EQ(Recorded(error)->_kind, KERNELERROR::OUT_OF_MEMORY);
		// The factory had already made instance 0 when the forced failure struck, so the
		// description had to give it back.
		EXPECT_EQ(HelperLog::deleted, (std::vector<Int>{0}));
		EXPECT_EQ(description._currentHelper, nullptr);

		ASSERT_EQ(description.PrepareHelperClass(&HelperLog::Make, &HelperLog::Delete, nullptr, nullptr, 0), nullptr);
		HelperRecord& record = *description._currentHelper;
		// Levels until the instance list is full; the next one needs room.
		while (record._instances.GetCount() < record._instances.GetCapacity())
			ASSERT_EQ(record.EnterHelperLevel(), nullptr);
		memory.FailNextAllocations(1);
		const ErrorMarker deeper = record.EnterHelperLevel();
		ASSERT_NE(deeper, nullptr);
		EXPECT_EQ(Recorded(deeper)->_kind, KERNELERROR::OUT_OF_MEMORY);
		// The newest instance has number made - 1. If the list were full with instances 1 to 4,
		// the refused one would be 5 and made would be 6.
		EXPECT_EQ(HelperLog::deleted, (std::vector<Int>{0, HelperLog::made - 1}));

		memory.FailNextAllocations(1);
		const ErrorMarker defaults = description.RegisterDefaults(&HelperLog::Make, &HelperLog::Delete);
		ASSERT_NE(defaults, nullptr);
		EXPECT_EQ(Recorded(defaults)->_kind, KERNELERROR::OUT_OF_MEMORY);
		EXPECT_EQ(HelperLog::deleted.back(), HelperLog::made - 1);
		EXPECT_EQ(description._currentDefaults, nullptr);

		memory.FailNextAllocations(1);
		// Even with the IF flag, a member that could not be stored must leave the condition depth
		// and the member list as they were.
		const ErrorMarker member = description.DescribeElement("a", GetBuiltinDataType(BUILTIN_INT32_INDEX), 0, nullptr, DESCRIBEFLAGS::IF, 1, 1);
		ASSERT_NE(member, nullptr);
		EXPECT_EQ(Recorded(member)->_kind, KERNELERROR::OUT_OF_MEMORY);
		EXPECT_EQ(description._conditionDepth, 0);
		EXPECT_EQ(description._members.GetCount(), 0);
	}
	EXPECT_EQ(Int(HelperLog::deleted.size()), HelperLog::made) << "the kept instances went with the description";
	EXPECT_EQ(memory.GetLiveBlockCount(), 0);
}

TEST_F(HelperRecordTest, RegisteredDefaultsAreComparedAtTheirOwnOffset)
{
	struct Part
	{
		Int32 _number;
		void* _weak[2];
	};
	static Bool freed = false;
	// The initializer of a static runs only once, so a repeated run of the test needs this reset.
	freed = false;
	{
		MemberDescription description;
		description.BeginDescribe(true, 32);
		ASSERT_EQ(description.RegisterDefaults(+[]() -> void* { return new Part{7, {nullptr, nullptr}}; },
					  +[](void* p) {
						  freed = true;
						  delete static_cast<Part*>(p);
					  }),
			nullptr);
		EXPECT_EQ(description._currentDefaults->_baseOffset, 32);
		const DataType* int32 = GetBuiltinDataType(BUILTIN_INT32_INDEX);
		// Member offsets count from the start of Part, while IsDefaultValue receives the whole
		// object. The base offset bridges the two: _number is read at object + 32 and compared
		// with offset 0 of the defaults object.
		ASSERT_EQ(description.DescribeElement("number", int32, Int(offsetof(Part, _number)), nullptr, 0, 0, 0), nullptr);
		ASSERT_EQ(description.DescribeElement("weak", int32, Int(offsetof(Part, _weak)), nullptr, DESCRIBEFLAGS::WEAK_REFERENCE, 0, 0), nullptr);
		// Zero filling leaves both _weak pointers null, as in the defaults object; only _number
		// has to be set to match.
		alignas(8) char object[32 + sizeof(Part)] = {};
		Part& part = *reinterpret_cast<Part*>(object + 32);
		part._number = 7;
		EXPECT_TRUE(MemberDescription::IsDefaultValue(description._members[0], object));
		EXPECT_TRUE(MemberDescription::IsDefaultValue(description._members[1], object));
		part._number = 8;
		// Only the second word changes. A comparison that looked at the first word alone would
		// still report the default.
		part._weak[1] = object;
		EXPECT_FALSE(MemberDescription::IsDefaultValue(description._members[0], object));
		EXPECT_FALSE(MemberDescription::IsDefaultValue(description._members[1], object)) << "both pointer words count";
		// The defaults object has to live as long as the description, because each comparison
		// reads it.
		EXPECT_FALSE(freed);
	}
	EXPECT_TRUE(freed);
}

} // namespace
} // namespace tarvo::initializationtest
