// The record that "tarvo.DataDictionaryIteratorInterface#1" walks a
// dictionary with; the caller owns it, usually on its stack.
#pragma once

#include "tarvo/data.h"

namespace tarvo
{

struct DataDictionaryIterator
{
	// 0 nothing to walk, 1 general map, 2 fast map.
	Int32 _kind = 0;
	// Kind 2: the type of every key.
	const DataType* _keyType = nullptr;
	// The entry the iterator stands on; null at the end.
	void* _current = nullptr;
	const void* _map = nullptr;
	// The current entry's place in the used-bucket list.
	Int _position = 0;
	// The entry before the current one in its chain; null for a chain's head.
	void* _previous = nullptr;
	// Kind 2: the current key as a value of the key type.
	Data _key;
};

} // namespace tarvo
