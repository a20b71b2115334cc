/*
 * Tests how reference-counted objects are released and made writable through tables of function
 * pointers. The tests put recording functions into table slots, give a block a chosen count word,
 * then check the recording, the count and the blocks still alive. A reference is worth 8 in the
 * count word, so 16 means two owners and 8 means one. The recording is a global shared by the
 * doubles and the fixture, which clears it before and after a test. The copy-on-write tests run
 * once per kind in WritableCases, with typed pointers passed as void* so that one test body fits
 * them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "countedtestobject.h"
#include "tarvo/baseref.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo
{
namespace
{

using containertest::CountOf;

// Recording doubles for the interface slots.
struct Recording
{
	std::vector<void*> _freed;
	std::vector<const void*> _cloneSources;
	std::vector<const SourceLocation*> _locations;
	Bool _failNew = false;
	// Makes the clone double hand back its own source. It is looked at before _failNew and wins
	// when both are set.
	Bool _cloneGivesSource = false;
};

Recording g_recording;

// A new block starts with a count of 0, which is why two AddReference calls bring the virtual
// object below to 16. For the table-driven kinds the block is raw memory cast to the type, because
// the tests look at its address and count and not at its contents.
void* NewBlock()
{
	return systemMethodTable.Alloc(16, TARVO_SOURCE_LOCATION);
}

template <typename T>
void RecordFree(T* block)
{
	// Noted before the memory goes back. Afterwards the pointer is a value to compare and must not
	// be read through.
	g_recording._freed.push_back(block);
	systemMethodTable.Free(block);
}

template <typename T>
T* RecordCreate(const SourceLocation* location)
{
	g_recording._locations.push_back(location);
	return g_recording._failNew ? nullptr : static_cast<T*>(NewBlock());
}

template <typename T>
T* RecordClone(const SourceLocation* location, const T* source)
{
	g_recording._locations.push_back(location);
	g_recording._cloneSources.push_back(source);
	if (g_recording._cloneGivesSource)
		return const_cast<T*>(source);
	return g_recording._failNew ? nullptr : static_cast<T*>(NewBlock());
}

class TypedReferenceTest : public ::testing::Test
{
protected:
	void SetUp() override { g_recording = {}; }
	void TearDown() override { g_recording = {}; }

	// Writes the count word directly, so a test can start from states such as 0, IMMORTAL_COUNT,
	// or 8 | 3 with low bits set.
	static void* CountedBlock(UInt count)
	{
		void* block = NewBlock();
		CountedBlockHeader::Of(block)->_countWord = count;
		return block;
	}

	testkit::TestSystemMethodTable _system;
};

struct ReleaseCase
{
	const char* _kind;
	std::function<void()> _install;
	std::function<void(void*)> _release;
};

// A block starts at 16, two references. The first release must leave 8 and not touch the
// destroyer; the second takes the last reference and must pass the block to the Free slot of its
// kind exactly once.
TEST_F(TypedReferenceTest, TheLastReleaseCallsTheKindsDestroyerOnce)
{
	const std::vector<ReleaseCase> cases{
		{"CString", [] { cstringInterfaceTable.Free = &RecordFree<CString>; }, [](void* p) { ReleaseCStringRef(static_cast<CString*>(p)); }},
		{"Class", [] { classInterfaceTable.Free = &RecordFree<ClassImpl>; }, [](void* p) { ReleaseClassRef(static_cast<ClassImpl*>(p)); }},
		{"Url", [] { urlInterfaceTable.Free = &RecordFree<UrlObject>; }, [](void* p) { ReleaseUrlRef(static_cast<UrlObject*>(p)); }},
		{"DataDictionary", [] { dataDictionaryInterfaceTable.Free = &RecordFree<DataDictionaryRecord>; },
			[](void* p) { ReleaseDataDictionaryRef(static_cast<DataDictionaryRecord*>(p)); }},
		{"JobQueue", [] { jobQueueInterfaceTable.Free = &RecordFree<JobQueueObject>; }, [](void* p) { ReleaseJobQueueRef(static_cast<JobQueueObject*>(p)); }},
		{"ConditionVariable", [] { conditionVariableInterfaceTable.Free = &RecordFree<ConditionVariableObject>; },
			[](void* p) { ReleaseConditionVariableRef(static_cast<ConditionVariableObject*>(p)); }},
		{"Timer", [] { timerInterfaceTable.Free = &RecordFree<TimerObject>; }, [](void* p) { ReleaseTimerRef(static_cast<TimerObject*>(p)); }},
		{"Dimension", [] { dimensionInterfaceTable.Free = &RecordFree<DimensionObject>; }, [](void* p) { ReleaseDimensionRef(static_cast<DimensionObject*>(p)); }},
		{"Unit", [] { unitInterfaceTable.Free = &RecordFree<UnitObject>; }, [](void* p) { ReleaseUnitRef(static_cast<UnitObject*>(p)); }},
		{"IoMemory", [] { ioMemoryInterfaceTable.Free = &RecordFree<IoMemoryObject>; }, [](void* p) { ReleaseIoMemoryRef(static_cast<IoMemoryObject*>(p)); }},
		{"IoTextParser", [] { ioTextParserInterfaceTable.Free = &RecordFree<IoTextParserObject>; },
			[](void* p) { ReleaseIoTextParserRef(static_cast<IoTextParserObject*>(p)); }},
	};
	for (const ReleaseCase& c : cases)
	{
		SCOPED_TRACE(c._kind);
		g_recording = {};
		c._install();
		void* block = CountedBlock(16);
		c._release(block);
		EXPECT_EQ(CountOf(block), 8u);
		EXPECT_TRUE(g_recording._freed.empty());
		c._release(block);
		EXPECT_EQ(g_recording._freed, std::vector<void*>{block});
	}
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

// An object with its own virtual table: Free first, then Clone.
class TestVirtualObject
{
public:
	virtual void Free()
	{
		++_frees;
		systemMethodTable.Free(this);
	}
	virtual TestVirtualObject* Clone(Bool deep)
	{
		_deepClone = deep;
		if (g_recording._failNew)
			return nullptr;
		return new (NewBlock()) TestVirtualObject;
	}

	static inline Int _frees = 0;
	static inline Bool _deepClone = false;

protected:
	~TestVirtualObject() = default;
};

// Objects are placed into the 16-byte blocks of NewBlock, so a field added to the class must not
// push it past that size.
static_assert(sizeof(TestVirtualObject) <= 16);

// The original's count goes 0, 8, 16. Making the shared slot writable clones the object and drops
// the slot's reference, which leaves 8 on both objects. Releasing null must do nothing, since
// _frees ends at 2: one for the original and one for the copy.
TEST_F(TypedReferenceTest, VirtualObjectsFreeThemselvesAndCloneDeep)
{
	TestVirtualObject::_frees = 0;
	ReleaseVirtualObjectRef<TestVirtualObject>(nullptr);
	auto* object = new (NewBlock()) TestVirtualObject;
	AddReference(object);
	AddReference(object);

	TestVirtualObject* slot = object;
	TestVirtualObject* copy = MakeVirtualObjectWritable(&slot, false);
	ASSERT_NE(copy, nullptr);
	EXPECT_NE(copy, object);
	EXPECT_TRUE(TestVirtualObject::_deepClone);
	EXPECT_EQ(slot, copy);
	EXPECT_EQ(CountOf(copy), 8u);
	EXPECT_EQ(CountOf(object), 8u);
	EXPECT_EQ(MakeVirtualObjectWritable(&slot, false), copy) << "one owner: changed in place";

	// Unlike the table-driven kinds, a null slot gets no new object here; it stays null even with
	// reset set.
	TestVirtualObject* none = nullptr;
	EXPECT_EQ(MakeVirtualObjectWritable(&none, true), nullptr);
	EXPECT_EQ(none, nullptr);

	ReleaseVirtualObjectRef(object);
	ReleaseVirtualObjectRef(copy);
	EXPECT_EQ(TestVirtualObject::_frees, 2);
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

// At namespace scope so that the lambda below, which captures nothing, can write to it.
JobRecord* g_releasedJob = nullptr;

// The job record is expected one pointer past the start of the thread: for a thread at 0x1000 with
// 8-byte pointers that is 0x1008. The double frees nothing and the count stays at 8, so the test
// has to free the block itself.
TEST_F(TypedReferenceTest, ThreadReleaseHandsTheJobRecordToTheThreadServices)
{
	threadServicesTable.Release = [](JobRecord* job) { g_releasedJob = job; };
	void* thread = CountedBlock(8);
	ReleaseThreadRef(static_cast<ThreadObject*>(thread));
	EXPECT_EQ(static_cast<void*>(g_releasedJob), static_cast<char*>(thread) + sizeof(void*));
	EXPECT_EQ(CountOf(thread), 8u) << "the count is the thread services' business";
	systemMethodTable.Free(thread);
}

// The copy-on-write kinds with their create and clone slots.
struct WritableCase
{
	const char* _kind;
	std::function<void()> _install;
	std::function<void*(void**, Bool)> _make;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing case would show as a dump of the struct's bytes.
void PrintTo(const WritableCase& c, std::ostream* os)
{
	*os << c._kind;
}

// String and CString make new objects through a Create slot, Url and DataDictionary through Alloc;
// the same double serves both. A further kind needs its three slots filled and its own cast from
// void** in _make.
std::vector<WritableCase> WritableCases()
{
	return {
		{"String",
			[] {
				stringInterfaceTable.Free = &RecordFree<String>;
				stringInterfaceTable.Create = &RecordCreate<String>;
				stringInterfaceTable.Clone = &RecordClone<String>;
			},
			[](void** slot, Bool reset) { return MakeStringWritable(reinterpret_cast<String**>(slot), reset); }},
		{"CString",
			[] {
				cstringInterfaceTable.Free = &RecordFree<CString>;
				cstringInterfaceTable.Create = &RecordCreate<CString>;
				cstringInterfaceTable.Clone = &RecordClone<CString>;
			},
			[](void** slot, Bool reset) { return MakeCStringWritable(reinterpret_cast<CString**>(slot), reset); }},
		{"Url",
			[] {
				urlInterfaceTable.Free = &RecordFree<UrlObject>;
				urlInterfaceTable.Alloc = &RecordCreate<UrlObject>;
				urlInterfaceTable.Clone = &RecordClone<UrlObject>;
			},
			[](void** slot, Bool reset) { return MakeUrlWritable(reinterpret_cast<UrlObject**>(slot), reset); }},
		{"DataDictionary",
			[] {
				dataDictionaryInterfaceTable.Free = &RecordFree<DataDictionaryRecord>;
				dataDictionaryInterfaceTable.Alloc = &RecordCreate<DataDictionaryRecord>;
				dataDictionaryInterfaceTable.Clone = &RecordClone<DataDictionaryRecord>;
			},
			[](void** slot, Bool reset) { return MakeDataDictionaryWritable(reinterpret_cast<DataDictionaryRecord**>(slot), reset); }},
	};
}

class CopyOnWriteTest : public TypedReferenceTest, public ::testing::WithParamInterface<WritableCase>
{
protected:
	void SetUp() override
	{
		TypedReferenceTest::SetUp();
		GetParam()._install();
	}
	void* Make(void** slot, Bool reset) { return GetParam()._make(slot, reset); }
};

TEST_P(CopyOnWriteTest, NullSlotGetsANewObjectWithOneReference)
{
	void* slot = nullptr;
	void* made = Make(&slot, false);
	ASSERT_NE(made, nullptr);
	EXPECT_EQ(slot, made);
	EXPECT_EQ(CountOf(made), 8u);
	ASSERT_EQ(g_recording._locations.size(), 1u);
	// The last nine characters are the file name: the location given to the create slot lies
	// inside the header, not at the call in this test.
	const std::string file = g_recording._locations[0]->_file;
	EXPECT_EQ(file.substr(file.size() - 9), "baseref.h");
	EXPECT_TRUE(g_recording._cloneSources.empty());
	systemMethodTable.Free(made);
}

// 8 | 3 is one reference with low bits set, and those bits must not pass for a second owner. An
// empty location list shows that neither create nor clone ran, although reset was asked for.
TEST_P(CopyOnWriteTest, OneOwnerIsChangedInPlace)
{
	void* owned = CountedBlock(8 | 3);
	void* slot = owned;
	EXPECT_EQ(Make(&slot, true), owned);
	EXPECT_TRUE(g_recording._locations.empty());
	systemMethodTable.Free(owned);
}

TEST_P(CopyOnWriteTest, SharedObjectIsClonedIntoTheSlot)
{
	void* shared = CountedBlock(16);
	void* slot = shared;
	void* copy = Make(&slot, false);
	ASSERT_NE(copy, nullptr);
	EXPECT_NE(copy, shared);
	EXPECT_EQ(slot, copy);
	EXPECT_EQ(CountOf(copy), 8u);
	EXPECT_EQ(CountOf(shared), 8u);
	EXPECT_EQ(g_recording._cloneSources, std::vector<const void*>{shared});
	EXPECT_TRUE(g_recording._freed.empty());
	systemMethodTable.Free(copy);
	systemMethodTable.Free(shared);
}

// Without reset, a failed clone leaves the slot and the count of 16 alone. With reset the slot
// gives up its reference, so it becomes null and 16 falls to 8.
TEST_P(CopyOnWriteTest, FailedCloneKeepsOrDropsTheSlotAsAsked)
{
	g_recording._failNew = true;
	void* shared = CountedBlock(16);
	void* slot = shared;
	EXPECT_EQ(Make(&slot, false), nullptr);
	EXPECT_EQ(slot, shared);
	EXPECT_EQ(CountOf(shared), 16u);
	EXPECT_EQ(Make(&slot, true), nullptr);
	EXPECT_EQ(slot, nullptr);
	EXPECT_EQ(CountOf(shared), 8u);
	void* empty = nullptr;
	EXPECT_EQ(Make(&empty, true), nullptr) << "a failed create";
	EXPECT_EQ(empty, nullptr);
	systemMethodTable.Free(shared);
}

// The clone double returns the shared block itself. As no second object came into being, the slot
// must not drop a reference, and the count stays at 16.
TEST_P(CopyOnWriteTest, CandidateEqualToTheSlotIsReturnedAsIs)
{
	g_recording._cloneGivesSource = true;
	void* shared = CountedBlock(16);
	void* slot = shared;
	EXPECT_EQ(Make(&slot, false), shared);
	EXPECT_EQ(slot, shared);
	EXPECT_EQ(CountOf(shared), 16u);
	systemMethodTable.Free(shared);
}

TEST_P(CopyOnWriteTest, UncountedAndImmortalBlocksAreCopiedAndNeverFreed)
{
	for (UInt count : {UInt(0), CountedBlockHeader::IMMORTAL_COUNT})
	{
		void* stored = CountedBlock(count);
		void* slot = stored;
		void* copy = Make(&slot, false);
		ASSERT_NE(copy, nullptr);
		EXPECT_EQ(slot, copy);
		EXPECT_TRUE(g_recording._freed.empty());
		EXPECT_LE(CountOf(stored), count);
		// The stored count may stay or fall by one reference. For a count of 0 both bounds are 0,
		// and the condition keeps the unsigned subtraction from wrapping.
		EXPECT_GE(CountOf(stored), count == 0 ? 0 : count - 8);
		systemMethodTable.Free(copy);
		systemMethodTable.Free(stored);
	}
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CopyOnWriteTest, ::testing::ValuesIn(WritableCases()),
	[](const ::testing::TestParamInfo<WritableCase>& info) { return std::string(info.param._kind); });

} // namespace
} // namespace tarvo
