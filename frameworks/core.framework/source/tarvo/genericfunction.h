// Functions known only at run time: they describe their named, typed inputs
// and their one named, typed output ("tarvo.FunctionSignatureInterface#1")
// and are called through a context of typed value slots or with arrays of
// argument names and value addresses ("tarvo.GenericFunctionInterface#1").
// "tarvo.GenericFunctionLib#1" (tarvo/coreclienttables.h) makes them.
#pragma once

#include <cstddef>

#include "tarvo/coreclienttables.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/objectbase.h"

namespace tarvo
{

class Id;
struct DataType;

// What module code tells about a callable it wraps; the kernel only reads
// it and never frees it. Entry 0 of names and types is the output, entries
// 1 to count - 1 are the inputs; valuesType is a tuple of the count values.
struct WrapperFunctionInfo
{
	using DestroyFunction = void (*)(void* callable);
	// Writes the result to `result`; `inputs` holds count - 1 input
	// addresses, null when there are none.
	using InvokeFunction = ErrorMarker (*)(void* callable, void* result, void* const* inputs);

	Int count;
	const Id* const* names;
	const DataType* const* types;
	const DataType* valuesType;
	DestroyFunction destroy;
	InvokeFunction invoke;
};

static_assert(offsetof(WrapperFunctionInfo, count) == 0);
static_assert(offsetof(WrapperFunctionInfo, names) == 8);
static_assert(offsetof(WrapperFunctionInfo, types) == 16);
static_assert(offsetof(WrapperFunctionInfo, valuesType) == 24);
static_assert(offsetof(WrapperFunctionInfo, destroy) == 32);
static_assert(offsetof(WrapperFunctionInfo, invoke) == 40);
static_assert(sizeof(WrapperFunctionInfo) == 48);

// The values of one call. values: one slot address per value (slot 0 the
// output), then the values themselves; its user calls free(&context) once.
struct GenericFunctionContext
{
	const WrapperFunctionInfo* info;
	void** values;
	void (*free)(GenericFunctionContext* context);
};

static_assert(offsetof(GenericFunctionContext, info) == 0);
static_assert(offsetof(GenericFunctionContext, values) == 8);
static_assert(offsetof(GenericFunctionContext, free) == 16);

// Names are interned Ids compared by address; the empty name points at an
// all-zero Id. A class without the method gives the neutral answer.
class FunctionSignatureInterface
{
public:
	enum METHOD : Int
	{
		GET_INPUT_COUNT = 0,
		GET_INPUT_NAME = 1,
		FIND_INPUT_INDEX = 2,
		GET_INPUT_TYPE = 3,
		GET_OUTPUT_COUNT = 4,
		GET_OUTPUT_NAME = 5,
		FIND_OUTPUT_INDEX = 6,
		GET_OUTPUT_TYPE = 7,
	};

	// The implementations' method types: the implementing component first.
	using CountMethod = Int (*)(void* self);
	using NameMethod = const Id* (*)(void* self, Int index);
	using FindMethod = Int (*)(void* self, const Id* name);
	using TypeMethod = const DataType* (*)(void* self, Int index);

	FunctionSignatureInterface() = delete;
	FunctionSignatureInterface(const FunctionSignatureInterface&) = delete;
	FunctionSignatureInterface& operator=(const FunctionSignatureInterface&) = delete;

	Int GetInputCount();
	const Id* GetInputName(Int index);
	Int FindInputIndex(const Id* name);
	const DataType* GetInputType(Int index);
	Int GetOutputCount();
	const Id* GetOutputName(Int index);
	Int FindOutputIndex(const Id* name);
	const DataType* GetOutputType(Int index);
};

class GenericFunctionInterface : public FunctionSignatureInterface
{
public:
	enum METHOD : Int
	{
		CREATE_CONTEXT = 0,
		GET_GENERIC_INPUT = 1,
		GET_GENERIC_OUTPUT = 2,
		INVOKE_CONTEXT = 3,
		INVOKE_NAMED = 4,
	};

	using CreateContextMethod = Result<GenericFunctionContext> (*)(void* self);
	using GetGenericValueMethod = Result<void*> (*)(void* self, const GenericFunctionContext& context, Int index, const DataType* type);
	using InvokeContextMethod = ErrorMarker (*)(void* self, const GenericFunctionContext& context);
	using InvokeNamedMethod = ErrorMarker (*)(void* self, Int argumentCount, Int outputCount, const Id* const* names, void* const* values);

	Result<GenericFunctionContext> CreateContext();
	// The address of input `index`'s value in the context.
	Result<void*> GetGenericInput(const GenericFunctionContext& context, Int index, const DataType* type);
	// The address of the output's value in the context.
	Result<void*> GetGenericOutput(const GenericFunctionContext& context, Int index, const DataType* type);
	[[nodiscard]] ErrorMarker Invoke(const GenericFunctionContext& context);
	// Argument 0 names and locates the result, the others the inputs.
	[[nodiscard]] ErrorMarker Invoke(Int argumentCount, Int outputCount, const Id* const* names, void* const* values);
};

// The all-zero Id that stands for an empty name.
extern const Id emptyFunctionName;

} // namespace tarvo
