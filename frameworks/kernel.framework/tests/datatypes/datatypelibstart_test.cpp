// The built-in types and the data-type library as the object-model start
// brings them up: the records in "tarvo.DataTypes", the library's bound
// slots and its caches, and everything released again at the tear-down.
// The object model starts once per process; ctest runs each test alone.
#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "implementation/datatypes/derivedtypes.h"
#include "implementation/objectmodel/entityhandlers.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "implementation/objectmodel/initialization.h"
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

// The core's client tables are not bound in this program: the registry's
// and the library's slots are the kernel's functions.
class DataTypeLibStartTest : public initializationtest::InitializationFixture
{
protected:
	DataTypeLibStartTest() : _savedPoints(extensionPointInterfaceTable), _savedLibrary(dataTypeLibTable)
	{
		extensionPointInterfaceTable.FindExtensionPoint = &FindExtensionPoint;
		extensionPointInterfaceTable.AddExtension = &AddExtension;
		extensionPointInterfaceTable.FindExtension = &FindExtension;
		extensionPointInterfaceTable.RemoveExtension = &RemoveExtension;
	}

	~DataTypeLibStartTest() override
	{
		dataTypeLibBinding._definition = nullptr;
		dataTypeLibBinding._referenceDataType = nullptr;
		dataTypeLibTable = _savedLibrary;
		extensionPointInterfaceTable = _savedPoints;
	}

	// The core's table bound by method hash to the library, as a loaded
	// module's table is (the member type's entry asks the library for its
	// structure), then the object model started; the lines it printed.
	std::vector<std::string> Start()
	{
		dataTypeLibBinding._definition = &GetDataTypeLibImplementationRecord();
		EXPECT_EQ(BindInterfaceMethods(&dataTypeLibBinding), nullptr);
		std::vector<std::string> lines = CaptureLines([] { EXPECT_TRUE(InitObjectModel()); });
		// Bound again: the interface's own type is filled by the start.
		EXPECT_EQ(BindInterfaceMethods(&dataTypeLibBinding), nullptr);
		return lines;
	}

	static const Data* Entry(const char* id)
	{
		ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(Id("tarvo.DataTypes"));
		return point ? extensionPointInterfaceTable.FindExtension(point, Id(id)) : nullptr;
	}

	ExtensionPointInterfaceTable _savedPoints;
	DataTypeLibTable _savedLibrary;
};

TEST_F(DataTypeLibStartTest, EveryRegisteredBuiltinIsFoundUnderItsIdAndNoFixedRecordIs)
{
	const Int live = _allocator.GetLiveBlockCount();
	for (const std::string& line : Start())
		EXPECT_EQ(line.find("tarvo.Member is missing"), std::string::npos) << line;
	for (Int i = 0; i < BUILTIN_TYPE_COUNT; ++i)
	{
		const DataType* record = GetBuiltinDataType(i);
		const Data* entry = Entry(record->GetId().GetCString());
		ASSERT_NE(entry, nullptr) << record->GetId().GetCString();
		const void* value = entry->GetTypedPtr(dataTypeLibTable.GetDataTypeType());
		ASSERT_NE(value, nullptr);
		EXPECT_EQ(*static_cast<const DataType* const*>(value), record);
		EXPECT_EQ(dataTypeLibTable.FindDataType(record->GetId()), record);
	}
	for (Int i = 0; i < FIXED_TYPE_COUNT; ++i)
		EXPECT_EQ(Entry(GetFixedDataType(FIXEDTYPE(i))->GetId().GetCString()), nullptr);
	// The library's slots 0 to 5 give the fixed records in order.
	const DataType* (*const slots[FIXED_TYPE_COUNT])() = {dataTypeLibTable.GetDataTypeType, dataTypeLibTable.GetVoidType,
		dataTypeLibTable.GetNullptrType, dataTypeLibTable.GetGenericType, dataTypeLibTable.GetGenericArithmeticType,
		dataTypeLibTable.GetParametricTypeType};
	for (Int i = 0; i < FIXED_TYPE_COUNT; ++i)
		EXPECT_EQ(slots[i](), GetFixedDataType(FIXEDTYPE(i)));
	EXPECT_EQ(dataTypeLibTable.FindDataType(Id("void")), GetFixedDataType(FIXEDTYPE::VOID));
	const Id* last = dataTypeLibTable.GetMemberName(9999);
	ASSERT_NE(last, nullptr);
	EXPECT_STREQ(last->GetCString(), "_9999");
	EXPECT_EQ(GetTypeCache(TYPECACHE::INTERFACE_SETS).GetBucketCount(), 4096);
	// The interface's own type, filled when the kernel started the implementation.
	const DataType* interfaceType = static_cast<const DataType*>(dataTypeLibBinding._referenceDataType);
	ASSERT_NE(interfaceType, nullptr);
	EXPECT_STREQ(interfaceType->GetId().GetCString(), "tarvo.DataTypeLib#1");
	EXPECT_EQ(interfaceType->_size, 1);
	EXPECT_EQ(interfaceType->_alignment, 1);
	EXPECT_EQ(interfaceType->_flags, VALUEKIND::INTERFACE | VALUEKIND::BOX_INLINE);

	// The member type is laid out as its structure, made by the library.
	const DataType* member = GetBuiltinDataType(BUILTIN_MEMBER_INDEX);
	EXPECT_EQ(member->_size, 24);
	EXPECT_EQ(member->_alignment, 8);
	EXPECT_EQ(member->_flags, VALUEKIND::SAME_LAYOUT);
	ASSERT_NE(member->_underlying, nullptr);
	EXPECT_STREQ(member->_underlying->GetId().GetCString(), "(tarvo.DataType type,tarvo.Id name)");
	EXPECT_EQ(member->_members, member->_underlying->_members);
	const MemberOffsets offsets = dataTypeLibTable.GetMemberOffsets(member);
	ASSERT_EQ(offsets._count, 2);
	EXPECT_EQ(offsets._offsets[0], 0);
	EXPECT_EQ(offsets._offsets[1], 8);

	CaptureLines([] { FreeObjectModel(); });
	EXPECT_EQ(member->_underlying, nullptr) << "the structure went with the library, the links with it";
	EXPECT_EQ(member->_members, nullptr);
	// Other units of this program that cannot start keep blocks of their own;
	// the library's caches and names are gone.
	for (Int c = 0; c < TYPE_CACHE_COUNT; ++c)
		EXPECT_FALSE(GetTypeCache(TYPECACHE(c)).IsCreated()) << c;
	EXPECT_TRUE(GetMemberName(0)->IsEmpty());
	EXPECT_LE(_allocator.GetLiveBlockCount(), live + 1);
}

// Whatever order the start gave the units, an entity freed after the
// library's unit may still hold values of the types the library made: the
// caches stay until the object model's end.
TEST_F(DataTypeLibStartTest, TheTypesTheLibraryMadeOutliveItsUnitUntilTheTearDownEnds)
{
	Start();
	const DataTypeResult set = dataTypeLibTable.GetInterfaceSetType(ValueBlock{nullptr, 0});
	ASSERT_EQ(set._error, nullptr);
	const DataTypeResult pointer = GetDerivedTypeBuilder(DERIVEDTYPE::POINTER)(set._type, nullptr);
	ASSERT_EQ(pointer._error, nullptr);
	const std::string name = pointer._type->GetId().GetCString();
	CaptureLines([] { EXPECT_EQ(FreeUnitEntities(GetDataTypeLibImplementationRecord()._owner), nullptr); });
	ASSERT_TRUE(GetTypeCache(TYPECACHE::INTERFACE_SETS).IsCreated());
	EXPECT_EQ(set._type->GetDerivedType(DERIVEDTYPE::POINTER), pointer._type);
	EXPECT_EQ(pointer._type->GetId().GetCString(), name);
	CaptureLines([] { FreeObjectModel(); });
	for (Int c = 0; c < TYPE_CACHE_COUNT; ++c)
		EXPECT_FALSE(GetTypeCache(TYPECACHE(c)).IsCreated()) << c;
}

// A start that fails before the data types start never runs their stops;
// the tear-down still releases what the registrations made on demand.
TEST_F(DataTypeLibStartTest, TypesMadeBeforeTheDataTypesStartedGoWithTheTearDown)
{
	const Int live = _allocator.GetLiveBlockCount();
	const DataTypeResult set = GetInterfaceSetType(ValueBlock{nullptr, 0});
	ASSERT_EQ(set._error, nullptr);
	ASSERT_TRUE(GetTypeCache(TYPECACHE::INTERFACE_SETS).IsCreated());
	const DataType* dataType = GetFixedDataType(FIXEDTYPE::DATATYPE);
	const DataTypeResult pointer = GetDerivedTypeBuilder(DERIVEDTYPE::POINTER)(dataType, nullptr);
	ASSERT_EQ(pointer._error, nullptr);
	ASSERT_EQ(dataType->GetDerivedType(DERIVEDTYPE::POINTER), pointer._type);
	CaptureLines([] { FreeObjectModel(); });
	for (Int c = 0; c < TYPE_CACHE_COUNT; ++c)
		EXPECT_FALSE(GetTypeCache(TYPECACHE(c)).IsCreated()) << c;
	EXPECT_EQ(dataType->GetDerivedType(DERIVEDTYPE::POINTER), nullptr);
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live);
}

} // namespace
} // namespace tarvo
