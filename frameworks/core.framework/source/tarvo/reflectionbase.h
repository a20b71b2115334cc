// The records of the reflection registry: namespaces, classes and functions
// that modules publish, the registrations a module record carries and the
// function descriptions a describe function reports.
#pragma once

#include "tarvo/basearray.h"
#include "tarvo/coreinterfacetypes.h"
#include "tarvo/id.h"

namespace tarvo
{

struct ObjectInterfaceDeclaration;

struct REFLECTIONKIND
{
	static constexpr UInt32 NAMESPACE = 1;
	static constexpr UInt32 CLASS = 2;
	static constexpr UInt32 FUNCTION = 4;
	static constexpr UInt32 METHOD = 8;
	static constexpr UInt32 CONST_METHOD = 16;
	// The kinds that take the object as an extra first argument.
	static constexpr UInt32 WITH_OBJECT = METHOD | CONST_METHOD;
	static constexpr UInt32 ANY_FUNCTION = FUNCTION | METHOD | CONST_METHOD;
};

// Performs a call: the callee, where the result goes and the argument words.
using ReflectionInvoker = void (*)(const void* callee, void* result, const ValueBlock& arguments);

class ReflectionMember
{
public:
	UInt32 _kind = 0;
	// Null only for the global namespace.
	ReflectionMember* _owner = nullptr;
	Id _name;
	// The qualified id the registry files the member under.
	Id _id;
};

class ReflectionContainer : public ReflectionMember
{
public:
	BaseArray<ReflectionMember*> _members;
	BaseArray<ReflectionFunction*> _functions;
};

class ReflectionNamespace : public ReflectionContainer
{
public:
	BaseArray<ReflectionMember*> _containers;
};

struct ReflectionClassRegistration;

class ReflectionClass : public ReflectionContainer
{
public:
	const DataType* _type = nullptr;
	const EntityBase* _staticInterface = nullptr;
	const ObjectInterfaceDeclaration* _objectInterface = nullptr;
	// The array is the class's, not what it points to.
	BaseArray<ReflectionMember*> _baseClasses;
	const ReflectionClassRegistration* _registration = nullptr;
};

class ReflectionFunction : public ReflectionMember
{
public:
	BaseArray<ReflectionParameter> _parameters;
	ReflectionParameter _result{};
	// Null for a virtual method.
	const void* _callee = nullptr;
	// The entry's offset inside its interface's method-table block; negative when not virtual.
	Int _methodOffset = -1;
	ReflectionInvoker _invoker = nullptr;
};

// What a describe function reports per function. The parameters are taken
// over by the registry and left empty.
struct ReflectionFunctionDescriptor
{
	const char* _name;
	UInt _kind;
	ReflectionParameter _result;
	BaseArray<ReflectionParameter> _parameters;
	// With a negative method offset the function to call; otherwise the
	// address of a ReflectionFunction* into which the registry writes the record.
	void* _callee;
	Int _methodOffset;
	ReflectionInvoker _invoker;
};

// Reports a class's type (null: none) and its functions back to the registry.
using AddClassDescriptionFunction = ErrorMarker (*)(ReflectionMember* record, const char* typeName, const EntityBase* interfaceEntity,
	ReflectionFunctionDescriptor* descriptors, Int count);
using ReflectionDescribeFunction = ErrorMarker (*)(ReflectionMember* record, AddClassDescriptionFunction add);

// One entry of the list a module record carries in its reflection field.
struct ReflectionClassRegistration
{
	// Segments separated by '.'.
	const char* _path;
	// Null: the describe function reports functions of the namespace itself.
	const char* _className;
	const ComponentDescriptor* _proxyComponent;
	ReflectionDescribeFunction _describe;
	ReflectionClassRegistration* _next;
};

// The callback of ForEachFunction: an error ends the walk with it, false ends it with null.
struct ReflectionFunctionVisitor
{
	Result<Bool> (*_visit)(const ReflectionFunctionVisitor* visitor, ReflectionFunction* function);
};

} // namespace tarvo
