// Extension points: id order, duplicates and exhaustion, qualified lookups,
// the registry's life span and its walk, and the two implementations as registered.
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "datatypetestkit.h"
#include "errorfixture.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo
{
namespace
{

class ExtensionPointTest : public testing::ErrorFixture
{
protected:
	// Errors made by the tests are told apart by their class, so the error classes are bound
	// before the registry is first started.
	ExtensionPointTest()
	{
		Bind(outOfMemoryErrorClass);
		Bind(unknownErrorClass);
		datatypetest::MakeTypedRecord<Int>(_intType, "test.Int");
		EXPECT_EQ(InitExtensionPointRegistry(), nullptr);
	}

	void TearDown() override
	{
		// Tests that stop the registry themselves start it again before they end, so there is one
		// to free here.
		FreeExtensionPointRegistry();
		ErrorFixture::TearDown();
	}

	Data Value(Int value)
	{
		Data data;
		EXPECT_EQ(data.Set(&_intType, &value), nullptr);
		return data;
	}

	// The pointer must not be null and the value must hold an Int; neither is checked here.
	static Int Read(const Data* data) { return *static_cast<const Int*>(data->GetTypedPtr(data->GetType())); }

	// Collects the ids in iteration order and checks on the way that each position also has a
	// value.
	static std::vector<std::string> Walk(ExtensionPoint* point)
	{
		std::vector<std::string> ids;
		ExtensionIterator* iterator = CreateIterator(point);
		for (; HasValue(iterator); MoveToNext(iterator))
		{
			const Id* id = GetIteratorId(iterator);
			// An Id may have no text, and a std::string can't be built from a null pointer, so
			// such an id gets a visible placeholder.
			ids.emplace_back(id->GetCString() ? id->GetCString() : "<none>");
			EXPECT_NE(GetCurrent(iterator), nullptr);
		}
		FreeIterator(iterator);
		return ids;
	}

	// Goes from the marker to the error object and on to its test class, whose default slot is the
	// value a bound error class holds. The marker is dereferenced, so callers assert first that it
	// isn't null.
	const void* ClassOf(ErrorMarker marker) const
	{
		return static_cast<const testkit::RecordingErrorClass*>(testkit::TestClass::Of(*marker))->GetDefaultSlot();
	}

	DataType _intType;
	// Owns the texts of ids that tests put together at run time. Its elements don't move when more
	// are added, so the Ids can keep pointing at them.
	std::deque<std::string> _texts;
};

TEST_F(ExtensionPointTest, WalkFollowsIdOrder)
{
	// The lookup makes the point when there is none yet under this id, so no separate creation is
	// needed.
	ExtensionPoint* point = FindExtensionPoint(Id("test.Order"));
	ASSERT_NE(point, nullptr);
	Int n = 0;
	// The values follow the order of adding: c is 1, a is 2, ba is 3, b is 4 and Z is 5. That is
	// why "ba" reads 3 below, whatever its place in the walk.
	for (const char* id : {"c", "a", "ba", "b", "Z"})
		ASSERT_EQ(AddExtension(point, Id(id), Value(++n)), nullptr);
	// The order is by bytes: 'Z' (0x5A) comes before 'a' (0x61), and "b" before "ba" because it is
	// the shorter prefix.
	EXPECT_EQ(Walk(point), (std::vector<std::string>{"Z", "a", "b", "ba", "c"}));
	EXPECT_EQ(Read(FindExtension(point, Id("ba"))), 3);

	EXPECT_TRUE(RemoveExtension(point, Id("b")));
	EXPECT_FALSE(RemoveExtension(point, Id("b")));
	// Removing "b" must take it out of the order as well as out of the lookup, and leave its
	// neighbours in sequence.
	EXPECT_EQ(Walk(point), (std::vector<std::string>{"Z", "a", "ba", "c"}));
	EXPECT_EQ(GetExtensionCount(point), 4);

	ASSERT_EQ(AddExtension(point, Id(), Value(9)), nullptr);
	EXPECT_EQ(Walk(point).front(), "<none>") << "an id without text sorts first";
}

TEST_F(ExtensionPointTest, DuplicateFailsAsOutOfMemoryAndKeepsTheFirst)
{
	ExtensionPoint* point = FindExtensionPoint(Id("test.Duplicates"));
	ASSERT_EQ(AddExtension(point, Id("x"), Value(1)), nullptr);
	// The second add differs just in its value, so reading 1 afterwards proves that the stored
	// value was not overwritten.
	const ErrorMarker error = AddExtension(point, Id("x"), Value(2));
	ASSERT_NE(error, nullptr);
	EXPECT_EQ(ClassOf(error), outOfMemoryErrorClass.GetValue());
	EXPECT_EQ(GetExtensionCount(point), 1);
	EXPECT_EQ(Read(FindExtension(point, Id("x"))), 1);
}

TEST_F(ExtensionPointTest, ExhaustedAddLeavesThePointAsBefore)
{
	ExtensionPoint* point = FindExtensionPoint(Id("test.Exhausted"));
	// A full order array: the next add needs the map node, then its growth.
	std::vector<std::string> ids;
	// The numbers run from 10 to 25 so that they have two digits throughout; as text, "e9" would
	// sort behind "e10" and the ids would no longer be in walk order.
	for (Int i = 0; i < 16; ++i)
	{
		ids.push_back("e" + std::to_string(10 + i));
		ASSERT_EQ(AddExtension(point, Id(_texts.emplace_back(ids.back()).c_str()), Value(i)), nullptr);
	}
	// The failure counts below rest on a full array. With spare capacity the second case would
	// find room and the add would succeed.
	ASSERT_EQ(point->_order.GetCapacity(), 16);
	// With 0 the map node itself can't be allocated. With 1 the node is made but the order array
	// can't grow, so the add has to take the node out again, or FindExtension would still find
	// "second".
	for (const Int successes : {0, 1})
	{
		SCOPED_TRACE(successes);
		_allocator.FailAllocationsAfter(successes);
		const ErrorMarker error = AddExtension(point, Id("second"), Value(2));
		// Failing is switched off before the assertions, because a failed ASSERT returns at once
		// and would leave TearDown without memory.
		_allocator.StopFailing();
		ASSERT_NE(error, nullptr);
		EXPECT_EQ(ClassOf(error), outOfMemoryErrorClass.GetValue());
		EXPECT_EQ(GetExtensionCount(point), 16);
		EXPECT_EQ(FindExtension(point, Id("second")), nullptr);
		EXPECT_EQ(Walk(point), ids);
	}
}

// One id together with the expected outcome of both lookups, FindExtension and FindEntry.
struct LookupCase
{
	const char* _id;
	Bool _byExtension;
	Bool _byEntry;
};

TEST_F(ExtensionPointTest, QualifiedIdsFindOnlyThroughFindExtension)
{
	ExtensionPoint* point = FindExtensionPoint(Id("tarvo.IoHandlers"));
	ASSERT_EQ(AddExtension(point, Id("file"), Value(7)), nullptr);
	// This entry is filed under a text that itself looks qualified. The whole text finds it in
	// both lookups, while its last part, "full", finds nothing.
	ASSERT_EQ(AddExtension(point, Id("tarvo.IoHandlers:full"), Value(8)), nullptr);
	// FindExtension accepts the point's own id, a colon and the entry's id. The failing cases have
	// nothing behind the colon, no colon, or a point id that lacks its last letter.
	const LookupCase cases[] = {{"file", true, true}, {"tarvo.IoHandlers:file", true, false}, {"tarvo.IoHandlers:", false, false},
		{"tarvo.IoHandlersfile", false, false}, {"tarvo.IoHandler:file", false, false}, {"tarvo.IoHandlers:full", true, true},
		{"full", false, false}};
	for (const LookupCase& c : cases)
	{
		SCOPED_TRACE(c._id);
		EXPECT_EQ(FindExtension(point, Id(c._id)) != nullptr, c._byExtension);
		EXPECT_EQ(FindEntry(point, Id(c._id)) != nullptr, c._byEntry);
	}
	// Removal takes the id as it stands, like FindEntry, so the qualified form removes nothing and
	// "file" is still there below.
	EXPECT_FALSE(RemoveExtension(point, Id("tarvo.IoHandlers:file")));
	const ExtensionEntry* entry = FindEntry(point, Id("file"));
	ASSERT_NE(entry, nullptr);
	EXPECT_EQ(entry->_id, Id("file"));
	EXPECT_EQ(Read(&entry->_value), 7);
}

TEST_F(ExtensionPointTest, PointsLiveBetweenStartAndStop)
{
	ExtensionPoint* point = FindExtensionPoint(Id("test.Same"));
	ASSERT_NE(point, nullptr);
	EXPECT_EQ(FindExtensionPoint(Id("test.Same")), point);
	// GetId gives the address of the Id inside the point, so it is valid just as long as the point
	// is.
	EXPECT_EQ(GetId(point), &point->_id);
	EXPECT_EQ(GetExtensionCount(point), 0);
	EXPECT_EQ(point->_extensions.GetBucketCount(), 0) << "no buckets before the first add";
	EXPECT_TRUE(Walk(point).empty());

	// An empty Data is a legal value. FindExtension then answers a pointer to an empty Data, which
	// callers must tell apart from null for an id that isn't there.
	const Data empty;
	ASSERT_EQ(AddExtension(point, Id("empty"), empty), nullptr);
	const Data* stored = FindExtension(point, Id("empty"));
	ASSERT_NE(stored, nullptr);
	EXPECT_TRUE(stored->IsEmpty());
	// The bucket array is made by the first add, at 64 buckets, so points without extensions cost
	// no table.
	EXPECT_EQ(point->_extensions.GetBucketCount(), 64);

	FreeExtensionPointRegistry();
	// Without a registry the lookup answers null instead of making a point, and the old pointer
	// must not be used any more.
	EXPECT_EQ(FindExtensionPoint(Id("test.Same")), nullptr);
	ASSERT_EQ(InitExtensionPointRegistry(), nullptr);
}

// More points than the lock-free recent list holds, found in turns: each
// lookup answers the point of its own id, also after a stop and a new start.
TEST_F(ExtensionPointTest, PointsFoundAgainAreTheirOwn)
{
	std::vector<Id> ids;
	std::vector<ExtensionPoint*> points;
	for (Int i = 0; i < 40; ++i)
	{
		ids.emplace_back(_texts.emplace_back("test.Again" + std::to_string(i)).c_str());
		points.push_back(FindExtensionPoint(ids.back()));
		ASSERT_NE(points.back(), nullptr);
		ASSERT_EQ(AddExtension(points.back(), Id("n"), Value(i)), nullptr);
	}
	// None of the steps shares a factor with 40, so each turn comes to all 40 points, in a
	// different order: step 7 goes 0, 7, 14, 21, 28, 35, 2 and so on.
	for (const Int step : {1, 7, 3})
		for (Int k = 0, i = 0; k < 40; ++k, i = (i + step) % 40)
		{
			ExtensionPoint* point = FindExtensionPoint(ids[size_t(i)]);
			ASSERT_EQ(point, points[size_t(i)]) << i;
			EXPECT_EQ(point->_id, ids[size_t(i)]);
			EXPECT_EQ(Read(FindExtension(point, Id("n"))), i);
		}

	// The pointers in points are dead from here on; the rest of the test works with the ids alone.
	// A recent list that kept an old point would show up as a count of 1 instead of 0.
	FreeExtensionPointRegistry();
	ASSERT_EQ(InitExtensionPointRegistry(), nullptr);
	for (const Id& id : ids)
	{
		ExtensionPoint* point = FindExtensionPoint(id);
		ASSERT_NE(point, nullptr);
		EXPECT_EQ(point->_id, id);
		EXPECT_EQ(GetExtensionCount(point), 0) << "a point of the new registry";
	}
}

TEST_F(ExtensionPointTest, ForEachVisitsEveryPointOnce)
{
	EXPECT_EQ(internal::GetExtensionRegistryBucketCount(), 256) << "sized for 100";
	std::set<ExtensionPoint*> points;
	for (Int i = 0; i < 150; ++i)
		points.insert(FindExtensionPoint(Id(_texts.emplace_back("test.Point" + std::to_string(i)).c_str())));
	EXPECT_EQ(points.size(), 150u);
	std::map<ExtensionPoint*, Int> visits;
	// The callback is a plain function pointer and can't capture, so the map travels through the
	// context argument.
	ForEachExtensionPoint([](const Id& id, ExtensionPoint* point, void* context) {
		EXPECT_EQ(id, point->_id);
		++(*static_cast<std::map<ExtensionPoint*, Int>*>(context))[point];
	}, &visits);
	EXPECT_EQ(visits.size(), 150u);
	// 150 points are more than the size the table was made for, yet the bucket count stays the
	// same: it doesn't grow with the points.
	EXPECT_EQ(internal::GetExtensionRegistryBucketCount(), 256);
	for (const auto& [point, count] : visits)
		EXPECT_EQ(count, 1);
}

TEST_F(ExtensionPointTest, RegistryThatCannotBeMadeStops)
{
	// The constructor has already started a registry; it has to go so that the start below
	// allocates anew.
	FreeExtensionPointRegistry();
	// The start needs two allocations. With 0 the first fails and with 1 the second, and the two
	// stops are told apart by the line they report.
	for (const Int successes : {0, 1})
	{
		SCOPED_TRACE(successes);
		_allocator.FailAllocationsAfter(successes);
		ErrorMarker error = nullptr;
		testkit::StdoutCapture capture;
		error = InitExtensionPointRegistry();
		const std::string text = capture.Finish();
		_allocator.StopFailing();
		ASSERT_NE(error, nullptr);
		EXPECT_EQ(ClassOf(error), outOfMemoryErrorClass.GetValue());
		EXPECT_EQ(text, std::string("CRITICAL: Stop [extension_impl.cpp(") + (successes == 0 ? "132" : "139") + ")]\n");
		// A start that failed halfway leaves no registry behind, so lookups answer null as they do
		// after a stop.
		EXPECT_EQ(FindExtensionPoint(Id("test.Any")), nullptr);
	}
	ASSERT_EQ(InitExtensionPointRegistry(), nullptr);
}


// The record's functions and hashes, slot by slot, against the client binding.
void ExpectMatchesBinding(const InterfaceImplementation& record, const char* id, const char* name, const char* key,
	const InterfaceBinding& binding, const MethodSlot* expected, Int count)
{
	EXPECT_EQ(std::string(record._id.GetCString(), size_t(record._id.GetLength())), id);
	EXPECT_EQ(record._kind, EntityBase::KIND::INTERFACE);
	EXPECT_STREQ(record._implementationName, name);
	EXPECT_STREQ(record._configurationKey, key);
	// The loop below reads count entries from the record's arrays, so a different count has to end
	// the check here.
	ASSERT_EQ(record._slotCount, count);
	ASSERT_NE(binding._methodHashes, nullptr);
	EXPECT_EQ(binding._slotCount, count);
	for (Int k = 0; k < count; ++k)
	{
		EXPECT_EQ(record._functions[k], expected[k]) << k;
		// Only the low 32 bits of the hashes are compared.
		EXPECT_EQ(UInt32(record._methodHashes[k]), UInt32(binding._methodHashes[k])) << k;
	}
	ASSERT_NE(record._start, nullptr);
}

TEST_F(ExtensionPointTest, PointImplementationMatchesTheClientTableAndOwnsTheRegistry)
{
	const InterfaceImplementation& record = GetExtensionPointImplementationRecord();
	// The order is that of the slots in the client table. Clients call by position, so swapping
	// two functions would lead them to the wrong one.
	const MethodSlot expected[] = {MethodSlot(&GetId), MethodSlot(&AddExtension), MethodSlot(&FindExtension), MethodSlot(&GetExtensionCount),
		MethodSlot(&FindEntry), MethodSlot(&RemoveExtension), MethodSlot(&CreateIterator), MethodSlot(&FindExtensionPoint)};
	// Ties the list to the client table at compile time: a slot added to the table but not here
	// changes the size and stops the build.
	static_assert(sizeof(expected) == sizeof(ExtensionPointInterfaceTable));
	ExpectMatchesBinding(record, "tarvo.ExtensionPointInterface#1", "ExtensionPointImpl", "tarvo.ExtensionPointInterface",
		extensionPointInterfaceBinding, expected, Int(std::size(expected)));
	ASSERT_NE(record._stop, nullptr);

	// Start and stop take a non-const record, while the getter hands out a const one.
	auto* implementation = const_cast<InterfaceImplementation*>(&record);
	record._stop(implementation);
	EXPECT_EQ(FindExtensionPoint(Id("test.Started")), nullptr) << "the stop frees the registry";
	const InterfaceStart start = record._start(implementation);
	EXPECT_EQ(start._error, nullptr);
	EXPECT_EQ(start._value, nullptr);
	EXPECT_NE(FindExtensionPoint(Id("test.Started")), nullptr) << "the start makes the registry";

	record._stop(implementation);
	// Not even the first allocation succeeds, so the error has to come back in the start's result,
	// with no registry made.
	_allocator.FailAllocationsAfter(0);
	testkit::StdoutCapture capture;
	const InterfaceStart failed = record._start(implementation);
	capture.Finish();
	_allocator.StopFailing();
	ASSERT_NE(failed._error, nullptr);
	EXPECT_EQ(ClassOf(failed._error), outOfMemoryErrorClass.GetValue()) << "a failed start reports its error";
	EXPECT_EQ(FindExtensionPoint(Id("test.Started")), nullptr);
	// The failed start left nothing, so the registry is made once more for TearDown.
	ASSERT_EQ(InitExtensionPointRegistry(), nullptr);
}

TEST_F(ExtensionPointTest, IteratorImplementationMatchesTheClientTableAndStartsWithoutEffect)
{
	const InterfaceImplementation& record = GetExtensionIteratorImplementationRecord();
	const MethodSlot expected[] = {
		MethodSlot(&FreeIterator), MethodSlot(&HasValue), MethodSlot(&MoveToNext), MethodSlot(&GetIteratorId), MethodSlot(&GetCurrent)};
	static_assert(sizeof(expected) == sizeof(ExtensionIteratorInterfaceTable));
	ExpectMatchesBinding(record, "tarvo.ExtensionIteratorInterface#1", "ExtensionIteratorImpl", "tarvo.ExtensionIteratorInterface",
		extensionIteratorInterfaceBinding, expected, Int(std::size(expected)));
	EXPECT_EQ(record._stop, nullptr);
	// The point is made before the iterator's start runs. Finding the same address afterwards
	// shows that the start neither frees nor replaces the registry.
	ExtensionPoint* point = FindExtensionPoint(Id("test.Kept"));
	ASSERT_NE(point, nullptr);
	const InterfaceStart start = record._start(const_cast<InterfaceImplementation*>(&record));
	EXPECT_EQ(start._error, nullptr);
	EXPECT_EQ(start._value, nullptr);
	EXPECT_EQ(FindExtensionPoint(Id("test.Kept")), point) << "the registry is untouched";
}

} // namespace
} // namespace tarvo
