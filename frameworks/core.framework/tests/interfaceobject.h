// An object of a class double that implements one object interface with the
// methods a test gives; the interface's block is laid out at a fixed offset
// for the life of the double.
#pragma once

#include <initializer_list>

#include "tarvo/objectbase.h"
#include "tarvo/testkit/testobjectmodel.h"

namespace tarvo::testing
{

class InterfaceObject
{
public:
	static constexpr Int BLOCK_OFFSET = 3200;

	InterfaceObject(ObjectInterfaceDeclaration& interface, std::initializer_list<MethodSlot> methods)
		: _interface(interface), _savedOffset(interface._value)
	{
		interface._value = reinterpret_cast<void*>(BLOCK_OFFSET);
		UInt8* block = _class.GetBlock(BLOCK_OFFSET);
		*block = 1;
		MethodEntry* entries = reinterpret_cast<MethodEntry*>(block + sizeof(UInt));
		for (MethodSlot method : methods)
			*entries++ = {method, 0};
	}
	~InterfaceObject() { _interface._value = _savedOffset; }
	InterfaceObject(const InterfaceObject&) = delete;
	InterfaceObject& operator=(const InterfaceObject&) = delete;

	void* Get() { return _object; }

private:
	ObjectInterfaceDeclaration& _interface;
	void* _savedOffset;
	testkit::TestClass _class{16};
	void* _object[2] = {_class.GetMTable(), nullptr};
};

} // namespace tarvo::testing
