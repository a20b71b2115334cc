// The components of generic functions and their data: a signature that a
// class answers by delegation, a constant without inputs, and a wrapped
// callable of module code. Module code reaches the data through
// "tarvo.GenericFunctionLib#1", so its layout is fixed.
#pragma once

#include <cstddef>

#include "tarvo/componentdefinition.h"
#include "tarvo/data.h"
#include "tarvo/genericfunction.h"

namespace tarvo
{

struct FunctionSignatureDecoratorData
{
	void* _self = nullptr;
	// A strong reference whose signature queries are answered, or null.
	void* _signature = nullptr;
};

struct ConstantFunctionData
{
	void* _self = nullptr;
	Data _constant;
};

struct WrapperFunctionData
{
	void* _self = nullptr;
	// A heap block holding the callable, owned.
	void* _callable = nullptr;
	const WrapperFunctionInfo* _info = nullptr;
};

static_assert(offsetof(FunctionSignatureDecoratorData, _signature) == 8 && sizeof(FunctionSignatureDecoratorData) == 16);
static_assert(offsetof(ConstantFunctionData, _constant) == 8 && sizeof(ConstantFunctionData) == 24);
static_assert(offsetof(WrapperFunctionData, _callable) == 8 && offsetof(WrapperFunctionData, _info) == 16 && sizeof(WrapperFunctionData) == 24);

extern ComponentDefinition functionSignatureDecoratorComponent;
extern ComponentDefinition constantFunctionComponent;
extern ComponentDefinition wrapperFunctionComponent;

} // namespace tarvo
