// The layout of a delegate value: five words of storage that only its manager
// interprets, two payload words copied as they are, and the manager.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "tarvo/apibase.h"

namespace tarvo
{

struct DelegateBase
{
	struct OPERATION
	{
		static constexpr Int DESTROY = 1;
		// Copies other into this; a zero result means the copy failed.
		static constexpr Int COPY = 2;
		// Moves other into this; other's storage is dead afterwards.
		static constexpr Int MOVE = 3;
	};

	using Manager = UInt (*)(DelegateBase* self, DelegateBase* other, Int operation);

	static constexpr Int STORAGE_WORDS = 5;

	alignas(8) UInt _storage[STORAGE_WORDS] = {};
	void* _payload[2] = {};
	Manager _manager = nullptr;

	constexpr DelegateBase() = default;
	DelegateBase(DelegateBase&& src) noexcept { TakeFrom(src); }
	DelegateBase& operator=(DelegateBase&& src) noexcept
	{
		if (this != &src)
		{
			Destroy();
			TakeFrom(src);
		}
		return *this;
	}
	DelegateBase(const DelegateBase&) = delete;
	DelegateBase& operator=(const DelegateBase&) = delete;
	~DelegateBase() { Destroy(); }

	// Ends the stored callable; the delegate is empty afterwards.
	void Destroy()
	{
		if (_manager)
			_manager(this, nullptr, OPERATION::DESTROY);
		_payload[0] = _payload[1] = nullptr;
		_manager = nullptr;
	}

	Bool IsEmpty() const { return _payload[0] == nullptr && _manager == nullptr; }

	// Stores a callable of at most five words in the storage; the manager
	// moves and destroys it.
	template <typename F>
	void EmplaceCallable(F&& callable)
	{
		using Callable = std::decay_t<F>;
		static_assert(sizeof(Callable) <= sizeof(_storage) && alignof(Callable) <= alignof(UInt));
		Destroy();
		new (_storage) Callable(std::forward<F>(callable));
		if constexpr (!std::is_trivially_copyable_v<Callable>)
			_manager = &ManageCallable<Callable>;
	}

	template <typename Callable>
	Callable& GetCallable()
	{
		return *std::launder(reinterpret_cast<Callable*>(_storage));
	}

private:
	void TakeFrom(DelegateBase& src)
	{
		for (Int i = 0; i < STORAGE_WORDS; ++i)
			_storage[i] = src._storage[i];
		_payload[0] = src._payload[0];
		_payload[1] = src._payload[1];
		_manager = src._manager;
		if (_manager)
			_manager(this, &src, OPERATION::MOVE);
		src._payload[0] = src._payload[1] = nullptr;
		src._manager = nullptr;
	}

	template <typename Callable>
	static UInt ManageCallable(DelegateBase* self, DelegateBase* other, Int operation)
	{
		switch (operation)
		{
		case OPERATION::DESTROY:
			self->GetCallable<Callable>().~Callable();
			return 1;
		case OPERATION::COPY:
			if constexpr (std::is_copy_constructible_v<Callable>)
			{
				new (self->_storage) Callable(other->GetCallable<Callable>());
				return 1;
			}
			return 0;
		case OPERATION::MOVE:
			new (self->_storage) Callable(std::move(other->GetCallable<Callable>()));
			other->GetCallable<Callable>().~Callable();
			return 1;
		default:
			return 0;
		}
	}
};

static_assert(sizeof(DelegateBase) == 64);

} // namespace tarvo
