// The kernel registers StackTraceImpl; the object model's start enters it
// among the interface definitions.
#include "implementation/objectmodel.h"
#include "initializationfixture.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/interfacevalues.h"
#include "tarvo/methodhash.h"

namespace tarvo
{
namespace
{

// Starts the object model, looks up the stack trace interface among the registered definitions and
// checks the record's names, layout and method hash. It then calls the registered function through
// its slot to show that the entry leads to a working lookup.
class StackTraceRegistrationTest : public initializationtest::InitializationFixture
{
};

TEST_F(StackTraceRegistrationTest, ObjectModelStartEntersTheSymbolLookup)
{
	CaptureLines([] { EXPECT_TRUE(InitObjectModel()); });
	const auto* implementation =
		static_cast<const InterfaceImplementation*>(FindDefinition(Int32(EntityBase::KIND::INTERFACE), Id("tarvo.StackTrace#1")));
	ASSERT_NE(implementation, nullptr);
	EXPECT_STREQ(implementation->_implementationName, "StackTraceImpl");
	EXPECT_STREQ(implementation->_configurationKey, "tarvo.StackTrace");
	ASSERT_EQ(implementation->_slotCount, 1);
	// The function slots lie directly in front of the record, so one past the single slot is the
	// record's own address.
	EXPECT_EQ(implementation->_functions + 1, reinterpret_cast<const MethodSlot*>(implementation));
	EXPECT_EQ(implementation->_methodHashes[0],
		HashMethod("tarvo.StackTrace#1", "GetSymbolForAddress", "Bool(const void*, FixedBuffer&, FixedBuffer&, Int*)"));

	char symbol[256];
	char module[128];
	FixedBuffer symbolBuffer{symbol, sizeof(symbol)};
	FixedBuffer moduleBuffer{module, sizeof(module)};
	// Starting at -1 shows that the lookup really writes the 0 expected below.
	Int offset = -1;
	using Lookup = Bool (*)(const void*, FixedBuffer&, FixedBuffer&, Int*);
	// The slot is untyped, so this signature has to agree with the one hashed above.
	const auto lookup = reinterpret_cast<Lookup>(implementation->_functions[0]);
	// A function's own address is its first byte, hence offset 0, and the name comes back
	// demangled.
	EXPECT_TRUE(lookup(reinterpret_cast<const void*>(&InitObjectModel), symbolBuffer, moduleBuffer, &offset));
	EXPECT_STREQ(symbol, "tarvo::InitObjectModel()");
	EXPECT_EQ(offset, 0);
	CaptureLines([] { FreeObjectModel(); });
}

} // namespace
} // namespace tarvo
