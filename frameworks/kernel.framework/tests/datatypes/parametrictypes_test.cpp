// The single-argument parametric types as the object-model start brings them
// up: each entered in "tarvo.ParametricTypes", none reported missing, the
// core's derived-type functions answering cached records, and the records
// gone with their argument at the tear-down. The object model starts once per
// process; ctest runs each test alone.
#include <cstring>
#include <string>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "implementation/objectmodel/entityhandlers.h"
#include "implementation/objectmodel/entityregistry.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "implementation/objectmodel/objectmodel.h"
#include "objectmodel/initializationfixture.h"
#include "tarvo/data.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/datatypelib.h"
#include "tarvo/parametrictype.h"

namespace tarvo
{
namespace
{

constexpr const char* SHORT_IDS[DERIVED_TYPE_COUNT] = {"Const", "Opaque", "Pointer", "LVReference", "RVReference", "UniqueReference",
	"StrongReference", "COWReference", "ACOWReference", "Block", "StridedBlock", "Result"};

class ParametricTypesTest : public initializationtest::InitializationFixture
{
protected:
	ParametricTypesTest() : _savedPoints(extensionPointInterfaceTable), _savedLibrary(dataTypeLibTable)
	{
		// The member type's entry asks the library for its structure.
		dataTypeLibBinding._definition = &GetDataTypeLibImplementationRecord();
		EXPECT_EQ(BindInterfaceMethods(&dataTypeLibBinding), nullptr);
		extensionPointInterfaceTable.FindExtensionPoint = &FindExtensionPoint;
		extensionPointInterfaceTable.AddExtension = &AddExtension;
		extensionPointInterfaceTable.FindExtension = &FindExtension;
		extensionPointInterfaceTable.RemoveExtension = &RemoveExtension;
	}

	~ParametricTypesTest() override
	{
		dataTypeLibBinding._definition = nullptr;
		dataTypeLibTable = _savedLibrary;
		extensionPointInterfaceTable = _savedPoints;
	}

	static const Data* Entry(const char* id)
	{
		ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(Id("tarvo.ParametricTypes"));
		return point ? extensionPointInterfaceTable.FindExtension(point, Id(id)) : nullptr;
	}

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

TEST_F(ParametricTypesTest, EveryKindIsRegisteredAndTheCoreGetsCachedRecords)
{
	std::vector<std::string> lines = CaptureLines([] { ASSERT_TRUE(InitObjectModel()); });
	for (const std::string& line : lines)
		EXPECT_EQ(line.find("Definition for tarvo.ParametricTypes:"), std::string::npos) << line;

	// The object model's own unit, which holds the core's declarations, cannot
	// start in this program (it has no host); bind them as the kernel does.
	for (ObjectDeclaration* declaration : derivedParametricTypes)
	{
		declaration->_definition = FindDefinition(Int32(EntityBase::KIND::OBJECT), declaration->_id);
		ASSERT_EQ(BindObjectDeclaration(declaration), nullptr);
	}
	for (Int i = 0; i < DERIVED_TYPE_COUNT; ++i)
	{
		SCOPED_TRACE(SHORT_IDS[i]);
		const Data* entry = Entry(SHORT_IDS[i]);
		ASSERT_NE(entry, nullptr);
		EXPECT_EQ(entry->GetType(), GetFixedDataType(FIXEDTYPE::PARAMETRIC_TYPE));
		ParametricType* const* object = static_cast<ParametricType* const*>(entry->GetTypedPtr(entry->GetType()));
		ASSERT_NE(object, nullptr);
		EXPECT_EQ(*object, GetDeclaredParametricType(*derivedParametricTypes[i])) << "the declaration reads the registered object";
	}

	const DataType* int32 = Int32Type();
	ASSERT_NE(int32, nullptr);
	const DataType* cow = GetCOWReferenceType(int32);
	ASSERT_NE(cow, nullptr);
	EXPECT_STREQ(cow->GetId().GetCString(), "tarvo.Int32-C");
	EXPECT_EQ(cow->_parametricType, GetDeclaredParametricType(cowReferenceParametricType));
	EXPECT_EQ(GetCOWReferenceType(int32), cow);
	const DataType* strong = GetStrongReferenceType(int32);
	ASSERT_NE(strong, nullptr);
	EXPECT_STREQ(strong->GetId().GetCString(), "tarvo.Int32-R");
	EXPECT_EQ(GetStrongReferenceType(int32), strong);
	EXPECT_STREQ(GetConstType(strong)->GetId().GetCString(), "tarvo.Int32-Rc");

	// Two type arguments, or an integer argument, are refused.
	ParametricType* pointer = GetDeclaredParametricType(pointerParametricType);
	ASSERT_NE(pointer, nullptr);
	const DataTypeArgument two[2] = {{int32, Id()}, {int32, Id()}};
	EXPECT_EQ(pointer->Instantiate({two, 2}, {nullptr, 0})._type, nullptr);
	const Int three = 3;
	const DataTypeResult refused = pointer->Instantiate({two, 1}, {&three, 1});
	EXPECT_EQ(refused._type, nullptr);
	EXPECT_NE(refused._error, nullptr);
	EXPECT_NE(pointer->ParseArguments(nullptr)._error, nullptr);
	EXPECT_EQ(pointer->Instantiate({two, 1}, {nullptr, 0})._type, GetPointerType(int32));

	// "BaseArray" keeps its instances in a cache of its own.
	const Data* baseArrayEntry = Entry("BaseArray");
	ASSERT_NE(baseArrayEntry, nullptr);
	ParametricType* baseArray = *static_cast<ParametricType* const*>(baseArrayEntry->GetTypedPtr(baseArrayEntry->GetType()));
	const DataTypeResult ofInt = InstantiateParametricType(baseArray, int32, {nullptr, 0});
	ASSERT_NE(ofInt._type, nullptr);
	EXPECT_STREQ(ofInt._type->GetId().GetCString(), "tarvo.Int32[A]");
	EXPECT_EQ(InstantiateParametricType(baseArray, int32, {nullptr, 0})._type, ofInt._type);
	EXPECT_EQ(InstantiateParametricType(baseArray, int32, {&three, 1})._type, nullptr);

	// The start registered the number conversions; the tear-down takes them.
	const DataType* float64 = Builtin("tarvo.Float64");
	ASSERT_NE(float64, nullptr);
	const Int32 seven = 7;
	Float64 wide = 0;
	EXPECT_EQ(float64->Convert(&wide, {int32, &seven}, CONVERSIONQUALITY::INEXACT), nullptr);
	EXPECT_EQ(wide, 7.0);

	CaptureLines([] { FreeObjectModel(); });
	EXPECT_EQ(float64->_conversions._count, 0);
	EXPECT_EQ(int32->GetDerivedType(DERIVEDTYPE::COW_REFERENCE), nullptr) << "derived records go with their argument's entry";
	EXPECT_EQ(int32->GetDerivedType(DERIVEDTYPE::STRONG_REFERENCE), nullptr);
	EXPECT_EQ(GetDeclaredParametricType(cowReferenceParametricType), nullptr);
	for (ObjectDeclaration* declaration : derivedParametricTypes)
	{
		UnbindObjectDeclaration(declaration);
		declaration->_definition = nullptr;
	}
}

TEST_F(ParametricTypesTest, SuffixesOfADescriptionApplyInOrder)
{
	CaptureLines([] { ASSERT_TRUE(InitObjectModel()); });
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
		const DataType* _type;
		Int _end;
	};
	const Row rows[] = {
		{"tarvo.Int32**&&", GetRVReferenceType(GetPointerType(pointer)), 15},
		{"tarvo.Int32&&&", GetLVReferenceType(GetRVReferenceType(int32)), 14},
		{"tarvo.Int32*xyz", pointer, 15},
		{"tarvo.Int32*C", GetCOWReferenceType(pointer), 13},
		{"tarvo.Int32*co", GetOpaqueType(GetConstType(pointer)), 14},
		{"tarvo.Int32*oc", GetOpaqueType(GetConstType(pointer)), 14},
		{"tarvo.Int32?,", GetResultType(int32), 12},
		{"tarvo.Int32[A]", nullptr, 14},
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
		ASSERT_NE(parsed._type, nullptr) << row._text;
		EXPECT_EQ(FindDataType(parsed._type->GetId()), parsed._type) << "the name reads back: " << parsed._type->GetId().GetCString();
	}
	ParsedDataType baseArray{};
	ParseDataType(baseArray, ValueBlock{"tarvo.Int32[A]", 14});
	EXPECT_STREQ(baseArray._type->GetId().GetCString(), "tarvo.Int32[A]");

	CaptureLines([] { FreeObjectModel(); });
	for (ObjectDeclaration* declaration : derivedParametricTypes)
	{
		UnbindObjectDeclaration(declaration);
		declaration->_definition = nullptr;
	}
}

} // namespace
} // namespace tarvo
