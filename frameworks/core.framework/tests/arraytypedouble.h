// "tarvo.ParametricTypes:Array" as a double: every element type gives one
// instance record whose cached COWReference form holds counted array objects
// and releases them when a value goes. The objects come from a double of
// "tarvo.ArrayFactory#1" that takes a base array's storage over.
#pragma once

#include <new>
#include <span>

#include "datatypedoubles.h"
#include "tarvo/array.h"
#include "tarvo/arraydata.h"

namespace tarvo::datatypetest
{

// NewBaseArray as the core calls it: a counted object over a generic base
// array that takes the source's storage over (move set) or stays empty.
class ArrayFactoryDouble
{
public:
	ArrayFactoryDouble() : _saved(arrayFactoryTable)
	{
		_current = this;
		arrayFactoryTable.NewBaseArray = &NewBaseArray;
	}
	~ArrayFactoryDouble() { arrayFactoryTable = _saved; }
	ArrayFactoryDouble(const ArrayFactoryDouble&) = delete;
	ArrayFactoryDouble& operator=(const ArrayFactoryDouble&) = delete;

	// The elements of an object the double made.
	template <typename T>
	static std::span<const T> ElementsOf(const ArrayInstance* array)
	{
		ArrayBlock block{};
		array->_table->GetBlock(array, 0, block);
		return {static_cast<const T*>(block._data), size_t(block._count)};
	}

	void* _lastSource = nullptr;
	Int _lastMove = -1;
	Int _freed = 0;

private:
	struct Object : ArrayInstance
	{
		GenericBaseArray _array;
		const DataType* _type;
	};

	static Result<void*> NewBaseArray(const DataType* type, void* source, Int move)
	{
		_current->_lastSource = source;
		_current->_lastMove = move;
		void* memory = systemMethodTable.Alloc(Int(sizeof(Object)), nullptr);
		if (!memory)
			return {CreateTextError(TEXTERROR::OUT_OF_MEMORY, nullptr, nullptr), nullptr};
		auto* object = new (memory) Object;
		object->_table = Table();
		object->_type = type;
		if (source && move)
			object->_array.TakeStorage(*static_cast<GenericBaseArray*>(source));
		AddReference(object);
		return {nullptr, object};
	}

	static void Free(ArrayInstance* array)
	{
		auto* object = static_cast<Object*>(array);
		object->_array.Reset(object->_type);
		object->~Object();
		systemMethodTable.Free(array);
		++_current->_freed;
	}

	static Int GetBlock(const ArrayInstance* array, Int, ArrayBlock& block)
	{
		const auto* object = static_cast<const Object*>(array);
		block = {object->_array.GetFirst(), object->_array.GetCount()};
		return 0;
	}

	// Only the slots the core's array values reach.
	static const ArrayInterface* Table()
	{
		static const ArrayInterface table = [] {
			ArrayInterface slots{};
			slots.Free = &Free;
			slots.GetBlock = &GetBlock;
			return slots;
		}();
		return &table;
	}

	static inline ArrayFactoryDouble* _current = nullptr;
	ArrayFactoryTable _saved;
};

class ArrayTypeDouble : public TestParametricType
{
public:
	ArrayTypeDouble() : TestParametricType("[]", 0, -1), _binder(arrayParametricType, static_cast<ParametricType*>(this))
	{
		MakeBareRecord(_instance, "test.Array", 24);
		MakeTypedRecord<ArrayInstance*>(_reference, "test.ArrayRef", VALUEKIND::BOX_INLINE);
		_reference._operations.Destruct = [](const DataType*, void* values, Int count) {
			for (Int i = count - 1; i >= 0; --i)
				if (ArrayInstance* array = static_cast<ArrayInstance**>(values)[i])
					ReleaseArrayRef(array);
		};
		// Assignment: the target's old array is released.
		_reference._operations.CopyFrom = [](const DataType*, void* to, const void* from, Int count) -> ErrorMarker {
			for (Int i = 0; i < count; ++i)
			{
				ArrayInstance* array = static_cast<ArrayInstance* const*>(from)[i];
				if (array)
					AddReference(array);
				ArrayInstance*& slot = static_cast<ArrayInstance**>(to)[i];
				if (slot)
					ReleaseArrayRef(slot);
				slot = array;
			}
			return nullptr;
		};
		_instance._derived[Int(DERIVEDTYPE::COW_REFERENCE)] = &_reference;
	}

	DataTypeResult Instantiate(const DataTypeArguments& args, const IntegerArguments&) override
	{
		_lastElementType = args._first[0]._type;
		return {nullptr, &_instance};
	}

	// The elements of the array a Data holds; empty without one.
	template <typename T>
	static std::span<const T> ArrayOf(const Data& data)
	{
		const auto* array = static_cast<ArrayInstance* const*>(data.GetTypedPtr(data.GetType()));
		return array && *array ? ArrayFactoryDouble::ElementsOf<T>(*array) : std::span<const T>();
	}

	ArrayFactoryDouble _factory;
	DataType _instance;
	DataType _reference;
	const DataType* _lastElementType = nullptr;

private:
	DeclarationBinder _binder;
};

} // namespace tarvo::datatypetest
