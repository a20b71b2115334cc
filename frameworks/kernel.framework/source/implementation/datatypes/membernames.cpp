// The member-name table g_memberNames: 10000 Ids "_0" to "_9999" over one text
// block, so that naming members by position needs no allocation.
#include <charconv>

#include "implementation/datatypes/datatypelib_impl.h"
#include "memory/memoryglobals.h"
#include "tarvo/debugoutput.h"
#include "tarvo/system.h"

namespace tarvo
{

namespace
{

constinit Id g_memberNames[MEMBER_NAME_COUNT]{};
constinit char* memberNameText = nullptr;

void ClearMemberNames()
{
	for (Id& name : g_memberNames)
		name.Reset();
}

struct ClearAtExit
{
	~ClearAtExit()
	{
		// After an exit without the kernel's end other threads may still use them.
		if (IsMemoryStarted())
			return;
		ClearMemberNames();
	}
} clearAtExit;

} // namespace

Bool CreateMemberNames()
{
	char* text = static_cast<char*>(systemMethodTable.Alloc(MEMBER_NAME_TEXT_SIZE, TARVO_SOURCE_LOCATION));
	if (!text)
		return false;
	memberNameText = text;
	char* ptr = text;
	char* const end = text + MEMBER_NAME_TEXT_SIZE;
	for (Int i = 0; i < MEMBER_NAME_COUNT; ++i)
	{
		// "_", the digits and the end. to_chars rather than a formatted print:
		// this runs at every start.
		std::to_chars_result digits{end, std::errc::value_too_large};
		if (end - ptr >= 2)
			digits = std::to_chars(ptr + 1, end - 1, i);
		if (digits.ec != std::errc())
		{
			TARVO_STOP("Assertion failed: ptr < g_memberNames + sz");
			break;
		}
		*ptr = '_';
		*digits.ptr = '\0';
		// Not copied and short: cannot fail.
		static_cast<void>(g_memberNames[i].Init(ptr, false));
		ptr = digits.ptr + 1;
	}
	return true;
}

void FreeMemberNames()
{
	ClearMemberNames();
	if (memberNameText)
		systemMethodTable.Free(memberNameText);
	memberNameText = nullptr;
}

const Id* GetMemberName(Int index)
{
	if (index < 0 || index >= MEMBER_NAME_COUNT)
	{
		TARVO_STOP("Assertion failed: index >= 0 && index < MEMBER_NAME_COUNT");
		return nullptr;
	}
	return &g_memberNames[index];
}

} // namespace tarvo
