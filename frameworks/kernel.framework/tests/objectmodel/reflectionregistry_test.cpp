// The reflection registry: modules' class registrations become namespaces and
// classes found by qualified id, describe functions add types and functions,
// and functions are printed, looked up and called with type-erased arguments.
#include <cstring>
#include <set>

#include "implementation/objectmodel/objectmodel.h"
#include "objectmodel/reflectionfixture.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/datatypelib.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/objectbase.h"
#include "tarvo/objectinterface.h"
#include "tarvo/string.h"
#include "tarvo/texterrors.h"

namespace tarvo
{
namespace
{

using reflectiontest::FunctionSpec;
using reflectiontest::ReflectionFixture;
using reflectiontest::ReflectionText;

constexpr UInt32 NAMESPACE = REFLECTIONKIND::NAMESPACE;
constexpr UInt32 CLASS = REFLECTIONKIND::CLASS;
constexpr UInt32 FUNCTION = REFLECTIONKIND::FUNCTION;
constexpr UInt32 METHOD = REFLECTIONKIND::METHOD;
constexpr UInt32 CONST_METHOD = REFLECTIONKIND::CONST_METHOD;

std::vector<std::string> IdsOf(const BaseArray<ReflectionMember*>& members)
{
	std::vector<std::string> ids;
	for (const ReflectionMember* member : members)
		ids.push_back(IdText(member->_id));
	return ids;
}

// Tests begin with the registry already running and its global namespace made. A test that needs
// an empty one calls FreeReflection and then InitReflection, and one that ends the registry starts
// it again before it returns.
class ReflectionRegistryTest : public ReflectionFixture
{
protected:
	// Class X in namespace tarvo, without functions.
	ReflectionClass* ClassX()
	{
		ModuleEntity& module = Module("test.module");
		Register(module, "tarvo", "X");
		EXPECT_EQ(RegisterModuleReflection(&module), nullptr);
		return static_cast<ReflectionClass*>(Find("tarvo.X"));
	}

	// NONE for an error the kernel's error seam did not make.
	static KERNELERROR KindOf(ErrorMarker error)
	{
		const auto* record = Recorded(error);
		return record ? record->_kind : KERNELERROR::NONE;
	}
};

// Walks through one full life: running, freed and started again. Registering a module while the
// registry is down is no error. It has no effect, so the describe function is not run and the
// class is not found.
TEST_F(ReflectionRegistryTest, TheGlobalNamespaceExistsOnlyBetweenStartAndEnd)
{
	ReflectionMember* global = GetGlobalNamespace();
	ASSERT_NE(global, nullptr);
	EXPECT_EQ(global->_kind, NAMESPACE);
	EXPECT_EQ(global->_owner, nullptr);
	EXPECT_EQ(Find(""), global);

	FreeReflection();
	EXPECT_EQ(GetGlobalNamespace(), nullptr);
	EXPECT_EQ(_allocator.GetLiveBlockCount(), 0);
	ModuleEntity& module = Module("test.module");
	Register(module, "tarvo", "X");
	EXPECT_EQ(RegisterModuleReflection(&module), nullptr);
	EXPECT_TRUE(_described.empty());
	EXPECT_EQ(Find("tarvo.X"), nullptr);
	EXPECT_TRUE(InitReflection());
}

// The two paths overlap: tarvo and tarvo.a are made for A and found again for B, so tarvo.a.b is
// the one new namespace of the second registration. Nested namespaces are listed in _containers
// and classes in _members, which is why the two lists are checked apart.
TEST_F(ReflectionRegistryTest, PathsMakeEachNamespaceOnceAndClassesJoinTheirNamespace)
{
	ModuleEntity& module = Module("test.module");
	Register(module, "tarvo.a", "A");
	Register(module, "tarvo.a.b", "B");
	ASSERT_EQ(RegisterModuleReflection(&module), nullptr);

	const auto* global = static_cast<ReflectionNamespace*>(GetGlobalNamespace());
	EXPECT_EQ(IdsOf(global->_containers), std::vector<std::string>{"tarvo"});
	const auto* tarvo = static_cast<ReflectionNamespace*>(Find("tarvo"));
	ASSERT_NE(tarvo, nullptr);
	EXPECT_EQ(IdsOf(tarvo->_containers), std::vector<std::string>{"tarvo.a"});
	const auto* a = static_cast<ReflectionNamespace*>(Find("tarvo.a"));
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(IdsOf(a->_containers), std::vector<std::string>{"tarvo.a.b"});
	EXPECT_EQ(IdsOf(a->_members), std::vector<std::string>{"tarvo.a.A"});
	EXPECT_EQ(IdText(a->_name), std::string("a"));
	const auto* b = static_cast<ReflectionNamespace*>(Find("tarvo.a.b"));
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->_owner, a);
	const auto* cls = static_cast<ReflectionClass*>(Find("tarvo.a.b.B"));
	ASSERT_NE(cls, nullptr);
	EXPECT_EQ(cls->_kind, CLASS);
	EXPECT_EQ(cls->_owner, b);
	EXPECT_EQ(cls->_registration, static_cast<const ReflectionClassRegistration*>(module._reflectionClasses)->_next);
	EXPECT_EQ(_described, (std::vector<ReflectionMember*>{Find("tarvo.a.A"), Find("tarvo.a.b.B")}));
}

// The walk stops at the first error: X is entered, the second X is refused, and Y behind it is not
// reached. What was entered before the error is kept and not rolled back.
TEST_F(ReflectionRegistryTest, ASecondClassOfTheSameNameEndsTheModulesWalk)
{
	ModuleEntity& module = Module("test.module");
	Register(module, "tarvo", "X");
	Register(module, "tarvo", "X");
	Register(module, "tarvo", "Y");
	const ErrorMarker error = RegisterModuleReflection(&module);
	EXPECT_EQ(Message(error), "Class X has already been registered.");
	EXPECT_EQ(KindOf(error), KERNELERROR::UNKNOWN);
	const auto* tarvo = static_cast<ReflectionNamespace*>(Find("tarvo"));
	EXPECT_EQ(IdsOf(tarvo->_members), std::vector<std::string>{"tarvo.X"});
	EXPECT_EQ(static_cast<ReflectionClass*>(Find("tarvo.X"))->_registration, module._reflectionClasses);
	EXPECT_EQ(Find("tarvo.Y"), nullptr);
	EXPECT_EQ(_described.size(), 1u);
}

// A null class name makes the registration stand for the namespace itself, so its functions are
// filed directly under tarvo.util. The part after # is the signature hash. Get with result Int has
// the same 11FCF further down, because the function's name does not enter it.
TEST_F(ReflectionRegistryTest, ANamespaceRegistrationGetsTheFunctionsItsDescribeFunctionReports)
{
	_reported = {{"Count", FUNCTION, {"Int", true, 0}, {}}};
	ModuleEntity& module = Module("test.module");
	Register(module, "tarvo.util", nullptr);
	ASSERT_EQ(RegisterModuleReflection(&module), nullptr);
	ReflectionMember* util = Find("tarvo.util");
	ASSERT_NE(util, nullptr);
	EXPECT_EQ(_described, std::vector<ReflectionMember*>{util});
	const auto* function = Find("tarvo.util.Count#11FCF");
	ASSERT_NE(function, nullptr);
	EXPECT_EQ(function->_owner, util);
	EXPECT_EQ(static_cast<ReflectionContainer*>(util)->_functions.GetCount(), 1);
}

// In a namespace an unknown segment becomes a new namespace, but under a class none is made. For
// tarvo.X.nothing the walk goes to tarvo, then to the class X, ignores nothing, and puts Inner
// under X as tarvo.X.Inner.
TEST_F(ReflectionRegistryTest, ASegmentThatNamesNothingInsideAClassIsPassedOver)
{
	ModuleEntity& module = Module("test.module");
	Register(module, "tarvo", "X");
	Register(module, "tarvo.X.nothing", "Inner");
	ASSERT_EQ(RegisterModuleReflection(&module), nullptr);
	const auto* inner = Find("tarvo.X.Inner");
	ASSERT_NE(inner, nullptr);
	EXPECT_EQ(inner->_owner, Find("tarvo.X"));
	EXPECT_EQ(Find("tarvo.X.nothing"), nullptr);
}

// Guards the link between index and tree: a member that can be found by id must also be in a list
// of its owner, even when memory runs out halfway. The new namespace goes into the global one
// first, then into an existing tarvo.
TEST_F(ReflectionRegistryTest, AFailedAppendLeavesNoEntryBehind)
{
	// The namespace's record, its name and id texts and its registry node succeed; its append fails.
	for (const char* failingPath : {"tarvo", "tarvo.deep"})
	{
		FreeReflection();
		ASSERT_TRUE(InitReflection());
		ModuleEntity& module = Module(std::string("test.") + failingPath);
		// For tarvo.deep the parent is entered first, while memory is available. The list is then
		// emptied, since registering X once more would be refused as a duplicate.
		if (strcmp(failingPath, "tarvo") != 0)
		{
			Register(module, "tarvo", "X");
			ASSERT_EQ(RegisterModuleReflection(&module), nullptr);
			module._reflectionClasses = nullptr;
		}
		Register(module, failingPath, "Leaf");
		// Count the allocations of a run that succeeds, then fail each one in turn.
		Int failing = 0;
		// FailAllocationsAfter(0) refuses the first allocation, and each round lets one more
		// through until a round succeeds. The registry is not reset in between, so whatever a
		// refused round left in it is what the next one starts from.
		for (;; ++failing)
		{
			_allocator.FailAllocationsAfter(failing);
			const ErrorMarker error = RegisterModuleReflection(&module);
			// Must come before the checks, because copying the index into a map needs memory as
			// well.
			_allocator.StopFailing();
			if (!error)
				break;
			EXPECT_EQ(KindOf(error), KERNELERROR::OUT_OF_MEMORY) << failingPath << " after " << failing;
			// Whatever was refused, every indexed member is still in the tree.
			ReflectionMemberMap all;
			ASSERT_EQ(GetAllReflectionMembers(&all), nullptr);
			for (auto& node : all)
			{
				const ReflectionMember* member = node._value;
				if (!member->_owner)
					continue;
				const auto* owner = static_cast<const ReflectionContainer*>(member->_owner);
				Bool listed = false;
				for (const ReflectionMember* sibling : owner->_members)
					listed = listed || sibling == member;
				if (owner->_kind == NAMESPACE)
					for (const ReflectionMember* sibling : static_cast<const ReflectionNamespace*>(owner)->_containers)
						listed = listed || sibling == member;
				EXPECT_TRUE(listed) << IdText(member->_id) << " after " << failing;
			}
		}
		EXPECT_GT(failing, 2);
		EXPECT_NE(Find(std::string(failingPath) + ".Leaf"), nullptr);
	}
}

// A type name replaces the id the class was filed under: tarvo.X is no longer found and
// tarvo.Shape#1 leads to the same record, while the short name stays X. A definition of kind
// VIRTUAL_INTERFACE goes to _objectInterface and supplies its _interfaceType.
TEST_F(ReflectionRegistryTest, ATypeNameReKeysTheClassAndSetsItsType)
{
	ReflectionClass* cls = ClassX();
	ASSERT_NE(cls, nullptr);
	auto& objectInterface = _builder.Record<ObjectInterfaceDeclaration>();
	objectInterface._kind = EntityBase::KIND::VIRTUAL_INTERFACE;
	DataType interfaceType{};
	objectInterface._interfaceType = &interfaceType;
	ASSERT_EQ(AddClassDescription(cls, "tarvo.Shape#1", &objectInterface, nullptr, 0), nullptr);
	EXPECT_EQ(Find("tarvo.Shape#1"), cls);
	EXPECT_EQ(Find("tarvo.X"), nullptr);
	EXPECT_EQ(cls->_type, &interfaceType);
	EXPECT_EQ(cls->_objectInterface, &objectInterface);
	EXPECT_EQ(cls->_staticInterface, nullptr);
	EXPECT_EQ(IdText(cls->_name), std::string("X"));

	// The class already holds the id it would be re-keyed to.
	const ErrorMarker again = AddClassDescription(cls, "tarvo.Shape#1", &objectInterface, nullptr, 0);
	// The check for a free id does not exempt the class itself, so describing a class twice with
	// the same type name is an error that leaves the first entry intact.
	EXPECT_EQ(Message(again), "There already exists a member with id tarvo.Shape#1.");
	EXPECT_EQ(Find("tarvo.Shape#1"), cls);
}

// The other two sources of a type: a definition of kind INTERFACE goes to _staticInterface and
// supplies its _dataType. With no definition, the type name is looked up in the data type library,
// and an unknown name is an error.
TEST_F(ReflectionRegistryTest, AStaticInterfaceAndARegisteredTypeNameSetTheirFields)
{
	ModuleEntity& module = Module("test.module");
	Register(module, "tarvo", "S", nullptr);
	Register(module, "tarvo", "T", nullptr);
	Register(module, "tarvo", "K", nullptr);
	ASSERT_EQ(RegisterModuleReflection(&module), nullptr);
	auto* s = static_cast<ReflectionClass*>(Find("tarvo.S"));
	auto& implementation = _builder.Record<InterfaceImplementation>();
	implementation._kind = EntityBase::KIND::INTERFACE;
	DataType staticType{};
	implementation._dataType = &staticType;
	ASSERT_EQ(AddClassDescription(s, "tarvo.Service#1", &implementation, nullptr, 0), nullptr);
	EXPECT_EQ(s->_staticInterface, &implementation);
	EXPECT_EQ(s->_objectInterface, nullptr);
	EXPECT_EQ(s->_type, &staticType);

	static DataType registered{};
	static std::string lookupMessage;
	// Both hooks are shared by the whole process, so they are put back before anything is checked.
	// An ASSERT between the swap and the restore could leave the test with the replacements still
	// in place.
	const auto savedFind = dataTypeLibTable.FindDataType;
	const auto savedCreate = internal::createTextError;
	// A lambda can become a plain function pointer only when it captures nothing, which is why
	// registered and lookupMessage are static.
	dataTypeLibTable.FindDataType = [](const Id& id) -> const DataType* { return id == Id("tarvo.Known") ? &registered : nullptr; };
	internal::createTextError = [](TEXTERROR, const SourceLocation*, const char* message) -> ErrorMarker {
		lookupMessage = message;
		static int slot = 0;
		return reinterpret_cast<ErrorMarker>(&slot);
	};
	auto* t = static_cast<ReflectionClass*>(Find("tarvo.T"));
	const ErrorMarker unknown = AddClassDescription(t, "tarvo.Unknown", nullptr, nullptr, 0);
	auto* k = static_cast<ReflectionClass*>(Find("tarvo.K"));
	const ErrorMarker known = AddClassDescription(k, "tarvo.Known", nullptr, nullptr, 0);
	dataTypeLibTable.FindDataType = savedFind;
	internal::createTextError = savedCreate;
	EXPECT_NE(unknown, nullptr);
	EXPECT_EQ(lookupMessage, "Unknown datatype tarvo.Unknown.");
	EXPECT_EQ(t->_type, nullptr);
	EXPECT_EQ(known, nullptr);
	EXPECT_EQ(k->_type, &registered);
	EXPECT_EQ(k->_staticInterface, nullptr);
	EXPECT_EQ(k->_objectInterface, nullptr);
}

// The function is refused before it is listed, so _functions stays empty. A duplicate id is
// treated differently: the overload test shows that function staying in the list.
TEST_F(ReflectionRegistryTest, ADescriptorWithoutANameIsAnOutOfMemoryError)
{
	ReflectionClass* cls = ClassX();
	const ErrorMarker error = AddFunctions(cls, {{nullptr, FUNCTION, {"Int", true, 0}, {}}});
	EXPECT_EQ(KindOf(error), KERNELERROR::OUT_OF_MEMORY);
	EXPECT_EQ(cls->_functions.GetCount(), 0);
}

struct TextCase
{
	const char* _label;
	FunctionSpec _function;
	const char* _text;
};

// FUNCTION is printed with static in front, CONST_METHOD with const behind, and METHOD with
// neither. A result or parameter without a type is printed as nullptr, even when the spec has a
// text for it.
TEST_F(ReflectionRegistryTest, MembersPrintTheirPathAndFunctionsTheirSignature)
{
	const reflectiontest::KernelStrings strings;
	// A type is given as its text, whether it is known, and its flags. The rows fix how flags are
	// written: 1 is &, 2 is &&, 0x14 is [in], 0x18 is [out], and 0x1C, which is 0x14 | 0x18, is
	// [in,out].
	const TextCase cases[] = {
		{"const method", {"Get", CONST_METHOD, {"Int", true, 0}, {}}, "Int tarvo.X.Get() const"},
		{"static function", {"Get", FUNCTION, {"Int", true, 0}, {}}, "static Int tarvo.X.Get()"},
		{"method with parameters", {"Set", METHOD, {"Int", false, 0}, {{"Int", true, 1}, {"Float64", true, 2}, {"Bool", true, 0x14}}},
			"nullptr tarvo.X.Set(Int&, Float64&&, Bool[in])"},
		{"directions", {"Put", METHOD, {"Int", true, 0}, {{"Int", true, 0x18}, {"Int", true, 0x1C}, {"Int", false, 0}}},
			"Int tarvo.X.Put(Int[out], Int[in,out], nullptr)"},
	};
	for (const TextCase& c : cases)
	{
		// Each row needs a fresh registry, since a second X in tarvo would be refused.
		FreeReflection();
		ASSERT_TRUE(InitReflection());
		ReflectionClass* cls = ClassX();
		ASSERT_EQ(AddFunctions(cls, {c._function}), nullptr) << c._label;
		EXPECT_EQ(ReflectionText(MemberToString(cls->_functions[0], nullptr)), c._text) << c._label;
	}
	EXPECT_EQ(ReflectionText(MemberToString(Find("tarvo.X"), nullptr)), "tarvo.X");
	EXPECT_EQ(ReflectionText(MemberToString(Find("tarvo"), nullptr)), "tarvo");
	EXPECT_EQ(ReflectionText(MemberToString(GetGlobalNamespace(), nullptr)), "");
}

struct QualifierCase
{
	const char* _label;
	FunctionSpec _function;
	const char* _id;
};

// A function's id is its owner's path, its name and a hexadecimal hash after #. The kind and the
// direction flags leave the hash unchanged: the const method and the plain method with result Int
// both end in 11FCF, so the two could not be in one class.
TEST_F(ReflectionRegistryTest, FunctionsAreFiledUnderTheirSignatureHash)
{
	const QualifierCase cases[] = {
		{"no parameters", {"Get", CONST_METHOD, {"Int", true, 0}, {}}, "tarvo.X.Get#11FCF"},
		{"one reference parameter", {"Get", METHOD, {"Int", true, 0}, {{"Float64", true, 1}}}, "tarvo.X.Get#35AC740C"},
		{"direction flags do not count", {"Get", METHOD, {"Int", true, 0x14}, {}}, "tarvo.X.Get#11FCF"},
		{"no texts hash to zero", {"Zero", FUNCTION, {nullptr, true, 0}, {}}, "tarvo.X.Zero#0"},
	};
	for (const QualifierCase& c : cases)
	{
		FreeReflection();
		ASSERT_TRUE(InitReflection());
		ReflectionClass* cls = ClassX();
		ASSERT_EQ(AddFunctions(cls, {c._function}), nullptr) << c._label;
		const ReflectionMember* function = Find(c._id);
		ASSERT_NE(function, nullptr) << c._label;
		EXPECT_EQ(function->_kind, c._function._kind) << c._label;
		EXPECT_EQ(function->_owner, cls) << c._label;
		EXPECT_EQ(IdText(function->_name), std::string(c._function._name)) << c._label;
	}
}

TEST_F(ReflectionRegistryTest, IncompleteSignaturesHashTheRecordsAddressAndNeverCollide)
{
	ReflectionClass* cls = ClassX();
	const FunctionSpec untypedResult{"Get", METHOD, {"Int", false, 0}, {}};
	const FunctionSpec untypedParameter{"Get", METHOD, {"Int", true, 0}, {{"Thing", false, 0}}};
	ASSERT_EQ(AddFunctions(cls, {untypedResult, untypedResult, untypedParameter}), nullptr);
	ASSERT_EQ(cls->_functions.GetCount(), 3);
	std::set<std::string> ids;
	for (const ReflectionFunction* function : cls->_functions)
	{
		const UInt address = reinterpret_cast<UInt>(function);
		char expected[64];
		snprintf(expected, sizeof(expected), "tarvo.X.Get#%X???", UInt32(MixHashBits(address)));
		EXPECT_EQ(IdText(function->_id), std::string(expected));
		ids.insert(IdText(function->_id));
	}
	EXPECT_EQ(ids.size(), 3u);
}

// Lookup by short name gives a function only when a single one has that name; two give an error
// and a null value, not the first match. Their ids differ because the parameter types enter the
// hash.
TEST_F(ReflectionRegistryTest, OverloadsAreKeptApartByTheirParameterTypes)
{
	ReflectionClass* cls = ClassX();
	const FunctionSpec withInt{"Set", METHOD, {"Int", true, 0}, {{"Int", true, 0}}};
	const FunctionSpec withFloat{"Set", METHOD, {"Int", true, 0}, {{"Float64", true, 0}}};
	ASSERT_EQ(AddFunctions(cls, {withInt, withFloat}), nullptr);
	const Result<ReflectionFunction*> overloaded = GetReflectionFunction(cls, Id("Set"));
	EXPECT_EQ(Message(overloaded._error), "Function Set is overloaded in tarvo.X");
	EXPECT_EQ(KindOf(overloaded._error), KERNELERROR::UNKNOWN);
	EXPECT_EQ(overloaded._value, nullptr);

	const ErrorMarker twice = AddFunctions(cls, {withInt});
	EXPECT_EQ(Message(twice), std::string("There already exists a member with id ") + IdText(cls->_functions[0]->_id) + ".");
	EXPECT_EQ(KindOf(twice), KERNELERROR::ILLEGAL_ARGUMENT);
	// The refused function stays listed, without an entry of its own.
	EXPECT_EQ(cls->_functions.GetCount(), 3);
	EXPECT_EQ(Find(IdText(cls->_functions[0]->_id)), cls->_functions[0]);

	const Result<ReflectionFunction*> missing = GetReflectionFunction(cls, Id("Nothing"));
	EXPECT_EQ(Message(missing._error), "Function Nothing not found in tarvo.X");
	EXPECT_EQ(Message(GetReflectionFunction(nullptr, Id("Set"))._error), "Function Set not found in nullptr");

	ASSERT_EQ(AddFunctions(cls, {{"Only", FUNCTION, {"Int", true, 0}, {}}}), nullptr);
	const Result<ReflectionFunction*> only = GetReflectionFunction(cls, Id("Only"));
	EXPECT_EQ(only._error, nullptr);
	EXPECT_EQ(only._value, cls->_functions[3]);
}

TEST_F(ReflectionRegistryTest, DescribedFunctionsTakeOverTheDescriptorAndReportTheirRecord)
{
	ReflectionClass* cls = ClassX();
	ReflectionFunction* written = nullptr;
	const int callee = 0;
	std::vector<ReflectionFunctionDescriptor> descriptors;
	// The fifth field of a spec is read in two ways. For Direct, which has no offset, it is the
	// address to call; for Virtual, with offset 24, it is the place where the address of the new
	// record is stored.
	descriptors.push_back(Descriptor({"Direct", FUNCTION, {"Int", true, 0}, {{"Int", true, 1}, {"Bool", true, 0x14}}, &callee}));
	descriptors.push_back(Descriptor({"Virtual", METHOD, {"Int", true, 0}, {}, &written, 24}));
	ASSERT_EQ(AddClassDescription(cls, nullptr, nullptr, descriptors.data(), 2), nullptr);
	// The parameter list is moved out of the descriptor, not copied, so the same descriptor cannot
	// be added again with its parameters.
	EXPECT_EQ(descriptors[0]._parameters.GetCount(), 0);
	const ReflectionFunction* direct = cls->_functions[0];
	EXPECT_EQ(direct->_callee, &callee);
	ASSERT_EQ(direct->_parameters.GetCount(), 2);
	EXPECT_EQ(direct->_parameters[1]._flags, 0x14u);
	EXPECT_STREQ(direct->_parameters[1]._typeText->GetCString(), "Bool");
	EXPECT_STREQ(direct->_result._typeText->GetCString(), "Int");
	EXPECT_EQ(written, cls->_functions[1]);
	EXPECT_EQ(written->_callee, nullptr);
	EXPECT_EQ(written->_methodOffset, 24);
}

// The callback returns an error and a flag: false with a null error ends the walk quietly, while
// an error ends it and is handed back unchanged. G lies among the F functions to show that other
// names are skipped.
TEST_F(ReflectionRegistryTest, ForEachFunctionStopsAtAnErrorOrAFalseFlag)
{
	ReflectionClass* cls = ClassX();
	ASSERT_EQ(AddFunctions(cls, {{"F", FUNCTION, {"Int", true, 0}, {}}, {"G", FUNCTION, {"Int", true, 0}, {}},
										{"F", FUNCTION, {"Int", true, 0}, {{"Int", true, 0}}}, {"F", FUNCTION, {"Bool", true, 0}, {}}}),
		nullptr);
	struct Visitor : ReflectionFunctionVisitor
	{
		std::vector<ReflectionFunction*> _seen;
		Int _stopAt;
		ErrorMarker _error;
	};
	auto visit = [](const ReflectionFunctionVisitor* base, ReflectionFunction* function) -> Result<Bool> {
		auto* self = const_cast<Visitor*>(static_cast<const Visitor*>(base));
		self->_seen.push_back(function);
		// The count is at least 1 here, so a _stopAt of 0 never matches and the walk runs to its
		// end.
		if (Int(self->_seen.size()) == self->_stopAt)
			return {self->_error, false};
		return {nullptr, true};
	};
	static int errorSlot = 0;
	const auto marker = reinterpret_cast<ErrorMarker>(&errorSlot);
	Visitor all{{visit}, {}, 0, nullptr};
	EXPECT_EQ(ForEachReflectionFunction(cls, Id("F"), &all), nullptr);
	EXPECT_EQ(all._seen, (std::vector<ReflectionFunction*>{cls->_functions[0], cls->_functions[2], cls->_functions[3]}));
	Visitor stopped{{visit}, {}, 2, nullptr};
	EXPECT_EQ(ForEachReflectionFunction(cls, Id("F"), &stopped), nullptr);
	EXPECT_EQ(stopped._seen.size(), 2u);
	Visitor failing{{visit}, {}, 1, marker};
	EXPECT_EQ(ForEachReflectionFunction(cls, Id("F"), &failing), marker);
	EXPECT_EQ(failing._seen.size(), 1u);
}

// The map is new but the records are shared: a value is the same pointer that Find returns. The
// global namespace is among the four entries.
TEST_F(ReflectionRegistryTest, GetAllMembersCopiesEveryEntry)
{
	ReflectionClass* cls = ClassX();
	ASSERT_EQ(AddFunctions(cls, {{"Get", CONST_METHOD, {"Int", true, 0}, {}}}), nullptr);
	ReflectionMemberMap all;
	ASSERT_EQ(GetAllReflectionMembers(&all), nullptr);
	std::set<std::string> ids;
	for (auto& node : all)
	{
		ids.insert(IdText(node._key));
		EXPECT_EQ(node._value, Find(IdText(node._key)));
	}
	EXPECT_EQ(ids, (std::set<std::string>{"", "tarvo", "tarvo.X", "tarvo.X.Get#11FCF"}));
}

// The interface leads to its class through its _id, which therefore has to equal the id the class
// was re-keyed to. Within the class, the function with the wanted _methodOffset is taken.
TEST_F(ReflectionRegistryTest, FindMethodByOffsetFindsTheVirtualMethodOrStops)
{
	ReflectionClass* cls = ClassX();
	auto& objectInterface = _builder.Record<ObjectInterfaceDeclaration>();
	objectInterface._id = Id("tarvo.Shape#1");
	ASSERT_EQ(AddClassDescription(cls, "tarvo.Shape#1", &objectInterface, nullptr, 0), nullptr);
	const int callee = 0;
	ASSERT_EQ(AddFunctions(cls, {{"Direct", METHOD, {"Int", true, 0}, {}, &callee}, {"Area", METHOD, {"Int", true, 0}, {}, nullptr, 8},
									{"Size", METHOD, {"Int", true, 0}, {}, nullptr, 24}}),
		nullptr);
	EXPECT_EQ(FindMethodByOffset(&objectInterface, 24), cls->_functions[2]);
	EXPECT_EQ(FindMethodByOffset(&objectInterface, 8), cls->_functions[1]);

	const std::vector<std::string> noMethod = CaptureLines([&] { EXPECT_EQ(FindMethodByOffset(&objectInterface, 40), nullptr); });
	EXPECT_TRUE(initializationtest::AnyContains(noMethod, "No method with offset 40 found in interface tarvo.Shape#1."))
		<< ::testing::PrintToString(noMethod);
	auto& other = _builder.Record<ObjectInterfaceDeclaration>();
	other._id = Id("tarvo.Other#1");
	const std::vector<std::string> noClass = CaptureLines([&] { EXPECT_EQ(FindMethodByOffset(&other, 8), nullptr); });
	EXPECT_TRUE(initializationtest::AnyContains(noClass, "No reflection class found for interface tarvo.Other#1."))
		<< ::testing::PrintToString(noClass);
}

// A class whose method table has the interface block at 64.
struct VirtualTarget
{
	static constexpr Int BLOCK = 64;
	alignas(16) UInt8 _table[256]{};
	// The table's address is in the first word, where a call through the object looks for it. A
	// copy of a target would still point at the table of the original.
	struct
	{
		const void* _mtable;
		Int _payload;
	} _object{_table, 0};
};

void ShapeArea(void*)
{
}

struct InvokeCase
{
	const char* _label;
	FunctionSpec _function;
	Int _argumentCount;
	Bool _nullResult;
	Bool _emptyEntry;
	// Empty: the call succeeds.
	const char* _message;
	KERNELERROR _kind;
};

// Refused calls must not reach the invoker, which records what it is given in _calls. A function
// with a callee is passed on with the caller's own words. One without is looked up in the object's
// method table and gets a copy whose first word is adjusted.
TEST_F(ReflectionRegistryTest, InvokeChecksItsArgumentsAndCallsDirectlyOrThroughTheMethodTable)
{
	static DataType voidType{};
	const auto savedVoid = dataTypeLibTable.GetVoidType;
	dataTypeLibTable.GetVoidType = [] { return static_cast<const DataType*>(&voidType); };
	static const int direct = 0;
	// The first row expects 3 because a method's object is counted: one object and two parameters,
	// with 2 words given. A null result pointer is accepted for void and refused for Int.
	const InvokeCase cases[] = {
		{"method short of its object", {"Get", METHOD, {"Int", true, 0}, {{"Int", true, 0}, {"Int", true, 0}}, &direct}, 2, false, false,
			"Function Get expects 3 arguments, but 2 arguments provided.", KERNELERROR::ILLEGAL_ARGUMENT},
		{"null result of a value", {"Get", FUNCTION, {"Int", true, 0}, {}, &direct}, 0, true, false,
			"nullptr provided for pointer to result value of function Get.", KERNELERROR::NULLPTR},
		{"empty method-table entry", {"Area", METHOD, {"Int", true, 0}, {}, nullptr, 8}, 1, false, true,
			"Function Area has no virtual function callee", KERNELERROR::NULLPTR},
		{"direct call", {"Get", FUNCTION, {"Int", true, 0}, {{"Int", true, 0}}, &direct}, 1, false, false, "", KERNELERROR::NONE},
		{"null result of void", {"Run", FUNCTION, {"void", true, 0}, {}, &direct}, 0, true, false, "", KERNELERROR::NONE},
		{"virtual call", {"Area", CONST_METHOD, {"Int", true, 0}, {{"Int", true, 0}}, nullptr, 8}, 2, false, false, "", KERNELERROR::NONE},
	};
	for (const InvokeCase& c : cases)
	{
		FreeReflection();
		ASSERT_TRUE(InitReflection());
		_calls.clear();
		ReflectionClass* cls = ClassX();
		auto& objectInterface = _builder.Record<ObjectInterfaceDeclaration>();
		// The interface's value is not a real pointer here: it carries the number 64, the place of
		// its block in the method table.
		objectInterface._value = reinterpret_cast<void*>(VirtualTarget::BLOCK);
		ASSERT_EQ(AddClassDescription(cls, "tarvo.Shape#1", &objectInterface, nullptr, 0), nullptr) << c._label;
		ASSERT_EQ(AddFunctions(cls, {c._function}), nullptr) << c._label;
		ReflectionFunction* function = cls->_functions[0];
		if (strcmp(c._function._result._typeText, "void") == 0)
			function->_result._type = &voidType;

		VirtualTarget target;
		// The entry is at byte 64 + 8 = 72 of the table. It holds the function and 16, the number
		// of bytes added to the object's address for the call.
		auto* entry = reinterpret_cast<MethodEntry*>(target._table + VirtualTarget::BLOCK + 8);
		if (!c._emptyEntry)
			*entry = {reinterpret_cast<MethodSlot>(&ShapeArea), 16};
		const UInt object = reinterpret_cast<UInt>(&target._object);
		// The argument count cuts this array, so a count of 2 passes the object and 5. A plain
		// function simply receives the object's address as its first word.
		const UInt words[] = {object, 5, 6};
		Int result = 0;
		const ErrorMarker error =
			InvokeReflectionFunction(function, c._nullResult ? nullptr : &result, ValueBlock{words, c._argumentCount});
		EXPECT_EQ(words[0], object) << c._label;
		if (*c._message)
		{
			EXPECT_EQ(Message(error), c._message) << c._label;
			EXPECT_EQ(KindOf(error), c._kind) << c._label;
			EXPECT_TRUE(_calls.empty()) << c._label;
			continue;
		}
		EXPECT_EQ(error, nullptr) << c._label;
		ASSERT_EQ(_calls.size(), 1u) << c._label;
		const reflectiontest::InvokerCall& call = _calls[0];
		EXPECT_EQ(call._result, c._nullResult ? nullptr : &result) << c._label;
		if (function->_callee)
		{
			EXPECT_EQ(call._callee, &direct) << c._label;
			EXPECT_EQ(call._wordsAddress, words) << c._label;
			continue;
		}
		EXPECT_EQ(call._callee, reinterpret_cast<const void*>(&ShapeArea)) << c._label;
		EXPECT_EQ(call._words, (std::vector<UInt>{object + 16, 5})) << c._label;
		EXPECT_NE(call._wordsAddress, words) << c._label;
	}
	dataTypeLibTable.GetVoidType = savedVoid;
}

// The final count is compared with zero and not with before, because the global namespace goes as
// well. Put has an untyped result, so functions with an address-based id are covered too.
TEST_F(ReflectionRegistryTest, FreeingTheRegistryReturnsEveryBlock)
{
	const Int before = _allocator.GetLiveBlockCount();
	ModuleEntity& module = Module("test.module");
	_reported = {{"Get", CONST_METHOD, {"Int", true, 0}, {{"Int", true, 1}}}, {"Put", FUNCTION, {"Int", false, 0}, {}}};
	Register(module, "tarvo.a", "A");
	Register(module, "tarvo.a.b", "B");
	Register(module, "tarvo.c", nullptr);
	ASSERT_EQ(RegisterModuleReflection(&module), nullptr);
	EXPECT_GT(_allocator.GetLiveBlockCount(), before);
	FreeReflection();
	EXPECT_EQ(_allocator.GetLiveBlockCount(), 0);
	EXPECT_EQ(Find("tarvo.a"), nullptr);
	EXPECT_TRUE(InitReflection());
}

} // namespace
} // namespace tarvo
