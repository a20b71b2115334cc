/*
 * Checks how lists of interface declarations are entered into the sorted array of interfaces a
 * class implements. The fixture builds declarations in a test module, binds them to definitions of
 * a chosen size and replaces the kernel's error creation, so that failures end up in a global list
 * with kind, message and line. The tests then call EnterImplementedInterfaces and compare three
 * things: the ids in the array, the class counts kept in the definitions, and the recorded errors.
 * Array and definitions carry over from one call to the next within a test, which is how repeated
 * and failing entries are checked.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "implementation/objectmodel/entityregistry.h"
#include "implementation/objectmodel/implementedinterfaces.h"
#include "implementation/errors/kernelerrors.h"
#include "tarvo/testkit/testmodulebuilder.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo
{
namespace
{

struct RecordedError
{
	KERNELERROR _kind;
	std::string _message;
	Int _line;
};

// Global because RecordError is installed as a plain function and has no access to the fixture.
// The constructor clears the list for each test.
std::vector<RecordedError> recordedErrors;
Int errorMarkers = 0;

ErrorMarker RecordError(KERNELERROR kind, const SourceLocation* location, const char* message)
{
	// The line shares a word with flag bits, so it is masked out before it is compared.
	recordedErrors.push_back({kind, message ? message : "(none)", Int(location->_lineAndFlags & SourceLocation::LINE_MASK)});
	// The marker is a running number made into a pointer: it isn't null, but it must not be
	// dereferenced.
	return reinterpret_cast<ErrorMarker>(++errorMarkers);
}

class ImplementedInterfacesTest : public ::testing::Test
{
protected:
	ImplementedInterfacesTest() : _savedErrors(kernelErrors)
	{
		kernelErrors._create = &RecordError;
		recordedErrors.clear();
	}
	~ImplementedInterfacesTest() override { kernelErrors = _savedErrors; }

	// A declaration of the module's unit bound to a definition of the given size.
	ObjectInterfaceDeclaration& Interface(const std::string& id, Int methods, Int definitionMethods,
		std::vector<const ObjectInterfaceDeclaration*> bases = {})
	{
		ObjectInterfaceDeclaration& declaration = _builder.DeclareObjectInterface(_unit, id, methods);
		// Held by unique_ptr so that a definition keeps its address when the vector grows; the
		// declaration points at it.
		_definitions.push_back(std::make_unique<VirtualInterfaceDefinition>());
		_definitions.back()->_id = declaration._id;
		// A block is 8 bytes plus 16 per method: 24 for one method, 40 for two. A
		// definitionMethods other than methods gives a definition that doesn't fit its
		// declaration.
		_definitions.back()->_blockSize = 8 + 16 * definitionMethods;
		declaration._definition = _definitions.back().get();
		if (!bases.empty())
		{
			// The base list carries no count; a null entry ends it.
			bases.push_back(nullptr);
			// When the outer vector grows, the inner vectors are moved and keep their buffers, so
			// the data pointers of earlier declarations stay valid.
			_baseLists.push_back(bases);
			declaration._baseList = _baseLists.back().data();
		}
		return declaration;
	}

	static Int CountOf(const ObjectInterfaceDeclaration& declaration)
	{
		return static_cast<VirtualInterfaceDefinition*>(declaration._definition)->_implementingClassCount;
	}

	std::vector<std::string> Ids() const
	{
		std::vector<std::string> ids;
		for (Int i = 0; i < _interfaces.GetCount(); ++i)
			ids.push_back(_interfaces[i]->_id.GetCString());
		return ids;
	}

	// Declared first and therefore destroyed last, after the interface array that allocates from
	// it.
	testkit::TestSystemMethodTable _memory;
	KernelErrorServices _savedErrors;
	testkit::TestModuleBuilder _builder;
	ModuleEntity& _module = _builder.AddModule("test.module");
	TranslationUnitEntity& _unit = _builder.AddUnit(_module, "unit.cpp");
	std::vector<std::unique_ptr<VirtualInterfaceDefinition>> _definitions;
	std::vector<std::vector<const ObjectInterfaceDeclaration*>> _baseLists;
	ImplementedInterfaceArray _interfaces;
};

TEST_F(ImplementedInterfacesTest, BasesAreEnteredOnceInIdOrderAndCountedOncePerEntry)
{
	ObjectInterfaceDeclaration& object = Interface("tarvo.Object#1", 6, 6);
	ObjectInterfaceDeclaration& b = Interface("test.B#1", 1, 1, {&object});
	ObjectInterfaceDeclaration& a = Interface("test.A#1", 1, 1, {&object});
	// The list names B before A, and both have the same base. The result is still in id order,
	// with the shared base in it once and first, since "tarvo" sorts before "test".
	const ObjectInterfaceDeclaration* list[] = {&b, &a};
	ASSERT_EQ(EnterImplementedInterfaces(_interfaces, list, 2, true), nullptr);
	EXPECT_EQ(Ids(), (std::vector<std::string>{"tarvo.Object#1", "test.A#1", "test.B#1"}));
	EXPECT_EQ(CountOf(object), 1);
	EXPECT_EQ(CountOf(a), 1);
	// The whole list is present by now, so the call succeeds, enters nothing and leaves the counts
	// at 1.
	ASSERT_EQ(EnterImplementedInterfaces(_interfaces, list, 2, false), nullptr);
	EXPECT_EQ(CountOf(b), 1);
}

// A later component implementing [A, B] after one implementing A still adds B.
TEST_F(ImplementedInterfacesTest, PresentDeclarationIsSkippedAndTheRestOfTheListEntered)
{
	ObjectInterfaceDeclaration& a = Interface("test.A#1", 1, 1);
	ObjectInterfaceDeclaration& b = Interface("test.B#1", 1, 1);
	const ObjectInterfaceDeclaration* first[] = {&a};
	const ObjectInterfaceDeclaration* second[] = {&a, &b};
	ASSERT_EQ(EnterImplementedInterfaces(_interfaces, first, 1, true), nullptr);
	ASSERT_EQ(EnterImplementedInterfaces(_interfaces, second, 2, true), nullptr);
	EXPECT_EQ(Ids(), (std::vector<std::string>{"test.A#1", "test.B#1"}));
	EXPECT_EQ(CountOf(a), 1);
	EXPECT_EQ(CountOf(b), 1);
}

TEST_F(ImplementedInterfacesTest, FailuresLeaveTheArrayAsItWas)
{
	ObjectInterfaceDeclaration& present = Interface("test.Present#1", 1, 1);
	ObjectInterfaceDeclaration& unbound = Interface("test.Unbound#1", 1, 1);
	unbound._definition = nullptr;
	// The declaration has one method and the definition two, so the block sizes are 24 and 40,
	// which is reported as outdated.
	ObjectInterfaceDeclaration& outdated = Interface("test.Old#1", 1, 2);
	ObjectInterfaceDeclaration& fresh = Interface("test.Fresh#1", 1, 1);
	// A full array: the next entry needs memory.
	std::vector<const ObjectInterfaceDeclaration*> start = {&present};
	// Fifteen interfaces, 10 to 24, and the present one make the 16 that fill the array.
	for (int i = 10; i < 25; ++i)
		start.push_back(&Interface("test.Z" + std::to_string(i) + "#1", 1, 1));
	ASSERT_EQ(EnterImplementedInterfaces(_interfaces, start.data(), Int(start.size()), false), nullptr);
	const std::vector<std::string> before = Ids();
	ASSERT_EQ(before.size(), 16u);

	struct Case
	{
		const ObjectInterfaceDeclaration* declaration;
		Bool noMemory;
		KERNELERROR kind;
		const char* message;
		Int line;
	};
	const Case cases[] = {
		{&unbound, false, KERNELERROR::ILLEGAL_ARGUMENT, "Definition for interfaces test.Unbound#1 not found.", 672},
		{&outdated, false, KERNELERROR::ILLEGAL_ARGUMENT,
			"Interface test.Old#1 is outdated in module test.module, so the module can't define a component which implements the "
			"interface.",
			674},
		{&fresh, true, KERNELERROR::OUT_OF_MEMORY, "(none)", 972},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.message);
		recordedErrors.clear();
		// Just the growth of the full array has to fail; the error is then out of memory, without
		// a message.
		if (c.noMemory)
			_memory.FailNextAllocations(1);
		const ObjectInterfaceDeclaration* list[] = {c.declaration};
		EXPECT_NE(EnterImplementedInterfaces(_interfaces, list, 1, true), nullptr);
		_memory.StopFailing();
		ASSERT_EQ(recordedErrors.size(), 1u);
		EXPECT_EQ(recordedErrors[0]._kind, c.kind);
		EXPECT_EQ(recordedErrors[0]._message, c.message);
		EXPECT_EQ(recordedErrors[0]._line, c.line);
		EXPECT_EQ(Ids(), before);
	}
	// The class count is raised only for an interface that really was entered, so the failed one
	// stays at 0.
	EXPECT_EQ(CountOf(fresh), 0);
}

} // namespace
} // namespace tarvo
