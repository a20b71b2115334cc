// The generic value-box operations and Create, built from a type's element
// operations and its size: values of 8 bytes or less sit in the box, larger
// ones in a block of their own, allocated with the given location. Also the
// element operations of values that are plain bytes.
#pragma once

#include <cstring>

#include "tarvo/datatype.h"
#include "tarvo/system.h"
#include "tarvo/texterrors.h"

namespace tarvo::boxoperations
{

inline Bool IsInline(const DataType* type)
{
	return type->_size <= Int(sizeof(ValueBox));
}

// LOCATION: where the blocks are allocated; FAILURE: where their
// out-of-memory errors are made.
template <const SourceLocation* LOCATION, const SourceLocation* FAILURE = LOCATION>
struct Generic
{
	static void* AllocateValue(const DataType* type) { return systemMethodTable.Alloc(type->_size, LOCATION); }

	[[nodiscard]] static ErrorMarker OutOfMemory() { return CreateTextError(TEXTERROR::OUT_OF_MEMORY, FAILURE, nullptr); }

	static CreatedValue Create(const DataType* type)
	{
		void* value = AllocateValue(type);
		if (!value)
			return {OutOfMemory(), nullptr};
		type->_operations.Construct(type, value, 1);
		return {nullptr, value};
	}

	[[nodiscard]] static ErrorMarker BoxConstruct(const DataType* type, ValueBox* box)
	{
		if (IsInline(type))
		{
			type->_operations.Construct(type, box, 1);
			return nullptr;
		}
		void* value = AllocateValue(type);
		if (!value)
			return OutOfMemory();
		*box = value;
		type->_operations.Construct(type, value, 1);
		return nullptr;
	}

	static void BoxDestruct(const DataType* type, ValueBox* box)
	{
		if (IsInline(type))
		{
			type->_operations.Destruct(type, box, 1);
			return;
		}
		if (void* value = *box)
		{
			type->_operations.Destruct(type, value, 1);
			systemMethodTable.Free(value);
			*box = nullptr;
		}
	}

	static void* BoxGetPointer(const DataType* type, const ValueBox* box) { return IsInline(type) ? const_cast<ValueBox*>(box) : *box; }

	[[nodiscard]] static ErrorMarker BoxCopyFrom(const DataType* type, ValueBox* dst, const ValueBox* src)
	{
		if (dst == src)
			return nullptr;
		return type->_operations.CopyFrom(type, BoxGetPointer(type, dst), BoxGetPointer(type, src), 1);
	}

	[[nodiscard]] static ErrorMarker BoxCopyConstruct(const DataType* type, ValueBox* dst, const ValueBox* src)
	{
		if (IsInline(type))
		{
			type->_operations.Construct(type, dst, 1);
			return type->_operations.CopyFrom(type, dst, src, 1);
		}
		void* value = AllocateValue(type);
		if (!value)
			return OutOfMemory();
		type->_operations.Construct(type, value, 1);
		if (ErrorMarker error = type->_operations.CopyFrom(type, value, *src, 1))
		{
			type->_operations.Destruct(type, value, 1);
			systemMethodTable.Free(value);
			*dst = nullptr;
			return error;
		}
		*dst = value;
		return nullptr;
	}

	// The same box twice is left as it is: a move onto itself must not free
	// the block it keeps.
	static void BoxMoveFrom(const DataType* type, ValueBox* dst, ValueBox* src)
	{
		if (dst == src)
			return;
		if (IsInline(type))
		{
			type->_operations.MoveFrom(type, dst, src, 1);
			type->_operations.Destruct(type, src, 1);
			return;
		}
		BoxDestruct(type, dst);
		*dst = *src;
		*src = nullptr;
	}

	static void BoxMoveConstruct(const DataType* type, ValueBox* dst, ValueBox* src)
	{
		if (IsInline(type))
		{
			type->_operations.MoveConstruct(type, dst, src, 1);
			type->_operations.Destruct(type, src, 1);
			return;
		}
		*dst = *src;
		*src = nullptr;
	}

	static Bool BoxIsEqual(const DataType* type, const ValueBox* a, const ValueBox* b, Int32 mode)
	{
		return type->_operations.IsEqual(type, BoxGetPointer(type, a), BoxGetPointer(type, b), mode);
	}
};

// Plain bytes: zero construction (of the first CLEARED bytes), byte copies,
// nothing to destroy.
template <Int SIZE, Int CLEARED = SIZE>
struct Words
{
	static void Construct(const DataType*, void* values, Int count)
	{
		if constexpr (CLEARED == SIZE)
		{
			if (count > 0)
				memset(values, 0, size_t(count * SIZE));
		}
		else
			for (Int i = 0; i < count; ++i)
				memset(static_cast<char*>(values) + i * SIZE, 0, size_t(CLEARED));
	}

	static void Destruct(const DataType*, void*, Int) {}

	static void Move(const DataType*, void* dst, void* src, Int count)
	{
		if (count > 0 && dst != src)
			memmove(dst, src, size_t(count * SIZE));
	}

	[[nodiscard]] static ErrorMarker CopyFrom(const DataType*, void* dst, const void* src, Int count)
	{
		if (count > 0 && dst != src)
			memmove(dst, src, size_t(count * SIZE));
		return nullptr;
	}
};

} // namespace tarvo::boxoperations
