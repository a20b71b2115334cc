// Keys through "tarvo.CryptoKeyInterface#1" after the object model's start:
// the text, the key byte copies, the delegate moved in and destroyed once,
// the type's counted text, whole-or-nothing creation when memory runs out and
// the reference type. A process starts the object model once.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "objectmodel/objectmodelfixture.h"
#include "tarvo/countedblock.h"
#include "tarvo/cryptography_key.h"
#include "tarvo/datatypelib.h"
#include "tarvo/delegatebase.h"

namespace tarvo
{
namespace
{

// A callable that counts its own destruction; moved-from copies count nothing.
struct CountedCallable
{
	Int* _destroyed;

	explicit CountedCallable(Int* destroyed) : _destroyed(destroyed) {}
	// Clears the source's pointer, so the count goes with the object. In Counting the temporary is
	// destroyed right after it was moved into the delegate, and the counter still stands at 0.
	CountedCallable(CountedCallable&& other) noexcept : _destroyed(std::exchange(other._destroyed, nullptr)) {}
	// A copy would share the counter and add a second count for one callable.
	CountedCallable(const CountedCallable&) = delete;
	~CountedCallable()
	{
		if (_destroyed)
			++*_destroyed;
	}
};

// Wraps the key interface table for the tests. Make fixes the type "aes", the block size 128 and
// the flags 0x10, which the expected texts repeat, and returns a key on which the caller owns one
// reference.
class CryptoKeyTest : public initializationtest::ObjectModelFixture
{
protected:
	// A key of type "aes" with one reference, or null.
	static CryptoKeyObject* Make(const void* key1, Int key1Bits, const void* key2, Int key2Bits, DelegateBase&& delegate = DelegateBase())
	{
		CryptoKeyObject* key = cryptoKeyInterfaceTable.Alloc(TARVO_SOURCE_LOCATION, Id("aes"), 128, key1, key1Bits, key2, key2Bits, 0x10,
			std::move(delegate));
		// Alloc returns a key on which the caller holds no reference yet, so the first one is
		// taken here. One ReleaseCryptoKeyRef per Make then frees the key.
		if (key)
			AddReference(key);
		return key;
	}

	static std::string Text(const CryptoKeyObject* key)
	{
		String* text = nullptr;
		cryptoKeyInterfaceTable.ToString(text, key);
		return text ? TakeUtf8(text) : "<null>";
	}

	static std::string Hex(const void* address)
	{
		char text[32];
		// Lowercase digits without prefix or leading zeros, as the key's text prints addresses.
		// The cast to uint64_t matches PRIx64; 16 digits and the terminator fit in the buffer.
		std::snprintf(text, sizeof(text), "%" PRIx64, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address)));
		return text;
	}

	static DelegateBase Counting(Int* destroyed)
	{
		DelegateBase delegate;
		delegate.EmplaceCallable(CountedCallable(destroyed));
		return delegate;
	}

	static const DataType* KeyType() { return dataTypeLibTable.FindDataType(Id("tarvo.CryptoKeyInterface#1")); }
};

TEST_F(CryptoKeyTest, TheTextShowsTypeSizesAddressesAndFlags)
{
	CryptoKeyObject* plain = Make(nullptr, 0, nullptr, 0);
	ASSERT_NE(plain, nullptr);
	// Absent keys print as address 0x0 with 0 bits instead of being left out.
	EXPECT_EQ(Text(plain), "Type: aes, Block Size: 128 bits, Key1: 0x0 (0 bits), Key2: 0x0 (0 bits), Flags: 0x10");
	EXPECT_EQ(cryptoKeyInterfaceTable.GetKey1(plain), nullptr);
	EXPECT_EQ(cryptoKeyInterfaceTable.GetKey2(plain), nullptr);
	ReleaseCryptoKeyRef(plain);

	// Two bytes serve both keys: 16 bits fill them exactly, and 9 bits round up to two.
	const UInt8 secret[2] = {0xA5, 0x5A};
	// The flags need 40 bits, so a conversion to 32 bits on the way to the text or the getter
	// would show.
	CryptoKeyObject* keyed = cryptoKeyInterfaceTable.Alloc(TARVO_SOURCE_LOCATION, Id("blowfish"), 64, secret, 16, secret, 9, 0xABCDEF0123,
		DelegateBase());
	ASSERT_NE(keyed, nullptr);
	AddReference(keyed);
	// The addresses are read back from the key because it holds its own copies; the address of
	// secret would not match the text.
	const std::string key1 = Hex(cryptoKeyInterfaceTable.GetKey1(keyed));
	const std::string key2 = Hex(cryptoKeyInterfaceTable.GetKey2(keyed));
	EXPECT_EQ(Text(keyed),
		"Type: blowfish, Block Size: 64 bits, Key1: 0x" + key1 + " (16 bits), Key2: 0x" + key2 + " (9 bits), Flags: 0xabcdef0123");
	EXPECT_EQ(*cryptoKeyInterfaceTable.GetType(keyed), Id("blowfish"));
	EXPECT_EQ(cryptoKeyInterfaceTable.GetBlockSize(keyed), 64);
	EXPECT_EQ(cryptoKeyInterfaceTable.GetKey1Bits(keyed), 16);
	EXPECT_EQ(cryptoKeyInterfaceTable.GetKey2Bits(keyed), 9);
	EXPECT_EQ(cryptoKeyInterfaceTable.GetFlags(keyed), UInt(0xABCDEF0123));
	ReleaseCryptoKeyRef(keyed);
}

TEST_F(CryptoKeyTest, KeysHoldOwnCopiesOfWholeBytes)
{
	// One byte more than the longest key: the second key starts one byte in.
	std::vector<UInt8> source(33);
	// The bytes run from 0x80 to 0xA0 and are all different, so a second key wrongly copied from
	// the start of the first one's source would be noticed.
	for (size_t i = 0; i < source.size(); ++i)
		source[i] = UInt8(0x80 + i);
	struct Row
	{
		Int _bits;
		Int _bytes;
	};
	// Bits round up to whole bytes: 8 bits take 1 byte, 9 take 2, 129 take 17. The rows sit on
	// both sides of such a border.
	for (const Row& row : {Row{1, 1}, Row{8, 1}, Row{9, 2}, Row{128, 16}, Row{129, 17}, Row{256, 32}})
	{
		// At 256 bits the second key reads source[1] to source[32], which uses up the 33 bytes.
		CryptoKeyObject* key = Make(source.data(), row._bits, source.data() + 1, row._bits);
		ASSERT_NE(key, nullptr) << row._bits;
		const UInt8* key1 = cryptoKeyInterfaceTable.GetKey1(key);
		const UInt8* key2 = cryptoKeyInterfaceTable.GetKey2(key);
		ASSERT_NE(key1, nullptr);
		ASSERT_NE(key2, nullptr);
		EXPECT_NE(key1, source.data());
		// The allocator's size of the block is checked, so an allocation larger than the rounded
		// byte count fails too.
		EXPECT_EQ(systemMethodTable.GetBlockSize(key1), row._bytes) << row._bits;
		EXPECT_EQ(systemMethodTable.GetBlockSize(key2), row._bytes) << row._bits;
		// Whole bytes are compared even for odd bit counts: with 9 bits the second byte is copied
		// complete, its unused bits included.
		EXPECT_EQ(std::memcmp(key1, source.data(), size_t(row._bytes)), 0) << row._bits;
		EXPECT_EQ(std::memcmp(key2, source.data() + 1, size_t(row._bytes)), 0) << row._bits;
		ReleaseCryptoKeyRef(key);
	}

	// No bytes given: a cleared block, never what the heap held before.
	CryptoKeyObject* blank = Make(nullptr, 129, nullptr, 0);
	ASSERT_NE(blank, nullptr);
	const UInt8* bytes = cryptoKeyInterfaceTable.GetKey1(blank);
	ASSERT_NE(bytes, nullptr);
	// 129 bits round up to 17 bytes, and all of them must be zero.
	EXPECT_EQ(std::vector<UInt8>(bytes, bytes + 17), std::vector<UInt8>(17, 0));
	EXPECT_EQ(cryptoKeyInterfaceTable.GetKey2(blank), nullptr);
	ReleaseCryptoKeyRef(blank);

	// Bytes given with 0 bits: nothing is copied.
	CryptoKeyObject* none = Make(source.data(), 0, source.data(), 0);
	ASSERT_NE(none, nullptr);
	EXPECT_EQ(cryptoKeyInterfaceTable.GetKey1(none), nullptr);
	EXPECT_EQ(cryptoKeyInterfaceTable.GetKey2(none), nullptr);
	ReleaseCryptoKeyRef(none);
}

TEST_F(CryptoKeyTest, TheDelegateMovesInAndIsDestroyedOnceAtTheLastRelease)
{
	Int destroyed = 0;
	DelegateBase delegate = Counting(&destroyed);
	// Read after the delegate is built, so the checks below count just what happens from the key's
	// creation on.
	const Int before = destroyed;
	CryptoKeyObject* key = Make(nullptr, 0, nullptr, 0, std::move(delegate));
	ASSERT_NE(key, nullptr);
	// The callable now belongs to the key. The local delegate is empty, so its destructor at the
	// end of the test adds no count.
	EXPECT_TRUE(delegate.IsEmpty());
	EXPECT_FALSE(cryptoKeyInterfaceTable.GetDelegate(key)->IsEmpty());

	// A second reference: the first release must leave the callable alone, and the second destroys
	// it together with the key.
	AddReference(key);
	ReleaseCryptoKeyRef(key);
	EXPECT_EQ(destroyed, before);
	ReleaseCryptoKeyRef(key);
	EXPECT_EQ(destroyed, before + 1);
}

TEST_F(CryptoKeyTest, ACountedTypeTextLivesUntilTheKeyIsFreed)
{
	Id type;
	ASSERT_TRUE(type.Init("net.example.cipher", true));
	// Makes sure the text really lies in a counted block; the header read below exists just for
	// such texts.
	ASSERT_TRUE(type.GetWord() & Id::HEAP_FLAG);
	const char* text = type.GetCString();
	// The count before the key exists, so that the key's own reference shows up as exactly one
	// COUNT_STEP.
	const UInt counted = CountedBlockHeader::Of(text)->_countWord;
	CryptoKeyObject* key = cryptoKeyInterfaceTable.Alloc(TARVO_SOURCE_LOCATION, type, 0, nullptr, 0, nullptr, 0, 0, DelegateBase());
	ASSERT_NE(key, nullptr);
	AddReference(key);
	EXPECT_EQ(CountedBlockHeader::Of(text)->_countWord, counted + CountedBlockHeader::COUNT_STEP);
	// Gives up the test's own reference. The pointer in text stays usable because the key holds
	// one as well.
	type.Reset();
	// The same address, so the key shares the caller's text block and did not copy it.
	EXPECT_EQ(cryptoKeyInterfaceTable.GetType(key)->GetCString(), text);
	EXPECT_STREQ(text, "net.example.cipher");
	// Searching backwards from position 0 can match only at the start, so this is a prefix test.
	EXPECT_EQ(Text(key).rfind("Type: net.example.cipher, ", 0), 0u);
	// Taken after Text has released its string. The key has no key bytes, so two blocks are left
	// to free.
	const Int live = _allocator.GetLiveBlockCount();
	ReleaseCryptoKeyRef(key);
	// The record and the text go together.
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live - 2);
}

// Each of the three blocks refused in turn: null, nothing left behind, the
// caller's delegate untouched.
TEST_F(CryptoKeyTest, CreationIsWholeOrNothing)
{
	const UInt8 secret[4] = {1, 2, 3, 4};
	// The number of allocations that still succeed before one fails. With 1 the first block is
	// obtained and the second refused, so the first has to be given back.
	for (Int successes = 0; successes < 3; ++successes)
	{
		Int destroyed = 0;
		DelegateBase delegate = Counting(&destroyed);
		// Counted after the delegate is built, so a block the delegate may own is not mistaken for
		// a leak.
		const Int live = _allocator.GetLiveBlockCount();
		_allocator.FailOneAllocationAfter(successes);
		EXPECT_EQ(cryptoKeyInterfaceTable.Alloc(TARVO_SOURCE_LOCATION, Id("aes"), 128, secret, 32, secret, 32, 0, std::move(delegate)), nullptr)
			<< successes;
		_allocator.StopFailing();
		EXPECT_EQ(_allocator.GetLiveBlockCount(), live) << successes;
		// std::move is just a cast, so the delegate stays filled unless Alloc takes it. Alloc may
		// therefore move it only once no allocation can fail any more.
		EXPECT_FALSE(delegate.IsEmpty()) << successes;
		EXPECT_EQ(destroyed, 0) << successes;
	}

	Int destroyed = 0;
	DelegateBase delegate = Counting(&destroyed);
	// Rounded up as (bits + 7) / 8, -1 would become 0 bytes and -129 a negative count. Both must
	// be refused, for the first key as well as for the second.
	for (const Int bits : {Int(-1), Int(-129)})
	{
		const Int live = _allocator.GetLiveBlockCount();
		// The same delegate is offered four times over the loop, which works because a refused
		// creation leaves it filled.
		EXPECT_EQ(cryptoKeyInterfaceTable.Alloc(TARVO_SOURCE_LOCATION, Id("aes"), 128, secret, bits, nullptr, 0, 0, std::move(delegate)), nullptr);
		EXPECT_EQ(cryptoKeyInterfaceTable.Alloc(TARVO_SOURCE_LOCATION, Id("aes"), 128, nullptr, 0, secret, bits, 0, std::move(delegate)), nullptr);
		EXPECT_EQ(_allocator.GetLiveBlockCount(), live);
		EXPECT_FALSE(delegate.IsEmpty());
	}
}

TEST_F(CryptoKeyTest, TheReferenceTypeCountsPrintsAndRefusesComparisons)
{
	const DataType* type = KeyType();
	ASSERT_NE(type, nullptr);
	CryptoKeyObject* key = Make(nullptr, 0, nullptr, 0);
	ASSERT_NE(key, nullptr);
	const UInt count = CountedBlockHeader::Of(key)->_countWord;
	// The operations work on the reference, so they get the address of the pointer and not the key
	// itself.
	type->_operations.AddReference(type, &key);
	EXPECT_EQ(CountedBlockHeader::Of(key)->_countWord, count + CountedBlockHeader::COUNT_STEP);
	type->_operations.RemoveReference(type, &key);
	EXPECT_EQ(CountedBlockHeader::Of(key)->_countWord, count);

	String* text = nullptr;
	type->_operations.ToString(text, type, &key, nullptr);
	EXPECT_EQ(TakeUtf8(text), Text(key));

	for (int operation = 0; operation < 3; ++operation)
	{
		// A start value that none of the three operations should return, so the 0 and -2 below
		// must come from the calls.
		Int result = 99;
		const std::string output = CaptureText([&] {
			if (operation == 0)
				result = type->_operations.IsEqual(type, &key, &key, 0);
			else if (operation == 1)
				result = type->_operations.Compare(type, &key, &key);
			else
				result = Int(type->_operations.GetHashCode(type, &key));
		});
		// Even a key compared with itself is not equal: IsEqual and GetHashCode answer 0 and
		// Compare answers -2, with a "Stop" in the output each time.
		EXPECT_EQ(result, operation == 1 ? -2 : 0) << operation;
		EXPECT_NE(output.find("Stop"), std::string::npos) << output;
	}
	// The last reference through the type frees the key.
	const Int live = _allocator.GetLiveBlockCount();
	// This gives back the reference taken by Make. Without key bytes, counted type text or
	// callable, the key is a single block.
	type->_operations.RemoveReference(type, &key);
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live - 1);
}

} // namespace
} // namespace tarvo
