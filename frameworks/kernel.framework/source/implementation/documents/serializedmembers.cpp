#include "implementation/documents/serializedmembers.h"

#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datatypefunctions.h"
#include "tarvo/objectbase.h"

namespace tarvo
{

namespace
{

constexpr Int DESCRIBE_ELEMENT = 1;

} // namespace

ErrorMarker DescribeMember(void* stream, const MemberDescription& member)
{
	return CallObjectFunction<DescribeElementMethod, ErrorMarker>(stream, dataSerializeInterfaceDeclaration, DESCRIBE_ELEMENT,
		static_cast<ErrorMarker>(nullptr), member._name, member._type, member._position, member._elementOperations, member._flags, Int(0),
		Int(0));
}

} // namespace tarvo
