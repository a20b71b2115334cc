// Stand-by entries: the functions that the kernel's fill puts into the empty
// slots of a client table. Each is made at compile time for one slot: it
// resolves its binding on the call, then continues in whatever its slot holds
// now with the same arguments, or gives the null result of its return kind.
//
// The glue emits one array of entries per part of a client table, for example
//   const MethodSlot entries[] = {
//       StandByEntry<&binding, &table, 0, RETURNKIND::FREE, void(Thing*)>::GetEntry(), ...};
// and hands it to fill together with the part's return kinds.
#pragma once

#include <atomic>
#include <type_traits>

#include "tarvo/errorlocation.h"
#include "tarvo/interfacebinding.h"
#include "tarvo/staticzeroblock.h"

namespace tarvo
{

// The null result of a slot of kind 2 or 3, per result type: zero, null,
// false or 0.0. Result types that carry more (a value-or-error result carries
// an error) specialise it.
template <typename R>
struct NullResult
{
	static R Get() { return R(); }
};

// A value-or-error result without a value must not read as success: it
// carries the shared null-pointer error.
template <>
struct NullResult<ErrorMarker>
{
	[[nodiscard]] static ErrorMarker Get() { return PrivateGetNullReturnError(0); }
};

template <RETURNKIND KIND, typename R>
R GetStandByNullResult()
{
	if constexpr (std::is_void_v<R>)
		return;
	else if constexpr (KIND == RETURNKIND::CONSTREF && std::is_reference_v<R>)
		return GetStaticZeroValue<std::remove_cvref_t<R>>();
	else if constexpr (KIND == RETURNKIND::CONSTREF)
		return reinterpret_cast<R>(const_cast<UInt8*>(StaticZeroBlock));
	else
		return NullResult<R>::Get();
}

// BINDING: the binding to resolve. TABLE: the client table the slot lies in
// (for the base part of a derived interface, the derived table). INDEX: the
// slot's position in that table. SIGNATURE: the slot's function type.
template <InterfaceBinding* BINDING, auto* TABLE, Int INDEX, RETURNKIND KIND, typename SIGNATURE>
class StandByEntry;

template <InterfaceBinding* BINDING, auto* TABLE, Int INDEX, RETURNKIND KIND, typename R, typename... ARGS>
class StandByEntry<BINDING, TABLE, INDEX, KIND, R(ARGS...)>
{
public:
	using Function = R (*)(ARGS...);

	static_assert(KIND != RETURNKIND::WRAPPER, "kind-5 slots hold the glue's method wrappers");
	// Kind 0 also stands on slots whose result callers ignore; they get zero.
	static_assert(KIND != RETURNKIND::FREE || std::is_void_v<R>, "kind 1 returns nothing");
	static_assert(KIND != RETURNKIND::FLOAT || std::is_floating_point_v<R>, "kind 3 returns a floating-point value");
	static_assert(KIND != RETURNKIND::CONSTREF || std::is_reference_v<R> || std::is_pointer_v<R>, "kind 4 returns a constant reference");

	static R Call(ARGS... args)
	{
		if constexpr (KIND == RETURNKIND::FREE)
		{
			if (IsFirstNull(args...))
				return;
		}
		if (ResolveInterfaceBinding(BINDING))
		{
			// A slot that still holds this entry (a derived interface whose base
			// resolved while it did not) must not call itself again.
			const Function function = LoadSlot();
			if (function && function != &Call)
				return function(static_cast<ARGS&&>(args)...);
		}
		return GetStandByNullResult<KIND, R>();
	}

	static MethodSlot GetEntry() { return reinterpret_cast<MethodSlot>(&Call); }

private:
	static Function LoadSlot()
	{
		auto* slot = reinterpret_cast<Function*>(reinterpret_cast<char*>(TABLE) + INDEX * Int(sizeof(MethodSlot)));
		return std::atomic_ref<Function>(*slot).load(std::memory_order_acquire);
	}

	template <typename FIRST, typename... REST>
	static Bool IsFirstNull(const FIRST& first, const REST&...)
	{
		static_assert(std::is_pointer_v<FIRST>, "the first argument of a kind-1 slot is the object to free");
		return first == nullptr;
	}
};

} // namespace tarvo
