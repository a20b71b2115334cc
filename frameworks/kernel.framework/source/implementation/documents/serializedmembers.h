// Declaring a component's serialised members on a serialization stream
// ("tarvo.DataSerializeInterface#1", DescribeElement).
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

struct DataType;

// The array flag of a member that is a growable array.
inline constexpr UInt32 MEMBER_ARRAY_FLAG = 2048;

struct MemberDescription
{
	const Char* _name;
	const DataType* _type;
	// Where the member lies inside the component's data.
	Int _position;
	// The element operations of an array member, else null.
	const void* _elementOperations;
	UInt32 _flags;
};

// DescribeElement (name, type, position, element operations, flags, 0, 0)
// on the stream; a stream without the interface accepts the member.
ErrorMarker DescribeMember(void* stream, const MemberDescription& member);

// The members in order; the first error ends the description.
template <Int N>
ErrorMarker DescribeMembers(void* stream, const MemberDescription (&members)[N])
{
	for (const MemberDescription& member : members)
		if (const ErrorMarker error = DescribeMember(stream, member))
			return error;
	return nullptr;
}

} // namespace tarvo
