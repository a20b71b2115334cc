// Vector types: k components of a plain component type, interleaved across
// groups of m values, so that m values can be worked on component-wise.
// Component j of a value lies j * m * s bytes after its first component;
// the values of a group follow each other at s bytes; a group ends after m.
#include <bit>
#include <climits>
#include <cstring>
#include <new>

#include "implementation/datatypes/datatypelib_impl.h"
#include "implementation/datatypes/membertexts.h"
#include "tarvo/debugoutput.h"
#include "tarvo/system.h"
#include "tarvo/texterrors.h"

namespace tarvo
{

namespace
{

// Components must be plain bytes: construction is zeroing, destruction
// nothing and copying a byte copy.
constexpr UInt PLAIN_COMPONENT = VALUEKIND::ZERO_INIT | VALUEKIND::NO_DESTRUCT | VALUEKIND::BITWISE_COPY;

// The eight words beside the record.
struct VectorLayout
{
	const DataType* _component;
	Int _count;
	Int _multiplicity;
	// Equals m * s - 1. A first-component address with none of these bits set is either a group
	// start or the point just behind a group's last value.
	Int _alignmentMask;
	Int _groupMask;
	Int _componentShift;
	Int _componentSize;
	// Bytes from the end of a group's first-component row to the next group: m * s * (k - 1).
	Int _groupRest;
};

struct VectorNode : TypeCacheNode
{
	VectorLayout _layout;
};

// Only for types made by BuildNode, whose records lie inside a VectorNode; with another type the
// cast would read foreign memory.
const VectorLayout& LayoutOf(const DataType* type)
{
	return static_cast<const VectorNode*>(TypeCacheNode::Of(type->Strip()))->_layout;
}

// The first component of the value after the one at the position.
char* NextValue(const VectorLayout& layout, char* value)
{
	// With 3 components of 4 bytes in groups of 4, values start at 0, 4, 8 and 12. The next step
	// gives 16, which the mask 15 recognizes as the end of the row, and adding the rest of 32
	// leads to the next group at 48.
	value += layout._componentSize;
	if ((reinterpret_cast<UInt>(value) & UInt(layout._alignmentMask)) == 0)
		value += layout._groupRest;
	return value;
}

// Holds only when groups start at multiples of m * s, which is the alignment BuildNode gives the
// type.
Bool AtGroupStart(const VectorLayout& layout, const void* value)
{
	return (reinterpret_cast<UInt>(value) & UInt(layout._alignmentMask)) == 0;
}

void ZeroComponents(const VectorLayout& layout, char* value)
{
	const Int stride = layout._multiplicity * layout._componentSize;
	for (Int j = 0; j < layout._count; ++j)
		memset(value + j * stride, 0, size_t(layout._componentSize));
}

void Construct(const DataType* type, void* values, Int count)
{
	const VectorLayout& layout = LayoutOf(type);
	char* value = static_cast<char*>(values);
	// Goes singly up to a group start, then over whole groups at once, then singly again. For 11
	// values in groups of 4 that begin at the third place of a group, these are 2, 8 and 1 values.
	for (; count > 0 && !AtGroupStart(layout, value); --count)
	{
		ZeroComponents(layout, value);
		value = NextValue(layout, value);
	}
	const Int groups = count / layout._multiplicity;
	const Int groupSize = layout._multiplicity * layout._count * layout._componentSize;
	memset(value, 0, size_t(groups * groupSize));
	value += groups * groupSize;
	for (count -= groups * layout._multiplicity; count > 0; --count)
	{
		ZeroComponents(layout, value);
		value = NextValue(layout, value);
	}
}

void Destruct(const DataType*, void*, Int) {}

// Component by component, walking both sides by the group rule.
void CopyValues(const DataType* type, void* dst, const void* src, Int count)
{
	const VectorLayout& layout = LayoutOf(type);
	const Int stride = layout._multiplicity * layout._componentSize;
	char* to = static_cast<char*>(dst);
	char* from = static_cast<char*>(const_cast<void*>(src));
	// The two sides may begin at different places of their groups, so each is stepped by itself
	// and no whole group is copied at once.
	for (; count > 0; --count)
	{
		for (Int j = 0; j < layout._count; ++j)
			memmove(to + j * stride, from + j * stride, size_t(layout._componentSize));
		to = NextValue(layout, to);
		from = NextValue(layout, from);
	}
}

void MoveValues(const DataType* type, void* dst, void* src, Int count)
{
	// CheckRequest admits only components that copy bitwise and need no destruction, so a move is
	// a copy and leaves the source as it was.
	CopyValues(type, dst, src, count);
}

ErrorMarker CopyFrom(const DataType* type, void* dst, const void* src, Int count)
{
	CopyValues(type, dst, src, count);
	return nullptr;
}

String*& ToString(String*& out, const DataType* type, const void* value, const FormatStatement* const* format)
{
	const VectorLayout& layout = LayoutOf(type);
	const Int stride = layout._multiplicity * layout._componentSize;
	return WritePartTexts(out, layout._count, format, [&](Int j) {
		return ConstDataPtr{layout._component, static_cast<const char*>(value) + j * stride};
	});
}

constexpr DataTypeOperations MakeOperations()
{
	DataTypeOperations operations{};
	operations.Construct = &Construct;
	operations.Destruct = &Destruct;
	operations.MoveConstruct = &MoveValues;
	operations.MoveFrom = &MoveValues;
	operations.CopyFrom = &CopyFrom;
	operations.ToString = &ToString;
	return operations;
}

constexpr DataTypeOperations VECTOR_OPERATIONS = MakeOperations();

Bool IsPowerOfTwo(UInt32 value)
{
	return std::has_single_bit(value);
}

ErrorMarker Refused(const char* condition)
{
	return CreateFormattedError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "Illegal argument: Condition %s not fulfilled. ", condition);
}

// What the request must meet; a multiplicity or component size that is not
// a power of two is reported as well, since it breaks the group rule.
ErrorMarker CheckRequest(const DataType* component, Int count, Int multiplicity)
{
	if (!component)
		return Refused("componentType");
	// The range is tested before the cast, which would cut 4294967300 down to 4 and let it pass as
	// a power of two.
	if (multiplicity <= 0 || multiplicity > INT32_MAX || !IsPowerOfTwo(UInt32(multiplicity)))
	{
		TARVO_STOP("Assertion failed: IsPowerOfTwo(UInt32(multiplicity))");
		return Refused("IsPowerOfTwo(UInt32(multiplicity))");
	}
	if (component->_size <= 0 || component->_size > INT32_MAX || !IsPowerOfTwo(UInt32(component->_size)))
	{
		TARVO_STOP("Assertion failed: IsPowerOfTwo(UInt32(componentType->GetSize()))");
		return Refused("IsPowerOfTwo(UInt32(componentType->GetSize()))");
	}
	// The size is known to be positive here, and dividing avoids a product that overflows. With
	// components of 4 bytes the limit for both numbers is 536870911.
	if (count < 1 || count > INT32_MAX / component->_size || multiplicity > INT32_MAX / component->_size)
		return Refused("count >= 1 && count * size and multiplicity * size fit in 31 bits");
	if ((component->_flags & PLAIN_COMPONENT) != PLAIN_COMPONENT)
		return Refused("componentType->GetValueKind() & (ZERO_INIT | NO_DESTRUCT | BITWISE_COPY)");
	return nullptr;
}

BuiltNode BuildNode(const DataType* component, Int count, Int multiplicity)
{
	char name[Id::MAX_LENGTH + 1];
	const Int baseLength = component->GetId().GetLength();
	// The multiplicity comes before the count: 3 components of T in groups of 4 are named "T*4*3".
	// snprintf returns the full length even when it cuts the text, so the check below catches both
	// a long component name and a long result.
	const Int length = baseLength <= Id::MAX_LENGTH
						   ? snprintf(name, sizeof(name), "%s*%d*%d", component->GetId().GetCString() ? component->GetId().GetCString() : "",
								 int(multiplicity), int(count))
						   : Id::MAX_LENGTH + 1;
	if (length > Id::MAX_LENGTH)
		return {CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "The name of a vector type is longer than 4095 characters."),
			nullptr};
	auto* node = static_cast<VectorNode*>(systemMethodTable.AllocClear(Int(sizeof(VectorNode)), TARVO_SOURCE_LOCATION));
	if (!node)
		return {CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr), nullptr};
	DataType& record = *new (&node->_record) DataType();
	if (!record._id.Init(name, true))
	{
		record.~DataType();
		systemMethodTable.Free(node);
		return {CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr), nullptr};
	}
	const Int size = component->_size;
	// For 3 components of 4 bytes in groups of 4 this gives an alignment mask of 15, a group mask
	// of 3, a shift of 2 and a group rest of 32.
	node->_layout = {component, count, multiplicity, multiplicity * size - 1, multiplicity - 1, Int(std::bit_width(UInt32(size))) - 1, size,
		multiplicity * size * (count - 1)};
	// Counts the value's own component bytes, 12 in this example, though they are spread over 36
	// bytes of the group. A full group of 4 values still takes 4 times this size, 48 bytes.
	record._size = count * size;
	record._alignment = multiplicity * size;
	record._flags = VALUEKIND::VECTOR | (record._size <= 8 ? VALUEKIND::BOX_INLINE : 0);
	record._operations = VECTOR_OPERATIONS;
	record.InstallDefaultOperations();
	return {nullptr, node};
}

} // namespace

DataTypeResult GetVectorType(const DataType* component, Int count, Int multiplicity)
{
	if (ErrorMarker error = CheckRequest(component, count, multiplicity))
		return {error, nullptr};
	// CheckRequest has refused a null component by now. Different requests may share a hash, so
	// the lambda below compares all three values.
	const UInt hash = JoinTypeKey(JoinTypeKey(MixTypeKey(component), MixTypeKey(UInt(count))), MixTypeKey(UInt(multiplicity)));
	return GetTypeCache(TYPECACHE::VECTOR).GetOrCreate(
		hash,
		[&](const TypeCacheNode* cached) {
			const VectorLayout& layout = static_cast<const VectorNode*>(cached)->_layout;
			return layout._component == component && layout._count == count && layout._multiplicity == multiplicity;
		},
		[&] { return BuildNode(component, count, multiplicity); },
		[](TypeCacheNode* node) {
			node->_record._id.Reset();
			node->_record.~DataType();
			systemMethodTable.Free(node);
		});
}

const DataType* GetVectorTypeOrNull(const DataType* component, Int count, Int multiplicity)
{
	if (!component)
		return nullptr;
	// The error is not passed on, so callers learn only that there is no type.
	const DataTypeResult vector = GetVectorType(component, count, multiplicity);
	return vector._type;
}

} // namespace tarvo
