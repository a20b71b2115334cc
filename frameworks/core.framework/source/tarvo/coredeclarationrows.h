// The row types of the constant copy of the core's declaration table
// (tarvo/coredeclarationtable.h, generated) and the rules every row obeys,
// checked at compile time.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/methodhash.h"

namespace tarvo::coredeclarations
{

struct StaticInterfaceRow
{
	const char* _id;
	Int _unit;
	const char* _header;
	Int _slotCount;
	// The return kinds as the interface's row gives them, one digit per slot.
	const char* _kinds;
	// The same, read from the slot lines.
	const char* _slotKinds;
	Int _referenceKind;
	UInt32 _flags;
	Bool _hasDefaultImplementation;
	const char* _base;
	Int _ownSlotCount;
};

struct MethodRow
{
	const char* _interface;
	// The method's slot in its interface's client table.
	Int _slot;
	const char* _name;
	const char* _functionType;
	UInt32 _code;
};

struct ObjectInterfaceRow
{
	const char* _id;
	Int _unit;
	Int _referenceKind;
	UInt32 _flags;
	Int _blockSize;
	Int _methodCount;
	Int _baseCount;
	const char* _firstBase;
	const char* _secondBase;
};

enum class OBJECTROWKIND
{
	DATATYPE,
	PARAMETRIC,
	REGISTRY,
	CLASS,
	ERRORCLASS,
	FACTORY,
	COMPONENT,
	INTERNEDID,
};

struct ObjectRow
{
	OBJECTROWKIND _kind;
	Int _unit;
	// Registry entries and parametric types: the registry the entry is interned under.
	const char* _registry;
	const char* _id;
	// Data types: the words of room for two values.
	Int _words;
};

constexpr Bool TextsEqual(const char* a, const char* b)
{
	for (; *a && *a == *b; ++a, ++b)
	{
	}
	return *a == *b;
}

constexpr Int CountDigits(const char* text)
{
	Int count = 0;
	for (; *text; ++text)
		if (*text >= '0' && *text <= '5')
			++count;
		else if (*text != ' ')
			return -1;
	return count;
}

constexpr Int FirstDigit(const char* text)
{
	return *text ? *text - '0' : -1;
}

template <Int N>
constexpr Bool CheckStaticInterfaces(const StaticInterfaceRow (&rows)[N])
{
	for (const StaticInterfaceRow& row : rows)
	{
		// One return kind per slot, and the slot lines agree with the row.
		if (CountDigits(row._kinds) != row._slotCount || !TextsEqual(row._kinds, row._slotKinds))
			return false;
		if (row._flags != UInt32(row._referenceKind) * 0x100000)
			return false;
		// Slot 0 frees the object exactly on the counted interfaces (3, 4, 5).
		const Bool counted = row._referenceKind >= 3 && row._referenceKind <= 5;
		if (!row._base && counted != (FirstDigit(row._kinds) == 1))
			return false;
	}
	return true;
}

template <Int N>
constexpr Bool CheckObjectInterfaces(const ObjectInterfaceRow (&rows)[N])
{
	for (const ObjectInterfaceRow& row : rows)
	{
		if (row._blockSize != (row._methodCount ? 8 + 16 * row._methodCount : 1))
			return false;
		if (row._flags != UInt32(row._referenceKind) * 0x100000)
			return false;
	}
	return true;
}

} // namespace tarvo::coredeclarations
