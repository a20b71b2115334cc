// Chains that only ever grow, linked without a lock: a node is published by a
// compare-and-swap on the chain head and never changes or leaves afterwards
// (until the owner tears the whole set down).
#pragma once

#include <atomic>
#include <type_traits>

namespace tarvo
{

// The first node from `from` up to (not including) `until` that matches.
template <typename NODE, typename MATCH>
NODE* FindInChain(NODE* from, std::type_identity_t<const NODE*> until, MATCH&& match)
{
	for (NODE* node = from; node != until; node = node->_next)
		if (match(*node))
			return node;
	return nullptr;
}

// Links node at the head of the chain, whose head was `observed` when the
// caller searched it. When a matching node is linked meanwhile, that node is
// returned and the caller's node stays unlinked (the caller frees it).
template <typename NODE, typename MATCH>
NODE* LinkIntoChain(std::atomic<NODE*>& head, NODE* observed, NODE* node, MATCH&& match)
{
	for (;;)
	{
		node->_next = observed;
		if (head.compare_exchange_weak(observed, node, std::memory_order_acq_rel, std::memory_order_acquire))
			return node;
		// Only the nodes linked since the last attempt are new.
		if (NODE* found = FindInChain(observed, node->_next, match))
			return found;
	}
}

} // namespace tarvo
