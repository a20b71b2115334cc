// What a record owns and how it goes: the member-layout check of static
// structure records and the release of a record's owned data.
#include "tarvo/datatypelib.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/formattobuffer.h"
#include "tarvo/memberlist.h"
#include "tarvo/system.h"
#include "tarvo/texterrors.h"

// Checks static member lists against the layout reported for their member type, and frees the heap
// data of type records. SetMembers stores both pointers before it compares, so a mismatch is
// reported but the record stays filled. ReleaseOwnedData frees members, then conversions, then
// recurses into the derived records and frees those too; the block of the record it is called on
// is left to the caller.
TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

void ReportMemberMismatch(const char* what, const Member& member, const DataType* type)
{
	char memberText[MEMBER_TEXT_CAPACITY];
	FormatMemberText(memberText, MEMBER_TEXT_CAPACITY, member);
	char text[MEMBER_TEXT_CAPACITY + Id::MAX_LENGTH + 64];
	FormatToBuffer(text, Int(sizeof(text)), "%s mismatch of member %s of %s.", what, memberText, GetTypeText(type));
	DebugOutput(OUTPUT_CRITICAL | OUTPUT_WITHLOCATION, text, __LINE__, __FILE__);
	// The details went out above; this adds the break into an attached debugger, after which the
	// comparing loop goes on.
	TARVO_STOP("Stop");
}

template <typename T>
void FreeListArray(MemberListArray<T>& array)
{
	// Data with capacity 0 is only forgotten, not freed.
	if (array._data && array._capacity > 0)
		systemMethodTable.Free(array._data);
	array = {};
}

} // namespace

void MemberList::Free(MemberList* list)
{
	Member* members = list->GetMembers();
	// Names and arrays go first because they are reached through the list, whose block is freed
	// last.
	for (Int i = 0; i < list->_count; ++i)
		members[i]._name.Reset();
	FreeListArray(list->_firstLeaf);
	FreeListArray(list->_leaves);
	FreeListArray(list->_integerArguments);
	systemMethodTable.Free(list);
}

void DataType::SetMembers(const DataType* memberType, void* list, const Int* expectedOffsets)
{
	_underlying = memberType;
	_members = list;
	if (!memberType || !list)
		return;
	const MemberList& own = *static_cast<const MemberList*>(list);
	const MemberList* described = static_cast<const MemberList*>(memberType->_members);
	const MemberOffsets offsets = dataTypeLibTable.GetMemberOffsets(memberType);
	for (Int i = 0; i < own._count; ++i)
	{
		const Member& member = own.GetMembers()[i];
		// The bound is tested first: with three members and two offsets, member 2 is reported
		// without reading past the array.
		if (i >= offsets._count || offsets._offsets[i] != expectedOffsets[i])
			ReportMemberMismatch("Offset", member, this);
		if (!described || i >= described->_count || described->GetMembers()[i]._type != member._type)
			ReportMemberMismatch("Type", member, this);
	}
}

void DataType::ReleaseConversions()
{
	if (_conversions._capacity > 0)
	{
		for (Int i = _conversions._count - 1; i >= 0; --i)
			_conversions._entries[i].~DataTypeConversionEntry();
		systemMethodTable.Free(_conversions._entries);
	}
	// Emptied, so a second release finds nothing to free.
	_conversions = {};
}

void DataType::ReleaseOwnedData()
{
	// Records with these qualifier or function bits keep _underlying and _members untouched.
	if (!Has(VALUEKIND::QUALIFIER_MASK | VALUEKIND::FUNCTION))
	{
		if (Has(VALUEKIND::OWNS_MEMBERS))
		{
			if (_members)
				MemberList::Free(static_cast<MemberList*>(_members));
			_underlying = nullptr;
			_members = nullptr;
		}
		else if (Has(VALUEKIND::OBJECT_INTERFACES) && _members)
		{
			systemMethodTable.Free(_members);
			_members = nullptr;
		}
	}
	ReleaseConversions();
	for (DataType*& slot : _derived)
	{
		// The atomic exchange empties the slot first, so two concurrent releases cannot both free
		// one derived record.
		DataType* derived = std::atomic_ref<DataType*>(slot).exchange(nullptr);
		if (!derived)
			continue;
		derived->ReleaseOwnedData();
		derived->_id.Reset();
		systemMethodTable.Free(derived);
	}
}

} // namespace tarvo
