#include "implementation/errors/systemerrors.h"

#include <atomic>
#include <thread>
#include <utility>

#include "implementation/host/systemfunctions.h"
#include "implementation/host/systemservicehooks.h"
#include "tarvo/countedblock.h"
#include "tarvo/debugoutput.h"
#include "tarvo/delegatebase.h"
#include "tarvo/errorbase.h"
#include "tarvo/objectbase.h"

namespace tarvo
{

constinit ObjectDeclaration shutdownErrorClass{};

namespace
{

constexpr Int ERROR_TEXT_BUFFER = 512;

constinit ErrorInterface* staticEmptySlot = nullptr;

// An error that implements nothing, answered when the shut-down error is
// missing, so that a failure never reads as success.
struct PlaceholderError
{
	constexpr explicit PlaceholderError(const MTable* mtable) : _mtable(mtable) {}

	const MTable* _mtable;
};

constinit const MTable placeholderMTable{nullptr, sizeof(MTable), nullptr, {}};
constinit StaticCountedBlock<PlaceholderError> placeholderError{&placeholderMTable};

ErrorMarker GetPlaceholderSlot()
{
	static ErrorInterface* const slot = reinterpret_cast<ErrorInterface*>(placeholderError.Get());
	return &slot;
}

using HookInvoke = void (*)(void* data, ErrorInterface* error);

// The hook and the number of hand-overs inside it. A hand-over reads the
// delegate only while it is published; a change unpublishes it and waits
// until no hand-over is inside, so the old hook is never torn or destroyed
// while it runs.
struct ErrorHook
{
	constexpr ErrorHook() = default;
	~ErrorHook() { Replace(nullptr); }

	void Call(ErrorInterface* error);
	void Replace(DelegateBase* source);

	DelegateBase _delegate;
	std::atomic<Int> _users{0};
	std::atomic<Bool> _published{false};
	Spinlock _writerLock;
};

constinit ErrorHook errorHook;

// A hook that hands over an error itself is not called again for it.
thread_local Bool insideErrorHook = false;

void ErrorHook::Call(ErrorInterface* error)
{
	// Without a published hook no count is taken, so a change waits only
	// for the hand-overs already inside.
	if (insideErrorHook || !_published.load())
		return;
	_users.fetch_add(1);
	if (_published.load())
	{
		if (auto invoke = reinterpret_cast<HookInvoke>(_delegate._payload[1]))
		{
			insideErrorHook = true;
			invoke(_delegate._payload[0], error);
			insideErrorHook = false;
		}
	}
	_users.fetch_sub(1);
}

void ErrorHook::Replace(DelegateBase* source)
{
	ScopedLock<Spinlock> guard(_writerLock);
	_published.store(false);
	while (_users.load() != 0)
		std::this_thread::yield();
	_delegate.Destroy();
	if (!source)
		return;
	_delegate = std::move(*source);
	// Only a hook with an invoke function is ever called.
	if (_delegate._payload[1])
		_published.store(true);
}

// The error goes into the calling thread's ring; the slot's address is the marker.
ErrorMarker StoreInRing(ErrorInterface** reference, Bool move)
{
	ErrorInterface* const error = *reference;
	ErrorRing* ring = systemServiceHooks.GetCurrentErrorRing();
	systemServiceHooks.NoteHandOver();
	ErrorInterface* old = nullptr;
	ring->_lock.Lock();
	const Int made = ring->_count.load(std::memory_order_relaxed);
	if (made < ErrorRing::CAPACITY)
		ring->_count.store(made + 1, std::memory_order_release);
	const UInt index = ring->_writeIndex.fetch_add(1, std::memory_order_acq_rel) % ErrorRing::CAPACITY;
	ErrorInterface** slot = &ring->_slots[index];
	if (slot != reference)
	{
		old = *slot;
		if (move)
			*reference = nullptr;
		else
			AddReference(error);
		*slot = error;
	}
	ring->_lock.Unlock();
	if (old)
		ReleaseObjectRef(old);
	return slot;
}

// Before the object model is up and while it is torn down: the shared errors
// answer their own slots, any other error is printed and replaced.
ErrorMarker AnswerWithoutRing(ErrorInterface* error)
{
	for (ObjectDeclaration* shared : {&nullptrErrorClass, &functionNotImplementedErrorClass})
	{
		const ErrorMarker slot = GetSharedErrorSlot(*shared);
		if (slot && *slot == error)
			return slot;
	}
	char text[ERROR_TEXT_BUFFER];
	systemServiceHooks.FormatErrorText(error, text, ERROR_TEXT_BUFFER);
	DebugOutput(OUTPUT_DIAGNOSTIC, text, 0, nullptr);
	return GetShutdownErrorSlot();
}

ErrorMarker HandOver(ErrorInterface** reference, Bool move)
{
	ErrorInterface* const error = *reference;
	errorHook.Call(error);
	if (!error)
		return nullptr;
	if (systemServiceHooks.GetObjectModelState() > 1)
		return StoreInRing(reference, move);
	return AnswerWithoutRing(error);
}

} // namespace

ErrorMarker GetSharedErrorSlot(ObjectDeclaration& errorClass)
{
	const auto slot = static_cast<ErrorMarker>(errorClass.GetValue());
	return slot && *slot ? slot : nullptr;
}

ErrorMarker GetShutdownErrorSlot()
{
	const ErrorMarker slot = GetSharedErrorSlot(shutdownErrorClass);
	return slot ? slot : GetPlaceholderSlot();
}

ErrorMarker GetStaticEmptyErrorSlot()
{
	return &staticEmptySlot;
}

void ReleaseRingErrors(ErrorRing* ring)
{
	// Workers empty their ring after every job, and most jobs hand over no
	// error: an empty ring costs one read instead of the lock and the sweep.
	// A hand-over racing the read simply lands after the release, as it could
	// with the lock.
	if (ring->_count.load(std::memory_order_acquire) == 0)
		return;
	ErrorInterface* kept[ErrorRing::CAPACITY];
	ring->_lock.Lock();
	for (Int i = 0; i < ErrorRing::CAPACITY; ++i)
		kept[i] = std::exchange(ring->_slots[i], nullptr);
	ring->_count.store(0, std::memory_order_release);
	ring->_writeIndex.store(0, std::memory_order_release);
	ring->_lock.Unlock();
	for (ErrorInterface* error : kept)
		if (error)
			ReleaseObjectRef(error);
}

namespace System
{

ErrorMarker HandOverErrorCopy(ErrorInterface** error)
{
	return HandOver(error, false);
}

ErrorMarker HandOverErrorMove(ErrorInterface** error)
{
	return HandOver(error, true);
}

ErrorInterface** GetLastError()
{
	ErrorRing* ring = systemServiceHooks.GetCurrentErrorRing();
	if (ring->_count.load(std::memory_order_acquire) == 0)
		return &staticEmptySlot;
	const UInt index = (ring->_writeIndex.load(std::memory_order_acquire) + ErrorRing::CAPACITY - 1) % ErrorRing::CAPACITY;
	return &ring->_slots[index];
}

void* SetErrorHook(void* delegate)
{
	if (delegate != &errorHook._delegate)
		errorHook.Replace(static_cast<DelegateBase*>(delegate));
	return &errorHook._delegate;
}

void ClearErrorHook()
{
	errorHook.Replace(nullptr);
}

} // namespace System

} // namespace tarvo
