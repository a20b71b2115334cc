// Interface-set types: one record per set of interfaces with their bases,
// named by the sorted ids, and the error for an interface without definition.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

#include "datatypes/interfacesetfixture.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "implementation/datatypes/interfaceset.h"
#include "implementation/objectmodel/entityhandlers.h"
#include "implementation/objectmodel/entityregistry.h"
#include "implementation/errors/kernelerrors.h"
#include "interfaceobject.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/countedblock.h"
#include "tarvo/objectinterface.h"
#include "tarvo/parametrictype.h"
#include "tarvo/texterrors.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo
{
namespace
{

// Follows interface-set types from request to use: which requests share a record, what empty,
// undefined and out-of-memory requests leave behind, and how binding and parsed descriptions reach
// records. Most tests make declarations with Interface, pass them to SetOf and compare the
// returned pointers, because equal sets must give the same address. The fixture empties the cache
// after each test, so a cache count covers one test alone. The last test turns from the records to
// the operations they carry for object values.
class InterfaceSetTypeTest : public testing::InterfaceSetFixture
{
};

// Five requests end in two records. Shape and area bring in object; circle brings in shape, area
// and object, so naming shape beside it changes nothing.
TEST_F(InterfaceSetTypeTest, OneRecordPerSetWhateverTheOrderAndTheBases)
{
	ObjectInterfaceDeclaration& object = Interface("tarvo.Object#1");
	ObjectInterfaceDeclaration& shape = Interface("test.Shape#1", {&object});
	ObjectInterfaceDeclaration& area = Interface("test.Area#1", {&object});
	ObjectInterfaceDeclaration& circle = Interface("test.Circle#1", {&shape, &area});
	const DataTypeResult first = SetOf({&shape, &area});
	ASSERT_EQ(first._error, nullptr);
	EXPECT_STREQ(first._type->GetId().GetCString(), "<tarvo.Object#1,test.Area#1,test.Shape#1>");
	EXPECT_EQ(SetOf({&area, &shape})._type, first._type);
	EXPECT_EQ(SetOf({&area, &shape, &object, &area})._type, first._type) << "an interface named twice is in the set once";
	const DataTypeResult derived = SetOf({&circle});
	EXPECT_NE(derived._type, first._type);
	EXPECT_EQ(SetOf({&circle, &shape})._type, derived._type) << "the derived interface brings its bases";
	EXPECT_EQ(GetTypeCache(TYPECACHE::INTERFACE_SETS).GetCount(), 2);

	const DataType* type = first._type;
	EXPECT_EQ(type->_size, 8);
	EXPECT_EQ(type->_alignment, 8);
	EXPECT_EQ(type->_flags, 0x20000000000040u);
	// The members are definitions, not declarations, in the order of their ids and closed by a
	// null. Object comes first because "tarvo" sorts before "test".
	const auto* members = static_cast<const EntityBase* const*>(type->_members);
	ASSERT_NE(members, nullptr);
	EXPECT_EQ(members[0], object.GetDefinition());
	EXPECT_EQ(members[1], area.GetDefinition());
	EXPECT_EQ(members[2], shape.GetDefinition());
	EXPECT_EQ(members[3], nullptr);
}

TEST_F(InterfaceSetTypeTest, AnEmptyListIsTheBaseInterfacesSet)
{
	// The test declares no interface of its own, so the single member has to come from the
	// library.
	const DataTypeResult empty = GetInterfaceSetType(ValueBlock{nullptr, 0});
	ASSERT_EQ(empty._error, nullptr);
	EXPECT_STREQ(empty._type->GetId().GetCString(), "<tarvo.Object#1>");
}

TEST_F(InterfaceSetTypeTest, AnInterfaceWithoutDefinitionIsReportedAndMakesNothing)
{
	ObjectInterfaceDeclaration& known = Interface("test.Known#1");
	// The gap lies one step below the request: derived has a definition, but its base has none.
	// The error must name that base, which shows that the base lists are followed before a record
	// is made.
	ObjectInterfaceDeclaration& missing = Interface("test.Missing#1", {}, false);
	ObjectInterfaceDeclaration& derived = Interface("test.Derived#1", {&missing});
	DataTypeResult result{};
	testkit::StdoutCapture capture;
	result = SetOf({&known, &derived});
	const std::string output = capture.Finish();
	EXPECT_EQ(result._type, nullptr);
	ASSERT_NE(result._error, nullptr);
	ASSERT_FALSE(_errors.empty());
	EXPECT_EQ(_errors.back()._kind, KERNELERROR::UNEXPECTED);
	EXPECT_EQ(_errors.back()._message, "No interface definition found for test.Missing#1.");
	// A search with rfind from position 0 can match only at the start, so more text may follow the
	// message.
	EXPECT_EQ(output.rfind("No interface definition found for test.Missing#1.", 0), 0u) << output;
	// Even the interface that is defined leaves no record, as the request fails as a whole.
	EXPECT_EQ(GetTypeCache(TYPECACHE::INTERFACE_SETS).GetCount(), 0);
}

TEST_F(InterfaceSetTypeTest, OutOfMemoryLeavesNothingBehind)
{
	ObjectInterfaceDeclaration& a = Interface("test.A#1");
	ObjectInterfaceDeclaration& b = Interface("test.B#1");
	// One set is made before the count is taken, so that the table already exists and the count
	// can return to exactly this value after a failure.
	ASSERT_NE(SetOf({&a})._type, nullptr);
	const Int live = _allocator.GetLiveBlockCount();
	// The rounds let 0, 1, 2 and 3 allocations succeed and refuse the next one. As each round must
	// fail, a new set needs at least four allocations, and each partial result has to be given
	// back.
	for (Int successes = 0; successes < 4; ++successes)
	{
		_allocator.FailAllocationsAfter(successes);
		const DataTypeResult failed = SetOf({&a, &b});
		_allocator.StopFailing();
		EXPECT_EQ(failed._type, nullptr) << successes;
		EXPECT_EQ(_errors.back()._kind, KERNELERROR::OUT_OF_MEMORY);
		EXPECT_EQ(_allocator.GetLiveBlockCount(), live) << successes;
	}
	// The same set, named in the other order, can still be made, so the failed rounds left the
	// cache usable.
	EXPECT_NE(SetOf({&b, &a})._type, nullptr);
}

TEST_F(InterfaceSetTypeTest, BindingADeclarationStoresItsInterfaceType)
{
	ObjectInterfaceDeclaration& object = Interface("tarvo.Object#1");
	ObjectInterfaceDeclaration& shape = Interface("test.Shape#1", {&object});
	VirtualInterfaceDefinition definition{};
	definition._id = Id("test.Shape#1");
	definition._blockSize = 40;
	// The definition's value is a pointer field, so the table offset travels in it as a cast
	// integer: 3200 goes in here and GetMTableOffset returns 3200 once the declaration is bound.
	definition._value = reinterpret_cast<void*>(UInt(3200));
	shape._definition = &definition;
	shape._blockSize = 40;
	testkit::StdoutCapture capture;
	EXPECT_EQ(BindObjectInterfaceDeclaration(&shape), nullptr);
	capture.Finish();
	ASSERT_NE(shape._interfaceType, nullptr);
	EXPECT_STREQ(shape._interfaceType->GetId().GetCString(), "<tarvo.Object#1,test.Shape#1>");
	EXPECT_EQ(shape.GetMTableOffset(), 3200);
	// A later request finds the record that the binding stored instead of making a second one.
	EXPECT_EQ(SetOf({&shape})._type, shape._interfaceType);
}

TEST_F(InterfaceSetTypeTest, TheSetWithoutATypeIsTheOneTheTypeIsBuiltFrom)
{
	ObjectInterfaceDeclaration& object = Interface("tarvo.Object#1");
	ObjectInterfaceDeclaration& shape = Interface("test.Shape#1", {&object});
	ObjectInterfaceDeclaration& area = Interface("test.Area#1", {&object});
	// Shape is named twice on purpose. The count of 3 below is object, area and shape, not the
	// three references passed in.
	const ObjectInterfaceDeclaration* references[] = {&shape, &area, &shape};
	InterfaceSet set;
	ASSERT_EQ(CollectInterfaceSet(set, ValueBlock{references, 3}), nullptr);
	ASSERT_EQ(set._count, 3);
	const DataType* type = SetOf({&area, &shape})._type;
	const auto* members = static_cast<const EntityBase* const*>(type->_members);
	for (Int i = 0; i < set._count; ++i)
		EXPECT_EQ(set._items[i], members[i]) << i;
	// The caller owns a collected set and frees it itself, before the fixture checks for live
	// blocks.
	set.Free();
}

// Interface ids in descriptions name registered object-interface
// definitions; no base interfaces are added.
TEST_F(InterfaceSetTypeTest, DescriptionsNameSetsOfRegisteredInterfaces)
{
	// The replacement handler captures nothing, so the messages have to be static. They outlive
	// the test and are therefore cleared at its start.
	static std::vector<std::string> messages;
	messages.clear();
	const auto savedCreate = internal::createTextError;
	internal::createTextError = [](TEXTERROR, const SourceLocation*, const char* message) -> ErrorMarker {
		messages.push_back(message ? message : "");
		// The address of this null pointer serves as the marker: it is not null, so it reads as an
		// error, though no error object stands behind it.
		static ErrorInterface* marker = nullptr;
		return &marker;
	};
	ASSERT_TRUE(InitEntityRegistry());
	ObjectInterfaceDeclaration& object = Interface("tarvo.Object#1");
	ObjectInterfaceDeclaration& a = Interface("a", {&object});
	ObjectInterfaceDeclaration& b = Interface("b");
	DefinitionMap& map = GetEntityRegistry()._maps[Int(EntityBase::KIND::VIRTUAL_INTERFACE)];
	for (ObjectInterfaceDeclaration* declaration : {&a, &b})
	{
		Bool created = false;
		// A name in a description is looked up in this map, so each interface used in the texts
		// needs an entry that leads to its definition. Object gets none, because no text names it.
		map.FindOrInsert(Id(declaration->_id), created)._node->_value = const_cast<EntityBase*>(declaration->GetDefinition());
	}
	auto parse = [](const char* text) {
		ParsedDataType parsed{};
		return ParseDataType(parsed, ValueBlock{text, Int(strlen(text))});
	};
	const ParsedDataType ab = parse("<a,b>");
	ASSERT_NE(ab._type, nullptr);
	EXPECT_STREQ(ab._type->GetId().GetCString(), "<a,b>") << "no base interfaces added";
	// The end is the offset just behind the closing bracket, and "<a,b>" has five characters.
	EXPECT_EQ(ab._end, 5);
	EXPECT_EQ(parse("<b,a>")._type, ab._type);
	EXPECT_EQ(parse("<a,b,a>")._type, ab._type);
	EXPECT_NE(SetOf({&a, &b})._type, ab._type) << "the request adds the bases";
	EXPECT_EQ(FindDataType(ab._type->GetId()), ab._type);
	// A blank does not separate names, so "a b" is looked up as one name. The text "<a" stops
	// where a comma or a bracket is due. In "<a,>" the name after the comma is empty, which leaves
	// two blanks in a row in the message.
	const std::pair<const char*, const char*> failures[] = {{"<a b>", "Virtual interface a b not found."}, {"<a", "Comma missing in <a."},
		{"<x>", "Virtual interface x not found."}, {"<a,>", "Virtual interface  not found."}};
	for (const auto& [text, message] : failures)
	{
		messages.clear();
		EXPECT_EQ(parse(text)._type, nullptr) << text;
		ASSERT_EQ(messages.size(), 1u) << text;
		EXPECT_EQ(messages[0], message);
	}
	// The definitions belong to the fixture, so their entries are taken out before the registry is
	// freed.
	for (ObjectInterfaceDeclaration* declaration : {&a, &b})
		map.Erase(declaration->_id);
	FreeEntityRegistry();
	internal::createTextError = savedCreate;
}

// The values are objects: the operations are the object's own methods of
// "tarvo.Object#1", and references count on the object's block.
TEST_F(InterfaceSetTypeTest, ValuesAreObjectsWithTheirOwnOperations)
{
	ObjectInterfaceDeclaration& object = Interface("tarvo.Object#1");
	const DataType* type = SetOf({&object})._type;
	ASSERT_NE(type, nullptr);
	// This address is only handed through and compared, never followed.
	static String* const text = reinterpret_cast<String*>(UInt(0x7e57));
	static const void* compared = nullptr;
	auto toString = +[](void*, String*& out, const FormatStatement* const*) -> String*& { return out = text; };
	auto isEqual = +[](const void*, const void* other) -> Bool {
		compared = other;
		return true;
	};
	auto compare = +[](const void*, const void*) -> Int { return 1; };
	auto hash = +[](const void*) -> UInt { return 4711; };
	// The slots are filled by position. The second gets an empty function, as the checks below do
	// not look at it.
	testing::InterfaceObject implementation{objectDeclaration,
		{reinterpret_cast<MethodSlot>(toString), reinterpret_cast<MethodSlot>(+[] {}), reinterpret_cast<MethodSlot>(isEqual),
			reinterpret_cast<MethodSlot>(compare), reinterpret_cast<MethodSlot>(hash)}};
	void* const value = implementation.Get();
	// Any address other than the object's will do, since the method only records what it receives.
	void* const other = &compared;
	String* out = nullptr;
	EXPECT_EQ(type->_operations.ToString(out, type, &value, nullptr), text);
	EXPECT_TRUE(type->_operations.IsEqual(type, &value, &other, 0));
	// A value of this type is itself the object pointer, and the operations take the address of
	// the value. The method must therefore receive other, not &other, which shows that one level
	// of pointer was removed on the way.
	EXPECT_EQ(compared, other);
	EXPECT_EQ(type->_operations.Compare(type, &value, &other), 1);
	EXPECT_EQ(type->_operations.GetHashCode(type, &value), 4711u);
	EXPECT_EQ(type->_operations.DescribeIO(type, nullptr), nullptr) << "describes nothing";

	void* block = systemMethodTable.AllocClear(16, TARVO_SOURCE_LOCATION);
	AddReference(block); // the holder's own reference keeps the block
	const UInt before = CountedBlockHeader::Of(block)->Count().load();
	type->_operations.AddReference(type, &block);
	// One reference adds 8 to the counter word, so the number read from it is not a plain count of
	// references.
	EXPECT_EQ(CountedBlockHeader::Of(block)->Count().load(), before + 8);
	type->_operations.RemoveReference(type, &block);
	EXPECT_EQ(CountedBlockHeader::Of(block)->Count().load(), before);
	systemMethodTable.Free(block);
}

} // namespace
} // namespace tarvo
