#include "tarvo/datatypedeclarations.h"

#include "tarvo/datatypelib.h"

namespace tarvo
{

// Registered by the core's registration units; until then unresolved.
constinit ObjectDeclaration dataTypeDataType{};
constinit ObjectDeclaration sourceLocationDataType{};
constinit ObjectDeclaration uint32DataType{};
constinit ObjectDeclaration boolDataType{};
constinit ObjectDeclaration internedIdDataType{};
constinit ObjectDeclaration derivedParametricTypes[DERIVED_TYPE_COUNT]{};
constinit ObjectDeclaration arrayParametricType{};


} // namespace tarvo
