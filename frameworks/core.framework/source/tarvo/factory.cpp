/*
 * Fetches a factory's delegate through its object interface, and supplies the error that
 * Factory::Create returns when that delegate is missing or has no function.
 */
#include "tarvo/factory.h"

#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/entity.h"
#include "tarvo/objectbase.h"
#include "tarvo/texterrors.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

// "tarvo.FactoryInterface#1": its one method of its own.
constexpr Int PRIVATE_GET_DELEGATE = 0;
using PrivateGetDelegateMethod = const DelegateBase* (*)(void* self);

} // namespace

const DelegateBase* GetFactoryDelegate(const FactoryObject* factory)
{
	if (!factory)
		return nullptr;
	// The method takes an untyped, non-const self, hence the cast; the last argument is the answer
	// when the method cannot be called.
	return CallObjectFunction<PrivateGetDelegateMethod>(
		const_cast<FactoryObject*>(factory), factoryInterfaceDeclaration, PRIVATE_GET_DELEGATE, static_cast<const DelegateBase*>(nullptr));
}

ErrorMarker CreateMissingFactoryError()
{
	return CreateTextError(TEXTERROR::NULLPTR, TARVO_SOURCE_LOCATION, "Factory is nullptr.");
}

} // namespace tarvo
