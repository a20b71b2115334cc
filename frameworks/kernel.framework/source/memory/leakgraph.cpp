/*
 * Finds the leaked objects worth drawing and writes them as a GML graph. MarkLeakGraph runs an
 * iterative strongly connected component search over the references whose targets hold references
 * themselves, and passes each finished component to JudgeComponent, which sets or clears `kept`.
 * WriteLeakGraph then reads only these marks, so marking comes first. Both rely on the reference
 * ranges that FindLeakReferences stored in the objects.
 */
#include "memory/leakgraph.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarvo
{

namespace
{

constexpr char GRAPH_FILE[] = "/leakgraph.gml";
constexpr Int UNVISITED = -1;

using IndexArray = BaseArray<Int, MallocAllocator>;

Bool HasKeptReference(const LeakObjectArray& objects, const LeakReferenceArray& references, const LeakObject& object)
{
	for (Int i = 0; i < object.referenceCount; ++i)
		if (IsKeptReference(objects, references[object.firstReference + i]))
			return true;
	return false;
}

// A doubly linked list's ends: the first refers into the chain at word i,
// the other at word i + 1, and the first's word i + 1 (its link back) equals
// the other's word i (its link on), as next and previous words lie.
Bool AreChainEnds(const LeakObject& first, Int firstWord, const LeakObject& other, Int otherWord)
{
	// Example: with next in word 0 and previous in word 1, the first object links on at word 0 and
	// the last links back at word 1. The first's word 1 and the last's word 0 must then be equal,
	// for instance both null. The range checks come before the two reads.
	return otherWord == firstWord + 1 && firstWord + 1 < first.words && firstWord < other.words &&
		first.data[firstWord + 1] == other.data[firstWord];
}

// Marks a component; unmarks it again when it is a doubly linked chain:
// every member refers to one or two marked objects, and exactly the two ends
// to one.
void JudgeComponent(LeakObjectArray& objects, const LeakReferenceArray& references, const Int* members, Int count)
{
	// All members are marked before any is examined, because the loop below counts references to
	// marked objects. A component of one object can never have two ends, so it stays marked.
	for (Int i = 0; i < count; ++i)
		objects[members[i]].kept = true;
	Int ends[2]{};
	Int endWords[2]{};
	Int endCount = 0;
	Bool chain = true;
	for (Int i = 0; i < count && chain; ++i)
	{
		const LeakObject& member = objects[members[i]];
		Int marked = 0;
		Int word = 0;
		for (Int r = 0; r < member.referenceCount; ++r)
		{
			const LeakReference& reference = references[member.firstReference + r];
			// Marked targets can also lie in components judged earlier and kept; such a reference
			// counts as well and can make a member fail as a chain link.
			if (IsKeptReference(objects, reference) && objects[reference.target].kept)
			{
				++marked;
				// Only used for a member with exactly one marked reference, where it is that
				// reference's word.
				word = reference.offset / Int(sizeof(UInt));
			}
		}
		chain = marked == 1 || marked == 2;
		if (marked == 1 && endCount < 2)
		{
			ends[endCount] = members[i];
			endWords[endCount] = word;
		}
		// Counts on past the two stored ends, so that a component with three or more fails the
		// test for exactly two.
		endCount += marked == 1 ? 1 : 0;
	}
	chain = chain && endCount == 2 &&
		(AreChainEnds(objects[ends[0]], endWords[0], objects[ends[1]], endWords[1]) ||
			AreChainEnds(objects[ends[1]], endWords[1], objects[ends[0]], endWords[0]));
	if (chain)
		for (Int i = 0; i < count; ++i)
			objects[members[i]].kept = false;
}

} // namespace

Bool MarkLeakGraph(LeakObjectArray& objects, const LeakReferenceArray& references)
{
	const Int count = objects.GetCount();
	for (LeakObject& object : objects)
		object.kept = false;
	// Tarjan's search with its call stack in arrays: a frame is an object and
	// the position of its next reference.
	IndexArray order;
	IndexArray low;
	IndexArray onStack;
	IndexArray stack;
	IndexArray frameObjects;
	IndexArray frameNext;
	// `count` entries suffice for each array, since an object is visited once and so enters the
	// stack and the frames at most once. All marks are already cleared when this fails.
	for (IndexArray* array : {&order, &low, &onStack, &stack, &frameObjects, &frameNext})
		if (!array->Resize(count))
			return false;
	for (Int i = 0; i < count; ++i)
	{
		order[i] = UNVISITED;
		onStack[i] = 0;
	}
	Int visited = 0;
	Int stackTop = 0;
	Int frameTop = 0;
	const auto visit = [&](Int object) {
		order[object] = visited;
		low[object] = visited;
		++visited;
		stack[stackTop++] = object;
		onStack[object] = 1;
		frameObjects[frameTop] = object;
		frameNext[frameTop] = 0;
		++frameTop;
	};
	for (Int root = 0; root < count; ++root)
	{
		if (order[root] != UNVISITED || !HasKeptReference(objects, references, objects[root]))
			continue;
		visit(root);
		while (frameTop > 0)
		{
			const Int current = frameObjects[frameTop - 1];
			const LeakObject& object = objects[current];
			if (frameNext[frameTop - 1] < object.referenceCount)
			{
				// The position moves on before the target is visited, so this frame resumes at its
				// next reference once the target's frame is gone.
				const LeakReference& reference = references[object.firstReference + frameNext[frameTop - 1]++];
				if (!IsKeptReference(objects, reference))
					continue;
				const Int target = reference.target;
				if (order[target] == UNVISITED)
					visit(target);
				else if (onStack[target] && order[target] < low[current])
					low[current] = order[target];
				continue;
			}
			--frameTop;
			// The finished frame hands its lowest reachable order to its parent, now the top
			// frame. Example: for A and B referring to each other, A gets order 0 and B order 1;
			// B's low drops to 0, so B stays on the stack until A, whose low equals its order,
			// closes the component with both.
			if (frameTop > 0 && low[current] < low[frameObjects[frameTop - 1]])
				low[frameObjects[frameTop - 1]] = low[current];
			if (low[current] != order[current])
				continue;
			// The component is the stack down to the current object.
			Int first = stackTop;
			do
				onStack[stack[--first]] = 0;
			while (stack[first] != current);
			JudgeComponent(objects, references, &stack[first], stackTop - first);
			stackTop = first;
		}
	}
	return true;
}

void WriteLeakGraph(const LeakObjectArray& objects, const LeakReferenceArray& references, const LeakNames& names, Bool underDebugger)
{
	const char* home = getenv("HOME");
	const size_t homeLength = home ? strnlen(home, PATH_MAX) : 0;
	// sizeof(GRAPH_FILE) includes the terminator, so the second copy below also ends the path, and
	// a HOME of up to PATH_MAX - 15 characters fits.
	if (homeLength == 0 || homeLength + sizeof(GRAPH_FILE) > PATH_MAX)
	{
		PrintLeakLine(underDebugger, "Leak graph not written: HOME is not set or too long");
		return;
	}
	char path[PATH_MAX];
	memcpy(path, home, homeLength);
	memcpy(path + homeLength, GRAPH_FILE, sizeof(GRAPH_FILE));
	const int descriptor = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	FILE* file = descriptor >= 0 ? fdopen(descriptor, "w") : nullptr;
	if (!file)
	{
		// When fdopen fails, the descriptor is still open and belongs to this function.
		if (descriptor >= 0)
			close(descriptor);
		PrintLeakLine(underDebugger, "Leak graph could not be written to %s", path);
		return;
	}
	fputs("graph\n[\n\tdirected 1\n\thierarchic 1\n", file);
	char typeName[LeakNames::TYPE_BUFFER_SIZE];
	// Node ids are indices into `objects`, so they can have gaps; the edges below use the same
	// indices.
	for (Int i = 0; i < objects.GetCount(); ++i)
	{
		const LeakObject& object = objects[i];
		if (object.kept)
			fprintf(file, "\tnode [ id %llo LabelGraphics [ text \"%s @ %p\n(%s, %lld)\" alignment \"centered\" ] ]\n",
				(unsigned long long)i, names.TypeName(object.typeName, typeName), ShownLeakAddress(object.data), names.File(object.file),
				(long long)object.line);
	}
	for (Int i = 0; i < objects.GetCount(); ++i)
	{
		const LeakObject& object = objects[i];
		for (Int r = 0; object.kept && r < object.referenceCount; ++r)
		{
			const LeakReference& reference = references[object.firstReference + r];
			if (IsKeptReference(objects, reference) && objects[reference.target].kept)
				fprintf(file, "\tedge [ source %llo target %llo ]\n", (unsigned long long)i, (unsigned long long)reference.target);
		}
	}
	fputs("]\n", file);
	// The error state has to be read before fclose ends the stream. fclose writes out what is
	// still buffered and can fail on its own, so both results count.
	const Bool failed = ferror(file) != 0;
	if (fclose(file) != 0 || failed)
		PrintLeakLine(underDebugger, "Leak graph could not be written to %s", path);
	else
		PrintLeakLine(underDebugger, "Leak graph written to %s", path);
}

} // namespace tarvo
