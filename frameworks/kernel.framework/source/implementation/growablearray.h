// Room for one more item in a C-heap array of trivially copyable items,
// doubled when full; false (the array unchanged) when the heap is out.
#pragma once

#include <cstdlib>

#include "tarvo/apibase.h"

namespace tarvo
{

template <typename T>
Bool GrowForOneMore(T*& items, Int count, Int& capacity)
{
	if (count < capacity)
		return true;
	const Int grown = capacity ? capacity * 2 : 8;
	auto* moved = static_cast<T*>(realloc(static_cast<void*>(items), size_t(grown) * sizeof(T)));
	if (!moved)
		return false;
	items = moved;
	capacity = grown;
	return true;
}

} // namespace tarvo
