// CryptoKeyImpl, "tarvo.CryptoKeyInterface#1": immutable counted key records
// for the cipher and keyed hash conversions of module libraries, and the
// reference type of keys. A key owns copies of its key bytes and the delegate
// moved into it; its text shows the addresses of the key bytes, never the bytes.
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "implementation/datatypes/interfacetype.h"
#include "implementation/datatypes/refusedcomparisons.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "memory/memoryglobals.h"
#include "tarvo/cryptography_key.h"
#include "tarvo/delegatebase.h"
#include "tarvo/numbertexts.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

class CryptoKeyObject
{
public:
	CryptoKeyObject(const Id& type, Int blockSize, UInt8* key1, Int key1Bits, UInt8* key2, Int key2Bits, UInt flags, DelegateBase&& delegate)
		: _type(type), _blockSize(blockSize), _key1(key1), _key1Bits(key1Bits), _key2(key2), _key2Bits(key2Bits), _flags(flags),
		  _delegate(std::move(delegate))
	{
	}

	// The key bytes go first, then the delegate and last the type's text.
	~CryptoKeyObject()
	{
		systemMethodTable.Free(_key1);
		systemMethodTable.Free(_key2);
	}

	CryptoKeyObject(const CryptoKeyObject&) = delete;
	CryptoKeyObject& operator=(const CryptoKeyObject&) = delete;

	Id _type;
	Int _blockSize;
	UInt8* _key1;
	Int _key1Bits;
	UInt8* _key2;
	Int _key2Bits;
	UInt _flags;
	DelegateBase _delegate;
};

namespace
{

constexpr UInt32 CRYPTO_KEY_INTERFACE_FLAGS = 0x300000;

void DestroyKey(void* key)
{
	static_cast<CryptoKeyObject*>(key)->~CryptoKeyObject();
}

void FreeKey(CryptoKeyObject* key)
{
	static_cast<void>(systemMethodTable.FreeObject(key, &DestroyKey));
}

// The key's own cleared copy of (bits + 7) / 8 bytes, null for 0 bits; false
// when the block cannot be had.
Bool CopyKeyBytes(UInt8*& copy, const void* bytes, Int bits)
{
	copy = nullptr;
	if (bits == 0)
		return true;
	// (bits + 7) / 8 without overflow at the top of the range.
	const Int size = bits / 8 + (bits % 8 != 0);
	copy = static_cast<UInt8*>(systemMethodTable.AllocClear(size, TARVO_SOURCE_LOCATION));
	if (!copy)
		return false;
	if (bytes)
		std::memcpy(copy, bytes, size_t(size));
	return true;
}

// Whole or nothing: every block is taken before the delegate moves, so a
// failed call leaves the caller's delegate as it was.
CryptoKeyObject* AllocKey(const SourceLocation* location, const Id& type, Int blockSize, const void* key1, Int key1Bits, const void* key2,
	Int key2Bits, UInt flags, DelegateBase&& delegate)
{
	if (key1Bits < 0 || key2Bits < 0)
		return nullptr;
	void* block = systemMethodTable.Alloc(Int(sizeof(CryptoKeyObject)), location);
	if (!block)
		return nullptr;
	UInt8* copy1 = nullptr;
	UInt8* copy2 = nullptr;
	if (!CopyKeyBytes(copy1, key1, key1Bits) || !CopyKeyBytes(copy2, key2, key2Bits))
	{
		systemMethodTable.Free(copy1);
		systemMethodTable.Free(block);
		return nullptr;
	}
	return new (block) CryptoKeyObject(type, blockSize, copy1, key1Bits, copy2, key2Bits, flags, std::move(delegate));
}

const Id* GetType(const CryptoKeyObject* key)
{
	return &key->_type;
}

Int GetBlockSize(const CryptoKeyObject* key)
{
	return key->_blockSize;
}

const UInt8* GetKey1(const CryptoKeyObject* key)
{
	return key->_key1;
}

Int GetKey1Bits(const CryptoKeyObject* key)
{
	return key->_key1Bits;
}

const UInt8* GetKey2(const CryptoKeyObject* key)
{
	return key->_key2;
}

Int GetKey2Bits(const CryptoKeyObject* key)
{
	return key->_key2Bits;
}

UInt GetFlags(const CryptoKeyObject* key)
{
	return key->_flags;
}

const DelegateBase* GetDelegate(const CryptoKeyObject* key)
{
	return &key->_delegate;
}

String*& IdTextArgument(String*& out, const void* value, const FormatStatement* const*)
{
	return Id::ToString(out, *static_cast<const Id*>(value));
}

String*& IntArgument(String*& out, const void* value, const FormatStatement* const* statement)
{
	return Int64ToString(out, *static_cast<const Int*>(value), statement);
}

String*& UIntArgument(String*& out, const void* value, const FormatStatement* const* statement)
{
	return UInt64ToString(out, *static_cast<const UInt*>(value), statement);
}

String*& KeyToString(String*& out, const CryptoKeyObject* key)
{
	const UInt key1 = reinterpret_cast<UInt>(key->_key1);
	const UInt key2 = reinterpret_cast<UInt>(key->_key2);
	const void* arguments[] = {&key->_type, &key->_blockSize, &key1, &key->_key1Bits, &key2, &key->_key2Bits, &key->_flags};
	const ToStringFunction functions[] = {&IdTextArgument, &IntArgument, &UIntArgument, &IntArgument, &UIntArgument, &IntArgument, &UIntArgument};
	return TakeBoxedString(out,
		FormatString("Type: @, Block Size: @ bits, Key1: 0x@{y} (@ bits), Key2: 0x@{y} (@ bits), Flags: 0x@{y}", Int(std::size(arguments)),
			arguments, functions));
}

// Reference type ---------------------------------------------------------------

String*& ReferenceToString(String*& out, const DataType*, const void* value, const FormatStatement* const*)
{
	return KeyToString(out, *static_cast<const CryptoKeyObject* const*>(value));
}

void FillKeyReferenceOperations(DataTypeOperations& operations)
{
	CountObjectReferences<CryptoKeyObject, &FreeKey>(operations);
	RefuseComparisons(operations);
	operations.ToString = &ReferenceToString;
}

void BuildKeyType(DataType* type, const Id& id, InterfaceImplementation* implementation)
{
	BuildInterfaceType(type, id, implementation, &FillKeyReferenceOperations);
}

// Registration ------------------------------------------------------------------

constinit StaticImplementation<CryptoKeyInterfaceTable, std::size(cryptoKeyInterfaceMethodHashes)> cryptoKeyImpl{};
DataType cryptoKeyType{Id("uninitialized")};

const bool registered = [] {
	CryptoKeyInterfaceTable& slots = cryptoKeyImpl._slots;
	slots.Free = &FreeKey;
	slots.Alloc = &AllocKey;
	slots.GetType = &GetType;
	slots.GetBlockSize = &GetBlockSize;
	slots.GetKey1 = &GetKey1;
	slots.GetKey1Bits = &GetKey1Bits;
	slots.GetKey2 = &GetKey2;
	slots.GetKey2Bits = &GetKey2Bits;
	slots.GetFlags = &GetFlags;
	slots.GetDelegate = &GetDelegate;
	slots.ToString = &KeyToString;
	DefineStaticImplementation(cryptoKeyImpl,
		{"tarvo.CryptoKeyInterface#1", "tarvo.CryptoKeyInterface", "CryptoKeyImpl", CRYPTO_KEY_INTERFACE_FLAGS, &BuildKeyType, &cryptoKeyType, nullptr,
			nullptr},
		cryptoKeyInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

struct ReleaseAtExit
{
	~ReleaseAtExit()
	{
		// After an exit without the kernel's end other threads may still use them.
		if (IsMemoryStarted())
			return;
		ReleaseEntityId(&cryptoKeyImpl._record);
		cryptoKeyType.ReleaseOwnedData();
	}
} releaseAtExit;

} // namespace

} // namespace tarvo
