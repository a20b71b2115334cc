// The options of a Url: values under interned-id keys in a dictionary that
// copies share until one changes; the Url itself keeps Strings there.
#include "implementation/dictionaries/datadictionaryrecord.h"
#include "implementation/kernelmodule.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "tarvo/baseref.h"
#include "tarvo/data.h"
#include "tarvo/datadictionary.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/entity.h"
#include "tarvo/parametrictype.h"
#include "tarvo/errorcreators.h"
#include "tarvo/stringfrontends.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// The type of a String value: a copy-on-write reference to a String.
const DataType* StringValueType()
{
	const auto* stringType = static_cast<const DataType*>(stringInterfaceBinding._referenceDataType);
	return stringType ? GetCOWReferenceType(stringType) : nullptr;
}

// The Url's dictionary made writable (created when missing); null when it cannot be.
DataDictionaryRecord* WritableOptions(UrlObject* url)
{
	return MakeDataDictionaryWritable(&url->_data, false);
}

} // namespace

Result<Data> GetUrlData(const UrlObject* url, const Data& key, const DataType* type)
{
	const auto* options =
		url->_data ? url->_data : static_cast<const DataDictionaryRecord*>(dataDictionaryInterfaceBinding._defaultObject);
	if (!options)
		return {PrivateGetNullReturnError(0), Data()};
	Result<Data> found{nullptr, Data()};
	if (dataDictionaryInterfaceTable.GetData(found, options, ConstDataPtr{key.GetType(), DataValue(key)})._error)
		return found;
	if (!type || found._value.GetTypedPtr(type))
		return found;
	// Values are kept as they were stored; a read of another type converts a copy.
	Data converted;
	if (ErrorMarker error = converted.SetConverted(type, ConstDataPtr{found._value.GetType(), found._value.GetTypedPtr(found._value.GetType())},
			CONVERSIONQUALITY::MAY_FAIL))
		return {error, Data()};
	return {nullptr, static_cast<Data&&>(converted)};
}

ErrorMarker SetUrlData(UrlObject* url, const Data& key, const Data& value)
{
	DataDictionaryRecord* options = WritableOptions(url);
	return options ? dataDictionaryInterfaceTable.SetData(options, key, value) : PrivateGetNullReturnError(0);
}

ErrorMarker SetUrlDataMove(UrlObject* url, Data&& key, Data&& value)
{
	DataDictionaryRecord* options = WritableOptions(url);
	return options ? dataDictionaryInterfaceTable.SetDataMove(options, static_cast<Data&&>(key), static_cast<Data&&>(value))
				   : PrivateGetNullReturnError(0);
}

String* GetUrlStringOption(const UrlObject* url, const InternedId& key)
{
	const DataType* keyType = GetDeclaredType(internedIdDataType);
	const DataType* stringType = StringValueType();
	if (!url->_data || !keyType || !stringType)
		return nullptr;
	Result<Data> found{nullptr, Data()};
	// A missing key is no fault here: the thread keeps the shared not-found error.
	if (dataDictionaryInterfaceTable.GetData(found, url->_data, ConstDataPtr{keyType, &key})._error)
		return nullptr;
	String* const* value = static_cast<String* const*>(found._value.GetTypedPtr(stringType));
	if (!value || !*value)
		return nullptr;
	AddReference(*value);
	return *value;
}

ErrorMarker SetUrlStringOption(UrlObject* url, const InternedId& key, String* text)
{
	const DataType* stringType = StringValueType();
	if (!stringType)
		return IllegalArgumentError(TARVO_SOURCE_LOCATION, nullptr);
	Data value;
	if (ErrorMarker error = value.Set(stringType, &text))
		return error;
	DataDictionaryRecord* options = WritableOptions(url);
	return options ? DataDictionary::SetValue(options, key, value) : PrivateGetNullReturnError(0);
}

} // namespace tarvo
