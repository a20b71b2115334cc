/*
 * Passes member and helper descriptions to a serialization stream through its interface table,
 * spreading each struct into the arguments of one call. The null given as fallback is the success
 * result for streams that lack the interface.
 */
#include "implementation/documents/serializedmembers.h"

#include "implementation/documents/dataformat_utility.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datatypefunctions.h"
#include "tarvo/objectbase.h"

namespace tarvo
{

namespace
{

// Indices into the interface's method table; they must agree with the order in
// SerializerSlots::methods.
constexpr Int DESCRIBE_ELEMENT = 1;
constexpr Int PREPARE_HELPER_CLASS = 2;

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
		static_cast<ErrorMarker>(nullptr), helper._allocate, helper._free, helper._readHook, helper._writeHook,
		UInt32(0));
}

} // namespace tarvo
