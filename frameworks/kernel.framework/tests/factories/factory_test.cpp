// Factories made through "tarvo.FactoryFactory#1": their classes, settings
// and delegates, refused copies, the cache of a cached factory, and what
// each does when memory runs out.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "factories/factoryfixture.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/registrylookup.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo::factorytest
{
namespace
{

// Exercises plain and cached factories made through factoryFactoryTable. Several tests loop over
// factoryKinds, whose make functions give both creation calls one signature, and pass the object
// to Keep, so that TearDown releases it; tests that look at destruction release it themselves.
// Cached factories are asked through Find with a key dictionary and a creation function:
// CountedCacheValues counts the values made and ended, RecordingCreator notes its arguments and
// can fail. Both keep their state in statics, so SetUp restarts the first and the tests that use
// the second set its counters beforehand.
class FactoryTest : public FactoryFixture
{
protected:
	void SetUp() override { CountedCacheValues::Restart(); }

	void TearDown() override
	{
		for (void* object : _objects)
			ReleaseObjectRef(object);
		_objects.clear();
	}

	// The object is released at the end of the test.
	void* Keep(void* object)
	{
		// Null passes through unrecorded, so a caller can wrap the creating call and check the
		// result afterwards.
		if (object)
			_objects.push_back(object);
		return object;
	}

	std::vector<void*> _objects;
};

// Each kind of factory, made with the delegate and the settings.
struct FactoryKind
{
	const char* name;
	const char* classId;
	std::function<Result<void*>(DelegateBase&& delegate, const DataDictionaryRecord* settings)> make;
};

// The order matters: FindOrCreateCachedRefusesWhatIsNoCachedFactory takes entry 0 as the plain
// factory.
const FactoryKind factoryKinds[] = {
	{"plain", FACTORY_CLASS_ID,
		[](DelegateBase&& delegate, const DataDictionaryRecord* settings) {
			Result<void*> made{nullptr, nullptr};
			factoryFactoryTable.CreateFactory(made, std::move(delegate), settings);
			return made;
		}},
	{"cached", CACHED_FACTORY_CLASS_ID,
		[](DelegateBase&& delegate, const DataDictionaryRecord* settings) {
			Result<void*> made{nullptr, nullptr};
			// The common signature has no room for a cache delegate or an expected count, so the
			// cached kind gets an empty delegate and 20.
			factoryFactoryTable.CreateCachedFactory(made, std::move(delegate), DelegateBase(), 20, settings);
			return made;
		}},
};

// Creates argument * (the factory's setting under 1) + the delegate's first storage word.
Result<Int>& CreateScaledBySetting(Result<Int>& out, const DelegateBase* context, const FactoryObject* factory, Int argument)
{
	const Int32 setting = FactoryFixture::GetInt32(const_cast<FactoryObject*>(factory), 1);
	// With the setting 10, the argument 4 and the storage word 5 this is 4 * 10 + 5 = 45, a value
	// that needs all three to arrive.
	out = {nullptr, argument * setting + Int(context->_storage[0])};
	return out;
}

// Counts its ends; a moved-from one does not count.
struct EndCountingCallable
{
	std::atomic<Int>* ends;

	explicit EndCountingCallable(std::atomic<Int>* counter) : ends(counter) {}
	// Takes the counter away from the source, so temporaries and moved-from callables end
	// uncounted and one callable adds one end however often it is moved.
	EndCountingCallable(EndCountingCallable&& other) noexcept : ends(std::exchange(other.ends, nullptr)) {}
	~EndCountingCallable()
	{
		if (ends)
			++*ends;
	}
};

TEST_F(FactoryTest, ClassesAreTheDictionaryObjectClassWithTheirOwnComponent)
{
	for (const ComponentDefinition* component : {&factoryComponent, &cachedFactoryComponent})
	{
		const char* id = component->GetId().GetCString();
		SCOPED_TRACE(id);
		ClassDefinition* definition = Definition(id);
		ASSERT_NE(definition, nullptr);
		ASSERT_NE(definition->_class, nullptr);
		const ValueBlock components = classInterfaceTable.GetComponents(definition->_class);
		// Position 1 is the dictionary-object component and position 2 the factory's own, so the
		// order of the components is checked along with their number.
		ASSERT_EQ(components._count, 3);
		const auto* infos = static_cast<const ComponentInfo* const*>(components._first);
		EXPECT_STREQ(infos[1]->_descriptor->GetId().GetCString(), DATA_DICTIONARY_OBJECT_CLASS_ID);
		EXPECT_STREQ(infos[2]->_descriptor->GetId().GetCString(), id);
		EXPECT_EQ(component->_mtableBlockSize, 232) << "Object, dictionary-object and factory blocks are saved";
	}
}

TEST_F(FactoryTest, ClassRecordThatCannotBeMadeIsOutOfMemoryAtItsDefinitionLine)
{
	struct Case
	{
		const char* id;
		Int line;
	};
	// The lines are those that the error reports within factory_impl, one per class, so they
	// change when the definitions there move.
	for (const Case& c : {Case{FACTORY_CLASS_ID, 18}, Case{CACHED_FACTORY_CLASS_ID, 43}})
	{
		_allocator.FailNextAllocations(1);
		// Builds the class record directly from its definition, since the class that the fixture
		// works with has been made already.
		const Result<ClassImpl*> built = BuildDefinedClass(*Definition(c.id));
		_allocator.StopFailing();
		EXPECT_EQ(built._value, nullptr) << c.id;
		ASSERT_NE(built._error, nullptr) << c.id;
		EXPECT_TRUE(IsErrorOf(built._error, outOfMemoryErrorInterfaceDeclaration)) << c.id;
		EXPECT_EQ(FileOf(built._error), "factory_impl") << c.id;
		EXPECT_EQ(LineOf(built._error), c.line) << c.id;
	}
}

TEST_F(FactoryTest, AClassDefinitionWithoutClassIsANullptrError)
{
	for (const FactoryKind& kind : factoryKinds)
	{
		SCOPED_TRACE(kind.name);
		ClassDefinition* definition = Definition(kind.classId);
		ASSERT_NE(definition, nullptr);
		// Takes the class out for a single call. It is put back before the first check, so that
		// neither a failed check nor the next kind meets a definition without a class.
		ClassImpl* const built = std::exchange(definition->_class, nullptr);
		const Result<void*> made = kind.make(DelegateBase(), nullptr);
		definition->_class = built;
		EXPECT_EQ(made._value, nullptr);
		EXPECT_TRUE(IsErrorOf(made._error, nullptrErrorInterfaceDeclaration));
		EXPECT_EQ(FileOf(made._error), "objectbase");
		EXPECT_EQ(LineOf(made._error), 1551);
	}
}

TEST_F(FactoryTest, FactoriesHoldACopyOfTheirSettings)
{
	for (const FactoryKind& kind : factoryKinds)
	{
		SCOPED_TRACE(kind.name);
		const Result<void*> bare = kind.make(DelegateBase(), nullptr);
		ASSERT_EQ(bare._error, nullptr);
		// Null settings give a factory with an empty dictionary, not an error.
		EXPECT_TRUE(IsEmpty(Keep(bare._value)));

		const DataDictionaryReference settings = Dictionary({1, 2, 3});
		const Result<void*> made = kind.make(DelegateBase(), settings.Get());
		ASSERT_EQ(made._error, nullptr);
		void* factory = Keep(made._value);
		// The fixture's Dictionary stores key * 10 under each key, so 3 reads as 30.
		for (const Int32 key : {1, 2, 3})
			EXPECT_EQ(GetInt32(factory, key), key * 10) << key;
		// Writing to the factory is the real test of the copy: afterwards the settings must have a
		// single owner again and must not know key 4.
		ASSERT_EQ(Set(factory, 4, 40), nullptr);
		EXPECT_TRUE(HasOneOwner(settings.Get()));
		const Data four = Int32Data(4);
		Result<Data> got{};
		GetDictionaryData(got, settings.Get(), ConstDataPtr{four.GetType(), four.GetTypedPtr(four.GetType())});
		// Looking up a key that isn't there is an error, which here proves that the write didn't
		// reach the settings.
		EXPECT_NE(got._error, nullptr) << "the settings stay as they were";
	}
}

TEST_F(FactoryTest, CreateCallsTheMovedInDelegateWithTheFactory)
{
	for (const FactoryKind& kind : factoryKinds)
	{
		SCOPED_TRACE(kind.name);
		DelegateBase delegate;
		// The first payload word holds the function that Create calls, and the delegate itself
		// comes back to it as the context, so the storage word set below can be read there.
		delegate._payload[0] = reinterpret_cast<void*>(&CreateScaledBySetting);
		delegate._storage[0] = 5;
		const DataDictionaryReference settings = Dictionary({1});
		const Result<void*> made = kind.make(std::move(delegate), settings.Get());
		ASSERT_EQ(made._error, nullptr);
		auto* factory = static_cast<FactoryObject*>(Keep(made._value));
		// Looks at the moved-from delegate on purpose: the factory has to take the content and
		// leave nothing that could be ended twice.
		EXPECT_TRUE(delegate.IsEmpty()) << "the source is left empty";
		Result<Int> created{nullptr, 0};
		Factory<Int, Int>::Create(created, factory, 4);
		EXPECT_EQ(created._error, nullptr);
		EXPECT_EQ(created._value, 45);
	}
}

TEST_F(FactoryTest, DestroyingAFactoryEndsItsDelegatesCachedValuesAndKeys)
{
	std::atomic<Int> ends{0};
	DelegateBase delegate;
	delegate.EmplaceCallable(EndCountingCallable(&ends));
	DelegateBase cacheDelegate;
	cacheDelegate.EmplaceCallable(EndCountingCallable(&ends));
	Result<void*> made{nullptr, nullptr};
	factoryFactoryTable.CreateCachedFactory(made, std::move(delegate), std::move(cacheDelegate), 20, nullptr);
	ASSERT_EQ(made._error, nullptr);
	// Both delegates have been moved into the factory by now, and none of the moves may count as
	// an end.
	EXPECT_EQ(ends.load(), 0);
	const DataDictionaryReference keys[] = {Dictionary({1}), Dictionary({2}), Dictionary({3})};
	for (const DataDictionaryReference& key : keys)
		ASSERT_EQ(Find(made._value, key.Get(), &CountedCacheValues::Create)._error, nullptr);
	EXPECT_FALSE(HasOneOwner(keys[0].Get())) << "the cache holds its key";
	// Released here and not through Keep, because the checks below look at what the destruction
	// did.
	ReleaseObjectRef(made._value);
	// One end for each of the two delegates; the three cached values are counted separately below.
	EXPECT_EQ(ends.load(), 2);
	EXPECT_EQ(CountedCacheValues::ended.load(), 3);
	// The cache held a reference to each key, and the end of the factory has to give it back.
	for (const DataDictionaryReference& key : keys)
		EXPECT_TRUE(HasOneOwner(key.Get()));
}

TEST_F(FactoryTest, CopyingAFactoryIsRefused)
{
	for (const FactoryKind& kind : factoryKinds)
	{
		SCOPED_TRACE(kind.name);
		const Result<void*> made = kind.make(DelegateBase(), nullptr);
		ASSERT_EQ(made._error, nullptr);
		void* factory = Keep(made._value);
		// The component data tells the kind: an object without FactoryData under factoryComponent
		// is taken for a cached factory.
		const std::string id = TryFindComponentData<FactoryData>(factory, &factoryComponent) ? FACTORY_CLASS_ID : CACHED_FACTORY_CLASS_ID;
		testkit::StdoutCapture capture;
		const CreatedObject copy = CloneObject(factory);
		// The capture ends before the checks, so that their own output isn't swallowed.
		const std::string text = capture.Finish();
		EXPECT_EQ(copy._object, nullptr);
		EXPECT_TRUE(IsErrorOf(copy._error, functionNotImplementedErrorInterfaceDeclaration));
		EXPECT_NE(text.find("Component " + id + " has members, but CopyFrom is not implemented!"), std::string::npos) << text;
		EXPECT_NE(text.find("Stop"), std::string::npos) << text;
	}
}

TEST_F(FactoryTest, MakingAFactoryThatRunsOutOfMemoryLeavesNothingBehind)
{
	const DataDictionaryReference settings = Dictionary({1, 2, 3});
	for (const FactoryKind& kind : factoryKinds)
	{
		SCOPED_TRACE(kind.name);
		// The first object also finalises what the class makes once.
		const Result<void*> first = kind.make(DelegateBase(), settings.Get());
		ASSERT_EQ(first._error, nullptr);
		ReleaseObjectRef(first._value);
		// Moves the point of failure on by one allocation per round: 0 refuses the first, 1 the
		// second, and so on until the creation succeeds. Each place where memory can run out is
		// thereby met once.
		for (Int successes = 0;; ++successes)
		{
			// Bounds the loop, so a creation that keeps failing for another reason ends the test
			// instead of hanging it.
			ASSERT_LT(successes, 100);
			const Int live = _allocator.GetLiveBlockCount();
			_allocator.FailAllocationsAfter(successes);
			const Result<void*> made = kind.make(DelegateBase(), settings.Get());
			_allocator.StopFailing();
			if (!made._error)
			{
				// The round that succeeds must give a complete factory, with the last of the
				// settings in place.
				EXPECT_EQ(GetInt32(made._value, 3), 30);
				ReleaseObjectRef(made._value);
				break;
			}
			EXPECT_EQ(made._value, nullptr) << successes;
			// Measured anew in each round, so a leak is reported with the allocation at which it
			// arises.
			EXPECT_EQ(_allocator.GetLiveBlockCount(), live) << successes;
		}
	}
}

TEST_F(FactoryTest, CacheSizingThatRunsOutOfMemoryIsOutOfMemoryAtTheResult)
{
	// Made and dropped first, so that work the class does once isn't counted in the measurement
	// below.
	void* first = NewCachedFactory(0);
	ASSERT_NE(first, nullptr);
	ReleaseObjectRef(first);
	const Int before = _allocator.GetAllocationCount();
	void* unsized = NewCachedFactory(0);
	ASSERT_NE(unsized, nullptr);
	// What a factory without buckets takes. A sized one takes the same and then its bucket array,
	// so refusing the allocation after this many hits the sizing of the cache.
	const Int objectAllocations = _allocator.GetAllocationCount() - before;
	ReleaseObjectRef(unsized);

	_allocator.FailOneAllocationAfter(objectAllocations);
	Result<void*> made{nullptr, nullptr};
	factoryFactoryTable.CreateCachedFactory(made, DelegateBase(), DelegateBase(), 20, nullptr);
	_allocator.StopFailing();
	EXPECT_EQ(made._value, nullptr);
	EXPECT_TRUE(IsErrorOf(made._error, outOfMemoryErrorInterfaceDeclaration));
	EXPECT_EQ(FileOf(made._error), "resultbase");
	EXPECT_EQ(LineOf(made._error), 972);

	const Int live = _allocator.GetLiveBlockCount();
	// No allocation is refused by the test here: a count of 2 to the 62nd has to fail by itself,
	// with the same error place as running out of memory.
	factoryFactoryTable.CreateCachedFactory(made, DelegateBase(), DelegateBase(), Int(1) << 62, nullptr);
	EXPECT_EQ(made._value, nullptr) << "a count too large to lay out";
	EXPECT_EQ(LineOf(made._error), 972);
	// Unlike above, memory is available, so the error may take a block of its own.
	EXPECT_LE(_allocator.GetLiveBlockCount(), live + 1) << "at most the error itself";
}

TEST_F(FactoryTest, CacheIsSizedForTheExpectedCountAndNeverGrows)
{
	struct Case
	{
		Int count;
		Int buckets;
	};
	// The bucket count is the expected count rounded up to a power of two: 20 gives 32, 32 stays,
	// 33 gives 64. Zero gives no buckets until the first use.
	for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{20, 32}, Case{32, 32}, Case{33, 64}})
	{
		void* factory = Keep(NewCachedFactory(c.count));
		ASSERT_NE(factory, nullptr);
		EXPECT_EQ(CacheOf(factory).GetBucketCount(), c.buckets) << c.count;
	}

	void* factory = Keep(NewCachedFactory(0));
	std::vector<DataDictionaryReference> keys;
	for (Int32 i = 0; i < 100; ++i)
		keys.push_back(Dictionary({i}));
	for (const DataDictionaryReference& key : keys)
		ASSERT_EQ(Find(factory, key.Get(), &CountedCacheValues::Create)._error, nullptr);
	// A hundred entries share 32 buckets, about three to a bucket, and the lookups below still
	// have to find the right one.
	EXPECT_EQ(CacheOf(factory).GetBucketCount(), 32) << "a cache without buckets gets 32 on first use";
	EXPECT_EQ(CacheOf(factory).GetCount(), 100);
	// Asks with new dictionaries of equal content, so the hit rests on the content and not on the
	// address. Values are numbered from 1 in the order they are made, hence i + 1.
	for (Int32 i = 0; i < 100; ++i)
		EXPECT_EQ(CountedCacheValues::ValueAt(Find(factory, Dictionary({i}).Get(), &CountedCacheValues::Create)), UInt(i + 1)) << i;
	// Still 100 after 200 lookups: the second round made nothing.
	EXPECT_EQ(CountedCacheValues::made.load(), 100);
}

TEST_F(FactoryTest, EqualKeysShareOneValueAndNullIsTheEmptyDictionary)
{
	void* factory = Keep(NewCachedFactory(20));
	const DataDictionaryReference a = Dictionary({1, 2});
	// The same entries put in another order, which must make an equal key.
	const DataDictionaryReference b = Dictionary({2, 1});
	const Result<ConstValueReference> first = Find(factory, a.Get(), &CountedCacheValues::Create);
	const Result<ConstValueReference> second = Find(factory, b.Get(), &CountedCacheValues::Create);
	ASSERT_EQ(first._error, nullptr);
	ASSERT_EQ(second._error, nullptr);
	EXPECT_EQ(first._value._address, second._value._address);
	EXPECT_EQ(CountedCacheValues::made.load(), 1);

	const Result<ConstValueReference> null = Find(factory, nullptr, &CountedCacheValues::Create);
	const Result<ConstValueReference> empty = Find(factory, Dictionary({}).Get(), &CountedCacheValues::Create);
	ASSERT_EQ(null._error, nullptr);
	EXPECT_EQ(null._value._address, empty._value._address);
	EXPECT_NE(null._value._address, first._value._address);
	// Four lookups, two values: one for both orders and one for null and the empty dictionary.
	EXPECT_EQ(CountedCacheValues::made.load(), 2);
}

// What the creation function was handed; it fails while failures are left.
struct RecordingCreator
{
	// Static, because the creation function is passed as a plain function pointer and has no
	// object to write to.
	static inline void* factory = nullptr;
	static inline const DataDictionaryRecord* key = nullptr;
	static inline const DelegateBase* cacheDelegate = nullptr;
	static inline Int calls = 0;
	static inline Int failuresLeft = 0;

	static Result<CachedFactoryValue>& Create(Result<CachedFactoryValue>& out, void* self, DataDictionaryRecord* const* keySlot,
		const DelegateBase* delegate)
	{
		factory = self;
		key = *keySlot;
		cacheDelegate = delegate;
		++calls;
		if (failuresLeft > 0)
		{
			--failuresLeft;
			out._error = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE);
			return out;
		}
		// The number of the call serves as the value, so a test can tell which call made what it
		// got back.
		out._value = {nullptr, UInt(calls)};
		return out;
	}
};

TEST_F(FactoryTest, CreationFunctionGetsTheFactoryTheKeyAndTheCacheDelegate)
{
	DelegateBase cacheDelegate;
	// A mark to recognise the delegate by, as its address changes when it is moved into the
	// factory.
	cacheDelegate._storage[0] = 7;
	Result<void*> made{nullptr, nullptr};
	factoryFactoryTable.CreateCachedFactory(made, DelegateBase(), std::move(cacheDelegate), 20, nullptr);
	ASSERT_EQ(made._error, nullptr);
	void* factory = Keep(made._value);
	RecordingCreator::calls = 0;
	RecordingCreator::failuresLeft = 0;
	const DataDictionaryReference key = Dictionary({5});
	ASSERT_EQ(Find(factory, key.Get(), &RecordingCreator::Create)._error, nullptr);
	EXPECT_EQ(RecordingCreator::factory, factory);
	// The same record, not a copy: the creation function sees the caller's key.
	EXPECT_EQ(RecordingCreator::key, key.Get());
	ASSERT_NE(RecordingCreator::cacheDelegate, nullptr);
	EXPECT_EQ(RecordingCreator::cacheDelegate->_storage[0], 7u);

	ASSERT_EQ(Find(factory, nullptr, &RecordingCreator::Create)._error, nullptr);
	EXPECT_EQ(RecordingCreator::key, dataDictionaryInterfaceBinding._defaultObject) << "a null key is the empty dictionary";
}

TEST_F(FactoryTest, FailedCreationCachesNothing)
{
	void* factory = Keep(NewCachedFactory(20));
	const DataDictionaryReference key = Dictionary({5});
	RecordingCreator::calls = 0;
	RecordingCreator::failuresLeft = 1;
	const Result<ConstValueReference> failed = Find(factory, key.Get(), &RecordingCreator::Create);
	EXPECT_TRUE(IsErrorOf(failed._error, illegalStateErrorInterfaceDeclaration));
	// The entry for the key must be gone again, or the retry below would find one without a value.
	EXPECT_EQ(CacheOf(factory).GetCount(), 0);
	EXPECT_TRUE(HasOneOwner(key.Get())) << "the key reference went with the entry";
	const Result<ConstValueReference> retried = Find(factory, key.Get(), &RecordingCreator::Create);
	ASSERT_EQ(retried._error, nullptr);
	EXPECT_EQ(RecordingCreator::calls, 2);
	// The value of the second call, so the retry really ran the creation function again.
	EXPECT_EQ(CountedCacheValues::ValueAt(retried), 2u);
}

TEST_F(FactoryTest, CacheThatRunsOutOfMemoryIsOutOfMemoryAndCallsNothing)
{
	struct Case
	{
		Int count;
		Int line;
	};
	// Without buckets the first allocation is the bucket array, else the entry.
	for (const Case& c : {Case{0, 930}, Case{20, 950}})
	{
		void* factory = Keep(NewCachedFactory(c.count));
		const DataDictionaryReference key = Dictionary({5});
		_allocator.FailNextAllocations(1);
		const Result<ConstValueReference> found = Find(factory, key.Get(), &CountedCacheValues::Create);
		_allocator.StopFailing();
		EXPECT_TRUE(IsErrorOf(found._error, outOfMemoryErrorInterfaceDeclaration)) << c.count;
		EXPECT_EQ(FileOf(found._error), "hashmap") << c.count;
		EXPECT_EQ(LineOf(found._error), c.line) << c.count;
		// The memory comes before the value: when it is refused, the creation function hasn't run
		// and there is no value to end.
		EXPECT_EQ(CountedCacheValues::made.load(), 0) << c.count;
		EXPECT_TRUE(HasOneOwner(key.Get())) << c.count;
		// The refused lookup must leave the cache usable, so the same key succeeds once memory is
		// back.
		EXPECT_EQ(Find(factory, key.Get(), &CountedCacheValues::Create)._error, nullptr) << c.count;
		// The lookup above made a value, and the next case expects the count to be 0 again.
		CountedCacheValues::Restart();
	}
}

TEST_F(FactoryTest, FindOrCreateCachedRefusesWhatIsNoCachedFactory)
{
	const Result<void*> plain = factoryKinds[0].make(DelegateBase(), nullptr);
	ASSERT_EQ(plain._error, nullptr);
	void* cached = Keep(NewCachedFactory(20));
	struct Case
	{
		void* factory;
		CachedValueCreator creator;
	};
	// No factory, a factory without a cache, and a cached factory without a creation function.
	for (const Case& c : {Case{nullptr, &CountedCacheValues::Create}, Case{Keep(plain._value), &CountedCacheValues::Create}, Case{cached, nullptr}})
	{
		// The null key isn't what is refused here, since it stands for the empty dictionary.
		const Result<ConstValueReference> found = Find(c.factory, nullptr, c.creator);
		EXPECT_TRUE(IsErrorOf(found._error, illegalArgumentErrorInterfaceDeclaration));
		EXPECT_EQ(found._value._address, nullptr);
	}
	EXPECT_EQ(CountedCacheValues::made.load(), 0);
}

TEST_F(FactoryTest, StreamConversionsAreFoundAsFactoryReferences)
{
	EXPECT_EQ(GetDeclaredType(streamConversionFactoryReferenceType), factoryInterfaceDeclaration._interfaceType);
	// Rules out that the comparison above passes because both sides are null.
	EXPECT_NE(factoryInterfaceDeclaration._interfaceType, nullptr);
}

} // namespace
} // namespace tarvo::factorytest
