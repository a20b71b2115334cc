// Tarjan's strongly-connected-components search over modules or translation
// units, without recursion on the machine stack: chains of tens of thousands
// of units are common in large programs. A node's search index holds its
// index × 2 with bit 0 set while it is on the search stack; its low link holds
// an index. The index counter keeps counting across runs, so a node counts as
// unvisited when its index lies below the counter's value at the run's start.
#pragma once

#include <algorithm>
#include <vector>

#include "tarvo/apibase.h"

namespace tarvo
{

template <typename NODE>
class ComponentSearch
{
public:
	// Starts a run: every node reset before it counts as unvisited.
	void BeginRun() { _runStart = _counter; }

	Bool IsVisited(const NODE* node) const { return node->_searchIndex >= 2 * _runStart; }

	// SUCCESSORS(node, std::vector<NODE*>&) appends a node's successors;
	// EMIT(std::vector<NODE*>&) gets each component in pop order.
	template <typename SUCCESSORS, typename EMIT>
	void Search(NODE* root, SUCCESSORS&& successors, EMIT&& emit)
	{
		if (IsVisited(root))
			return;
		std::vector<Frame> frames;
		Enter(root, frames, successors);
		std::vector<NODE*> component;
		while (!frames.empty())
		{
			Frame& frame = frames.back();
			if (frame._next < frame._successors.size())
			{
				NODE* next = frame._successors[frame._next++];
				if (!IsVisited(next))
					Enter(next, frames, successors);
				else if (next->_searchIndex & 1)
					frame._node->_lowLink = std::min(frame._node->_lowLink, next->_searchIndex >> 1);
				continue;
			}
			NODE* node = frame._node;
			frames.pop_back();
			if (node->_lowLink == (node->_searchIndex >> 1))
			{
				component.clear();
				NODE* popped;
				do
				{
					popped = _stack.back();
					_stack.pop_back();
					popped->_searchIndex &= ~Int(1);
					component.push_back(popped);
				} while (popped != node);
				emit(component);
			}
			if (!frames.empty())
				frames.back()._node->_lowLink = std::min(frames.back()._node->_lowLink, node->_lowLink);
		}
	}

private:
	struct Frame
	{
		NODE* _node;
		std::vector<NODE*> _successors;
		size_t _next;
	};

	template <typename SUCCESSORS>
	void Enter(NODE* node, std::vector<Frame>& frames, SUCCESSORS& successors)
	{
		node->_searchIndex = _counter * 2 + 1;
		node->_lowLink = _counter;
		++_counter;
		_stack.push_back(node);
		frames.push_back({node, {}, 0});
		successors(node, frames.back()._successors);
	}

	Int _counter = 0;
	Int _runStart = 0;
	std::vector<NODE*> _stack;
};

} // namespace tarvo
