// The data-type library's own parts: its start and free callbacks, the type
// caches, the member names, reading identifiers, finding types by id, the
// storable form of types, and the slots whose types come later.
#include <cstring>
#include <string>

#include "datatypes/builtintypesfixture.h"
#include "datatypes/veckindregistry.h"
#include "datatypedoubles.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "implementation/errors/kernelerrors.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/memberlist.h"
#include "tarvo/objectinterface.h"
#include "tarvo/testkit/smallstack.h"

namespace tarvo::testing
{
namespace
{

// The records of "tarvo.DataTypes" in the kernel's registry, through the
// core's registry table.
class DataTypeLibTest : public BuiltinTypesFixture
{
protected:
	// The registry table and the error services are globals, so the initialiser list copies both
	// before the body replaces parts of them. The destructor writes these copies back, and tests
	// that run later see the values from before.
	DataTypeLibTest() : _savedPoints(extensionPointInterfaceTable), _savedErrors(kernelErrors)
	{
		// The order matters: the registry must exist before a type can be registered in it, and
		// the built-in types come before the vector and matrix kinds, whose descriptions name them
		// as arguments.
		EXPECT_EQ(InitExtensionPointRegistry(), nullptr);
		datatypetest::UseKernelExtensionPoints();
		for (Int i = 0; i < BUILTIN_TYPE_COUNT; ++i)
			if (i != BUILTIN_MEMBER_INDEX)
			{
				EXPECT_EQ(RegisterDataType(GetBuiltinDataType(i)), nullptr);
			}
		// Descriptions with "<" reach the vector and matrix kinds.
		EXPECT_TRUE(datatypetest::RegisterVecKinds(_vecKinds));
		// Error texts are the recorded messages.
		kernelErrors._text = [](ErrorMarker error, char* buffer, Int size) {
			// An error is the address of an entry of markers, so its distance from the first entry
			// is its index. The cast to an unsigned type turns a negative distance into a huge
			// one, and the one upper bound in the next line also refuses pointers before the
			// array.
			const size_t index = size_t(error - &markers[0]);
			snprintf(buffer, size_t(size), "%s", index < 16 && index < made.size() ? made[made.size() - 1]._message.c_str() : "");
		};
	}

	// Undoes the set-up backwards: the kinds leave the registry while it still exists, the types
	// the tests parsed leave the caches, and the registry is freed through the table it was made
	// with. Only then do the saved globals return; restoring them earlier would make the free work
	// on the wrong table.
	~DataTypeLibTest() override
	{
		datatypetest::UnregisterVecKinds(_vecKinds);
		for (TYPECACHE cache : {TYPECACHE::COMPOSITE, TYPECACHE::MARKED, TYPECACHE::VECTOR})
			GetTypeCache(cache).Clear();
		FreeExtensionPointRegistry();
		extensionPointInterfaceTable = _savedPoints;
		kernelErrors = _savedErrors;
	}

	// Reads a C string without its NUL, so the count alone bounds the parse. Each call starts from
	// a zeroed result, which lets callers tell a refused parse from one that never ran.
	static ParsedDataType Parse(const char* text)
	{
		ParsedDataType parsed{};
		return ParseDataType(parsed, ValueBlock{text, Int(strlen(text))});
	}

	// The description read up to the end (-1: all of it) as the type of that
	// name, whose name reads back as it; with end 0, refused with that message.
	static void ExpectDescription(const char* text, const char* nameOrError, Int end)
	{
		SCOPED_TRACE(text);
		made.clear();
		const ParsedDataType parsed = Parse(text);
		// An end of 0 can stand for a refusal because no description accepted in the tables is
		// empty, so a success has an end above 0. Only the last recorded message is compared, as a
		// nested failure may record more than one.
		if (end == 0)
		{
			EXPECT_EQ(parsed._type, nullptr);
			ASSERT_FALSE(made.empty());
			EXPECT_EQ(made.back()._kind, TEXTERROR::ILLEGAL_ARGUMENT);
			EXPECT_EQ(made.back()._message, nameOrError);
			return;
		}
		EXPECT_EQ(parsed._error, nullptr);
		// This one asserts instead of expecting, since the lines after it dereference the type.
		ASSERT_NE(parsed._type, nullptr);
		EXPECT_STREQ(parsed._type->GetId().GetCString(), nameOrError);
		EXPECT_EQ(parsed._end, end < 0 ? Int(strlen(text)) : end);
		// The comparison is by pointer: reading the type's own name must lead to the same record,
		// not to an equal second one. This is what lets the other tests compare types by address.
		EXPECT_EQ(FindDataType(parsed._type->GetId()), parsed._type) << "the name reads back as the type";
	}

	ExtensionPointInterfaceTable _savedPoints;
	KernelErrorServices _savedErrors;
	ParametricType* _vecKinds[VEC_KIND_COUNT] = {};
};

TEST_F(DataTypeLibTest, StartMakesTheCachesAndNamesAndFreeReleasesThemAll)
{
	// Counted before the start, so that blocks the fixture itself holds do not enter the sums
	// below.
	const Int live = _allocator.GetLiveBlockCount();
	ASSERT_EQ(internal::StartDataTypeLib(), nullptr);
	// Listed in the order of the TYPECACHE values, because the loop casts its index to that type;
	// a new or moved cache needs its count at the same place here.
	const Int buckets[TYPE_CACHE_COUNT] = {4096, 1024, 1024, 1024, 1024, 128};
	for (Int c = 0; c < TYPE_CACHE_COUNT; ++c)
		EXPECT_EQ(GetTypeCache(TYPECACHE(c)).GetBucketCount(), buckets[c]) << c;
	// Each length of digits, at both of its ends.
	for (const Int index : {0, 9, 10, 99, 100, 999, 1000, 9999})
		EXPECT_EQ(GetMemberName(index)->GetCString(), "_" + std::to_string(index));
	EXPECT_EQ(GetMemberName(9999)->GetWord(), Id("_9999").GetWord());
	EXPECT_FALSE(GetMemberName(42)->IsCounted()) << "the names point into the one text block";
	// One block for each cache and one for the text of all 10000 names. A name that allocated for
	// itself would raise this count.
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live + TYPE_CACHE_COUNT + 1);
	internal::FreeDataTypeLib();
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live);
	for (Int c = 0; c < TYPE_CACHE_COUNT; ++c)
		EXPECT_FALSE(GetTypeCache(TYPECACHE(c)).IsCreated());
	// After the free the name table can still be read, but its entries are empty and no longer
	// point into the released text block.
	EXPECT_TRUE(GetMemberName(1)->IsEmpty());
}

TEST_F(DataTypeLibTest, EachFailedAllocationOfTheStartIsAnOutOfMemoryError)
{
	const Int live = _allocator.GetLiveBlockCount();
	// Five caches, the text block, the vector cache.
	for (Int successes = 0; successes < 7; ++successes)
	{
		made.clear();
		// Allows that many allocations and fails the next. With 5, for example, the five caches
		// are made and the text block fails. With 7 the start would succeed, so the loop stops at
		// 6.
		_allocator.FailAllocationsAfter(successes);
		EXPECT_NE(internal::StartDataTypeLib(), nullptr) << successes;
		_allocator.StopFailing();
		ASSERT_FALSE(made.empty());
		EXPECT_EQ(made.back()._kind, TEXTERROR::OUT_OF_MEMORY);
		// The free must cope with a start that got only part of the way, releasing what was made
		// and passing over the rest.
		internal::FreeDataTypeLib();
		EXPECT_EQ(_allocator.GetLiveBlockCount(), live);
	}
}

// Values of the types the library made may outlive its entity, in whatever
// order the start initialised the units: the implementation has no free
// callback, and the caches stay until the object model's end frees them.
TEST_F(DataTypeLibTest, TheCachesOutliveTheImplementationUntilTheObjectModelEnds)
{
	InterfaceImplementation& record = GetDataTypeLibImplementationRecord();
	EXPECT_EQ(record._stop, nullptr);
	TypeCache& onDemand = GetTypeCache(TYPECACHE::COMPOSITE);
	const Int live = _allocator.GetLiveBlockCount();
	// Four caches, the text block, the vector cache; then a start that succeeds.
	for (Int successes = 0; successes <= 6; ++successes)
	{
		// Makes the composite cache before the start, as a type made early would. The start must
		// then leave it alone, which saves one allocation: six are enough here where the plain
		// start needs seven.
		ASSERT_TRUE(onDemand.Create(16, nullptr));
		_allocator.FailAllocationsAfter(successes);
		// Goes through the record's own start callback, the way the library starts as an
		// implementation, and not through StartDataTypeLib directly.
		const InterfaceStart start = record._start(&record);
		_allocator.StopFailing();
		EXPECT_EQ(start._error == nullptr, successes == 6) << successes;
		EXPECT_TRUE(onDemand.IsCreated()) << successes;
		EXPECT_EQ(onDemand.GetBucketCount(), 16) << "a cache made on demand keeps its table";
		// Also drops the cache made by hand above, so that the next pass can create it again and
		// the live count returns to where it began.
		internal::FreeDataTypeLib();
		EXPECT_EQ(_allocator.GetLiveBlockCount(), live) << successes;
	}
}

TEST_F(DataTypeLibTest, MemberNamesOutsideTheTableAreRefused)
{
	ASSERT_EQ(internal::StartDataTypeLib(), nullptr);
	// The values just below and just above the table, and one whose low 32 bits are all zero: an
	// index narrowed to 32 bits before the check would turn 1 << 40 into 0 and pass as a valid
	// name.
	for (Int index : {Int(-1), Int(10000), Int(1) << 40})
	{
		// A value that is not null and is never dereferenced, so that null afterwards proves the
		// call returned it.
		const Id* name = reinterpret_cast<const Id*>(1);
		const std::string output = Capture([&] { name = GetMemberName(index); });
		EXPECT_EQ(name, nullptr) << index;
		// Finding the text at position 0 is a test for a prefix; whatever the assertion prints
		// after the condition is left open.
		EXPECT_EQ(output.rfind("CRITICAL: Assertion failed: index >= 0 && index < MEMBER_NAME_COUNT", 0), 0u) << output;
	}
	internal::FreeDataTypeLib();
}

TEST_F(DataTypeLibTest, IdentifiersNameFixedAndRegisteredTypes)
{
	struct Row
	{
		const char* _text;
		const char* _type;
		Int _end;
	};
	// An identifier ends before a blank, a comma or a closing bracket of a surrounding
	// description, and the end is the index of that character: "tarvo.Int32" has 11 characters, so
	// each of its rows ends at 11 whatever follows.
	const Row rows[] = {{"tarvo.Int32", "tarvo.Int32", 11}, {"tarvo.Int32 x", "tarvo.Int32", 11}, {"tarvo.Int32,tarvo.Id", "tarvo.Int32", 11},
		{"tarvo.Int32)", "tarvo.Int32", 11}, {"tarvo.Int32>", "tarvo.Int32", 11}, {"tarvo.Int32}", "tarvo.Int32", 11}, {"void", "void", 4},
		{"Generic", "Generic", 7}, {"GenericArithmetic", "GenericArithmetic", 17}, {"std::nullptr_t", "std::nullptr_t", 14},
		{"tarvo.DataType", "tarvo.DataType", 14}, {"tarvo.ParametricType", "tarvo.ParametricType", 20}};
	for (const Row& row : rows)
	{
		const ParsedDataType parsed = Parse(row._text);
		EXPECT_EQ(parsed._error, nullptr) << row._text;
		EXPECT_EQ(parsed._type, Type(row._type)) << row._text;
		EXPECT_EQ(parsed._end, row._end) << row._text;
	}
}

TEST_F(DataTypeLibTest, WhatTheIdentifierPathCannotRead)
{
	struct Row
	{
		const char* _text;
		TEXTERROR _kind;
		const char* _message;
	};
	// A leading blank ends the identifier at once, so the id in the message is empty. A semicolon
	// does not end one and becomes part of the id. After "#" only the digits belong to it, so
	// "#1x" is looked up as "#1".
	const Row rows[] = {{"tarvo.NoSuchType", TEXTERROR::ILLEGAL_ARGUMENT, "No datatype registered for id tarvo.NoSuchType."},
		{"", TEXTERROR::ILLEGAL_ARGUMENT, "No datatype registered for id ."},
		{" tarvo.Int32", TEXTERROR::ILLEGAL_ARGUMENT, "No datatype registered for id ."},
		{"tarvo.Int32;tarvo.Float64", TEXTERROR::ILLEGAL_ARGUMENT, "No datatype registered for id tarvo.Int32;tarvo.Float64."},
		{"tarvo.DataTypeLib#1x", TEXTERROR::ILLEGAL_ARGUMENT, "No datatype registered for id tarvo.DataTypeLib#1."}};
	for (const Row& row : rows)
	{
		made.clear();
		const ParsedDataType parsed = Parse(row._text);
		EXPECT_NE(parsed._error, nullptr) << row._text;
		EXPECT_EQ(parsed._type, nullptr) << row._text;
		ASSERT_EQ(made.size(), 1u) << row._text;
		EXPECT_EQ(made[0]._kind, row._kind) << row._text;
		EXPECT_EQ(made[0]._message, row._message) << row._text;
	}
	made.clear();
	ParsedDataType parsed{};
	// A null pointer is a different error from an empty text, even with a count of 0.
	ParseDataType(parsed, ValueBlock{nullptr, 0});
	EXPECT_EQ(parsed._type, nullptr);
	ASSERT_EQ(made.size(), 1u);
	EXPECT_EQ(made[0]._kind, TEXTERROR::NULLPTR);
	// A long identifier is read from a heap copy.
	const std::string longName = "tarvo." + std::string(100, 'x');
	// The identifier is 106 characters long, and the message must carry it whole, so a copy cut
	// short would show.
	made.clear();
	EXPECT_EQ(Parse(longName.c_str())._type, nullptr);
	EXPECT_EQ(made[0]._message, "No datatype registered for id " + longName + ".");
	// The text ends at its count even without a NUL there.
	parsed = {};
	ParseDataType(parsed, ValueBlock{"tarvo.Int32tail", 11});
	EXPECT_EQ(parsed._type, Type("tarvo.Int32"));
}

// Texts of lists, their errors and where the parse ends; "" for a success
// names the type by the text itself.
TEST_F(DataTypeLibTest, ListsAreTuplesStructuresAndMarkedVariants)
{
	struct Row
	{
		const char* _text;
		const char* _nameOrError;
		Bool _fails;
	};
	// Whether a list has names must be uniform: "(tarvo.Int32 a,tarvo.Float64)" is refused for the
	// missing name, and the two sides of "->" must agree as well. No blank may follow a comma,
	// since it would end the next identifier before its first character. A vector type needs both
	// numbers after its stars, and ten digits are too many for one.
	const Row rows[] = {
		{"(tarvo.Int32,tarvo.Float64)", "(tarvo.Int32,tarvo.Float64)", false},
		{"(tarvo.Int32 a,tarvo.Float64 b)", "(tarvo.Int32 a,tarvo.Float64 b)", false},
		{"(tarvo.Int32,tarvo.Float64)i", "(tarvo.Int32,tarvo.Float64)i", false},
		{"(tarvo.Int32 a)i", "(tarvo.Int32 a)i", false},
		{"((tarvo.Char,tarvo.Int32) p,tarvo.Bool q)", "((tarvo.Char,tarvo.Int32) p,tarvo.Bool q)", false},
		{"(tarvo.Int32 a,tarvo.Float64)", "A member name is missing in (tarvo.Int32 a,tarvo.Float64).", true},
		{"(tarvo.Int32, tarvo.Float64)", "No datatype registered for id .", true},
		{"(tarvo.Int32>tarvo.Float64)", "Comma missing in (tarvo.Int32>tarvo.Float64).", true},
		{"(tarvo.Int32", "Comma missing in (tarvo.Int32.", true},
		{"(tarvo.Int32;tarvo.Float64)", "No datatype registered for id tarvo.Int32;tarvo.Float64.", true},
		{"()", "No datatype registered for id .", true},
		{"(tarvo.Int32)->(tarvo.Float64 r)", "A parameter name is missing in (tarvo.Int32)->(tarvo.Float64 r).", true},
		{"(tarvo.Int32 a)->(tarvo.Float64)x", "A return value name is missing in (tarvo.Int32 a)->(tarvo.Float64)x.", true},
		{"(tarvo.Int32,(tarvo.Int32 x)", "Comma missing in (tarvo.Int32,(tarvo.Int32 x).", true},
		{"tarvo.Int32[", "Closing ] missing in tarvo.Int32[.", true},
		{"tarvo.Int32C", "No datatype registered for id tarvo.Int32C.", true},
		{"void<tarvo.Int32>", "No parametric datatype registered for id void.", true},
		{"tarvo.Float32*4*3", "tarvo.Float32*4*3", false},
		{"(tarvo.Float32*4*3 v)", "(tarvo.Float32*4*3 v)", false},
		{"tarvo.Float32*4", "A vector size is missing in tarvo.Float32*4.", true},
		{"tarvo.Float32*4*1234567890", "A vector size is too long in tarvo.Float32*4*1234567890.", true},
	};
	for (const Row& row : rows)
		ExpectDescription(row._text, row._nameOrError, row._fails ? 0 : -1);
	const DataType* structure = Parse("(tarvo.Int32 a,tarvo.Float64 b)")._type;
	// A structure is the tuple of the same types plus names. Its underlying type is the very
	// record that parsing the tuple alone gives.
	EXPECT_EQ(structure->_underlying, Parse("(tarvo.Int32,tarvo.Float64)")._type);
	const DataType* marked = Parse("(tarvo.Int32,tarvo.Float64)i")._type;
	EXPECT_TRUE(marked->Has(VALUEKIND::MARKED));
	// The marked form of a tuple and the named structure rest on one shared tuple record, so the
	// types alone decide which tuple it is.
	EXPECT_EQ(marked->_underlying, structure->_underlying);
	EXPECT_EQ(Parse("(tarvo.Int32 a,tarvo.Float64 b) rest")._end, 31) << "a blank ends the description";
}

// A kind's argument reader takes the text after "<"; the description goes on
// after the ">" it ends at. -1 for the end: the whole text.
TEST_F(DataTypeLibTest, VectorAndMatrixDescriptionsGoOnAfterTheirArguments)
{
	struct Row
	{
		const char* _text;
		const char* _nameOrError;
		Int _end;
	};
	// The count includes the closing ">": "tarvo.Vec<3,tarvo.Float64>" is 26 characters, and a
	// blank or comma after it is left to the caller. In "Float32>>" the first ">" closes the inner
	// kind and the second the outer. Messages about arguments quote the text from just after the
	// "<".
	const Row rows[] = {
		{"tarvo.Vec<3,tarvo.Float64>", "tarvo.Vec<3,tarvo.Float64>", -1},
		{"tarvo.Vec<3,tarvo.Float64> v", "tarvo.Vec<3,tarvo.Float64>", 26},
		{"tarvo.Vec<3,tarvo.Float64>,tarvo.Int32", "tarvo.Vec<3,tarvo.Float64>", 26},
		{"tarvo.Vec<2,tarvo.Float32*4*3>", "tarvo.Vec<2,tarvo.Float32*4*3>", -1},
		{"tarvo.Vec<2,(tarvo.Int32 a,tarvo.Char b)>", "tarvo.Vec<2,(tarvo.Int32 a,tarvo.Char b)>", -1},
		{"(tarvo.Vec<2,tarvo.Int32> p,tarvo.Bool q)", "(tarvo.Vec<2,tarvo.Int32> p,tarvo.Bool q)", -1},
		{"tarvo.SqMat<2,tarvo.Vec<2,tarvo.Float32>>", "tarvo.SqMat<2,tarvo.Vec<2,tarvo.Float32>>", -1},
		{"tarvo.Mat<3,tarvo.Vec<3,tarvo.Float64>,tarvo.Vec<3,tarvo.Float64>>", "tarvo.Mat<3,tarvo.Vec<3,tarvo.Float64>,tarvo.Vec<3,tarvo.Float64>>", -1},
		{"tarvo.Vec<3>", "Invalid arguments 3> for parametric type tarvo.Vec, comma mising.", 0},
		{"tarvo.Vec<3,tarvo.Float64", "Invalid arguments 3,tarvo.Float64 for parametric type tarvo.Vec, > missing.", 0},
		{"tarvo.Vec<x,tarvo.Float64>", "Invalid argument x,tarvo.Float64>, expected number.", 0},
		{"tarvo.Vec<0,tarvo.Float64>", "Illegal argument: Condition iargs[0] > 0 not fulfilled. ", 0},
		{"tarvo.Vec<3,tarvo.NoSuchType>", "No datatype registered for id tarvo.NoSuchType.", 0},
		{"tarvo.Mat<3,tarvo.Float64>", "Invalid arguments 3,tarvo.Float64> for parametric type tarvo.Mat, comma mising.", 0},
		{"tarvo.Tensor<3,tarvo.Float64>", "No parametric datatype registered for id tarvo.Tensor.", 0},
	};
	for (const Row& row : rows)
		ExpectDescription(row._text, row._nameOrError, row._end);
	const DataType* matrix = Parse("tarvo.Mat<3,tarvo.Vec<3,tarvo.Float64>,tarvo.Vec<3,tarvo.Float64>>")._type;
	ASSERT_NE(matrix, nullptr);
	// The matrix's underlying type has a member list, which the cast relies on. Both members are
	// compared with separately parsed types by address, so building the matrix must find or make
	// the same cached records.
	const Member* members = static_cast<const MemberList*>(matrix->_underlying->_members)->GetMembers();
	EXPECT_EQ(members[0]._type, Parse("tarvo.Vec<3,tarvo.Float64>")._type);
	EXPECT_EQ(members[1]._type, Parse("tarvo.SqMat<3,tarvo.Vec<3,tarvo.Float64>>")._type);
}

TEST_F(DataTypeLibTest, NestingAndPieceLengthsAreBounded)
{
	// Puts one identifier into that many lists of a single element. The deepest accepted text has
	// 128 brackets on each side and 11 characters between, so its end is 267.
	auto nested = [](Int depth) { return std::string(size_t(depth), '(') + "tarvo.Int32" + std::string(size_t(depth), ')'); };
	const std::string deepest = nested(128);
	const ParsedDataType parsed = Parse(deepest.c_str());
	EXPECT_EQ(parsed._error, nullptr);
	EXPECT_EQ(parsed._end, Int(deepest.size()));
	// The first text is one level too deep but otherwise correct. The second never closes, so the
	// limit must act on the way down, before a missing bracket could be noticed.
	for (const std::string& text : {nested(129), std::string(100000, '(')})
	{
		made.clear();
		EXPECT_EQ(Parse(text.c_str())._type, nullptr);
		ASSERT_FALSE(made.empty());
		EXPECT_EQ(made.back()._message, "A type description nests more than 128 levels.");
	}
	// Refusing deep text takes no deep stack, even with sanitizer frames.
	const std::string deep(100000, '(');
	made.clear();
	ParsedDataType onSmallStack{};
	// Parse starts from a zeroed result, so -1 cannot come back from it. If the value is still
	// there, the function never ran on the small stack.
	onSmallStack._end = -1;
	// One MiB is far too little for 100000 nested calls, but enough for the 128 levels after which
	// the parse gives up.
	ASSERT_TRUE(testkit::RunOnStack(1024 * 1024, [&] { onSmallStack = Parse(deep.c_str()); }));
	EXPECT_EQ(onSmallStack._type, nullptr);
	EXPECT_NE(onSmallStack._end, -1) << "the parse ran";
	ASSERT_FALSE(made.empty());
	EXPECT_EQ(made.back()._message, "A type description nests more than 128 levels.");
	// Taken after the accepted nesting above has filled the cache, so only the refused texts below
	// could change it.
	const Int cached = GetTypeCache(TYPECACHE::COMPOSITE).GetCount();
	// The messages name 4095 as the longest length, so one character more is the first that is
	// refused. The three rows reach the limit by different ways: as a member name, as a plain
	// identifier and as an interface id.
	const std::string longName = "(tarvo.Int32 " + std::string(Id::MAX_LENGTH + 1, 'n') + ")";
	const std::string longIdentifier = std::string(Id::MAX_LENGTH + 1, 'x');
	const std::string longInterface = "<" + std::string(Id::MAX_LENGTH + 1, 'x') + ">";
	const std::pair<std::string, const char*> rows[] = {{longName, "A member name is longer than 4095 characters."},
		{longIdentifier, "An identifier is longer than 4095 characters."}, {longInterface, "An interface id is longer than 4095 characters."}};
	for (const auto& [text, message] : rows)
	{
		made.clear();
		EXPECT_EQ(Parse(text.c_str())._type, nullptr);
		ASSERT_FALSE(made.empty());
		EXPECT_EQ(made.back()._message, message);
	}
	EXPECT_EQ(GetTypeCache(TYPECACHE::COMPOSITE).GetCount(), cached) << "nothing is cached";
}

TEST_F(DataTypeLibTest, EachFailedAllocationOfAParseLeavesNothing)
{
	// A list within a list, with a name too long for a small buffer, so that the failures fall on
	// copies of text as well as on the records of both types.
	const char* text = "((tarvo.Int32 " "a_member_name_that_is_longer_than_sixty_characters_to_need_a_heap_copy" ",tarvo.Char b) x)";
	const Int live = _allocator.GetLiveBlockCount();
	// Has no upper bound: each pass allows one allocation more, and the first parse without an
	// error ends the loop. The number of allocations may therefore change without a change here.
	for (Int successes = 0;; ++successes)
	{
		made.clear();
		_allocator.FailAllocationsAfter(successes);
		const ParsedDataType parsed = Parse(text);
		_allocator.StopFailing();
		if (!parsed._error)
			break;
		EXPECT_EQ(made.back()._kind, TEXTERROR::OUT_OF_MEMORY) << successes;
		EXPECT_EQ(parsed._type, nullptr);
	}
	// The parse that succeeded leaves its types in the caches, where their blocks still count as
	// live. They must go before the comparison, or it would report them as leaked.
	for (TYPECACHE cache : {TYPECACHE::COMPOSITE, TYPECACHE::MARKED})
		GetTypeCache(cache).Clear();
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live);
}

TEST_F(DataTypeLibTest, InterfaceIdsNameRegisteredInterfacesOnly)
{
	made.clear();
	EXPECT_EQ(Parse("<x>")._type, nullptr);
	ASSERT_FALSE(made.empty());
	EXPECT_EQ(made.back()._message, "Virtual interface x not found.");
}

TEST_F(DataTypeLibTest, FindDataTypeReportsTextsThatNameNoTypeOrMore)
{
	EXPECT_EQ(FindDataType(Id("tarvo.Int32")), Type("tarvo.Int32"));
	EXPECT_EQ(FindDataType(Id("void")), Type("void"));
	// Starts as a real type, so that null afterwards must come from the call.
	const DataType* found = Type("void");
	// FindDataType needs the whole text to be one description. The parse itself accepts
	// "tarvo.Int32 x" and stops at 11, and the two characters left over make it an error here,
	// while ParseDataType leaves them to its caller.
	std::string output = Capture([&] { found = FindDataType(Id("tarvo.Int32 x")); });
	EXPECT_EQ(found, nullptr);
	EXPECT_EQ(output.rfind("Illegal datatype tarvo.Int32 x: Extra characters at the end.", 0), 0u) << output;
	output = Capture([&] { found = FindDataType(Id("tarvo.NoSuchType")); });
	EXPECT_EQ(found, nullptr);
	EXPECT_EQ(output.rfind("Illegal datatype tarvo.NoSuchType: No datatype registered for id tarvo.NoSuchType.", 0), 0u) << output;
	output = Capture([&] { found = FindDataType(Id()); });
	EXPECT_EQ(output.rfind("Illegal datatype : No datatype registered for id .", 0), 0u) << output;
}

// Hand-built derived records, as the parametric types will make them.
class StorableTypeTest : public DataTypeLibTest
{
protected:
	// Fills a record just far enough for GetStorableType to walk it. Size and alignment are 8
	// whatever the name says, so these records must not be used to handle real values.
	static void Derive(DataType& record, const DataType* underlying, UInt flags, const char* name)
	{
		record._id = Id(name);
		record._size = 8;
		record._alignment = 8;
		record._flags = flags;
		record._underlying = underlying;
		record.InstallDefaultOperations();
	}

	// A reference has the bits of a pointer and one more, so code that tells the two apart must
	// look at LV_REFERENCE.
	static constexpr UInt REFERENCE = VALUEKIND::POINTER | VALUEKIND::LV_REFERENCE | VALUEKIND::INDIRECT;
	static constexpr UInt POINTER = VALUEKIND::POINTER | VALUEKIND::INDIRECT;
};

TEST_F(StorableTypeTest, ReferencesPointersAndQualifiersAreDropped)
{
	const DataType* int32 = Type("tarvo.Int32");
	DataType constInt32, reference, pointerToConst, constPointer;
	Derive(constInt32, int32, VALUEKIND::CONST_QUALIFIED, "tarvo.Int32c");
	Derive(reference, int32, REFERENCE, "tarvo.Int32&");
	Derive(pointerToConst, &constInt32, POINTER, "tarvo.Int32c*");
	// A constant form keeps the kind bits of the type it wraps.
	Derive(constPointer, &pointerToConst, VALUEKIND::CONST_QUALIFIED | POINTER, "tarvo.Int32c*c");
	EXPECT_EQ(GetStorableType(nullptr), nullptr);
	EXPECT_EQ(GetStorableType(int32), int32);
	EXPECT_EQ(GetStorableType(&reference), int32);
	EXPECT_EQ(GetStorableType(&pointerToConst), int32);
	// Takes three steps: from the constant pointer to the pointer, to the constant integer, to the
	// integer. Stopping after one layer would give a type that is still a pointer.
	EXPECT_EQ(GetStorableType(&constPointer), int32);
	EXPECT_EQ(GetStorableType(&constInt32), int32);
	// These built-in pointers to Data are reduced in the same way as the derived records.
	for (const char* pointer : {"tarvo.ConstDataPtr", "tarvo.DataPtr", "tarvo.MoveDataPtr", "tarvo.ForwardingDataPtr"})
		EXPECT_EQ(GetStorableType(Type(pointer)), Type("tarvo.Data")) << pointer;
	EXPECT_EQ(GetStorableType(Type("tarvo.Id")), Type("tarvo.Id"));
}

TEST_F(StorableTypeTest, InterfacesAreHeldByTheirReferenceKind)
{
	// The derived words stand in for the parametric types' instances.
	DataType interfaceType, pointer, strong, cow, acow, constType, constPointer, constStrong;
	EntityBase definition{};
	Derive(interfaceType, nullptr, VALUEKIND::INTERFACE | VALUEKIND::BOX_INLINE, "test.Interface#1");
	interfaceType._members = &definition;
	Derive(constType, &interfaceType, VALUEKIND::CONST_QUALIFIED, "test.Interface#1c");
	// The constant form has derived words of its own. Kinds 2 and 4 are reached through this link
	// and then through the words of constType, which are set below.
	interfaceType._derived[Int(DERIVEDTYPE::CONST)] = &constType;
	interfaceType._derived[Int(DERIVEDTYPE::POINTER)] = &pointer;
	interfaceType._derived[Int(DERIVEDTYPE::STRONG_REFERENCE)] = &strong;
	interfaceType._derived[Int(DERIVEDTYPE::COW_REFERENCE)] = &cow;
	interfaceType._derived[Int(DERIVEDTYPE::ACOW_REFERENCE)] = &acow;
	constType._derived[Int(DERIVEDTYPE::POINTER)] = &constPointer;
	constType._derived[Int(DERIVEDTYPE::STRONG_REFERENCE)] = &constStrong;
	// The kind chooses the holder: 0 keeps the interface itself, 1 and 2 a pointer, 3 and 4 a
	// strong reference, each pair without and with const, 5 and 6 the two copy-on-write
	// references. The value 7 falls back to the interface itself, like 0.
	const std::pair<UInt32, const DataType*> kinds[] = {{0, &interfaceType}, {1, &pointer}, {2, &constPointer}, {3, &strong}, {4, &constStrong},
		{5, &cow}, {6, &acow}, {7, &interfaceType}};
	for (const auto& [kind, expected] : kinds)
	{
		// Writes the whole flag word, so no bit of the previous kind is left in it.
		definition._flags = kind << EntityBase::FLAGS::REFERENCE_KIND_SHIFT;
		EXPECT_EQ(GetStorableType(&interfaceType), expected) << kind;
	}
	// An interface set asks its first definition.
	const EntityBase* list[2] = {&definition, nullptr};
	// With this flag the members pointer is read as a list of definitions ended by null, not as a
	// single definition, so the flags and the pointer must change together.
	interfaceType._flags = VALUEKIND::OBJECT_INTERFACES | VALUEKIND::BOX_INLINE;
	interfaceType._members = list;
	definition._flags = 5u << EntityBase::FLAGS::REFERENCE_KIND_SHIFT;
	EXPECT_EQ(GetStorableType(&interfaceType), &cow);
	// The words point to other records on this stack, and locals are destroyed in reverse order,
	// so the interface type outlives the records it names. Clearing the words first leaves none
	// pointing to a record that is gone.
	for (DataType* record : {&interfaceType, &constType})
		for (DataType*& word : record->_derived)
			word = nullptr;
}

TEST_F(StorableTypeTest, ArraysAreHeldByCopyOnWriteReferenceAndBlocksNeedTheArrayType)
{
	const DataType* int32 = Type("tarvo.Int32");
	DataType array, cow, block;
	Derive(array, int32, VALUEKIND::ARRAY, "tarvo.Int32[]");
	// Sets the derived word by hand, so the lookup finds the copy-on-write reference ready and has
	// no type to make.
	array._derived[Int(DERIVEDTYPE::COW_REFERENCE)] = &cow;
	EXPECT_EQ(GetStorableType(&array), &cow);
	array._derived[Int(DERIVEDTYPE::COW_REFERENCE)] = nullptr;
	// Without the "Array" parametric type there is nothing to hold a block in.
	Derive(block, int32, VALUEKIND::BLOCK, "tarvo.Int32B");
	made.clear();
	// The failure shows in two ways, a null result and one recorded error, so a caller that gets
	// null here need not record its own.
	EXPECT_EQ(GetStorableType(&block), nullptr);
	ASSERT_EQ(made.size(), 1u);
	EXPECT_EQ(made[0]._kind, TEXTERROR::NULL_RETURN);
}

TEST_F(StorableTypeTest, ResultsKeepTheirErrorReference)
{
	DataType errorSet, errorReference, voidResult;
	Derive(errorSet, nullptr, VALUEKIND::OBJECT_INTERFACES | VALUEKIND::BOX_INLINE, "<tarvo.ErrorInterface#1>");
	errorSet._derived[Int(DERIVEDTYPE::COW_REFERENCE)] = &errorReference;
	// A result of void has no value to store, so its error reference is all that remains to be
	// held.
	Derive(voidResult, Type("void"), VALUEKIND::RESULT, "void?");
	EXPECT_EQ(GetStorableType(&voidResult), nullptr) << "no error reference type while the interface is not bound";
	// The declaration is a global and errorSet a local, so the old pointer must be back before the
	// test ends; otherwise later tests would follow a pointer to a dead record.
	const DataType* saved = errorInterfaceDeclaration._interfaceType;
	errorInterfaceDeclaration._interfaceType = &errorSet;
	EXPECT_EQ(GetStorableType(&voidResult), &errorReference);
	errorInterfaceDeclaration._interfaceType = saved;
	errorSet._derived[Int(DERIVEDTYPE::COW_REFERENCE)] = nullptr;
}

TEST_F(DataTypeLibTest, MovingOutOfDataNeedsADestinationType)
{
	DataTypeLibTable slots;
	// Copies the record's functions into a typed table, which makes a slot callable by name. This
	// relies on the table being nothing but the slots, in the record's order.
	memcpy(&slots, GetDataTypeLibImplementationRecord()._functions, sizeof(slots));
	made.clear();
	Data data;
	// The missing type must be refused before anything is moved: the call returns an error and
	// records exactly one.
	EXPECT_NE(slots.MoveFromData(nullptr, nullptr, false, data, nullptr), nullptr);
	ASSERT_EQ(made.size(), 1u);
	EXPECT_EQ(made[0]._kind, TEXTERROR::ILLEGAL_ARGUMENT);
	EXPECT_STREQ(made[0]._message.c_str(), "Illegal argument: Condition type not fulfilled. ");
}

TEST_F(DataTypeLibTest, RegisteredUnderItsIdWithTheInterfacesOwnType)
{
	InterfaceImplementation& record = GetDataTypeLibImplementationRecord();
	EXPECT_STREQ(record.GetId().GetCString(), "tarvo.DataTypeLib#1");
	EXPECT_STREQ(record._configurationKey, "tarvo.DataTypeLib");
	EXPECT_STREQ(record._implementationName, "DataTypeLibImpl");
	ASSERT_EQ(record._slotCount, 29);
	ASSERT_EQ(dataTypeLibBinding._slotCount, 29);
	// Only the low 32 bits of each hash are compared, so the upper halves may differ between the
	// implementation and the binding. A slot added, removed or reordered on one side alone shows
	// up here by its number.
	for (Int i = 0; i < 29; ++i)
		EXPECT_EQ(record._methodHashes[i] & 0xffffffff, dataTypeLibBinding._methodHashes[i] & 0xffffffff) << "slot " << i;
	// Begins with another id, so that the right one afterwards can only come from the type
	// builder.
	DataType type{Id("uninitialized")};
	record._typeBuilder(&type, record.GetId(), &record);
	EXPECT_EQ(type.GetId(), Id("tarvo.DataTypeLib#1"));
	EXPECT_EQ(type._size, 1);
	EXPECT_EQ(type._alignment, 1);
	// Exactly bits 5 and 53 are set; the comparison is with the whole word, so an additional flag
	// fails as well.
	EXPECT_EQ(type._flags, (UInt(1) << 5) | (UInt(1) << 53));
	EXPECT_EQ(type._members, &record);
	EXPECT_NE(type._operations.Compare, nullptr);
	EXPECT_EQ(FindDataType(Id("tarvo.DataTypeLib#1")), &type) << "registered as a data type";
}

} // namespace
} // namespace tarvo::testing
