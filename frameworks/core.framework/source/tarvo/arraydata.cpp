#include "tarvo/arraydata.h"

#include "tarvo/array.h"
#include "tarvo/entity.h"
#include "tarvo/parametrictype.h"
#include "tarvo/texterrors.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

// The array factory is bound at the start, before any array value is made.
constinit EntityReference arrayFactoryReference{};

const bool registered = [] {
	ReferenceInterface(&arrayFactoryReference, "tarvo.ArrayFactory#1", &PRIVATE_TARVO_UNIT, "tarvo/array", &arrayFactoryBinding, false);
	return true;
}();

} // namespace

ErrorMarker internal::MoveArrayIntoData(Data& data, void* array, const DataType* elementType)
{
	const DataType* arrayType = GetArrayReferenceType(elementType);
	if (!arrayType)
	{
		data.Reset();
		return CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, nullptr);
	}
	// Move flag set: the new object takes the elements over.
	const Result<void*> made = arrayFactoryTable.NewBaseArray(elementType, array, 1);
	if (made._error)
		return made._error;
	auto* object = static_cast<ArrayInstance*>(made._value);
	// The Data keeps a reference of its own; ours goes.
	ErrorMarker error = data.Set(arrayType, &object);
	ReleaseArrayRef(object);
	return error;
}

} // namespace tarvo
