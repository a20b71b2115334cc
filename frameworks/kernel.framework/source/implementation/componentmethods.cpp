/*
 * Enters a component's functions into a class's method table in two passes. The first copies the
 * current blocks, Object's and then each interface's, one behind the other into the component's
 * saved area; the second overwrites the interface blocks. Saving after writing would keep the
 * component's own functions instead of the earlier ones.
 */
#include "implementation/componentmethods.h"

#include <cstring>

#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/objectinterface.h"

namespace tarvo
{

namespace
{

UInt8* RequestBlock(ClassImpl* classRecord, const ObjectInterfaceDeclaration& declaration)
{
	return classInterfaceTable.SetMethodFlag(classRecord, declaration.GetMTableOffset(), declaration._blockSize);
}

} // namespace

Bool FillComponentMethods(ClassImpl* classRecord, ComponentInfo* info, const InterfaceMethods* interfaces, Int count)
{
	// Null skips the saving. Otherwise the area must hold all blocks: Object's 104 bytes plus the
	// block size of each interface.
	auto* saved = static_cast<UInt8*>(info->_superMTable);
	const UInt8* objectBlock = RequestBlock(classRecord, objectDeclaration);
	if (!objectBlock)
		return false;
	if (saved)
	{
		memcpy(saved, objectBlock, size_t(objectDeclaration._blockSize));
		saved += objectDeclaration._blockSize;
	}
	for (Int i = 0; i < count; ++i)
	{
		const UInt8* block = RequestBlock(classRecord, *interfaces[i]._interface);
		if (!block)
			return false;
		if (saved)
		{
			memcpy(saved, block, size_t(interfaces[i]._interface->_blockSize));
			saved += interfaces[i]._interface->_blockSize;
		}
	}
	for (Int i = 0; i < count; ++i)
	{
		UInt8* block = RequestBlock(classRecord, *interfaces[i]._interface);
		if (!block)
			return false;
		auto* entries = reinterpret_cast<MethodEntry*>(block + sizeof(UInt));
		for (Int m = 0; m < interfaces[i]._count; ++m)
			entries[m] = {interfaces[i]._functions[m], info->_offset};
	}
	return true;
}

} // namespace tarvo
