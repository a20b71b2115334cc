// The member description every serializer fills from a DescribeIO: its
// checks, duplicate rules, defaults rule, offsets and condition walks.
#include <string>
#include <vector>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/documents/dataformat_utility.h"
#include "implementation/strings/xstring_valuetypes.h"
#include "objectmodel/initializationfixture.h"

namespace tarvo::initializationtest
{
namespace
{

// Looks up builtin data types by id for the tests, which drive a MemberDescription through its
// life: BeginDescribe sets the duplicate mode and base offset, DescribeElement adds one member at
// a time, and EndDescribe checks that the conditions are balanced. The later tests read the
// finished member list the way a writer does, using GetConditionValue to get an IF member's value
// and SkipConditionalElements to jump over branches not taken. The last two tests leave single
// descriptions behind: one covers the map that holds descriptions, the other the guard that limits
// nesting depth.
const DataType* Builtin(const char* id)
{
	for (Int i = 0; i < BUILTIN_TYPE_COUNT; ++i)
		if (GetBuiltinDataType(i)->GetId() == Id(id))
			return GetBuiltinDataType(i);
	// An unknown id marks the running test as failed but does not stop it, so the caller goes on
	// with a null type.
	ADD_FAILURE() << id;
	return nullptr;
}

// Any non-null access function.
const Int accessDummy = 0;
const void* const ACCESS = &accessDummy;

// Arguments of one DescribeElement call, kept as an aggregate so that tables can list them in
// braces. The field order differs from the call: flags come third here and the offset last, so
// rows that don't care about the offset can leave it out.
struct Element
{
	const Char* _name;
	const DataType* _type;
	UInt32 _flags = 0;
	const void* _access = nullptr;
	UInt _mask = 0;
	UInt _value = 0;
	Int _offset = 0;
};

class MemberDescriptionTest : public InitializationFixture
{
protected:
	// Describes the elements in order; the first error ends it.
	static ErrorMarker Describe(MemberDescription& description, const std::vector<Element>& elements)
	{
		// A non-null marker is an error. Elements before the failing one stay in the description,
		// which lets the tests count what was kept.
		for (const Element& e : elements)
			if (ErrorMarker error = description.DescribeElement(e._name, e._type, e._offset, e._access, e._flags, e._mask, e._value))
				return error;
		return nullptr;
	}

	// Lists the members in stored order with a space after each name, the last one included. END
	// and ELSE entries have a null name and show as "-", since a std::string must not be built
	// from null.
	static std::string Names(const MemberDescription& description)
	{
		std::string names;
		for (const MemberEntry& entry : description._members)
			names += std::string(entry._name ? entry._name : "-") + " ";
		return names;
	}

	// Member initialisers run after the base fixture's constructor, so the lookup happens once
	// that constructor has finished.
	const DataType* _int32 = Builtin("tarvo.Int32");
	const DataType* _uint32 = Builtin("tarvo.UInt32");
};

// The hash multiplies by 31 and adds the next byte: "Aa" gives 65 * 31 + 97 = 2112 and "BB" gives
// 66 * 31 + 66 = 2112. That pair is reused below wherever two different names must collide. A byte
// of 0xFF has to count as 255, not as -1 from a signed char.
TEST_F(MemberDescriptionTest, NameHashIsTheIdHashOfTheUnsignedBytes)
{
	EXPECT_EQ(GetMemberNameHash("a"), 97u);
	EXPECT_EQ(GetMemberNameHash(nullptr), 0u);
	EXPECT_EQ(GetMemberNameHash(""), 0u);
	EXPECT_EQ(GetMemberNameHash("Aa"), 2112u);
	EXPECT_EQ(GetMemberNameHash("BB"), 2112u);
	EXPECT_EQ(GetMemberNameHash("\xFF"), 255u);
}

TEST_F(MemberDescriptionTest, MemberTypesGetTheirRawSizeAndSpecialFlag)
{
	// The raw size is the byte width of plain number, character and Bool types and 0 for the
	// others. A size of 0 does not imply the special flag: TimeValue and Data have neither.
	struct Row
	{
		const DataType* _type;
		Int _rawSize;
		Bool _special;
	};
	const Row rows[] = {
		{Builtin("tarvo.Bool"), 1, false},
		{Builtin("tarvo.Char"), 1, false},
		{Builtin("tarvo.UChar"), 1, false},
		{Builtin("tarvo.Int16"), 2, false},
		{Builtin("tarvo.UInt16"), 2, false},
		{Builtin("tarvo.Utf16Char"), 2, false},
		{Builtin("tarvo.Int32"), 4, false},
		{Builtin("tarvo.UInt32"), 4, false},
		{Builtin("tarvo.Float32"), 4, false},
		{Builtin("tarvo.Utf32Char"), 4, false},
		{Builtin("tarvo.Int64"), 8, false},
		{Builtin("tarvo.UInt64"), 8, false},
		{Builtin("tarvo.Float64"), 8, false},
		{Builtin("tarvo.Int"), 8, false},
		{Builtin("tarvo.UInt"), 8, false},
		{Builtin("tarvo.Float"), 8, false},
		{Builtin("tarvo.TimeValue"), 0, false},
		{Builtin("tarvo.Data"), 0, false},
		{Builtin("tarvo.IDENT_VOID"), 0, true},
		{Builtin("tarvo.Id"), 0, true},
		{Builtin("tarvo.InternedId"), 0, true},
		{GetStringDataType(), 0, true},
		{GetCStringDataType(), 0, true},
		{GetFixedDataType(FIXEDTYPE::DATATYPE), 0, true},
	};
	for (const Row& row : rows)
	{
		MemberEntry entry{};
		SetMemberDataType(entry, row._type);
		EXPECT_EQ(entry._type, row._type);
		EXPECT_EQ(entry._rawSize, row._rawSize) << row._type->GetId().GetCString();
		EXPECT_EQ(entry._isSpecialType, row._special) << row._type->GetId().GetCString();
		// Setting a null type on the same entry must clear the size and the flag too, or values of
		// the earlier type would survive in a reused entry.
		SetMemberDataType(entry, nullptr);
		EXPECT_EQ(entry._type, nullptr);
		EXPECT_EQ(entry._rawSize, 0);
		EXPECT_FALSE(entry._isSpecialType);
	}
}

// When an element breaks several rules, the first check decides the message: a weak String that
// also asks for a missing helper reports the helper. The table also shows which elements are
// accepted, such as an ARRAY without an access function, where SET and MAP need one.
TEST_F(MemberDescriptionTest, EachCheckRefusesWithItsMessageInOrder)
{
	using F = DESCRIBEFLAGS;
	const DataType* string = GetStringDataType();
	// An open IF put before the element, so that a malformed ELSE or END reaches its own check
	// instead of failing with "If statement missing".
	const Element ifX{"x", _uint32, F::IF, nullptr, 0xFF, 1};
	struct Row
	{
		const char* _what;
		std::vector<Element> _before;
		Element _element;
		// Empty: accepted.
		std::string _message;
		// Members held after the call, which tells whether a refusal comes before or after the
		// member is stored. A second "a" is refused before storing, so the count stays 1. The
		// illegal name "1a" is stored first and then refused, so the count goes from 0 to 1.
		Int _count;
	};
	const Row rows[] = {
		{"helper flag without helper", {}, {"a", _int32, F::IN_HELPER}, "DescribeIO uses DescribeHelper, but no helper exists.", 0},
		{"helper check comes first", {}, {"a", string, F::IN_HELPER | F::WEAK_REFERENCE}, "DescribeIO uses DescribeHelper, but no helper exists.", 0},
		{"after-read hook without helper", {}, {"a", _int32, F::CALL_HELPER_AFTER_READ}, "DescribeIO uses DescribeHelper, but no helper exists.", 0},
		{"weak String", {}, {"a", string, F::WEAK_REFERENCE}, "WeakRef not supported for datatypes String and CString.", 0},
		{"weak CString", {}, {"a", GetCStringDataType(), F::WEAK_REFERENCE}, "WeakRef not supported for datatypes String and CString.", 0},
		{"write if not empty on a plain member", {}, {"a", _int32, F::WRITE_IF_NOT_EMPTY},
			"WRITE_IF_NOT_EMPTY cannot be combined with the specified flags.", 0},
		{"else with a name", {ifX}, {"e", nullptr, F::ELSE}, "Else condition broken.", 1},
		{"else with another flag", {ifX}, {nullptr, nullptr, F::ELSE | F::IGNORED}, "Else condition broken.", 1},
		{"end with a mask", {ifX}, {nullptr, nullptr, F::END, nullptr, 1, 0}, "End condition broken.", 1},
		{"end with a name", {ifX}, {"e", nullptr, F::END}, "End condition broken.", 1},
		{"end first", {}, {nullptr, nullptr, F::END}, "If statement missing", 0},
		{"else first", {}, {nullptr, nullptr, F::ELSE}, "If statement missing", 0},
		{"empty name", {}, {"", _int32}, "DescribeIO contains elements with a missing name.", 0},
		{"no name", {}, {nullptr, _int32}, "DescribeIO contains elements with a missing name.", 0},
		{"mask without if", {}, {"a", _int32, 0, nullptr, 1, 0}, "Illegal if condition.", 0},
		{"value without if", {}, {"a", _int32, 0, nullptr, 0, 1}, "Illegal if condition.", 0},
		{"same name twice", {{"a", _int32}}, {"a", _int32}, "DescribeIO contains identical member name 'a' multiple times.", 1},
		{"leading digit", {}, {"1a", _int32}, "DescribeIO contains illegal member name '1a'. Name must start with alphabetical character or '_'", 1},
		{"minus sign", {}, {"a-b", _int32}, "DescribeIO contains illegal member name 'a-b'. Only use alphanumeric characters or '_'", 1},
		{"byte above 0x7F", {}, {"a\xC3\xA9", _int32}, "DescribeIO contains illegal member name 'a\xC3\xA9'. Only use alphanumeric characters or '_'", 1},
		{"set without access", {}, {"s", _int32, F::SET}, "Map/Set bit set, but access function missing.", 1},
		{"map key without its value half", {{"b", _int32}}, {"m", _int32, F::MAP}, "Map/Set bit set, but access function missing.", 2},
		{"array without access", {}, {"v", _int32, F::ARRAY}, "", 1},
		{"underscore and digit", {}, {"_a1", _int32}, "", 1},
		{"one capital", {}, {"A", _int32}, "", 1},
		{"same hash, other text", {{"Aa", _int32}}, {"BB", _int32}, "", 2},
		{"map pair", {{"m", _int32, F::MAP, ACCESS}}, {"m", _int32, F::MAP}, "", 2},
		{"unlisted bits kept", {}, {"u", _int32, 0x10000}, "", 1},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row._what);
		MemberDescription description;
		// With false, a repeated name is an error. With true, as in the components test, the
		// repeat is dropped without one.
		description.BeginDescribe(false, 0);
		ASSERT_EQ(Describe(description, row._before), nullptr);
		const ErrorMarker error = Describe(description, {row._element});
		if (row._message.empty())
			EXPECT_EQ(error, nullptr) << Message(error);
		else
		{
			ASSERT_NE(error, nullptr);
			EXPECT_EQ(Message(error), row._message);
			EXPECT_EQ(Recorded(error)->_kind, KERNELERROR::ILLEGAL_ARGUMENT);
		}
		EXPECT_EQ(description._members.GetCount(), row._count);
		if (row._message.empty())
		{
			// Accepted elements keep their flags unchanged, unknown bits such as 0x10000 included.
			// The index is valid because accepted rows expect at least one member.
			EXPECT_EQ(description._members[row._count - 1]._flags, row._element._flags);
		}
	}
}

// A repeated name survives only as the second half of a map, directly after the entry that carries
// the access function. In m, b, m the last m follows b and is dropped; in m, m, m the third
// follows a key half and is dropped as well. Names are compared by text, so "Aa" and "BB" both
// stay despite their equal hashes.
TEST_F(MemberDescriptionTest, ComponentsKeepTheFirstOfANameAndTheKeyHalfOfAMap)
{
	using F = DESCRIBEFLAGS;
	struct Row
	{
		const char* _what;
		std::vector<Element> _elements;
		const char* _names;
	};
	const Row rows[] = {
		{"second a dropped", {{"a", _int32}, {"b", _int32}, {"a", _uint32}}, "a b "},
		{"same hash kept", {{"Aa", _int32}, {"BB", _int32}}, "Aa BB "},
		{"map pair", {{"m", _int32, F::MAP, ACCESS}, {"m", _int32, F::MAP}}, "m m "},
		{"key half not after its value half", {{"m", _int32, F::MAP, ACCESS}, {"b", _int32}, {"m", _int32, F::MAP}}, "m b "},
		{"key half after a key half", {{"m", _int32, F::MAP, ACCESS}, {"m", _int32, F::MAP}, {"m", _int32, F::MAP}}, "m m "},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row._what);
		MemberDescription description;
		description.BeginDescribe(true, 0);
		EXPECT_EQ(Describe(description, row._elements), nullptr);
		EXPECT_EQ(Names(description), row._names);
		// The lookup gives the first entry of a name, which for a map is the half with the access
		// function.
		EXPECT_EQ(description.FindMember(row._elements[0]._name), &description._members[0]);
	}
}

TEST_F(MemberDescriptionTest, OffsetsTakeTheBaseOffsetExceptInTheHelper)
{
	using F = DESCRIBEFLAGS;
	MemberDescription description;
	description.BeginDescribe(true, 100);
	// The helper object comes from new, so the second function has to delete it as the same type,
	// Int.
	ASSERT_EQ(description.PrepareHelperClass(+[]() -> void* { return new Int(0); }, +[](void* p) { delete static_cast<Int*>(p); }, nullptr,
				  nullptr, 0),
		nullptr);
	ASSERT_EQ(Describe(description, {{"a", _int32, 0, nullptr, 0, 0, 8}, {"h", _int32, F::IN_HELPER, nullptr, 0, 0, 8},
										{"t", nullptr, F::DATATYPE, nullptr, 0, 0, 16}, {"d", _int32, F::DYNAMIC_TYPE, nullptr, 0, 0, 24}}),
		nullptr);
	// An ordinary member adds the base: 100 + 8 = 108. The helper member with the same offset
	// stays at 8, as it counts from the helper object, and the base of 100 is kept in the helper
	// record instead.
	EXPECT_EQ(description._members[0]._memberOffset, 108);
	EXPECT_EQ(description._members[1]._memberOffset, 8);
	EXPECT_EQ(description._members[1]._helper, description._currentHelper);
	EXPECT_EQ(description._currentHelper->_baseOffset, 100);
	EXPECT_EQ(description._members[2]._type, nullptr);
	// DYNAMIC_TYPE discards the type passed in: _int32 was given, yet the entry holds null.
	EXPECT_EQ(description._members[3]._type, nullptr);
	EXPECT_EQ(description._members[0]._type, _int32);
	EXPECT_EQ(description._members[0]._rawSize, 4);
	// EndDescribe also resets the base offset and the current helper, so neither carries over into
	// a later description.
	EXPECT_EQ(description.EndDescribe(), nullptr);
	EXPECT_EQ(description._baseOffset, 0);
	EXPECT_EQ(description._currentHelper, nullptr);
}

TEST_F(MemberDescriptionTest, AnUnclosedIfFailsAtTheEndAndKeepsItsDepth)
{
	using F = DESCRIBEFLAGS;
	MemberDescription description;
	description.BeginDescribe(false, 0);
	// Two IFs and one END leave a depth of 2 - 1 = 1.
	ASSERT_EQ(Describe(description, {{"x", _int32, F::IF, nullptr, 1, 1}, {"y", _int32, F::IF}, {nullptr, nullptr, F::END}}), nullptr);
	const ErrorMarker error = description.EndDescribe();
	ASSERT_NE(error, nullptr);
	EXPECT_EQ(Message(error), "Number of If/End don't match");
	EXPECT_EQ(Recorded(error)->_kind, KERNELERROR::ILLEGAL_STATE);
	EXPECT_EQ(description._conditionDepth, 1);
	// BeginDescribe does not reset the depth after the failed end, so a single END in the next
	// round closes the old IF and EndDescribe then succeeds.
	description.BeginDescribe(true, 0);
	EXPECT_EQ(description._conditionDepth, 1);
	ASSERT_EQ(Describe(description, {{nullptr, nullptr, F::END}}), nullptr);
	EXPECT_EQ(description.EndDescribe(), nullptr);
}

TEST_F(MemberDescriptionTest, DefaultsStayWithTypedPlainMembersAndMarkContainers)
{
	using F = DESCRIBEFLAGS;
	MemberDescription description;
	description.BeginDescribe(false, 0);
	ASSERT_EQ(description.RegisterDefaults(+[]() -> void* { return new Int32(0); }, +[](void* p) { delete static_cast<Int32*>(p); }), nullptr);
	ASSERT_EQ(Describe(description, {{"plain", _int32},
										{"cond", _int32, F::IF},
										{nullptr, nullptr, F::END},
										{"list", _int32, F::ARRAY},
										{"set", _int32, F::SET, ACCESS},
										{"late", _int32, F::DELAYED},
										{"weak", _int32, F::WEAK_REFERENCE | F::POINTER},
										{"kind", nullptr, F::DATATYPE},
										{"untyped", nullptr}}),
		nullptr);
	// Read before any EndDescribe call, while the description still points to the record just
	// registered.
	const DefaultsRecord* record = description._currentDefaults;
	ASSERT_NE(record, nullptr);
	// What one entry should show: whether it points to the defaults record, and whether
	// WRITE_IF_NOT_EMPTY was added to its flags. The list and the set trade the first for the
	// second; conditional, delayed and untyped members get neither.
	struct Expected
	{
		Bool _keeps;
		Bool _marked;
	};
	// Matched to the elements above by index, the nameless END included, so a member added there
	// needs a row at the same place here.
	const Expected expected[] = {{true, false}, {false, false}, {false, false}, {false, true}, {false, true}, {false, false}, {true, false},
		{false, false}, {false, false}};
	for (Int i = 0; i < Int(std::size(expected)); ++i)
	{
		const MemberEntry& entry = description._members[i];
		SCOPED_TRACE(entry._name ? entry._name : "end");
		EXPECT_EQ(entry._defaults == record, expected[i]._keeps);
		EXPECT_EQ((entry._flags & F::WRITE_IF_NOT_EMPTY) != 0, expected[i]._marked);
	}
}

// Values are widened with zeros, not with the sign: an Int16 of -1 gives 0xFFFF. Floats are not
// converted to integers; 1.0f gives its bit pattern 0x3F800000. Condition masks and values
// therefore have to be written against these raw bits.
TEST_F(MemberDescriptionTest, ConditionValuesAreUnsignedAndFloatsGiveTheirBits)
{
	const Char minusOne = -1;
	const Int16 shortMinusOne = -1;
	const Float32 one = 1.0f;
	const Float64 two = 2.0;
	const UInt big = 0x8000000000000001u;
	const Int32 answer = 42;
	struct Row
	{
		const DataType* _type;
		const void* _value;
		UInt _expected;
	};
	const Row rows[] = {
		{Builtin("tarvo.Char"), &minusOne, 0xFF},
		{Builtin("tarvo.Int16"), &shortMinusOne, 0xFFFF},
		{Builtin("tarvo.Float32"), &one, 0x3F800000},
		{Builtin("tarvo.Float64"), &two, 0x4000000000000000},
		{Builtin("tarvo.UInt64"), &big, 0x8000000000000001},
		{Builtin("tarvo.Int32"), &answer, 42},
		{Builtin("tarvo.Int"), &big, 0x8000000000000001},
	};
	for (const Row& row : rows)
	{
		const Result<UInt> value = MemberDescription::GetConditionValue(row._type, row._value);
		EXPECT_EQ(value._error, nullptr);
		EXPECT_EQ(value._value, row._expected) << row._type->GetId().GetCString();
	}
	// Types without a raw size are refused, and so is a null type, with the same error.
	for (const DataType* type : {GetStringDataType(), Builtin("tarvo.TimeValue"), static_cast<const DataType*>(nullptr)})
	{
		const Result<UInt> value = MemberDescription::GetConditionValue(type, &big);
		ASSERT_NE(value._error, nullptr);
		EXPECT_EQ(Message(value._error), "If conditions only allowed with integer or float base types.");
		EXPECT_EQ(Recorded(value._error)->_kind, KERNELERROR::ILLEGAL_STATE);
	}
}

class ConditionWalkTest : public MemberDescriptionTest
{
protected:
	// The names walked for the values of the IF members (by name), as a
	// writer walks: ELSE skips to the END, a failed IF to its branch.
	std::string Walk(const MemberDescription& description, const std::vector<std::pair<std::string, UInt32>>& values)
	{
		std::string walked;
		const Int count = description._members.GetCount();
		for (Int i = 0; i < count; ++i)
		{
			const MemberEntry& entry = description._members[i];
			// END and ELSE have to be handled before the name is used, because both are stored
			// with a null name.
			if (entry._flags & DESCRIBEFLAGS::END)
				continue;
			if (entry._flags & DESCRIBEFLAGS::ELSE)
			{
				// Reaching an ELSE by walking means the branch before it was taken, so the rest of
				// the block is skipped. Passing false keeps later branches from being considered:
				// the final ELSE with mask 0 and value 0 would otherwise match the 0 passed here.
				description.SkipConditionalElements(i, false, 0);
				// The skip leaves the index on the next entry to walk, and the loop's own
				// increment would step over it.
				--i;
				continue;
			}
			walked += std::string(entry._name) + " ";
			if (!(entry._flags & DESCRIBEFLAGS::IF))
				continue;
			// Members without a given value count as 0. The variable has four bytes, so an IF
			// member walked here must have a type no wider than that.
			UInt32 member = 0;
			for (const auto& [name, value] : values)
				if (name == entry._name)
					member = value;
			const Result<UInt> v = MemberDescription::GetConditionValue(entry._type, &member);
			EXPECT_EQ(v._error, nullptr);
			if ((v._value & entry._conditionMask) != entry._conditionValue)
			{
				// The unmasked value is passed on because an ELSE can have its own mask and value
				// to test against it.
				description.SkipConditionalElements(i, true, v._value);
				--i;
			}
		}
		return walked;
	}
};

// For x = 0x102 the IF fails, as 0x102 & 0xFF is 2 and not 1; the ELSE asking for 2 then matches
// and b is walked. For x = 3 only the ELSE with mask 0 fits, as 3 & 0 is 0. While x's first branch
// is skipped, y's ELSE and END must not be taken for x's own. The IF on w also has mask 0 and
// value 0, so r follows whenever w is reached.
TEST_F(ConditionWalkTest, BranchesAreChosenByMaskAndValueAndNestedBlocksSkippedWhole)
{
	using F = DESCRIBEFLAGS;
	MemberDescription description;
	description.BeginDescribe(false, 0);
	ASSERT_EQ(Describe(description, {{"x", _uint32, F::IF, nullptr, 0xFF, 1},
										{"a", _int32},
										{"y", _uint32, F::IF, nullptr, 0xFF, 1},
										{"p", _int32},
										{nullptr, nullptr, F::ELSE, nullptr, 0, 0},
										{"q", _int32},
										{nullptr, nullptr, F::END},
										{nullptr, nullptr, F::ELSE, nullptr, 0xFF, 2},
										{"b", _int32},
										{nullptr, nullptr, F::ELSE},
										{"c", _int32},
										{"w", _uint32, F::IF, nullptr, 0, 0},
										{"r", _int32},
										{nullptr, nullptr, F::END},
										{nullptr, nullptr, F::END},
										{"z", _int32}}),
		nullptr);
	ASSERT_EQ(description.EndDescribe(), nullptr);
	struct Row
	{
		UInt32 _x;
		UInt32 _y;
		const char* _walked;
	};
	const Row rows[] = {
		{0x101, 1, "x a y p z "},
		{1, 0, "x a y q z "},
		{2, 1, "x b z "},
		{0x102, 1, "x b z "},
		{3, 1, "x c w r z "},
		{0, 0, "x c w r z "},
	};
	for (const Row& row : rows)
		EXPECT_EQ(Walk(description, {{"x", row._x}, {"y", row._y}}), row._walked) << row._x << " " << row._y;
}

TEST_F(ConditionWalkTest, ASkipStopsAtTheEndOfTheMembers)
{
	using F = DESCRIBEFLAGS;
	MemberDescription description;
	description.BeginDescribe(false, 0);
	ASSERT_EQ(Describe(description, {{"x", _uint32, F::IF, nullptr, 1, 1}, {"a", _int32}, {"y", _uint32, F::IF}, {nullptr, nullptr, F::END}}),
		nullptr);
	Int position = 0;
	// The only END belongs to y, so the block of x never closes. The skip has to stop at the
	// member count, 4, instead of running past the list.
	description.SkipConditionalElements(position, true, 0);
	EXPECT_EQ(position, 4);
	position = 2;
	description.SkipConditionalElements(position, false, 0);
	EXPECT_EQ(position, 4) << "after the END";
}

TEST_F(MemberDescriptionTest, DescriptionsAreFoundByTypeAndClassAndNeverMove)
{
	DescriptionMap types;
	const Result<MemberDescription*> first = FindOrAddDescription(types, {_int32, nullptr});
	ASSERT_EQ(first._error, nullptr);
	ASSERT_NE(first._value, nullptr);
	// A mark to recognise the entry by, showing later that its contents survived along with its
	// address.
	first._value->_typeNumber = 7;
	// Enough keys to grow the table several times.
	for (UInt i = 1; i <= 200; ++i)
	{
		// The class pointers are invented addresses that serve only as distinct keys, so the
		// lookup must not read through them.
		const Result<MemberDescription*> other = FindOrAddDescription(types, {_int32, reinterpret_cast<const ClassImpl*>(i * 16)});
		ASSERT_EQ(other._error, nullptr);
		EXPECT_NE(other._value, first._value);
		EXPECT_FALSE(other._value->_described);
	}
	const Result<MemberDescription*> again = FindOrAddDescription(types, {_int32, nullptr});
	EXPECT_EQ(again._value, first._value);
	EXPECT_EQ(again._value->_typeNumber, 7);
	EXPECT_NE(FindOrAddDescription(types, {_uint32, nullptr})._value, first._value);
}

// Enters one level per call until the limit refuses one.
Int EnterNested(Int& depth, Int levels, ErrorMarker& refused)
{
	// Running out of levels leaves the marker as the last successful Enter set it, which is null.
	if (levels == 0)
		return 0;
	// The guard lives until the deeper calls have returned, so the levels add up in depth and are
	// given back one by one on the way out.
	NestingGuard guard(depth);
	refused = guard.Enter("inner");
	if (refused)
		return 0;
	return 1 + EnterNested(depth, levels - 1, refused);
}

TEST_F(MemberDescriptionTest, NestingStopsPastTheSharedLimitAndUnwinds)
{
	Int depth = 0;
	ErrorMarker refused = nullptr;
	EXPECT_EQ(EnterNested(depth, MAX_NESTING_DEPTH, refused), MAX_NESTING_DEPTH);
	EXPECT_EQ(refused, nullptr);
	EXPECT_EQ(depth, 0) << "every level left again";
	// Five levels too many still give 256 entered. The refused call adds nothing to the result,
	// and depth must be back at 0 afterwards, so a refusal may not leave a level counted.
	EXPECT_EQ(EnterNested(depth, MAX_NESTING_DEPTH + 5, refused), MAX_NESTING_DEPTH);
	ASSERT_NE(refused, nullptr);
	EXPECT_EQ(Message(refused), "Nesting deeper than 256 levels at inner");
	EXPECT_EQ(Recorded(refused)->_kind, KERNELERROR::ILLEGAL_STATE);
	EXPECT_EQ(depth, 0);
}

} // namespace
} // namespace tarvo::initializationtest
