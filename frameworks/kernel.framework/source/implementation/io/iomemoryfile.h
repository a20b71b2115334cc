// Memory files ("tarvo.IoMemoryInterface#1"): bytes in memory that behave
// like a file, named by a "memory" Url whose options hold the file alive.
#pragma once

#include "tarvo/blockarray.h"
#include "tarvo/iomemory.h"
#include "tarvo/iomemoryrelease.h"

namespace tarvo
{

// The object behind IoMemoryObject: a counted block of the system allocator.
struct IoMemoryFileRecord
{
	static constexpr Int BYTES_PER_BLOCK = 1024;

	// Attached read-only block; a null _first means none.
	ValueBlock _readOnly{nullptr, 0};
	// Own bytes, used while no read-only block is attached.
	BlockArray<UChar, BYTES_PER_BLOCK> _storage;
	MemoryReleaseDelegate _release;
};

// The key of the memory file's reference in a memory Url's options: "memo".
inline constexpr Int32 MEMORY_URL_KEY = 0x6D656D6F;

namespace IoMemoryFileImpl
{

void Free(IoMemoryObject* memory);
IoMemoryObject* Alloc(const SourceLocation* location);
ErrorMarker AttachReadOnlyMemory(IoMemoryObject* memory, const ValueBlock& block, DelegateBase&& release);
ErrorMarker InitWritableMemory(IoMemoryObject* memory, Int size);
UChar* GetBytePointer(IoMemoryObject* memory, Int position);
Int GetSize(const IoMemoryObject* memory);
Bool IsWritable(const IoMemoryObject* memory);
UrlObject* GetUrl(const IoMemoryObject* memory);
ErrorMarker ReadExactly(IoMemoryObject* memory, Int position, void* destination, Int count);
Result<Int> Read(IoMemoryObject* memory, Int position, void* destination, Int count);
ErrorMarker Write(IoMemoryObject* memory, Int position, const void* source, Int count);

} // namespace IoMemoryFileImpl

// The client table with the slots above, as the registered implementation has it.
void FillIoMemoryTable(IoMemoryInterfaceTable& table);

// A new reference to the memory file that the Url's options hold, or the
// error of the lookup (an illegal-state error for a value of another type).
Result<IoMemoryObject*> MemoryFileOfUrl(const UrlObject* url);

} // namespace tarvo
