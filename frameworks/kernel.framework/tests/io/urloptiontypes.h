// The types the Url options need where no object model builds them: the
// String interface's type with its copy-on-write reference, and the built-in
// InternedId type.
#pragma once

#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/derivedtypes.h"
#include "implementation/strings/xstring_valuetypes.h"
#include "tarvo/corebindings.h"

namespace tarvo::testing
{

// Makes type the String interface's type and binds it; false when its
// reference type cannot be made. Its derived records go with ReleaseOwnedData.
inline Bool BindStringInterfaceType(DataType& type)
{
	type._size = 1;
	type._alignment = 1;
	type._flags = VALUEKIND::INTERFACE | VALUEKIND::BOX_INLINE;
	FillStringValueOperations(type._operations);
	type.InstallDefaultOperations();
	stringInterfaceBinding._referenceDataType = &type;
	return !GetDerivedTypeBuilder(DERIVEDTYPE::COW_REFERENCE)(&type, nullptr)._error;
}

inline const DataType* FindBuiltinType(const char* id)
{
	for (Int i = 0; i < BUILTIN_TYPE_COUNT; ++i)
		if (GetBuiltinDataType(i)->GetId() == Id(id))
			return GetBuiltinDataType(i);
	return nullptr;
}

} // namespace tarvo::testing
