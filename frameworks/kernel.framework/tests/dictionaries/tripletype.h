// A 3-byte plain type with the whole fast-key mask: a key that stores as a
// raw word without being 1, 2, 4 or 8 bytes long.
#pragma once

#include "implementation/dictionaries/datadictionaryrecord.h"
#include "tarvo/boxoperations.h"

namespace tarvo::testing
{

inline void FillTripleType(DataType& triple)
{
	triple._size = 3;
	triple._alignment = 1;
	triple._flags = FAST_KEY_MASK | VALUEKIND::BOX_INLINE;
	triple._operations.Construct = &boxoperations::Words<3>::Construct;
	triple._operations.Destruct = &boxoperations::Words<3>::Destruct;
	triple._operations.MoveConstruct = &boxoperations::Words<3>::Move;
	triple._operations.MoveFrom = &boxoperations::Words<3>::Move;
	triple._operations.CopyFrom = &boxoperations::Words<3>::CopyFrom;
	triple.InstallDefaultOperations();
}

} // namespace tarvo::testing
