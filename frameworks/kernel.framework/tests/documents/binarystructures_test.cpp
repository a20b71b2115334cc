// Structures through the binary writer: member tables, conditions, helpers,
// pointers, type members, and the guards against cycles and deep nesting.
#include <string>
#include <vector>

#include "textwriterfixture.h"
#include "implementation/datatypes/dataregistration.h"
#include "implementation/documents/serializedmembers.h"
#include "tarvo/testkit/smallstack.h"

namespace tarvo::documenttest
{
namespace
{

const DataType* Int32Type()
{
	return GetBuiltinDataType(BUILTIN_INT32_INDEX);
}

ErrorMarker Describe(DataSerializer* stream, const char* name, const DataType* type, Int offset, UInt32 flags, UInt mask = 0,
	UInt value = 0)
{
	return DescribeMember(stream, {name, type, offset, nullptr, flags, mask, value});
}

// The structures also through the JSON and XML writers, which walk them alike.
using StructureTest = TextWriterFixture;

ErrorInterface* notUsed = nullptr;

// Passes null for the read hook and puts the hook in the place of the write hook, as these tests
// only write.
ErrorMarker HelperFlags(DataSerializer* stream, HelperFactory factory, HelperDeleter deleter, HelperHook hook, UInt32 flags)
{
	return CallObjectFunction<PrepareHelperClassMethod, ErrorMarker>(stream, dataSerializeInterfaceDeclaration,
		DATASERIALIZEMETHOD::PREPARE_HELPER_CLASS, ErrorMarker(&notUsed), factory, deleter, nullptr, hook, flags);
}

// The helper is a single Int32 holding 42, so a member described in the helper at offset 0 is
// written as 42. DeleteHelper must match this allocation.
void* NewHelper()
{
	return new Int32(42);
}

void DeleteHelper(void* instance)
{
	delete static_cast<Int32*>(instance);
}

TEST_F(StructureTest, TheMemberTableKeepsTheLayoutsFlagsOnly)
{
	BinaryWriter* writer = FindBinaryWriter(MakeWriter(NewRecord()));
	// The description is filled by hand, without a type. The order is fixed: begin, prepare the
	// helper, describe the elements, end, and only then write the table. The helper has to be
	// there before h, which is flagged as lying in it.
	MemberDescription description;
	description.BeginDescribe(false, 0);
	ASSERT_EQ(description.PrepareHelperClass(&NewHelper, &DeleteHelper, nullptr, nullptr, 0), nullptr);
	const struct
	{
		const char* _name;
		UInt32 _flags;
		UInt _mask;
		UInt _value;
	} elements[] = {
		{"h", DESCRIBEFLAGS::CALL_HELPER_BEFORE_WRITE | DESCRIBEFLAGS::IN_HELPER | DESCRIBEFLAGS::POINTER, 0, 0},
		{"x", DESCRIBEFLAGS::IF, 0xFF, 1},
		{"y", 0, 0, 0},
		{nullptr, DESCRIBEFLAGS::ELSE, 0xFF, 2},
		{"z", 0, 0, 0},
		{nullptr, DESCRIBEFLAGS::END, 0, 0},
		{"ign", DESCRIBEFLAGS::IGNORED, 0, 0},
		{"nw", DESCRIBEFLAGS::NOT_WRITTEN, 0, 0},
		{"t", DESCRIBEFLAGS::DATATYPE, 0, 0},
		{"d", DESCRIBEFLAGS::DYNAMIC_TYPE, 0, 0},
		{"arr", DESCRIBEFLAGS::ARRAY | DESCRIBEFLAGS::WRITE_IF_NOT_EMPTY, 0, 0},
	};
	// The offset grows before each use, so the eleven elements lie at 8, 16 and so on up to 88,
	// and no two share an offset.
	Int offset = 0;
	for (const auto& element : elements)
		ASSERT_EQ(description.DescribeElement(element._name, Int32Type(), offset += 8, nullptr, element._flags, element._mask, element._value),
			nullptr)
			<< (element._name ? element._name : "-");
	ASSERT_EQ(description.EndDescribe(), nullptr);
	ASSERT_EQ(writer->WriteMemberTable(description), nullptr);
	// The table is compared straight from the writer's buffer, of which the first _fill bytes are
	// in use. No document has been started, so the buffer holds the table alone.
	EXPECT_EQ(std::string(reinterpret_cast<const char*>(writer->_buffer.GetFirst()), size_t(writer->_fill)), ReadFixture("member_table.bin"));
	EXPECT_EQ(writer->_typeCount, 1) << "Int32 got index 0 when first named";
	// Members of the same type share one description instead of each getting a copy.
	EXPECT_EQ(description._members[0]._description, description._members[1]._description);
}

struct Cond
{
	Int32 _x;
	Int32 _a;
};

// Member x carries the condition: its value under the mask 0xFF must be 1. Member a stands between
// the condition and END and so belongs to the branch. END needs neither a name nor a type.
ErrorMarker DescribeCond(const DataType*, DataSerializer* stream)
{
	if (const ErrorMarker error = Describe(stream, "x", Int32Type(), 0, DESCRIBEFLAGS::IF, 0xFF, 1))
		return error;
	if (const ErrorMarker error = Describe(stream, "a", Int32Type(), 4, 0))
		return error;
	return Describe(stream, nullptr, nullptr, 0, DESCRIBEFLAGS::END);
}

TEST_F(StructureTest, AFailingConditionLeavesItsBranchOut)
{
	const DataType& type = Type("t.Cond", sizeof(Cond), &DescribeCond);
	// The high byte is there to prove that the mask is applied. 0x101 under 0xFF gives 1 and
	// writes a, while 0x102 gives 2 and leaves a out.
	const Cond taken{0x101, 9};
	const Cond skipped{0x102, 9};
	EXPECT_EQ(Document(&type, &taken), ReadFixture("cond_taken.bin"));
	EXPECT_EQ(Document(&type, &skipped), ReadFixture("cond_skipped.bin"));
}

struct Pointing
{
	const Int32* _p;
};

// The type given is that of the pointee, while the offset is that of the pointer itself.
ErrorMarker DescribePointing(const DataType*, DataSerializer* stream)
{
	return Describe(stream, "p", Int32Type(), 0, DESCRIBEFLAGS::POINTER);
}

TEST_F(StructureTest, APointerIsANullFlagAndThePointee)
{
	const DataType& type = Type("t.P", sizeof(Pointing), &DescribePointing);
	const Int32 seven = 7;
	const Pointing none{nullptr};
	const Pointing some{&seven};
	EXPECT_EQ(Document(&type, &none), ReadFixture("pointer_null.bin"));
	EXPECT_EQ(Document(&type, &some), ReadFixture("pointer_set.bin"));
}

struct Dynamic
{
	const DataType* _type;
	Int32 _value;
};

// Member t must come before v, because it supplies the type that v is written with. v is described
// with no type of its own, at offset 8 behind the type pointer.
ErrorMarker DescribeDynamic(const DataType*, DataSerializer* stream)
{
	if (const ErrorMarker error = Describe(stream, "t", nullptr, 0, DESCRIBEFLAGS::DATATYPE))
		return error;
	return Describe(stream, "v", nullptr, 8, DESCRIBEFLAGS::DYNAMIC_TYPE);
}

ErrorMarker DescribeUntypedDynamic(const DataType*, DataSerializer* stream)
{
	return Describe(stream, "v", nullptr, 8, DESCRIBEFLAGS::DYNAMIC_TYPE);
}

// The two errors differ in where they arise. With a null type the writer already stops at t. With
// DescribeUntypedDynamic it stops at v, although the value does hold a type, because no DATATYPE
// member was described to announce it.
TEST_F(StructureTest, ATypeMemberTypesTheDynamicMembersAfterIt)
{
	const DataType& type = Type("t.Dyn", sizeof(Dynamic), &DescribeDynamic);
	const Dynamic typed{Int32Type(), 7};
	EXPECT_EQ(Document(&type, &typed), ReadFixture("dynamic_type.bin"));
	const Dynamic untyped{nullptr, 7};
	EXPECT_EQ(Document(&type, &untyped), "DATATYPE member t holds no data type");
	const DataType& early = Type("t.Dyn2", sizeof(Dynamic), &DescribeUntypedDynamic);
	EXPECT_EQ(Document(&early, &typed), "DYNAMIC_TYPE member v has no data type");
	EXPECT_EQ(Json(&type, &typed), JsonAround("{\n\t\t\"t\": \"tarvo.Int32\",\n\t\t\"v\": 7\n\t}"));
	EXPECT_EQ(Json(&type, &untyped), "DATATYPE member t holds no data type");
	EXPECT_EQ(Xml(&early, &typed), "DYNAMIC_TYPE member v has no data type");
}

struct TwoDynamic
{
	const DataType* _type;
	Int _first;
	Int _second;
};

ErrorMarker DescribeTwoDynamic(const DataType*, DataSerializer* stream)
{
	if (const ErrorMarker error = Describe(stream, "t", nullptr, 0, DESCRIBEFLAGS::DATATYPE))
		return error;
	if (const ErrorMarker error = Describe(stream, "u", nullptr, 8, DESCRIBEFLAGS::DYNAMIC_TYPE))
		return error;
	return Describe(stream, "v", nullptr, 16, DESCRIBEFLAGS::DYNAMIC_TYPE);
}

TEST_F(StructureTest, TextsNameTheTypeQuotedAndWriteBothDynamicMembersAsIt)
{
	const DataType& type = Type("t.Dyn3", sizeof(TwoDynamic), &DescribeTwoDynamic);
	// The integers are the bit patterns of doubles. 0x3FF8000000000000 is 1.5 and
	// 0x4004000000000000 is 2.5, and the texts show these numbers only if both members are read as
	// Float64. It also shows that the type named by t stays in force for more than one member.
	const TwoDynamic value{GetDataTypeById(Id("tarvo.Float64"))._type, 0x3FF8000000000000, 0x4004000000000000};
	EXPECT_EQ(Json(&type, &value), JsonAround("{\n\t\t\"t\": \"tarvo.Float64\",\n\t\t\"u\": 1.5,\n\t\t\"v\": 2.5\n\t}"));
	EXPECT_EQ(Xml(&type, &value), XmlAround("<content>\n\t\t<t>\"tarvo.Float64\"</t>\n\t\t<u>1.5</u>\n\t\t<v>2.5</v>\n\t</content>"));
}

struct Helped
{
	Int32 _a;
	Int32 _b;
};

// The hook has no way to reach the running test, so it collects its codes here. A test clears the
// list before each document, or the codes of two documents would run together.
std::vector<UInt> hookCodes;

ErrorMarker RecordHook(void*, void*, UInt code)
{
	hookCodes.push_back(code);
	return nullptr;
}

// The helper is prepared first, as c is read from it: IN_HELPER makes offset 0 count from the
// helper and not from the value. Members a and c ask for the hook before they are written, and b
// does not.
ErrorMarker DescribeHelped(const DataType*, DataSerializer* stream)
{
	if (const ErrorMarker error = HelperFlags(stream, &NewHelper, &DeleteHelper, &RecordHook,
			HELPERFLAGS::INIT_BEFORE_WRITE | HELPERFLAGS::FINISH_AFTER_WRITE))
		return error;
	if (const ErrorMarker error = Describe(stream, "a", Int32Type(), 0, DESCRIBEFLAGS::CALL_HELPER_BEFORE_WRITE))
		return error;
	if (const ErrorMarker error = Describe(stream, "b", Int32Type(), 4, 0))
		return error;
	return Describe(stream, "c", Int32Type(), 0, DESCRIBEFLAGS::IN_HELPER | DESCRIBEFLAGS::CALL_HELPER_BEFORE_WRITE);
}

TEST_F(StructureTest, TheWriteHookSeesInitTheFlaggedMembersAndFina)
{
	hookCodes.clear();
	const DataType& type = Type("t.H", sizeof(Helped), &DescribeHelped);
	const Helped value{1, 2};
	EXPECT_EQ(Document(&type, &value), ReadFixture("helper.bin"));
	// INIT and FINISH come from the two helper flags, and the codes between them are the name
	// hashes of the flagged members in the order of their description. No hash of b appears, as it
	// is not flagged.
	EXPECT_EQ(hookCodes, (std::vector<UInt>{HELPERCODE::INIT, GetMemberNameHash("a"), GetMemberNameHash("c"), HELPERCODE::FINISH}));
	hookCodes.clear();
	EXPECT_EQ(Json(&type, &value), JsonAround("{\n\t\t\"a\": 1,\n\t\t\"b\": 2,\n\t\t\"c\": 42\n\t}")) << "c is read from the helper";
	EXPECT_EQ(hookCodes, (std::vector<UInt>{HELPERCODE::INIT, GetMemberNameHash("a"), GetMemberNameHash("c"), HELPERCODE::FINISH}));
}

struct Node
{
	const Node* _next;
};

// A node describes a pointer to its own type, which does not exist until a test has made it. Each
// test sets this before it writes, and DescribeNode reads it when called.
const DataType* nodeType = nullptr;

ErrorMarker DescribeNode(const DataType*, DataSerializer* stream)
{
	return Describe(stream, "next", nodeType, 0, DESCRIBEFLAGS::POINTER);
}

TEST_F(StructureTest, AValueMetAgainOnTheWayDownIsACycle)
{
	nodeType = &Type("t.Node", sizeof(Node), &DescribeNode);
	// The loop needs two steps: b is made with the address of a while a still points nowhere, and
	// a is then linked to b. The writer goes from a to b and meets a again while a is still being
	// written. The node self closes the loop in one step.
	Node a{nullptr};
	const Node b{&a};
	a._next = &b;
	const std::string error = Document(nodeType, &a);
	EXPECT_EQ(error, "Cycle in data at t.Node");
	Node self{nullptr};
	self._next = &self;
	EXPECT_EQ(Document(nodeType, &self), "Cycle in data at t.Node");
	EXPECT_EQ(Json(nodeType, &a), "Cycle in data at t.Node");
	EXPECT_EQ(Xml(nodeType, &self), "Cycle in data at t.Node");
}

TEST_F(StructureTest, StructuresNestAtMost256Deep)
{
	nodeType = &Type("t.Node", sizeof(Node), &DescribeNode);
	// With 257 nodes, a document from the first node nests 257 levels and is refused, while one
	// from the second nests exactly 256 and is accepted. Both sides of the limit are thus tested
	// on one chain.
	std::vector<Node> chain(257);
	for (size_t i = 0; i + 1 < chain.size(); ++i)
		chain[i]._next = &chain[i + 1];
	chain.back()._next = nullptr;
	EXPECT_EQ(Document(nodeType, &chain[0]), "Nesting deeper than 256 levels at t.Node");
	std::string deepest;
	// The deepest permitted nesting runs on a stack of 1 MiB, which shows that the recursion at
	// the limit fits into that much.
	ASSERT_TRUE(testkit::RunOnStack(size_t(1) << 20, [&] { deepest = Document(nodeType, &chain[1]); }));
	// The length is given because the header contains a zero byte, at which a string made from the
	// bare literal would end.
	EXPECT_EQ(deepest.substr(0, 8), std::string("\xFFTARVO\0\xFF", 8));
	// The sum is 8 + 10 + 12 + 256 = 286 bytes. The last part is one byte for each of the 256
	// nodes, so a level costs nothing beyond its null flag.
	EXPECT_EQ(deepest.size(), size_t(8 + (2 + 6 + 2) + (4 + 6 + 2) + 256)) << "header, description, 255 set pointers and the null one";
	for (ObjectDeclaration* format : {&jsonWriterFactory, &xmlWriterFactory})
	{
		EXPECT_EQ(Document(nodeType, &chain[0], *format), "Nesting deeper than 256 levels at t.Node");
		std::string text;
		ASSERT_TRUE(testkit::RunOnStack(size_t(1) << 20, [&] { text = Document(nodeType, &chain[1], *format); }));
		// An error would come back as text without the mark, so finding the three bytes of the
		// byte order mark in front shows that a document was written.
		EXPECT_EQ(text.substr(0, 3), BYTE_ORDER_MARK) << text.substr(0, 80);
	}
}

ErrorMarker DescribeWeakNumber(const DataType*, DataSerializer* stream)
{
	return Describe(stream, "w", Int32Type(), 0, DESCRIBEFLAGS::WEAK_REFERENCE);
}

TEST_F(StructureTest, WeakNumbersAreRefused)
{
	// The type is declared 8 bytes wide, the size of a reference word, so the two Int32 values
	// together fill the place that the weak member describes.
	const Int32 words[2] = {1, 2};
	EXPECT_EQ(Document(&Type("t.W", 8, &DescribeWeakNumber), words), "WeakReference does not point to a reference object");
	EXPECT_EQ(Json(&Type("t.W2", 8, &DescribeWeakNumber), words), "WeakReference does not point to a reference object");
}

// Both variables stay null and only their addresses are used, as errors that can be told apart and
// recognised when they come back.
ErrorInterface* hookFailure = nullptr;
ErrorInterface* describeFailure = nullptr;

// Lets INIT pass, so the failure arises later, when the hook is called for member a.
ErrorMarker FailingHook(void*, void*, UInt code)
{
	return code == HELPERCODE::INIT ? nullptr : &hookFailure;
}

ErrorMarker DescribeFailingHook(const DataType*, DataSerializer* stream)
{
	if (const ErrorMarker error = HelperFlags(stream, &NewHelper, &DeleteHelper, &FailingHook, HELPERFLAGS::INIT_BEFORE_WRITE))
		return error;
	return Describe(stream, "a", Int32Type(), 0, DESCRIBEFLAGS::CALL_HELPER_BEFORE_WRITE);
}

ErrorMarker FailingDescribe(const DataType*, DataSerializer*)
{
	return &describeFailure;
}

TEST_F(StructureTest, TheErrorsOfHooksDescriptionsAndStreamsComeBackUnchanged)
{
	const Int32 value = 1;
	OutputRecord& record = NewRecord();
	void* hooked = MakeWriter(record);
	EXPECT_EQ(Write(hooked, &Type("t.Hook", 4, &DescribeFailingHook), &value), &hookFailure);
	EXPECT_EQ(Write(MakeWriter(NewRecord()), &Type("t.Fail", 4, &FailingDescribe), &value), &describeFailure);
	OutputRecord& failing = NewRecord();
	// Write number 0, the first one to reach the stream, is made to fail. It carries the header,
	// so neither the record nor the writer's buffer may hold anything afterwards.
	failing._failingWrite = 0;
	void* writer = MakeWriter(failing);
	const ErrorMarker stream = Write(writer, Int32Type(), &value);
	EXPECT_NE(stream, nullptr);
	EXPECT_EQ(failing.Bytes(), "") << "the header's one write failed";
	EXPECT_EQ(FindBinaryWriter(writer)->_fill, 0) << "nothing of the body after a failed header";
	for (ObjectDeclaration* format : {&jsonWriterFactory, &xmlWriterFactory})
	{
		EXPECT_EQ(Write(MakeWriter(NewRecord(), *format), &Type("t.Hook", 4, &DescribeFailingHook), &value, "x"), &hookFailure);
		EXPECT_EQ(Write(MakeWriter(NewRecord(), *format), &Type("t.Fail", 4, &FailingDescribe), &value, "x"), &describeFailure);
	}
}

} // namespace
} // namespace tarvo::documenttest
