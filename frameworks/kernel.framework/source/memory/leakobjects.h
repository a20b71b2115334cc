// The leaked objects of a leak report (blocks with a type name), the
// references they hold to each other, the names the report shows for them and
// the one way its lines are printed. The arrays come from the C heap.
#pragma once

#include "memory/debugblock.h"
#include "tarvo/basearray.h"
#include "tarvo/containerallocator.h"

namespace tarvo
{

struct LeakReference
{
	// Index of the target among the objects.
	Int target;
	// Byte offset of the word in the holder's data.
	Int offset;
};

struct LeakObject
{
	const char* file;
	Int line;
	TextSpan typeName;
	const UInt* data;
	// Whole words of the data.
	Int words;
	Int firstReference;
	Int referenceCount;
	// Drawn in the leak graph.
	Bool kept;
};

using LeakObjectArray = BaseArray<LeakObject, MallocAllocator>;
using LeakReferenceArray = BaseArray<LeakReference, MallocAllocator>;

// Whether a block's type name makes it an object of the report.
Bool IsLeakObjectType(TextSpan typeName);

// The objects must be sorted by data address. Every word of an object that
// is not 0, is a multiple of 64 and is the data address of an object becomes
// one reference per target; the blocks must be at rest. False when the array
// could not grow (references are missing then).
Bool FindLeakReferences(LeakObjectArray& objects, LeakReferenceArray& references);

// A reference the report keeps: its target holds references itself.
inline Bool IsKeptReference(const LeakObjectArray& objects, const LeakReference& reference)
{
	return objects[reference.target].referenceCount > 0;
}

// The file and type names the report shows for objects: without the common
// prefix of their file texts, and type names without a leading "tarvo.",
// that prefix and every "tarvo::".
class LeakNames
{
public:
	static constexpr Int TYPE_BUFFER_SIZE = 1024;

	explicit LeakNames(const LeakObjectArray& objects);

	const char* File(const char* file) const;
	// The shown type name, written into a buffer of TYPE_BUFFER_SIZE bytes.
	const char* TypeName(TextSpan name, char* buffer) const;

private:
	const char* _prefix = nullptr;
	Int _prefixLength = 0;
};

// What a report prints for the address of a block's data.
const void* ShownLeakAddress(const void* data);

// One line of a report: diagnostic output (`underDebugger`) or a warning.
void PrintLeakLine(Bool underDebugger, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A text that already ends its lines, printed as it is.
void PrintLeakText(Bool underDebugger, const char* text);

namespace internal
{
// The seam of ShownLeakAddress: tests print fixed addresses.
extern const void* (*shownLeakAddress)(const void* data);
} // namespace internal

} // namespace tarvo
