/*
 * Fills in and registers declarations of object interfaces, and checks them against their
 * definitions. Bases are kept either as one pointer inside the declaration or as a null-terminated
 * list, and a flag bit tells the two apart. GetBases turns both forms into a pointer and a count.
 */
#include "tarvo/objectinterface.h"

#include <cstdio>

#include "tarvo/debugoutput.h"

namespace tarvo
{

void DeclareObjectInterface(ObjectInterfaceDeclaration* declaration, const char* id, Int blockSize, const ObjectInterfaceDeclaration* base,
	TranslationUnitEntity* unit, UInt32 flags)
{
	// The added flag records that the union holds _base; GetBases relies on it to read the right
	// member.
	RegisterModuleDeclarationByName(declaration, EntityBase::KIND::VIRTUAL_INTERFACE, id, unit, flags | EntityBase::FLAGS::INLINE_BASE);
	declaration->_blockSize = blockSize;
	declaration->_interfaceType = nullptr;
	declaration->_base = base;
}

void DeclareObjectInterfaceWithBases(ObjectInterfaceDeclaration* declaration, const char* id, Int blockSize,
	const ObjectInterfaceDeclaration* const* bases, TranslationUnitEntity* unit, UInt32 flags)
{
	RegisterModuleDeclarationByName(declaration, EntityBase::KIND::VIRTUAL_INTERFACE, id, unit, flags);
	declaration->_blockSize = blockSize;
	declaration->_interfaceType = nullptr;
	declaration->_baseList = bases;
}

ObjectInterfaceDeclaration::Bases ObjectInterfaceDeclaration::GetBases() const
{
	// This result points into the declaration itself, so it must not outlive it.
	if (_flags & FLAGS::INLINE_BASE)
		return {&_base, 1};
	if (!_baseList)
		return {nullptr, 0};
	Int count = 0;
	while (_baseList[count])
		++count;
	return {_baseList, count};
}

Bool CheckInterfaceUpToDate(const ObjectInterfaceDeclaration* declaration)
{
	// With a declared size of 24, a definition of 40 warns and gives false, while one of 24 or
	// less passes.
	const EntityBase* definition = declaration->GetDefinition();
	if (!definition)
		return false;
	// The kernel's definition of an object interface has the declaration's layout.
	if (static_cast<const ObjectInterfaceDeclaration*>(definition)->_blockSize <= declaration->_blockSize)
		return true;
	// Room for two Ids of the longest length and the text around them.
	char message[2 * (Id::MAX_LENGTH + 1) + 128];
	snprintf(message, sizeof(message), "Interface %s is outdated in module %s, so the module can't define a component which implements the interface.",
		declaration->GetId().GetCString(), declaration->_owner->GetModuleId().GetCString());
	DebugOutput(OUTPUT_WARNING | OUTPUT_WITHLOCATION, message, __LINE__, __FILE__);
	return false;
}

ErrorMarker CopyNullTerminatedList(UInt* destination, const UInt* source)
{
	// The ending zero is not written, so an empty source leaves the destination untouched.
	for (; *source; ++source, ++destination)
		*destination = *source;
	return nullptr;
}

} // namespace tarvo
