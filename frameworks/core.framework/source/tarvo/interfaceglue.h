// The code side of a static interface's glue: the method wrappers of its
// kind-5 slots and the null results they give while the interface cannot be
// resolved. The registration units instantiate them from the declaration
// table; the kernel's fill puts stand-by entries (tarvo/standbyentry.h) into
// the other slots.
#pragma once

#include <type_traits>

#include "tarvo/coreinterfacetypes.h"
#include "tarvo/errorlocation.h"
#include "tarvo/standbyentry.h"

namespace tarvo
{

// The default value of a result's value part: zero words, unless the type
// says otherwise (specialised below and in tarvo/interfacevalues.h).
template <typename T>
struct NullValue
{
	static T Get() { return T{}; }
};

template <>
struct NullValue<ConstValueReference>
{
	static ConstValueReference Get() { return {StaticZeroBlock}; }
};

// The member description of a reflected function takes its type from the
// data-type library (slot 22 with a null type).
template <>
struct NullValue<ReflectionParameter>
{
	static ReflectionParameter Get();
};

// "tarvo.System#1" slot 16: a static record of zeros.
template <>
struct NullValue<ThreadLocalRecord*>
{
	static ThreadLocalRecord* Get();
};

// "tarvo.ClassInterface#1": a static empty array, made once and freed at exit.
template <>
struct NullValue<const ImplementedInterfaceArray*>
{
	static const ImplementedInterfaceArray* Get();
};

// A stand-by entry's value-or-error result carries the shared null-pointer
// error, so that it never reads as success.
template <typename T>
struct NullResult<Result<T>>
{
	static Result<T> Get() { return {PrivateGetNullReturnError(0), NullValue<T>::Get()}; }
};

template <typename R>
concept ValueOrErrorResult = requires(R result) {
	{ result._error } -> std::convertible_to<ErrorMarker>;
};

template <typename R>
struct IsResultTemplate : std::false_type
{
};

template <typename T>
struct IsResultTemplate<Result<T>> : std::true_type
{
};

const Id& GetEmptyId();

// What a wrapper of result type R gives while its interface cannot be
// resolved; it sees the wrapper's arguments.
template <typename R>
struct WrapperNullResult
{
	template <typename... CALLARGS>
	static R Get(CALLARGS&&... args)
	{
		if constexpr (std::is_void_v<R>)
			return;
		else if constexpr (std::is_same_v<R, ErrorMarker>)
			return PrivateGetNullReturnError(2);
		else if constexpr (std::is_same_v<R, const Id&>)
			return GetEmptyId();
		else if constexpr (std::is_lvalue_reference_v<R> && std::is_const_v<std::remove_reference_t<R>>)
			return GetStaticZeroValue<std::remove_cvref_t<R>>();
		else if constexpr (std::is_lvalue_reference_v<R>)
			return ReturnOutArgument(static_cast<CALLARGS&&>(args)...);
		else if constexpr (IsResultTemplate<R>::value)
			return R{PrivateGetNullReturnError(2), NullValue<decltype(R::_value)>::Get()};
		else if constexpr (ValueOrErrorResult<R>)
		{
			R result{};
			result._error = PrivateGetNullReturnError(2);
			return result;
		}
		else
			return NullValue<R>::Get();
	}

private:
	// A result that refers to the caller's out argument: a value-or-error out
	// argument receives the shared error, any other is left as it was.
	template <typename FIRST, typename... REST>
	static R ReturnOutArgument(FIRST&& first, REST&&...)
	{
		static_assert(std::is_same_v<FIRST&&, R>, "a wrapper that returns a reference returns its out argument");
		if constexpr (ValueOrErrorResult<std::remove_reference_t<R>>)
			first._error = PrivateGetNullReturnError(2);
		return first;
	}
};

// RESOLVE: the binding whose resolution the wrapper asks for (the root of a
// family of derived interfaces). TABLE and INDEX: the slot it continues in.
template <InterfaceBinding* RESOLVE, auto* TABLE, Int INDEX, typename SIGNATURE>
class MethodWrapper;

template <InterfaceBinding* RESOLVE, auto* TABLE, Int INDEX, typename R, typename... ARGS>
class MethodWrapper<RESOLVE, TABLE, INDEX, R(ARGS...)>
{
public:
	using Function = R (*)(ARGS...);

	static R Call(ARGS... args)
	{
		if (ResolveInterfaceBinding(RESOLVE))
		{
			// Still this wrapper: the root resolved while this interface did not.
			const Function function = LoadSlot();
			if (function && function != &Call)
				return function(static_cast<ARGS&&>(args)...);
		}
		return WrapperNullResult<R>::Get(static_cast<ARGS&&>(args)...);
	}

	static MethodSlot GetEntry() { return reinterpret_cast<MethodSlot>(&Call); }

private:
	static Function LoadSlot()
	{
		auto* slot = reinterpret_cast<Function*>(reinterpret_cast<char*>(TABLE) + INDEX * Int(sizeof(MethodSlot)));
		return std::atomic_ref<Function>(*slot).load(std::memory_order_acquire);
	}
};

// A slot that already holds a function keeps it: a table that the host
// filled before the kernel started stays as it is.
inline void StoreWrapper(MethodSlot& slot, MethodSlot wrapper)
{
	if (!slot)
		slot = wrapper;
}

// Copies the codes of a zero-terminated hash list; the zero is not copied.
inline void CopyHashList(UInt* methodHashes, const UInt* hashList)
{
	for (; *hashList; ++hashList, ++methodHashes)
		*methodHashes = *hashList;
}

// One present-flag word and a 16-byte entry per method; 1 without methods.
constexpr Int ObjectInterfaceBlockSize(Int methodCount)
{
	return methodCount ? 8 + 16 * methodCount : 1;
}

} // namespace tarvo
