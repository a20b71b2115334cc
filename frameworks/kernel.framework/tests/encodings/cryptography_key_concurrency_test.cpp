// One key shared by eight threads that take and release references at once:
// the count stays whole and the last release frees the key exactly once.
#include <atomic>
#include <utility>

#include "objectmodel/objectmodelfixture.h"
#include "tarvo/cryptography_key.h"
#include "tarvo/delegatebase.h"
#include "tarvo/testkit/runtogether.h"

namespace tarvo
{
namespace
{

std::atomic<Int> delegatesDestroyed{0};

struct DestroyCounter
{
	Bool _owner = true;

	DestroyCounter() = default;
	DestroyCounter(DestroyCounter&& other) noexcept : _owner(std::exchange(other._owner, false)) {}
	DestroyCounter(const DestroyCounter&) = delete;
	~DestroyCounter()
	{
		if (_owner)
			delegatesDestroyed.fetch_add(1);
	}
};

class CryptoKeyConcurrency : public initializationtest::ObjectModelFixture
{
};

TEST_F(CryptoKeyConcurrency, EightThreadsTakeAndReleaseReferences)
{
	DelegateBase delegate;
	delegate.EmplaceCallable(DestroyCounter());
	const UInt8 secret[16] = {};
	const Int live = _allocator.GetLiveBlockCount();
	CryptoKeyObject* key = cryptoKeyInterfaceTable.Alloc(TARVO_SOURCE_LOCATION, Id("aes"), 128, secret, 128, nullptr, 0, 0, std::move(delegate));
	ASSERT_NE(key, nullptr);
	// The creator's reference, released last by whichever thread ends last.
	AddReference(key);
	std::atomic<int> running{testkit::RACE_THREADS};
	testkit::RunTogether([&](int) {
		for (int round = 0; round < 20000; ++round)
		{
			AddReference(key);
			ReleaseCryptoKeyRef(key);
		}
		if (running.fetch_sub(1) == 1)
			ReleaseCryptoKeyRef(key);
	});
	EXPECT_EQ(delegatesDestroyed.load(), 1);
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live);
}

} // namespace
} // namespace tarvo
