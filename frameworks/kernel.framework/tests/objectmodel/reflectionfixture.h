// Set-up of the reflection tests: a started registry over the counting
// allocator, modules whose records carry class registrations, describe
// functions that report what the test prepared, and invokers that record
// their calls.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "implementation/objectmodel/reflectionregistry.h"
#include "implementation/strings/xstring_impl.h"
#include "objectmodel/initializationfixture.h"
#include "tarvo/corebindings.h"
#include "tarvo/datatype.h"
#include "tarvo/string.h"

namespace tarvo::reflectiontest
{

struct ParameterSpec
{
	const char* _typeText;
	// False: the description gives no data type.
	Bool _typed;
	UInt _flags;
};

struct FunctionSpec
{
	const char* _name;
	UInt32 _kind;
	ParameterSpec _result;
	std::vector<ParameterSpec> _parameters;
	const void* _callee = nullptr;
	Int _methodOffset = -1;
};

// What one call of a recording invoker saw.
struct InvokerCall
{
	const void* _callee;
	void* _result;
	std::vector<UInt> _words;
	const void* _wordsAddress;
};

// The text of a String made for the caller, whose reference goes.
inline std::string ReflectionText(String* text)
{
	std::string ascii;
	const Int length = text ? stringInterfaceTable.GetLength(text) : 0;
	for (Int i = 0; i < length; ++i)
		ascii += char(stringInterfaceTable.GetChar(text, i));
	if (text)
		ReleaseStringRef(text);
	return ascii;
}

// The kernel's String layer for the lifetime of the scope.
class KernelStrings
{
public:
	KernelStrings() : _strings(stringInterfaceTable), _cstrings(cstringInterfaceTable)
	{
		EXPECT_TRUE(InitStringInterfaces());
		stringInterfaceBinding._defaultObject = MakeDefaultString()._object;
		cStringInterfaceBinding._defaultObject = MakeDefaultCString()._object;
	}
	~KernelStrings()
	{
		FreeStringInterfaces();
		FreeDefaultString(std::exchange(stringInterfaceBinding._defaultObject, nullptr));
		FreeDefaultCString(std::exchange(cStringInterfaceBinding._defaultObject, nullptr));
		stringInterfaceTable = _strings;
		cstringInterfaceTable = _cstrings;
	}
	KernelStrings(const KernelStrings&) = delete;
	KernelStrings& operator=(const KernelStrings&) = delete;

private:
	const StringInterfaceTable _strings;
	const CStringInterfaceTable _cstrings;
};

class ReflectionFixture : public initializationtest::InitializationFixture
{
protected:
	ReflectionFixture() { EXPECT_TRUE(InitReflection()); }
	~ReflectionFixture() override { FreeReflection(); }

	// A registration at the end of the module's list.
	ReflectionClassRegistration& Register(ModuleEntity& module, const char* path, const char* className,
		ReflectionDescribeFunction describe = &Describe)
	{
		auto& registration = _builder.Record<ReflectionClassRegistration>();
		registration = {path, className, nullptr, describe, nullptr};
		auto** link = reinterpret_cast<ReflectionClassRegistration**>(&module._reflectionClasses);
		while (*link)
			link = &(*link)->_next;
		*link = &registration;
		return registration;
	}

	// The descriptor of a test function, its data types test records.
	ReflectionFunctionDescriptor Descriptor(const FunctionSpec& spec)
	{
		ReflectionFunctionDescriptor descriptor{};
		descriptor._name = spec._name;
		descriptor._kind = spec._kind;
		descriptor._result = Parameter(spec._result);
		for (const ParameterSpec& parameter : spec._parameters)
			EXPECT_NE(descriptor._parameters.Append(Parameter(parameter)), nullptr);
		descriptor._callee = const_cast<void*>(spec._callee);
		descriptor._methodOffset = spec._methodOffset;
		descriptor._invoker = &Record;
		return descriptor;
	}

	// Adds the functions to the container; the descriptors' parameters are taken over or freed.
	ErrorMarker AddFunctions(ReflectionMember* container, const std::vector<FunctionSpec>& specs)
	{
		std::vector<ReflectionFunctionDescriptor> descriptors;
		for (const FunctionSpec& spec : specs)
			descriptors.push_back(Descriptor(spec));
		return AddClassDescription(container, nullptr, nullptr, descriptors.data(), Int(descriptors.size()));
	}

	ReflectionMember* Find(const std::string& id) { return FindReflectionMember(Id(_builder.Keep(id))); }

	static ErrorMarker Describe(ReflectionMember* record, AddClassDescriptionFunction add)
	{
		_described.push_back(record);
		std::vector<ReflectionFunctionDescriptor> descriptors;
		for (const FunctionSpec& spec : _reported)
			descriptors.push_back(static_cast<ReflectionFixture*>(_fixture)->Descriptor(spec));
		return add(record, _reportedType, _reportedEntity, descriptors.data(), Int(descriptors.size()));
	}

	static void Record(const void* callee, void* result, const ValueBlock& arguments)
	{
		const auto* words = static_cast<const UInt*>(arguments._first);
		_calls.push_back({callee, result, std::vector<UInt>(words, words + arguments._count), arguments._first});
	}

	static inline std::vector<InvokerCall> _calls;
	static inline std::vector<ReflectionMember*> _described;
	// What Describe reports.
	static inline std::vector<FunctionSpec> _reported;
	static inline const char* _reportedType = nullptr;
	static inline const EntityBase* _reportedEntity = nullptr;

	void SetUp() override
	{
		InitializationFixture::SetUp();
		_calls.clear();
		_described.clear();
		_reported.clear();
		_reportedType = nullptr;
		_reportedEntity = nullptr;
	}

private:
	ReflectionParameter Parameter(const ParameterSpec& spec)
	{
		const Id* text = spec._typeText ? &_typeTexts.emplace_back(_builder.Keep(spec._typeText)) : nullptr;
		return {spec._flags, spec._typed ? &_typeRecord : nullptr, text, 0};
	}

	std::deque<Id> _typeTexts;
	DataType _typeRecord{};
};

} // namespace tarvo::reflectiontest
