// A plain value type whose values are counted blocks of the system table:
// made with one reference, freed (weak references cleared) with the last.
#pragma once

#include "tarvo/countedblock.h"
#include "tarvo/datatype.h"
#include "tarvo/errorlocation.h"
#include "tarvo/system.h"
#include "tarvo/weakrefservices.h"

namespace tarvo::test
{

inline void FillCountedTestType(DataType& type, const char* id)
{
	type._id = Id(id);
	type._size = 8;
	type._alignment = 8;
	type._flags = VALUEKIND::INTEGRAL;
	type._operations.Create = [](const DataType*) -> CreatedValue {
		void* block = systemMethodTable.AllocClear(8, TARVO_SOURCE_LOCATION);
		if (!block)
			return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
		// The creator's one reference.
		AddReference(block);
		return {nullptr, block};
	};
	type._operations.AddReference = [](const DataType*, const void* value) { AddReference(value); };
	type._operations.RemoveReference = [](const DataType*, const void* value) {
		if (!DropReference(value))
			return;
		if (HasWeakReferences(value))
			static_cast<void>(weakRefServicesTable.ClearWeakReferences(value)); // clearing only frees entries
		systemMethodTable.Free(const_cast<void*>(value));
	};
	type.InstallDefaultOperations();
}

} // namespace tarvo::test
