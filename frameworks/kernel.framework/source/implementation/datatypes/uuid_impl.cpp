// UuidImpl, "tarvo.UuidInterface#1": counted 128-bit identifiers with the
// error that made them empty, their strict text form, byte access, order,
// hash and serialised member, and the reference type of `Uuid` values. The
// empty Uuid is the default object, so a null reference reads as empty.
#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/interfacetype.h"
#include "implementation/errors/madeerrors.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "memory/memoryglobals.h"
#include "sys_linux/uuidtext.h"
#include "tarvo/baseref.h"
#include "tarvo/countedblock.h"
#include "tarvo/datatypefunctions.h"
#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"
#include "tarvo/parametrictype.h"
#include "tarvo/stringrecord.h"
#include "tarvo/uuid.h"

// Implements counted identifiers in which an error pointer, not a special value, marks an object
// as empty. The Alloc functions create an object through New and fill it with random bytes, a
// copy, parsed text or raw bytes; the setters either store a value and clear the error, or store a
// new error and hand the caller a copy. Readers first pass their argument through Read, which
// swaps null for the shared emptyUuid. That object counts as empty only between StartUuids and
// StopUuids, while it holds an error. The reference operations at the end forward to the same
// functions, so direct and generic use agree.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

class UuidObject
{
public:
	UInt8 _value[16];
	// Set while the object is empty; the value is then not used.
	ErrorInterface* _error;
};

namespace
{

constexpr UInt32 UUID_INTERFACE_FLAGS = 0x500000;
constexpr Int UUID_SIZE = 16;

// Static storage, never allocated or freed here. It starts without an error, and StartUuids gives
// it the one that makes it empty.
constinit StaticCountedBlock<UuidObject> emptyUuid{};

// What a null reference stands for.
const UuidObject* Read(const UuidObject* uuid)
{
	return uuid ? uuid : emptyUuid.Get();
}

// Takes over the caller's reference to the new error; null marks the object as holding a value.
// The old error is released after the exchange, so the object never points at a released error.
void ReplaceError(UuidObject* uuid, ErrorInterface* error)
{
	if (ErrorInterface* old = std::exchange(uuid->_error, error))
		ReleaseObjectRef(old);
}

// The object keeps the new error (and a zero value when asked); the caller gets it too.
ErrorMarker StoreNewError(UuidObject* uuid, const SourceLocation* location, Bool zeroValue)
{
	ErrorInterface* error = nullptr;
	CreateIllegalArgumentError(error, location);
	if (zeroValue)
		std::memset(uuid->_value, 0, sizeof(uuid->_value));
	ReplaceError(uuid, error);
	return HandOverErrorCopy(&uuid->_error);
}

// No random bytes: the object is empty with the system's reason.
void CreateIdOrStoreErrno(UuidObject* uuid)
{
	if (GenerateRandomUuid(uuid->_value))
	{
		ReplaceError(uuid, nullptr);
		return;
	}
	// errno is saved at once, because the calls that build the error could overwrite it.
	const Int reason = errno;
	ErrorInterface* error = nullptr;
	CreateErrnoError(error, TARVO_SOURCE_LOCATION, reason);
	ReplaceError(uuid, error);
}

// Gives zeroed bytes and no error, which already counts as a value and not as empty. The callers
// therefore fill the object before handing it out. Null means the memory ran out.
UuidObject* New(const SourceLocation* location)
{
	void* block = systemMethodTable.Alloc(Int(sizeof(UuidObject)), location);
	return block ? new (block) UuidObject{{}, nullptr} : nullptr;
}

// The error is a counted reference of its own and has to go before the block that holds the
// pointer. The object has no destructor that would do it.
void FreeUuid(UuidObject* uuid)
{
	ReplaceError(uuid, nullptr);
	systemMethodTable.Free(uuid);
}

// Null means no memory; failing random bytes still give an object, which is then empty and carries
// the reason.
UuidObject* Alloc(const SourceLocation* location)
{
	UuidObject* uuid = New(location);
	if (uuid)
		CreateIdOrStoreErrno(uuid);
	return uuid;
}

UuidObject* AllocCopy(const SourceLocation* location, const UuidObject* source)
{
	UuidObject* uuid = New(location);
	if (!uuid)
		return nullptr;
	// A null source becomes the shared empty object, so the copy of null is an empty object and
	// not null.
	source = Read(source);
	std::memcpy(uuid->_value, source->_value, sizeof(uuid->_value));
	// Assigned directly, since New left no old error to release. Both objects now share one error,
	// so the copy needs its own reference.
	if ((uuid->_error = source->_error) != nullptr)
		AddReference(uuid->_error);
	return uuid;
}

ErrorMarker SetFromString(UuidObject* uuid, const String* text);
ErrorMarker SetFromBytes(UuidObject* uuid, const void* bytes, Int length);

// The setting's error goes to the thread; the object carries it too.
UuidObject* AllocFromString(const SourceLocation* location, const String* text)
{
	UuidObject* uuid = New(location);
	if (uuid)
		static_cast<void>(SetFromString(uuid, text));
	return uuid;
}

// The result can be non-null and yet empty: 17 bytes, for instance, are refused and leave the
// error in the new object. Callers have to ask IsEmpty as well as test for null.
UuidObject* AllocFromBytes(const SourceLocation* location, const void* bytes, Int length)
{
	UuidObject* uuid = New(location);
	if (uuid)
		static_cast<void>(SetFromBytes(uuid, bytes, length));
	return uuid;
}

// Tests the error alone, so sixteen zero bytes are a value like any other.
Bool IsEmpty(const UuidObject* uuid)
{
	return Read(uuid)->_error != nullptr;
}

void CreateId(UuidObject* uuid)
{
	if (uuid)
		CreateIdOrStoreErrno(uuid);
}

// Length first, then the characters (any width), then the strict form; each
// refusal at a location of its own.
ErrorMarker SetFromString(UuidObject* uuid, const String* text)
{
	if (!uuid)
		return PrivateGetNullReturnError(0);
	// A null text counts as length 0 and is refused by the length check, so GetChar below is
	// reached only with a real string of the exact length.
	const Int length = text ? stringInterfaceTable.GetLength(text) : 0;
	if (length != UUID_TEXT_LENGTH)
		return StoreNewError(uuid, TARVO_SOURCE_LOCATION, true);
	char chars[UUID_TEXT_LENGTH];
	for (Int i = 0; i < UUID_TEXT_LENGTH; ++i)
	{
		const Utf32Char c = stringInterfaceTable.GetChar(text, i);
		// Must come before the narrowing to char: code point 0x141 would otherwise be cut to 0x41
		// and pass as the letter A.
		if (c >= 128)
			return StoreNewError(uuid, TARVO_SOURCE_LOCATION, true);
		chars[i] = char(c);
	}
	// Parses straight into the object. A refusal zeroes the value, so no partly parsed bytes
	// remain.
	if (!ParseUuidText(chars, uuid->_value))
		return StoreNewError(uuid, TARVO_SOURCE_LOCATION, true);
	// The old error is dropped only now that the value is complete.
	ReplaceError(uuid, nullptr);
	return nullptr;
}

ErrorMarker SetFromBytes(UuidObject* uuid, const void* bytes, Int length)
{
	if (!uuid)
		return PrivateGetNullReturnError(0);
	// Refused before anything is copied, so more than sixteen bytes can never run into the error
	// pointer that follows the value.
	if (length > UUID_SIZE)
		return StoreNewError(uuid, TARVO_SOURCE_LOCATION, false);
	// Fewer than sixteen bytes replace only the front: with length 4, bytes 0 to 3 change and
	// bytes 4 to 15 keep what they held, which is zero in a newly allocated object.
	if (bytes && length > 0)
		std::memcpy(uuid->_value, bytes, size_t(length));
	ReplaceError(uuid, nullptr);
	return nullptr;
}

ErrorMarker CopyBytes(const UuidObject* uuid, void* destination, Int length)
{
	uuid = Read(uuid);
	// An empty object reports its own stored error and leaves the destination untouched. The
	// const_cast is needed because HandOverErrorCopy takes a pointer to a non-const error pointer.
	if (uuid->_error)
		return HandOverErrorCopy(&const_cast<UuidObject*>(uuid)->_error);
	// Unlike in the setters, this error concerns the request and not the identifier, so it is
	// returned without being stored. A shorter length copies just the leading bytes.
	if (length > UUID_SIZE)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT);
	if (destination && length > 0)
		std::memcpy(destination, uuid->_value, size_t(length));
	return nullptr;
}

String*& ToString(String*& out, const UuidObject* uuid, const FormatStatement*)
{
	uuid = Read(uuid);
	if (uuid->_error)
	{
		// An empty object gives a null string. Whatever the caller's variable held is released
		// first, so neither an old text nor its reference is left behind.
		if (out)
			ReleaseStringRef(std::exchange(out, nullptr));
		return out;
	}
	char text[UUID_TEXT_CAPACITY];
	FormatUuidText(uuid->_value, text);
	return String::FromCText(out, text);
}

// Empty objects first; a null reference is empty.
Int32 Compare(const UuidObject* a, const UuidObject* b)
{
	a = Read(a);
	b = Read(b);
	// Two empty objects are equal whatever their errors are. With only b empty the result is 1,
	// with only a empty it is -1, and the bytes are not looked at in either case.
	if (b->_error)
		return a->_error ? 0 : 1;
	if (a->_error)
		return -1;
	// memcmp compares bytes as unsigned, from the first to the last, so 0x7F sorts before 0x80.
	// Only the sign of its result is defined, hence the reduction to -1, 0 or 1.
	const int order = std::memcmp(a->_value, b->_value, sizeof(a->_value));
	return order < 0 ? -1 : order > 0 ? 1 : 0;
}

UInt GetHashCode(const UuidObject* uuid)
{
	uuid = Read(uuid);
	// Compare treats all empty objects as equal, so they need one common hash.
	if (uuid->_error)
		return 0;
	UInt hash = uuid->_value[0];
	// Each step multiplies by 31 and adds a byte, which makes the order of the bytes count:
	// leading bytes 1, 2, 3 give 1, then 33, then 1026. Overflow simply wraps, as the type is
	// unsigned.
	for (Int i = 1; i < UUID_SIZE; ++i)
		hash = hash * 31 + uuid->_value[i];
	return hash;
}

ErrorMarker DescribeIO(DataSerializeObject* stream)
{
	// Describes a single member. The cast undoes the one in ReferenceDescribeIO, so the stream is
	// used as the type it came in with.
	return DescribeElement(reinterpret_cast<DataSerializer*>(stream), "_uuid", GetPointerType(GetBuiltinDataType(BUILTIN_UCHAR_INDEX)));
}

// The reference type ------------------------------------------------------------

const UuidObject* Referenced(const void* value)
{
	return *static_cast<const UuidObject* const*>(value);
}

String*& ReferenceToString(String*& out, const DataType*, const void* value, const FormatStatement* const* format)
{
	return ToString(out, Referenced(value), format ? *format : nullptr);
}

// Compares by content, not by address: separate objects with the same bytes are equal, and a null
// reference equals an empty object.
Bool ReferencesEqual(const DataType*, const void* a, const void* b, Int32)
{
	return Compare(Referenced(a), Referenced(b)) == 0;
}

Int32 ReferencesCompare(const DataType*, const void* a, const void* b)
{
	return Compare(Referenced(a), Referenced(b));
}

UInt ReferenceHash(const DataType*, const void* value)
{
	return GetHashCode(Referenced(value));
}

ErrorMarker ReferenceDescribeIO(const DataType*, DataSerializer* stream)
{
	return DescribeIO(reinterpret_cast<DataSerializeObject*>(stream));
}

// A default value made through the type is a fresh random identifier, not a null or empty one, so
// two created values normally differ.
CreatedValue ReferenceCreate(const DataType*)
{
	UuidObject* uuid = Alloc(TARVO_SOURCE_LOCATION);
	if (!uuid)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
	return {nullptr, uuid};
}

// IsEqual, Compare and GetHashCode must keep agreeing on what is equal, or hashed and sorted
// containers of references would contradict each other. Change them together.
void FillUuidReferenceOperations(DataTypeOperations& operations)
{
	CountObjectReferences<UuidObject, &FreeUuid>(operations);
	operations.ToString = &ReferenceToString;
	operations.IsEqual = &ReferencesEqual;
	operations.Compare = &ReferencesCompare;
	operations.GetHashCode = &ReferenceHash;
	operations.DescribeIO = &ReferenceDescribeIO;
	operations.Create = &ReferenceCreate;
}

void BuildUuidType(DataType* type, const Id& id, InterfaceImplementation* implementation)
{
	BuildInterfaceType(type, id, implementation, &FillUuidReferenceOperations);
}

// Registration ------------------------------------------------------------------

InterfaceStart StartUuids(InterfaceImplementation* /*implementation*/)
{
	ErrorInterface* error = nullptr;
	CreateIllegalStateError(error, TARVO_SOURCE_LOCATION);
	// From here on null references read as empty with an illegal-state error. ReplaceError also
	// copes with a second start, as it releases an error that is still stored.
	ReplaceError(emptyUuid.Get(), error);
	return {nullptr, emptyUuid.Get()};
}

void StopUuids(InterfaceImplementation* /*implementation*/)
{
	// Releases only the error; the object is static and stays. References must not be read as
	// empty after this point.
	ReplaceError(emptyUuid.Get(), nullptr);
}

MadeErrorReferences madeErrors{};
constinit StaticImplementation<UuidInterfaceTable, std::size(uuidInterfaceMethodHashes)> uuidImpl{};
DataType uuidType{Id("uninitialized")};

// Runs during static initialisation and must stay below uuidImpl, uuidType and madeErrors, which
// are initialised before it by their order of definition. The slots are filled before the
// implementation is defined with them.
const bool registered = [] {
	ReferenceMadeErrors(madeErrors, &PRIVATE_TARVO_UNIT);
	UuidInterfaceTable& slots = uuidImpl._slots;
	slots.Free = &FreeUuid;
	slots.Alloc = &Alloc;
	slots.AllocCopy = &AllocCopy;
	slots.AllocFromString = &AllocFromString;
	slots.AllocFromBytes = &AllocFromBytes;
	slots.IsEmpty = &IsEmpty;
	slots.CreateId = &CreateId;
	slots.SetFromString = &SetFromString;
	slots.SetFromBytes = &SetFromBytes;
	slots.CopyBytes = &CopyBytes;
	slots.ToString = &ToString;
	slots.Compare = &Compare;
	slots.GetHashCode = &GetHashCode;
	slots.DescribeIO = &DescribeIO;
	slots.CreateUuidString = &CreateUuidString;
	DefineStaticImplementation(uuidImpl,
		{"tarvo.UuidInterface#1", "tarvo.UuidInterface", "UuidImpl", UUID_INTERFACE_FLAGS, &BuildUuidType, &uuidType, &StartUuids, &StopUuids},
		uuidInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

// As the last definition it is destroyed first, while uuidType and uuidImpl still exist.
struct ReleaseAtExit
{
	~ReleaseAtExit()
	{
		// After an exit without the kernel's end other threads may still use them.
		if (IsMemoryStarted())
			return;
		// Does nothing if StopUuids has already run, since the error is then null.
		ReplaceError(emptyUuid.Get(), nullptr);
		ReleaseEntityId(&uuidImpl._record);
		uuidType.ReleaseOwnedData();
	}
} releaseAtExit;

} // namespace

} // namespace tarvo
