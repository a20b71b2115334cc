// The operations of block types ({first, count} and {first, count, stride}
// views of elements they do not own) and of result types (an error reference,
// then the value at offset 8).
#include <cstring>

#include "implementation/datatypes/derivedtypes.h"
#include "tarvo/countedblock.h"
#include "tarvo/datatypefunctions.h"
#include "tarvo/debugoutput.h"
#include "tarvo/errorbase.h"
#include "tarvo/numbertexts.h"
#include "tarvo/string.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/textresult.h"
#include "tarvo/texterrors.h"

namespace tarvo
{

namespace
{

// Fills three operation tables: one for block views, one for results without a value, and one for
// results that carry one. Callers reach the functions through table slots and pass the type record
// along with untyped values, so each function takes sizes and target types from that record. Work
// on an element or a result's value goes on to the target type's own table, which lets texts,
// comparisons and hashes nest. Views are moved and copied as plain words, and the elements behind
// them are never constructed, copied or destructed here. The getters at the end build each table
// on first use.
char* At(void* values, const DataType* type, Int index)
{
	return static_cast<char*>(values) + index * type->_size;
}

const char* At(const void* values, const DataType* type, Int index)
{
	return static_cast<const char*>(values) + index * type->_size;
}

// The words of values that own nothing.
void ZeroValues(const DataType* type, void* values, Int count)
{
	// A negative count would turn into a huge size_t, so it must not reach memset.
	if (count > 0)
		memset(values, 0, size_t(count * type->_size));
}

void KeepValues(const DataType*, void*, Int) {}

void MoveWords(const DataType* type, void* dst, void* src, Int count)
{
	// The ranges may overlap, hence memmove; moving onto itself is skipped as there is nothing to
	// change.
	if (count > 0 && dst != src)
		memmove(dst, src, size_t(count * type->_size));
}

ErrorMarker CopyWords(const DataType* type, void* dst, const void* src, Int count)
{
	// Copying a block copies its view only, so both blocks then refer to the same elements. The
	// const_cast only fits the signature of MoveWords, which does not write to src.
	MoveWords(type, dst, const_cast<void*>(src), count);
	return nullptr;
}

// The value lives in a counted block of its own.
void AddBlockReference(const DataType*, const void* value)
{
	AddReference(value);
}

void RemoveBlockReference(const DataType*, const void* value)
{
	ReleaseReference(value);
}

ErrorMarker ParseNotImplemented(const DataType*, const void*)
{
	return CreateTextError(TEXTERROR::FUNCTION_NOT_IMPLEMENTED, TARVO_SOURCE_LOCATION, nullptr);
}

// Blocks and strided blocks -----------------------------------------------------

struct BlockValue
{
	const char* _first;
	Int _count;
	// Only in strided blocks.
	Int _stride;
};

// A block value decoded once, so that the functions below walk plain and strided blocks the same
// way. It borrows the elements and must not outlive them.
struct Elements
{
	const DataType* _type;
	const char* _first;
	Int _count;
	Int _step;

	Elements(const DataType* blockType, const void* value)
	{
		const auto* block = static_cast<const BlockValue*>(value);
		const DataType* derived = blockType->Strip();
		// Without a target type there is nothing to call for an element, so users of Elements test
		// _type before they touch one.
		_type = GetTargetType(blockType);
		_first = block->_first;
		_count = block->_count;
		// The stride is read for strided blocks only, because a plain block ends after its count.
		// With elements of 4 bytes, index 3 lies at byte 12 in a plain block and at byte 48 in one
		// with a stride of 16.
		_step = derived && derived->Has(VALUEKIND::STRIDED_BLOCK) ? block->_stride : (_type ? _type->_size : 0);
	}

	const void* Get(Int index) const { return _first + index * _step; }
};

// Packs what ElementText needs behind the single source pointer the callback gets. It points at
// locals of BlockToString and is valid only during that call.
struct ElementTexts
{
	const Elements* _elements;
	const FormatStatement* const* _format;
};

void ElementText(String*& text, const void* source, Int index)
{
	const ElementTexts& texts = *static_cast<const ElementTexts*>(source);
	const DataType* type = texts._elements->_type;
	type->_operations.ToString(text, type, texts._elements->Get(index), texts._format);
}

String*& BlockToString(String*& out, const DataType* type, const void* value, const FormatStatement* const* format)
{
	const Elements elements(type, value);
	const ElementTexts texts{&elements, format};
	// A block without an element type is written as having no elements, which keeps ElementText
	// from following a null type.
	return JoinElementTexts(out, elements._type ? elements._count : 0, &ElementText, &texts);
}

Bool BlockIsEqual(const DataType* type, const void* a, const void* b, Int32 mode)
{
	// The same address counts as equal without asking the elements, even if an element would not
	// equal itself.
	if (a == b)
		return true;
	const Elements x(type, a), y(type, b);
	// Without an element type only two empty blocks are equal: counts 0 and 0 give true, 2 and 2
	// give false. Past this line the counts match, so one index serves both blocks.
	if (x._count != y._count || !x._type)
		return x._count == y._count && x._count == 0;
	for (Int i = 0; i < x._count; ++i)
		if (!x._type->_operations.IsEqual(x._type, x.Get(i), y.Get(i), mode))
			return false;
	return true;
}

// Element by element; when one block is the start of the other the shorter
// sorts first.
Int32 BlockCompare(const DataType* type, const void* a, const void* b)
{
	if (a == b)
		return 0;
	const Elements x(type, a), y(type, b);
	// For {1, 2} against {1, 2, 3} the two common elements tie and the counts 2 and 3 decide,
	// giving -1. Without an element type the counts alone decide.
	const Int common = x._count < y._count ? x._count : y._count;
	for (Int i = 0; x._type && i < common; ++i)
		if (const Int32 order = x._type->_operations.Compare(x._type, x.Get(i), y.Get(i)))
			return order;
	return x._count == y._count ? 0 : (x._count < y._count ? -1 : 1);
}

UInt BlockHashCode(const DataType* type, const void* value)
{
	const Elements elements(type, value);
	UInt hash = 0;
	// Order matters: element hashes 2 and 3 give 2 * 31 + 3 = 65, while 3 and 2 give 95. The
	// stride stays out of the hash because BlockIsEqual ignores it too, and equal blocks must hash
	// alike.
	for (Int i = 0; elements._type && i < elements._count; ++i)
		hash = hash * 31 + elements._type->_operations.GetHashCode(elements._type, elements.Get(i));
	return hash;
}

DataTypeOperations MakeBlockOperations()
{
	DataTypeOperations operations{};
	operations.Construct = &ZeroValues;
	operations.Destruct = &KeepValues;
	operations.MoveConstruct = &MoveWords;
	operations.MoveFrom = &MoveWords;
	operations.CopyFrom = &CopyWords;
	operations.AddReference = &AddBlockReference;
	operations.RemoveReference = &RemoveBlockReference;
	operations.ToString = &BlockToString;
	operations.IsEqual = &BlockIsEqual;
	operations.Compare = &BlockCompare;
	operations.GetHashCode = &BlockHashCode;
	operations.DescribeIO = &DescribeNotImplemented;
	operations.ParseResourceTag = &ParseNotImplemented;
	return operations;
}

// Results of void: the error reference alone ----------------------------------------

String*& VoidResultToString(String*& out, const DataType*, const void* value, const FormatStatement* const*)
{
	return PointerToString(out, value);
}

// An error alone is never compared: asking stops where the core's
// comparisons stop.
Bool VoidResultBoxIsEqual(const DataType*, const ValueBox*, const ValueBox*, Int32)
{
	CompareStop();
	return false;
}

// Its one word is handled as a block's words are.
DataTypeOperations MakeVoidResultOperations()
{
	// The block functions kept here take their size from the type and never look at a BlockValue.
	// Those that do read one are replaced below, since a lone error word has no count to read.
	DataTypeOperations operations = MakeBlockOperations();
	operations.ToString = &VoidResultToString;
	operations.IsEqual = &EqualityStop;
	operations.Compare = &CompareNotOrdered;
	operations.GetHashCode = &HashStop;
	operations.BoxIsEqual = &VoidResultBoxIsEqual;
	return operations;
}

// Results of a type: the error reference, then the value at offset 8 ------------------

constexpr Int VALUE_OFFSET = 8;

ErrorMarker& ErrorOf(void* result)
{
	return *static_cast<ErrorMarker*>(result);
}

ErrorMarker ErrorOf(const void* result)
{
	return *static_cast<const ErrorMarker*>(result);
}

// Values of neighbouring results lie a whole result apart, not a value apart, so the value type is
// called with a count of 1 each time. With a result size of 24, result 2 has its error at byte 48
// and its value at byte 56.
void ResultConstruct(const DataType* type, void* values, Int count)
{
	const DataType* value = GetTargetType(type);
	for (Int i = 0; i < count; ++i)
	{
		// A null error marks the result as holding a value, which is what ResultToString tests.
		ErrorOf(At(values, type, i)) = nullptr;
		value->_operations.Construct(value, At(values, type, i) + VALUE_OFFSET, 1);
	}
}

// Only the value part is destructed; the error word is left as it is.
void ResultDestruct(const DataType* type, void* values, Int count)
{
	const DataType* value = GetTargetType(type);
	for (Int i = 0; i < count; ++i)
		value->_operations.Destruct(value, At(values, type, i) + VALUE_OFFSET, 1);
}

void ResultMoveConstruct(const DataType* type, void* dst, void* src, Int count)
{
	const DataType* value = GetTargetType(type);
	for (Int i = 0; i < count; ++i)
	{
		// The error word is copied, so the source still holds it after the move.
		ErrorOf(At(dst, type, i)) = ErrorOf(At(src, type, i));
		value->_operations.MoveConstruct(value, At(dst, type, i) + VALUE_OFFSET, At(src, type, i) + VALUE_OFFSET, 1);
	}
}

void ResultMoveFrom(const DataType* type, void* dst, void* src, Int count)
{
	// Keeps the value type's MoveFrom from being handed one address as both source and target.
	if (dst == src)
		return;
	const DataType* value = GetTargetType(type);
	for (Int i = 0; i < count; ++i)
	{
		ErrorOf(At(dst, type, i)) = ErrorOf(At(src, type, i));
		value->_operations.MoveFrom(value, At(dst, type, i) + VALUE_OFFSET, At(src, type, i) + VALUE_OFFSET, 1);
	}
}

ErrorMarker ResultCopyFrom(const DataType* type, void* dst, const void* src, Int count)
{
	if (dst == src)
		return nullptr;
	const DataType* value = GetTargetType(type);
	for (Int i = 0; i < count; ++i)
	{
		ErrorOf(At(dst, type, i)) = ErrorOf(At(src, type, i));
		// The first failing value ends the copy. Results before it are already copied and this one
		// already has its new error word, so on failure the target is partly overwritten.
		if (ErrorMarker error = value->_operations.CopyFrom(value, At(dst, type, i) + VALUE_OFFSET, At(src, type, i) + VALUE_OFFSET, 1))
			return error;
	}
	return nullptr;
}

// A result that holds an error reads as the error's message.
String*& ResultToString(String*& out, const DataType* type, const void* result, const FormatStatement* const* format)
{
	if (ErrorMarker error = ErrorOf(result))
	{
		// The marker may lead to an empty reference, and an error may have no message; both give
		// an empty text.
		String* message = *error ? (*error)->GetMessage() : nullptr;
		if (!message)
			return SetStringFromText(out, "");
		String* const old = out;
		out = message;
		if (old)
			ReleaseStringRef(old);
		return out;
	}
	const DataType* value = GetTargetType(type);
	return value->_operations.ToString(out, value, static_cast<const char*>(result) + VALUE_OFFSET, format);
}

// Comparisons, hashes and descriptions are the core's reports.
DataTypeOperations MakeResultOperations()
{
	DataTypeOperations operations{};
	operations.Construct = &ResultConstruct;
	operations.Destruct = &ResultDestruct;
	operations.MoveConstruct = &ResultMoveConstruct;
	operations.MoveFrom = &ResultMoveFrom;
	operations.CopyFrom = &ResultCopyFrom;
	operations.ToString = &ResultToString;
	return operations;
}

} // namespace

ErrorMarker DescribeNotImplemented(const DataType*, DataSerializer*)
{
	return CreateTextError(TEXTERROR::FUNCTION_NOT_IMPLEMENTED, TARVO_SOURCE_LOCATION, nullptr);
}

const DataTypeOperations& GetBlockOperations()
{
	// A function-local static is built once, on the first call, even when several threads arrive
	// together, and the reference stays valid from then on.
	static const DataTypeOperations operations = MakeBlockOperations();
	return operations;
}

const DataTypeOperations& GetVoidResultOperations()
{
	static const DataTypeOperations operations = MakeVoidResultOperations();
	return operations;
}

const DataTypeOperations& GetResultOperations()
{
	static const DataTypeOperations operations = MakeResultOperations();
	return operations;
}

} // namespace tarvo
