// The single-argument parametric types as the object-model start brings them
// up: each entered in "tarvo.ParametricTypes", none reported missing, the
// core's derived-type functions answering cached records, and the records
// gone with their argument at the tear-down. The object model starts once per
// process; ctest runs each test alone.
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "implementation/factories/arrayfactory_impl.h"
#include "implementation/factories/blockarrayfactory_impl.h"
#include "implementation/objectmodel/entityhandlers.h"
#include "implementation/objectmodel/entityregistry.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "implementation/objectmodel/objectmodel.h"
#include "objectmodel/initializationfixture.h"
#include "tarvo/data.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/datatypelib.h"
#include "tarvo/array.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/memberlist.h"
#include "tarvo/objectinterface.h"
#include "tarvo/parametrictype.h"
#include "tarvo/string.h"

namespace tarvo
{
namespace
{

// Runs the real object model in the test process and checks the type records that its parametric
// kinds make: identity, names, layout, similarity, conversion, parsing, and moves into and out of
// a Data. A base fixture installs the global function tables and puts them back; a derived one
// also starts the model, binds the core's declarations and records text errors. Control runs
// start, bind, use, tear-down, unbind, because definitions can be looked up after the start and
// the declarations are globals that must not keep them. The ids here follow the order of
// derivedParametricTypes, since the first test pairs the two by index.
constexpr const char* SHORT_IDS[DERIVED_TYPE_COUNT] = {"Const", "Opaque", "Pointer", "LVReference", "RVReference", "UniqueReference",
	"StrongReference", "COWReference", "ACOWReference", "Block", "StridedBlock", "Result"};

class ParametricTypesTest : public initializationtest::InitializationFixture
{
protected:
	// Both tables are copied by value in the initialisers, before the body writes to them, so the
	// destructor can put back every function pointer at once.
	ParametricTypesTest() : _savedPoints(extensionPointInterfaceTable), _savedLibrary(dataTypeLibTable)
	{
		// The member type's entry asks the library for its structure.
		dataTypeLibBinding._definition = &GetDataTypeLibImplementationRecord();
		// EXPECT rather than ASSERT, because a fatal assertion returns from its function and a
		// constructor cannot hold one.
		EXPECT_EQ(BindInterfaceMethods(&dataTypeLibBinding), nullptr);
		// Entry() goes through this table, so the four functions must be in place before the
		// object model starts and until the last lookup after its tear-down.
		extensionPointInterfaceTable.FindExtensionPoint = &FindExtensionPoint;
		extensionPointInterfaceTable.AddExtension = &AddExtension;
		extensionPointInterfaceTable.FindExtension = &FindExtension;
		extensionPointInterfaceTable.RemoveExtension = &RemoveExtension;
	}

	~ParametricTypesTest() override
	{
		// The binding drops its definition before the old table comes back, so the declaration
		// does not go on naming the library record that this fixture gave it.
		dataTypeLibBinding._definition = nullptr;
		dataTypeLibTable = _savedLibrary;
		extensionPointInterfaceTable = _savedPoints;
	}

	// Answers null both when the extension point is gone and when the point has no such entry. The
	// checks after a tear-down therefore hold in either case.
	static const Data* Entry(const char* id)
	{
		ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(Id("tarvo.ParametricTypes"));
		return point ? extensionPointInterfaceTable.FindExtension(point, Id(id)) : nullptr;
	}

	// A linear search by full name, such as "tarvo.Int32"; a name without its prefix finds nothing
	// and gives null.
	static const DataType* Builtin(const char* name)
	{
		for (Int i = 0; i < BUILTIN_TYPE_COUNT; ++i)
			if (GetBuiltinDataType(i)->GetId() == Id(name))
				return GetBuiltinDataType(i);
		return nullptr;
	}

	static const DataType* Int32Type() { return Builtin("tarvo.Int32"); }

	ExtensionPointInterfaceTable _savedPoints;
	DataTypeLibTable _savedLibrary;
};

// Walks one object model through its whole life in a single body: start, binding, instances,
// tear-down, unbinding. The clean-up stands at the end of the body, so the steps have to stay in
// this order.
TEST_F(ParametricTypesTest, EveryKindIsRegisteredAndTheCoreGetsCachedRecords)
{
	// ASSERT_TRUE returns from the function it stands in, which has to return void. Here that is
	// the lambda, while the captured log lines come back as the result of CaptureLines.
	std::vector<std::string> lines = CaptureLines([] { ASSERT_TRUE(InitObjectModel()); });
	for (const std::string& line : lines)
		EXPECT_EQ(line.find("Definition for tarvo.ParametricTypes:"), std::string::npos) << line;

	// The object model's own unit, which holds the core's declarations, cannot
	// start in this program (it has no host); bind them as the kernel does.
	for (ObjectDeclaration* declaration : derivedParametricTypes)
	{
		// The lookup works after the start, when the definitions are registered, and its result
		// must be in the declaration before the bind that uses it.
		declaration->_definition = FindDefinition(Int32(EntityBase::KIND::OBJECT), declaration->_id);
		ASSERT_EQ(BindObjectDeclaration(declaration), nullptr);
	}
	for (Int i = 0; i < DERIVED_TYPE_COUNT; ++i)
	{
		SCOPED_TRACE(SHORT_IDS[i]);
		const Data* entry = Entry(SHORT_IDS[i]);
		ASSERT_NE(entry, nullptr);
		EXPECT_EQ(entry->GetType(), GetFixedDataType(FIXEDTYPE::PARAMETRIC_TYPE));
		// The entry's Data holds a pointer to the kind, and GetTypedPtr gives the address of that
		// stored pointer. Hence the two levels, and the null check before the outer one is
		// followed.
		ParametricType* const* object = static_cast<ParametricType* const*>(entry->GetTypedPtr(entry->GetType()));
		ASSERT_NE(object, nullptr);
		EXPECT_EQ(*object, GetDeclaredParametricType(*derivedParametricTypes[i])) << "the declaration reads the registered object";
	}

	const DataType* int32 = Int32Type();
	ASSERT_NE(int32, nullptr);
	const DataType* cow = GetCOWReferenceType(int32);
	ASSERT_NE(cow, nullptr);
	// A letter suffix on a plain name is set off by a dash: "tarvo.Int32" and "C" give
	// "tarvo.Int32-C".
	EXPECT_STREQ(cow->GetId().GetCString(), "tarvo.Int32-C");
	EXPECT_EQ(cow->_parametricType, GetDeclaredParametricType(cowReferenceParametricType));
	// Pointer equality is the point: the second request must find the record of the first, not
	// make an equal one.
	EXPECT_EQ(GetCOWReferenceType(int32), cow);
	const DataType* strong = GetStrongReferenceType(int32);
	ASSERT_NE(strong, nullptr);
	EXPECT_STREQ(strong->GetId().GetCString(), "tarvo.Int32-R");
	EXPECT_EQ(GetStrongReferenceType(int32), strong);
	// A further letter joins the suffix without a second dash, so the constant form of
	// "tarvo.Int32-R" is "tarvo.Int32-Rc".
	EXPECT_STREQ(GetConstType(strong)->GetId().GetCString(), "tarvo.Int32-Rc");

	// Two type arguments, or an integer argument, are refused.
	ParametricType* pointer = GetDeclaredParametricType(pointerParametricType);
	ASSERT_NE(pointer, nullptr);
	// One array serves both cases: {two, 2} passes both arguments, {two, 1} the first alone.
	const DataTypeArgument two[2] = {{int32, Id()}, {int32, Id()}};
	EXPECT_EQ(pointer->Instantiate({two, 2}, {nullptr, 0})._type, nullptr);
	const Int three = 3;
	const DataTypeResult refused = pointer->Instantiate({two, 1}, {&three, 1});
	EXPECT_EQ(refused._type, nullptr);
	EXPECT_NE(refused._error, nullptr);
	EXPECT_NE(pointer->ParseArguments(nullptr)._error, nullptr);
	// With valid arguments the kind's own Instantiate must return the very record that
	// GetPointerType does, so both routes share one cache.
	EXPECT_EQ(pointer->Instantiate({two, 1}, {nullptr, 0})._type, GetPointerType(int32));

	// "BaseArray" keeps its instances in a cache of its own.
	const Data* baseArrayEntry = Entry("BaseArray");
	ASSERT_NE(baseArrayEntry, nullptr);
	ParametricType* baseArray = *static_cast<ParametricType* const*>(baseArrayEntry->GetTypedPtr(baseArrayEntry->GetType()));
	// The instance is asked for twice with equal arguments and must be one record; the integer
	// argument in the third call is refused, as this kind takes none.
	const DataTypeResult ofInt = InstantiateParametricType(baseArray, int32, {nullptr, 0});
	ASSERT_NE(ofInt._type, nullptr);
	EXPECT_STREQ(ofInt._type->GetId().GetCString(), "tarvo.Int32[A]");
	EXPECT_EQ(InstantiateParametricType(baseArray, int32, {nullptr, 0})._type, ofInt._type);
	EXPECT_EQ(InstantiateParametricType(baseArray, int32, {&three, 1})._type, nullptr);

	// "Array" likewise, with a cache apart from the base arrays'.
	const Data* arrayEntry = Entry("Array");
	ASSERT_NE(arrayEntry, nullptr);
	ParametricType* array = *static_cast<ParametricType* const*>(arrayEntry->GetTypedPtr(arrayEntry->GetType()));
	ASSERT_NE(array, baseArray);
	const DataTypeResult arrayOfInt = InstantiateParametricType(array, int32, {nullptr, 0});
	ASSERT_NE(arrayOfInt._type, nullptr);
	// The two array kinds differ in their names, "[]" here and "[A]" for the base array, so each
	// name leads back to its own kind.
	EXPECT_STREQ(arrayOfInt._type->GetId().GetCString(), "tarvo.Int32[]");
	EXPECT_EQ(arrayOfInt._type->_size, 32);
	EXPECT_EQ(arrayOfInt._type->_alignment, 8);
	// An exact comparison: the array record carries the ARRAY kind and no flag taken over from its
	// element type.
	EXPECT_EQ(arrayOfInt._type->_flags, VALUEKIND::ARRAY);
	EXPECT_EQ(arrayOfInt._type->_underlying, int32);
	EXPECT_EQ(arrayOfInt._type->_parametricType, array);
	EXPECT_EQ(InstantiateParametricType(array, int32, {nullptr, 0})._type, arrayOfInt._type);
	EXPECT_EQ(array->Instantiate({two, 1}, {&three, 1})._type, nullptr);

	// The start registered the number conversions; the tear-down takes them.
	const DataType* float64 = Builtin("tarvo.Float64");
	ASSERT_NE(float64, nullptr);
	const Int32 seven = 7;
	Float64 wide = 0;
	// The source is passed as a type with the address of its value. Int32 7 must arrive as 7.0,
	// which needs the conversion entered on Float64 at the start.
	EXPECT_EQ(float64->Convert(&wide, {int32, &seven}, CONVERSIONQUALITY::INEXACT), nullptr);
	EXPECT_EQ(wide, 7.0);

	// From here on the test reads the built-in records int32 and float64, which outlast the
	// tear-down, but no longer follows cow, strong or the array records.
	CaptureLines([] { FreeObjectModel(); });
	EXPECT_EQ(float64->_conversions._count, 0);
	EXPECT_EQ(int32->GetDerivedType(DERIVEDTYPE::COW_REFERENCE), nullptr) << "derived records go with their argument's entry";
	EXPECT_EQ(int32->GetDerivedType(DERIVEDTYPE::STRONG_REFERENCE), nullptr);
	// The declaration is still bound at this point, so the null shows that the registered object
	// has gone, not that the declaration was unbound.
	EXPECT_EQ(GetDeclaredParametricType(cowReferenceParametricType), nullptr);
	for (ObjectDeclaration* declaration : derivedParametricTypes)
	{
		// Unbinding comes before the definition is cleared, the reverse of the order in which they
		// were set up.
		UnbindObjectDeclaration(declaration);
		declaration->_definition = nullptr;
	}
}

// Checks the twelve single-argument kinds plus the two array kinds and the three vector and matrix
// kinds, and that they are found by id before the tear-down and not after it.
TEST_F(ParametricTypesTest, AllSeventeenKindsAreEnteredAndLeaveAtShutDown)
{
	CaptureLines([] { ASSERT_TRUE(InitObjectModel()); });
	// Looked up by id, so the order is free here; it differs from SHORT_IDS, which is tied to an
	// index.
	const char* const ids[] = {"Const", "Opaque", "Pointer", "LVReference", "RVReference", "StrongReference", "COWReference", "ACOWReference",
		"UniqueReference", "Block", "StridedBlock", "Result", "BaseArray", "Array", "tarvo.Vec", "tarvo.SqMat", "tarvo.Mat"};
	// A set drops repeated pointers, so its size reaches the number of ids only if no two entries
	// share an object.
	std::set<ParametricType*> objects;
	for (const char* id : ids)
	{
		const Data* entry = Entry(id);
		ASSERT_NE(entry, nullptr) << id;
		EXPECT_EQ(entry->GetType(), GetFixedDataType(FIXEDTYPE::PARAMETRIC_TYPE)) << id;
		objects.insert(*static_cast<ParametricType* const*>(entry->GetTypedPtr(entry->GetType())));
	}
	EXPECT_EQ(objects.size(), std::size(ids)) << "an object of its own for each";
	// The descriptions nest one kind in another: vectors of two element types in a matrix, an
	// array of vectors, a matrix of base arrays. This test binds no declarations itself, so they
	// use names and brackets but no letter suffixes.
	for (const char* text : {"tarvo.Mat<3,tarvo.Vec<3,tarvo.Float64>,tarvo.Vec<3,tarvo.Float32>>", "tarvo.Vec<5,tarvo.Int32>[]",
			 "tarvo.SqMat<2,tarvo.Int64[A]>"})
	{
		ParsedDataType parsed{};
		ParseDataType(parsed, ValueBlock{text, Int(strlen(text))});
		EXPECT_NE(parsed._type, nullptr) << text;
	}

	CaptureLines([] { FreeObjectModel(); });
	for (const char* id : ids)
		EXPECT_EQ(Entry(id), nullptr) << id;
}

// Parses a description, compares the type with one built by direct calls, checks where reading
// stopped, and then finds the type again by its own name.
TEST_F(ParametricTypesTest, SuffixesOfADescriptionApplyInOrder)
{
	CaptureLines([] { ASSERT_TRUE(InitObjectModel()); });
	// Binding has to come first: the expected types in the table below are made by the core's
	// functions, which read these declarations.
	for (ObjectDeclaration* declaration : derivedParametricTypes)
	{
		declaration->_definition = FindDefinition(Int32(EntityBase::KIND::OBJECT), declaration->_id);
		ASSERT_EQ(BindObjectDeclaration(declaration), nullptr);
	}
	const DataType* int32 = Int32Type();
	const DataType* pointer = GetPointerType(int32);
	struct Row
	{
		const char* _text;
		// Null means that no identity is compared; the row then checks the end and the way back by
		// name.
		const DataType* _type;
		// Number of characters read. "tarvo.Int32" has 11, so "tarvo.Int32**&&" ends at 15, while
		// "tarvo.Int32?," ends at 12 because the comma is left for the caller.
		Int _end;
	};
	// "&&&" is read as "&&" and then "&", an lvalue reference to an rvalue reference. The letters
	// "xyz" change nothing, yet they are passed over and the end is 15. "co" and "oc" give the
	// same record, the opaque form of the constant form.
	const Row rows[] = {
		{"tarvo.Int32**&&", GetRVReferenceType(GetPointerType(pointer)), 15},
		{"tarvo.Int32&&&", GetLVReferenceType(GetRVReferenceType(int32)), 14},
		{"tarvo.Int32*xyz", pointer, 15},
		{"tarvo.Int32*C", GetCOWReferenceType(pointer), 13},
		{"tarvo.Int32*co", GetOpaqueType(GetConstType(pointer)), 14},
		{"tarvo.Int32*oc", GetOpaqueType(GetConstType(pointer)), 14},
		{"tarvo.Int32?,", GetResultType(int32), 12},
		{"tarvo.Int32[A]", nullptr, 14},
		{"tarvo.Int32[]", nullptr, 13},
		{"tarvo.Int32[]]", nullptr, 14},
	};
	for (const Row& row : rows)
	{
		ParsedDataType parsed{};
		ParseDataType(parsed, ValueBlock{row._text, Int(strlen(row._text))});
		EXPECT_EQ(parsed._error, nullptr) << row._text;
		if (row._type)
		{
			EXPECT_EQ(parsed._type, row._type) << row._text;
		}
		EXPECT_EQ(parsed._end, row._end) << row._text;
		// Fatal, because the next line reads the name through this pointer.
		ASSERT_NE(parsed._type, nullptr) << row._text;
		EXPECT_EQ(FindDataType(parsed._type->GetId()), parsed._type) << "the name reads back: " << parsed._type->GetId().GetCString();
	}
	ParsedDataType baseArray{};
	ParseDataType(baseArray, ValueBlock{"tarvo.Int32[A]", 14});
	EXPECT_STREQ(baseArray._type->GetId().GetCString(), "tarvo.Int32[A]");
	// A "]" after the brackets makes the array of that array.
	ParsedDataType array{}, nested{};
	ParseDataType(array, ValueBlock{"tarvo.Int32[]", 13});
	ParseDataType(nested, ValueBlock{"tarvo.Int32[]]", 14});
	ASSERT_NE(nested._type, nullptr);
	// The name spells both bracket pairs out, although the description had the short form "[]]".
	EXPECT_STREQ(nested._type->GetId().GetCString(), "tarvo.Int32[][]");
	EXPECT_EQ(nested._type->_underlying, array._type);
	EXPECT_EQ(array._type->_underlying, int32);

	CaptureLines([] { FreeObjectModel(); });
	for (ObjectDeclaration* declaration : derivedParametricTypes)
	{
		UnbindObjectDeclaration(declaration);
		declaration->_definition = nullptr;
	}
}

// Vectors and matrices, each read from its description.
class VectorTypesTest : public ParametricTypesTest
{
protected:
	// Runs after the constructor has filled the tables. The model is started first, then the
	// declarations are bound, and the error function is swapped last, so errors made by the start
	// still go to the original one.
	void SetUp() override
	{
		CaptureLines([] { ASSERT_TRUE(InitObjectModel()); });
		for (ObjectDeclaration* declaration : Declarations())
		{
			declaration->_definition = FindDefinition(Int32(EntityBase::KIND::OBJECT), declaration->_id);
			ASSERT_EQ(BindObjectDeclaration(declaration), nullptr);
		}
		// Text errors keep their message for the test; they are not released.
		_savedCreate = internal::createTextError;
		// A lambda without captures converts to the plain function pointer needed here, which is
		// why textErrors is static.
		internal::createTextError = [](TEXTERROR kind, const SourceLocation* location, const char* message) -> ErrorMarker {
			// A missing message or file is stored as an empty string, so a test can compare with
			// "" and need not deal with null.
			textErrors.push_back({nullptr, message ? message : "", kind, location && location->_file ? location->_file : ""});
			// The error marker is the address of the _object field in the new entry. It must stay
			// put while more errors are added, and a deque keeps its elements in place on
			// push_back.
			return &textErrors.back()._object;
		};
	}

	// The test framework calls this even when the body stops at a fatal assertion, so the clean-up
	// is not lost. The error function goes back first, and errors made during the tear-down reach
	// the original one.
	void TearDown() override
	{
		internal::createTextError = _savedCreate;
		CaptureLines([] { FreeObjectModel(); });
		for (ObjectDeclaration* declaration : Declarations())
		{
			UnbindObjectDeclaration(declaration);
			declaration->_definition = nullptr;
		}
	}

	// The core's declarations of the single-argument kinds and of "Array".
	static std::vector<ObjectDeclaration*> Declarations()
	{
		std::vector<ObjectDeclaration*> declarations(std::begin(derivedParametricTypes), std::end(derivedParametricTypes));
		// The letter and reference kinds are in the array copied above; "Array" has a declaration
		// of its own and is added so that it is bound and unbound with them.
		declarations.push_back(&arrayParametricType);
		return declarations;
	}

	struct TextError
	{
		// Holds null throughout. What counts is the address of this field, which stands for the
		// error and which Message() compares.
		ErrorInterface* _object;
		std::string _message;
		TEXTERROR _kind;
		std::string _file;
	};

	// Finds a recorded error by the address of its marker and leaves the rest to the base fixture.
	// Clearing textErrors ends the life of the markers handed out before, so messages must be read
	// first.
	static std::string Message(ErrorMarker error)
	{
		for (const TextError& made : textErrors)
			if (&made._object == error)
				return made._message;
		return ParametricTypesTest::Message(error);
	}

	static inline std::deque<TextError> textErrors;
	ErrorMarker (*_savedCreate)(TEXTERROR, const SourceLocation*, const char*) = nullptr;

	static ParsedDataType Parse(const char* text)
	{
		ParsedDataType parsed{};
		ParseDataType(parsed, ValueBlock{text, Int(strlen(text))});
		return parsed;
	}

	// Reports a parse error without stopping the test and returns the type as it is. Callers that
	// follow the pointer assert on it themselves.
	static const DataType* TypeOf(const char* text)
	{
		const ParsedDataType parsed = Parse(text);
		EXPECT_EQ(parsed._error, nullptr) << text << ": " << Message(parsed._error);
		return parsed._type;
	}

	// Copies the kind's pointer out of the entry, or gives null for an unknown id. The object
	// belongs to the running object model and must not be used after the tear-down.
	static ParametricType* Kind(const char* id)
	{
		const Data* entry = Entry(id);
		return entry ? *static_cast<ParametricType* const*>(entry->GetTypedPtr(entry->GetType())) : nullptr;
	}

	// Reads the members of the underlying structure, not of the type itself, whose own member list
	// holds the arguments. The type needs an underlying type; a member without a name gives "".
	static std::vector<std::string> MemberNames(const DataType* type)
	{
		std::vector<std::string> names;
		const auto* list = static_cast<const MemberList*>(type->_underlying->_members);
		for (Int i = 0; i < list->_count; ++i)
			names.push_back(list->GetMembers()[i]._name.GetCString() ? list->GetMembers()[i]._name.GetCString() : "");
		return names;
	}
};

// Checks an instance from two sides: its underlying structure gives size, alignment and members,
// while its own member list gives the arguments it was made from.
TEST_F(VectorTypesTest, InstancesAreStructuresOfTheirMembersNamedByTheirArguments)
{
	struct Row
	{
		const char* _text;
		Int _size;
		Int _alignment;
		// Zero leaves the flags unchecked, as for the matrix row.
		UInt _flags;
		std::vector<std::string> _members;
	};
	// Three Float64 take 3 * 8 = 24 bytes. The matrix holds an offset vector of 24 and a square
	// matrix of 3 * 24 = 72, together 96. Vector members are x, y, z, w and from then on their
	// zero-based index, so the sixth is "_5"; the rows of a square matrix count from v1.
	const Row rows[] = {
		{"tarvo.Vec<3,tarvo.Float64>", 24, 8, 0x8380000400040000, {"x", "y", "z"}},
		{"tarvo.Vec<6,tarvo.Float64>", 48, 8, 0x8380000400040000, {"x", "y", "z", "w", "_4", "_5"}},
		{"tarvo.Vec<2,tarvo.Int32>", 8, 4, 0x87A0000400040000, {"x", "y"}},
		{"tarvo.SqMat<2,tarvo.Vec<2,tarvo.Float32>>", 16, 4, 0x8300000800040000, {"v1", "v2"}},
		{"tarvo.Mat<3,tarvo.Vec<3,tarvo.Float64>,tarvo.Vec<3,tarvo.Float64>>", 96, 8, 0, {"off", "sqmat"}},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row._text);
		const DataType* type = TypeOf(row._text);
		ASSERT_NE(type, nullptr);
		EXPECT_STREQ(type->GetId().GetCString(), row._text);
		EXPECT_EQ(type->_size, row._size);
		EXPECT_EQ(type->_alignment, row._alignment);
		if (row._flags)
		{
			EXPECT_EQ(type->_flags, row._flags);
		}
		// MemberNames() follows this pointer without a check, so a null one has to stop the test
		// here.
		ASSERT_NE(type->_underlying, nullptr);
		EXPECT_TRUE(type->_underlying->Has(VALUEKIND::NAMED)) << "its structure is its layout";
		EXPECT_EQ(type->_underlying->_size, type->_size);
		EXPECT_EQ(MemberNames(type), row._members);
		EXPECT_EQ(TypeOf(row._text), type) << "one record for the same arguments";
		EXPECT_EQ(FindDataType(type->GetId()), type) << "the name reads back";
	}

	// The arguments are the member description: the types unnamed, then the dimension.
	const DataType* vec = TypeOf("tarvo.Vec<3,tarvo.Float64>");
	const auto* arguments = static_cast<const MemberList*>(vec->_members);
	ASSERT_EQ(arguments->_count, 1);
	EXPECT_EQ(arguments->GetMembers()[0]._type, Builtin("tarvo.Float64"));
	EXPECT_EQ(arguments->GetMembers()[0]._name.GetLength(), 0);
	ASSERT_EQ(arguments->_integerArguments._count, 1);
	EXPECT_EQ(arguments->_integerArguments._data[0], 3);
	EXPECT_EQ(vec->_parametricType, Kind("tarvo.Vec"));
	EXPECT_NE(TypeOf("tarvo.Vec<4,tarvo.Float64>"), vec) << "another dimension is another record";

	const DataType* mat = TypeOf("tarvo.Mat<3,tarvo.Vec<3,tarvo.Float64>,tarvo.Vec<3,tarvo.Float64>>");
	const Member* matMembers = static_cast<const MemberList*>(mat->_underlying->_members)->GetMembers();
	// The parts of the matrix are the records that their own descriptions give, not private
	// copies: the offset is the vector parsed above.
	EXPECT_EQ(matMembers[0]._type, vec);
	EXPECT_EQ(matMembers[1]._type, TypeOf("tarvo.SqMat<3,tarvo.Vec<3,tarvo.Float64>>"));

	// The element types of the block-array factory.
	const std::pair<const char*, Int> sizes[] = {{"tarvo.Vec<2,tarvo.Float32>", 8}, {"tarvo.Vec<3,tarvo.Float32>", 12},
		{"tarvo.Vec<4,tarvo.Float32>", 16}, {"tarvo.Vec<2,tarvo.Float64>", 16}, {"tarvo.Vec<4,tarvo.Float64>", 32},
		{"tarvo.Mat<3,tarvo.Vec<3,tarvo.Float32>,tarvo.Vec<3,tarvo.Float32>>", 48}};
	for (const auto& [text, size] : sizes)
		EXPECT_EQ(TypeOf(text)->_size, size) << text;
}

// The single-argument kinds neither convert nor read argument texts; their
// instances are similar when their arguments are.
TEST_F(VectorTypesTest, SingleArgumentKindsRefuseConversionAndArgumentTexts)
{
	const DataType* int32 = Builtin("tarvo.Int32");
	// The two differ in the member name alone: unnamed members make a tuple, named ones a
	// structure. The similarity checks below rest on that difference.
	const DataType* tuple = TypeOf("(tarvo.Int32)");
	const DataType* structure = TypeOf("(tarvo.Int32 a)");
	for (const char* id : {"Pointer", "Result", "BaseArray", "Array"})
	{
		SCOPED_TRACE(id);
		ParametricType* kind = Kind(id);
		ASSERT_NE(kind, nullptr);
		const DataType* ofInt = InstantiateParametricType(kind, int32, {nullptr, 0})._type;
		ASSERT_NE(ofInt, nullptr);
		int64_t value = 0;
		// Emptied for each kind, so that the count below covers exactly the two refused calls that
		// follow.
		textErrors.clear();
		// Source and destination have the same type, so the refusal is not about the types: the
		// kind converts nothing.
		EXPECT_NE(kind->ConvertFrom({ofInt, &value}, {ofInt, &value}, CONVERSIONQUALITY::MAY_FAIL), nullptr);
		EXPECT_NE(kind->ParseArguments(nullptr)._error, nullptr);
		ASSERT_EQ(textErrors.size(), 2u);
		EXPECT_EQ(textErrors[0]._kind, TEXTERROR::UNSUPPORTED_ARGUMENT);
		EXPECT_EQ(textErrors[1]._kind, TEXTERROR::FUNCTION_NOT_IMPLEMENTED);
		for (const TextError& error : textErrors)
		{
			EXPECT_EQ(error._message, "") << "no message";
			EXPECT_NE(error._file.find("parametric_type_impl"), std::string::npos) << error._file;
		}
		const DataType* ofTuple = InstantiateParametricType(kind, tuple, {nullptr, 0})._type;
		const DataType* ofStructure = InstantiateParametricType(kind, structure, {nullptr, 0})._type;
		EXPECT_TRUE(kind->IsSimilar(ofInt, ofInt));
		// Similarity has a direction. The tuple instance accepts the structure instance as second
		// argument, while the swapped call on the next line is refused.
		EXPECT_TRUE(kind->IsSimilar(ofTuple, ofStructure)) << "as their arguments are";
		EXPECT_FALSE(kind->IsSimilar(ofStructure, ofTuple));
		EXPECT_FALSE(kind->IsSimilar(ofInt, ofTuple));
	}
}

// The array caches never grow: instances past their 128 buckets share chains.
TEST_F(VectorTypesTest, TwoHundredElementTypesKeepTheirBaseArrays)
{
	ParametricType* baseArray = Kind("BaseArray");
	ASSERT_NE(baseArray, nullptr);
	std::vector<const DataType*> arrays;
	// 200 instances in 128 buckets leave at least 72 that share a bucket with another. The lookups
	// wait for a second loop, so they search the chains at their full length.
	for (int dimension = 1; dimension <= 200; ++dimension)
	{
		const std::string text = "tarvo.Vec<" + std::to_string(dimension) + ",tarvo.UChar>";
		const DataType* element = TypeOf(text.c_str());
		ASSERT_NE(element, nullptr) << text;
		arrays.push_back(InstantiateParametricType(baseArray, element, {nullptr, 0})._type);
		ASSERT_NE(arrays.back(), nullptr) << text;
	}
	for (int dimension = 1; dimension <= 200; ++dimension)
	{
		const std::string text = "tarvo.Vec<" + std::to_string(dimension) + ",tarvo.UChar>[A]";
		// This time the array is reached through its description, which must give the record made
		// by the direct call; dimension 1 is at index 0.
		EXPECT_EQ(TypeOf(text.c_str()), arrays[size_t(dimension - 1)]) << text;
	}
}

// The storable type is the form in which a Data keeps a value. References and pointers give way to
// the type they point at, while the block and array forms all become a copy-on-write reference to
// an array.
TEST_F(VectorTypesTest, ValuesAreStoredAsTheirStorableTypes)
{
	const DataType* array = TypeOf("tarvo.Int32[]");
	// For "tarvo.Int32-c*" the constant form is dropped together with the pointer, leaving plain
	// Int32. A vector has no indirection and is stored as itself.
	const std::pair<const char*, const DataType*> rows[] = {
		{"tarvo.Int32&", TypeOf("tarvo.Int32")},
		{"tarvo.Int32-c*", TypeOf("tarvo.Int32")},
		{"tarvo.Int32-B", GetCOWReferenceType(array)},
		{"tarvo.Int32-S", GetCOWReferenceType(array)},
		{"tarvo.Int32[A]", GetCOWReferenceType(array)},
		{"tarvo.Int32[]", GetCOWReferenceType(array)},
		{"tarvo.Vec<3,tarvo.Float64>", TypeOf("tarvo.Vec<3,tarvo.Float64>")},
	};
	for (const auto& [text, storable] : rows)
	{
		ASSERT_NE(storable, nullptr) << text;
		EXPECT_EQ(GetStorableType(TypeOf(text)), storable) << text;
	}
	// After a bracket the suffix letter follows without a dash, unlike in "tarvo.Int32-C".
	EXPECT_STREQ(GetStorableType(array)->GetId().GetCString(), "tarvo.Int32[]C");
}

// Every kind of name the library and the parametric kinds make reads back as
// the record it names.
TEST_F(VectorTypesTest, EveryMadeNameReadsBackAsItsType)
{
	const char* const descriptions[] = {"(tarvo.Int32,tarvo.Float64)", "(tarvo.Int32 a,tarvo.Float64 b)", "(tarvo.Int32,tarvo.Float64)i",
		"(tarvo.Int32 a)i", "((tarvo.Char,tarvo.Int32) p,tarvo.Bool q)", "(tarvo.Int32 a,tarvo.Float64 b)->(tarvo.Int32 r)",
		"tarvo.Float32*4*3", "tarvo.Int32-c", "tarvo.Int32-co", "tarvo.Int32*", "tarvo.Int32&", "tarvo.Int32&&", "tarvo.Int32+", "tarvo.Int32-R",
		"tarvo.Int32-C", "tarvo.Int32-A", "tarvo.Int32-B", "tarvo.Int32-S", "tarvo.Int32?", "void?", "tarvo.Int32*c", "tarvo.Int32&-c",
		"tarvo.Int32[A]", "tarvo.Int32[]", "tarvo.Int32[]]", "tarvo.Vec<3,tarvo.Float64>", "tarvo.SqMat<2,tarvo.Vec<2,tarvo.Float32>>",
		"tarvo.Mat<3,tarvo.Vec<3,tarvo.Float64>,tarvo.Vec<3,tarvo.Float64>>", "tarvo.Vec<5,tarvo.Int32>[]-C",
		"(tarvo.Vec<2,tarvo.Float32> p,tarvo.Int32[] q)*", "tarvo.Vec<2,(tarvo.Int32,tarvo.Float32*4*3)>?"};
	// Function types hang from the generic function interface, whose unit this
	// program does not start: a set type of the registry stands in for it.
	const DataType* savedFunctionSet = genericFunctionInterfaceDeclaration._interfaceType;
	// Has to be set before the loop, as one of the descriptions is a function type, and is put
	// back at the end because the declaration is a global.
	genericFunctionInterfaceDeclaration._interfaceType = GetInterfaceSetType(ValueBlock{nullptr, 0})._type;
	for (const char* description : descriptions)
	{
		const DataType* type = TypeOf(description);
		ASSERT_NE(type, nullptr) << description;
		// The name may be spelled differently from the description it came from, so the search
		// uses the name and compares records, not texts.
		EXPECT_EQ(FindDataType(type->GetId()), type) << description << " made " << type->GetId().GetCString();
	}
	// A function of no parameters has no description ("()" is no list), nor
	// has a delegate, which needs its invoke function.
	const Id names[1] = {Id("r")};
	const DataType* types[1] = {Builtin("tarvo.Int32")};
	const DataType* noParameters = GetFunctionType(1, 1, names, types)._type;
	ASSERT_NE(noParameters, nullptr);
	for (const Id& name : {noParameters->GetId(), Id("tarvo.Int32(tarvo.Int32,tarvo.Float64)")})
	{
		// Starts out non-null, so the null expected below can come only from the search itself.
		const DataType* found = noParameters;
		const std::vector<std::string> lines = CaptureLines([&] { found = FindDataType(name); });
		EXPECT_EQ(found, nullptr) << name.GetCString();
		EXPECT_TRUE(initializationtest::AnyContains(lines, "Illegal datatype " + std::string(name.GetCString()))) << name.GetCString();
	}
	genericFunctionInterfaceDeclaration._interfaceType = savedFunctionSet;
}

// A result is held by the error interface's reference, with its value beside
// it; an interface by the reference kind its definition asks for.
TEST_F(VectorTypesTest, ResultsAndInterfacesAreStoredByTheirReferences)
{
	// The error interface's unit does not start in this program: a set type of
	// the registry stands in for its type.
	const DataType* errorSet = GetInterfaceSetType(ValueBlock{nullptr, 0})._type;
	ASSERT_NE(errorSet, nullptr);
	const DataType* savedErrorType = errorInterfaceDeclaration._interfaceType;
	errorInterfaceDeclaration._interfaceType = errorSet;
	const DataType* voidResult = GetStorableType(TypeOf("void?"));
	ASSERT_NE(voidResult, nullptr);
	EXPECT_STREQ(voidResult->GetId().GetCString(), "<tarvo.Object#1>C");
	EXPECT_EQ(voidResult, GetCOWReferenceType(errorSet));
	const DataType* intResult = GetStorableType(TypeOf("tarvo.Int32?"));
	ASSERT_NE(intResult, nullptr);
	// With a value the storable type is a tuple, the error reference first and the Int32 second.
	EXPECT_STREQ(intResult->GetId().GetCString(), "(<tarvo.Object#1>C,tarvo.Int32)");
	EXPECT_TRUE(intResult->Has(VALUEKIND::TUPLE));
	errorInterfaceDeclaration._interfaceType = savedErrorType;

	const DataType* own = FindDataType(Id("tarvo.DataTypeLib#1"));
	ASSERT_NE(own, nullptr);
	// The type's member pointer leads to the interface's definition. The cast is needed because
	// the loop rewrites the flags in the live record, which is why the old value is kept.
	auto* definition = const_cast<EntityBase*>(static_cast<const EntityBase*>(own->_members));
	const UInt32 savedFlags = definition->_flags;
	// Kinds 0 and 7 leave the interface type as it is. The others add a pointer, a strong
	// reference, the constant form of either, or one of the two copy-on-write references.
	const std::pair<UInt32, const char*> kinds[] = {{0, "tarvo.DataTypeLib#1"}, {1, "tarvo.DataTypeLib#1*"}, {2, "tarvo.DataTypeLib#1c*"},
		{3, "tarvo.DataTypeLib#1R"}, {4, "tarvo.DataTypeLib#1cR"}, {5, "tarvo.DataTypeLib#1C"}, {6, "tarvo.DataTypeLib#1A"},
		{7, "tarvo.DataTypeLib#1"}};
	for (const auto& [kind, name] : kinds)
	{
		// Clears the four bits of the kind and then sets the new one. The definition's other flags
		// stay as they were.
		definition->_flags = (savedFlags & ~(0xfu << EntityBase::FLAGS::REFERENCE_KIND_SHIFT)) | (kind << EntityBase::FLAGS::REFERENCE_KIND_SHIFT);
		const DataType* storable = GetStorableType(own);
		ASSERT_NE(storable, nullptr) << kind;
		EXPECT_STREQ(storable->GetId().GetCString(), name) << kind;
		EXPECT_EQ(FindDataType(storable->GetId()), storable) << kind;
	}
	definition->_flags = savedFlags;
}

// Values move into a Data under their storable types; blocks become arrays
// of the real array factory.
TEST_F(VectorTypesTest, ValuesMoveIntoDataUnderTheirStorableTypes)
{
	// The whole table is kept, and NewBaseArray is then set so that moving a block can make a real
	// array.
	const ArrayFactoryTable savedFactory = arrayFactoryTable;
	arrayFactoryTable.NewBaseArray = &NewBaseArray;
	const DataType* int32 = Builtin("tarvo.Int32");
	const DataType* arrayReference = GetCOWReferenceType(TypeOf("tarvo.Int32[]"));
	Int32 numbers[6] = {1, 2, 3, 4, 5, 6};
	Int32* none = nullptr;
	// For a pointer or reference type the value handed over is the pointer itself, so the rows
	// pass the address of this variable.
	Int32* toFirst = numbers;
	// A block is laid out as the address of its first element and the count.
	const Int block[2] = {Int(reinterpret_cast<intptr_t>(numbers)), 3};
	// A strided block has a third word, the step in bytes. A step of 8 covers two Int32, so three
	// elements from numbers[0] are 1, 3 and 5.
	const Int strided[3] = {Int(reinterpret_cast<intptr_t>(numbers)), 3, 8};
	// A result in memory: the first word is the error, null here, and the value starts at the
	// second.
	Int result[2] = {0, 7};
	Float64 wide = 2.5;
	struct Row
	{
		const char* _type;
		const DataType* _storable;
		void* _value;
		// Empty for a move that succeeds means that the null value is expected; in rows with an
		// error it is not read.
		std::vector<Int32> _stored;
		const char* _error;
	};
	// The last three rows ask for Int32 as the storable type of something stored differently. Each
	// message quotes the condition that was broken.
	const Row rows[] = {
		{"tarvo.Int32*", int32, &none, {}, nullptr},
		{"tarvo.Int32&", int32, &toFirst, {1}, nullptr},
		{"tarvo.Int32-B", arrayReference, const_cast<Int*>(block), {1, 2, 3}, nullptr},
		{"tarvo.Int32-S", arrayReference, const_cast<Int*>(strided), {1, 3, 5}, nullptr},
		{"void?", int32, result, {}, "Illegal argument: Condition dataType == tarvo::GetDataType<Error>() not fulfilled. "},
		{"tarvo.Int32?", int32, result, {}, "Illegal argument: Condition dataType->GetValueKind() & VALUEKIND::TUPLE not fulfilled. "},
		{"tarvo.Float64", int32, &wide, {}, "Illegal argument: Condition dataType == type not fulfilled. "},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row._type);
		Data data;
		const ErrorMarker error = dataTypeLibTable.MoveToData(data, row._storable, TypeOf(row._type), row._value);
		if (row._error)
		{
			EXPECT_EQ(Message(error), row._error);
			continue;
		}
		ASSERT_EQ(error, nullptr) << Message(error);
		if (row._stored.empty())
		{
			EXPECT_EQ(data.GetType(), GetFixedDataType(FIXEDTYPE::NULLPTR)) << "a null pointer stores the null value";
		}
		else if (row._storable == int32)
		{
			EXPECT_EQ(*static_cast<const Int32*>(data.GetTypedPtr(int32)), row._stored[0]);
		}
		else
		{
			ASSERT_EQ(data.GetType(), arrayReference);
			const auto* const* array = static_cast<ArrayInstance* const*>(data.GetTypedPtr(arrayReference));
			ASSERT_NE(array, nullptr);
			std::vector<Int32> stored;
			// Count and elements are read through the array's own function table, so the check
			// does not depend on how the array lays out its memory.
			for (Int i = 0; i < (*array)->_table->GetCount(*array); ++i)
				stored.push_back(*static_cast<const Int32*>((*array)->_table->GetElement(*array, i)));
			EXPECT_EQ(stored, row._stored);
		}
	}

	// With the error interface's type (a set type stands in for it) a result
	// of Int32 is the pair of its error reference and its value.
	const DataType* savedErrorType = errorInterfaceDeclaration._interfaceType;
	errorInterfaceDeclaration._interfaceType = GetInterfaceSetType(ValueBlock{nullptr, 0})._type;
	const DataType* resultType = TypeOf("tarvo.Int32?");
	const DataType* pair = GetStorableType(resultType);
	ASSERT_NE(pair, nullptr);
	Data data;
	ASSERT_EQ(dataTypeLibTable.MoveToData(data, pair, resultType, result), nullptr);
	const auto* stored = static_cast<const char*>(data.GetTypedPtr(pair));
	ASSERT_NE(stored, nullptr);
	EXPECT_EQ(*reinterpret_cast<void* const*>(stored), nullptr) << "no error";
	// The place of the value comes from the tuple's member offsets, not from a fixed number, as it
	// depends on the layout of the pair.
	EXPECT_EQ(*reinterpret_cast<const Int32*>(stored + GetMemberOffsets(pair)._offsets[1]), 7);
	Data voidData;
	ASSERT_EQ(dataTypeLibTable.MoveToData(voidData, GetStorableType(TypeOf("void?")), TypeOf("void?"), result), nullptr);
	EXPECT_EQ(voidData.GetType(), GetStorableType(TypeOf("void?")));
	errorInterfaceDeclaration._interfaceType = savedErrorType;
	arrayFactoryTable = savedFactory;
}

// A Data's value moves back out into a variable; pointers on the way are
// followed, and what they must point at is made in the caller's storage list.
TEST_F(VectorTypesTest, ValuesMoveOutOfDataIntoVariables)
{
	const ArrayFactoryTable savedFactory = arrayFactoryTable;
	arrayFactoryTable.NewBaseArray = &NewBaseArray;
	const DataType* int32 = Builtin("tarvo.Int32");
	const DataType* int32Pointer = TypeOf("tarvo.Int32*");
	const DataType* none = GetFixedDataType(FIXEDTYPE::NULLPTR);
	const DataType* arrayReference = GetCOWReferenceType(TypeOf("tarvo.Int32[]"));
	// The storage list is a base array of Data. It owns what the move has to create, so those
	// values live as long as the list does.
	const Result<void*> list = NewBaseArray(GetBuiltinDataType(BUILTIN_DATA_INDEX), nullptr, 0);
	ASSERT_EQ(list._error, nullptr);
	auto* storage = static_cast<ArrayInstance*>(list._value);
	// Pointer elements have a block array of their own from the start.
	const Result<void*> blocks = NewBlockArray(int32Pointer, nullptr, 0);
	ASSERT_EQ(blocks._error, nullptr) << Message(blocks._error);
	auto* blockArray = static_cast<ArrayInstance*>(blocks._value);

	Int32 number = 5;
	Int32* toNumber = &number;
	// Its address is a valid destination for "tarvo.Int32**", but the pointer inside is null. The
	// move must notice this one level further down.
	Int32** nowhere = nullptr;
	Float64 wide = 2.5;
	const std::nullptr_t null = nullptr;
	Int32 variable = 0;
	Int block[2] = {};
	Int result[2] = {};
	ConstDataPtr dataPointer{};
	struct Row
	{
		const char* _type;
		void* _destination;
		// Whether empty data is acceptable. For a plain Int32 it changes only the message: false
		// gives the type condition, true the refusal of a null reference.
		Bool _allowEmpty;
		const DataType* _source;
		const void* _value;
		const char* _message;
	};
	const Row rows[] = {
		{"tarvo.Int32*", nullptr, false, int32, &number, "Cannot store pointer to type tarvo.Int32 to a nullptr."},
		{"tarvo.Int32**", &nowhere, false, int32, &number, "Cannot store pointer to type tarvo.Int32 to a nullptr."},
		{"tarvo.Int32", nullptr, false, int32, &number, "Cannot store object of type tarvo.Int32 to a nullptr."},
		{"tarvo.Int32", &variable, false, Builtin("tarvo.Float64"), &wide, "Illegal argument: Condition dataType == type not fulfilled. "},
		{"tarvo.Int32", &variable, false, nullptr, nullptr, "Illegal argument: Condition dataType == type not fulfilled. "},
		{"tarvo.Int32", &variable, true, nullptr, nullptr, "Can't write null reference to type tarvo.Int32."},
		{"tarvo.Int32", &variable, false, none, &null, "Can't write null reference to type tarvo.Int32."},
		{"tarvo.Int32", &variable, false, int32Pointer, &toNumber, "Can't write object reference to non-pointer type tarvo.Int32."},
		{"tarvo.Int32-B", block, false, int32Pointer, &toNumber, "Illegal argument: Condition dataType->GetValueKind() & VALUEKIND::ARRAY_REF not fulfilled. "},
		{"tarvo.Int32*-B", block, false, GetCOWReferenceType(TypeOf("tarvo.Int32*[]")), &blockArray, "Currently only the BaseArray implementation of ArrayInterface is supported by MoveFromData."},
		{"void?", result, false, int32, &number, "Illegal argument: Condition dataType == tarvo::GetDataType<Error>() not fulfilled. "},
		{"tarvo.Int32?", result, false, int32, &number, "Illegal argument: Condition dataType->GetValueKind() & VALUEKIND::TUPLE not fulfilled. "},
		{"tarvo.DataPtr", &dataPointer, false, int32, &number, "Illegal argument: Condition dataType == st not fulfilled. "},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(std::string(row._type) + " <- " + (row._source ? GetTypeText(row._source) : "empty"));
		Data data;
		// A row without a source type leaves the Data empty, which is not the same as a Data
		// holding the null value of type NULLPTR.
		ASSERT_EQ(data.Set(row._source, row._value), nullptr);
		EXPECT_EQ(Message(dataTypeLibTable.MoveFromData(TypeOf(row._type), row._destination, row._allowEmpty, data, storage)), row._message);
		EXPECT_EQ(variable, 0) << "a refused move writes nothing";
	}
	EXPECT_EQ(storage->_table->GetCount(storage), 0) << "nothing made for refused moves";

	// A value moves into its variable, or a pointer is set to it in place.
	Data data;
	ASSERT_EQ(data.Set(int32, &number), nullptr);
	ASSERT_EQ(dataTypeLibTable.MoveFromData(int32, &variable, false, data, storage), nullptr);
	EXPECT_EQ(variable, 5);
	Int32* pointer = nullptr;
	ASSERT_EQ(dataTypeLibTable.MoveFromData(int32Pointer, &pointer, false, data, storage), nullptr);
	// The pointer refers to the value inside the Data, with no copy made, so it is good only while
	// the Data keeps that value.
	EXPECT_EQ(pointer, data.GetTypedPtr(int32));
	ASSERT_EQ(data.Set(none, &null), nullptr);
	// A Data with the null value sets the pointer to null. It does not create a default value, as
	// empty data with allowEmpty does below.
	ASSERT_EQ(dataTypeLibTable.MoveFromData(int32Pointer, &pointer, false, data, storage), nullptr);
	EXPECT_EQ(pointer, nullptr);

	// Empty data with allowEmpty points each pointer at a new default value;
	// the values stay put while the list grows.
	Data empty;
	Int32* made[40] = {};
	// Each call adds one entry to the list. The numbers are read back in a second loop, after all
	// 40 calls, so a value that moved while the list grew would show up.
	for (Int32 i = 0; i < 40; ++i)
	{
		ASSERT_EQ(dataTypeLibTable.MoveFromData(int32Pointer, &made[i], true, empty, storage), nullptr);
		ASSERT_NE(made[i], nullptr);
		EXPECT_EQ(*made[i], 0);
		*made[i] = i;
	}
	for (Int32 i = 0; i < 40; ++i)
		EXPECT_EQ(*made[i], i);
	EXPECT_EQ(storage->_table->GetCount(storage), 40);
	Int32* outer = nullptr;
	Int32** twice = &outer;
	// The inner pointer needs a value to point at and there is no list to own it, so the move is
	// refused.
	EXPECT_EQ(Message(dataTypeLibTable.MoveFromData(TypeOf("tarvo.Int32**"), &twice, true, empty, nullptr)),
		"No storage list for the values that pointers point at.");

	// An array becomes a block over its elements, a strided one with the
	// element size, a copy in a base array; elements of another type are
	// converted into a new array of the list.
	Int32 numbers[3] = {1, 2, 3};
	const Int source[2] = {Int(reinterpret_cast<intptr_t>(numbers)), 3};
	ASSERT_EQ(dataTypeLibTable.MoveToData(data, arrayReference, TypeOf("tarvo.Int32-B"), const_cast<Int*>(source)), nullptr);
	ArrayInstance* array = *static_cast<ArrayInstance**>(data.GetTypedPtr(arrayReference));
	// The address of the array's first element, against which the block, the strided block and the
	// converted pointers are compared.
	const auto* first = static_cast<const Int32*>(array->_table->GetElement(array, 0));
	ASSERT_EQ(dataTypeLibTable.MoveFromData(TypeOf("tarvo.Int32-B"), block, false, data, storage), nullptr);
	// The block points straight at the array's elements. It owns nothing and depends on the Data
	// keeping the array.
	EXPECT_EQ(block[0], Int(reinterpret_cast<intptr_t>(first)));
	EXPECT_EQ(block[1], 3);
	Int strided[3] = {};
	ASSERT_EQ(dataTypeLibTable.MoveFromData(TypeOf("tarvo.Int32-S"), strided, false, data, storage), nullptr);
	EXPECT_EQ(strided[0], block[0]);
	// The array's elements lie side by side, so the step is the size of one Int32, 4 bytes.
	EXPECT_EQ(strided[2], 4);
	Int pointers[2] = {};
	ASSERT_EQ(dataTypeLibTable.MoveFromData(TypeOf("tarvo.Int32*-B"), pointers, false, data, storage), nullptr);
	ASSERT_EQ(pointers[1], 3);
	// The 40 values made above plus one new array for all three pointers, not one entry for each
	// pointer.
	EXPECT_EQ(storage->_table->GetCount(storage), 41) << "the converted elements live in the list";
	for (Int i = 0; i < 3; ++i)
		EXPECT_EQ(reinterpret_cast<Int32* const*>(pointers[0])[i], first + i);
	const DataType* baseArrayType = TypeOf("tarvo.Int32[A]");
	ASSERT_NE(baseArrayType, nullptr);
	Int words[3] = {};
	ASSERT_EQ(dataTypeLibTable.MoveFromData(baseArrayType, words, false, data, storage), nullptr);
	ASSERT_EQ(words[1], 3);
	EXPECT_EQ(std::vector<Int32>(reinterpret_cast<const Int32*>(words[0]), reinterpret_cast<const Int32*>(words[0]) + 3), (std::vector<Int32>{1, 2, 3}));
	// The base array was built in plain words, for which the language runs no destructor. Its
	// copied elements have to be given back through the type's own operation.
	baseArrayType->_operations.Destruct(baseArrayType, words, 1);

	// A Data variable gets a copy; a data pointer the Data's value.
	Data into;
	ASSERT_EQ(data.Set(int32, &number), nullptr);
	ASSERT_EQ(dataTypeLibTable.MoveFromData(GetBuiltinDataType(BUILTIN_DATA_INDEX), &into, false, data, storage), nullptr);
	ASSERT_NE(into.GetTypedPtr(int32), nullptr);
	EXPECT_EQ(*static_cast<const Int32*>(into.GetTypedPtr(int32)), 5);

	ReleaseArrayRef(blockArray);
	// The values that the pointers in "made" refer to belong to this list, so it is released after
	// their last use.
	ReleaseArrayRef(storage);
	arrayFactoryTable = savedFactory;
}

// A result goes into a Data and back out as the same value and no error.
TEST_F(VectorTypesTest, AResultMovesThroughDataAndBack)
{
	const DataType* savedErrorType = errorInterfaceDeclaration._interfaceType;
	errorInterfaceDeclaration._interfaceType = GetInterfaceSetType(ValueBlock{nullptr, 0})._type;
	const DataType* resultType = TypeOf("tarvo.Int32?");
	Int result[2] = {0, 7};
	Data data;
	ASSERT_EQ(dataTypeLibTable.MoveToData(data, GetStorableType(resultType), resultType, result), nullptr);
	// The value word starts at -1, so a 7 found afterwards must have been written by the move.
	Int back[2] = {0, -1};
	// No storage list is passed, as the result has no pointer that would need a value made for it.
	ASSERT_EQ(dataTypeLibTable.MoveFromData(resultType, back, false, data, nullptr), nullptr);
	EXPECT_EQ(back[0], 0) << "no error";
	// The value is an Int32 in a wider word. The cast leaves out the other half, which is not part
	// of the value and still holds bits of the -1.
	EXPECT_EQ(static_cast<Int32>(back[1]), 7);
	errorInterfaceDeclaration._interfaceType = savedErrorType;
}

// Each row breaks one condition on the number of types, the number of integers, the dimension or
// the type pointer, and expects an error that quotes it, with no type beside it.
TEST_F(VectorTypesTest, ArgumentsAreCheckedBeforeAnythingIsMade)
{
	const DataType* float64 = Builtin("tarvo.Float64");
	const DataTypeArgument one[2] = {{float64, Id()}, {float64, Id()}};
	const DataTypeArgument none[1] = {{nullptr, Id()}};
	const Int three[2] = {3, 3};
	// 10000 is the first value past the upper limit of 9999, and 0 the first below the lower limit
	// of 1.
	const Int zero = 0, negative = -1, tooLarge = 10000;
	struct Row
	{
		const char* _kind;
		DataTypeArguments _args;
		IntegerArguments _iargs;
		const char* _message;
	};
	const Row rows[] = {
		{"tarvo.Mat", {one, 1}, {three, 1}, "Illegal argument: Condition args.GetCount() == _typeCount not fulfilled. "},
		{"tarvo.Vec", {one, 2}, {three, 1}, "Illegal argument: Condition args.GetCount() == _typeCount not fulfilled. "},
		{"tarvo.Mat", {one, 2}, {three, 2}, "Illegal argument: Condition iargs.GetCount() == 1 not fulfilled. "},
		{"tarvo.Vec", {one, 1}, {&zero, 1}, "Illegal argument: Condition iargs[0] > 0 not fulfilled. "},
		{"tarvo.SqMat", {one, 1}, {&negative, 1}, "Illegal argument: Condition iargs[0] > 0 not fulfilled. "},
		{"tarvo.Vec", {one, 1}, {&tooLarge, 1}, "Illegal argument: Condition iargs[0] <= 9999 not fulfilled. "},
		{"tarvo.Vec", {none, 1}, {three, 1}, "Illegal argument: Condition p.first[i] not fulfilled. "},
		{"Array", {one, 1}, {three, 1}, "Illegal argument: Condition args.GetCount() == 1 && iargs.GetCount() == 0 not fulfilled. "},
		{"Pointer", {one, 2}, {nullptr, 0}, "Illegal argument: Condition args.GetCount() == 1 && iargs.IsEmpty() not fulfilled. "},
	};
	for (const Row& row : rows)
	{
		ParametricType* kind = Kind(row._kind);
		ASSERT_NE(kind, nullptr) << row._kind;
		const DataTypeResult refused = kind->Instantiate(row._args, row._iargs);
		EXPECT_EQ(refused._type, nullptr) << row._message;
		EXPECT_EQ(Message(refused._error), row._message) << row._kind;
	}
}

// Each allocation of a new instance refused in turn: an out-of-memory error
// and no instance, until enough succeed; the instance is then the cached one.
TEST_F(VectorTypesTest, ARefusedAllocationGivesAnErrorAndNoInstance)
{
	const DataType* int16 = Builtin("tarvo.Int16");
	for (const char* kind : {"tarvo.Vec", "tarvo.Mat", "Array"})
	{
		ParametricType* parametric = Kind(kind);
		const DataTypeArgument args[2] = {{int16, Id()}, {int16, Id()}};
		const Int seven = 7;
		// The matrix takes two type arguments and the others one, from the same array.
		const DataTypeArguments typeArguments{args, std::string(kind) == "tarvo.Mat" ? 2 : 1};
		const IntegerArguments integerArguments{&seven, std::string(kind) == "Array" ? 0 : 1};
		DataTypeResult made{};
		Int successes = 0;
		// Counts the allocations let through before the refusal. The limit of 100 ends the loop if
		// an instance never succeeds, and the assertion after it then fails.
		for (; successes < 100; ++successes)
		{
			_allocator.FailAllocationsAfter(successes);
			made = parametric->Instantiate(typeArguments, integerArguments);
			// Lifted before anything is checked, so that neither the assertions nor their messages
			// run into a refused allocation.
			_allocator.StopFailing();
			if (made._type)
				break;
			EXPECT_NE(made._error, nullptr) << kind << " after " << successes;
		}
		ASSERT_NE(made._type, nullptr) << kind;
		// Zero would mean that the first try succeeded without allocating, and so that no refusal
		// had been tested.
		EXPECT_GT(successes, 0) << kind;
		// The record is found again after all the refused attempts, so none of them left the cache
		// in a state that hides it or makes a second one.
		EXPECT_EQ(parametric->Instantiate(typeArguments, integerArguments)._type, made._type) << kind;
	}
}

// An instance name must stay an Id: "tarvo.Vec<1," + T + ">" fits with a
// T of 4082 characters, not with one more; nothing is cached for it.
TEST_F(VectorTypesTest, ANameLongerThanAnIdIsRefused)
{
	ParametricType* vec = Kind("tarvo.Vec");
	const Int one = 1;
	// The kind's caches keep the element's address until the tear-down.
	static DataType elements[2];
	// "tarvo.Vec<1," has 12 characters and ">" one, so 4082 gives 4095, the longest Id, and 4083
	// gives 4096.
	for (const Int length : {Int(4082), Int(4083)})
	{
		const std::string name(size_t(length), 'T');
		DataType& element = elements[length - 4082];
		ASSERT_TRUE(element._id.Init(name.c_str(), true));
		const DataType* int32 = Builtin("tarvo.Int32");
		// The element takes its layout and operations from Int32, so the vector can be built from
		// it and the length of the name is what separates the two cases.
		element._size = int32->_size;
		element._alignment = int32->_alignment;
		element._flags = int32->_flags;
		element._operations = int32->_operations;
		const DataTypeArgument argument{&element, Id()};
		const DataTypeResult made = vec->Instantiate({&argument, 1}, {&one, 1});
		if (length == 4082)
		{
			ASSERT_NE(made._type, nullptr) << Message(made._error);
			EXPECT_EQ(made._type->GetId().GetLength(), Id::MAX_LENGTH);
		}
		else
		{
			EXPECT_EQ(made._type, nullptr);
			EXPECT_EQ(Message(made._error), "The name of a vector or matrix type is longer than 4095 characters.");
		}
	}
	// Their names go with the test's allocator; the records stay for the caches.
	for (DataType& element : elements)
		element._id.Reset();
}

// The text given to ParseArguments starts behind the opening bracket and may run on past the
// closing one. The test checks where reading stops and what each malformed text reports.
TEST_F(VectorTypesTest, TheArgumentTextIsReadUpToItsClosingBracket)
{
	ParametricType* vec = Kind("tarvo.Vec");
	ASSERT_NE(vec, nullptr);
	struct Row
	{
		const char* _text;
		// Null marks a text that must be accepted; the end is compared for those rows alone.
		const char* _message;
		Int _end;
	};
	// The end is the position of ">", not the one after it: "3," and "tarvo.Float64" make 2 + 13 =
	// 15. Without digits the dimension reads as 0 and fails the lower limit. The 30-digit number
	// must be reported as too large, not wrap round to a value in range.
	const Row rows[] = {
		{"3,tarvo.Float64>", nullptr, 15},
		{"3,tarvo.Float64>*", nullptr, 15},
		{"3>", "Invalid arguments 3> for parametric type tarvo.Vec, comma mising.", 0},
		{"3;tarvo.Float64>", "Invalid argument 3;tarvo.Float64>, expected number.", 0},
		{"x,tarvo.Float64>", "Invalid argument x,tarvo.Float64>, expected number.", 0},
		{"-3,tarvo.Float64>", "Invalid argument -3,tarvo.Float64>, expected number.", 0},
		{"3,tarvo.Float64", "Invalid arguments 3,tarvo.Float64 for parametric type tarvo.Vec, > missing.", 0},
		{",tarvo.Float64>", "Illegal argument: Condition iargs[0] > 0 not fulfilled. ", 0},
		{"10000,tarvo.Float64>", "Illegal argument: Condition iargs[0] <= 9999 not fulfilled. ", 0},
		{"123456789012345678901234567890,tarvo.Float64>", "Illegal argument: Condition iargs[0] <= 9999 not fulfilled. ", 0},
		{"3,tarvo.NoSuchType>", "No datatype registered for id tarvo.NoSuchType.", 0},
	};
	for (const Row& row : rows)
	{
		String* text = stringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
		// The test takes a reference of its own, which the release after the parse gives back.
		AddReference(text);
		ASSERT_EQ(stringInterfaceTable.SetUtf8Chars(text, row._text, Int(strlen(row._text))), nullptr);
		const ParsedDataType parsed = vec->ParseArguments(text);
		ReleaseStringRef(text);
		if (!row._message)
		{
			EXPECT_EQ(parsed._error, nullptr) << row._text << ": " << Message(parsed._error);
			EXPECT_EQ(parsed._type, TypeOf("tarvo.Vec<3,tarvo.Float64>")) << row._text;
			EXPECT_EQ(parsed._end, row._end) << row._text;
			continue;
		}
		EXPECT_EQ(parsed._type, nullptr) << row._text;
		EXPECT_EQ(Message(parsed._error), row._message) << row._text;
	}
	// The "*" behind the bracket is left to the surrounding description, which applies it to the
	// finished vector.
	EXPECT_EQ(TypeOf("tarvo.Vec<2,tarvo.Float64>*"), GetPointerType(TypeOf("tarvo.Vec<2,tarvo.Float64>")));
}

// Both the dimension and the element types count, and the element types are compared in the given
// direction, as the tuple and structure pair shows.
TEST_F(VectorTypesTest, SimilarInstancesHaveTheDimensionAndSimilarTypes)
{
	ParametricType* vec = Kind("tarvo.Vec");
	const DataType* v3 = TypeOf("tarvo.Vec<3,tarvo.Float64>");
	const DataType* named = TypeOf("tarvo.Vec<3,(tarvo.Float64 a)>");
	const DataType* tuple = TypeOf("tarvo.Vec<3,(tarvo.Float64)>");
	EXPECT_TRUE(vec->IsSimilar(v3, v3));
	EXPECT_TRUE(vec->IsSimilar(tuple, named)) << "a structure may stand for the tuple of its types";
	EXPECT_FALSE(vec->IsSimilar(named, tuple));
	EXPECT_FALSE(vec->IsSimilar(v3, TypeOf("tarvo.Vec<4,tarvo.Float64>")));
	EXPECT_FALSE(vec->IsSimilar(v3, TypeOf("tarvo.Vec<3,tarvo.Float32>")));
}

// Goes from a conversion that succeeds to those refused as a whole, for the dimension, the kind or
// the constant form, and ends with one that fails part of the way.
TEST_F(VectorTypesTest, ValuesConvertMemberByMember)
{
	const DataType* wide = TypeOf("tarvo.Vec<3,tarvo.Float64>");
	// A plain array can stand for the vector, whose members lie side by side without padding.
	const Float32 narrow[3] = {1.5f, -2.0f, 3.25f};
	Float64 converted[3] = {};
	ASSERT_EQ(wide->Convert(converted, {TypeOf("tarvo.Vec<3,tarvo.Float32>"), narrow}, CONVERSIONQUALITY::INEXACT), nullptr);
	EXPECT_EQ(converted[0], 1.5);
	EXPECT_EQ(converted[1], -2.0);
	EXPECT_EQ(converted[2], 3.25);

	const DataType* v2 = TypeOf("tarvo.Vec<2,tarvo.Float32>");
	EXPECT_EQ(Message(wide->Convert(converted, {v2, narrow}, CONVERSIONQUALITY::INEXACT)),
		"Can't convert from tarvo.Vec<2,tarvo.Float32> to tarvo.Vec<3,tarvo.Float64>: Number of dimensions differs.");
	const DataType* square = TypeOf("tarvo.SqMat<3,tarvo.Float64>");
	EXPECT_EQ(Message(square->Convert(converted, {wide, converted}, CONVERSIONQUALITY::INEXACT)),
		"Parametric type tarvo.SqMat doesn't support conversion from tarvo.Vec<3,tarvo.Float64>.");
	EXPECT_EQ(Message(wide->Convert(converted, {GetConstType(TypeOf("tarvo.Vec<3,tarvo.Float32>")), narrow}, CONVERSIONQUALITY::INEXACT)),
		"Parametric type tarvo.Vec doesn't support conversion from tarvo.Vec<3,tarvo.Float32>c.")
		<< "a constant form is not made by the kind";

	// Members before a failing one keep their new values.
	const int64_t numbers[2] = {1, 300};
	Char characters[2] = {9, 9};
	EXPECT_EQ(Message(TypeOf("tarvo.Vec<2,tarvo.Char>")->Convert(characters, {TypeOf("tarvo.Vec<2,tarvo.Int64>"), numbers}, CONVERSIONQUALITY::MAY_FAIL)),
		"Conversion of 300 to tarvo.Char exceeds bounds.");
	// A failed conversion is not undone: the old 9 has already become 1. Callers cannot count on
	// the destination being unchanged after an error.
	EXPECT_EQ(characters[0], 1);
}

} // namespace
} // namespace tarvo
