// The null values of the core's types: what code hands out where a value of a
// type is absent. Constant ones live in read-only storage or are made once.
#pragma once

#include "tarvo/coreinterfacetypes.h"

namespace tarvo
{

class Id;

// Sets the reference or pointer at the address to null; the address.
void** SetNullReference(void** reference);

struct NullPair
{
	UInt _first;
	UInt _second;
};

// The empty two-word value {0, 0}.
NullPair GetNullPair();

// Sets a two-word block record to {null, 0}.
void ClearBlockRecord(void* record);
// Sets a three-word record to three zero words.
void ClearTripleRecord(void* record);

// The address of a static zero constant of 8 or 16 bytes.
const void* GetStaticZeroConstant8();
const void* GetStaticZeroConstant16();

// The empty Id, or a copy of it in the given Id (which is then returned).
const Id* GetNullId();
Id* CopyNullId(Id* id);

// A null constant reference of any type: StaticZeroBlock.
const void* GetNullConstReference();

// A static empty array, made on first use under a guard and freed at exit.
const ImplementedInterfaceArray* GetStaticEmptyArray();

// A static zero word, made on first use under a guard.
const UInt* GetStaticZeroWord();

// A cursor over values: a flag byte and two positions.
struct ValueCursor
{
	UInt8 _flag;
	const void* _position;
	const void* _end;
};

// Clears the flag and points both positions at StaticZeroBlock.
void ClearValueCursor(ValueCursor* cursor);

// {0, the data-type library's type for a null type (slot 22), 0, 0}.
void FillNullMemberDescription(ReflectionParameter* description);

// The null value of the integer type kept beside the condition-variable glue.
Int GetNullValueOne();

// Does nothing.
void NullOperation();

} // namespace tarvo
