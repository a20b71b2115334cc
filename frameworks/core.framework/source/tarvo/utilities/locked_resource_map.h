// A map of resources created on demand under one spin lock: the first caller
// for a key creates the value outside the lock while later callers for the
// same key wait for it and then share the value or the creation's error.
// A node whose creation is in progress is never erased, so the creator can
// always come back to it.
#pragma once

#include <utility>

#include "tarvo/baseref.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/errorbase.h"
#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"
#include "tarvo/hashmap.h"
#include "tarvo/objectbase.h"
#include "tarvo/spinlock.h"
#include "tarvo/timevalue.h"

namespace tarvo
{

// One node's state: the value, the wait object while a creation runs, and
// the error of a failed creation (kept until the node is erased).
template <typename V>
struct LockedResource
{
	V _value{};
	ConditionVariableObject* _waitObject = nullptr;
	ErrorInterface* _error = nullptr;

	LockedResource() = default;
	LockedResource(const LockedResource&) = delete;
	LockedResource& operator=(const LockedResource&) = delete;
	~LockedResource()
	{
		if (_waitObject)
			ReleaseConditionVariableRef(_waitObject);
		if (_error)
			ReleaseObjectRef(_error);
	}

	Bool IsCreating() const { return _waitObject != nullptr; }
};

// A cancelled wait: a ThreadCancelledError with the location only.
inline ErrorMarker CreateThreadCancelledError(const SourceLocation* location)
{
	if (!threadCancelledErrorClass.GetObject())
		return PrivateGetNullReturnError(0);
	ErrorInterface* error = nullptr;
	internal::CreateLocatedError(error, threadCancelledErrorClass, location);
	return HandOverErrorMove(&error);
}

template <typename K, typename V, typename HASH = DefaultHash<K>, typename EQUAL = DefaultEqual<K>>
class LockedResourceMap
{
public:
	using Map = HashMap<K, LockedResource<V>, HASH, EQUAL>;
	using Node = typename Map::Node;

	LockedResourceMap() = default;
	LockedResourceMap(const LockedResourceMap&) = delete;
	LockedResourceMap& operator=(const LockedResourceMap&) = delete;

	void Lock() { _lock.Lock(); }
	void Unlock() { _lock.Unlock(); }
	Bool IsLocked() const { return _lock.IsLocked(); }
	// The map itself; only while the lock is held.
	Map& GetMap() { return _map; }

	// The value of key, created by create(key, value) (an ErrorMarker) when the
	// key is new. On success the lock is still held: the caller takes its
	// reference from the value and then calls Unlock. On failure the lock is
	// released; a failed creation's error (a reference of the caller's own)
	// comes back to every later caller until the node is erased. A value the
	// creation leaves beside an error is kept in the node.
	template <typename KEY, typename CREATE>
	Result<V*> FindOrCreate(const KEY& key, CREATE&& create, const SourceLocation* location)
	{
		for (;;)
		{
			_lock.Lock();
			Bool created = false;
			const typename Map::InsertResult found = _map.FindOrInsert(key, created);
			if (found._error)
			{
				_lock.Unlock();
				return {found._error, nullptr};
			}
			LockedResource<V>& slot = found._node->GetValue();
			if (created)
				return Create(found._node, create, location);
			if (slot.IsCreating())
			{
				// The node may be gone when the wait ends: look again.
				if (ErrorMarker cancelled = WaitForCreation(slot, location))
					return {cancelled, nullptr};
				continue;
			}
			if (slot._error)
			{
				const ErrorMarker error = HandOverErrorCopy(&slot._error);
				_lock.Unlock();
				return {error, nullptr};
			}
			return {nullptr, &slot._value};
		}
	}

	// Erases the key's node once no creation runs in it; its value moves to
	// taken, for the caller to drop after the lock. Not there: nothing happens.
	// A cancelled wait gives its error and erases nothing.
	template <typename KEY>
	ErrorMarker Erase(const KEY& key, V& taken, const SourceLocation* location)
	{
		for (;;)
		{
			_lock.Lock();
			Node* node = _map.Find(key);
			if (!node)
			{
				_lock.Unlock();
				return nullptr;
			}
			LockedResource<V>& slot = node->GetValue();
			if (slot.IsCreating())
			{
				if (ErrorMarker cancelled = WaitForCreation(slot, location))
					return cancelled;
				continue;
			}
			taken = std::move(slot._value);
			static_cast<void>(_map.Erase(key));
			_lock.Unlock();
			return nullptr;
		}
	}

private:
	// Lock held on entry, released on return. Null when the creation ended,
	// else the error of a cancelled wait.
	ErrorMarker WaitForCreation(LockedResource<V>& slot, const SourceLocation* location)
	{
		ConditionVariableObject* waitObject = slot._waitObject;
		AddReference(waitObject);
		_lock.Unlock();
		const Float64 forever = TIMEVALUE_INFINITE;
		const Bool set = conditionVariableInterfaceTable.Wait(waitObject, &forever, 1);
		ReleaseConditionVariableRef(waitObject);
		return set ? nullptr : CreateThreadCancelledError(location);
	}

	// Lock held on entry; the new node is the caller's to fill.
	template <typename CREATE>
	Result<V*> Create(Node* node, CREATE& create, const SourceLocation* location)
	{
		LockedResource<V>& slot = node->GetValue();
		slot._waitObject = conditionVariableInterfaceTable.Alloc(location, 0);
		if (!slot._waitObject)
		{
			// Nothing remembered: the next request tries again.
			static_cast<void>(_map.Erase(node->GetKey()));
			_lock.Unlock();
			return {CreateErrorAtLocation(location, ERRORKIND::OUT_OF_MEMORY), nullptr};
		}
		_lock.Unlock();
		// Nobody erases a node while its wait object is set, so it stays put.
		V value{};
		const ErrorMarker error = create(node->GetKey(), value);
		_lock.Lock();
		slot._value = std::move(value);
		ConditionVariableObject* const waitObject = std::exchange(slot._waitObject, nullptr);
		conditionVariableInterfaceTable.Set(waitObject);
		ReleaseConditionVariableRef(waitObject);
		if (error)
		{
			slot._error = *error;
			if (slot._error)
				AddReference(slot._error);
			_lock.Unlock();
			return {error, nullptr};
		}
		return {nullptr, &slot._value};
	}

	// The map goes after the lock, whose destructor reports a lock still set.
	Map _map;
	Spinlock _lock;
};

} // namespace tarvo
