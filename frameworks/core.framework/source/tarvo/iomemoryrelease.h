// The callback through which a memory file ("tarvo.IoMemoryInterface#1")
// hands a read-only block back to its creator.
#pragma once

#include <type_traits>
#include <utility>

#include "tarvo/coreinterfacetypes.h"
#include "tarvo/delegatebase.h"

namespace tarvo
{

// Called once with the block when the memory file lets go of it. The
// invoker sits in the first payload word, so any delegate carrying it can
// be passed as DelegateBase and still be called.
struct MemoryReleaseDelegate : DelegateBase
{
	using Invoke = void (*)(DelegateBase* self, const ValueBlock& block);

	// F: void(const ValueBlock& block).
	template <typename F>
	static MemoryReleaseDelegate Make(F&& callable)
	{
		MemoryReleaseDelegate delegate;
		delegate.EmplaceCallable(std::forward<F>(callable));
		delegate._payload[0] = reinterpret_cast<void*>(&CallStored<std::decay_t<F>>);
		return delegate;
	}

	// False for a delegate without a callable.
	static Bool IsSet(const DelegateBase& delegate) { return delegate._payload[0] != nullptr; }

	static void Call(DelegateBase& delegate, const ValueBlock& block)
	{
		if (IsSet(delegate))
			reinterpret_cast<Invoke>(delegate._payload[0])(&delegate, block);
	}

private:
	template <typename Callable>
	static void CallStored(DelegateBase* self, const ValueBlock& block)
	{
		self->GetCallable<Callable>()(block);
	}
};

} // namespace tarvo
