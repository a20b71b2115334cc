// The current password method through the registered implementation: it
// holds one reference to the installed object and lets go when replaced.
#include "implementation/strings/xstring_impl.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/countedblock.h"

namespace tarvo
{
namespace
{

class AskPasswordMethodTest : public initializationtest::ObjectModelFixture
{
};

TEST_F(AskPasswordMethodTest, SetMethodHoldsOneReferenceAndReleasesTheReplacedObject)
{
	void* const* current = askPasswordMethodTable.GetMethod();
	ASSERT_NE(current, nullptr);
	askPasswordMethodTable.SetMethod(nullptr);
	EXPECT_EQ(*current, nullptr);

	// Any counted object serves: the store never calls it.
	ErrorInterface* first = xstring::MakeMessageErrorObject(illegalArgumentErrorClass, TARVO_SOURCE_LOCATION, "first");
	ErrorInterface* second = xstring::MakeMessageErrorObject(illegalArgumentErrorClass, TARVO_SOURCE_LOCATION, "second");
	ASSERT_NE(first, nullptr);
	ASSERT_NE(second, nullptr);
	askPasswordMethodTable.SetMethod(first);
	EXPECT_EQ(*askPasswordMethodTable.GetMethod(), first);
	EXPECT_FALSE(HasOneOwner(first));
	askPasswordMethodTable.SetMethod(first);
	ReleaseObjectRef(first);
	ASSERT_TRUE(HasOneOwner(first)) << "setting the current object again takes no second reference";

	AddReference(first);
	askPasswordMethodTable.SetMethod(second);
	EXPECT_EQ(*askPasswordMethodTable.GetMethod(), second);
	EXPECT_TRUE(HasOneOwner(first)) << "the replaced object was released";

	askPasswordMethodTable.SetMethod(nullptr);
	EXPECT_EQ(*askPasswordMethodTable.GetMethod(), nullptr);
	EXPECT_TRUE(HasOneOwner(second));
	ReleaseObjectRef(first);
	ReleaseObjectRef(second);
}

} // namespace
} // namespace tarvo
