// A pointer word whose bit 0 serves as a short lock: the holder reads or
// replaces the pointer and ends the lock by storing the (new) pointer with
// bit 0 clear. Used to swap shared references and to guard weak-reference
// entries.
#pragma once

#include <atomic>

#include "tarvo/apibase.h"

namespace tarvo
{

class PointerBitLock
{
public:
	static constexpr UInt LOCK_BIT = 1;

	// Waits (with back-off) until bit 0 is clear and sets it by
	// compare-and-swap; returns the word without the lock bit.
	static UInt LockWord(std::atomic_ref<UInt> word);
	// Stores the value with bit 0 clear, with release order.
	static void UnlockWord(std::atomic_ref<UInt> word, UInt value) { word.store(value & ~LOCK_BIT, std::memory_order_release); }

	constexpr PointerBitLock() = default;
	explicit PointerBitLock(void* pointer) : _word(reinterpret_cast<UInt>(pointer)) {}
	PointerBitLock(const PointerBitLock&) = delete;
	PointerBitLock& operator=(const PointerBitLock&) = delete;

	// The held pointer; the lock is held until Unlock.
	void* Lock() { return reinterpret_cast<void*>(LockWord(Word())); }
	void Unlock(void* pointer) { UnlockWord(Word(), reinterpret_cast<UInt>(pointer)); }

	Bool IsLocked() const { return (Word().load(std::memory_order_relaxed) & LOCK_BIT) != 0; }
	// The pointer as it is now, without the lock bit; only the holder may rely on it.
	void* GetPointer() const { return reinterpret_cast<void*>(Word().load(std::memory_order_acquire) & ~LOCK_BIT); }

private:
	std::atomic_ref<UInt> Word() const { return std::atomic_ref<UInt>(const_cast<UInt&>(_word)); }

	alignas(std::atomic_ref<UInt>::required_alignment) UInt _word = 0;
};

} // namespace tarvo
