// "tarvo.DataDescriptionObjectClass": its objects describe nothing, copy
// freely, and a class record that cannot be made fails at the class's line.
#include "dictionaries/dictionaryobjectfixture.h"
#include "tarvo/datadescriptionobject.h"

namespace tarvo::dictionaryobjecttest
{
namespace
{

// Adds one helper that calls GetObjectDescription through the interface declaration, with a
// fallback answer for a class that lacks the method. The tests use it to tell a method that
// answers null from a method that is absent.
class DataDescriptionObjectTest : public DictionaryObjectFixture
{
protected:
	// What the object's GetObjectDescription gives; `missing` when its class lacks it.
	static DataDescriptionObject* DescriptionOf(void* object, DataDescriptionObject* missing)
	{
		return CallObjectFunction<DataDescriptionObjectMethods::GetObjectDescriptionMethod, DataDescriptionObject*>(object,
			dataDescriptionObjectInterfaceDeclaration, DataDescriptionObjectMethods::GET_OBJECT_DESCRIPTION, missing);
	}
};

TEST_F(DataDescriptionObjectTest, ObjectsDescribeNothingAndCopyFreely)
{
	ClassDefinition* definition = Definition(DATA_DESCRIPTION_OBJECT_CLASS_ID);
	ASSERT_NE(definition, nullptr);
	ASSERT_NE(definition->_class, nullptr);
	EXPECT_EQ(classInterfaceTable.GetKind(definition->_class), UInt32(CLASSKIND::CLASS));
	EXPECT_EQ(classInterfaceTable.GetComponents(definition->_class)._count, 2);
	void* object = New(DATA_DESCRIPTION_OBJECT_CLASS_ID);
	ASSERT_NE(object, nullptr);
	// Serves only as a recognisable non-null pointer and is not dereferenced. With null as the
	// fallback, the checks below would also pass for a class without the method.
	auto* const missing = reinterpret_cast<DataDescriptionObject*>(&object);
	EXPECT_EQ(DescriptionOf(object, missing), nullptr);
	const CreatedObject copy = CloneObject(object);
	EXPECT_EQ(copy._error, nullptr);
	ASSERT_NE(copy._object, nullptr);
	// The test takes its own reference on the clone before calling it and gives it back below.
	AddReference(copy._object);
	EXPECT_EQ(DescriptionOf(copy._object, missing), nullptr);
	ReleaseObjectRef(copy._object);
	ReleaseObjectRef(object);
}

TEST_F(DataDescriptionObjectTest, ClassRecordThatCannotBeMadeIsOutOfMemoryAtItsLine)
{
	// One refusal hits the class record and leaves memory for the error object that reports it.
	_allocator.FailNextAllocations(1);
	const Result<ClassImpl*> built = BuildDefinedClass(*Definition(DATA_DESCRIPTION_OBJECT_CLASS_ID));
	_allocator.StopFailing();
	EXPECT_EQ(built._value, nullptr);
	EXPECT_TRUE(IsErrorOf(built._error, outOfMemoryErrorInterfaceDeclaration));
	EXPECT_EQ(FileOf(built._error), "frameworks/kernel.framework/source/implementation/datadescriptionobject");
	// Pins the line of the class definition, so moving that line in its source means changing this
	// number.
	EXPECT_EQ(LineOf(built._error), 23);
}

} // namespace
} // namespace tarvo::dictionaryobjecttest
