// The factory classes that "tarvo.FactoryFactory#1" makes: a factory holds
// a creation delegate and, through its dictionary-object superclass, the
// settings it was made with; a cached factory adds a cache that keeps one
// value per equal argument dictionary.
#pragma once

#include <cstddef>

#include "implementation/insertonlymap.h"
#include "tarvo/componentdefinition.h"
#include "tarvo/delegatebase.h"
#include "tarvo/factory.h"

namespace tarvo
{

inline constexpr char FACTORY_CLASS_ID[] = "net.tarvo.core.FactoryImpl";
inline constexpr char CACHED_FACTORY_CLASS_ID[] = "net.tarvo.core.CachedFactoryImpl";

struct FactoryData
{
	void* _self = nullptr;
	DelegateBase _delegate;
};

// A cache entry: the key holds one reference to its dictionary.
struct FactoryCacheNode : InsertOnlyLink
{
	DataDictionaryRecord* _key;
	CachedFactoryValue _value;
};

// Entries are never removed: each lives until the factory goes.
struct CachedFactoryData
{
	void* _self = nullptr;
	DelegateBase _delegate;
	DelegateBase _cacheDelegate;
	InsertOnlyMap _cache;
};

static_assert(sizeof(FactoryData) == 72);
static_assert(sizeof(CachedFactoryData) == 200);
static_assert(sizeof(FactoryCacheNode) == 40);
static_assert(offsetof(FactoryData, _delegate) == offsetof(CachedFactoryData, _delegate));

extern ComponentDefinition factoryComponent;
extern ComponentDefinition cachedFactoryComponent;

// The functions of "tarvo.FactoryFactory#1" in slot order.
Result<void*>& CreateFactory(Result<void*>& out, DelegateBase&& delegate, const DataDictionaryRecord* settings);
Result<void*>& CreateCachedFactory(Result<void*>& out, DelegateBase&& delegate, DelegateBase&& cacheDelegate, Int count,
	const DataDictionaryRecord* settings);
// The creation function is a CachedValueCreator.
Result<ConstValueReference> FindOrCreateCached(void* factory, const DataDictionaryRecord* key, const void* creator);

} // namespace tarvo
