// BaseArray: the contiguous, growable array of one element type. Nothing in it
// throws: an exhausted allocator is reported by a null or false result and
// leaves the array exactly as it was.
#pragma once

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "tarvo/apibase.h"
#include "tarvo/containerallocator.h"
#include "tarvo/errorlocation.h"
#include "tarvo/sourcelocation.h"

namespace tarvo
{

enum class RESIZEFLAGS : Int
{
	NONE = 0,
	// A shrinking count (or EnsureCapacity of exactly the count) trims the buffer.
	FIT_TO_SIZE = 1,
	// Growth takes exactly what is needed instead of the growth rule.
	NO_RESERVE = 2,
	// New plain elements are not zero-filled; the caller fills them.
	NO_CONSTRUCT = 4,
};

constexpr RESIZEFLAGS operator|(RESIZEFLAGS a, RESIZEFLAGS b)
{
	return RESIZEFLAGS(Int(a) | Int(b));
}

constexpr Bool HasResizeFlag(RESIZEFLAGS flags, RESIZEFLAGS flag)
{
	return (Int(flags) & Int(flag)) != 0;
}

// Element moves: byte copies for types that allow it, else move-construct and
// destroy the source, so that releasing the old buffer releases nothing twice.
template <typename T>
inline constexpr Bool IS_BYTE_RELOCATABLE = std::is_trivially_copyable_v<T>;

// Moves n elements from src to dst; the ranges may overlap.
template <typename T>
void RelocateElements(T* dst, T* src, Int n)
{
	if (n <= 0 || dst == src)
		return;
	if constexpr (IS_BYTE_RELOCATABLE<T>)
	{
		memmove(static_cast<void*>(dst), static_cast<const void*>(src), size_t(n) * sizeof(T));
	}
	else if (dst < src)
	{
		for (Int i = 0; i < n; ++i)
		{
			new (dst + i) T(std::move(src[i]));
			src[i].~T();
		}
	}
	else
	{
		for (Int i = n - 1; i >= 0; --i)
		{
			new (dst + i) T(std::move(src[i]));
			src[i].~T();
		}
	}
}

// Constructs n elements; plain ones are zero-filled unless told not to.
template <typename T>
void ConstructElements(T* first, Int n, Bool construct)
{
	if constexpr (std::is_trivially_default_constructible_v<T>)
	{
		if (construct && n > 0)
			memset(static_cast<void*>(first), 0, size_t(n) * sizeof(T));
	}
	else
	{
		for (Int i = 0; i < n; ++i)
			new (first + i) T();
	}
}

// Destroys n elements from the last to the first.
template <typename T>
void DestructRange(T* first, Int n)
{
	if constexpr (!std::is_trivially_destructible_v<T>)
		for (Int i = n - 1; i >= 0; --i)
			first[i].~T();
}

// The growth rule for n more elements: (capacity + n) * 3 / 2 (n when
// empty), rounded up to a multiple of chunk.
constexpr Int GrowArrayCapacity(Int capacity, Int n, Int chunk)
{
	const Int g = capacity == 0 ? n : (capacity + n) * 3 / 2;
	return g <= 0 ? chunk : (g + chunk - 1) / chunk * chunk;
}

template <typename T, Int INLINE>
struct ArrayInlineRoom
{
	alignas(T) unsigned char _room[size_t(INLINE) * sizeof(T)];
};

template <typename T>
struct ArrayInlineRoom<T, 0>
{
};

// INLINE > 0 gives the variant whose record starts with room for INLINE
// elements (see BufferedBaseArray).
template <typename T, typename ALLOCATOR = SystemTableAllocator, Int INLINE = 0>
class BaseArray
{
public:
	using ValueType = T;
	using AllocatorType = ALLOCATOR;

	// Growth rounds to this many elements (the inline room for the inline variant).
	static constexpr Int CHUNK = INLINE > 0 ? INLINE : 16;
	static constexpr Int MAX_CAPACITY = Int(0x3fffffffffffffffLL / Int(sizeof(T)) / 4);

	BaseArray() : _data(EmptyData()) {}
	explicit BaseArray(const ALLOCATOR& allocator) : _allocator(allocator), _data(EmptyData()) {}
	BaseArray(BaseArray&& src) noexcept : _allocator(src._allocator) { TakeFrom(src); }
	BaseArray& operator=(BaseArray&& src) noexcept
	{
		if (this != &src)
		{
			Free();
			_allocator = src._allocator;
			TakeFrom(src);
		}
		return *this;
	}
	BaseArray(const BaseArray&) = delete;
	BaseArray& operator=(const BaseArray&) = delete;
	~BaseArray() { Free(); }

	Int GetCount() const { return _count; }
	Int GetCapacity() const { return _capacity; }
	Bool IsEmpty() const { return _count == 0; }
	T* GetFirst() { return _data; }
	const T* GetFirst() const { return _data; }
	T& operator[](Int index) { return _data[index]; }
	const T& operator[](Int index) const { return _data[index]; }
	T* begin() { return _data; }
	T* end() { return _data + _count; }
	const T* begin() const { return _data; }
	const T* end() const { return _data + _count; }
	const ALLOCATOR& GetAllocator() const { return _allocator; }

	// Room for n more elements after the last one (count unchanged), or null.
	// For the inline variant this is the inline-room growth rule.
	T* PrepareAppend(Int n, RESIZEFLAGS flags = RESIZEFLAGS::NONE)
	{
		if (n < 0)
			return nullptr;
		if (n > _capacity - _count && !Reallocate(GrownCapacity(n, flags)))
			return nullptr;
		return _data + _count;
	}

	// Constructs one element at the end from args (which must not refer into
	// this array); the new element, or null.
	template <typename... ARGS>
	T* Append(ARGS&&... args)
	{
		T* slot = PrepareAppend(1);
		if (!slot)
			return nullptr;
		new (slot) T(std::forward<ARGS>(args)...);
		++_count;
		return slot;
	}

	// True when the count is newCount afterwards.
	[[nodiscard]] Bool Resize(Int newCount, RESIZEFLAGS flags = RESIZEFLAGS::NONE)
	{
		if (newCount < 0)
			return false;
		if (newCount > _count)
		{
			if (newCount > _capacity && !Reallocate(GrownCapacity(newCount - _count, flags)))
				return false;
			ConstructElements(_data + _count, newCount - _count, !HasResizeFlag(flags, RESIZEFLAGS::NO_CONSTRUCT));
			_count = newCount;
			return true;
		}
		DestructRange(_data + newCount, _count - newCount);
		_count = newCount;
		// A failed trim keeps the larger buffer: the count is still right.
		if (HasResizeFlag(flags, RESIZEFLAGS::FIT_TO_SIZE))
			static_cast<void>(Trim());
		return true;
	}

	[[nodiscard]] Bool EnsureCapacity(Int requested, RESIZEFLAGS flags = RESIZEFLAGS::NONE)
	{
		if (requested > _count)
			return requested <= _capacity || Reallocate(GrownCapacity(requested - _count, flags));
		if (!HasResizeFlag(flags, RESIZEFLAGS::FIT_TO_SIZE))
			return true;
		if (requested < _count)
			return false;
		return Trim();
	}

	// Exactly `capacity` slots (0: the empty state); false below the count.
	[[nodiscard]] Bool SetCapacity(Int capacity)
	{
		if (capacity < _count)
			return false;
		return capacity == _capacity || Reallocate(capacity);
	}

	// Appends n elements moved out of block (each source is left empty but
	// constructed); a null block appends n default elements. First new one, or null.
	T* AppendMoved(T* block, Int n)
	{
		T* slots = PrepareAppend(n);
		if (!slots)
			return nullptr;
		if (block)
			for (Int i = 0; i < n; ++i)
				new (slots + i) T(std::move(block[i]));
		else
			ConstructElements(slots, n, true);
		_count += n;
		return slots;
	}

	// Appends copies of n elements (new references for counted ones). A
	// negative n is refused; n == 0 with FIT_TO_SIZE trims the buffer.
	[[nodiscard]] ErrorMarker AppendCopies(const T* block, Int n, RESIZEFLAGS flags = RESIZEFLAGS::NONE)
	{
		if (n < 0)
			return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT);
		if (n == 0)
		{
			if (HasResizeFlag(flags, RESIZEFLAGS::FIT_TO_SIZE) && !SetCapacity(_count))
				return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
			return nullptr;
		}
		T* slots = PrepareAppend(n, flags);
		if (!slots)
			return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
		for (Int i = 0; i < n; ++i)
		{
			new (slots + i) T(block[i]);
			++_count;
		}
		return nullptr;
	}

	// Inserts n elements moved out of block (default ones for a null block) at
	// index; later elements move up. The first inserted element, or null.
	T* InsertMoved(Int index, T* block, Int n)
	{
		if (index < 0 || index > _count || n < 0 || !PrepareAppend(n))
			return nullptr;
		T* at = _data + index;
		RelocateElements(at + n, at, _count - index);
		if (!block)
			ConstructElements(at, n, true);
		else if constexpr (IS_BYTE_RELOCATABLE<T>)
		{
			if (n > 0)
				memcpy(static_cast<void*>(at), static_cast<const void*>(block), size_t(n) * sizeof(T));
		}
		else
			for (Int i = 0; i < n; ++i)
				new (at + i) T(std::move(block[i]));
		_count += n;
		return at;
	}

	T* Insert(Int index, T value) { return InsertMoved(index, &value, 1); }

	// Destroys n elements at index and moves the later ones down.
	[[nodiscard]] Bool Erase(Int index, Int n = 1)
	{
		if (index < 0 || n < 0 || n > _count - index)
			return false;
		DestructRange(_data + index, n);
		RelocateElements(_data + index, _data + index + n, _count - index - n);
		_count -= n;
		return true;
	}

	[[nodiscard]] Bool RemoveFirst(Int n) { return Erase(0, n); }

	// Replaces the content by copies of src's elements; false (nothing
	// changed) when the buffer cannot be had.
	[[nodiscard]] Bool CopyFrom(const BaseArray& src)
	{
		if (&src == this)
			return true;
		if (src._count > _capacity)
		{
			BaseArray copy(_allocator);
			if (!copy.Reallocate(src._count))
				return false;
			copy.CopyElements(src);
			*this = std::move(copy);
			return true;
		}
		DestructRange(_data, _count);
		_count = 0;
		CopyElements(src);
		return true;
	}

	// Destroys every element and releases the buffer: the empty state.
	void Free()
	{
		DestructRange(_data, _count);
		_count = 0;
		if (OwnsHeapBuffer())
			_allocator.Free(_data);
		_data = EmptyData();
		_capacity = 0;
	}

private:
	T* EmptyData() { return reinterpret_cast<T*>(this); }
	T* InlineData() { return reinterpret_cast<T*>(&_inline); }
	Bool OwnsHeapBuffer() { return _capacity > 0 && (INLINE == 0 || _data != InlineData()); }

	Int GrownCapacity(Int n, RESIZEFLAGS flags) const
	{
		if (n > MAX_CAPACITY - _capacity)
			return -1;
		Int capacity;
		if (HasResizeFlag(flags, RESIZEFLAGS::NO_RESERVE))
			capacity = _count + n;
		else if (INLINE > 0 && _capacity + n <= INLINE)
			capacity = INLINE;
		else
			capacity = GrowArrayCapacity(_capacity, n, CHUNK);
		return capacity < INLINE ? INLINE : capacity;
	}

	// Moves the elements into a buffer of newCapacity slots (0: the empty
	// state). On failure the old buffer and its elements stay as they were.
	[[nodiscard]] Bool Reallocate(Int newCapacity)
	{
		if (newCapacity < _count || newCapacity > MAX_CAPACITY)
			return false;
		const Bool ownsOld = OwnsHeapBuffer();
		T* newData;
		if (newCapacity == 0)
			newData = EmptyData();
		else if (INLINE > 0 && newCapacity <= INLINE)
		{
			newCapacity = INLINE;
			newData = InlineData();
		}
		else if (IS_BYTE_RELOCATABLE<T> && ownsOld)
		{
			// Plain values grow in place when the allocator can.
			void* block = _allocator.Realloc(_data, newCapacity * Int(sizeof(T)), TARVO_SOURCE_LOCATION);
			if (!block)
				return false;
			_data = static_cast<T*>(block);
			_capacity = newCapacity;
			return true;
		}
		else
		{
			newData = static_cast<T*>(_allocator.Alloc(newCapacity * Int(sizeof(T)), TARVO_SOURCE_LOCATION));
			if (!newData)
				return false;
		}
		if (newData != _data)
		{
			RelocateElements(newData, _data, _count);
			if (ownsOld)
				_allocator.Free(_data);
		}
		_data = newData;
		_capacity = newCapacity;
		return true;
	}

	[[nodiscard]] Bool Trim() { return _capacity == _count || Reallocate(_count); }

	void CopyElements(const BaseArray& src)
	{
		for (Int i = 0; i < src._count; ++i)
		{
			new (_data + i) T(src._data[i]);
			++_count;
		}
	}

	// Takes src's buffer (or its inline elements); src is left empty.
	void TakeFrom(BaseArray& src)
	{
		if (src.OwnsHeapBuffer())
		{
			_data = src._data;
			_count = src._count;
			_capacity = src._capacity;
		}
		else if (src._capacity == 0)
		{
			_data = EmptyData();
			_count = 0;
			_capacity = 0;
		}
		else
		{
			_data = InlineData();
			RelocateElements(_data, src._data, src._count);
			_count = src._count;
			_capacity = src._capacity;
		}
		src._data = src.EmptyData();
		src._count = 0;
		src._capacity = 0;
	}

	[[no_unique_address]] ArrayInlineRoom<T, INLINE> _inline;
	[[no_unique_address]] ALLOCATOR _allocator;
	T* _data;
	Int _count = 0;
	Int _capacity = 0;
};

// Keeps up to INLINE elements inside the record without any heap block; larger
// capacities are multiples of INLINE on the heap.
template <typename T, Int INLINE = 32, typename ALLOCATOR = SystemTableAllocator>
using BufferedBaseArray = BaseArray<T, ALLOCATOR, INLINE>;

// Frees the buffers of n arrays from the last to the first; each is left as a
// usable empty array.
template <typename T, typename ALLOCATOR, Int INLINE>
void DestructBaseArrayRange(BaseArray<T, ALLOCATOR, INLINE>* first, Int n)
{
	for (Int i = n - 1; i >= 0; --i)
		first[i].Free();
}

} // namespace tarvo
