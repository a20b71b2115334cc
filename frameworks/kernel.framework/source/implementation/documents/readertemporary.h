// A value the binary reader reads into and hands on: of a special type, the
// word or Id that holds it, zero when empty; of any other type, a heap value
// built through the type's operations. Destroyed on every path.
#pragma once

#include <optional>

#include "implementation/datatypes/temporaryvalue.h"
#include "tarvo/datatype.h"

namespace tarvo
{

class ReaderTemporary
{
public:
	ReaderTemporary(const DataType* type, Bool special) : _type(special ? type : nullptr)
	{
		if (!special)
			_value.emplace(type, TARVO_SOURCE_LOCATION);
	}
	ReaderTemporary(const ReaderTemporary&) = delete;
	ReaderTemporary& operator=(const ReaderTemporary&) = delete;
	~ReaderTemporary();

	// Null when memory ran out.
	void* Get() { return _value ? static_cast<void*>(_value->Get()) : static_cast<void*>(_word); }

private:
	const DataType* _type;
	alignas(16) UInt8 _word[16] = {};
	std::optional<TemporaryValue> _value;
};

} // namespace tarvo
