#include "tarvo/datatypedeclarations.h"

#include "tarvo/data.h"
#include "tarvo/entity.h"
#include "tarvo/objectbase.h"
#include "tarvo/texterrors.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

ErrorMarker RegisterDataType(const DataType* type)
{
	ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(Id("tarvo.DataTypes"));
	if (!point)
		return CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
	// Without the record type there is no value to register: an empty entry
	// would read as a type that is not there.
	const DataType* recordType = GetDeclaredType(dataTypeDataType);
	if (!recordType)
		return CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, nullptr);
	Data value;
	if (ErrorMarker error = value.Set(recordType, &type))
		return error;
	return extensionPointInterfaceTable.AddExtension(point, type->GetId(), value);
}

} // namespace tarvo
