/*
 * Keeps texts in a singly linked list, each in one malloc allocation with its node, so a single
 * free releases both.
 */
#include "memory/debugtextstore.h"

#include <cstdlib>
#include <cstring>

namespace tarvo
{

const char* DebugTextStore::Keep(const char* text, Int length)
{
	auto* node = static_cast<Node*>(malloc(sizeof(Node) + size_t(length) + 1));
	if (!node)
		return nullptr;
	char* copy = node->Text();
	memcpy(copy, text, size_t(length));
	copy[length] = 0;
	node->next = nullptr;
	if (_tail)
		_tail->next = node;
	else
		_head = node;
	_tail = node;
	return copy;
}

void DebugTextStore::MoveAllTo(DebugTextStore& other)
{
	// An empty store must stop here: going on would set other's tail to null and lose its end.
	if (!_head)
		return;
	if (other._tail)
		other._tail->next = _head;
	else
		other._head = _head;
	other._tail = _tail;
	_head = nullptr;
	_tail = nullptr;
}

void DebugTextStore::FreeAll()
{
	while (Node* node = _head)
	{
		_head = node->next;
		free(node);
	}
	_tail = nullptr;
}

} // namespace tarvo
