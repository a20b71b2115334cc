#include "implementation/documents/serializedmembers.h"

#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/objectbase.h"

namespace tarvo
{

namespace
{

constexpr Int DESCRIBE_ELEMENT = 1;
using DescribeElementMethod = ErrorMarker (*)(void* self, const Char* name, const DataType* type, Int position, const void* elementOperations,
	UInt32 flags, UInt reserved1, UInt reserved2);

} // namespace

ErrorMarker DescribeMember(void* stream, const MemberDescription& member)
{
	return CallObjectFunction<DescribeElementMethod, ErrorMarker>(stream, dataSerializeInterfaceDeclaration, DESCRIBE_ELEMENT,
		static_cast<ErrorMarker>(nullptr), member._name, member._type, member._position, member._elementOperations, member._flags, UInt(0),
		UInt(0));
}

} // namespace tarvo
