// The process error kinds on the real object model: each error is a copy of
// its kind's shared instance, told apart from the other kind by interface.
#include <string>

#include "implementation/errors/errorobject.h"
#include "implementation/strings/xstring_impl.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/errorcreators.h"
#include "tarvo/system_process.h"

namespace tarvo
{
namespace
{

// Makes two errors of each kind with the same location and message, changes one, and checks that
// neither its twin nor the kind's shared instance took the change. The kinds are told apart by
// looking up interface blocks on the object, and Text turns an error into the string that the
// checks compare.
class ProcessErrorsTest : public initializationtest::ObjectModelFixture
{
protected:
	static std::string Text(ErrorInterface* error)
	{
		String* text = nullptr;
		errorobject::ObjectToString(text, error, nullptr);
		return TakeUtf8(text);
	}
};

struct KindCase
{
	ObjectDeclaration* errorClass;
	const ObjectInterfaceDeclaration* own;
	// Must be absent from the error. Without this check, a class offering both interfaces would
	// pass.
	const ObjectInterfaceDeclaration* other;
	const char* message;
};

TEST_F(ProcessErrorsTest, ErrorsOfAKindAreSeparateCopiesOfTheSharedInstance)
{
	static constexpr SourceLocation here{"dir/process.cpp", 7, nullptr};
	const KindCase cases[] = {
		{&systemProcessOperationErrorClass, &systemProcessOperationErrorInterfaceDeclaration,
			&systemProcessKilledErrorInterfaceDeclaration, "Could not fork."},
		{&systemProcessKilledErrorClass, &systemProcessKilledErrorInterfaceDeclaration,
			&systemProcessOperationErrorInterfaceDeclaration, "Process killed by signal: 9"},
	};
	for (const KindCase& c : cases)
	{
		SCOPED_TRACE(c.message);
		ErrorInterface* first = xstring::MakeMessageErrorObject(*c.errorClass, &here, c.message);
		ErrorInterface* second = xstring::MakeMessageErrorObject(*c.errorClass, &here, c.message);
		ASSERT_NE(first, nullptr);
		ASSERT_NE(second, nullptr);
		EXPECT_NE(first, second);
		EXPECT_NE(FindInterfaceBlock(first, *c.own), nullptr);
		EXPECT_EQ(FindInterfaceBlock(first, *c.other), nullptr) << "the kinds are told apart by class";
		EXPECT_NE(FindInterfaceBlock(first, errorInterfaceDeclaration), nullptr);

		String* changed = MakeText("changed");
		first->SetMessage(changed);
		// The local reference goes before the text is read, so the next check also shows that the
		// error holds the message by itself.
		ReleaseStringRef(changed);
		// The location's folder is dropped and its line put in parentheses: "dir/process.cpp" and
		// 7 give "[process.cpp(7)]".
		EXPECT_EQ(Text(first), "changed [process.cpp(7)]");
		EXPECT_EQ(Text(second), std::string(c.message) + " [process.cpp(7)]");

		// Made from a location alone, so a message found here could only have leaked from the
		// errors above.
		ErrorInterface* shared = nullptr;
		internal::CreateLocatedError(shared, *c.errorClass, &here);
		ASSERT_NE(shared, nullptr);
		EXPECT_EQ(shared->GetMessage(), nullptr) << "the shared instance kept no message";
		ReleaseObjectRef(shared);
		ReleaseObjectRef(first);
		ReleaseObjectRef(second);
	}
}

} // namespace
} // namespace tarvo
