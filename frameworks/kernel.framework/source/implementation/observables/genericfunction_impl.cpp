// Generic functions ("tarvo.GenericFunctionLib#1"): the signature decorator
// that classes mix in, constant functions and wrapped callables of module
// code, called through a context of value slots or with named arguments.
#include "implementation/observables/genericfunction_impl.h"

#include <cstdio>
#include <new>
#include <utility>

#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/staticimplementation.h"
#include "implementation/datatypes/interfacetype.h"
#include "implementation/usedentities.h"
#include "tarvo/classdefinition.h"
#include "tarvo/datatypelib.h"
#include "tarvo/declaration.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/id.h"
#include "tarvo/system.h"

// Implements three function components as free functions over raw component data, gathered in
// method tables that the initialiser near the end binds to their components. The decorator passes
// each signature query to another object, the constant answers from a stored value, and the
// wrapper answers from a description and calls a stored callable. A context call goes in steps:
// create the context, write the inputs through their slots, invoke, read the output slot, free. A
// named call skips the slots and hands the caller's own addresses over. Module code reaches all
// this through the library table filled at the end.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr const char* DECORATOR_ID = "net.tarvo.functions.FunctionSignatureDecorator";
constexpr const char* CONSTANT_ID = "net.tarvo.functions.ConstantFunction";
constexpr const char* WRAPPER_ID = "net.tarvo.functions.WrapperFunction";
// With 8 inputs a named call keeps its addresses on the stack; a ninth moves all of them to a heap
// block.
constexpr Int INLINE_INPUTS = 8;

constinit InternedId valueName{};
constinit InternedIdRegistration valueNameRegistration{};

// Falls back to the empty name as long as the interned id has no entry, so the result can be
// dereferenced at any time.
const Id* ValueName()
{
	return valueName._entry ? static_cast<const Id*>(valueName._entry) : &emptyFunctionName;
}

ErrorMarker IllegalArgument(const SourceLocation* location, const char* message = nullptr)
{
	return kernelErrors._create(KERNELERROR::ILLEGAL_ARGUMENT, location, message);
}

ErrorMarker OutputCountNotOne(const SourceLocation* location)
{
	return kernelErrors._create(KERNELERROR::UNEXPECTED, location, "Assertion outputCount == 1 failed. ");
}

ErrorMarker WithoutResult(const SourceLocation* location, const Id* outputName)
{
	// The name's text need not end with a zero byte.
	char text[256];
	// The precision bounds the read to the name's length, and snprintf cuts the copy at 255
	// characters plus the zero byte. An empty name is printed from a literal, so its own text
	// pointer is not used.
	if (outputName)
		snprintf(text, sizeof(text), "%.*s", int(outputName->GetLength()), outputName->IsEmpty() ? "" : outputName->GetCString());
	// The buffer is filled only when there is a name; otherwise null goes in its place, as the
	// buffer's content would be indeterminate.
	return MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, location, "Function invoked without result value for @.",
		{outputName ? text : nullptr});
}

template <typename DATA>
DATA* DataOf(void* data)
{
	return static_cast<DATA*>(data);
}

// FunctionSignatureDecorator: every query goes to the delegate.

void ConstructDecorator(void* data)
{
	new (data) FunctionSignatureDecoratorData();
}

// The field is cleared before the reference goes, so a query that arrives while the delegate is
// being released finds none and gets the neutral answer.
void DestructDecorator(void* data)
{
	if (void* signature = std::exchange(DataOf<FunctionSignatureDecoratorData>(data)->_signature, nullptr))
		ReleaseObjectRef(signature);
}

// Borrowed: no reference is added. The cast from void* adjusts nothing, so the field must hold
// exactly a FunctionSignatureInterface pointer.
FunctionSignatureInterface* DelegateOf(void* data)
{
	return static_cast<FunctionSignatureInterface*>(DataOf<FunctionSignatureDecoratorData>(data)->_signature);
}

// Left undefined, so that only pointers to member functions of FunctionSignatureInterface compile.
// The specialisation below reads the result and argument types from the pointer, which gives Call
// the same parameters as the query, preceded by the component data.
template <auto QUERY>
struct Delegated;

// A query answered by the delegate; without one, by NEUTRAL.
template <typename RESULT, typename... ARGS, RESULT (FunctionSignatureInterface::*QUERY)(ARGS...)>
struct Delegated<QUERY>
{
	// NEUTRAL is typed by the query's result, so each table entry states its own answer: 0 for a
	// count, -1 for an index search, the empty name for a name and null for a type.
	template <RESULT NEUTRAL>
	static RESULT Call(void* data, ARGS... args)
	{
		FunctionSignatureInterface* signature = DelegateOf(data);
		return signature ? (signature->*QUERY)(args...) : NEUTRAL;
	}
};

// ConstantFunction: no inputs, one output named "value".

void ConstructConstant(void* data)
{
	new (data) ConstantFunctionData();
}

// Ends the stored value in place; the memory belongs to the object around it and is not freed
// here.
void DestructConstant(void* data)
{
	DataOf<ConstantFunctionData>(data)->~ConstantFunctionData();
}

Int NoInputs(void*)
{
	return 0;
}

// Shared with the wrapper's table. A wrapper without its info therefore still reports one output,
// with the empty name and a null type.
Int OneOutput(void*)
{
	return 1;
}

const Id* NoName(void*, Int)
{
	return &emptyFunctionName;
}

Int NotFound(void*, const Id*)
{
	return -1;
}

const DataType* NoType(void*, Int)
{
	return nullptr;
}

const Id* ConstantOutputName(void*, Int)
{
	return ValueName();
}

// Names are compared by address, which works for interned ids only: equal text at another address
// is not found. The test for null keeps a null name from matching an entry that is still null.
Int ConstantFindOutput(void*, const Id* name)
{
	return name && name == valueName._entry ? 0 : -1;
}

const DataType* ConstantOutputType(void* data, Int)
{
	return DataOf<ConstantFunctionData>(data)->_constant.GetType();
}

void FreeNothing(GenericFunctionContext*) {}

// There are no slots to hold, but the context still carries a free function, so it can be ended in
// the same way as a wrapper's context.
Result<GenericFunctionContext> ConstantCreateContext(void*)
{
	return {nullptr, {nullptr, nullptr, &FreeNothing}};
}

Result<void*> ConstantInput(void*, const GenericFunctionContext&, Int, const DataType*)
{
	return {kernelErrors._create(KERNELERROR::UNSUPPORTED_OPERATION, TARVO_SOURCE_LOCATION, nullptr), nullptr};
}

// Takes the address from the stored constant itself, not from the context. The output can thus be
// read before any invoke, which is why invoking a context has nothing to do. Index and context are
// not looked at.
Result<void*> ConstantOutput(void* data, const GenericFunctionContext&, Int, const DataType* type)
{
	return {nullptr, DataOf<ConstantFunctionData>(data)->_constant.GetTypedPtr(type)};
}

ErrorMarker ConstantInvokeContext(void*, const GenericFunctionContext&)
{
	return nullptr;
}

// Only values[0], the target, is used: names are not compared and further arguments are ignored.
// The checks run from the output count to the target and then to the constant's type, so the first
// one that fails decides the error.
ErrorMarker ConstantInvokeNamed(void* data, Int argumentCount, Int outputCount, const Id* const*, void* const* values)
{
	if (outputCount != 1)
		return OutputCountNotOne(TARVO_SOURCE_LOCATION);
	// Without a target there is nothing to write to.
	if (argumentCount < 1 || !values || !values[0])
		return WithoutResult(TARVO_SOURCE_LOCATION, ValueName());
	const Data& constant = DataOf<ConstantFunctionData>(data)->_constant;
	const DataType* type = constant.GetType();
	// A function whose constant was never set has no type and so nothing that could be copied.
	if (!type)
		return IllegalArgument(TARVO_SOURCE_LOCATION);
	// The call carries no type for its target, so a mismatch cannot be noticed here: values[0]
	// must be the address of a value of the constant's type.
	return type->_operations.CopyFrom(type, values[0], constant.GetTypedPtr(type), 1);
}

// WrapperFunction: a callable of module code and its description.

void ConstructWrapper(void* data)
{
	new (data) WrapperFunctionData();
}

// Destroys the callable and frees its storage.
void DiscardCallable(void* callable, const WrapperFunctionInfo* info)
{
	if (!callable)
		return;
	if (info && info->destroy)
		info->destroy(callable);
	systemMethodTable.Free(callable);
}

// The callable is taken out of the field first, so the data no longer points to it while its
// destructor runs. The info is not owned and stays.
void DestructWrapper(void* data)
{
	WrapperFunctionData* self = DataOf<WrapperFunctionData>(data);
	DiscardCallable(std::exchange(self->_callable, nullptr), self->_info);
}

// The number of values of a call; 0 for a wrapper made without its info.
Int ValueCount(void* data)
{
	const WrapperFunctionInfo* info = DataOf<WrapperFunctionData>(data)->_info;
	return info ? info->count : 0;
}

// Whether index is one of the inputs; the names and types hold no more.
Bool IsInput(void* data, Int index)
{
	return index >= 0 && index < ValueCount(data) - 1;
}

Int WrapperInputCount(void* data)
{
	const Int count = ValueCount(data);
	return count > 0 ? count - 1 : 0;
}

const Id* WrapperInputName(void* data, Int index)
{
	return IsInput(data, index) ? DataOf<WrapperFunctionData>(data)->_info->names[index + 1] : &emptyFunctionName;
}

// Starts at 1 to pass over the output and returns the position less one, so a match at names[2] is
// input 1. Names are compared by address. Without info the count is 0 and the loop never touches
// _info.
Int WrapperFindInput(void* data, const Id* name)
{
	const Int count = ValueCount(data);
	for (Int i = 1; i < count; ++i)
		if (DataOf<WrapperFunctionData>(data)->_info->names[i] == name)
			return i - 1;
	return -1;
}

const DataType* WrapperInputType(void* data, Int index)
{
	return IsInput(data, index) ? DataOf<WrapperFunctionData>(data)->_info->types[index + 1] : nullptr;
}

// The index is ignored, as there is a single output; any index gives its name.
const Id* WrapperOutputName(void* data, Int)
{
	return ValueCount(data) > 0 ? DataOf<WrapperFunctionData>(data)->_info->names[0] : &emptyFunctionName;
}

Int WrapperFindOutput(void* data, const Id* name)
{
	return ValueCount(data) > 0 && DataOf<WrapperFunctionData>(data)->_info->names[0] == name ? 0 : -1;
}

const DataType* WrapperOutputType(void* data, Int)
{
	return ValueCount(data) > 0 ? DataOf<WrapperFunctionData>(data)->_info->types[0] : nullptr;
}

// The slots and the tuple they point into share one block: first count pointers, then the tuple.
// With a count of 3 and pointers of 8 bytes the tuple starts at byte 24.
void* TupleOf(void** values, const WrapperFunctionInfo* info)
{
	return values + info->count;
}

// Needs only the context, not the wrapper, but reads the info, which must therefore still exist.
// The tuple is destructed before its block is freed, and the cleared pointer makes a second call
// do nothing.
void FreeWrapperContext(GenericFunctionContext* context)
{
	if (!context->values)
		return;
	const DataType* type = context->info->valuesType;
	type->_operations.Destruct(type, TupleOf(context->values, context->info), 1);
	systemMethodTable.Free(std::exchange(context->values, nullptr));
}

Result<GenericFunctionContext> WrapperCreateContext(void* data)
{
	const WrapperFunctionInfo* info = DataOf<WrapperFunctionData>(data)->_info;
	if (!info)
		return {IllegalArgument(TARVO_SOURCE_LOCATION), {}};
	const DataType* type = info->valuesType;
	// One allocation serves pointers and values, so a single free ends both and there is only one
	// failure to handle.
	auto** values = static_cast<void**>(systemMethodTable.Alloc(info->count * Int(sizeof(void*)) + type->_size, TARVO_SOURCE_LOCATION));
	if (!values)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), {}};
	auto* tuple = static_cast<char*>(TupleOf(values, info));
	type->_operations.Construct(type, tuple, 1);
	const MemberOffsets offsets = dataTypeLibTable.GetMemberOffsets(type);
	// Each slot points at its member of the tuple, so value i is reached without knowing the
	// layout. The offsets suffice for the loop because IsCallable accepted the info only with a
	// tuple of exactly count members.
	for (Int i = 0; i < info->count; ++i)
		values[i] = tuple + offsets._offsets[i];
	return {nullptr, {info, values, &FreeWrapperContext}};
}

// Only a context this function made holds its slots.
Bool HoldsSlots(void* data, const GenericFunctionContext& context)
{
	const WrapperFunctionInfo* info = DataOf<WrapperFunctionData>(data)->_info;
	return info && context.info == info && context.values;
}

Result<void*> WrapperInput(void* data, const GenericFunctionContext& context, Int index, const DataType* type)
{
	if (!HoldsSlots(data, context))
		return {IllegalArgument(TARVO_SOURCE_LOCATION), nullptr};
	const WrapperFunctionInfo* info = context.info;
	// The unsigned comparison covers both ends: -1 becomes a huge number and fails like an index
	// that is too large. With a count of 3, indices 0 and 1 pass; with a count of 1 none does.
	if (UInt(index) >= UInt(info->count - 1))
		return {IllegalArgument(TARVO_SOURCE_LOCATION, "Illegal argument: Condition UInt(index) < UInt(_info->count - 1) not fulfilled. "), nullptr};
	// Types are compared by address and nothing is converted, because the caller will access the
	// slot's memory directly as this type.
	if (type != info->types[index + 1])
		return {IllegalArgument(TARVO_SOURCE_LOCATION), nullptr};
	return {nullptr, context.values[index + 1]};
}

// The slot holds the value the tuple was constructed with until an invoke writes the result into
// it.
Result<void*> WrapperOutput(void* data, const GenericFunctionContext& context, Int index, const DataType* type)
{
	if (!HoldsSlots(data, context))
		return {IllegalArgument(TARVO_SOURCE_LOCATION), nullptr};
	if (index != 0)
		return {IllegalArgument(TARVO_SOURCE_LOCATION, "Illegal argument: Condition index == 0 not fulfilled. "), nullptr};
	if (type != context.info->types[0])
		return {IllegalArgument(TARVO_SOURCE_LOCATION), nullptr};
	return {nullptr, context.values[0]};
}

// Both callers have checked that the info is there. Without inputs the callable gets null: in a
// context of count 1, the position after the output slot is already the start of the tuple and
// holds no address.
ErrorMarker CallCallable(WrapperFunctionData* self, void* result, void* const* inputs)
{
	return self->_info->invoke(self->_callable, result, self->_info->count > 1 ? inputs : nullptr);
}

// The callable writes its result straight into slot 0 and reads the inputs from the slots after
// it, so the inputs must be filled before this call.
ErrorMarker WrapperInvokeContext(void* data, const GenericFunctionContext& context)
{
	if (!HoldsSlots(data, context))
		return IllegalArgument(TARVO_SOURCE_LOCATION);
	return CallCallable(DataOf<WrapperFunctionData>(data), context.values[0], context.values + 1);
}

// The input addresses of one named call: inside the call up to
// INLINE_INPUTS, else in a block of their own.
class InputAddresses
{
public:
	// A copy would point into the other object's inline array, or free the same block a second
	// time.
	InputAddresses(const InputAddresses&) = delete;
	InputAddresses& operator=(const InputAddresses&) = delete;
	explicit InputAddresses(Int count) : _addresses(_inline)
	{
		// Both kinds of storage start zeroed, which the search for missing inputs relies on: an
		// address still null means that the input was not given.
		if (count > INLINE_INPUTS)
			_addresses = static_cast<void**>(systemMethodTable.AllocClear(count * Int(sizeof(void*)), TARVO_SOURCE_LOCATION));
	}
	~InputAddresses()
	{
		// The pointer itself tells who owns the storage: anything but the inline array came from
		// the allocator.
		if (_addresses != _inline)
			systemMethodTable.Free(_addresses);
	}

	// Null when the block could not be allocated; the caller has to test this before it writes.
	void** Get() const { return _addresses; }

private:
	void* _inline[INLINE_INPUTS] = {};
	void** _addresses;
};

// Argument 0 must be the output, by position and by name; the inputs may follow in any order,
// since they are matched by name. The values come without types, so each address must point to a
// value of the type the info lists for that name.
ErrorMarker WrapperInvokeNamed(void* data, Int argumentCount, Int outputCount, const Id* const* names, void* const* values)
{
	if (outputCount != 1)
		return OutputCountNotOne(TARVO_SOURCE_LOCATION);
	WrapperFunctionData* self = DataOf<WrapperFunctionData>(data);
	const WrapperFunctionInfo* info = self->_info;
	if (!info)
		return IllegalArgument(TARVO_SOURCE_LOCATION);
	// No argument 0 to read: the call has no result.
	if (argumentCount < 1 || !names || !values)
		return WithoutResult(TARVO_SOURCE_LOCATION, info->names[0]);
	if (names[0] != info->names[0])
		return IllegalArgument(TARVO_SOURCE_LOCATION);
	if (!values[0])
		return WithoutResult(TARVO_SOURCE_LOCATION, info->names[0]);
	const Int inputCount = info->count - 1;
	const InputAddresses inputs(inputCount);
	if (!inputs.Get())
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	// Sorts the arguments into the info's order. If the info lists r, a, b and the call gives r,
	// b, a, then values[1] goes to position 1 and values[2] to position 0. A name the info does
	// not list matches nothing and is skipped.
	for (Int a = 1; a < argumentCount; ++a)
		for (Int j = 1; j <= inputCount; ++j)
			if (names[a] == info->names[j])
			{
				// A repeated name overwrites the earlier address, so the last one counts.
				inputs.Get()[j - 1] = values[a];
				break;
			}
	// Counted at the end: an input named twice, or with a null address, is
	// there once or not at all.
	for (Int j = 0; j < inputCount; ++j)
		if (!inputs.Get()[j])
			return IllegalArgument(TARVO_SOURCE_LOCATION, "Missing parameters in function call.");
	return CallCallable(self, values[0], inputs.Get());
}

// The entries carry no names, so their position decides which query they answer. The three
// signature tables keep one order: count, name, search and type, first for inputs and then for
// outputs. A new entry has to go to the same place in each.
const MethodSlot decoratorSignatureMethods[] = {AsMethodSlot(&Delegated<&FunctionSignatureInterface::GetInputCount>::Call<0>),
	AsMethodSlot(&Delegated<&FunctionSignatureInterface::GetInputName>::Call<&emptyFunctionName>),
	AsMethodSlot(&Delegated<&FunctionSignatureInterface::FindInputIndex>::Call<-1>),
	AsMethodSlot(&Delegated<&FunctionSignatureInterface::GetInputType>::Call<nullptr>),
	AsMethodSlot(&Delegated<&FunctionSignatureInterface::GetOutputCount>::Call<0>),
	AsMethodSlot(&Delegated<&FunctionSignatureInterface::GetOutputName>::Call<&emptyFunctionName>),
	AsMethodSlot(&Delegated<&FunctionSignatureInterface::FindOutputIndex>::Call<-1>),
	AsMethodSlot(&Delegated<&FunctionSignatureInterface::GetOutputType>::Call<nullptr>)};
const MethodSlot constantSignatureMethods[] = {AsMethodSlot(&NoInputs), AsMethodSlot(&NoName), AsMethodSlot(&NotFound), AsMethodSlot(&NoType),
	AsMethodSlot(&OneOutput), AsMethodSlot(&ConstantOutputName), AsMethodSlot(&ConstantFindOutput), AsMethodSlot(&ConstantOutputType)};
const MethodSlot constantFunctionMethods[] = {AsMethodSlot(&ConstantCreateContext), AsMethodSlot(&ConstantInput), AsMethodSlot(&ConstantOutput),
	AsMethodSlot(&ConstantInvokeContext), AsMethodSlot(&ConstantInvokeNamed)};
const MethodSlot wrapperSignatureMethods[] = {AsMethodSlot(&WrapperInputCount), AsMethodSlot(&WrapperInputName), AsMethodSlot(&WrapperFindInput),
	AsMethodSlot(&WrapperInputType), AsMethodSlot(&OneOutput), AsMethodSlot(&WrapperOutputName), AsMethodSlot(&WrapperFindOutput),
	AsMethodSlot(&WrapperOutputType)};
const MethodSlot wrapperFunctionMethods[] = {AsMethodSlot(&WrapperCreateContext), AsMethodSlot(&WrapperInput), AsMethodSlot(&WrapperOutput),
	AsMethodSlot(&WrapperInvokeContext), AsMethodSlot(&WrapperInvokeNamed)};

// The numbers in these blocks repeat the lengths of the method tables by hand and must change
// together with them.
const ComponentMethods decoratorBlocks[] = {{&functionSignatureInterfaceDeclaration, decoratorSignatureMethods, 8}};
const ComponentMethods constantBlocks[] = {
	{&functionSignatureInterfaceDeclaration, constantSignatureMethods, 8},
	{&genericFunctionInterfaceDeclaration, constantFunctionMethods, 5},
};
const ComponentMethods wrapperBlocks[] = {
	{&functionSignatureInterfaceDeclaration, wrapperSignatureMethods, 8},
	{&genericFunctionInterfaceDeclaration, wrapperFunctionMethods, 5},
};

const ObjectInterfaceDeclaration* const signatureInterfaces[] = {&functionSignatureInterfaceDeclaration};
const ObjectInterfaceDeclaration* const functionInterfaces[] = {&genericFunctionInterfaceDeclaration};

constinit ObjectDeclaration constantClassDeclaration{};
constinit ObjectDeclaration wrapperClassDeclaration{};

ClassImpl* GetConstantFunctionClass()
{
	return static_cast<ClassImpl*>(constantClassDeclaration.GetObject());
}

} // namespace

// Defined outside the unnamed namespaces because the header declares them extern. Their addresses
// also serve as the keys by which component data is found in an object.
ComponentDefinition functionSignatureDecoratorComponent{};
ComponentDefinition constantFunctionComponent{};
ComponentDefinition wrapperFunctionComponent{};

namespace
{

// The library's operations.

const ComponentDescriptor* GetFunctionSignatureDecorator()
{
	return &functionSignatureDecoratorComponent;
}

// Returns the address of the field, not the delegate, so the caller can set it. Whatever is stored
// there must be a strong reference, as DestructDecorator releases it. Null means that the object
// does not contain the decorator.
void* GetFunctionSignatureDecoratorData(const void* object)
{
	auto* data = TryFindComponentData<FunctionSignatureDecoratorData>(object, &functionSignatureDecoratorComponent);
	return data ? &data->_signature : nullptr;
}

void* GetConstantFunctionData(const void* object)
{
	auto* data = TryFindComponentData<ConstantFunctionData>(object, &constantFunctionComponent);
	return data ? &data->_constant : nullptr;
}

// Each failure ends in null without a reason. On success the reference from the creation passes to
// the caller.
void* CreateConstantFunction(const ConstDataPtr& value)
{
	ClassImpl* cls = GetConstantFunctionClass();
	if (!cls)
		return nullptr;
	const Result<void*> created = NewObjectOf(cls);
	if (created._error)
		return nullptr;
	auto* data = TryFindComponentData<ConstantFunctionData>(created._value, &constantFunctionComponent);
	// A true result is an error: the new object has no other holder yet, so releasing it here is
	// what ends it.
	if (data->_constant.Set(value._type, value._value))
	{
		ReleaseObjectRef(created._value);
		return nullptr;
	}
	return created._value;
}

// An info the wrapper can call: values laid out by a tuple of count members.
Bool IsCallable(const WrapperFunctionInfo* info)
{
	return info && info->count >= 1 && info->names && info->types && info->valuesType && info->invoke &&
		   dataTypeLibTable.GetMemberOffsets(info->valuesType)._count == info->count;
}

// Takes over the callable whatever the outcome: on failure it is destroyed and freed here, so the
// caller must not touch it again. The description is kept by address, not copied, and has to
// outlive the wrapper and its contexts.
Result<void*> CreateWrapperFunction(void* callable, const void* description)
{
	const auto* info = static_cast<const WrapperFunctionInfo*>(description);
	if (!IsCallable(info))
	{
		DiscardCallable(callable, info);
		return {IllegalArgument(TARVO_SOURCE_LOCATION), nullptr};
	}
	const Result<void*> created = NewObjectOf(static_cast<ClassImpl*>(wrapperClassDeclaration.GetObject()));
	if (created._error)
	{
		DiscardCallable(callable, info);
		return created;
	}
	auto* data = TryFindComponentData<WrapperFunctionData>(created._value, &wrapperFunctionComponent);
	// Ownership moves only after the last point of failure, so the callable is ended either by
	// DiscardCallable above or by the wrapper's destructor, not by both.
	data->_callable = callable;
	data->_info = info;
	return created;
}

constinit StaticImplementation<GenericFunctionLibTable, 6> genericFunctionLibImpl{};
DataType interfaceType{Id("uninitialized")};

// The decorator is only mixed into other classes: the class its entry
// builds is finalised empty and gives no class.
ObjectStart StartDecoratorDefinition(ObjectDefinition* definition)
{
	ClassImpl* empty = classInterfaceTable.Alloc(definition->_id, 0);
	if (!empty)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), {}};
	// Holds the class while it is finalised; the release below follows on success and on failure
	// alike, and the result carries only the error.
	AddReference(empty);
	const ErrorMarker error = classInterfaceTable.FinalizeWithoutComponents(empty);
	ReleaseClassRef(empty);
	return {error, {}};
}

constinit ObjectDefinition decoratorDefinition{};
ClassDefinition constantClassDefinition{};
ClassDefinition wrapperClassDefinition{};

constexpr UsedEntity LIBRARY_INTERFACE[] = {
	{true, "tarvo.GenericFunctionLib#1", "tarvo/genericfunction"},
};

constinit CommonEntityReferences commonReferences{};
constinit EntityReference libraryReference[std::size(LIBRARY_INTERFACE)]{};
// Named by the unit's headers; resolved only where they are used.
constinit EntityReference unlinkedArrayReferences[std::size(ARRAY_FACTORY)]{};
constinit EntityReference unlinkedHeaderReferences[std::size(THREAD_AND_SERIALIZE_DECLARATIONS)]{};

// The initialiser of this constant does the registration when the unit's static objects are set
// up. It has to stay below the definitions it uses: objects of one unit are initialised in the
// order they are written, and those with constructors would otherwise not exist yet.
const bool registered = [] {
	ReferenceCommonEntities(commonReferences, &PRIVATE_TARVO_UNIT);
	ReferenceUsedEntities(libraryReference, LIBRARY_INTERFACE, &PRIVATE_TARVO_UNIT);
	ReferenceUsedEntities(unlinkedArrayReferences, ARRAY_FACTORY, &PRIVATE_TARVO_UNIT, true);
	ReferenceUsedEntities(unlinkedHeaderReferences, THREAD_AND_SERIALIZE_DECLARATIONS, &PRIVATE_TARVO_UNIT, true);

	DefineKernelComponent(functionSignatureDecoratorComponent, DECORATOR_ID, &PRIVATE_TARVO_UNIT,
		{&ConstructDecorator, &DestructDecorator, nullptr, nullptr, &CopyNotImplemented<&functionSignatureDecoratorComponent>},
		Int(sizeof(FunctionSignatureDecoratorData)), Int(alignof(FunctionSignatureDecoratorData)), signatureInterfaces, decoratorBlocks);
	// Replaces the start function, so that this id runs StartDecoratorDefinition instead of
	// building a class from the component as the two DefineClass calls below do.
	decoratorDefinition._start = &StartDecoratorDefinition;
	DefineEntity(&decoratorDefinition, EntityBase::KIND::OBJECT, Id(DECORATOR_ID), &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH, 0);

	RegisterInternedId(&valueNameRegistration, &valueName, "value", &kernelModule);

	DefineKernelComponent(constantFunctionComponent, CONSTANT_ID, &PRIVATE_TARVO_UNIT,
		{&ConstructConstant, &DestructConstant, nullptr, nullptr, &CopyNotImplemented<&constantFunctionComponent>},
		Int(sizeof(ConstantFunctionData)), Int(alignof(ConstantFunctionData)), functionInterfaces, constantBlocks, 2);
	DefineClass(constantClassDefinition, CONSTANT_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &constantFunctionComponent, nullptr);
	// Bound by the same id as the class definition above; GetConstantFunctionClass reads the class
	// through this declaration.
	RegisterModuleDeclarationByName(&constantClassDeclaration, EntityBase::KIND::OBJECT, CONSTANT_ID, &PRIVATE_TARVO_UNIT, 0);

	DefineKernelComponent(wrapperFunctionComponent, WRAPPER_ID, &PRIVATE_TARVO_UNIT,
		{&ConstructWrapper, &DestructWrapper, nullptr, nullptr, &CopyNotImplemented<&wrapperFunctionComponent>},
		Int(sizeof(WrapperFunctionData)), Int(alignof(WrapperFunctionData)), functionInterfaces, wrapperBlocks, 2);
	DefineClass(wrapperClassDefinition, WRAPPER_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &wrapperFunctionComponent, nullptr);
	RegisterModuleDeclarationByName(&wrapperClassDeclaration, EntityBase::KIND::OBJECT, WRAPPER_ID, &PRIVATE_TARVO_UNIT, 0);

	// All six slots are set before the table is handed over, so no user of the library can meet an
	// empty one.
	GenericFunctionLibTable& t = genericFunctionLibImpl._slots;
	t.GetFunctionSignatureDecorator = &GetFunctionSignatureDecorator;
	t.GetFunctionSignatureDecoratorData = &GetFunctionSignatureDecoratorData;
	t.GetConstantFunctionClass = &GetConstantFunctionClass;
	t.CreateConstantFunction = &CreateConstantFunction;
	t.GetConstantFunctionData = &GetConstantFunctionData;
	t.CreateWrapperFunction = &CreateWrapperFunction;
	DefineStaticImplementation(genericFunctionLibImpl,
		{"tarvo.GenericFunctionLib#1", "tarvo.GenericFunctionLib", "GenericFunctionLibImpl", 0, &BuildPlainInterfaceType, &interfaceType, nullptr,
			nullptr},
		genericFunctionLibMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

} // namespace

} // namespace tarvo
