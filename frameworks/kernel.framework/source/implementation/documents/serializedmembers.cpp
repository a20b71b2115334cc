#include "implementation/documents/serializedmembers.h"

#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datatypefunctions.h"
#include "tarvo/objectbase.h"

namespace tarvo
{

namespace
{

constexpr Int DESCRIBE_ELEMENT = 1;
constexpr Int PREPARE_HELPER_CLASS = 2;

using PrepareHelperClassMethod = ErrorMarker (*)(void* self, const void* allocate, const void* free, const void* readHook, const void* writeHook,
	Int last);

} // namespace

ErrorMarker DescribeMember(void* stream, const MemberDescription& member)
{
	return CallObjectFunction<DescribeElementMethod, ErrorMarker>(stream, dataSerializeInterfaceDeclaration, DESCRIBE_ELEMENT,
		static_cast<ErrorMarker>(nullptr), member._name, member._type, member._position, member._elementOperations, member._flags, member._value1,
		member._value2);
}

ErrorMarker DescribeHelper(void* stream, const HelperDescription& helper)
{
	return CallObjectFunction<PrepareHelperClassMethod, ErrorMarker>(stream, dataSerializeInterfaceDeclaration, PREPARE_HELPER_CLASS,
		static_cast<ErrorMarker>(nullptr), reinterpret_cast<const void*>(helper._allocate), reinterpret_cast<const void*>(helper._free),
		reinterpret_cast<const void*>(helper._readHook), reinterpret_cast<const void*>(helper._writeHook), Int(0));
}

} // namespace tarvo
