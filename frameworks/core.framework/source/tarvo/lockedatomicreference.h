// A shared slot holding one counted reference whose lowest bit is a lock, so
// that readers can take a reference while another thread replaces it.
#pragma once

#include "tarvo/countedblock.h"
#include "tarvo/pointerbitlock.h"

namespace tarvo
{

// RELEASE drops one reference of a T (for example ReleaseObjectRef).
template <typename T, auto RELEASE>
class LockedAtomicReference
{
public:
	constexpr LockedAtomicReference() = default;
	~LockedAtomicReference()
	{
		if (T* held = static_cast<T*>(_lock.GetPointer()))
			RELEASE(held);
	}
	LockedAtomicReference(const LockedAtomicReference&) = delete;
	LockedAtomicReference& operator=(const LockedAtomicReference&) = delete;

	// A new reference to the held object (the caller releases it), or null.
	T* Get()
	{
		T* held = static_cast<T*>(_lock.Lock());
		if (held)
			AddReference(held);
		_lock.Unlock(held);
		return held;
	}

	// Holds the object (with a reference of its own) and drops the old one,
	// outside the lock.
	void Set(T* object)
	{
		if (object)
			AddReference(object);
		T* old = static_cast<T*>(_lock.Lock());
		_lock.Unlock(object);
		if (old)
			RELEASE(old);
	}

	// A new reference to the held object; when the slot is empty, make() is
	// called under the lock and the slot takes over the one reference it
	// gives (or stays empty on null), so at most one object is ever made.
	template <typename MAKE>
	T* GetOrMake(MAKE&& make)
	{
		T* held = static_cast<T*>(_lock.Lock());
		if (!held)
			held = make();
		if (held)
			AddReference(held);
		_lock.Unlock(held);
		return held;
	}

	// Empties the slot; the caller owns the reference it held (or gets null).
	T* Take()
	{
		T* old = static_cast<T*>(_lock.Lock());
		_lock.Unlock(nullptr);
		return old;
	}

private:
	PointerBitLock _lock;
};

} // namespace tarvo
