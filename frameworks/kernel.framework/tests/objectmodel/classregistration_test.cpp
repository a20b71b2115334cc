// After the object model's start ClassImpl serves "tarvo.ClassInterface#1",
// ObjectImpl is started and the base object class is built; classes that
// modules define with the core's front ends are built the same way.
#include <algorithm>

#include "implementation/objectmodel/classimpl.h"
#include "implementation/objectmodel/entityregistry.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "implementation/objectmodel/objectmodel.h"
#include "objectmodel/initializationfixture.h"
#include "tarvo/baseref.h"
#include "tarvo/classdefinition.h"
#include "tarvo/componentdefinition.h"
#include "tarvo/coreobjectinterfaces.h"

namespace tarvo
{
namespace
{

// Nothing here drives the object model by hand: each test starts it with InitObjectModel, has the
// modules resolved and initialized, inspects the classes that came out, and ends with
// FreeObjectModel.
class ClassRegistrationTest : public initializationtest::InitializationFixture
{
	// As a member it is constructed after the InitializationFixture base and destroyed before it,
	// so it spans the whole test body.
	initializationtest::KernelRingHandOver _handOver;
};

// Global because the component callbacks are plain functions that get only the object's data.
// Nothing clears it, so another test that creates a counter object must empty it before comparing.
std::vector<std::string> lifecycle;

// Writes the second Int of the data, so the _size declared for the component has to cover at least
// two of them.
void ConstructCounter(void* data)
{
	lifecycle.push_back("construct");
	static_cast<Int*>(data)[1] = 0;
}

void DestructCounter(void*)
{
	lifecycle.push_back("destruct");
}

TEST_F(ClassRegistrationTest, TheObjectModelStartBuildsTheBaseClassAndModuleClasses)
{
	ModuleEntity& plugin = Module("test.plugin");
	TranslationUnitEntity& unit = _builder.AddUnit(plugin, "counter.cpp");
	auto& component = _builder.Record<ComponentDefinition>();
	// Slot 0 is run when an object is created and slot 1 when its last reference goes, which the
	// lifecycle checks below confirm.
	component._callbacks[0] = reinterpret_cast<MethodSlot>(&ConstructCounter);
	component._callbacks[1] = reinterpret_cast<MethodSlot>(&DestructCounter);
	component._size = 16;
	component._alignment = 8;
	DefineComponent(component, "test.CounterImpl", &unit, 0);
	auto& counterClass = _builder.Record<ClassDefinition>();
	DefineClass(counterClass, "test.CounterClass", &unit, 0, &component, nullptr);
	// The declaration carries the same id as the class definition. That is how it is resolved to
	// the class built from counterClass, compared by address further down.
	Declaration& declaration = _builder.Declare(unit, EntityBase::KIND::OBJECT, "test.CounterClass");

	// The core framework registers with the kernel module, as at a real start.
	coreFrameworkModule._initializer = nullptr;
	CaptureLines([] { EXPECT_TRUE(InitObjectModel()); });
	const auto* implementation =
		static_cast<const InterfaceImplementation*>(FindDefinition(Int32(EntityBase::KIND::INTERFACE), Id("tarvo.ClassInterface#1")));
	ASSERT_NE(implementation, nullptr);
	EXPECT_NE(implementation->_flags & 0x4, 0u);
	EXPECT_EQ(classInterfaceTable.Finalize, &ClassImpl::Finalize);
	EXPECT_GE(objectDeclaration.GetMTableOffset(), 3136);

	// The definition record is kept, not just the class, because it is read again after
	// FreeObjectModel to see that its _class was reset.
	auto* base = static_cast<ClassDefinition*>(FindDefinition(Int32(EntityBase::KIND::OBJECT), Id("net.tarvo.core.impl.Object.ObjectImpl")));
	ASSERT_NE(base, nullptr);
	ASSERT_NE(base->_class, nullptr);
	EXPECT_TRUE(ClassImpl::IsFinalized(base->_class));
	EXPECT_EQ(base->_class->_components.GetCount(), 1);

	// The plugin is registered only once the object model is up, so its class is built by the
	// resolve step that follows and not by InitObjectModel.
	ASSERT_TRUE(RegisterModule(&plugin));
	CaptureLines([] { EXPECT_TRUE(ResolveAndInitializeModules()); });
	auto* cls = static_cast<ClassImpl*>(static_cast<ObjectDeclaration&>(declaration).GetObject());
	ASSERT_NE(cls, nullptr);
	EXPECT_EQ(cls, counterClass._class);
	Result<void*> object{};
	// Create reports through the result: _error must be null before _value may be used as an
	// object. The caller then owns one reference.
	classInterfaceTable.Create(object, cls);
	ASSERT_EQ(object._error, nullptr);
	EXPECT_EQ(lifecycle, std::vector<std::string>{"construct"});
	// Object#1 answers through ObjectImpl.
	using InitObjectMethod = ErrorMarker (*)(void* self);
	// The last argument is a non-null marker, so the expected nullptr cannot simply be that
	// argument handed back.
	EXPECT_EQ(CallObjectFunction<InitObjectMethod>(object._value, objectDeclaration, 1, reinterpret_cast<ErrorMarker>(1)), nullptr);
	// This drops the only reference, so the destructor has to run within the call: lifecycle grows
	// from one entry to two before the next line reads it.
	ReleaseObjectRef(object._value);
	EXPECT_EQ(lifecycle, (std::vector<std::string>{"construct", "destruct"}));
	// From here on cls must not be used. Only the definition records are still read, and both have
	// to have lost their class pointer.
	CaptureLines([] { FreeObjectModel(); });
	EXPECT_EQ(counterClass._class, nullptr);
	EXPECT_EQ(base->_class, nullptr);
}

// A null string gives an empty text. Every character is narrowed to char, so the result is
// faithful for ASCII only.
std::string AsciiOf(String* s)
{
	std::string text;
	const Int length = s ? stringInterfaceTable.GetLength(s) : 0;
	for (Int i = 0; i < length; ++i)
		text += char(stringInterfaceTable.GetChar(s, i));
	return text;
}

TEST_F(ClassRegistrationTest, ClassReferencesHaveTheInterfacesTypeAndTheExecutionBaseClassIsBuilt)
{
	coreFrameworkModule._initializer = nullptr;
	CaptureLines([] { EXPECT_TRUE(InitObjectModel()); });
	// The listing is printed while the modules are resolved, so the flag has to be set before that
	// call. It is global and is reset right after, so that later runs print nothing extra.
	g_showExtensions = true;
	const std::vector<std::string> lines = CaptureLines([] { EXPECT_TRUE(ResolveAndInitializeModules()); });
	g_showExtensions = false;
	// The listing shows the class filed in "tarvo.Classes" as its text.
	const auto listed = [&lines](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
	EXPECT_TRUE(listed("Extension point tarvo.Classes")) << ::testing::PrintToString(lines);
	EXPECT_TRUE(listed("  tarvo.ExecutionBaseClass = class tarvo.ExecutionBaseClass implements tarvo.ExecutionInterface#1"))
		<< ::testing::PrintToString(lines);
	// The binding holds an untyped pointer, hence the cast. It is checked for null first because
	// everything below reads through it.
	const auto* type = static_cast<const DataType*>(classInterfaceBinding._referenceDataType);
	ASSERT_NE(type, nullptr);
	EXPECT_EQ(type->GetId(), Id("tarvo.ClassInterface#1"));
	EXPECT_TRUE(type->Has(VALUEKIND::INTERFACE));
	// The extension points' own interfaces give their references no data type.
	ExtensionPoint* dataTypes = FindExtensionPoint(Id("tarvo.DataTypes"));
	ASSERT_NE(dataTypes, nullptr);
	EXPECT_EQ(FindExtension(dataTypes, Id("tarvo.ExtensionPointInterface#1")), nullptr);
	EXPECT_EQ(FindExtension(dataTypes, Id("tarvo.ExtensionIteratorInterface#1")), nullptr);
	EXPECT_NE(FindExtension(dataTypes, Id("tarvo.ClassInterface#1")), nullptr);
	// The String interface's references are typed the same way.
	const auto* stringType = static_cast<const DataType*>(stringInterfaceBinding._referenceDataType);
	ASSERT_NE(stringType, nullptr);
	EXPECT_EQ(stringType->GetId(), Id("tarvo.StringInterface#1"));

	// The class is reached through its definition, whose _class is filled in once the class has
	// been built.
	auto* execution = static_cast<ClassDefinition*>(FindDefinition(Int32(EntityBase::KIND::OBJECT), Id("tarvo.ExecutionBaseClass")));
	ASSERT_NE(execution, nullptr);
	ClassImpl* cls = execution->_class;
	ASSERT_NE(cls, nullptr);
	EXPECT_EQ(execution->_component->_mtableBlockSize, 160);
	EXPECT_EQ(execution->_component->_size, 0);

	// A reference taken and dropped through the type leaves the class alive.
	auto count = [cls] { return CountedBlockHeader::Of(cls)->Count().load(); };
	// The raw counter is read, not a number of references: one reference moves it by 8, so it goes
	// from before to before + 8 and back. The exact comparison needs that nothing else takes or
	// drops a reference in between.
	const UInt before = count();
	// The type's operations work on the address of a variable that holds the reference, so &cls is
	// passed and not cls.
	type->_operations.AddReference(type, &cls);
	EXPECT_EQ(count(), before + 8);
	type->_operations.RemoveReference(type, &cls);
	EXPECT_EQ(count(), before);
	// Starts as null so that the release below is skipped if ToString produces nothing. Otherwise
	// the string belongs to this test.
	String* text = nullptr;
	type->_operations.ToString(text, type, &cls, nullptr);
	EXPECT_EQ(AsciiOf(text), "class tarvo.ExecutionBaseClass implements tarvo.ExecutionInterface#1");
	if (text)
		ReleaseStringRef(text);
	CaptureLines([] { FreeObjectModel(); });
	EXPECT_EQ(execution->_class, nullptr);
}

} // namespace
} // namespace tarvo
