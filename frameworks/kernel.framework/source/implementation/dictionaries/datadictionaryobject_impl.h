// The components of the dictionary-object classes: each class is made of
// ObjectImpl and the one component of its own id.
#pragma once

#include "implementation/dictionaries/datadictionaryrecord.h"
#include "implementation/dictionaries/synceddictionaryrecord.h"
#include "tarvo/componentdefinition.h"
#include "tarvo/spinlock.h"

namespace tarvo
{

struct PlainDictionaryObjectData
{
	void* _self = nullptr;
	DataDictionaryDefaultBase _impl;
};

// The lock is not re-entrant: the keys' and values' own operations that run
// under it must not call back into the same object.
struct LockedDictionaryObjectData
{
	void* _self = nullptr;
	Spinlock _lock;
	DataDictionaryDefaultBase _impl;
};

struct SyncedDictionaryObjectData
{
	void* _self = nullptr;
	SyncedDictionaryRecord _impl;
};

// A view on a DataDictionary variable that its owner keeps alive and in
// place while the object is used; the object holds no reference to it.
struct ReferenceDictionaryObjectData
{
	void* _self = nullptr;
	DataDictionaryRecord** _dictionary = nullptr;
	Bool _readOnly = false;
};

extern ComponentDefinition emptyDictionaryObjectComponent;
extern ComponentDefinition plainDictionaryObjectComponent;
extern ComponentDefinition lockedDictionaryObjectComponent;
extern ComponentDefinition syncedDictionaryObjectComponent;
extern ComponentDefinition referenceDictionaryObjectComponent;

} // namespace tarvo
