// Memory files: a read-only block that stays its creator's, or own bytes in
// blocks of 1024 that never move once written.
#include "implementation/io/iomemoryfile.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "implementation/datatypes/interfacetype.h"
#include "implementation/datatypes/refusedcomparisons.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "tarvo/countedblock.h"
#include "tarvo/data.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/entity.h"
#include "tarvo/parametrictype.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/system.h"
#include "tarvo/texterrors.h"

// Keeps a file's content in memory in one of two modes, told apart by whether _readOnly._first is
// set. With a block attached, reads come from it and Write is refused; otherwise the content lives
// in _storage, which Write overwrites and then extends. AttachReadOnlyMemory and
// InitWritableMemory switch the mode and first hand an earlier block back through its callback.
// GetUrl and MemoryFileOfUrl turn a file into a Url and back by a reference kept in the Url's
// data. Callers reach these functions through a method table registered during static
// initialisation.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// GetBytePointer's answer outside the file; never written.
constinit UChar zeroByte = 0;

IoMemoryFileRecord* RecordOf(IoMemoryObject* memory)
{
	// Alloc creates an IoMemoryFileRecord and hands it out under the interface's type, so the cast
	// holds for pointers that came from there.
	return reinterpret_cast<IoMemoryFileRecord*>(memory);
}

const IoMemoryFileRecord* RecordOf(const IoMemoryObject* memory)
{
	return reinterpret_cast<const IoMemoryFileRecord*>(memory);
}

Bool HasReadOnlyBlock(const IoMemoryFileRecord* record)
{
	// This pointer alone decides the mode, so a block with a null pointer counts as no block,
	// whatever its count says.
	return record->_readOnly._first != nullptr;
}

// Hands an attached block back once and forgets it; the callback is destroyed either way.
void LetGoOfBlock(IoMemoryFileRecord* record)
{
	if (HasReadOnlyBlock(record))
		MemoryReleaseDelegate::Call(record->_release, record->_readOnly);
	// Clearing the pointer keeps a later call from handing the same block back again, and makes
	// the file count as writable.
	record->_readOnly = {nullptr, 0};
	record->_release.Destroy();
}

// "0x" and the address as 16 upper-case hexadecimal digits.
void AddressText(char (&text)[19], const void* address)
{
	// The 19 characters are two for the prefix, 16 digits and the closing zero: the address 1A2B
	// gives 0x0000000000001A2B.
	snprintf(text, sizeof(text), "0x%016" PRIX64, static_cast<uint64_t>(reinterpret_cast<UInt>(address)));
}

// The memory Url's text, parsed again: what read errors carry.
UrlObject* ErrorUrl(const IoMemoryObject* memory)
{
	// In contrast to GetUrl, no reference to the file is attached, so an error that is kept for
	// long does not keep the file with it.
	char address[19];
	AddressText(address, memory);
	String* text = TextBuilder().Add("memory:///").Add(address).Take();
	UrlObject* url = AllocUrl(TARVO_SOURCE_LOCATION);
	if (url)
	{
		AddReference(url);
		// A failure to parse is ignored: the read error is still reported, with whatever the Url
		// holds by then.
		if (text)
			static_cast<void>(SetUrlFromText(url, text, true));
	}
	if (text)
		ReleaseStringRef(text);
	return url;
}

// Url and text exist only for building the error and are released after it. Either may be null
// when memory is short, and the error is built all the same.
ErrorMarker ReadError(const SourceLocation* location, const IoMemoryObject* memory, const char* message)
{
	String* text = TextBuilder().Add(message).Take();
	UrlObject* url = ErrorUrl(memory);
	const ErrorMarker error = IoError(location, url, text);
	if (url)
		ReleaseUrlRef(url);
	if (text)
		ReleaseStringRef(text);
	return error;
}

ErrorMarker OutOfMemory(const SourceLocation* location)
{
	return CreateErrorAtLocation(location, ERRORKIND::OUT_OF_MEMORY);
}

// Copies count bytes from position on (all within the file).
void CopyOut(IoMemoryFileRecord* record, Int position, UChar* destination, Int count)
{
	if (HasReadOnlyBlock(record))
	{
		std::memcpy(destination, static_cast<const UChar*>(record->_readOnly._first) + position, size_t(count));
		return;
	}
	BlockArray<UChar, IoMemoryFileRecord::BYTES_PER_BLOCK>& storage = record->_storage;
	while (count > 0)
	{
		// FindBlock gives the block's index and, in first, the position of that block's first
		// byte. Reading 100 bytes from position 1000 with a full first block of 1024 copies 24
		// bytes at offset 1000 and then 76 from the start of the next block.
		Int first = 0;
		const Int block = storage.FindBlock(position, first);
		const Int offset = position - first;
		const Int piece = std::min(count, storage.GetBlock(block).GetCount() - offset);
		std::memcpy(destination, storage.GetBlockElements(block) + offset, size_t(piece));
		destination += piece;
		position += piece;
		count -= piece;
	}
}

// Overwrites the bytes from position on up to the end of the content; the
// number of bytes written.
Int OverwriteInPlace(IoMemoryFileRecord* record, Int position, const UChar* source, Int count)
{
	BlockArray<UChar, IoMemoryFileRecord::BYTES_PER_BLOCK>& storage = record->_storage;
	const Int size = storage.GetCount();
	Int written = 0;
	// Stops at the end of the content without growing it: with 10 bytes present, 5 bytes written
	// at position 8 give a result of 2, and the other 3 are left to Write.
	while (written < count && position < size)
	{
		Int first = 0;
		const Int block = storage.FindBlock(position, first);
		const Int offset = position - first;
		const Int piece = std::min(count - written, storage.GetBlock(block).GetCount() - offset);
		std::memcpy(storage.GetBlockElements(block) + offset, source + written, size_t(piece));
		written += piece;
		position += piece;
	}
	return written;
}

// Declared early because GetUrl and MemoryFileOfUrl need it, while the type object it reads is
// defined near the end.
const DataType* MemoryReferenceType();

} // namespace

namespace IoMemoryFileImpl
{

void Free(IoMemoryObject* memory)
{
	IoMemoryFileRecord* record = RecordOf(memory);
	// The block has to go back while the callback still exists, so this comes before the record's
	// destructor.
	LetGoOfBlock(record);
	record->~IoMemoryFileRecord();
	systemMethodTable.Free(record);
}

IoMemoryObject* Alloc(const SourceLocation* location)
{
	void* block = systemMethodTable.Alloc(sizeof(IoMemoryFileRecord), location);
	if (!block)
		return nullptr;
	auto* record = new (block) IoMemoryFileRecord();
	// The new file starts with one reference, which belongs to the caller.
	AddReference(record);
	return reinterpret_cast<IoMemoryObject*>(record);
}

ErrorMarker AttachReadOnlyMemory(IoMemoryObject* memory, const ValueBlock& block, DelegateBase&& release)
{
	IoMemoryFileRecord* record = RecordOf(memory);
	// The earlier block goes back through its own callback, so this must happen before _release is
	// replaced below.
	if (HasReadOnlyBlock(record))
		MemoryReleaseDelegate::Call(record->_release, record->_readOnly);
	// Own bytes written earlier are dropped: the file now consists of the block alone.
	record->_storage.Free();
	record->_readOnly = block;
	// Moving the delegate's storage cannot fail.
	record->_release.Destroy();
	static_cast<DelegateBase&>(record->_release) = static_cast<DelegateBase&&>(release);
	return nullptr;
}

ErrorMarker InitWritableMemory(IoMemoryObject* memory, Int size)
{
	IoMemoryFileRecord* record = RecordOf(memory);
	// Must come first: while a block is attached, GetSize and the readers would look at it and not
	// at _storage.
	LetGoOfBlock(record);
	if (!record->_storage.Resize(size))
		return OutOfMemory(TARVO_SOURCE_LOCATION);
	return nullptr;
}

UChar* GetBytePointer(IoMemoryObject* memory, Int position)
{
	IoMemoryFileRecord* record = RecordOf(memory);
	// Unsigned: a negative position counts as too large.
	if (UInt(position) >= UInt(GetSize(memory)))
		return &zeroByte;
	// The cast only drops const to fit the return type. Bytes of an attached block must not be
	// written through this pointer; IsWritable tells the modes apart.
	if (HasReadOnlyBlock(record))
		return const_cast<UChar*>(static_cast<const UChar*>(record->_readOnly._first)) + position;
	// In block storage the pointer is good only up to the end of its block: with full blocks,
	// positions 1023 and 1024 are neighbours in the file but not in memory.
	return record->_storage.At(position);
}

Int GetSize(const IoMemoryObject* memory)
{
	const IoMemoryFileRecord* record = RecordOf(memory);
	return HasReadOnlyBlock(record) ? record->_readOnly._count : record->_storage.GetCount();
}

Bool IsWritable(const IoMemoryObject* memory)
{
	return !HasReadOnlyBlock(RecordOf(memory));
}

UrlObject* GetUrl(const IoMemoryObject* memory)
{
	// Both types must be known before the key and the value can be made; MemoryReferenceType is
	// null until the interface's type has been built.
	const DataType* keyType = GetDeclaredType(declaredInt32Type);
	const DataType* valueType = MemoryReferenceType();
	if (!keyType || !valueType)
	{
		static_cast<void>(CreateTextError(TEXTERROR::NULL_RETURN, TARVO_SOURCE_LOCATION, nullptr));
		return nullptr;
	}
	UrlObject* url = AllocUrl(TARVO_SOURCE_LOCATION);
	if (!url)
	{
		static_cast<void>(OutOfMemory(TARVO_SOURCE_LOCATION));
		return nullptr;
	}
	// This reference goes to the caller on success and is dropped by the release at the end on
	// failure.
	AddReference(url);
	char address[19];
	AddressText(address, memory);
	String* path = TextBuilder().Add(address).Take();
	const Int32 keyValue = MEMORY_URL_KEY;
	// The path only shows the address. The file itself travels as a strong reference under
	// MEMORY_URL_KEY, where MemoryFileOfUrl looks it up without reading the path.
	auto* held = const_cast<IoMemoryObject*>(memory);
	Data key;
	Data value;
	// Each failing step has handed its error to the thread.
	const Bool made = path && !SetUrlScheme(url, URLSCHEME_MEMORY) && !SetUrlPath(url, path) && !key.Set(keyType, &keyValue) &&
					  !value.Set(valueType, &held) && !SetUrlDataMove(url, static_cast<Data&&>(key), static_cast<Data&&>(value));
	if (!path)
		static_cast<void>(OutOfMemory(TARVO_SOURCE_LOCATION));
	else
		ReleaseStringRef(path);
	if (made)
		return url;
	ReleaseUrlRef(url);
	return nullptr;
}

Result<Int> Read(IoMemoryObject* memory, Int position, void* destination, Int count)
{
	// Never a byte from before the file.
	if (position < 0)
		return {IllegalArgumentError(TARVO_SOURCE_LOCATION, GetStringLiteral("Negative memory file position.")), 0};
	const Int size = GetSize(memory);
	// Cuts the request at the end of the file. With 10 bytes, asking for 5 at position 8 gives 2;
	// at position 10 it gives 0, which is success; at position 12 it gives -2, which is the error
	// below.
	const Int length = std::min(count, size - position);
	if (length == 0)
		return {nullptr, 0};
	if (length < 0)
	{
		char message[64];
		snprintf(message, sizeof(message), "Not enough data (%" PRId64 ").", static_cast<int64_t>(length));
		return {ReadError(TARVO_SOURCE_LOCATION, memory, message), 0};
	}
	// With a null destination nothing is copied, but the length that could be read is still
	// returned.
	if (destination)
		CopyOut(RecordOf(memory), position, static_cast<UChar*>(destination), length);
	return {nullptr, length};
}

ErrorMarker ReadExactly(IoMemoryObject* memory, Int position, void* destination, Int count)
{
	const Result<Int> read = Read(memory, position, destination, count);
	if (read._error)
		return read._error;
	// A short read counts as success in Read but as an error here. The bytes that were there have
	// already been copied to the destination by then: 5 wanted with 2 present reports "2 of 5".
	if (read._value == count)
		return nullptr;
	char message[96];
	snprintf(message, sizeof(message), "The requested number of bytes could not be read (%" PRId64 " of %" PRId64 ").",
		static_cast<int64_t>(read._value), static_cast<int64_t>(count));
	return ReadError(TARVO_SOURCE_LOCATION, memory, message);
}

ErrorMarker Write(IoMemoryObject* memory, Int position, const void* source, Int count)
{
	IoMemoryFileRecord* record = RecordOf(memory);
	if (HasReadOnlyBlock(record))
		return IllegalStateError(TARVO_SOURCE_LOCATION, GetStringLiteral("cannot write to read-only buffer."));
	const auto* bytes = static_cast<const UChar*>(source);
	Int written = 0;
	// The existing bytes are replaced first, so that what is left over always belongs at the end.
	// With 10 bytes, writing 5 at position 8 replaces 2 and appends 3, for a size of 13.
	if (position >= 0)
		written = OverwriteInPlace(record, position, bytes, count);
	BlockArray<UChar, IoMemoryFileRecord::BYTES_PER_BLOCK>& storage = record->_storage;
	const Int size = storage.GetCount();
	// The gap up to the position reads as zero bytes.
	if (size < position && !storage.Resize(position))
		return OutOfMemory(TARVO_SOURCE_LOCATION);
	const Int left = count - written;
	if (left <= 0)
		return nullptr;
	// Insert moves out of its source; for bytes that is a copy.
	if (!storage.Insert(storage.GetCount(), const_cast<UChar*>(bytes + written), left))
		return OutOfMemory(TARVO_SOURCE_LOCATION);
	return nullptr;
}

} // namespace IoMemoryFileImpl

void FillIoMemoryTable(IoMemoryInterfaceTable& table)
{
	table.Free = &IoMemoryFileImpl::Free;
	table.Alloc = &IoMemoryFileImpl::Alloc;
	table.AttachReadOnlyMemory = &IoMemoryFileImpl::AttachReadOnlyMemory;
	table.InitWritableMemory = &IoMemoryFileImpl::InitWritableMemory;
	table.GetBytePointer = &IoMemoryFileImpl::GetBytePointer;
	table.GetSize = &IoMemoryFileImpl::GetSize;
	table.IsWritable = &IoMemoryFileImpl::IsWritable;
	table.GetUrl = &IoMemoryFileImpl::GetUrl;
	table.ReadExactly = &IoMemoryFileImpl::ReadExactly;
	table.Read = &IoMemoryFileImpl::Read;
	table.Write = &IoMemoryFileImpl::Write;
}

Result<IoMemoryObject*> MemoryFileOfUrl(const UrlObject* url)
{
	const DataType* keyType = GetDeclaredType(declaredInt32Type);
	// The lookup needs the same key type, key value and value type that GetUrl stored, so a change
	// to one side has to be made on the other too.
	const DataType* valueType = MemoryReferenceType();
	if (!url || !keyType || !valueType)
		return {PrivateGetNullReturnError(0), nullptr};
	const Int32 keyValue = MEMORY_URL_KEY;
	Data key;
	if (ErrorMarker error = key.Set(keyType, &keyValue))
		return {error, nullptr};
	Result<Data> found = GetUrlData(url, key, nullptr);
	if (found._error)
		return {found._error, nullptr};
	auto* const* memory = static_cast<IoMemoryObject* const*>(found._value.GetTypedPtr(valueType));
	// Data of another type under the key is an error, while a stored null reference is returned as
	// a success with a null file.
	if (!memory)
		return {IllegalStateError(TARVO_SOURCE_LOCATION, GetStringLiteral("The memory Url holds no memory file.")), nullptr};
	// The local Data lets go of its own reference when the function returns, so the caller needs
	// one of its own.
	if (*memory)
		AddReference(*memory);
	return {nullptr, *memory};
}

namespace
{

constinit DataType ioMemoryType{};

const DataType* MemoryReferenceType()
{
	// The size is above 0 only once the type has been built; until then the callers see null and
	// report an error.
	return ioMemoryType._size > 0 ? GetStrongReferenceType(&ioMemoryType) : nullptr;
}

ErrorMarker DescribeNotImplemented(const DataType*, DataSerializer*)
{
	return CreateTextError(TEXTERROR::FUNCTION_NOT_IMPLEMENTED, TARVO_SOURCE_LOCATION, nullptr);
}

CreatedValue CreateMemoryFile(const DataType*)
{
	// A default value of the reference type is thus a new empty file with one reference, not a
	// null reference.
	IoMemoryObject* memory = IoMemoryFileImpl::Alloc(TARVO_SOURCE_LOCATION);
	if (!memory)
		return {OutOfMemory(TARVO_SOURCE_LOCATION), nullptr};
	return {nullptr, memory};
}

void FillMemoryReferenceOperations(DataTypeOperations& operations)
{
	// Copies of a reference share the file through its count, and Free runs when the last
	// reference goes.
	CountObjectReferences<IoMemoryObject, &IoMemoryFileImpl::Free>(operations);
	RefuseComparisons(operations);
	operations.ToString = &ServiceReferenceToString;
	operations.DescribeIO = &DescribeNotImplemented;
	operations.Create = &CreateMemoryFile;
}

void BuildMemoryType(DataType* type, const Id& id, InterfaceImplementation* implementation)
{
	BuildInterfaceType(type, id, implementation, &FillMemoryReferenceOperations);
}

// Constant initialisation means the object is complete before the initializer below runs and is
// not reset after it.
constinit StaticImplementation<IoMemoryInterfaceTable, std::size(ioMemoryInterfaceMethodHashes)> ioMemoryImplementation{};

const bool registered = [] {
	// The slots are filled before the implementation is defined, so that the table is complete by
	// the time it is registered.
	FillIoMemoryTable(ioMemoryImplementation._slots);
	DefineStaticImplementation(ioMemoryImplementation,
		{"tarvo.IoMemoryInterface#1", "tarvo.IoMemoryInterface", "IoMemoryFileImpl", 0, &BuildMemoryType, &ioMemoryType, nullptr, nullptr},
		ioMemoryInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

} // namespace

} // namespace tarvo
