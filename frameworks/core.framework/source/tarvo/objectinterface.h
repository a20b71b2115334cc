// Declarations of object interfaces: the blocks inside a class's method table
// that the class machinery lays out from the declared block sizes and bases.
#pragma once

#include "tarvo/declaration.h"

namespace tarvo
{

struct DataType;

struct ObjectInterfaceDeclaration : Declaration
{
	struct Bases
	{
		const ObjectInterfaceDeclaration* const* _bases;
		Int _count;
	};

	// 8 plus 16 per method of its own; 1 when it adds no method.
	Int _blockSize;
	// The interface-set type of this one interface, which the kernel asks
	// the data-type library for when it binds the declaration.
	const DataType* _interfaceType;
	union
	{
		// With flag 0x400: the one base.
		const ObjectInterfaceDeclaration* _base;
		// Otherwise: a null-terminated list of bases.
		const ObjectInterfaceDeclaration* const* _baseList;
	};

	Bases GetBases() const;

	// The offset of the interface's block in every class's method table: what
	// users read, so the kernel stores it as the value when it binds the
	// declaration; 0 (inside the table's header) until then.
	Int GetMTableOffset() const
	{
		return Int(reinterpret_cast<UInt>(std::atomic_ref<void*>(const_cast<void*&>(_value)).load(std::memory_order_acquire)));
	}
};

void DeclareObjectInterface(ObjectInterfaceDeclaration* declaration, const char* id, Int blockSize, const ObjectInterfaceDeclaration* base,
	TranslationUnitEntity* unit, UInt32 flags);
void DeclareObjectInterfaceWithBases(ObjectInterfaceDeclaration* declaration, const char* id, Int blockSize,
	const ObjectInterfaceDeclaration* const* bases, TranslationUnitEntity* unit, UInt32 flags);

// False without a definition, or (after a warning) when the definition's block
// is larger than this declaration's: a module built against an older interface
// cannot implement it.
Bool CheckInterfaceUpToDate(const ObjectInterfaceDeclaration* declaration);

// Copies words up to, not including, the first zero word.
[[nodiscard]] ErrorMarker CopyNullTerminatedList(UInt* destination, const UInt* source);

} // namespace tarvo
