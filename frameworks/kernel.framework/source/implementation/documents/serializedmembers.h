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

using HelperFactory = void* (*)();
using HelperDeleter = void (*)(void* instance);
// (value address + the record's base offset, the level's instance, code):
// the code is a member's name hash or one of the helper codes.
using HelperHook = ErrorMarker (*)(void* object, void* instance, UInt code);

// The helper record of the members that follow: made and freed by the
// serializer, and hooks that it calls with the Id hash of a member's name
// after the member was read and before it is written.
struct HelperDescription
{
	HelperFactory _allocate;
	HelperDeleter _free;
	HelperHook _readHook;
	HelperHook _writeHook;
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
