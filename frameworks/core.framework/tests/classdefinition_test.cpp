/*
 * Runs BuildDefinedClass against a replaced class interface table and checks its result, its error
 * and its cleanup. The fixture saves the global table, installs doubles that reply from the static
 * answers and count into the static calls, and puts the table back on destruction. One
 * table-driven test lets a different build step stop the build in each case.
 */
#include <gtest/gtest.h>

#include "datatypedoubles.h"
#include "tarvo/classdefinition.h"

namespace tarvo
{
namespace
{

using datatypetest::DataTypeFixture;
using datatypetest::DeclarationBinder;

// What the class interface double answers at each step of a build.
struct Answers
{
	ErrorMarker _superClass = nullptr;
	Bool _finalizedEmpty = false;
	ErrorMarker _component = nullptr;
	ErrorMarker _finalize = nullptr;
};

class ClassBuilderTest : public DataTypeFixture
{
protected:
	ClassBuilderTest() : _saved(classInterfaceTable)
	{
		// The doubles are lambdas without captures, so they can reach only static state; the
		// counters outlive a test and are cleared here.
		calls = {};
		classInterfaceTable.Alloc = [](const Id&, Int32) {
			return static_cast<ClassImpl*>(systemMethodTable.Alloc(16, TARVO_SOURCE_LOCATION));
		};
		classInterfaceTable.Free = [](ClassImpl* cls) {
			++calls._freed;
			systemMethodTable.Free(cls);
		};
		classInterfaceTable.AddSuperClass = [](ClassImpl*, ClassImpl*) { return answers._superClass; };
		classInterfaceTable.IsFinalizedEmpty = [](const ClassImpl*) { return answers._finalizedEmpty; };
		classInterfaceTable.AddComponent = [](ClassImpl*, const ComponentDescriptor*) {
			++calls._componentsAdded;
			return Result<Int>{answers._component, 0};
		};
		classInterfaceTable.Finalize = [](ClassImpl*) { return answers._finalize; };
	}
	~ClassBuilderTest() override { classInterfaceTable = _saved; }

	struct Calls
	{
		Int _freed;
		Int _componentsAdded;
	};
	static inline Calls calls{};
	static inline Answers answers{};
	ClassInterfaceTable _saved;
};

TEST_F(ClassBuilderTest, EachStepEitherBuildsTheClassOrLeavesNothingBehind)
{
	// The marker is the address of this variable, so &failure is non-null and signals an error
	// although the pointer stored in it is null.
	static ErrorInterface* const failure = nullptr;
	const struct
	{
		const char* _name;
		Answers _answers;
		Bool _built;
		Bool _failed;
		Int _componentsAdded;
	} cases[] = {
		{"built", {}, true, false, 1},
		{"superclass refused", {&failure, false, nullptr, nullptr}, false, true, 0},
		{"already finalised without components", {nullptr, true, nullptr, nullptr}, false, false, 0},
		{"component refused", {nullptr, false, &failure, nullptr}, false, true, 1},
		{"finalisation failed", {nullptr, false, nullptr, &failure}, false, true, 1},
	};
	// Only the address matters: the AddSuperClass double ignores both of its arguments.
	int superClass = 0;
	ObjectDeclaration superDeclaration{};
	DeclarationBinder bound(superDeclaration, &superClass);
	for (const auto& c : cases)
	{
		answers = c._answers;
		calls = {};
		ClassDefinition definition{};
		definition._id = Id("test.BuiltClass");
		definition._superClass = &superDeclaration;
		const Result<ClassImpl*> built = BuildDefinedClass(definition);
		EXPECT_EQ(built._value != nullptr, c._built) << c._name;
		EXPECT_EQ(built._error != nullptr, c._failed) << c._name;
		if (c._failed)
		{
			EXPECT_EQ(built._error, &failure) << c._name;
		}
		EXPECT_EQ(calls._componentsAdded, c._componentsAdded) << c._name;
		// A failed build must free its class exactly once. This is checked before the Free below,
		// which also raises the counter for a built class.
		EXPECT_EQ(calls._freed, c._built ? 0 : 1) << c._name;
		if (built._value)
			classInterfaceTable.Free(built._value);
	}
}

} // namespace
} // namespace tarvo
