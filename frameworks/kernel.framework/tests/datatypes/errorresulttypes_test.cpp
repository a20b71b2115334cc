// Results and error references over the error interface of a started object
// model: the names the library gives them read back as the same records.
#include <string>
#include <utility>

#include "implementation/datatypes/datatypelib_impl.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datatypelib.h"
#include "tarvo/parametrictype.h"

namespace tarvo
{
namespace
{

class ErrorResultTypesTest : public initializationtest::ObjectModelFixture
{
protected:
	static const DataType* Find(const char* name) { return dataTypeLibTable.FindDataType(Id(name)); }
};

TEST_F(ErrorResultTypesTest, ResultAndErrorReferenceNamesReadBackAsTheirRecords)
{
	const DataType* error = errorInterfaceDeclaration._interfaceType;
	ASSERT_NE(error, nullptr);
	const DataType* voidResult = Find("void?");
	const DataType* intResult = Find("tarvo.Int32?");
	ASSERT_NE(voidResult, nullptr);
	ASSERT_NE(intResult, nullptr);
	const std::pair<const DataType*, const char*> rows[] = {
		{error, "<tarvo.ErrorInterface#1,tarvo.Object#1>"},
		{GetCOWReferenceType(error), "<tarvo.ErrorInterface#1,tarvo.Object#1>C"},
		{GetStrongReferenceType(error), "<tarvo.ErrorInterface#1,tarvo.Object#1>R"},
		{GetStorableType(voidResult), "<tarvo.ErrorInterface#1,tarvo.Object#1>C"},
		{GetStorableType(intResult), "(<tarvo.ErrorInterface#1,tarvo.Object#1>C,tarvo.Int32)"},
		{GetStorableType(Find("(tarvo.Int32,tarvo.Float64)?")), "(<tarvo.ErrorInterface#1,tarvo.Object#1>C,(tarvo.Int32,tarvo.Float64))"},
	};
	for (const auto& [type, name] : rows)
	{
		ASSERT_NE(type, nullptr) << name;
		EXPECT_EQ(std::string(type->GetId().GetCString()), name);
		EXPECT_EQ(Find(name), type) << name;
	}
	EXPECT_EQ(GetStorableType(voidResult), GetCOWReferenceType(error));

	// A written set gets no bases added: the interface alone is a set of its own.
	const DataType* alone = Find("<tarvo.ErrorInterface#1>");
	ASSERT_NE(alone, nullptr);
	EXPECT_STREQ(alone->GetId().GetCString(), "<tarvo.ErrorInterface#1>");
	EXPECT_NE(alone, error);
	EXPECT_EQ(Find("<tarvo.Object#1,tarvo.ErrorInterface#1>"), error);
}

} // namespace
} // namespace tarvo
