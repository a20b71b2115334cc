// A key type for the type caches: one word after the record, named by a heap
// text, so that a lost race shows whether the loser's node, record and name
// are freed.
#pragma once

#include <cstdio>
#include <new>

#include "implementation/datatypes/typecache.h"
#include "tarvo/system.h"

namespace tarvo::testing
{

struct WordKeyNode : TypeCacheNode
{
	UInt _key;
};

// The record of the key in the cache, made when it is new.
inline DataTypeResult GetWordType(TypeCache& cache, UInt key)
{
	const UInt hash = MixTypeKey(key);
	return cache.GetOrCreate(
		hash, [key](const TypeCacheNode* node) { return static_cast<const WordKeyNode*>(node)->_key == key; },
		[key]() {
			void* memory = systemMethodTable.AllocClear(Int(sizeof(WordKeyNode)), TARVO_SOURCE_LOCATION);
			static ErrorInterface* const outOfMemory = nullptr;
			if (!memory)
				return BuiltNode{&outOfMemory, nullptr};
			auto* node = new (memory) WordKeyNode();
			char name[32];
			snprintf(name, sizeof(name), "test.Word%llu", static_cast<unsigned long long>(key));
			EXPECT_TRUE(node->_record._id.Init(name, true));
			node->_record._size = 8;
			node->_key = key;
			return BuiltNode{nullptr, node};
		},
		[](TypeCacheNode* node) {
			node->_record._id.Reset();
			systemMethodTable.Free(node);
		});
}

} // namespace tarvo::testing
