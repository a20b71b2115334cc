/*
 * Supplies the values that stand for something absent. One group of functions overwrites memory
 * the caller passes in, while the other returns addresses of shared static data that callers may
 * read but not change or free.
 */
#include "tarvo/nullvalues.h"

#include "tarvo/id.h"
#include "tarvo/interfaceglue.h"
#include "tarvo/staticzeroblock.h"

namespace tarvo
{

namespace
{

alignas(16) constexpr UInt staticZeroConstant[2] = {0, 0};

UInt MakeZeroWord()
{
	return 0;
}

} // namespace

void** SetNullReference(void** reference)
{
	*reference = nullptr;
	return reference;
}

NullPair GetNullPair()
{
	return {0, 0};
}

void ClearBlockRecord(void* record)
{
	auto* words = static_cast<UInt*>(record);
	words[0] = 0;
	words[1] = 0;
}

void ClearTripleRecord(void* record)
{
	auto* words = static_cast<UInt*>(record);
	words[0] = 0;
	words[1] = 0;
	words[2] = 0;
}

const void* GetStaticZeroConstant8()
{
	// The 8-byte and 16-byte requests share this one 16-byte block, aligned for the larger.
	return staticZeroConstant;
}

const void* GetStaticZeroConstant16()
{
	return staticZeroConstant;
}

const Id* GetNullId()
{
	return &GetEmptyId();
}

Id* CopyNullId(Id* id)
{
	*id = GetEmptyId();
	return id;
}

const void* GetNullConstReference()
{
	return StaticZeroBlock;
}

const ImplementedInterfaceArray* GetStaticEmptyArray()
{
	return NullValue<const ImplementedInterfaceArray*>::Get();
}

const UInt* GetStaticZeroWord()
{
	// The language runs this initialiser once, even when several threads make the first call
	// together.
	static const UInt word = MakeZeroWord();
	return &word;
}

void ClearValueCursor(ValueCursor* cursor)
{
	cursor->_flag = 0;
	// Equal positions leave nothing between them, so the cursor describes an empty range.
	cursor->_position = StaticZeroBlock;
	cursor->_end = StaticZeroBlock;
}

void FillNullMemberDescription(ReflectionParameter* description)
{
	*description = NullValue<ReflectionParameter>::Get();
}

Int GetNullValueOne()
{
	return 1;
}

void NullOperation()
{
}

} // namespace tarvo
