/*
 * Turns the blocks still held by the debug allocators into leak lines, then lists which leaked
 * objects hold references to other leaked objects and, on request, writes that graph. ReportLeaks
 * gathers everything into local arrays under its locks and prints once the block locks are gone,
 * while the allocator list scope stays open because the entries only point to their texts. The
 * leaks are sorted by place and size, which lets the printing merge neighbours. The objects are
 * sorted by data address, and a reference names its target by index in that array.
 */
#include "memory/leakreport.h"

#include <algorithm>
#include <cstring>

#include "memory/debugallocator.h"
#include "memory/debugbacktrace.h"
#include "memory/debugblockcollection.h"
#include "memory/leakgraph.h"
#include "tarvo/debugoutput.h"

namespace tarvo
{

namespace
{

// Owns nothing: the file, type name, call stack and data point into memory kept elsewhere, so an
// entry must not outlive the allocator list scope it was collected under.
struct Leak
{
	const char* file;
	Int line;
	Int size;
	TextSpan typeName;
	const UInt* data;
	// The symbolised backtrace, or null.
	const char* callstack;
};

using LeakArray = BaseArray<Leak, MallocAllocator>;

// Type and call stack are not compared, so a merged line shows those of the first leak in the run.
Bool IsSamePlaceAndSize(const Leak& a, const Leak& b)
{
	return a.line == b.line && a.size == b.size && CompareTexts(a.file, b.file) == 0;
}

void CollectLeaks(const DebugAllocatorListScope& allocators, LeakArray& leaks)
{
	DebugBlockArray blocks;
	CollectDebugBlocks(allocators, blocks);
	for (DebugBlock* block : blocks)
	{
		const char* callstack = block->HasBacktrace() ? GetSymbolisedBacktrace(block->BacktraceArea()) : nullptr;
		// Left out when the array cannot grow.
		leaks.Append(Leak{block->file, block->GetLine(), block->GetSize(), TypeNameOf(block->GetTypeText()),
			reinterpret_cast<const UInt*>(block->Data()), callstack});
	}
	// By place and size; the lowest address first within one.
	std::sort(leaks.begin(), leaks.end(), [](const Leak& a, const Leak& b) {
		if (const int files = CompareTexts(a.file, b.file))
			return files < 0;
		if (a.line != b.line)
			return a.line < b.line;
		if (a.size != b.size)
			return a.size < b.size;
		return a.data < b.data;
	});
}

// The leaks with a type name, by data address.
void CollectObjects(const LeakArray& leaks, LeakObjectArray& objects)
{
	// The size is kept in whole words, rounded down: with 8-byte words a block of 44 bytes gives
	// 5, and its last 4 bytes are not looked at.
	for (const Leak& leak : leaks)
		if (IsLeakObjectType(leak.typeName))
			objects.Append(LeakObject{leak.file, leak.line, leak.typeName, leak.data, leak.size / Int(sizeof(UInt)), 0, 0, false});
	// This order must be final before the references are searched, since they hold indices into
	// the array; sorting again later would make them name other objects.
	std::sort(objects.begin(), objects.end(), [](const LeakObject& a, const LeakObject& b) { return a.data < b.data; });
}

// The leak lines; true when any was printed.
Bool PrintLeaks(const LeakArray& leaks, Int form, Bool underDebugger)
{
	Int lines = 0;
	for (Int i = 0; i < leaks.GetCount();)
	{
		const Leak& leak = leaks[i];
		// Sorting has put equal leaks side by side, so a run only looks forward. Three leaks of 64
		// bytes from one line give a run of 3, and i moves from 0 to 3 before the test below can
		// skip the entry.
		Int run = 1;
		if (g_displayShortLeakList)
			while (i + run < leaks.GetCount() && IsSamePlaceAndSize(leak, leaks[i + run]))
				++run;
		i += run;
		if (form == SHORT_LEAK_REPORT && !leak.file && leak.line == 0)
			continue;
		// The heading waits for the first line that is really printed, so a report whose leaks are
		// all skipped prints nothing and returns false.
		if (lines == 0)
			PrintLeakLine(underDebugger, "Memory Leaks Detected:");
		const char* file = leak.file ? leak.file : "";
		// The type name is a span with its own length, passed as the precision of "%.*s", which
		// takes an int.
		const int typeLength = int(leak.typeName.length);
		if (run == 1)
			PrintLeakLine(underDebugger, "%s (%lld): Memory leak of %lld bytes (%.*s) at %p", file, (long long)leak.line,
				(long long)leak.size, typeLength, leak.typeName.text, ShownLeakAddress(leak.data));
		else
			PrintLeakLine(underDebugger, "%s (%lld): %lld Memory leaks of %lld bytes (%.*s, first leak at %p)", file, (long long)leak.line,
				(long long)run, (long long)leak.size, typeLength, leak.typeName.text, ShownLeakAddress(leak.data));
		if (leak.callstack)
		{
			PrintLeakLine(underDebugger, "Callstack:");
			PrintLeakText(underDebugger, leak.callstack);
		}
		++lines;
	}
	if (lines > 0)
		PrintLeakLine(underDebugger, "%lld blocks not freed", (long long)lines);
	return lines > 0;
}

void PrintDanglingReferences(
	const LeakObjectArray& objects, const LeakReferenceArray& references, const LeakNames& names, Bool underDebugger)
{
	PrintLeakLine(underDebugger, "%s", "");
	PrintLeakLine(underDebugger, "Dangling References Detected:");
	char holderType[LeakNames::TYPE_BUFFER_SIZE];
	char targetType[LeakNames::TYPE_BUFFER_SIZE];
	for (const LeakObject& object : objects)
	{
		// Counting comes first because the heading line needs the number, and an object with no
		// kept reference gets no heading. An object's references lie together: with firstReference
		// 4 and referenceCount 3 they are the entries 4, 5 and 6.
		Int kept = 0;
		for (Int r = 0; r < object.referenceCount; ++r)
			kept += IsKeptReference(objects, references[object.firstReference + r]) ? 1 : 0;
		if (kept == 0)
			continue;
		const char* file = names.File(object.file);
		const char* type = names.TypeName(object.typeName, holderType);
		if (kept == 1)
			PrintLeakLine(underDebugger, "%s (%lld): %s\tat %p holds a reference to one object:", file, (long long)object.line, type,
				ShownLeakAddress(object.data));
		else
			PrintLeakLine(underDebugger, "%s (%lld): %s at %p holds %lld references to the following objects:", file,
				(long long)object.line, type, ShownLeakAddress(object.data), (long long)kept);
		for (Int r = 0; r < object.referenceCount; ++r)
		{
			const LeakReference& reference = references[object.firstReference + r];
			if (!IsKeptReference(objects, reference))
				continue;
			const LeakObject& target = objects[reference.target];
			PrintLeakLine(underDebugger, "\t%s (%lld): %s at %p (offset 0x%llx)", names.File(target.file), (long long)target.line,
				names.TypeName(target.typeName, targetType), ShownLeakAddress(target.data), (unsigned long long)reference.offset);
		}
	}
}

} // namespace

Bool DebugAllocator::ReportLeaks(Int form)
{
	// Tested before any lock is taken, so the crash handler cannot wait here for a lock.
	if (g_inCrashhandler)
		return false;
	// The list stays as it is up to the end: the texts of the blocks stay with it.
	DebugAllocatorListScope allocators;
	LeakArray leaks;
	LeakObjectArray objects;
	LeakReferenceArray references;
	Bool anyReference = false;
	{
		// No block changes or goes while the references are read.
		DebugBlocksAtRest atRest(allocators);
		// Taken last, after the list scope and the resting blocks, and released first at the
		// closing brace; printing then runs without it.
		ScopedLock<Spinlock> guard(_lock);
		CollectLeaks(allocators, leaks);
		CollectObjects(leaks, objects);
		// Missing references leave lines out; the rest is still reported.
		FindLeakReferences(objects, references);
		anyReference = !references.IsEmpty();
		// Without room for the search the graph stays empty.
		if (anyReference && g_writeLeakGraph)
			MarkLeakGraph(objects, references);
	}
	const Bool underDebugger = internal::detectDebugger();
	const Bool printed = PrintLeaks(leaks, form, underDebugger);
	if (anyReference)
	{
		const LeakNames names(objects);
		PrintDanglingReferences(objects, references, names, underDebugger);
		if (g_writeLeakGraph)
			WriteLeakGraph(objects, references, names, underDebugger);
	}
	// Speaks for the leak lines only: a short report can leave out every leak without a place and
	// return false although references were printed.
	return printed;
}

// The cast is unchecked, so the caller must pass an allocator that really is a DebugAllocator.
Bool ReportDebugAllocatorLeaks(ThreadAllocator* debugAllocator, Int form)
{
	return static_cast<DebugAllocator*>(debugAllocator)->ReportLeaks(form);
}

} // namespace tarvo
