// The leak graph: the strongly connected components of the leaked objects'
// references, less the doubly linked chains, written as a GML file in the
// user's home folder.
#pragma once

#include "memory/leakobjects.h"

namespace tarvo
{

// Sets `kept` on the objects of every component that is not a doubly linked
// chain, walking from every object with references; reads the objects'
// data, so the blocks must be at rest. Without recursion, for any number of
// objects. False when the heap is out (nothing is kept then).
Bool MarkLeakGraph(LeakObjectArray& objects, const LeakReferenceArray& references);

// Writes the kept objects and their references between each other to
// $HOME/leakgraph.gml and reports where; a missing or too long HOME, or a
// file that cannot be written, is reported instead.
void WriteLeakGraph(const LeakObjectArray& objects, const LeakReferenceArray& references, const LeakNames& names, Bool underDebugger);

} // namespace tarvo
