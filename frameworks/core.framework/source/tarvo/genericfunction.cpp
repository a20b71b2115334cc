// The core's front ends of the generic-function interfaces.
#include "tarvo/genericfunction.h"

#include "tarvo/errorlocation.h"
#include "tarvo/id.h"

namespace tarvo
{

// constinit guarantees initialisation before any dynamic initialiser runs, so static initialisers
// in other units can already use its address.
constinit const Id emptyFunctionName{};

namespace
{

// Callers below evaluate this as an argument, so it runs even when the method exists. Reason 3
// selects a shared error, so no error object is created each time.
ErrorMarker Missing()
{
	return PrivateGetNullReturnError(3);
}

} // namespace

// As in the other calls here, the argument after the slot is the answer when the object cannot
// supply the method. A count of 0 makes loops over the inputs end at once.
Int FunctionSignatureInterface::GetInputCount()
{
	return CallObjectFunction<CountMethod>(this, functionSignatureInterfaceDeclaration, GET_INPUT_COUNT, Int(0));
}

// Falls back to the address of an empty name rather than null, so the caller can dereference that
// answer.
const Id* FunctionSignatureInterface::GetInputName(Int index)
{
	return CallObjectFunction<NameMethod>(this, functionSignatureInterfaceDeclaration, GET_INPUT_NAME, &emptyFunctionName, index);
}

// -1 cannot be confused with a valid index, which 0 could.
Int FunctionSignatureInterface::FindInputIndex(const Id* name)
{
	return CallObjectFunction<FindMethod>(this, functionSignatureInterfaceDeclaration, FIND_INPUT_INDEX, Int(-1), name);
}

const DataType* FunctionSignatureInterface::GetInputType(Int index)
{
	return CallObjectFunction<TypeMethod>(this, functionSignatureInterfaceDeclaration, GET_INPUT_TYPE, static_cast<const DataType*>(nullptr), index);
}

Int FunctionSignatureInterface::GetOutputCount()
{
	return CallObjectFunction<CountMethod>(this, functionSignatureInterfaceDeclaration, GET_OUTPUT_COUNT, Int(0));
}

const Id* FunctionSignatureInterface::GetOutputName(Int index)
{
	return CallObjectFunction<NameMethod>(this, functionSignatureInterfaceDeclaration, GET_OUTPUT_NAME, &emptyFunctionName, index);
}

Int FunctionSignatureInterface::FindOutputIndex(const Id* name)
{
	return CallObjectFunction<FindMethod>(this, functionSignatureInterfaceDeclaration, FIND_OUTPUT_INDEX, Int(-1), name);
}

const DataType* FunctionSignatureInterface::GetOutputType(Int index)
{
	return CallObjectFunction<TypeMethod>(this, functionSignatureInterfaceDeclaration, GET_OUTPUT_TYPE, static_cast<const DataType*>(nullptr), index);
}

// The fallback pairs the error with an empty context; test the error before using the context.
Result<GenericFunctionContext> GenericFunctionInterface::CreateContext()
{
	return CallObjectFunction<CreateContextMethod>(this, genericFunctionInterfaceDeclaration, CREATE_CONTEXT,
		Result<GenericFunctionContext>{Missing(), {}});
}

// The context goes first among the method's own arguments, because the values belong to it and not
// to the function object.
Result<void*> GenericFunctionInterface::GetGenericInput(const GenericFunctionContext& context, Int index, const DataType* type)
{
	return CallObjectFunction<GetGenericValueMethod>(this, genericFunctionInterfaceDeclaration, GET_GENERIC_INPUT, Result<void*>{Missing(), nullptr},
		context, index, type);
}

Result<void*> GenericFunctionInterface::GetGenericOutput(const GenericFunctionContext& context, Int index, const DataType* type)
{
	return CallObjectFunction<GetGenericValueMethod>(this, genericFunctionInterfaceDeclaration, GET_GENERIC_OUTPUT, Result<void*>{Missing(), nullptr},
		context, index, type);
}

// Runs with the inputs and outputs reached through the context, so that has to come from
// CreateContext first.
ErrorMarker GenericFunctionInterface::Invoke(const GenericFunctionContext& context)
{
	return CallObjectFunction<InvokeContextMethod>(this, genericFunctionInterfaceDeclaration, INVOKE_CONTEXT, Missing(), context);
}

// Needs no context: names and values are passed as parallel arrays, with separate counts for
// arguments and outputs.
ErrorMarker GenericFunctionInterface::Invoke(Int argumentCount, Int outputCount, const Id* const* names, void* const* values)
{
	return CallObjectFunction<InvokeNamedMethod>(this, genericFunctionInterfaceDeclaration, INVOKE_NAMED, Missing(), argumentCount, outputCount,
		names, values);
}

} // namespace tarvo
