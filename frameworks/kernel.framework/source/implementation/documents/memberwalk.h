// The walk over a structure's members that every writer makes: helper
// levels, conditions, helper hooks, members held by helpers, type members
// and the dynamically typed members after them. The writer writes:
// - WriteTypeMember(entry, type): a DATATYPE member's type, giving the
//   type's description;
// - WriteContainer(description, position, member, type, typeDescription):
//   a set, map or array member;
// - WriteMember(entry, member): any other member;
// and tells by SKIPS_DEFAULTS whether members equal to their defaults are left out.
#pragma once

#include "implementation/documents/dataformat_utility.h"
#include "implementation/errors/kernelerrors.h"
#include "tarvo/errorlocation.h"

namespace tarvo
{

template <typename WRITER>
[[nodiscard]] ErrorMarker WalkMembers(WRITER& writer, MemberDescription& description, const void* value)
{
	constexpr UInt32 CONTAINER_FLAGS = DESCRIBEFLAGS::SET | DESCRIBEFLAGS::MAP | DESCRIBEFLAGS::ARRAY;
	void* object = const_cast<void*>(value);
	if (const ErrorMarker error = description.OpenValue(object, false))
		return error;
	const Int count = description._members.GetCount();
	const DataType* dynamicType = nullptr;
	MemberDescription* dynamicDescription = nullptr;
	for (Int i = 0; i < count; ++i)
	{
		const MemberEntry& entry = description._members[i];
		const UInt32 flags = entry._flags;
		if (flags & (DESCRIBEFLAGS::END | DESCRIBEFLAGS::IGNORED | DESCRIBEFLAGS::NOT_WRITTEN))
			continue;
		if (flags & DESCRIBEFLAGS::ELSE)
		{
			description.SkipConditionalElements(i, false, 0);
			--i;
			continue;
		}
		HelperRecord* helper = entry._helper;
		if ((flags & DESCRIBEFLAGS::CALL_HELPER_BEFORE_WRITE) && helper->_writeHook)
			if (const ErrorMarker error = helper->_writeHook(static_cast<char*>(object) + helper->_baseOffset, helper->GetInstance(), entry._nameHash))
				return error;
		const char* owner = (flags & DESCRIBEFLAGS::IN_HELPER) ? static_cast<const char*>(helper->GetInstance()) : static_cast<const char*>(value);
		const void* member = owner + entry._memberOffset;
		if (WRITER::SKIPS_DEFAULTS && entry._defaults && MemberDescription::IsDefaultValue(entry, owner))
			continue;
		if (flags & DESCRIBEFLAGS::DATATYPE)
		{
			const DataType* held = *static_cast<const DataType* const*>(member);
			if (!held)
				return MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "DATATYPE member @ holds no data type", {entry._name});
			const Result<MemberDescription*> written = writer.WriteTypeMember(entry, held);
			if (written._error)
				return written._error;
			dynamicType = held;
			dynamicDescription = written._value;
			continue;
		}
		if (flags & CONTAINER_FLAGS)
		{
			if (const ErrorMarker error = writer.WriteContainer(description, i, member, dynamicType, dynamicDescription))
				return error;
			continue;
		}
		MemberEntry typed = entry;
		if (flags & DESCRIBEFLAGS::DYNAMIC_TYPE)
		{
			if (!dynamicType)
				return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "DYNAMIC_TYPE member @ has no data type", {entry._name});
			SetMemberDataType(typed, dynamicType);
			typed._description = dynamicDescription;
		}
		if (const ErrorMarker error = writer.WriteMember(typed, member))
			return error;
		if (flags & DESCRIBEFLAGS::IF)
		{
			const Result<UInt> condition = MemberDescription::GetConditionValue(typed._type, member);
			if (condition._error)
				return condition._error;
			if ((condition._value & entry._conditionMask) != entry._conditionValue)
			{
				description.SkipConditionalElements(i, true, condition._value);
				--i;
			}
		}
	}
	return description.CloseValue(object, false);
}

} // namespace tarvo
