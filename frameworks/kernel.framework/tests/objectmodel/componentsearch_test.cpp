// The components search on its own: components in dependency order, the
// search index with its stack bit, and the unvisited rule across runs.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "implementation/objectmodel/componentsearch.h"

namespace tarvo
{
namespace
{

struct Node
{
	int _name;
	Int _searchIndex = -2;
	Int _lowLink = -1;
};

TEST(ComponentSearchTest, ComponentsComeDependenciesFirstAndNodesOnTheStackCarryBitZero)
{
	// 0 -> 1 -> 2 -> 1, 0 -> 3
	std::vector<Node> nodes = {{0}, {1}, {2}, {3}};
	const std::map<int, std::vector<int>> edges = {{0, {1, 3}}, {1, {2}}, {2, {1}}, {3, {}}};
	ComponentSearch<Node> search;
	search.BeginRun();
	std::vector<std::vector<int>> components;
	bool stackBitSeen = true;
	search.Search(
		&nodes[0],
		[&](Node* node, std::vector<Node*>& out) {
			stackBitSeen = stackBitSeen && (node->_searchIndex & 1) == 1;
			for (int next : edges.at(node->_name))
				out.push_back(&nodes[size_t(next)]);
		},
		[&](std::vector<Node*>& component) {
			std::vector<int> names;
			for (Node* node : component)
				names.push_back(node->_name);
			components.push_back(names);
		});
	EXPECT_TRUE(stackBitSeen);
	EXPECT_EQ(components, (std::vector<std::vector<int>>{{2, 1}, {3}, {0}}));
	// Index × 2, the stack bit cleared once the component is emitted.
	EXPECT_EQ(nodes[0]._searchIndex, 0);
	EXPECT_EQ(nodes[1]._searchIndex, 2);
	EXPECT_EQ(nodes[2]._searchIndex, 4);
	EXPECT_EQ(nodes[3]._searchIndex, 6);

	// A second run counts on: nodes of the first run are unvisited again.
	search.BeginRun();
	EXPECT_FALSE(search.IsVisited(&nodes[0]));
	components.clear();
	search.Search(
		&nodes[3], [](Node*, std::vector<Node*>&) {}, [&](std::vector<Node*>& component) { components.push_back({component[0]->_name}); });
	EXPECT_EQ(nodes[3]._searchIndex, 8);
	EXPECT_TRUE(search.IsVisited(&nodes[3]));
	EXPECT_EQ(components.size(), 1u);
}

} // namespace
} // namespace tarvo
