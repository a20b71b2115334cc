// Small helpers around the containers and references: typed dictionary
// setters and starting a thread object.
#include "tarvo/data.h"
#include "tarvo/datadictionary.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/entity.h"
#include "tarvo/texterrors.h"
#include "tarvo/threadservices.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

ErrorMarker SetTypedValue(DataDictionaryRecord* dictionary, const InternedId& key, ObjectDeclaration& valueDeclaration, const void* value)
{
	const DataType* valueType = GetDeclaredType(valueDeclaration);
	const DataType* keyType = GetDeclaredType(internedIdDataType);
	if (!valueType || !keyType)
		return CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, nullptr);
	Data keyData;
	Data valueData;
	if (ErrorMarker error = valueData.Set(valueType, value))
		return error;
	if (ErrorMarker error = keyData.Set(keyType, &key))
		return error;
	return dataDictionaryInterfaceTable.SetData(dictionary, keyData, valueData);
}

} // namespace

ErrorMarker DataDictionary::SetUInt32(DataDictionaryRecord* dictionary, const InternedId& key, const UInt32* value)
{
	return SetTypedValue(dictionary, key, uint32DataType, value);
}

ErrorMarker DataDictionary::SetBool(DataDictionaryRecord* dictionary, const InternedId& key, const Bool* value)
{
	return SetTypedValue(dictionary, key, boolDataType, value);
}

ErrorMarker StartThread(ThreadObject* thread, Int16 mode)
{
	if (!thread)
		return CreateTextError(TEXTERROR::NULLPTR, TARVO_SOURCE_LOCATION, nullptr);
	return threadServicesTable.StartThread(GetThreadJobRecord(thread), Int(mode));
}

} // namespace tarvo
