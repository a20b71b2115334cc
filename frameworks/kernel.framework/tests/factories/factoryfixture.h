// The object model started for the factory classes: factories made through
// "tarvo.FactoryFactory#1", key dictionaries of Int32 entries and a
// creation function of cached values that counts what it makes and ends.
#pragma once

#include <atomic>
#include <initializer_list>

#include "dictionaries/dictionaryobjectfixture.h"
#include "implementation/objectmodel/factory_impl.h"
#include "tarvo/baseref.h"
#include "tarvo/streamconversiontest.h"

namespace tarvo::factorytest
{

class FactoryFixture : public dictionaryobjecttest::DictionaryObjectFixture
{
public:
	// A new dictionary (one reference) holding key -> 10 * key for each key.
	static DataDictionaryReference Dictionary(std::initializer_list<Int32> keys)
	{
		DataDictionaryReference dictionary;
		DataDictionaryRecord* record = MakeDataDictionaryWritable(dictionary.GetSlot(), true);
		EXPECT_NE(record, nullptr);
		for (const Int32 key : keys)
			EXPECT_EQ(SetDictionaryData(record, Int32Data(key), Int32Data(key * 10)), nullptr);
		return dictionary;
	}

	// A cached factory without delegates and settings (one reference), or null.
	static void* NewCachedFactory(Int count)
	{
		Result<void*> made{nullptr, nullptr};
		factoryFactoryTable.CreateCachedFactory(made, DelegateBase(), DelegateBase(), count, nullptr);
		EXPECT_EQ(made._error, nullptr);
		return made._value;
	}

	static InsertOnlyMap& CacheOf(void* factory)
	{
		return TryFindComponentData<CachedFactoryData>(factory, &cachedFactoryComponent)->_cache;
	}

	static Result<ConstValueReference> Find(void* factory, const DataDictionaryRecord* key, CachedValueCreator creator)
	{
		return factoryFactoryTable.FindOrCreateCached(factory, key, reinterpret_cast<const void*>(creator));
	}
};

// Cached values numbered in the order they are made; ending one counts.
struct CountedCacheValues
{
	static inline std::atomic<Int> made{0};
	static inline std::atomic<Int> ended{0};

	static void Restart()
	{
		made = 0;
		ended = 0;
	}

	static void End(UInt /*value*/) { ++ended; }

	static Result<CachedFactoryValue>& Create(Result<CachedFactoryValue>& out, void*, DataDictionaryRecord* const*, const DelegateBase*)
	{
		out._value = {&End, UInt(++made)};
		return out;
	}

	// The value word at a cache answer.
	static UInt ValueAt(const Result<ConstValueReference>& found)
	{
		return static_cast<const CachedFactoryValue*>(found._value._address)->_value;
	}
};

} // namespace tarvo::factorytest
