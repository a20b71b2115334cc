// Small helpers around the containers and references: typed dictionary
// setters and starting a thread object.
#include "tarvo/data.h"
#include "tarvo/datadictionary.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/entity.h"
#include "tarvo/objectbase.h"
#include "tarvo/texterrors.h"
#include "tarvo/threadservices.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

// Last step shared by the setters: it wraps the key and leaves the actual write to store.
// Forwarding keeps the value's category, so SetValue's const Data arrives as a const reference and
// the temporary built by SetTypedValue arrives as an rvalue.
template <typename VALUE, typename STORE>
ErrorMarker StoreUnderKey(const InternedId& key, VALUE&& value, STORE&& store)
{
	const DataType* keyType = GetDeclaredType(internedIdDataType);
	if (!keyType)
		return CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, nullptr);
	// Lives only until this function returns, so store must not keep a reference to it.
	Data keyData;
	if (ErrorMarker error = keyData.Set(keyType, &key))
		return error;
	return store(keyData, static_cast<VALUE&&>(value));
}

// The dictionary's own SetData.
auto StoreIn(DataDictionaryRecord* dictionary)
{
	// Captures just the pointer; the dictionary has to stay alive until the setter has returned.
	return [dictionary](const Data& keyData, const Data& valueData) { return dataDictionaryInterfaceTable.SetData(dictionary, keyData, valueData); };
}

// The key as an InternedId Data and a copy of the value, handed to store(key, value).
template <typename STORE>
ErrorMarker SetTypedValue(const InternedId& key, ObjectDeclaration& valueDeclaration, const void* value, STORE&& store)
{
	// The value is an untyped pointer, and this declaration alone says how to read it. Callers
	// must pair the two correctly, as SetUInt32 does with uint32DataType and a UInt32 pointer.
	const DataType* valueType = GetDeclaredType(valueDeclaration);
	if (!valueType)
		return CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, nullptr);
	Data valueData;
	if (ErrorMarker error = valueData.Set(valueType, value))
		return error;
	// Reached only once the value has been built, so a missing type or a failed Set leaves the
	// target untouched.
	return StoreUnderKey(key, static_cast<Data&&>(valueData), store);
}

ErrorMarker SetDictionaryValue(DataDictionaryRecord* dictionary, const InternedId& key, ObjectDeclaration& valueDeclaration, const void* value)
{
	return SetTypedValue(key, valueDeclaration, value, StoreIn(dictionary));
}

} // namespace

ErrorMarker DataDictionary::SetValue(DataDictionaryRecord* dictionary, const InternedId& key, const Data& value)
{
	// The value already carries its type, so only the key needs wrapping.
	return StoreUnderKey(key, value, StoreIn(dictionary));
}

ErrorMarker DataDictionary::SetUInt32(DataDictionaryRecord* dictionary, const InternedId& key, const UInt32* value)
{
	return SetDictionaryValue(dictionary, key, uint32DataType, value);
}

ErrorMarker DataDictionary::SetBool(DataDictionaryRecord* dictionary, const InternedId& key, const Bool* value)
{
	return SetDictionaryValue(dictionary, key, boolDataType, value);
}

ErrorMarker DataDictionary::SetInt(DataDictionaryRecord* dictionary, const InternedId& key, const Int* value)
{
	return SetDictionaryValue(dictionary, key, declaredIntType, value);
}

ErrorMarker SetBoolOption(void* object, const InternedId& key, const Bool* value)
{
	// Writes through the object's own interface instead of the dictionary table. The lambda runs
	// after key and value are built, so their errors are reported before a missing interface is.
	return SetTypedValue(key, boolDataType, value, [object](const Data& keyData, Data&& valueData) -> ErrorMarker {
		if (!FindInterfaceBlock(object, dataDictionaryObjectInterfaceDeclaration))
			return CreateTextError(TEXTERROR::FUNCTION_NOT_IMPLEMENTED, TARVO_SOURCE_LOCATION, nullptr);
		// The value is handed over as an rvalue because nothing here uses it afterwards.
		return CallObjectFunction<DataDictionaryObjectMethods::SetDataMethod>(object, dataDictionaryObjectInterfaceDeclaration,
			DataDictionaryObjectMethods::SET_DATA, ErrorMarker(nullptr), keyData, static_cast<Data&&>(valueData));
	});
}

ErrorMarker StartThread(ThreadObject* thread, Int16 mode)
{
	// Tested first because the job record is derived from the thread object.
	if (!thread)
		return CreateTextError(TEXTERROR::NULLPTR, TARVO_SOURCE_LOCATION, nullptr);
	return threadServicesTable.StartThread(GetThreadJobRecord(thread), Int(mode));
}

} // namespace tarvo
