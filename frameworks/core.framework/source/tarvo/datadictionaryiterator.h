// The record that "tarvo.DataDictionaryIteratorInterface#1" walks a
// dictionary with; the caller owns it, usually on its stack.
#pragma once

#include "tarvo/data.h"

namespace tarvo
{

struct DataDictionaryIterator
{
	// 0 nothing to walk, 1 general map, 2 fast map, 3 and 4 the general and
	// fast map of a synchronised dictionary object.
	Int32 _kind = 0;
	// Kinds 2 and 4: the type of every key.
	const DataType* _keyType = nullptr;
	// The entry the iterator stands on; null at the end.
	void* _current = nullptr;
	const void* _map = nullptr;
	// The current entry's place in the used-bucket list; kinds 3 and 4: the
	// index of its bucket.
	Int _position = 0;
	// The entry before the current one in its chain; null for a chain's head.
	void* _previous = nullptr;
	// Kinds 2 and 4: the current key as a value of the key type.
	Data _key;
};

} // namespace tarvo
