// Extension points: named registries under which any part of the system files
// Data values by an extension id, found again by id or walked in id order.
// One process-wide registry holds every point; a point is made by the first
// request for its id and lives until the registry is freed.
//
// Threads: finding a point is safe from any thread (a new point is inserted
// under the registry's write lock). Adding and removing extensions is a
// start-up and shut-down operation: searching and walking from several
// threads is safe only while nobody adds or removes, and a point's iterator
// must not be used across an add or remove on that point.
#pragma once

#include "tarvo/basearray.h"
#include "tarvo/data.h"
#include "tarvo/hashmap.h"
#include "tarvo/interfaceimplementation.h"

namespace tarvo
{

struct ExtensionPoint
{
	// First, so that a point's address is the address of its id.
	Id _id;
	HashMap<Id, Data> _extensions;
	// The keys of _extensions, each once, sorted by IdLess.
	BaseArray<Id> _order;
};

// An entry as FindEntry gives it: the key, then the value.
struct ExtensionEntry
{
	Id _id;
	Data _value;
};

struct ExtensionIterator
{
	HashMap<Id, Data>* _extensions;
	const Id* _position;
	const Id* _end;
};

// Texts compared as NUL-terminated unsigned bytes; an id without text first.
Bool IdLess(const Id& a, const Id& b);

// "tarvo.ExtensionPointInterface#1", in slot order.
const Id* GetId(const ExtensionPoint* point);
ErrorMarker AddExtension(ExtensionPoint* point, const Id& id, const Data& value);
const Data* FindExtension(const ExtensionPoint* point, const Id& id);
Int GetExtensionCount(const ExtensionPoint* point);
const ExtensionEntry* FindEntry(const ExtensionPoint* point, const Id& id);
Bool RemoveExtension(ExtensionPoint* point, const Id& id);
ExtensionIterator* CreateIterator(ExtensionPoint* point);
ExtensionPoint* FindExtensionPoint(const Id& id);

// "tarvo.ExtensionIteratorInterface#1", in slot order.
void FreeIterator(ExtensionIterator* iterator);
Bool HasValue(const ExtensionIterator* iterator);
void MoveToNext(ExtensionIterator* iterator);
const Id* GetIteratorId(const ExtensionIterator* iterator);
const Data* GetCurrent(const ExtensionIterator* iterator);

// The start and stop of the registry (the implementation's start and stop).
ErrorMarker InitExtensionPointRegistry();
void FreeExtensionPointRegistry();

// Grows with every start, stop, add and removal, after the change: an
// answer found in the registry holds while this stays the same.
UInt GetExtensionRegistryChanges();

// ExtensionPointImpl and ExtensionIteratorImpl as registered.
const InterfaceImplementation& GetExtensionPointImplementationRecord();
const InterfaceImplementation& GetExtensionIteratorImplementationRecord();

namespace internal
{
// The registry map's bucket count; 0 while there is no registry.
Int GetExtensionRegistryBucketCount();
} // namespace internal

using ExtensionPointVisitor = void (*)(const Id& id, ExtensionPoint* point, void* context);
// Every point once, in the registry map's own order. The registry is read-locked
// meanwhile: the visitor must not ask for points that do not exist yet.
void ForEachExtensionPoint(ExtensionPointVisitor visitor, void* context);

} // namespace tarvo
