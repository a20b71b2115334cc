#include "tarvo/arraydata.h"

#include "tarvo/entity.h"
#include "tarvo/parametrictype.h"
#include "tarvo/texterrors.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

void DestroyArrayObject(void* object)
{
	static_cast<ArrayObjectBase*>(object)->~ArrayObjectBase();
}

} // namespace

void ReleaseArrayObject(void* object)
{
	if (DropReference(object))
		systemMethodTable.FreeObject(object, &DestroyArrayObject);
}

ErrorMarker internal::StoreArrayObject(Data& data, const DataType* elementType, void* object, const SourceLocation* location)
{
	if (!object)
		return CreateTextError(TEXTERROR::OUT_OF_MEMORY, location, nullptr);
	const DataType* arrayType = GetArrayReferenceType(elementType);
	if (!arrayType)
	{
		data.Reset();
		ReleaseArrayObject(object);
		return CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, nullptr);
	}
	data.TakeObject(arrayType, object, &ReleaseArrayObject);
	return nullptr;
}

} // namespace tarvo
