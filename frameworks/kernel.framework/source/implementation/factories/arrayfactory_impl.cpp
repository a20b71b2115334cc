// ArrayFactoryImpl: "tarvo.ArrayFactory#1", which makes base arrays (one
// contiguous buffer over the core's GenericBaseArray) and block arrays (the
// block-array factory) of element types known only at run time.
#include "implementation/factories/arrayfactory_impl.h"

#include <iterator>
#include <new>

#include "implementation/datatypes/interfacetype.h"
#include "implementation/factories/arrayobjects.h"
#include "implementation/factories/blockarrayfactory_impl.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "implementation/usedentities.h"
#include "tarvo/countedblock.h"
#include "tarvo/genericbasearray.h"
#include "tarvo/texterrors.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// The buffer does not know its element type, so _type is handed to it with the calls that touch
// elements.
struct BaseArrayObject : ArrayInstance
{
	GenericBaseArray _array;
	const DataType* _type;
};

// The cast is unchecked: it holds only for arrays whose table is baseArrayInterface.
BaseArrayObject& Of(ArrayInstance* array)
{
	return *static_cast<BaseArrayObject*>(array);
}

const BaseArrayObject& Of(const ArrayInstance* array)
{
	return *static_cast<const BaseArrayObject*>(array);
}

ErrorMarker OutOfMemory()
{
	return CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
}

// Declared ahead because NewObject stores its address, while the definition needs the functions
// that follow.
extern const ArrayInterface baseArrayInterface;

// A new empty base array with one reference; null when out of memory.
BaseArrayObject* NewObject(const DataType* type)
{
	void* memory = systemMethodTable.Alloc(Int(sizeof(BaseArrayObject)), TARVO_SOURCE_LOCATION);
	if (!memory)
		return nullptr;
	auto* object = new (memory) BaseArrayObject;
	object->_table = &baseArrayInterface;
	object->_type = type;
	// This is the caller's reference; ReleaseArrayRef drops it again.
	AddReference(object);
	return object;
}

// A new base array with copies of source's elements.
Result<void*> NewCopy(const DataType* type, const GenericBaseArray& source)
{
	BaseArrayObject* object = NewObject(type);
	if (!object)
		return {OutOfMemory(), nullptr};
	if (ErrorMarker error = object->_array.CopyFrom(type, source))
	{
		// Drops the only reference, so the partly filled copy does not outlive the failure.
		ReleaseArrayRef(object);
		return {error, nullptr};
	}
	return {nullptr, object};
}

void Free(ArrayInstance* array)
{
	if (!array)
		return;
	BaseArrayObject& object = Of(array);
	// The elements go first, while their type is at hand: the destructor below is given none.
	object._array.Reset(object._type);
	object.~BaseArrayObject();
	systemMethodTable.Free(array);
}

Int GetCount(const ArrayInstance* array)
{
	return Of(array)._array.GetCount();
}

void* GetElement(const ArrayInstance* array, Int index)
{
	const BaseArrayObject& object = Of(array);
	// As unsigned numbers, negative indexes become huge, so one comparison refuses both ends: -1
	// fails like an index equal to the count.
	if (UInt(index) >= UInt(object._array.GetCount()))
		return nullptr;
	return object._array.GetElement(object._type, index);
}

Int GetBlock(const ArrayInstance* array, Int /*index*/, ArrayBlock& block)
{
	// The whole array is one block that starts at index 0, whichever index was asked for. The
	// caller finds its element by its distance from the returned 0.
	block = {Of(array)._array.GetFirst(), Of(array)._array.GetCount()};
	return 0;
}

Int GetStridedBlock(const ArrayInstance* array, Int /*index*/, StridedArrayBlock& block)
{
	const BaseArrayObject& object = Of(array);
	// Elements lie back to back, so the stride is the type's size: with 8-byte elements, element 3
	// starts 24 bytes after the first.
	block = {object._array.GetFirst(), object._array.GetCount(), object._type->_size};
	return 0;
}

Bool Resize(ArrayInstance* array, Int count, RESIZEFLAGS flags)
{
	return Of(array)._array.Resize(Of(array)._type, count, flags);
}

Bool SetCapacityHint(ArrayInstance* array, Int capacity, RESIZEFLAGS flags)
{
	return Of(array)._array.SetCapacityHint(Of(array)._type, capacity, flags);
}

void* Insert(ArrayInstance* array, Int index)
{
	return Of(array)._array.InsertDefault(Of(array)._type, index);
}

Bool InsertCopy(ArrayInstance* array, Int index, const ArrayBlock& block)
{
	return Of(array)._array.InsertCopy(Of(array)._type, index, {const_cast<void*>(block._data), block._count});
}

Bool InsertBlock(ArrayInstance* array, Int index, const ArrayBlock& block)
{
	// Goes to the moving insert, unlike InsertCopy: the elements of the caller's block are handed
	// over, so the const of the block is no promise that they stay as they were.
	return Of(array)._array.InsertBlockMove(Of(array)._type, index, {const_cast<void*>(block._data), block._count});
}

Bool Erase(ArrayInstance* array, Int index, Int count)
{
	return Of(array)._array.Erase(Of(array)._type, index, count);
}

Bool SwapErase(ArrayInstance* /*array*/, Int /*index*/, Int /*count*/)
{
	// Base arrays keep their order.
	return false;
}

void Reset(ArrayInstance* array)
{
	Of(array)._array.Reset(Of(array)._type);
}

void Flush(ArrayInstance* array)
{
	Of(array)._array.Flush(Of(array)._type);
}

// Another element type (by identity) is adopted; the source's blocks are
// appended in order.
ErrorMarker CopyFrom(ArrayInstance* array, const ArrayInstance* source)
{
	// Without this, emptying the target below would empty the source too.
	if (array == source)
		return nullptr;
	BaseArrayObject& object = Of(array);
	const DataType* sourceType = source->_table->GetValueDataType(source);
	if (sourceType == object._type)
		object._array.Flush(object._type);
	else
	{
		// The old elements have to be removed with their old type, so Reset comes before _type
		// changes.
		object._array.Reset(object._type);
		object._type = sourceType;
	}
	const Int count = source->_table->GetCount(source);
	// Room for the full count is asked for once, before the first block is appended.
	if (!object._array.SetCapacityHint(object._type, count, RESIZEFLAGS::NO_RESERVE))
		return OutOfMemory();
	// Each step continues behind the block just copied. A block array of 2500 elements, held 1024
	// to a block, moves next from 0 to 1024, 2048 and 2500. The source is read only through its
	// table, so its kind does not matter.
	for (Int next = 0; next < count;)
	{
		ArrayBlock block{};
		const Int first = source->_table->GetBlock(source, next, block);
		// An empty block would leave next where it is and the loop would not end.
		if (block._count <= 0)
			break;
		if (!object._array.InsertCopy(object._type, object._array.GetCount(), {const_cast<void*>(block._data), block._count}))
			return OutOfMemory();
		next = first + block._count;
	}
	return nullptr;
}

Result<ArrayInstance*> Clone(const ArrayInstance* array, Bool copyElements)
{
	const BaseArrayObject& object = Of(array);
	// Without copyElements the clone takes over only the element type and starts empty.
	if (copyElements)
	{
		const Result<void*> copy = NewCopy(object._type, object._array);
		return {copy._error, static_cast<ArrayInstance*>(copy._value)};
	}
	BaseArrayObject* clone = NewObject(object._type);
	if (!clone)
		return {OutOfMemory(), nullptr};
	return {nullptr, clone};
}

const DataType* GetValueDataType(const ArrayInstance* array)
{
	return Of(array)._type;
}

UInt32 GetImplementationKind(const ArrayInstance* /*array*/)
{
	return BASE_ARRAY_KIND;
}

String*& ToString(String*& out, const ArrayInstance* array, const FormatStatement* const* format)
{
	return ArrayToString(out, array, format, "{", "}");
}

Int GetMemoryUsage(const ArrayInstance* array)
{
	// The record's three words; the spare capacity is not counted.
	constexpr Int RECORD_USAGE = 24;
	// Ten elements of 8 bytes give 8 * 10 + 24 = 104. Memory that the elements own elsewhere is
	// not included.
	return Of(array)._type->_size * Of(array)._array.GetCount() + RECORD_USAGE;
}

// The entries are matched by position, so their order has to follow ArrayInterface. Equality, hash
// and append come from arrayobjects and work through this same table.
constinit const ArrayInterface baseArrayInterface = {&Free, &GetCount, &GetElement, &GetBlock, &GetStridedBlock, &Resize, &SetCapacityHint,
	&Insert, &InsertCopy, &InsertBlock, &AppendElement, &Erase, &SwapErase, &Reset, &Flush, &CopyFrom, &Clone, &GetValueDataType,
	&GetImplementationKind, &ToString, &GetMemoryUsage, &ArrayIsEqual, &ArrayHashCode};

// Fits NewBlockArray to the factory's slot, which passes the flag as Int.
Result<void*> NewBlockArrayFromFactory(const DataType* type, void* source, Int flag)
{
	return NewBlockArray(type, source, UInt8(flag));
}

// The reference type of the interface, filled when it starts.
DataType arrayFactoryType{Id("uninitialized")};

constinit StaticImplementation<ArrayFactoryTable, std::size(arrayFactoryMethodHashes)> arrayFactoryImpl{};

constinit CommonEntityReferences commonReferences{};
constinit EntityReference arrayFactoryReference{};

// The initialiser runs for its effects during static initialisation. The slots are filled before
// the implementation is defined, so what gets registered already has its methods.
const bool registered = [] {
	static_cast<void>(ReferenceCommonEntities(commonReferences, &PRIVATE_TARVO_UNIT));
	ReferenceInterface(&arrayFactoryReference, "tarvo.ArrayFactory#1", &PRIVATE_TARVO_UNIT, "tarvo/array", nullptr, false);
	arrayFactoryImpl._slots = {&NewBaseArray, &NewBlockArrayFromFactory};
	DefineStaticImplementation(arrayFactoryImpl,
		{"tarvo.ArrayFactory#1", "tarvo.ArrayFactory", "ArrayFactoryImpl", 0, &BuildPlainInterfaceType, &arrayFactoryType, nullptr, nullptr},
		arrayFactoryMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

// Declared after arrayFactoryType and therefore destroyed before it, so the type still exists when
// its data is released here.
struct ReleaseAtExit
{
	~ReleaseAtExit()
	{
		ReleaseEntityId(&arrayFactoryImpl._record);
		arrayFactoryType.ReleaseOwnedData();
	}
} releaseAtExit;

} // namespace

Result<void*> NewBaseArray(const DataType* type, void* source, Int move)
{
	if (!type)
		return {CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "Illegal argument: Condition type not fulfilled. "), nullptr};
	// The source is a bare GenericBaseArray, not an array object. It carries no element type, so
	// its elements have to be of the type passed in.
	auto* from = static_cast<GenericBaseArray*>(source);
	if (from && !move)
		return NewCopy(type, *from);
	BaseArrayObject* object = NewObject(type);
	if (!object)
		return {OutOfMemory(), nullptr};
	// Only a move gets here with a source: the storage changes hands and no element is copied.
	// Without a source the new array stays empty, whatever move says.
	if (from)
		object->_array.TakeStorage(*from);
	return {nullptr, object};
}

const InterfaceImplementation& GetArrayFactoryImplementationRecord()
{
	return arrayFactoryImpl._record;
}

} // namespace tarvo
