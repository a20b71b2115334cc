#include "tarvo/datatypedeclarations.h"

#include "tarvo/datatypelib.h"

namespace tarvo
{

// Not a declaration of the registration units; unresolved until registered.
constinit ObjectDeclaration dataTypeDataType{};
// The registration units define the records; this is their derived-type order.
ObjectDeclaration* const derivedParametricTypes[DERIVED_TYPE_COUNT] = {&constParametricType, &opaqueParametricType, &pointerParametricType,
	&lvReferenceParametricType, &rvReferenceParametricType, &uniqueReferenceParametricType, &strongReferenceParametricType, &cowReferenceParametricType,
	&acowReferenceParametricType, &blockParametricType, &stridedBlockParametricType, &resultParametricType};

} // namespace tarvo
