// Declaring a component's serialised members on a serialization stream
// ("tarvo.DataSerializeInterface#1", DescribeElement).
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

struct DataType;

// The array flag of a member that is a growable array.
inline constexpr UInt32 MEMBER_ARRAY_FLAG = 2048;

// One DescribeElement call's arguments.
struct MemberDeclaration
{
	const Char* _name;
	const DataType* _type;
	// Where the member lies inside the component's data.
	Int _position;
	// The element operations of an array member, else null.
	const void* _elementOperations;
	UInt32 _flags;
	// The condition's mask and value.
	UInt _mask = 0;
	UInt _value = 0;
};

// DescribeElement (name, type, position, element operations, flags, mask,
// value) on the stream; a stream without the interface accepts the member.
ErrorMarker DescribeMember(void* stream, const MemberDeclaration& member);

// The helper record of the members that follow: made and freed by the
// serializer, and hooks that it calls with the Id hash of a member's name
// after the member was read and before it is written.
struct HelperDescription
{
	void* (*_allocate)();
	void (*_free)(void* helper);
	ErrorMarker (*_readHook)(const void* helper, void* object, UInt memberHash);
	ErrorMarker (*_writeHook)(const void* object, void* helper, UInt memberHash);
};

// PrepareHelperClass (allocate, free, read hook, write hook, 0) on the
// stream; a stream without the interface accepts it.
ErrorMarker DescribeHelper(void* stream, const HelperDescription& helper);

// The members in order; the first error ends the description.
template <Int N>
ErrorMarker DescribeMembers(void* stream, const MemberDeclaration (&members)[N])
{
	for (const MemberDeclaration& member : members)
		if (const ErrorMarker error = DescribeMember(stream, member))
			return error;
	return nullptr;
}

} // namespace tarvo
