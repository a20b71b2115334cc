// The kernel registers StackTraceImpl; the object model's start enters it
// among the interface definitions and registers its reference type.
#include "implementation/host/generalsettings.h"
#include "implementation/objectmodel/objectmodel.h"
#include "objectmodel/initializationfixture.h"
#include "tarvo/data.h"
#include "tarvo/datatypelib.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/interfacevalues.h"
#include "tarvo/methodhash.h"
#include "tarvo/valuekind.h"

namespace tarvo
{
namespace
{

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
	// The slots lie directly before the implementation: with one slot, the address after it is the
	// implementation's own. A field or a second slot in between would break this.
	EXPECT_EQ(implementation->_functions + 1, reinterpret_cast<const MethodSlot*>(implementation));
	// The hash covers interface id, method name and signature text, so a changed parameter list
	// needs a changed string here.
	EXPECT_EQ(implementation->_methodHashes[0],
		HashMethod("tarvo.StackTrace#1", "GetSymbolForAddress", "Bool(const void*, FixedBuffer&, FixedBuffer&, Int*)"));

	char symbol[256];
	char module[128];
	FixedBuffer symbolBuffer{symbol, sizeof(symbol)};
	FixedBuffer moduleBuffer{module, sizeof(module)};
	// Starts at -1, so the 0 expected below must have been written by the lookup.
	Int offset = -1;
	using Lookup = Bool (*)(const void*, FixedBuffer&, FixedBuffer&, Int*);
	// The slot holds an untyped function, and the cast is not checked. Lookup has to agree with
	// the signature hashed above, or the call is undefined.
	const auto lookup = reinterpret_cast<Lookup>(implementation->_functions[0]);
	// The address is the very start of the function, hence offset 0; the name is expected in its
	// readable form with namespace and parentheses.
	EXPECT_TRUE(lookup(reinterpret_cast<const void*>(&InitObjectModel), symbolBuffer, moduleBuffer, &offset));
	EXPECT_STREQ(symbol, "tarvo::InitObjectModel()");
	EXPECT_EQ(offset, 0);
	CaptureLines([] { FreeObjectModel(); });
}

// The type is entered in "tarvo.DataTypes" while the implementation starts, so
// its unit group comes after the registry's; a group that came first would
// reach the registry through an unresolvable binding and enter nothing.
TEST_F(StackTraceRegistrationTest, StartRegistersTheReferenceTypeAfterTheRegistryStarted)
{
	initializationtest::KernelRingHandOver handOver;
	// The core framework registers with the kernel module, as at a real start.
	coreFrameworkModule._initializer = nullptr;
	// Switched on for the start alone, whose lines are searched below, and off again before the
	// first ASSERT, which could leave the test early.
	g_diagnostic = true;
	const std::vector<std::string> lines = CaptureLines([] {
		EXPECT_TRUE(InitObjectModel());
		EXPECT_TRUE(ResolveAndInitializeModules());
	});
	g_diagnostic = false;
	for (const std::string& line : lines)
		EXPECT_EQ(line.find("different dependency group"), std::string::npos) << line;

	const auto* implementation =
		static_cast<const InterfaceImplementation*>(FindDefinition(Int32(EntityBase::KIND::INTERFACE), Id("tarvo.StackTrace#1")));
	const EntityBase* registry = FindDefinition(Int32(EntityBase::KIND::INTERFACE), Id("tarvo.ExtensionPointInterface#1"));
	ASSERT_NE(implementation, nullptr);
	ASSERT_NE(registry, nullptr);
	// The group indexes compared next are only meaningful against each other when both units
	// belong to one module.
	EXPECT_EQ(implementation->_owner->GetModule(), registry->_owner->GetModule());
	// Strictly greater: sharing the registry's group would not guarantee that the registry has
	// started first.
	EXPECT_GT(implementation->_owner->_groupIndex, registry->_owner->_groupIndex);

	const DataType* type = implementation->_dataType;
	ASSERT_NE(type, nullptr);
	EXPECT_EQ(type->GetId(), Id("tarvo.StackTrace#1"));
	EXPECT_EQ(type->_size, 1);
	EXPECT_EQ(type->_flags, VALUEKIND::INTERFACE | VALUEKIND::BOX_INLINE);
	ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(Id("tarvo.DataTypes"));
	ASSERT_NE(point, nullptr);
	// The entry is filed under the id of the interface, which is also the id of its reference
	// type.
	const Data* entry = extensionPointInterfaceTable.FindExtension(point, Id("tarvo.StackTrace#1"));
	ASSERT_NE(entry, nullptr) << "registered as a data type";
	const void* value = entry->GetTypedPtr(dataTypeLibTable.GetDataTypeType());
	ASSERT_NE(value, nullptr);
	// The entry's value is itself a pointer to a DataType, hence the double indirection. Comparing
	// the pointers shows that the registry refers to the same type object as the implementation
	// and not to an equal copy.
	EXPECT_EQ(*static_cast<const DataType* const*>(value), type);
	CaptureLines([] { FreeObjectModel(); });
}

} // namespace
} // namespace tarvo
