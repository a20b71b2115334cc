/*
 * Fills the slots of two client tables with callable functions, so calls through them need no null
 * test. A template derives a matching do-nothing function from a slot's type; only the password
 * getter is written by hand, because its callers expect a readable address.
 */
#include "tarvo/defaultimplementations.h"

#include <type_traits>

#include "tarvo/coreclienttables.h"

namespace tarvo
{

namespace
{

template <typename FUNCTION>
struct DoNothing;

template <typename R, typename... ARGS>
struct DoNothing<R(ARGS...)>
{
	static R Call(ARGS...)
	{
		// R() is value-initialised: 0 for an integer, null for a pointer. For void the branch is
		// dropped at compile time.
		if constexpr (!std::is_void_v<R>)
			return R();
	}
};

template <typename FUNCTION>
void FillDoNothing(SlotFunction<FUNCTION>& slot)
{
	slot = &DoNothing<FUNCTION>::Call;
}

// Has static storage because its address is handed out and must outlive the call.
constexpr void* staticNullMethod = nullptr;

} // namespace

void FillPerformanceMonitorDefaults(void* clientTable)
{
	// The cast is unchecked: clientTable must point to exactly this table type.
	auto& table = *static_cast<PerformanceMonitorTable*>(clientTable);
	// Every slot, whatever its type, gets the do-nothing function of its type.
	[&]<typename... SLOTS>(SLOTS&... slots) { (FillDoNothing(slots), ...); }(table.PrivateMonitorSlot0, table.PrivateMonitorSlot1,
		table.PrivateMonitorSlot2, table.PrivateMonitorSlot3, table.PrivateMonitorSlot4, table.PrivateMonitorSlot5, table.PrivateMonitorSlot6,
		table.PrivateMonitorSlot7, table.PrivateMonitorSlot8, table.LockWaitBegins, table.LockReleased, table.LockAcquired,
		table.PrivateMonitorSlot12);
}

void FillAskPasswordDefaults(void* clientTable)
{
	auto& table = *static_cast<AskPasswordMethodTable*>(clientTable);
	FillDoNothing(table.SetMethod);
	// DoNothing would return a null address here; this returns a valid address that holds null, so
	// the result can be dereferenced before it is tested.
	table.GetMethod = []() -> void* const* { return &staticNullMethod; };
}

} // namespace tarvo
