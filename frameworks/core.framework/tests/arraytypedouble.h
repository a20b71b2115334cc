// "tarvo.ParametricTypes:Array" as a double: every element type gives one
// instance record whose cached COWReference form holds array objects and
// releases them when a value goes.
#pragma once

#include "datatypedoubles.h"
#include "tarvo/arraydata.h"

namespace tarvo::datatypetest
{

class ArrayTypeDouble : public TestParametricType
{
public:
	ArrayTypeDouble() : TestParametricType("[]", 0, -1), _binder(arrayParametricType, static_cast<ParametricType*>(this))
	{
		MakeBareRecord(_instance, "test.Array", 24);
		MakeTypedRecord<void*>(_reference, "test.ArrayRef", VALUEKIND::BOX_INLINE);
		_reference._operations.Destruct = [](const DataType*, void* values, Int count) {
			for (Int i = count - 1; i >= 0; --i)
				if (void* object = static_cast<void**>(values)[i])
					ReleaseArrayObject(object);
		};
		_instance._derived[Int(DERIVEDTYPE::COW_REFERENCE)] = &_reference;
	}

	DataTypeResult Instantiate(const DataTypeArguments& args, const IntegerArguments&) override
	{
		_lastElementType = args._first[0]._type;
		return {nullptr, &_instance};
	}

	template <typename T>
	static const BaseArray<T>* ArrayOf(const Data& data)
	{
		const void* const* object = static_cast<const void* const*>(data.GetTypedPtr(data.GetType()));
		return object && *object ? &static_cast<const ArrayObject<T>*>(*object)->_array : nullptr;
	}

	DataType _instance;
	DataType _reference;
	const DataType* _lastElementType = nullptr;

private:
	DeclarationBinder _binder;
};

} // namespace tarvo::datatypetest
