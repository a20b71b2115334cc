// The entry of a component's class in "tarvo.Classes".
#include "tarvo/data.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/entity.h"
#include "tarvo/objectbase.h"
#include "tarvo/parametrictype.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

// Asks nothing that would report: a missing type is no failure.
const DataType* GetClassReferenceType()
{
	const DataType* referenceType = static_cast<const DataType*>(classInterfaceBinding._referenceDataType);
	if (!referenceType)
		return nullptr;
	const DataType* strong = referenceType->GetDerivedType(DERIVEDTYPE::STRONG_REFERENCE);
	if (!strong && GetDeclaredParametricType(strongReferenceParametricType))
		strong = GetStrongReferenceType(referenceType);
	if (!strong || strong->Has(VALUEKIND::DATA))
		return nullptr;
	return strong;
}

// The extension point's add has no room for the pass-through word; it is
// kept in the signature that the class registration calls.
void RegisterClassEntry(const ComponentDescriptor* descriptor, ClassImpl* classRecord, UInt /*passThrough*/)
{
	if (!classRecord)
		return;
	ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(Id("tarvo.Classes"));
	if (!point)
		return;
	const DataType* type = GetClassReferenceType();
	if (!type)
		return;
	Data value;
	if (value.Set(type, &classRecord))
		return;
	extensionPointInterfaceTable.AddExtension(point, descriptor->GetId(), value);
}

} // namespace tarvo
