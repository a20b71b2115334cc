// Generic functions on the real object model: the library's registration,
// the signature queries of the three components, contexts and named calls of
// wrapped callables, constant functions and the decorator mixed into a class.
#include <clocale>
#include <string>
#include <vector>

#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/objectmodel/entityregistry.h"
#include "implementation/objectmodel/initialization.h"
#include "implementation/objectmodel/objectmodel.h"
#include "implementation/observables/genericfunction_impl.h"
#include "implementation/staticimplementation.h"
#include "objectmodel/initializationfixture.h"
#include "tarvo/classdefinition.h"
#include "tarvo/componentdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/datatypelib.h"
#include "tarvo/debugoutput.h"
#include "tarvo/genericfunction.h"
#include "tarvo/interfaceimplementation.h"

namespace tarvo
{
namespace
{

// Each of these ids names two entities, a component and an object definition, so the tests look
// the same string up under both kinds. The clone test also expects it in the debug text.
constexpr const char* DECORATOR_CLASS_ID = "net.tarvo.functions.FunctionSignatureDecorator";
constexpr const char* CONSTANT_CLASS_ID = "net.tarvo.functions.ConstantFunction";
constexpr const char* WRAPPER_CLASS_ID = "net.tarvo.functions.WrapperFunction";

// What the wrapped callable saw.
struct InvokeRecord
{
	// Counts calls since the last reset. Tests that expect a refusal check that it is still 0,
	// which shows that the callable was not reached.
	Int _calls = 0;
	void* _callable = nullptr;
	void* _result = nullptr;
	// Meant for comparing the address after a call, not for reading through it: a named call with
	// many inputs frees its address array before it returns.
	void* const* _inputArray = nullptr;
	// A copy of the input addresses, taken during the call, so it stays readable when the array
	// itself is gone.
	std::vector<void*> _inputs;
	// Number of inputs the callable reads.
	Int _inputCount = 0;
	// What the callable writes to its result (an Int) and gives back.
	Int _answer = 42;
	// Handed back by RecordInvoke unchanged; null means success.
	ErrorMarker _error = nullptr;
};

// The real object model, started with the host's system interface defined.
class GenericFunctionTest : public initializationtest::HostStartFixture
{
protected:
	// The order matters: types, interned names and tuples come from the object model's tables, so
	// the start has to be finished before the members below are filled.
	GenericFunctionTest()
	{
		setlocale(LC_ALL, "C");
		CaptureLines([] {
			EXPECT_TRUE(InitObjectModel());
			EXPECT_TRUE(ResolveAndInitializeModules());
		});
		// The record and the destroy list are static and would otherwise carry over the calls and
		// pointers of the test before.
		_record = {};
		_destroyed.clear();
		_int32 = GetDeclaredType(declaredInt32Type);
		_int64 = GetDeclaredType(declaredInt64Type);
		_float64 = GetDeclaredType(declaredFloat64Type);
		_a = Intern("a");
		_b = Intern("b");
		_result = Intern("result");
		_value = Intern("value");
		// Entry 0 describes the output and the entries after it the inputs, so input i is entry i
		// + 1. Here the function gives an Int64 and takes an Int32 and a Float64; _names follows
		// the same order.
		_types[0] = _int64;
		_types[1] = _int32;
		_types[2] = _float64;
		_names[0] = _result;
		_names[1] = _a;
		_names[2] = _b;
		// The info points into _names and _types instead of copying them, and a wrapper keeps the
		// info's address. All three must therefore outlive every wrapper made from it; as fixture
		// members they do. The count of 3 includes the output.
		_info = {3, _names, _types, TupleOf(_types, 3), &CountDestroy, &RecordInvoke};
		_record._inputCount = 2;
	}

	// Shuts the model down after the test body, so objects a test has made must be released before
	// it ends.
	~GenericFunctionTest() override
	{
		CaptureLines([] { FreeObjectModel(); });
	}

	// Gives the address of the registry's entry for a text. Equal texts are expected to give the
	// same address, which is what the signature queries compare. The slot is gone on return, so
	// the result relies on the entry outliving it.
	static const Id* Intern(const char* text)
	{
		InternedId slot;
		EXPECT_EQ(slot.Init(Id(text)), nullptr) << text;
		return static_cast<const Id*>(slot._entry);
	}

	// Builds the values type of an info. Its members must match the types array in number, since
	// creation refuses a tuple that has fewer members than the info counts.
	static const DataType* TupleOf(const DataType* const* types, Int count)
	{
		const DataType* tuple = dataTypeLibTable.GetTupleType(ValueBlock{types, count});
		EXPECT_NE(tuple, nullptr);
		return tuple;
	}

	// Notes the pointer and frees nothing: the storage belongs to the library, which frees it by
	// itself after this callback. A pointer listed twice would mean a double destruction.
	static void CountDestroy(void* callable) { _destroyed.push_back(callable); }

	// The invoke callback of the infos. It has to be a plain function, so it reports through the
	// static record instead of a fixture object.
	static ErrorMarker RecordInvoke(void* callable, void* result, void* const* inputs)
	{
		++_record._calls;
		_record._callable = callable;
		_record._result = result;
		_record._inputArray = inputs;
		// A function without inputs passes a null array, which gives an empty range here.
		// Otherwise _inputCount addresses are read, so a test must set it to no more than the
		// inputs of its info.
		_record._inputs.assign(inputs, inputs ? inputs + _record._inputCount : inputs);
		if (result)
			*static_cast<Int*>(result) = _record._answer;
		return _record._error;
	}

	// A callable's storage, from the system table as module code takes it.
	static void* NewStorage() { return systemMethodTable.Alloc(16, TARVO_SOURCE_LOCATION); }

	// Passes the storage to the library for good: it is freed on success with the wrapper and on
	// failure by the creation itself, so a caller must not free it. The info is taken by address
	// and must stay alive until the wrapper is released.
	GenericFunctionInterface* Wrap(const WrapperFunctionInfo& info, void* storage = nullptr)
	{
		const Result<void*> made = genericFunctionLibTable.CreateWrapperFunction(storage ? storage : NewStorage(), &info);
		EXPECT_EQ(made._error, nullptr);
		return static_cast<GenericFunctionInterface*>(made._value);
	}

	// Returns null when the function can't be made. There is no error to look at, so callers that
	// need the object have to check the pointer.
	GenericFunctionInterface* MakeConstant(const DataType* type, const void* value)
	{
		return static_cast<GenericFunctionInterface*>(genericFunctionLibTable.CreateConstantFunction(ConstDataPtr{type, value}));
	}

	// A class of its own with the decorator in it, and one instance.
	void* MakeDecorated()
	{
		// The component goes in before Finalize, and instances can be made only from the finalized
		// class. Each call builds a separate class, so two decorated objects in one test have
		// different classes under the same id.
		ClassImpl* cls = classInterfaceTable.Alloc(Id("test.DecoratedFunctionClass"), 0);
		AddReference(cls);
		EXPECT_EQ(classInterfaceTable.AddComponent(cls, genericFunctionLibTable.GetFunctionSignatureDecorator())._error, nullptr);
		EXPECT_EQ(classInterfaceTable.Finalize(cls), nullptr);
		const Result<void*> object = NewObjectOf(cls);
		// Drops the reference taken above. From here on the instance alone has to keep its class
		// alive.
		ReleaseClassRef(cls);
		EXPECT_EQ(object._error, nullptr);
		return object._value;
	}

	// "kind: message" of an error: recorded kernel errors by kind, the errors
	// made by kind through the core by their class.
	static std::string What(ErrorMarker error)
	{
		// Turns an error into text the case tables can compare. A result of "IllegalArgument: "
		// with nothing behind it is an exact expectation too: the right kind with an empty
		// message.
		if (!error)
			return "none";
		if (const initializationtest::RecordedError* recorded = Recorded(error))
		{
			// Out of memory and null pointer errors leave their message out, so they read the same
			// whether they were recorded or recognized by their class further down.
			const std::pair<KERNELERROR, const char*> names[] = {{KERNELERROR::ILLEGAL_ARGUMENT, "IllegalArgument: "},
				{KERNELERROR::UNEXPECTED, "Unexpected: "}, {KERNELERROR::UNSUPPORTED_OPERATION, "UnsupportedOperation: "},
				{KERNELERROR::OUT_OF_MEMORY, "OutOfMemory"}, {KERNELERROR::NULLPTR, "Nullptr"}};
			for (const auto& [kind, name] : names)
				if (recorded->_kind == kind)
					return name + (recorded->_kind == KERNELERROR::OUT_OF_MEMORY || recorded->_kind == KERNELERROR::NULLPTR ? "" : recorded->_message);
			return "other kind";
		}
		// These errors carry no recorded kind, so the interface they implement decides the name.
		// The marker may point at a null object, which is why it is tested before the lookup.
		const std::pair<const ObjectInterfaceDeclaration*, const char*> kinds[] = {{&nullptrErrorInterfaceDeclaration, "Nullptr"},
			{&outOfMemoryErrorInterfaceDeclaration, "OutOfMemory"}, {&functionNotImplementedErrorInterfaceDeclaration, "FunctionNotImplemented"}};
		for (const auto& [interface, name] : kinds)
			if (*error && FindInterfaceBlock(*error, *interface))
				return name;
		return "unknown error";
	}

	// Queries without an answer must give a real but empty Id, so a null pointer fails here.
	static Bool IsEmptyName(const Id* name) { return name && name->IsEmpty() && name->GetWord() == 0; }

	// The slot that holds the class of a class definition, found by id.
	static ClassImpl*& ClassSlot(const char* id)
	{
		// Returns a reference so that a test can empty the slot to imitate a missing class. Such a
		// test must put the saved pointer back, as the definition is shared by everything that
		// creates objects of that class. The id has to be registered, because the lookup result is
		// used unchecked.
		return static_cast<ClassDefinition*>(FindDefinition(Int32(EntityBase::KIND::OBJECT), Id(id)))->_class;
	}

	// Static because RecordInvoke and CountDestroy run without a fixture object; the constructor
	// resets both this and the list below.
	static inline InvokeRecord _record;
	static inline std::vector<void*> _destroyed;
	const DataType* _int32 = nullptr;
	const DataType* _int64 = nullptr;
	const DataType* _float64 = nullptr;
	const Id* _a = nullptr;
	const Id* _b = nullptr;
	const Id* _result = nullptr;
	// The output name that constant functions report.
	const Id* _value = nullptr;
	// An Id with the text "a" that is not the interned one.
	const Id _lookalikeA{"a"};
	const DataType* _types[3] = {};
	const Id* _names[3] = {};
	WrapperFunctionInfo _info{};
};

TEST_F(GenericFunctionTest, LibraryComponentsAndClassesAreRegisteredAfterTheStart)
{
	// The definition registered under the interface kind is the implementation entity itself,
	// hence the cast.
	auto* library = static_cast<InterfaceImplementation*>(FindDefinition(Int32(EntityBase::KIND::INTERFACE), Id("tarvo.GenericFunctionLib#1")));
	ASSERT_NE(library, nullptr);
	EXPECT_STREQ(library->_implementationName, "GenericFunctionLibImpl");
	EXPECT_STREQ(library->_configurationKey, "tarvo.GenericFunctionLib");
	ASSERT_EQ(library->_slotCount, 6);
	// Slots and hashes are compared position by position, so a reordered method table fails even
	// if it holds the same methods.
	for (Int i = 0; i < 6; ++i)
		EXPECT_EQ(library->_methodHashes[i], genericFunctionLibMethodHashes[i]) << i;
	EXPECT_EQ(LoadFlags(library) & ENTITYFLAG::FAILED, 0u);
	EXPECT_EQ(genericFunctionLibTable.GetFunctionSignatureDecorator(), &functionSignatureDecoratorComponent);

	const std::pair<const char*, const ComponentDescriptor*> components[] = {{DECORATOR_CLASS_ID, &functionSignatureDecoratorComponent},
		{CONSTANT_CLASS_ID, &constantFunctionComponent}, {WRAPPER_CLASS_ID, &wrapperFunctionComponent}};
	for (const auto& [id, component] : components)
	{
		// Compares addresses: the registry must hold the descriptor itself, not an equal one.
		EXPECT_EQ(FindDefinition(Int32(EntityBase::KIND::COMPONENT), Id(id)), component) << id;
		auto* definition = static_cast<ObjectDefinition*>(FindDefinition(Int32(EntityBase::KIND::OBJECT), Id(id)));
		ASSERT_NE(definition, nullptr) << id;
		EXPECT_NE(LoadFlags(definition) & ENTITYFLAG::INITIALIZED, 0u) << id;
		EXPECT_EQ(LoadFlags(definition) & ENTITYFLAG::FAILED, 0u) << id;
	}
	EXPECT_EQ(static_cast<ObjectDefinition*>(FindDefinition(Int32(EntityBase::KIND::OBJECT), Id(DECORATOR_CLASS_ID)))->_provider, nullptr)
		<< "the decorator is only mixed into other classes";
	ASSERT_NE(ClassSlot(CONSTANT_CLASS_ID), nullptr);
	EXPECT_EQ(genericFunctionLibTable.GetConstantFunctionClass(), ClassSlot(CONSTANT_CLASS_ID));
	ASSERT_NE(ClassSlot(WRAPPER_CLASS_ID), nullptr);

	// Plain classes of their component implementing both interfaces; the
	// decorator only the signature; the Object entries stay ObjectImpl's.
	void* constant = MakeConstant(_int32, &_record._inputCount);
	void* wrapper = Wrap(_info);
	void* decorated = MakeDecorated();
	// The first method block of ObjectImpl serves as the reference for the Object entries of all
	// three objects.
	const auto& objectMethods = static_cast<const ComponentDefinition&>(objectImplDescriptor)._methods[0];
	for (void* object : {constant, wrapper, decorated})
	{
		EXPECT_NE(FindInterfaceBlock(object, functionSignatureInterfaceDeclaration), nullptr);
		// Expects the interface on the constant and the wrapper and its absence on the decorated
		// object, in one comparison.
		EXPECT_EQ(FindInterfaceBlock(object, genericFunctionInterfaceDeclaration) != nullptr, object != decorated);
		// An interface block starts with a UInt, and the method entries follow it, so that much is
		// skipped to reach entry 0.
		const auto* entries = reinterpret_cast<const MethodEntry*>(FindInterfaceBlock(object, objectDeclaration) + sizeof(UInt));
		// ObjectImpl leaves some entries null; those are passed over. For the rest, equal function
		// pointers show that no component has replaced an Object method.
		for (Int i = 0; i < objectMethods._count; ++i)
			EXPECT_TRUE(!objectMethods._methods[i] || entries[i]._function == objectMethods._methods[i]) << i;
	}
	EXPECT_EQ(GetMTable(constant)->_class, ClassSlot(CONSTANT_CLASS_ID));
	EXPECT_EQ(GetMTable(wrapper)->_class, ClassSlot(WRAPPER_CLASS_ID));
	EXPECT_EQ(static_cast<GenericFunctionInterface*>(constant)->GetOutputName(0), _value) << "the interned \"value\"";
	for (void* object : {constant, wrapper, decorated})
		ReleaseObjectRef(object);

	// The unit names what it uses; the unlinked references stay off its list.
	const TranslationUnitEntity* unit = nullptr;
	// Searches by a part of the id, as the full id of a unit may contain more than the file's
	// name.
	for (const TranslationUnitEntity* u = kernelModule._unitsHead; u; u = static_cast<const TranslationUnitEntity*>(u->_next))
		if (std::string(u->_id.GetCString()).find("genericfunction_impl") != std::string::npos)
			unit = u;
	ASSERT_NE(unit, nullptr);
	std::vector<std::string> referenced;
	for (const EntityReference* reference = unit->_referencesHead; reference; reference = reference->_next)
		referenced.emplace_back(reference->_id);
	// These must be on the unit's list, and the ids of the next loop must be absent from it. Both
	// loops compare the complete id text.
	for (const char* id : {"tarvo.GenericFunctionLib#1", "tarvo.System#1", "tarvo.ClassInterface#1", "tarvo.StackTrace#1",
			 "tarvo.IllegalArgumentErrorObject", "tarvo.ParametricTypes:StrongReference", "tarvo.DataTypes:tarvo.Int32"})
		EXPECT_NE(std::find(referenced.begin(), referenced.end(), id), referenced.end()) << id;
	for (const char* id : {"tarvo.ThreadServices#1", "tarvo.JobErrorObject", "tarvo.DataTypes:tarvo.IDENT_VOID", "tarvo.DataSerializeWriterClass"})
		EXPECT_EQ(std::find(referenced.begin(), referenced.end(), id), referenced.end()) << id;
}

// The answers one signature gives; a null name stands for the empty name.
struct SignatureCase
{
	// Used for trace output when an expectation fails.
	const char* _subject;
	FunctionSignatureInterface* _function;
	Int _inputCount;
	// GetInputName and GetInputType at -1, 0, 1 and 2.
	const Id* _inputNames[4];
	// Column i holds the answer for index i - 1, so the first and last columns lie outside a
	// function with two inputs, and null is the expected type there.
	const DataType* _inputTypes[4];
	// FindInputIndex of a, b, the result and the look-alike a.
	Int _inputIndexes[4];
	Int _outputCount;
	// GetOutputName and GetOutputType at 0 and 5.
	const Id* _outputName;
	const DataType* _outputType;
	// FindOutputIndex of the result, "value" and a.
	Int _outputIndexes[3];
};

// Puts the same questions to a wrapper, a constant and a decorator with and without a delegate.
// The first two rows of the table agree because a decorator passes each query on to its delegate.
TEST_F(GenericFunctionTest, SignatureQueriesOfEveryKind)
{
	const Int32 five = 5;
	auto* constant = MakeConstant(_int32, &five);
	auto* wrapper = Wrap(_info);
	auto* delegating = static_cast<FunctionSignatureInterface*>(MakeDecorated());
	auto* alone = static_cast<FunctionSignatureInterface*>(MakeDecorated());
	// The decorator's data is one pointer slot for the function it forwards to; it starts out
	// without a delegate.
	auto** signature = static_cast<void**>(genericFunctionLibTable.GetFunctionSignatureDecoratorData(delegating));
	ASSERT_NE(signature, nullptr);
	// The slot owns a reference, which the decorated object gives back when it dies. Without this
	// one, the wrapper would be released once too often at the end of the test.
	AddReference(wrapper);
	*signature = wrapper;

	// Names are found by address: the look-alike has the text of input 0, yet its index is -1. The
	// constant has no inputs and finds its output under "value" only, so "result" gives -1 there.
	const SignatureCase cases[] = {
		{"wrapper", wrapper, 2, {nullptr, _a, _b, nullptr}, {nullptr, _int32, _float64, nullptr}, {0, 1, -1, -1}, 1, _result, _int64, {0, -1, -1}},
		{"decorator with delegate", delegating, 2, {nullptr, _a, _b, nullptr}, {nullptr, _int32, _float64, nullptr}, {0, 1, -1, -1}, 1, _result,
			_int64, {0, -1, -1}},
		{"decorator without delegate", alone, 0, {}, {}, {-1, -1, -1, -1}, 0, nullptr, nullptr, {-1, -1, -1}},
		{"constant", constant, 0, {}, {}, {-1, -1, -1, -1}, 1, _value, _int32, {-1, 0, -1}},
	};
	for (const SignatureCase& c : cases)
	{
		SCOPED_TRACE(c._subject);
		FunctionSignatureInterface* f = c._function;
		EXPECT_EQ(f->GetInputCount(), c._inputCount);
		for (Int i = 0; i < 4; ++i)
		{
			// The loop runs from 0 to 3 to index the table, while the function is asked for -1 to
			// 2.
			const Id* name = f->GetInputName(i - 1);
			if (c._inputNames[i])
				EXPECT_EQ(name, c._inputNames[i]) << i - 1;
			else
				EXPECT_TRUE(IsEmptyName(name)) << i - 1;
			EXPECT_EQ(f->GetInputType(i - 1), c._inputTypes[i]) << i - 1;
		}
		const Id* inputNames[] = {_a, _b, _result, &_lookalikeA};
		for (Int i = 0; i < 4; ++i)
			EXPECT_EQ(f->FindInputIndex(inputNames[i]), c._inputIndexes[i]) << i;
		EXPECT_EQ(f->GetOutputCount(), c._outputCount);
		// Output queries do not check their index: with one output, 5 gets the same name and type
		// as 0.
		for (Int index : {0, 5})
		{
			if (c._outputName)
				EXPECT_EQ(f->GetOutputName(index), c._outputName) << index;
			else
				EXPECT_TRUE(IsEmptyName(f->GetOutputName(index))) << index;
			EXPECT_EQ(f->GetOutputType(index), c._outputType) << index;
		}
		const Id* outputNames[] = {_result, _value, _a};
		for (Int i = 0; i < 3; ++i)
			EXPECT_EQ(f->FindOutputIndex(outputNames[i]), c._outputIndexes[i]) << i;
	}
	for (void* object : {static_cast<void*>(constant), static_cast<void*>(wrapper), static_cast<void*>(delegating), static_cast<void*>(alone)})
		ReleaseObjectRef(object);
}

// Checks the reference the slot owns by reading the wrapper's count word before it is shared and
// after the decorated object is gone.
TEST_F(GenericFunctionTest, TheDelegateLivesAsLongAsTheDecoratedObject)
{
	auto* wrapper = Wrap(_info);
	void* decorated = MakeDecorated();
	auto** signature = static_cast<void**>(genericFunctionLibTable.GetFunctionSignatureDecoratorData(decorated));
	ASSERT_NE(signature, nullptr);
	// Must be read before the extra reference is added, since the release of the decorated object
	// is expected to lead back to exactly this value.
	const UInt before = CountedBlockHeader::Of(wrapper)->_countWord;
	AddReference(wrapper);
	*signature = wrapper;
	ReleaseObjectRef(decorated);
	EXPECT_EQ(CountedBlockHeader::Of(wrapper)->_countWord, before) << "the decorator released its delegate";
	// The test still holds its own reference, so the callable must survive the decorator.
	EXPECT_TRUE(_destroyed.empty());
	ReleaseObjectRef(wrapper);
	EXPECT_EQ(_destroyed.size(), 1u);

	// The data accessors find only their own component.
	void* constant = MakeConstant(_int32, &_record._inputCount);
	decorated = MakeDecorated();
	// The accessors accept null, and an object of another component gives null instead of foreign
	// data.
	EXPECT_EQ(genericFunctionLibTable.GetFunctionSignatureDecoratorData(nullptr), nullptr);
	EXPECT_EQ(genericFunctionLibTable.GetFunctionSignatureDecoratorData(constant), nullptr);
	EXPECT_EQ(genericFunctionLibTable.GetConstantFunctionData(nullptr), nullptr);
	EXPECT_EQ(genericFunctionLibTable.GetConstantFunctionData(decorated), nullptr);
	EXPECT_NE(genericFunctionLibTable.GetConstantFunctionData(constant), nullptr);
	ReleaseObjectRef(constant);
	ReleaseObjectRef(decorated);
}

// Follows one context from creation through typed access and a call to its release, then repeats
// the creation with a failing allocator.
TEST_F(GenericFunctionTest, AContextHoldsTheTupleBehindItsSlots)
{
	// Made here instead of in Wrap, so that the address the callable receives can be compared with
	// it.
	void* storage = NewStorage();
	GenericFunctionInterface* wrapper = Wrap(_info, storage);
	// Taken after the wrapper exists, so the difference below is the context alone.
	const Int liveBefore = _allocator.GetLiveBlockCount();
	Result<GenericFunctionContext> created = wrapper->CreateContext();
	ASSERT_EQ(created._error, nullptr);
	GenericFunctionContext& context = created._value;
	EXPECT_EQ(_allocator.GetLiveBlockCount(), liveBefore + 1) << "slots and values in one block";
	EXPECT_EQ(context.info, &_info);
	const MemberOffsets offsets = dataTypeLibTable.GetMemberOffsets(_info.valuesType);
	ASSERT_EQ(offsets._count, 3);
	// The block starts with one pointer per value, and the tuple follows directly. With three
	// values and 8-byte pointers it begins 24 bytes after context.values. Each pointer is the
	// tuple's start plus the offset of its member.
	char* tuple = reinterpret_cast<char*>(context.values + 3);
	for (Int i = 0; i < 3; ++i)
		EXPECT_EQ(context.values[i], tuple + offsets._offsets[i]) << i;

	// Typed access returns the slot's pointer without a copy. Input 0 is slot 1 and input 1 is
	// slot 2, because slot 0 belongs to the output.
	const Result<void*> a = wrapper->GetGenericInput(context, 0, _int32);
	const Result<void*> b = wrapper->GetGenericInput(context, 1, _float64);
	const Result<void*> result = wrapper->GetGenericOutput(context, 0, _int64);
	EXPECT_EQ(a._value, context.values[1]);
	EXPECT_EQ(b._value, context.values[2]);
	EXPECT_EQ(result._value, context.values[0]);
	EXPECT_EQ(wrapper->Invoke(context), nullptr);
	EXPECT_EQ(_record._calls, 1);
	EXPECT_EQ(_record._callable, storage);
	EXPECT_EQ(_record._result, context.values[0]);
	// The callable gets the context's own slots, starting behind the output, so a call through a
	// context needs no separate address array.
	EXPECT_EQ(_record._inputArray, context.values + 1);
	EXPECT_EQ(*static_cast<Int*>(result._value), 42);

	// The callable's error comes back as it is.
	ErrorInterface* own = nullptr;
	_record._error = &own;
	EXPECT_EQ(wrapper->Invoke(context), &own);
	_record._error = nullptr;

	// Freeing clears the values pointer, and that is what makes the second call below do nothing.
	context.free(&context);
	EXPECT_EQ(context.values, nullptr);
	EXPECT_EQ(_allocator.GetLiveBlockCount(), liveBefore);
	context.free(&context);
	EXPECT_EQ(_allocator.GetLiveBlockCount(), liveBefore) << "freed once";

	// The context needs a single block, so one failing allocation is enough, and the result must
	// then hold no values that someone could try to free.
	_allocator.FailNextAllocations(1);
	created = wrapper->CreateContext();
	EXPECT_EQ(What(created._error), "OutOfMemory");
	EXPECT_EQ(created._value.values, nullptr);
	ReleaseObjectRef(wrapper);
}

TEST_F(GenericFunctionTest, ValuesOfAContextAreCheckedByIndexTypeAndOwner)
{
	GenericFunctionInterface* wrapper = Wrap(_info);
	// An equal info at another address. Contexts of the other wrapper have the same layout and
	// types, and are still refused: ownership goes by the info's address, not by its content.
	WrapperFunctionInfo otherInfo = _info;
	GenericFunctionInterface* other = Wrap(otherInfo);
	const Int32 five = 5;
	GenericFunctionInterface* constant = MakeConstant(_int32, &five);
	Result<GenericFunctionContext> own = wrapper->CreateContext();
	Result<GenericFunctionContext> foreign = other->CreateContext();
	Result<GenericFunctionContext> empty = constant->CreateContext();
	ASSERT_EQ(own._error, nullptr);

	// The conversion to UInt lets one comparison cover both ends. With a count of 3 the limit is
	// 2: index -1 becomes a huge number and fails, 0 and 1 pass, and 2 fails.
	const std::string indexMessage = "IllegalArgument: Illegal argument: Condition UInt(index) < UInt(_info->count - 1) not fulfilled. ";
	struct AccessCase
	{
		const char* _name;
		Bool _output;
		const GenericFunctionContext* _context;
		Int _index;
		const DataType* _type;
		std::string _error;
	} cases[] = {
		{"input -1", false, &own._value, -1, _int32, indexMessage},
		{"input past the last", false, &own._value, 2, _float64, indexMessage},
		{"input of another type", false, &own._value, 0, _float64, "IllegalArgument: "},
		{"output 1", true, &own._value, 1, _int64, "IllegalArgument: Illegal argument: Condition index == 0 not fulfilled. "},
		{"output of another type", true, &own._value, 0, _int32, "IllegalArgument: "},
		{"input of another wrapper's context", false, &foreign._value, 0, _int32, "IllegalArgument: "},
		{"output of another wrapper's context", true, &foreign._value, 0, _int64, "IllegalArgument: "},
		{"input of a constant's context", false, &empty._value, 0, _int32, "IllegalArgument: "},
		{"output of a constant's context", true, &empty._value, 0, _int64, "IllegalArgument: "},
	};
	for (const AccessCase& c : cases)
	{
		const Result<void*> value = c._output ? wrapper->GetGenericOutput(*c._context, c._index, c._type)
											  : wrapper->GetGenericInput(*c._context, c._index, c._type);
		EXPECT_EQ(What(value._error), c._error) << c._name;
		EXPECT_EQ(value._value, nullptr) << c._name;
	}
	// Invoke must make the same ownership check as the typed access, because it would otherwise
	// hand foreign slots to the callable.
	for (const GenericFunctionContext* context : {&foreign._value, &empty._value})
		EXPECT_EQ(What(wrapper->Invoke(*context)), "IllegalArgument: ");
	EXPECT_EQ(_record._calls, 0) << "a foreign context is never called with";

	// Each context is released through its own function pointer. This works for the constant's
	// empty context as well.
	for (Result<GenericFunctionContext>* context : {&own, &foreign, &empty})
		context->_value.free(&context->_value);
	for (void* object : {static_cast<void*>(wrapper), static_cast<void*>(other), static_cast<void*>(constant)})
		ReleaseObjectRef(object);
}

// One named call: argument names and which local each value points at.
struct NamedCase
{
	// The names and values are parallel lists, with the output expected in front. An empty _inputs
	// means that the call must fail before it reaches the callable.
	const char* _name;
	std::vector<const Id*> _names;
	std::vector<void*> _values;
	Int _outputCount;
	std::string _error;
	// The input addresses the callable sees, when it is called.
	std::vector<void*> _inputs;
};

// The first name has to be the output's; the inputs may follow in any order. In the first row the
// values come as result, b, a, and the callable must see a, b, the order of the info.
TEST_F(GenericFunctionTest, NamedCallsFindTheirInputsByName)
{
	GenericFunctionInterface* wrapper = Wrap(_info);
	Int result = 0;
	Int32 a = 1;
	Int32 laterA = 2;
	Float64 b = 3.0;
	const Id* unknown = Intern("unknown");
	const std::string withoutResult = "IllegalArgument: Function invoked without result value for result.";
	// Reported when an input has no address at the end, whatever the number of arguments: naming a
	// twice gives three arguments but leaves b without one.
	const std::string missing = "IllegalArgument: Missing parameters in function call.";
	const NamedCase cases[] = {
		{"inputs in another order", {_result, _b, _a}, {&result, &b, &a}, 1, "none", {&a, &b}},
		{"a name that is no input", {_result, _a, unknown, _b}, {&result, &a, &b, &b}, 1, "none", {&a, &b}},
		{"a named twice, the later wins", {_result, _a, _b, _a}, {&result, &a, &b, &laterA}, 1, "none", {&laterA, &b}},
		{"the result named second", {_a, _result, _b}, {&a, &result, &b}, 1, "IllegalArgument: ", {}},
		{"another name first", {_b, _a, _result}, {&b, &a, &result}, 1, "IllegalArgument: ", {}},
		{"the look-alike result first", {&_lookalikeA, _a, _b}, {&result, &a, &b}, 1, "IllegalArgument: ", {}},
		{"an input missing", {_result, _a}, {&result, &a}, 1, missing, {}},
		{"a named twice, b never", {_result, _a, _a}, {&result, &a, &laterA}, 1, missing, {}},
		{"an input without address", {_result, _a, _b}, {&result, &a, nullptr}, 1, missing, {}},
		{"no arguments", {}, {}, 1, withoutResult, {}},
		{"no result address", {_result, _a, _b}, {nullptr, &a, &b}, 1, withoutResult, {}},
		{"two outputs", {_result, _a, _b}, {&result, &a, &b}, 2, "Unexpected: Assertion outputCount == 1 failed. ", {}},
	};
	for (const NamedCase& c : cases)
	{
		_record = {};
		_record._inputCount = 2;
		result = 0;
		// Empty lists are passed as null pointers, so the "no arguments" row also shows that a
		// count of 0 keeps the arrays from being read.
		const ErrorMarker error =
			wrapper->Invoke(Int(c._names.size()), c._outputCount, c._names.empty() ? nullptr : c._names.data(), c._values.empty() ? nullptr : c._values.data());
		EXPECT_EQ(What(error), c._error) << c._name;
		EXPECT_EQ(_record._calls, c._inputs.empty() ? 0 : 1) << c._name;
		if (!c._inputs.empty())
		{
			EXPECT_EQ(_record._inputs, c._inputs) << c._name;
			EXPECT_EQ(_record._result, &result) << c._name;
			EXPECT_EQ(result, 42) << c._name;
		}
	}

	// A function whose output has no name says so.
	const Id* unnamed[] = {nullptr, _a, _b};
	WrapperFunctionInfo unnamedInfo = _info;
	unnamedInfo.names = unnamed;
	GenericFunctionInterface* anonymous = Wrap(unnamedInfo);
	EXPECT_EQ(What(anonymous->Invoke(0, 1, nullptr, nullptr)), "IllegalArgument: Function invoked without result value for nullptr.");
	ReleaseObjectRef(anonymous);
	ReleaseObjectRef(wrapper);
}

TEST_F(GenericFunctionTest, NamedCallsAllocateAnAddressArrayOnlyBeyondEightInputs)
{
	// Both lists begin with the output and hold ten inputs. Each case uses a prefix of them, so 8
	// inputs means the first nine entries.
	std::vector<const Id*> names{_result};
	std::vector<const DataType*> types{_int64};
	for (int i = 0; i < 10; ++i)
	{
		names.push_back(Intern(("input" + std::to_string(i)).c_str()));
		types.push_back(_int32);
	}
	Int result = 0;
	// Sized once at the start: the values list stores addresses of its elements, and growing the
	// vector later would leave them dangling.
	std::vector<Int32> inputs(10);
	std::vector<void*> values{&result};
	for (Int32& input : inputs)
		values.push_back(&input);

	// Eight inputs still need no allocation, ten need one.
	struct SizeCase
	{
		Int _inputCount;
		Int _allocations;
	} cases[] = {{0, 0}, {8, 0}, {10, 1}};
	for (const SizeCase& c : cases)
	{
		SCOPED_TRACE(c._inputCount);
		// The tuple is built over the same prefix as the count. The info lives until the end of
		// the loop body, after the wrapper's release.
		const WrapperFunctionInfo info{c._inputCount + 1, names.data(), types.data(), TupleOf(types.data(), c._inputCount + 1), &CountDestroy,
			&RecordInvoke};
		GenericFunctionInterface* wrapper = Wrap(info);
		_record = {};
		_record._inputCount = c._inputCount;
		// Read after the tuple and the wrapper are made, so only the allocations of the call
		// itself are counted.
		const Int allocations = _allocator.GetAllocationCount();
		const Int live = _allocator.GetLiveBlockCount();
		EXPECT_EQ(wrapper->Invoke(c._inputCount + 1, 1, names.data(), values.data()), nullptr);
		EXPECT_EQ(_allocator.GetAllocationCount() - allocations, c._allocations);
		EXPECT_EQ(_allocator.GetLiveBlockCount(), live) << "the array is freed after the call";
		EXPECT_EQ(_record._calls, 1);
		EXPECT_EQ(_record._inputArray == nullptr, c._inputCount == 0) << "no inputs: a null array";
		EXPECT_EQ(_record._inputs, std::vector<void*>(values.begin() + 1, values.begin() + 1 + c._inputCount));

		// With the array's allocation failing, the call must report it and leave the callable
		// alone, since there is no place for the input addresses.
		if (c._allocations)
		{
			_record._calls = 0;
			_allocator.FailNextAllocations(1);
			EXPECT_EQ(What(wrapper->Invoke(c._inputCount + 1, 1, names.data(), values.data())), "OutOfMemory");
			EXPECT_EQ(_record._calls, 0);
		}
		ReleaseObjectRef(wrapper);
	}
}

// First the normal end of a wrapper, then each way its creation can fail. In all of them the
// callable is destroyed once and its storage freed once.
TEST_F(GenericFunctionTest, AWrapperOwnsItsCallableAndDestroysItOnEveryFailure)
{
	const Int live = _allocator.GetLiveBlockCount();
	void* storage = NewStorage();
	GenericFunctionInterface* wrapper = Wrap(_info, storage);
	EXPECT_TRUE(_destroyed.empty());
	ReleaseObjectRef(wrapper);
	EXPECT_EQ(_destroyed, std::vector<void*>{storage});
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live) << "object and storage freed";

	// Each copy spoils one member and keeps the destroy callback, so the creation can still
	// destroy the callable it refuses.
	WrapperFunctionInfo noInputs = _info;
	noInputs.count = 0;
	WrapperFunctionInfo noNames = _info;
	noNames.names = nullptr;
	WrapperFunctionInfo noTypes = _info;
	noTypes.types = nullptr;
	WrapperFunctionInfo noValuesType = _info;
	noValuesType.valuesType = nullptr;
	WrapperFunctionInfo noInvoke = _info;
	noInvoke.invoke = nullptr;
	// Two members for a count of 3: the third value would have no place in the tuple.
	WrapperFunctionInfo shortTuple = _info;
	shortTuple.valuesType = TupleOf(_types, 2);
	struct FailureCase
	{
		const char* _name;
		const WrapperFunctionInfo* _info;
		std::string _error;
		// The class slot is emptied; the allocations that fail.
		Bool _missingClass;
		Int _failures;
	} cases[] = {
		{"count 0", &noInputs, "IllegalArgument: ", false, 0},
		{"no names", &noNames, "IllegalArgument: ", false, 0},
		{"no types", &noTypes, "IllegalArgument: ", false, 0},
		{"no values type", &noValuesType, "IllegalArgument: ", false, 0},
		{"no invoke", &noInvoke, "IllegalArgument: ", false, 0},
		{"a values type of fewer members", &shortTuple, "IllegalArgument: ", false, 0},
		{"a missing class", &_info, "Nullptr", true, 0},
		{"a failed creation", &_info, "OutOfMemory", false, 1},
	};
	for (const FailureCase& c : cases)
	{
		_destroyed.clear();
		storage = NewStorage();
		// Taken after the storage is allocated; the single free expected below is that storage.
		const Int frees = _allocator.GetFreeCount();
		// Saved by value for every row, so the slot can be restored the same way whether or not
		// the row emptied it.
		ClassImpl* const saved = ClassSlot(WRAPPER_CLASS_ID);
		if (c._missingClass)
			ClassSlot(WRAPPER_CLASS_ID) = nullptr;
		_allocator.FailNextAllocations(c._failures);
		const Result<void*> made = genericFunctionLibTable.CreateWrapperFunction(storage, c._info);
		// Ends the failures and restores the class before any expectation runs, so a failed row
		// can't disturb the next one.
		_allocator.StopFailing();
		ClassSlot(WRAPPER_CLASS_ID) = saved;
		EXPECT_EQ(What(made._error), c._error) << c._name;
		EXPECT_EQ(made._value, nullptr) << c._name;
		EXPECT_EQ(_destroyed, std::vector<void*>{storage}) << c._name << ": destroyed once";
		EXPECT_EQ(_allocator.GetFreeCount(), frees + 1) << c._name << ": the storage freed once";
	}

	// Without an info nothing can destroy the callable; its storage still goes.
	storage = NewStorage();
	// The null info is refused like a bad one, but the free count is all there is to check.
	const Int frees = _allocator.GetFreeCount();
	EXPECT_EQ(What(genericFunctionLibTable.CreateWrapperFunction(storage, nullptr)._error), "IllegalArgument: ");
	EXPECT_EQ(_allocator.GetFreeCount(), frees + 1);
}

// Objects can also be made from the class directly, without info or callable. Such a wrapper must
// answer queries as empty and refuse calls instead of reading through a missing info.
TEST_F(GenericFunctionTest, AWrapperMadeThroughItsClassAloneHasNoValues)
{
	const Result<void*> made = NewObjectOf(ClassSlot(WRAPPER_CLASS_ID));
	ASSERT_EQ(made._error, nullptr);
	auto* wrapper = static_cast<GenericFunctionInterface*>(made._value);
	EXPECT_EQ(wrapper->GetInputCount(), 0);
	EXPECT_TRUE(IsEmptyName(wrapper->GetInputName(0)));
	EXPECT_EQ(wrapper->FindInputIndex(_a), -1);
	EXPECT_TRUE(IsEmptyName(wrapper->GetOutputName(0)));
	EXPECT_EQ(wrapper->FindOutputIndex(_result), -1);
	EXPECT_EQ(wrapper->GetOutputType(0), nullptr);
	Result<GenericFunctionContext> context = wrapper->CreateContext();
	EXPECT_EQ(What(context._error), "IllegalArgument: ");
	// An all-null context has no info, and neither does this wrapper, so a plain comparison of the
	// two would not be enough to refuse it.
	const GenericFunctionContext empty{nullptr, nullptr, nullptr};
	EXPECT_EQ(What(wrapper->GetGenericInput(empty, 0, _int32)._error), "IllegalArgument: ");
	EXPECT_EQ(What(wrapper->Invoke(empty)), "IllegalArgument: ");
	Int result = 0;
	const Id* names[] = {_result};
	void* values[] = {&result};
	EXPECT_EQ(What(wrapper->Invoke(1, 1, names, values)), "IllegalArgument: ");
	ReleaseObjectRef(wrapper);
	// Without a callable there is nothing to destroy, so the release must not run the callback.
	EXPECT_TRUE(_destroyed.empty());
}

TEST_F(GenericFunctionTest, AConstantFunctionGivesItsValue)
{
	const Int32 five = 5;
	GenericFunctionInterface* constant = MakeConstant(_int32, &five);
	ASSERT_NE(constant, nullptr);
	// Gives access to the stored value itself; the test later empties it through this pointer.
	auto* data = static_cast<Data*>(genericFunctionLibTable.GetConstantFunctionData(constant));
	ASSERT_NE(data, nullptr);
	ASSERT_EQ(data->GetType(), _int32);
	const void* stored = data->GetTypedPtr(_int32);
	EXPECT_EQ(*static_cast<const Int32*>(stored), 5);

	// A constant needs no slots, so its context is empty. The free function is set all the same,
	// so callers can release any context in the same way.
	Result<GenericFunctionContext> context = constant->CreateContext();
	EXPECT_EQ(context._error, nullptr);
	EXPECT_EQ(context._value.info, nullptr);
	EXPECT_EQ(context._value.values, nullptr);
	ASSERT_NE(context._value.free, nullptr);
	const Int live = _allocator.GetLiveBlockCount();
	context._value.free(&context._value);
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live);

	const Result<void*> output = constant->GetGenericOutput(context._value, 7, _int32);
	EXPECT_EQ(output._error, nullptr);
	EXPECT_EQ(output._value, stored) << "context and index are not looked at";
	// Unlike a wrapper, a constant reports a wrong type as a null value without an error, so a
	// caller has to check the value too.
	const Result<void*> wrongType = constant->GetGenericOutput(context._value, 0, _float64);
	EXPECT_EQ(wrongType._error, nullptr);
	EXPECT_EQ(wrongType._value, nullptr);
	EXPECT_EQ(What(constant->GetGenericInput(context._value, 0, _int32)._error), "UnsupportedOperation: ");
	EXPECT_EQ(constant->Invoke(context._value), nullptr);

	Int32 target = 0;
	void* values[] = {&target};
	const Id* names[] = {_value};
	// A named call writes the value to the address given for the output.
	EXPECT_EQ(constant->Invoke(1, 1, names, values), nullptr);
	EXPECT_EQ(target, 5);

	target = 0;
	void* noTarget[] = {nullptr};
	const std::string withoutResult = "IllegalArgument: Function invoked without result value for value.";
	// The count of 0 decides here, although both arrays hold an entry.
	EXPECT_EQ(What(constant->Invoke(0, 1, names, values)), withoutResult);
	EXPECT_EQ(What(constant->Invoke(1, 1, names, noTarget)), withoutResult);
	EXPECT_EQ(What(constant->Invoke(1, 2, names, values)), "Unexpected: Assertion outputCount == 1 failed. ");
	EXPECT_EQ(target, 0) << "nothing written";

	// After the reset there is neither value nor type, so even a well-formed call must fail.
	data->Reset();
	EXPECT_EQ(What(constant->Invoke(1, 1, names, values)), "IllegalArgument: ");
	EXPECT_EQ(constant->GetOutputType(0), nullptr);
	ReleaseObjectRef(constant);
}

TEST_F(GenericFunctionTest, AConstantThatCannotBeMadeIsNullWithoutError)
{
	// A value of 24 bytes lives in a block of its own, so its copy can fail.
	const DataType* types[] = {_int64, _int64, _int64};
	// Created before the live blocks are counted, so blocks kept for the type do not show up as a
	// leak.
	const DataType* triple = TupleOf(types, 3);
	const Int value[3] = {1, 2, 3};
	const Int live = _allocator.GetLiveBlockCount();
	GenericFunctionInterface* constant = MakeConstant(triple, value);
	ASSERT_NE(constant, nullptr);
	EXPECT_EQ(constant->GetOutputType(0), triple);
	ReleaseObjectRef(constant);
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live) << "the value is destroyed with the function";

	// The number of successes picks the step that fails: with 0 the instance, with 1 the copy of
	// the value after the instance was made. With -1 the allocator is left alone and the missing
	// class is the cause.
	struct FailureCase
	{
		const char* _name;
		Int _successes;
		Bool _missingClass;
	} cases[] = {{"no instance", 0, false}, {"no copy", 1, false}, {"no class", -1, true}};
	for (const FailureCase& c : cases)
	{
		ClassImpl* const saved = ClassSlot(CONSTANT_CLASS_ID);
		if (c._missingClass)
			ClassSlot(CONSTANT_CLASS_ID) = nullptr;
		if (c._successes >= 0)
			_allocator.FailAllocationsAfter(c._successes);
		// Asked while the failures are already armed. It must not allocate, or the counts in the
		// table would hit other steps.
		EXPECT_EQ(genericFunctionLibTable.GetConstantFunctionClass() == nullptr, c._missingClass) << c._name;
		EXPECT_EQ(MakeConstant(triple, value), nullptr) << c._name;
		_allocator.StopFailing();
		ClassSlot(CONSTANT_CLASS_ID) = saved;
		// In the "no copy" row the instance already exists when the copy fails, so this also
		// checks that it is freed again.
		EXPECT_EQ(_allocator.GetLiveBlockCount(), live) << c._name;
	}
}

// A failed clone must leave the original usable and give no object, only an error and a debug
// message with the component's id.
TEST_F(GenericFunctionTest, CloningAnyOfTheComponentsIsNotImplemented)
{
	const Int32 five = 5;
	// Once the host's system interface is up, the lines go to its output slot
	// at the levels it asks for.
	InstallHostOutput(OUTPUT_DIAGNOSTIC | OUTPUT_WARNING | OUTPUT_CRITICAL);
	internal::ResetDebugOutput();
	const std::pair<const char*, void*> objects[] = {
		{DECORATOR_CLASS_ID, MakeDecorated()}, {CONSTANT_CLASS_ID, MakeConstant(_int32, &five)}, {WRAPPER_CLASS_ID, Wrap(_info)}};
	for (const auto& [id, object] : objects)
	{
		// Emptied for each object, so a message from the row before can't satisfy the search.
		_hostLines.clear();
		const CreatedObject copy = CloneObject(object);
		// The lines are joined because the message and the stop text may arrive in separate
		// pieces.
		std::string text;
		for (const std::string& line : _hostLines)
			text += line;
		EXPECT_EQ(copy._object, nullptr) << id;
		EXPECT_EQ(What(copy._error), "FunctionNotImplemented") << id;
		EXPECT_NE(text.find(std::string("Component ") + id + " has members, but CopyFrom is not implemented!"), std::string::npos) << text;
		EXPECT_NE(text.find("Stop"), std::string::npos) << text;
		ReleaseObjectRef(object);
	}
	// The callable is destroyed with the original wrapper; a second entry would mean that the
	// failed copy had shared it and destroyed it too.
	EXPECT_EQ(_destroyed.size(), 1u) << "the wrapper's callable, once";
}

} // namespace
} // namespace tarvo
