// The seventeen error kinds on the real class machinery: their components,
// classes and prototypes after the object model's start, the core's error
// creators cloning the prototypes, and aggregated errors through the core's
// front end.
#include <clocale>
#include <cstring>
#include <string>
#include <utility>

#include "implementation/objectmodel/classimpl.h"
#include "implementation/errors/errorkinddefinition.h"
#include "implementation/errors/errorobject.h"
#include "implementation/objectmodel/objectmodel.h"
#include "objectmodel/objectmodelfixture.h"
#include "errors/locationtypedouble.h"
#include "tarvo/aggregatederror.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"
#include "tarvo/parametrictype.h"
#include "tarvo/string.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/testkit/testerrors.h"
#include "thread/corejobstate.h"

namespace tarvo
{
namespace
{

// Checks the error kinds as the started object model publishes them, finding definitions by object
// id and reading the prototypes they hold. The checks are plain methods that two tests call in
// turn, since they all work on the same started model. Prototypes are shared by the whole process,
// so a check that needs to change an error first gets a clone, from a creator or through
// MakeObjectWritable. The check that restarts a definition replaces a prototype and therefore runs
// last. The second test ends and starts the model again and repeats the checks of the classes and
// the creators.
class ErrorClassesTest : public initializationtest::ObjectModelFixture
{
protected:
	// The cast is unchecked, so the id must be that of a prototype definition. An unknown id has
	// to be handled by the caller as null.
	static PrototypeDefinition* Definition(const char* objectId)
	{
		return static_cast<PrototypeDefinition*>(FindDefinition(Int32(EntityBase::KIND::OBJECT), Id(objectId)));
	}

	// The reference stays with the definition: callers compare or read the prototype and do not
	// release it.
	static ErrorInterface* Prototype(const char* objectId)
	{
		PrototypeDefinition* definition = Definition(objectId);
		return definition ? static_cast<ErrorInterface*>(definition->GetPrototype()) : nullptr;
	}

	static std::string Text(ErrorInterface* error)
	{
		String* text = nullptr;
		errorobject::ObjectToString(text, error, nullptr);
		return TakeUtf8(text);
	}

	// One object-model start serves every check: a process starts it once.
	void EveryKindHasItsClassAndPrototype();
	void NullptrIsAnIllegalArgumentButNotTheOtherWay();
	void CreatorsCloneThePrototypeAndNeverChangeIt();
	void ErrorsOfDifferentKindsWithEqualFieldsAreEqual();
	void SystemErrorRefusesItsCode();
	void AggregatedErrorsThroughTheCoreFrontEnd();
	void RestartReplacesThePrototypeOrFailsWithoutAType();

	testing::LocationTypeDouble _locationType;
};

struct KindCase
{
	const char* objectId;
	const ObjectInterfaceDeclaration* interface;
	// Expected twice: as the id of the kind's class and as the id of its last component.
	const char* componentId;
	// The prototype's whole text, or null where it includes a message of the system and only its
	// start can be compared.
	const char* text;
};

void ErrorClassesTest::EveryKindHasItsClassAndPrototype()
{
	// The texts are the class ids without "Impl", and without "net.tarvo.error." where an id
	// begins with that. So OutOfMemoryErrorImpl shows as "OutOfMemoryError", while the kinds under
	// "net.tarvo.test." keep their prefix. The empty brackets stand for the location a prototype
	// lacks.
	const KindCase cases[] = {
		{"tarvo.OutOfMemoryErrorObject", &outOfMemoryErrorInterfaceDeclaration, "net.tarvo.error.OutOfMemoryErrorImpl", "OutOfMemoryError []"},
		{"tarvo.ThreadCancelledErrorObject", &threadCancelledErrorInterfaceDeclaration, "net.tarvo.error.ThreadCancelledErrorImpl",
			"ThreadCancelledError []"},
		{"tarvo.NullptrErrorObject", &nullptrErrorInterfaceDeclaration, "net.tarvo.error.NullptrErrorImpl", "NullptrError []"},
		{"tarvo.IllegalArgumentErrorObject", &illegalArgumentErrorInterfaceDeclaration, "net.tarvo.error.IllegalArgumentErrorImpl",
			"IllegalArgumentError []"},
		{"tarvo.IllegalStateErrorObject", &illegalStateErrorInterfaceDeclaration, "net.tarvo.error.IllegalStateErrorImpl",
			"IllegalStateError []"},
		{"tarvo.UnknownErrorObject", &unknownErrorInterfaceDeclaration, "net.tarvo.error.UnknownErrorImpl", "UnknownError []"},
		{"tarvo.ShutdownErrorObject", &shutdownErrorInterfaceDeclaration, "net.tarvo.error.ShutdownErrorImpl", "ShutdownError []"},
		{"tarvo.UnexpectedErrorObject", &unexpectedErrorInterfaceDeclaration, "net.tarvo.error.UnexpectedErrorImpl", "UnexpectedError []"},
		{"tarvo.FunctionNotImplementedErrorObject", &functionNotImplementedErrorInterfaceDeclaration,
			"net.tarvo.error.FunctionNotImplementedErrorImpl", "FunctionNotImplementedError []"},
		{"tarvo.UnsupportedOperationErrorObject", &unsupportedOperationErrorInterfaceDeclaration,
			"net.tarvo.error.UnsupportedOperationErrorImpl", "UnsupportedOperationError []"},
		{"tarvo.UnsupportedArgumentErrorObject", &unsupportedArgumentErrorInterfaceDeclaration,
			"net.tarvo.error.UnsupportedArgumentErrorImpl", "UnsupportedArgumentError []"},
		{"tarvo.ErrnoErrorObject", &errnoErrorInterfaceDeclaration, "net.tarvo.test.ErrnoErrorImpl", nullptr},
		{"tarvo.AggregatedErrorObject", &aggregatedErrorInterfaceDeclaration, "net.tarvo.test.AggregatedErrorImpl",
			"net.tarvo.test.AggregatedError []"},
		{"tarvo.SystemErrorObject", &systemErrorInterfaceDeclaration, "net.tarvo.test.AnsiSystemErrorImpl", "net.tarvo.test.AnsiSystemError []"},
		{"tarvo.JobErrorObject", &jobErrorInterfaceDeclaration, "net.tarvo.error.JobErrorImpl", "JobError []"},
		{"tarvo.SystemProcessOperationErrorObject", &systemProcessOperationErrorInterfaceDeclaration,
			"net.tarvo.error.SystemProcessOperationErrorImpl", "SystemProcessOperationError []"},
		{"tarvo.SystemProcessKilledErrorObject", &systemProcessKilledErrorInterfaceDeclaration,
			"net.tarvo.error.SystemProcessKilledErrorImpl", "SystemProcessKilledError []"},
	};
	const auto* errorClass =
		static_cast<ClassDefinition*>(FindDefinition(Int32(EntityBase::KIND::OBJECT), Id("tarvo.ErrorObjectClass")));
	ASSERT_NE(errorClass, nullptr);
	ASSERT_NE(errorClass->_class, nullptr);
	for (const KindCase& c : cases)
	{
		ErrorInterface* prototype = Prototype(c.objectId);
		ASSERT_NE(prototype, nullptr) << c.objectId;
		// Held as a copy-on-write reference of the kind's own interface.
		const PrototypeDefinition* definition = Definition(c.objectId);
		// The reference type is derived from the interface's type, so that has to exist first.
		ASSERT_NE(c.interface->_interfaceType, nullptr) << c.objectId;
		const DataType* valueType = GetCOWReferenceType(c.interface->_interfaceType);
		EXPECT_EQ(definition->_value.GetType(), valueType) << c.objectId;
		// The value stores a reference, so its address is that of a pointer, which is read once
		// more to reach the prototype.
		const void* held = definition->_value.GetTypedPtr(valueType);
		ASSERT_NE(held, nullptr) << c.objectId;
		EXPECT_EQ(*static_cast<void* const*>(held), prototype) << c.objectId;
		const ClassImpl* cls = GetMTable(prototype)->_class;
		EXPECT_STREQ(classInterfaceTable.GetId(cls).GetCString(), c.componentId);
		EXPECT_EQ(classInterfaceTable.GetKind(cls), UInt32(CLASSKIND::CLASS));
		const ValueBlock components = classInterfaceTable.GetComponents(cls);
		// The order matters: the object base first, then the component shared by the error kinds,
		// then the kind's own.
		ASSERT_EQ(components._count, 3) << c.objectId;
		const auto* infos = static_cast<const ComponentInfo* const*>(components._first);
		EXPECT_STREQ(infos[0]->_descriptor->GetId().GetCString(), "net.tarvo.core.impl.Object.ObjectImpl");
		// Compared by address, as the kinds have to share this one component and not carry equal
		// copies of it.
		EXPECT_EQ(infos[1]->_descriptor, &errorObjectComponent);
		EXPECT_STREQ(infos[2]->_descriptor->GetId().GetCString(), c.componentId);
		// The kind's own interface is what tells it from the others; the general error interface
		// gives uniform access to message, code and location.
		EXPECT_NE(FindInterfaceBlock(prototype, *c.interface), nullptr) << c.objectId;
		EXPECT_NE(FindInterfaceBlock(prototype, errorInterfaceDeclaration), nullptr);
		if (c.text)
		{
			EXPECT_EQ(Text(prototype), c.text);
		}
	}
	// A search from position 0 only succeeds at the very start. The rest is the system's text for
	// code 0 and is left open.
	EXPECT_EQ(Text(Prototype("tarvo.ErrnoErrorObject")).rfind("Errno #0: ", 0), 0u) << "its message, no class name";
}

// A null-pointer error also carries the illegal-argument interface, so code testing for the latter
// accepts both kinds. An illegal-argument error does not pass for a null-pointer error.
void ErrorClassesTest::NullptrIsAnIllegalArgumentButNotTheOtherWay()
{
	EXPECT_NE(FindInterfaceBlock(Prototype("tarvo.NullptrErrorObject"), illegalArgumentErrorInterfaceDeclaration), nullptr);
	EXPECT_EQ(FindInterfaceBlock(Prototype("tarvo.IllegalArgumentErrorObject"), nullptrErrorInterfaceDeclaration), nullptr);
}

void ErrorClassesTest::CreatorsCloneThePrototypeAndNeverChangeIt()
{
	// The directory serves to show that only the file name reaches the text: "dir/made.cpp" gives
	// "made.cpp(42)".
	static constexpr SourceLocation here{"dir/made.cpp", 42, nullptr};
	ErrorInterface* prototype = Prototype("tarvo.IllegalArgumentErrorObject");
	String* message = MakeText("bad");
	ErrorInterface* error = nullptr;
	CreateIllegalArgumentErrorWithMessage(error, &here, message);
	// The error keeps the message alive by itself, as the text below still shows it after this
	// release.
	ReleaseStringRef(message);
	ASSERT_NE(error, nullptr);
	EXPECT_NE(error, prototype);
	// Sharing the method table means that the clone belongs to the prototype's class.
	EXPECT_EQ(GetMTable(error), GetMTable(prototype));
	EXPECT_EQ(Text(error), "bad [made.cpp(42)]");
	// Message and location went to the clone; the prototype still has no message and its
	// placeholder location.
	EXPECT_EQ(prototype->GetMessage(), nullptr);
	EXPECT_STREQ(prototype->GetLocation()->_file, "unknown");
	ReleaseObjectRef(error);

	testkit::TestErrorHandOver handOver;
	const ErrorMarker marker = CreateErrorAtLocation(&here, ERRORKIND::OUT_OF_MEMORY);
	ASSERT_NE(*marker, nullptr);
	EXPECT_EQ(Text(*marker), "OutOfMemoryError [made.cpp(42)]");
	// These errors are the prototypes themselves and not clones, so whoever receives one must
	// leave it unchanged.
	EXPECT_EQ(*PrivateGetNullReturnError(0), Prototype("tarvo.NullptrErrorObject"));
	EXPECT_EQ(*PrivateGetNullReturnError(3), Prototype("tarvo.FunctionNotImplementedErrorObject"));

	ErrorInterface* jobError = MakeJobError(&here, "Queue is already initialized.");
	ASSERT_NE(jobError, nullptr);
	EXPECT_NE(jobError, Prototype("tarvo.JobErrorObject"));
	EXPECT_EQ(GetMTable(jobError), GetMTable(Prototype("tarvo.JobErrorObject")));
	EXPECT_NE(FindInterfaceBlock(jobError, jobErrorInterfaceDeclaration), nullptr) << "recognised by its kind's interface";
	EXPECT_EQ(Text(jobError), "Queue is already initialized. [made.cpp(42)]");
	ReleaseObjectRef(jobError);

	ErrorInterface* errnoError = nullptr;
	CreateErrnoError(errnoError, &here, 2);
	char buffer[256];
	// The return value is the text here; the buffer may remain unused.
	const std::string system = strerror_r(2, buffer, sizeof(buffer));
	EXPECT_EQ(Text(errnoError), "Errno #2: " + system + " [made.cpp(42)]");
	ReleaseObjectRef(errnoError);
}

// Equality looks at the fields and not at the class. Errors that are equal must also have the same
// hash, or hashed lookups would miss them.
void ErrorClassesTest::ErrorsOfDifferentKindsWithEqualFieldsAreEqual()
{
	ErrorInterface* a = nullptr;
	ErrorInterface* b = nullptr;
	String* message = MakeText("same");
	CreateIllegalArgumentErrorWithMessage(a, TARVO_SOURCE_LOCATION, message);
	CreateUnknownErrorWithMessage(b, TARVO_SOURCE_LOCATION, message);
	ReleaseStringRef(message);
	EXPECT_TRUE(errorobject::ObjectIsEqual(a, b));
	EXPECT_EQ(errorobject::ObjectHashCode(a), errorobject::ObjectHashCode(b));
	ReleaseObjectRef(a);
	ReleaseObjectRef(b);
}

void ErrorClassesTest::SystemErrorRefusesItsCode()
{
	ErrorInterface* error = Prototype("tarvo.SystemErrorObject");
	ASSERT_NE(error, nullptr);
	ErrorInterface* copy = error;
	// With the definition's reference this makes two owners, so MakeObjectWritable puts a clone in
	// copy and the refused calls do not touch the prototype.
	AddReference(copy);
	ASSERT_NE(MakeObjectWritable(copy, false), nullptr);
	const auto lines = CaptureLines([&] {
		copy->PrivateSetCode(4);
		EXPECT_EQ(copy->PrivateGetCode(), 0);
	});
	// One line for the setter and one for the getter, with no other output between them.
	EXPECT_EQ(lines, (std::vector<std::string>{"CRITICAL: Stop", "CRITICAL: Stop"}));
	ReleaseObjectRef(copy);
}

void ErrorClassesTest::AggregatedErrorsThroughTheCoreFrontEnd()
{
	static constexpr SourceLocation at{"agg.cpp", 5, nullptr};
	AggregatedErrorInterface* list = nullptr;
	CreateAggregatedError(list);
	ASSERT_NE(list, nullptr);
	EXPECT_NE(static_cast<ErrorInterface*>(list), Prototype("tarvo.AggregatedErrorObject"));
	list->SetLocation(&at);
	EXPECT_EQ(Text(list), "net.tarvo.test.AggregatedError [agg.cpp(5)]");
	ErrorInterface* entry = nullptr;
	String* message = MakeText("first");
	CreateIllegalStateErrorWithMessage(entry, &at, message);
	ReleaseStringRef(message);
	// The first call adds a reference and leaves entry usable. The second hands over the test's
	// own, so entry becomes null and needs no release.
	EXPECT_TRUE(list->AddError(entry));
	EXPECT_TRUE(list->AddError(std::move(entry)));
	EXPECT_EQ(entry, nullptr);
	EXPECT_EQ(list->GetCount(), 2);
	EXPECT_NE(list->GetError(1), nullptr);
	EXPECT_EQ(list->GetError(2), nullptr);
	// Both entries are the same object, so its line appears twice; the last brackets are the
	// list's own location.
	EXPECT_EQ(Text(list), "first [agg.cpp(5)]\nfirst [agg.cpp(5)] [agg.cpp(5)]");
	EXPECT_NE(AsAggregatedError(list), nullptr);
	EXPECT_EQ(AsAggregatedError(list->GetError(0)), nullptr);
	ReleaseObjectRef(list);
}

// A second start of a definition replaces its prototype and lets the old one
// go; without the reference type it fails and keeps what it holds.
void ErrorClassesTest::RestartReplacesThePrototypeOrFailsWithoutAType()
{
	PrototypeDefinition* definition = Definition("tarvo.UnexpectedErrorObject");
	ASSERT_NE(definition, nullptr);
	auto* old = static_cast<ErrorInterface*>(definition->GetPrototype());
	ASSERT_NE(old, nullptr);
	// Keeps the old prototype alive past its replacement, so that the comparisons below read a
	// living object.
	AddReference(old);

	// A copy of the declaration, so that removing the type affects this one start and not the
	// other users of the original.
	ObjectInterfaceDeclaration untyped = *definition->_interface;
	untyped._interfaceType = nullptr;
	const ObjectInterfaceDeclaration* typed = std::exchange(definition->_interface, &untyped);
	const ObjectStart failed = definition->_start(definition);
	// Put back before any check can leave the method, because the definition would otherwise point
	// at a local variable.
	definition->_interface = typed;
	ASSERT_NE(failed._error, nullptr);
	EXPECT_EQ(Text(*failed._error).rfind("IllegalArgumentError [", 0), 0u) << Text(*failed._error);
	// The failure comes before the old prototype is given up, so the definition remains usable.
	EXPECT_EQ(definition->GetPrototype(), old);

	const ObjectStart restarted = definition->_start(definition);
	EXPECT_EQ(restarted._error, nullptr);
	ErrorInterface* replacement = Prototype("tarvo.UnexpectedErrorObject");
	ASSERT_NE(replacement, nullptr);
	EXPECT_NE(replacement, old);
	EXPECT_EQ(GetMTable(replacement), GetMTable(old));
	// The test's reference is the only one left, which shows that the restart released the
	// definition's.
	EXPECT_TRUE(HasOneOwner(old)) << "the definition let go of the old prototype";
	ReleaseObjectRef(old);
}

TEST_F(ErrorClassesTest, KindsAfterTheObjectModelStart)
{
	{
		// A fatal assertion in a check only leaves that check, and the later ones still run. The
		// trace adds the check's name to its failures.
		SCOPED_TRACE("EveryKindHasItsClassAndPrototype");
		EveryKindHasItsClassAndPrototype();
	}
	{
		SCOPED_TRACE("NullptrIsAnIllegalArgumentButNotTheOtherWay");
		NullptrIsAnIllegalArgumentButNotTheOtherWay();
	}
	{
		SCOPED_TRACE("CreatorsCloneThePrototypeAndNeverChangeIt");
		CreatorsCloneThePrototypeAndNeverChangeIt();
	}
	{
		SCOPED_TRACE("ErrorsOfDifferentKindsWithEqualFieldsAreEqual");
		ErrorsOfDifferentKindsWithEqualFieldsAreEqual();
	}
	{
		SCOPED_TRACE("SystemErrorRefusesItsCode");
		SystemErrorRefusesItsCode();
	}
	{
		SCOPED_TRACE("AggregatedErrorsThroughTheCoreFrontEnd");
		AggregatedErrorsThroughTheCoreFrontEnd();
	}
	{
		SCOPED_TRACE("RestartReplacesThePrototypeOrFailsWithoutAType");
		RestartReplacesThePrototypeOrFailsWithoutAType();
	}
}

// The end leaves the records in their registered state; the next start in the
// same process registers them again and makes working errors.
TEST_F(ErrorClassesTest, ASecondStartInTheSameProcessMakesWorkingErrors)
{
	// The order is fixed: the old model has to be ended before a new one is set up, and the
	// modules are resolved on the new one. What is printed meanwhile is captured and dropped.
	CaptureLines([] {
		FreeObjectModel();
		EXPECT_TRUE(InitObjectModel());
		EXPECT_TRUE(ResolveAndInitializeModules());
	});
	{
		SCOPED_TRACE("EveryKindHasItsClassAndPrototype");
		// Nothing is carried over from the first start: the check looks up each definition and
		// prototype by its id again.
		EveryKindHasItsClassAndPrototype();
	}
	{
		SCOPED_TRACE("CreatorsCloneThePrototypeAndNeverChangeIt");
		CreatorsCloneThePrototypeAndNeverChangeIt();
	}
}

} // namespace
} // namespace tarvo
