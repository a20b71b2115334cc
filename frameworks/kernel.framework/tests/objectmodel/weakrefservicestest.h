// Counted targets for the weak-reference tests, allocated through the test
// system table (header in front, count 8), and the services in the core's
// client table for the fixture's lifetime.
#pragma once

#include <gtest/gtest.h>

#include "implementation/objectmodel/weakrefentry.h"
#include "implementation/objectmodel/weakrefservices_impl.h"
#include "objectmodel/weakrefservicesinstall.h"
#include "tarvo/countedblock.h"
#include "tarvo/testkit/testsystemmethodtable.h"
#include "tarvo/weakrefservices.h"

namespace tarvo::test
{

class WeakRefServicesTest : public ::testing::Test
{
protected:
	// The core's client table as the binding fills it.
	WeakRefServicesTest() : _savedTable(weakRefServicesTable) { InstallWeakRefServices(); }
	~WeakRefServicesTest() override { weakRefServicesTable = _savedTable; }

	void* MakeTarget()
	{
		void* target = systemMethodTable.AllocClear(32, nullptr);
		CountedBlockHeader::Of(target)->_countWord = CountedBlockHeader::COUNT_STEP;
		return target;
	}

	// The last release as the owners of counted blocks do it: the weak
	// references go first, and a kept block stays.
	Bool Release(void* target)
	{
		if (!DropReference(target))
			return false;
		if (!WeakRefServicesImpl::ClearWeakReferences(target))
			return false;
		systemMethodTable.Free(target);
		return true;
	}

	static WeakRefEntry* EntryOf(WeakRefSlot slot) { return static_cast<WeakRefEntry*>(slot); }

	testkit::TestSystemMethodTable _memory;
	WeakRefServicesTable _savedTable;
};

} // namespace tarvo::test
