// Member lists: the member description of tuples, structures, delegate
// signatures and parametric instances. A head with three owned arrays and
// the member count, followed by the members.
#pragma once

#include "tarvo/data.h"

namespace tarvo
{

// {pointer, count, capacity}; all zero while empty.
template <typename T>
struct MemberListArray
{
	T* _data;
	Int _count;
	Int _capacity;
};

struct MemberList
{
	MemberListArray<Int32> _firstLeaf;
	MemberListArray<UInt> _leaves;
	MemberListArray<Int> _integerArguments;
	Int _count;

	Member* GetMembers() { return reinterpret_cast<Member*>(this + 1); }
	const Member* GetMembers() const { return reinterpret_cast<const Member*>(this + 1); }

	// Releases the names and the three arrays, then frees the list's block.
	static void Free(MemberList* list);
};

static_assert(sizeof(MemberList) == 80);

inline constexpr Int MEMBER_TEXT_CAPACITY = 2 * Id::MAX_LENGTH + 8;

// The text that stands for a member in messages: type text, a blank and the
// name; the type text alone when unnamed; "null" without a type. The length.
Int FormatMemberText(char* buffer, Int size, const Member& member);

} // namespace tarvo
