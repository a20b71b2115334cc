// The operations of pointer and reference types: the pointer kinds borrow
// their target, the counted kinds (strong and copy-on-write references) hold
// one reference to it. A null word stands for the target interface's default
// object where it has one.
#include "implementation/datatypes/derivedtypes.h"
#include "tarvo/datatypefunctions.h"
#include "tarvo/hashmap.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/textresult.h"
#include "tarvo/texterrors.h"

namespace tarvo
{

namespace
{

using Word = void*;

Word* WordsOf(void* values)
{
	return static_cast<Word*>(values);
}

const Word* WordsOf(const void* values)
{
	return static_cast<const Word*>(values);
}

struct Target
{
	const DataType* _type;
	// The interface's default object; null when there is none.
	void* _defaultObject;
	// Values of object types are the object pointers themselves: a counted
	// word is such a value, not the address of one.
	Bool _heldByValue;
};

Target TargetOf(const DataType* type, Bool counted)
{
	const DataType* target = GetTargetType(type);
	if (!target)
		return {nullptr, nullptr, false};
	void* defaultObject = nullptr;
	if (target->Has(VALUEKIND::INTERFACE) && target->_members)
		defaultObject = static_cast<const InterfaceImplementation*>(target->_members)->_startValue;
	return {target, defaultObject, counted && target->Has(VALUEKIND::INTERFACE | VALUEKIND::OBJECT_INTERFACES)};
}

// The address of the target value a word stands for; null for a null word
// without default object. standIn keeps the default object.
const void* TargetValue(const Target& target, const Word* word, Word& standIn)
{
	if (!*word)
	{
		if (!target._defaultObject)
			return nullptr;
		standIn = target._defaultObject;
		return &standIn;
	}
	return target._heldByValue ? static_cast<const void*>(word) : *word;
}

String*& TargetText(String*& out, const DataType* type, const void* value, const FormatStatement* const* format, Bool counted)
{
	const Target target = TargetOf(type, counted);
	Word standIn = nullptr;
	const void* targetValue = target._type ? TargetValue(target, WordsOf(value), standIn) : nullptr;
	if (!targetValue)
		return SetStringFromText(out, "nullptr");
	return target._type->_operations.ToString(out, target._type, targetValue, format);
}

// Both targets equal by the target's equality; false when either is missing.
Bool TargetsEqual(const Target& target, const Word* a, const Word* b, Int32 mode)
{
	Word standInA = nullptr, standInB = nullptr;
	const void* x = target._type ? TargetValue(target, a, standInA) : nullptr;
	const void* y = target._type ? TargetValue(target, b, standInB) : nullptr;
	return x && y && target._type->_operations.IsEqual(target._type, x, y, mode);
}

// Pointer, lvalue and rvalue references ----------------------------------------

String*& PointerText(String*& out, const DataType* type, const void* value, const FormatStatement* const* format)
{
	return TargetText(out, type, value, format, false);
}

// Mode 0 asks for the same place; mode 1 for equal targets.
Bool PointerIsEqual(const DataType* type, const void* a, const void* b, Int32 mode)
{
	if (a == b)
		return true;
	if (mode != 1)
		return false;
	if (*WordsOf(a) == *WordsOf(b))
		return true;
	return TargetsEqual(TargetOf(type, false), WordsOf(a), WordsOf(b), 1);
}

// Strong and copy-on-write references -------------------------------------------

Bool IsCopyOnWrite(const DataType* type)
{
	const DataType* derived = type->Strip();
	return derived && derived->Has(VALUEKIND::COW_REFERENCE | VALUEKIND::ACOW_REFERENCE);
}

void ChangeReference(const Target& target, const Word* word, Bool add)
{
	if (!*word || !target._type)
		return;
	const void* value = target._heldByValue ? static_cast<const void*>(word) : *word;
	if (add)
		target._type->_operations.AddReference(target._type, value);
	else
		target._type->_operations.RemoveReference(target._type, value);
}

void CountedConstruct(const DataType*, void* values, Int count)
{
	for (Int i = 0; i < count; ++i)
		WordsOf(values)[i] = nullptr;
}

void CountedDestruct(const DataType* type, void* values, Int count)
{
	const Target target = TargetOf(type, true);
	for (Int i = 0; i < count; ++i)
	{
		ChangeReference(target, &WordsOf(values)[i], false);
		WordsOf(values)[i] = nullptr;
	}
}

void CountedMoveConstruct(const DataType*, void* dst, void* src, Int count)
{
	for (Int i = 0; i < count; ++i)
	{
		WordsOf(dst)[i] = WordsOf(src)[i];
		WordsOf(src)[i] = nullptr;
	}
}

void CountedMoveFrom(const DataType* type, void* dst, void* src, Int count)
{
	if (dst == src)
		return;
	const Target target = TargetOf(type, true);
	for (Int i = 0; i < count; ++i)
	{
		Word old = WordsOf(dst)[i];
		WordsOf(dst)[i] = WordsOf(src)[i];
		WordsOf(src)[i] = nullptr;
		ChangeReference(target, &old, false);
	}
}

ErrorMarker CountedCopyFrom(const DataType* type, void* dst, const void* src, Int count)
{
	const Target target = TargetOf(type, true);
	for (Int i = 0; i < count; ++i)
	{
		Word source = WordsOf(src)[i];
		if (WordsOf(dst)[i] == source)
			continue;
		ChangeReference(target, &source, true);
		Word old = WordsOf(dst)[i];
		WordsOf(dst)[i] = source;
		ChangeReference(target, &old, false);
	}
	return nullptr;
}

String*& CountedToString(String*& out, const DataType* type, const void* value, const FormatStatement* const* format)
{
	return TargetText(out, type, value, format, true);
}

Bool CountedIsEqual(const DataType* type, const void* a, const void* b, Int32 mode)
{
	if (a == b || *WordsOf(a) == *WordsOf(b))
		return true;
	if (mode != 1 && !IsCopyOnWrite(type))
		return false;
	return TargetsEqual(TargetOf(type, true), WordsOf(a), WordsOf(b), mode);
}

// A strong reference orders by address, a copy-on-write one by its target.
Int32 CountedCompare(const DataType* type, const void* a, const void* b)
{
	const Word x = *WordsOf(a), y = *WordsOf(b);
	if (a == b || x == y)
		return 0;
	if (!IsCopyOnWrite(type))
		return reinterpret_cast<UInt>(x) < reinterpret_cast<UInt>(y) ? -1 : 1;
	const Target target = TargetOf(type, true);
	Word standInA = nullptr, standInB = nullptr;
	const void* valueA = target._type ? TargetValue(target, WordsOf(a), standInA) : nullptr;
	const void* valueB = target._type ? TargetValue(target, WordsOf(b), standInB) : nullptr;
	if (!valueA)
		return -1;
	if (!valueB)
		return 1;
	return target._type->_operations.Compare(target._type, valueA, valueB);
}

UInt CountedHashCode(const DataType* type, const void* value)
{
	if (!IsCopyOnWrite(type))
		return MixHashBits(reinterpret_cast<UInt>(*WordsOf(value)));
	const Target target = TargetOf(type, true);
	Word standIn = nullptr;
	const void* targetValue = target._type ? TargetValue(target, WordsOf(value), standIn) : nullptr;
	return targetValue ? target._type->_operations.GetHashCode(target._type, targetValue) : 0;
}

ErrorMarker CountedDescribeIO(const DataType* type, DataSerializer* stream)
{
	const DataType* target = GetTargetType(type);
	if (!target)
		return DescribeNotImplemented(type, stream);
	return target->_operations.DescribeIO(target, stream);
}

DataTypeOperations MakePointerOperations()
{
	DataTypeOperations operations = builtintypes::nullptrType;
	operations.ToString = &PointerText;
	operations.IsEqual = &PointerIsEqual;
	operations.DescribeIO = &DescribeNotImplemented;
	return operations;
}

// The rest are the core's defaults: the box holds the word in place.
DataTypeOperations MakeCountedOperations()
{
	DataTypeOperations operations{};
	operations.Construct = &CountedConstruct;
	operations.Destruct = &CountedDestruct;
	operations.MoveConstruct = &CountedMoveConstruct;
	operations.MoveFrom = &CountedMoveFrom;
	operations.CopyFrom = &CountedCopyFrom;
	operations.ToString = &CountedToString;
	operations.IsEqual = &CountedIsEqual;
	operations.Compare = &CountedCompare;
	operations.GetHashCode = &CountedHashCode;
	operations.DescribeIO = &CountedDescribeIO;
	return operations;
}

} // namespace

const DataTypeOperations& GetPointerOperations()
{
	static const DataTypeOperations operations = MakePointerOperations();
	return operations;
}

const DataTypeOperations& GetCountedReferenceOperations()
{
	static const DataTypeOperations operations = MakeCountedOperations();
	return operations;
}

} // namespace tarvo
