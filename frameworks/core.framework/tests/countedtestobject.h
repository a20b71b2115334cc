// A counted test object and its reference kind for the container tests: its
// destroyer records the order of destruction and can check that the
// releasing slot was cleared first.
#pragma once

#include <vector>

#include "tarvo/baseref.h"
#include "tarvo/countedblock.h"
#include "tarvo/system.h"

namespace tarvo::containertest
{

struct TestObject
{
	Int _value;
};

struct TestObjectLog
{
	std::vector<Int> _destroyed;
	// When set, the slot of object _value (its first word at _slots[_value *
	// _slotWords]) must read null while the object is destroyed.
	TestObject* const* _slots = nullptr;
	Int _slotWords = 1;
	Int _dirtySlots = 0;
};

inline TestObjectLog g_testObjectLog;

inline void DestroyTestObject(TestObject* object)
{
	g_testObjectLog._destroyed.push_back(object->_value);
	if (g_testObjectLog._slots && g_testObjectLog._slots[object->_value * g_testObjectLog._slotWords] != nullptr)
		++g_testObjectLog._dirtySlots;
	systemMethodTable.Free(object);
}

inline void ReleaseTestObject(TestObject* object)
{
	ReleaseCountedBlock(object, &DestroyTestObject);
}

using TestRef = CountedReference<TestObject, &ReleaseTestObject>;

// The owner a test notification reference hands its observer to.
struct TestOwner
{
	Int _value;
};

using TestNotificationRef = NotificationReference<TestObject, TestOwner, &ReleaseTestObject>;

// A fresh object with count 0 (no owner yet).
inline TestObject* NewTestObject(Int value)
{
	auto* object = static_cast<TestObject*>(systemMethodTable.Alloc(sizeof(TestObject), TARVO_SOURCE_LOCATION));
	object->_value = value;
	return object;
}

inline UInt CountOf(const void* block)
{
	return CountedBlockHeader::Of(block)->_countWord;
}

static_assert(sizeof(TestRef) == sizeof(void*));
static_assert(sizeof(TestNotificationRef) == 2 * sizeof(void*));

} // namespace tarvo::containertest
