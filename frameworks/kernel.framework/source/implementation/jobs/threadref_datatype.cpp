/*
 * Describes an eight-byte thread pointer to the data type system, so that generic containers and
 * values can hold it with correct reference counting. The operations table points at the local
 * functions, which treat a values block as an array of such pointers and count references through
 * Retain and Drop. A static initialiser fills the type record and registers it with its entry. An
 * exit-time object releases both again if the memory system is no longer running.
 */
#include "implementation/jobs/threadref_datatype.h"

#include "implementation/datatypes/datatypeentry.h"
#include "implementation/kernelmodule.h"
#include "memory/memoryglobals.h"
#include "tarvo/countedblock.h"
#include "tarvo/entity.h"
#include "tarvo/textresult.h"
#include "tarvo/threadtext.h"
#include "tarvo/valuekind.h"
#include "thread/corejob.h"
#include "thread/jobinterface.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// A thread object starts with its job interface: the reference counts it.
using Ref = JobInterface*;

Ref* Refs(void* values)
{
	return static_cast<Ref*>(values);
}

const Ref* Refs(const void* values)
{
	return static_cast<const Ref*>(values);
}

void Retain(Ref thread)
{
	if (thread)
		AddReference(thread);
}

void Drop(Ref thread)
{
	if (thread)
		ReleaseJobReference(thread);
}

void Construct(const DataType*, void* values, Int count)
{
	for (Int i = 0; i < count; ++i)
		Refs(values)[i] = nullptr;
}

void Destruct(const DataType*, void* values, Int count)
{
	for (Int i = 0; i < count; ++i)
		Drop(Refs(values)[i]);
}

// Ownership passes without touching the count: the destination slots are raw memory, so nothing is
// dropped there, and the nulled sources make a later Destruct harmless.
void MoveConstruct(const DataType*, void* dst, void* src, Int count)
{
	for (Int i = 0; i < count; ++i)
	{
		Refs(dst)[i] = Refs(src)[i];
		Refs(src)[i] = nullptr;
	}
}

void MoveOne(Ref& to, Ref& from)
{
	// Without this test a move onto itself would null the slot and drop the reference it still
	// needs.
	if (&to == &from)
		return;
	Ref old = to;
	to = from;
	from = nullptr;
	// Dropped last, because the release may destroy the thread object, and by then both slots
	// already hold their final values.
	Drop(old);
}

void MoveFrom(const DataType*, void* dst, void* src, Int count)
{
	// Overlapping ranges: move in the direction that reads each source before it is written.
	if (dst < src)
		for (Int i = 0; i < count; ++i)
			MoveOne(Refs(dst)[i], Refs(src)[i]);
	else
		for (Int i = count; i-- > 0;)
			MoveOne(Refs(dst)[i], Refs(src)[i]);
}

ErrorMarker CopyFrom(const DataType*, void* dst, const void* src, Int count)
{
	for (Int i = 0; i < count; ++i)
	{
		Ref old = Refs(dst)[i];
		// Retained before the old one is dropped, so copying a slot onto itself cannot take the
		// count to zero in between.
		Retain(Refs(src)[i]);
		Refs(dst)[i] = Refs(src)[i];
		Drop(old);
	}
	return nullptr;
}

String*& ToString(String*& out, const DataType*, const void* value, const FormatStatement* const*)
{
	Ref thread = *Refs(value);
	if (!thread)
		return SetStringFromText(out, "nullptr");
	return DescribeThread(out, reinterpret_cast<ThreadObject*>(thread));
}

Bool IsEqual(const DataType*, const void* a, const void* b, Int32)
{
	return *Refs(a) == *Refs(b);
}

// Orders by address, which is stable within a process but says nothing about the threads. The
// addresses are compared rather than subtracted, as a 64-bit difference need not fit the Int32
// result.
Int32 Compare(const DataType*, const void* a, const void* b)
{
	const UInt x = reinterpret_cast<UInt>(*Refs(a));
	const UInt y = reinterpret_cast<UInt>(*Refs(b));
	return x < y ? -1 : (x > y ? 1 : 0);
}

// Folds the high address bits into the low ones, since aligned pointers differ little at the
// bottom. For 0x1000 the second step gives 0x1001, and the last one 0x1001 ^ 0x20 ^ 0x100 =
// 0x1121.
UInt GetHashCode(const DataType*, const void* value)
{
	UInt h = reinterpret_cast<UInt>(*Refs(value));
	h ^= h >> 32;
	h ^= (h >> 12) ^ (h >> 20);
	return h ^ (h >> 7) ^ (h >> 4);
}

// The value fits the box: the box operations are the core's defaults on the pointer in place.
constexpr DataTypeOperations OPERATIONS{&Construct, &Destruct, &MoveConstruct, &MoveFrom, &CopyFrom, nullptr, nullptr, &ToString,
	&IsEqual, &Compare, &GetHashCode, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

constinit DataType record{};
constinit DataTypeEntry entry{};

const bool defined = [] {
	record._id = Id("tarvo.ThreadRef");
	record._size = 8;
	record._alignment = 8;
	record._flags = VALUEKIND::BOX_INLINE;
	record._operations = OPERATIONS;
	// Must follow the table assignment, which would otherwise overwrite the defaults installed
	// here.
	record.InstallDefaultOperations();
	DefineDataTypeEntry(&entry, &record, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

struct ReleaseAtExit
{
	~ReleaseAtExit()
	{
		// After an exit without the kernel's end other threads may still use them.
		if (IsMemoryStarted())
			return;
		ReleaseEntityId(&entry);
		record.ReleaseOwnedData();
	}
} releaseAtExit;

} // namespace

// The address is valid at any time, but the contents are only filled in once this unit's static
// initialisers have run.
const DataType* GetThreadRefType()
{
	return &record;
}

} // namespace tarvo
