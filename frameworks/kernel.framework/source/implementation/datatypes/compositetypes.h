// Tuples, structures and their marked variants: one record per list of
// member types and names, laid out as a C structure, kept in the library's
// composite caches (the marked ones in their own).
#pragma once

#include "implementation/datatypes/typecache.h"
#include "tarvo/datatypelib.h"
#include "tarvo/memberlist.h"

namespace tarvo
{

// Elements {first, count, stride in bytes}; a stride of 0 repeats the first.
template <typename T>
struct StridedKeyBlock
{
	const void* _first;
	Int _count;
	Int _stride;

	const T& operator[](Int i) const { return *reinterpret_cast<const T*>(static_cast<const char*>(_first) + i * _stride); }
};

struct CompositeTypeKey
{
	StridedKeyBlock<const DataType*> _types;
	StridedKeyBlock<Id> _names;
};

// The node of a composite record: the member offsets follow it.
struct CompositeNode : TypeCacheNode
{
	Int _memberCount;

	Int* GetOffsets() { return reinterpret_cast<Int*>(this + 1); }
	const Int* GetOffsets() const { return reinterpret_cast<const Int*>(this + 1); }
};

// The cached record with these members in the cache the MARKED bit of the
// flags picks, or a new one with the underlying type and flags given.
DataTypeResult GetOrCreateCompositeType(const CompositeTypeKey& key, const DataType* underlying, UInt flags);

// The node of the record that holds the type's composite layout: over a
// same-layout type its underlying type, qualifiers stepped over; null for
// other kinds.
const CompositeNode* FindCompositeNode(const DataType* type);

// The operations of composite records; the free slots take the defaults.
const DataTypeOperations& GetCompositeOperations();

} // namespace tarvo
