// Function types need the generic function interface bound: a set type
// whose constant form and its counted reference sit in the cache words.
#pragma once

#include "datatypes/builtintypesfixture.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "tarvo/coreobjectinterfaces.h"

namespace tarvo::testing
{

// Links three hand-made type records, a set, its constant form and a strong reference to that
// form, so that tests can request function types. The declaration keeps its former type until a
// test calls Bind. The destructor clears the function cache before it restores the declaration and
// cuts the links.
class FunctionTypesFixture : public BuiltinTypesFixture
{
protected:
	FunctionTypesFixture() : _savedSet(genericFunctionInterfaceDeclaration._interfaceType)
	{
		_set._flags = 0x20000000000040;
		_constant._flags = VALUEKIND::CONST_QUALIFIED | _set._flags;
		_constant._underlying = &_set;
		_strong._id = Id("<tarvo.GenericFunctionInterface#1>c-R");
		_strong._size = 8;
		_strong._alignment = 8;
		_strong._flags = 0x04e0000000200000;
		_strong._underlying = &_constant;
		_strong.InstallDefaultOperations();
		_set._derived[Int(DERIVEDTYPE::CONST)] = &_constant;
		_constant._derived[Int(DERIVEDTYPE::STRONG_REFERENCE)] = &_strong;
	}

	~FunctionTypesFixture() override
	{
		// The three records are members and die after this body, so the function types are dropped
		// while those still exist.
		GetTypeCache(TYPECACHE::FUNCTION).Clear();
		genericFunctionInterfaceDeclaration._interfaceType = _savedSet;
		_set._derived[Int(DERIVEDTYPE::CONST)] = nullptr;
		_constant._derived[Int(DERIVEDTYPE::STRONG_REFERENCE)] = nullptr;
	}

	void Bind() { genericFunctionInterfaceDeclaration._interfaceType = &_set; }

	const DataType* _savedSet;
	DataType _set;
	DataType _constant;
	DataType _strong;
};

} // namespace tarvo::testing
