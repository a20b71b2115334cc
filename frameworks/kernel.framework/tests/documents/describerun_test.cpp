// The describe run over real types of the started object model: a value
// type's DescribeIO and each component of a class fill one description
// through a serializer that forwards to the description being built.
#include <string>
#include <type_traits>

#include "implementation/dictionaries/datadictionaryrecord.h"
#include "implementation/dictionaries/datadictionaryserialize.h"
#include "implementation/dictionaries/datadictionarytype.h"
#include "implementation/documents/dataformat_utility.h"
#include "implementation/documents/dataserialize_impl.h"
#include "implementation/errors/aggregatederror.h"
#include "interfaceobject.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/baseref.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/datatypefunctions.h"
#include "tarvo/parametrictype.h"

namespace tarvo::initializationtest
{
namespace
{

// DescribeElement and PrepareHelperClass go through the serializers' shared
// forwarding to the description being built.
struct ForwardingSerializer
{
	static inline SerializerState state{false};
	static inline MemberDescription*& building = state._desc;

	static ErrorMarker DescribeElement(void*, const char* name, const DataType* type, Int offset, const void* access, UInt32 flags, UInt mask,
		UInt value)
	{
		EXPECT_NE(building, nullptr);
		return state.DescribeElement(name, type, offset, access, flags, mask, value);
	}

	static ErrorMarker PrepareHelperClass(void*, HelperFactory factory, HelperDeleter deleter, HelperHook readHook, HelperHook writeHook,
		UInt32 flags)
	{
		EXPECT_NE(building, nullptr);
		return state.PrepareHelperClass(factory, deleter, readHook, writeHook, flags);
	}

	DataSerializer* Get() { return static_cast<DataSerializer*>(_object.Get()); }

	static_assert(std::is_same_v<decltype(&DescribeElement), DescribeElementMethod>);
	static_assert(std::is_same_v<decltype(&PrepareHelperClass), PrepareHelperClassMethod>);
	testing::InterfaceObject _object{dataSerializeInterfaceDeclaration,
		{reinterpret_cast<MethodSlot>(+[] {}), reinterpret_cast<MethodSlot>(&DescribeElement), reinterpret_cast<MethodSlot>(&PrepareHelperClass)}};
};

class DescribeRunTest : public ObjectModelFixture
{
protected:
	ForwardingSerializer _serializer;
};

TEST_F(DescribeRunTest, ValueTypesAndClassComponentsFillOneDescriptionEach)
{
	{
		const DataType* timeValue = GetDataTypeById(Id("tarvo.TimeValue"))._type;
		ASSERT_NE(timeValue, nullptr);
		MemberDescription description;
		ASSERT_EQ(DescribeValueType(description, timeValue, _serializer.Get(), ForwardingSerializer::building), nullptr);
		EXPECT_TRUE(description._described);
		EXPECT_EQ(ForwardingSerializer::building, nullptr);
		ASSERT_EQ(description._members.GetCount(), 1);
		const MemberEntry& value = description._members[0];
		EXPECT_STREQ(value._name, "_value");
		EXPECT_EQ(value._type, GetDeclaredType(declaredFloat64Type));
		EXPECT_EQ(value._rawSize, 8);
		EXPECT_EQ(value._memberOffset, 0);
	}
	{
		// An error kind's class is filed under its component's id.
		ClassImpl* aggregated = FindRegisteredClass(Id("net.tarvo.test.AggregatedErrorImpl"));
		ASSERT_NE(aggregated, nullptr);
		MemberDescription description;
		ASSERT_EQ(DescribeObjectClass(description, aggregated, _serializer.Get(), ForwardingSerializer::building), nullptr);
		EXPECT_TRUE(description._described);
		EXPECT_EQ(ForwardingSerializer::building, nullptr);
		const MemberEntry* errors = description.FindMember("_errors");
		ASSERT_NE(errors, nullptr);
		EXPECT_EQ(errors->_flags, DESCRIBEFLAGS::ARRAY);
		EXPECT_NE(errors->_access, nullptr);
		// The member lies in the aggregated component, after the error's own part.
		const ValueBlock components = classInterfaceTable.GetComponents(aggregated);
		const auto* infos = static_cast<const ComponentInfo* const*>(components._first);
		EXPECT_EQ(errors->_memberOffset, infos[components._count - 1]->_offset + Int(offsetof(AggregatedErrorData, _errors)));
		EXPECT_GT(errors->_memberOffset, Int(offsetof(AggregatedErrorData, _errors)));
	}
	EXPECT_NE(FindRegisteredClass(Id("net.tarvo.core.impl.Object.ObjectImpl")), nullptr);
	EXPECT_EQ(FindRegisteredClass(Id("no.such.Class")), nullptr);
}

TEST_F(DescribeRunTest, AFailedRunLeavesTheDescriptionNotDescribed)
{
	const DataType* timeValue = GetDataTypeById(Id("tarvo.TimeValue"))._type;
	ASSERT_NE(timeValue, nullptr);
	MemberDescription description;
	// The member exists already: the value type's strict rule refuses the second.
	description.BeginDescribe(false, 0);
	ASSERT_EQ(description.DescribeElement("_value", timeValue, 0, nullptr, 0, 0, 0), nullptr);
	const ErrorMarker error = DescribeValueType(description, timeValue, _serializer.Get(), ForwardingSerializer::building);
	ASSERT_NE(error, nullptr);
	EXPECT_EQ(Message(error), "DescribeIO contains identical member name '_value' multiple times.");
	EXPECT_FALSE(description._described);
	EXPECT_EQ(ForwardingSerializer::building, nullptr);

	// A type that does not describe itself keeps the core's default.
	DataType bare;
	bare._id = Id("t.Bare");
	bare._size = 4;
	bare.InstallDefaultOperations();
	MemberDescription undescribed;
	const ErrorMarker missing = DescribeValueType(undescribed, &bare, _serializer.Get(), ForwardingSerializer::building);
	ASSERT_NE(missing, nullptr);
	EXPECT_EQ(MessageOf(missing), "Function DescribeIO not implemented by t.Bare.");
	EXPECT_FALSE(undescribed._described);
	EXPECT_EQ(undescribed._members.GetCount(), 0);
	EXPECT_EQ(ForwardingSerializer::building, nullptr);
}

// Each component describes in the tolerant mode: a name known already is
// dropped; a component run that fails ends the class's run.
TEST_F(DescribeRunTest, ComponentsDropKnownNamesAndAFailedComponentEndsTheRun)
{
	ClassImpl* aggregated = FindRegisteredClass(Id("net.tarvo.test.AggregatedErrorImpl"));
	ASSERT_NE(aggregated, nullptr);
	const DataType* int32 = GetDeclaredType(declaredInt32Type);
	{
		MemberDescription description;
		description.BeginDescribe(false, 0);
		ASSERT_EQ(description.DescribeElement("_errors", int32, 0, nullptr, 0, 0, 0), nullptr);
		ASSERT_EQ(DescribeObjectClass(description, aggregated, _serializer.Get(), ForwardingSerializer::building), nullptr);
		EXPECT_TRUE(description._described);
		Int named = 0;
		for (const MemberEntry& entry : description._members)
			named += entry._name && std::string(entry._name) == "_errors";
		EXPECT_EQ(named, 1);
		EXPECT_EQ(description.FindMember("_errors"), &description._members[0]);
		EXPECT_EQ(description._members[0]._type, int32) << "the first description of the name stays";
	}
	{
		// An IF left open fails the first component's run at its end.
		MemberDescription description;
		description.BeginDescribe(false, 0);
		ASSERT_EQ(description.DescribeElement("x", int32, 0, nullptr, DESCRIBEFLAGS::IF, 1, 1), nullptr);
		const ErrorMarker error = DescribeObjectClass(description, aggregated, _serializer.Get(), ForwardingSerializer::building);
		ASSERT_NE(error, nullptr);
		EXPECT_EQ(Message(error), "Number of If/End don't match");
		EXPECT_FALSE(description._described);
		EXPECT_EQ(ForwardingSerializer::building, nullptr);
		EXPECT_EQ(description.FindMember("_errors"), nullptr) << "later components were not described";
	}
}

// A helper record calls its hooks with the value first and the level's
// instance second, as for every type; the dictionary record reads its mode
// from the instance and writes its mode into it.
TEST_F(DescribeRunTest, HelperHooksGetTheValueAndThenTheInstance)
{
	MemberDescription description;
	ASSERT_EQ(DescribeValueType(description, GetDataDictionaryRecordType(), _serializer.Get(), ForwardingSerializer::building), nullptr);
	ASSERT_EQ(description._helpers.GetCount(), 1);
	HelperRecord& helper = *description._helpers.At(0);
	ASSERT_EQ(helper.EnterHelperLevel(), nullptr);
	auto* instance = static_cast<DataDictionarySerializeHelper*>(helper.GetInstance());
	ASSERT_NE(instance, nullptr);
	const UInt mode = GetMemberNameHash("_mode");

	DataDictionaryReference dictionary;
	ASSERT_NE(MakeDataDictionaryWritable(dictionary.GetSlot(), true), nullptr);
	instance->_mode = SERIALIZEDMODE::GENERAL;
	EXPECT_EQ(helper._readHook(dictionary.Get(), instance, mode), nullptr);
	EXPECT_EQ(dictionary.Get()->_mode, DICTIONARYMODE::GENERAL);

	instance->_mode = SERIALIZEDMODE::EMPTY;
	EXPECT_EQ(helper._writeHook(dictionary.Get(), instance, mode), nullptr);
	EXPECT_EQ(instance->_mode, SERIALIZEDMODE::GENERAL);
	EXPECT_EQ(helper.LeaveHelperLevel(), nullptr);
}

} // namespace
} // namespace tarvo::initializationtest
