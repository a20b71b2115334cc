// Options of a serializer, stored in its dictionary as the callers set them.
#pragma once

#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/data.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/id.h"

namespace tarvo::documenttest
{

// The value under the key (an InternedId) of the object's dictionary.
inline ErrorMarker StoreOption(void* object, const char* key, const DataType* type, const void* value)
{
	InternedId interned;
	if (const ErrorMarker error = interned.Init(Id(key)))
		return error;
	Data keyData;
	Data valueData;
	if (const ErrorMarker error = keyData.Set(GetDeclaredType(internedIdDataType), &interned))
		return error;
	if (const ErrorMarker error = valueData.Set(type, value))
		return error;
	return CallObjectFunction<DataDictionaryObjectMethods::SetDataMethod, ErrorMarker>(object, dataDictionaryObjectInterfaceDeclaration,
		DataDictionaryObjectMethods::SET_DATA, ErrorMarker(nullptr), keyData, static_cast<Data&&>(valueData));
}

} // namespace tarvo::documenttest
