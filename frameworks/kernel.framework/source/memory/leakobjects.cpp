/*
 * Turns raw leaked blocks into what a report shows. FindLeakReferences scans the objects' words,
 * finds targets by binary search and appends each holder's references in one contiguous range,
 * which the leak graph walks later. LeakNames derives a common file prefix once from all objects
 * and then shortens names with it. The print functions choose the output kind for the report.
 */
#include "memory/leakobjects.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tarvo/debugoutput.h"

namespace tarvo
{

namespace
{

// Records of the object model, not objects that could hold one another.
constexpr const char* NO_OBJECT_TYPES[] = {"SuperMTable", "tarvo::ClassInfo", "tarvo::VirtualInterfaceDefinition"};
constexpr Int LINE_BUFFER_SIZE = 8192;

const void* SameAddress(const void* data)
{
	return data;
}

// The object whose data starts at `address`, or -1.
Int FindObject(const LeakObjectArray& objects, UInt address)
{
	// The search range is low up to but not including high; it relies on the objects being sorted
	// by data address.
	Int low = 0;
	Int high = objects.GetCount();
	while (low < high)
	{
		const Int middle = low + (high - low) / 2;
		const UInt start = reinterpret_cast<UInt>(objects[middle].data);
		if (start == address)
			return middle;
		if (start < address)
			low = middle + 1;
		else
			high = middle;
	}
	return -1;
}

void RemoveAll(char* text, const char* pattern, Int length)
{
	// Works in place, as the write position never passes the read position. `length` must be above
	// 0, or a match would not advance.
	char* out = text;
	const char* in = text;
	while (*in)
	{
		if (strncmp(in, pattern, size_t(length)) == 0)
			in += length;
		else
			*out++ = *in++;
	}
	*out = 0;
}

} // namespace

namespace internal
{
const void* (*shownLeakAddress)(const void* data) = &SameAddress;
} // namespace internal

Bool IsLeakObjectType(TextSpan typeName)
{
	if (typeName.length == 0)
		return false;
	// Lengths are compared first, so memcmp stays within both texts.
	for (const char* name : NO_OBJECT_TYPES)
		if (Int(strlen(name)) == typeName.length && memcmp(name, typeName.text, size_t(typeName.length)) == 0)
			return false;
	return true;
}

Bool FindLeakReferences(LeakObjectArray& objects, LeakReferenceArray& references)
{
	const Int count = objects.GetCount();
	// The holder that last referred to each object: one reference per target.
	BaseArray<Int, MallocAllocator> lastHolder;
	if (!lastHolder.Resize(count))
		return false;
	// -1 equals no holder index. Since each holder has its own index, the array needs no reset
	// between holders.
	for (Int& holder : lastHolder)
		holder = -1;
	Bool complete = true;
	for (Int holder = 0; holder < count; ++holder)
	{
		LeakObject& object = objects[holder];
		object.firstReference = references.GetCount();
		object.referenceCount = 0;
		for (Int i = 0; i < object.words; ++i)
		{
			const UInt word = object.data[i];
			// Cheap filter ahead of the search: 0x1040 goes on, 0x1048 is skipped.
			if (word == 0 || (word & 63) != 0)
				continue;
			const Int target = FindObject(objects, word);
			if (target < 0 || lastHolder[target] == holder)
				continue;
			if (!references.Append(LeakReference{target, i * Int(sizeof(UInt))}))
			{
				complete = false;
				continue;
			}
			// Set only after a successful append, so the count matches the stored range and a
			// later word with the same target can try again.
			lastHolder[target] = holder;
			++object.referenceCount;
		}
	}
	return complete;
}

LeakNames::LeakNames(const LeakObjectArray& objects)
{
	for (const LeakObject& object : objects)
	{
		// A null file counts as empty and brings the common prefix down to nothing.
		const char* file = object.file ? object.file : "";
		if (strncmp(file, "..", 2) == 0)
			continue;
		if (!_prefix)
		{
			// Points into the object's own text without a copy, so that text must outlive this
			// LeakNames.
			_prefix = file;
			_prefixLength = Int(strlen(file));
			continue;
		}
		Int same = 0;
		// Stops at the end of a shorter file too, as its terminator differs from the prefix
		// character there. Example: "src/a.cpp" and "src/b.cpp" leave "src/".
		while (same < _prefixLength && file[same] == _prefix[same])
			++same;
		_prefixLength = same;
	}
}

const char* LeakNames::File(const char* file) const
{
	if (!file)
		return "";
	// A text that is the prefix itself stays whole, as do those outside the tree.
	if (_prefixLength == 0 || strncmp(file, "..", 2) == 0 || Int(strnlen(file, size_t(_prefixLength) + 1)) <= _prefixLength)
		return file;
	// Skips by length without comparing, so `file` should be one of the texts the prefix was taken
	// from.
	return file + _prefixLength;
}

const char* LeakNames::TypeName(TextSpan name, char* buffer) const
{
	// Longer names are cut to 1023 characters, leaving room for the terminator. The result can
	// start inside `buffer`, so the caller uses the returned pointer, not the buffer's start.
	const Int length = name.length < TYPE_BUFFER_SIZE - 1 ? name.length : TYPE_BUFFER_SIZE - 1;
	memcpy(buffer, name.text, size_t(length));
	buffer[length] = 0;
	char* text = buffer;
	if (strncmp(text, "tarvo.", 6) == 0)
		text += 6;
	if (_prefixLength > 0)
		RemoveAll(text, _prefix, _prefixLength);
	RemoveAll(text, "tarvo::", 7);
	return text;
}

const void* ShownLeakAddress(const void* data)
{
	return internal::shownLeakAddress(data);
}

void PrintLeakLine(Bool underDebugger, const char* format, ...)
{
	char line[LINE_BUFFER_SIZE];
	va_list arguments;
	va_start(arguments, format);
	// Longer lines are cut to 8191 characters.
	vsnprintf(line, sizeof(line), format, arguments);
	va_end(arguments);
	DebugOutput(underDebugger ? OUTPUT_DIAGNOSTIC : OUTPUT_WARNING, line, 0, nullptr);
}

void PrintLeakText(Bool underDebugger, const char* text)
{
	DebugOutput((underDebugger ? OUTPUT_DIAGNOSTIC : OUTPUT_WARNING) | OUTPUT_NOLINEBREAK, text, 0, nullptr);
}

} // namespace tarvo
