/*
 * Both creators go through one helper, which reads the class object from the declaration on each
 * call and lets the class interface table make the instance.
 */
#include "tarvo/declaredobjects.h"

#include "tarvo/entity.h"
#include "tarvo/objectbase.h"
#include "tarvo/texterrors.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

Result<void*>& CreateObjectOfClass(Result<void*>& out, ObjectDeclaration& declaration)
{
	// Unresolved, or resolved to no class object.
	ClassImpl* const classRecord = static_cast<ClassImpl*>(declaration.GetObject());
	if (!classRecord)
	{
		// The error travels in out beside a null object, so a caller has to look at the error
		// before it uses the pointer.
		out = {CreateTextError(TEXTERROR::NULLPTR, TARVO_SOURCE_LOCATION, nullptr), nullptr};
		return out;
	}
	return classInterfaceTable.Create(out, classRecord);
}

} // namespace

Result<void*>& CreateObserverObject(Result<void*>& out)
{
	return CreateObjectOfClass(out, observerObjectClass);
}

Result<void*>& CreateFunctionBase(Result<void*>& out)
{
	return CreateObjectOfClass(out, functionBaseClass);
}

} // namespace tarvo
