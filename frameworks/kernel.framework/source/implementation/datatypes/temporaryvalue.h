// One value of a type in a heap block of its own: constructed when made,
// destroyed and freed with the holder, on every path.
#pragma once

#include "tarvo/datatype.h"
#include "tarvo/system.h"

namespace tarvo
{

// The block is allocated at the caller's location; null when memory ran out.
class TemporaryValue
{
public:
	TemporaryValue(const DataType* type, const SourceLocation* location) : _type(type)
	{
		_value = systemMethodTable.Alloc(type->_size > 0 ? type->_size : 1, location);
		if (_value)
			type->_operations.Construct(type, _value, 1);
	}

	~TemporaryValue()
	{
		if (!_value)
			return;
		_type->_operations.Destruct(_type, _value, 1);
		systemMethodTable.Free(_value);
	}

	TemporaryValue(const TemporaryValue&) = delete;
	TemporaryValue& operator=(const TemporaryValue&) = delete;

	char* Get() const { return static_cast<char*>(_value); }

private:
	const DataType* _type;
	void* _value;
};

} // namespace tarvo
