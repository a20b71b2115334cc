// References through the JSON writer: shared objects under an index, single
// ones in place, weak references, delayed sections, the option without
// references, and the loops that must end in an error.
#include <string>
#include <vector>

#include "documentoptions.h"
#include "referencefixture.h"
#include "textwriterfixture.h"

namespace tarvo::documenttest::referencetest
{
namespace
{

// The JSON document of identification "" around content lines (one TAB
// deeper each) and delayed sections.
std::string JsonDocument(const std::vector<std::string>& content, const std::string& delayed = "")
{
	// Commas are part of the caller's lines: nothing is put between them. The mark comes first,
	// the identification is the empty string, and the content is an object at one TAB, so its
	// members start at two.
	std::string text = std::string(BYTE_ORDER_MARK) + "{\n\t\"identification\": \"\",\n\t\"content\": {";
	for (const std::string& line : content)
		text += "\n\t\t" + line;
	return text + "\n\t}" + delayed + "\n}\n";
}

// The delayed section of an object of one member.
std::string Section(const std::string& member)
{
	// The section begins with its own comma because it follows the closing brace of the content
	// inside the same outer object. The member stands directly in "delayed", without an index or a
	// name that ties it to its place in the content.
	return ",\n\t\"delayed\": {\n\t\t" + member + "\n\t}";
}

using TextReferenceTest = ReferenceTest;

// Each row pairs members with the objects they point at and gives the whole expected document. An
// object with an index shows its type and members in one place; other mentions carry the index
// alone. A weak mention never carries the members, so "weak first" leaves them to the strong
// member after it.
TEST_F(TextReferenceTest, IndicesTypesAndMembers)
{
	constexpr UInt32 WEAK = DESCRIBEFLAGS::WEAK_REFERENCE;
	constexpr UInt32 DELAYED = DESCRIBEFLAGS::DELAYED;
	S* one = NewS(1, true);
	S* two = NewS(2);
	S* three = NewS(3);
	// Made like one, with true as the second argument. It is named once in its row and still gets
	// an index there, whereas two, made without it, is written in place with none.
	S* four = NewS(4, true);
	const std::string type = "\t\"referenceDataType\": \"t.S-R\",";
	const struct
	{
		const char* _what;
		std::vector<Member> _members;
		std::vector<S*> _targets;
		std::string _json;
	} rows[] = {
		{"single", {{"a", 0}}, {two}, JsonDocument({"\"a\": {", type, "\t\"a\": 2", "}"})},
		{"null", {{"a", 0}}, {nullptr}, JsonDocument({"\"a\": {}"})},
		{"shared", {{"a", 0}, {"b", 0}}, {one, one},
			JsonDocument({"\"a\": {", "\t\"referenceIndex\": 0,", type, "\t\"a\": 1", "},", "\"b\": {", "\t\"referenceIndex\": 0", "}"})},
		{"weak only", {{"w", WEAK}}, {three}, JsonDocument({"\"w\": {", "\t\"referenceIndex\": 0", "}"})},
		{"weak first", {{"w", WEAK}, {"s", 0}}, {one, one},
			JsonDocument({"\"w\": {", "\t\"referenceIndex\": 0", "},", "\"s\": {", "\t\"referenceIndex\": 0,", type, "\t\"a\": 1", "}"})},
		{"delayed single", {{"d", DELAYED}}, {two},
			JsonDocument({"\"d\": {", type, "\t\"delayed\": true", "}"}, Section("\"a\": 2"))},
		{"delayed shared, then indices over content and sections", {{"d", DELAYED}, {"b", 0}, {"c", 0}}, {one, one, four},
			JsonDocument({"\"d\": {", "\t\"referenceIndex\": 0,", type, "\t\"delayed\": true", "},", "\"b\": {", "\t\"referenceIndex\": 0", "},",
							 "\"c\": {", "\t\"referenceIndex\": 1,", type, "\t\"a\": 4", "}"},
				Section("\"a\": 1"))},
	};
	for (const auto& row : rows)
		EXPECT_EQ(Record(row._members, row._targets, jsonWriterFactory), row._json) << row._what;
}

// The order matters: the weak word is set while the object lives, then the creation's strong
// reference is given back, and after that the document is written. The member stays in the
// document as an empty object, with no index.
TEST_F(TextReferenceTest, AWeakReferenceToADeadObjectIsAbsent)
{
	members = {{"w", DESCRIBEFLAGS::WEAK_REFERENCE}};
	const CreatedValue made = CallTypeCreate(_s);
	ASSERT_EQ(made._error, nullptr);
	Words words{};
	ASSERT_TRUE(WeakRefServices::Set(&words._word[0], made._value));
	void* value = made._value;
	// Destruct works on strong reference words, so it takes the address of a word holding the
	// object, not the object's own address.
	strongType->_operations.Destruct(strongType, &value, 1);
	EXPECT_EQ(Document(&Type("t.R", sizeof(Words), &DescribeWords), &words, jsonWriterFactory), JsonDocument({"\"w\": {}"}));
	// The weak word was set by hand and is reset by hand, after the writer has read it.
	WeakRefServices::Reset(&words._word[0]);
}

// Both members hold the same object. With references the second mention would be an index, as in
// the "shared" row above; here type and members appear twice and no index appears at all.
TEST_F(TextReferenceTest, WithoutReferencesASharedObjectIsWrittenInFullEachTime)
{
	S* one = NewS(1, true);
	members = {{"a", 0}, {"b", 0}};
	OutputRecord& record = NewRecord();
	void* writer = MakeWriter(record, jsonWriterFactory);
	const Bool yes = true;
	// Stored before Write, since the option decides how the references of that document are laid
	// out.
	ASSERT_EQ(StoreOption(writer, NO_REFERENCES_OPTION, GetBuiltinDataType(BUILTIN_BOOL_INDEX), &yes), nullptr);
	const Words words{{one, one}};
	ASSERT_EQ(Write(writer, &Type("t.R", sizeof(Words), &DescribeWords), &words), nullptr);
	ASSERT_EQ(Close(writer), nullptr);
	const std::string type = "\t\"referenceDataType\": \"t.S-R\",";
	EXPECT_EQ(record.Bytes(), JsonDocument({"\"a\": {", type, "\t\"a\": 1", "},", "\"b\": {", type, "\t\"a\": 1", "}"}));
}

// The counter is set directly, which spares writing billions of objects. From 0xFFFFFFFE one more
// index is given out and the write succeeds; at 0xFFFFFFFF the next one is refused.
TEST_F(TextReferenceTest, IndicesEndBeforeTheLastNumber)
{
	// Made with true so that it takes an index even when named once. An object written in place
	// without one would leave the counter alone and the limit untested.
	S* one = NewS(1, true);
	members = {{"a", 0}};
	OutputRecord& record = NewRecord();
	void* writer = MakeWriter(record, jsonWriterFactory);
	FindTextWriter(writer)->_referenceCount = 0xFFFFFFFE;
	const Words words{{one}};
	ASSERT_EQ(Write(writer, &Type("t.R", sizeof(Words), &DescribeWords), &words), nullptr);
	// Shows that the object went into the reference table, so the successful write did use up an
	// index.
	EXPECT_NE(FindTextWriter(writer)->_references.GetCount(), 0);
	OutputRecord& last = NewRecord();
	void* full = MakeWriter(last, jsonWriterFactory);
	FindTextWriter(full)->_referenceCount = 0xFFFFFFFF;
	const ErrorMarker error = Write(full, &Type("t.R2", sizeof(Words), &DescribeWords), &words);
	EXPECT_EQ(KindOf(error), KERNELERROR::ILLEGAL_STATE);
	EXPECT_EQ(Text(error), "File can only contain a total of 2 billion references.");
}

} // namespace
} // namespace tarvo::documenttest::referencetest

namespace tarvo::documenttest::textlooptest
{
namespace
{

// One word that serves as a strong reference or as a plain pointer, depending on which describe
// function the type was made with.
struct Node
{
	void* _next;
};

// Describe functions are plain function pointers and cannot capture, so the type that refers to
// itself is reached through this variable. It has to be set before a value is created or written.
const DataType* nodeType = nullptr;

ErrorMarker DescribeDelayedNode(const DataType*, DataSerializer* stream)
{
	return DescribeMember(stream, {"next", GetStrongReferenceType(nodeType), 0, nullptr, DESCRIBEFLAGS::DELAYED});
}

ErrorMarker DescribeNode(const DataType*, DataSerializer* stream)
{
	return DescribeMember(stream, {"next", GetStrongReferenceType(nodeType), 0, nullptr, 0});
}

// The member's type is the node type itself and not a strong reference to it; the POINTER flag
// makes the word an address to follow.
ErrorMarker DescribePointerNode(const DataType*, DataSerializer* stream)
{
	return DescribeMember(stream, {"next", nodeType, 0, nullptr, DESCRIBEFLAGS::POINTER});
}

// The document of a root that reaches A, where A and B name each other, or
// the error's text; the option without references when asked.
class TextLoopTest : public TextWriterFixture
{
protected:
	// Links two counted nodes in a ring, writes a third one that leads into it, takes the ring
	// apart and returns the text of the write's error. The ring is undone on failure too, because
	// the error is kept and returned last.
	std::string Loop(ErrorMarker (*describe)(const DataType*, DataSerializer*), Bool noReferences, ObjectDeclaration& format)
	{
		nodeType = &CountedType("t.Node", describe);
		auto* a = static_cast<Node*>(CallTypeCreate(nodeType)._value);
		auto* b = static_cast<Node*>(CallTypeCreate(nodeType)._value);
		EXPECT_TRUE(a && b);
		// Plain assignments take no reference: each node keeps the single one from CallTypeCreate,
		// which the Destruct at the end gives back.
		a->_next = b;
		b->_next = a;
		OutputRecord& record = NewRecord();
		void* writer = MakeWriter(record, format);
		const Bool yes = true;
		if (noReferences)
		{
			EXPECT_EQ(StoreOption(writer, NO_REFERENCES_OPTION, GetBuiltinDataType(BUILTIN_BOOL_INDEX), &yes), nullptr);
		}
		// The root lives on the stack and is no part of the ring. It borrows A without counting
		// it, so it needs no release.
		const Node root{a};
		const ErrorMarker error = Write(writer, nodeType, &root);
		// The loop keeps both alive: undo it before the release.
		a->_next = nullptr;
		b->_next = nullptr;
		const DataType* strong = GetStrongReferenceType(nodeType);
		// Two adjacent strong reference words, released by one Destruct with a count of 2.
		void* words[] = {a, b};
		strong->_operations.Destruct(strong, words, 2);
		return Text(error);
	}
};

// Loop links the nodes without counting, so both look like single objects even when references are
// on. They get no index that could end the descent, and the writer has to notice the loop itself,
// in the content as well as in delayed sections.
TEST_F(TextLoopTest, LoopsEndInAnErrorNotAnEndlessDocument)
{
	const struct
	{
		const char* _what;
		ErrorMarker (*_describe)(const DataType*, DataSerializer*);
		Bool _noReferences;
	} rows[] = {
		{"strong references without indices", &DescribeNode, true},
		{"delayed references without indices", &DescribeDelayedNode, true},
		{"delayed single objects", &DescribeDelayedNode, false},
		{"strong single objects", &DescribeNode, false},
	};
	for (const auto& row : rows)
		for (ObjectDeclaration* format : {&jsonWriterFactory, &xmlWriterFactory})
			EXPECT_EQ(Loop(row._describe, row._noReferences, *format), "Cycle in data at t.Node") << row._what;
}

// Here the ring is made of plain stack values of an uncounted type, so nothing has to be taken
// apart or released afterwards.
TEST_F(TextLoopTest, APointerLoopEndsInAnError)
{
	nodeType = &Type("t.PNode", sizeof(Node), &DescribePointerNode);
	Node a{};
	Node b{&a};
	// Closes the ring: b already points at a. Json gives the error's text in place of a document
	// when the write fails.
	a._next = &b;
	EXPECT_EQ(Json(nodeType, &a), "Cycle in data at t.PNode");
}

} // namespace
} // namespace tarvo::documenttest::textlooptest
