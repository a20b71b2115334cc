#include "implementation/documents/serializedmembers.h"

#include "implementation/documents/dataformat_utility.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datatypefunctions.h"
#include "tarvo/objectbase.h"

namespace tarvo
{

namespace
{

constexpr Int DESCRIBE_ELEMENT = 1;
constexpr Int PREPARE_HELPER_CLASS = 2;

// The helper's hooks go through the serializer's one hook slot type.
template <typename HOOK>
HelperHook AsHook(HOOK hook)
{
	return reinterpret_cast<HelperHook>(reinterpret_cast<void (*)()>(hook));
}

} // namespace

ErrorMarker DescribeMember(void* stream, const MemberDeclaration& member)
{
	return CallObjectFunction<DescribeElementMethod, ErrorMarker>(stream, dataSerializeInterfaceDeclaration, DESCRIBE_ELEMENT,
		static_cast<ErrorMarker>(nullptr), member._name, member._type, member._position, member._elementOperations, member._flags, member._mask,
		member._value);
}

ErrorMarker DescribeHelper(void* stream, const HelperDescription& helper)
{
	return CallObjectFunction<PrepareHelperClassMethod, ErrorMarker>(stream, dataSerializeInterfaceDeclaration, PREPARE_HELPER_CLASS,
		static_cast<ErrorMarker>(nullptr), helper._allocate, helper._free, AsHook(helper._readHook), AsHook(helper._writeHook),
		UInt32(0));
}

} // namespace tarvo
