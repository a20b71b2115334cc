// The "tarvo.DataSerializeInterface#1" slots of a document format's
// component, forwarded to the SerializerState its data holds as `_state`.
// GetFormat stays that of the base class; RegisterDefaults too, except in
// the formats whose writers take defaults (writerMethods).
#pragma once

#include "implementation/documents/dataserialize_impl.h"
#include "implementation/methodslot.h"

namespace tarvo
{

template <typename FORMAT>
struct SerializerSlots
{
	static SerializerState& StateOf(void* data) { return static_cast<FORMAT*>(data)->_state; }

	static ErrorMarker DescribeElement(void* data, const char* name, const DataType* type, Int offset, const void* access, UInt32 flags,
		UInt mask, UInt value)
	{
		return StateOf(data).DescribeElement(name, type, offset, access, flags, mask, value);
	}

	static ErrorMarker PrepareHelperClass(void* data, HelperFactory factory, HelperDeleter deleter, HelperHook readHook, HelperHook writeHook,
		UInt32 flags)
	{
		return StateOf(data).PrepareHelperClass(factory, deleter, readHook, writeHook, flags);
	}

	static ErrorMarker RegisterObjectSubstitution(void* data, const DelegateBase& substitution)
	{
		return StateOf(data).RegisterObjectSubstitution(substitution);
	}

	static ErrorMarker RegisterDefaults(void* data, HelperFactory factory, HelperDeleter deleter)
	{
		return StateOf(data).RegisterDefaults(factory, deleter);
	}

	static inline const MethodSlot methods[] = {
		nullptr, AsMethodSlot(&DescribeElement), AsMethodSlot(&PrepareHelperClass), AsMethodSlot(&RegisterObjectSubstitution), nullptr};
	static inline const MethodSlot writerMethods[] = {nullptr, AsMethodSlot(&DescribeElement), AsMethodSlot(&PrepareHelperClass),
		AsMethodSlot(&RegisterObjectSubstitution), AsMethodSlot(&RegisterDefaults)};
};

} // namespace tarvo
