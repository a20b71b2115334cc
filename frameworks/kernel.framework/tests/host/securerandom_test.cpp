// Secure random bytes: every byte from the kernel, nothing that is not random
// passed off as random, and the breakpoint objects freed as counted blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "debugging/debug_hardwarebreakpoints.h"
#include "sys_ansi/ansi_secure_random.h"
#include "sys_linux/kernelrandom.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo
{

namespace
{

// Replaces the system call for one test; each call gives the next answer,
// writing 0xAB over the bytes it reports (the last answer repeats).
class ScriptedRandom
{
public:
	// The script is in place and the counter at zero before the hook is switched, so the first
	// call through it already gets the first answer.
	explicit ScriptedRandom(std::vector<ssize_t> answers) : _saved(internal::getRandom)
	{
		script = std::move(answers);
		calls = 0;
		internal::getRandom = &Answer;
	}
	~ScriptedRandom() { internal::getRandom = _saved; }

	// Static because the hook is a plain function pointer that carries no object; two instances
	// alive at once would therefore share one script.
	static inline std::vector<ssize_t> script;
	static inline size_t calls = 0;

private:
	static ssize_t Answer(void* buffer, size_t length, unsigned int)
	{
		// With three answers the fourth call gets index 2 again. The script must not be empty,
		// since size() - 1 would wrap around.
		const ssize_t answer = script[std::min(calls, script.size() - 1)];
		++calls;
		if (answer < 0)
		{
			// A negative answer is a negated error number: -EINTR sets errno to EINTR and returns
			// -1, as the system call does.
			errno = int(-answer);
			return -1;
		}
		// An answer may exceed the request: 100 for the last 8 bytes reports 8.
		const size_t written = std::min(size_t(answer), length);
		memset(buffer, 0xAB, written);
		return ssize_t(written);
	}

	decltype(internal::getRandom) _saved;
};

struct FillCase
{
	const char* _name;
	std::vector<ssize_t> _answers;
	Bool _filled;
	UInt8 _byte;
};

TEST(SecureRandomTest, PartialAndInterruptedReadsGoOnAndFailuresLeaveZeros)
{
	// For 16 bytes the partial answers give 3, 5 and then the remaining 8. EINTR is tried again,
	// but EIO ends the filling, and the 2 bytes already received must be zeroed too. An answer of
	// 0 counts as a failure, as repeating it would never end.
	const FillCase cases[] = {
		{"partial reads", {3, 5, 100}, true, 0xAB},
		{"interrupted", {-EINTR, 4, -EINTR, 100}, true, 0xAB},
		{"failing", {2, -EIO}, false, 0x00},
		{"no bytes", {0}, false, 0x00},
	};
	for (const FillCase& fill : cases)
	{
		SCOPED_TRACE(fill._name);
		ScriptedRandom random(fill._answers);
		UInt8 block[16];
		// Differs from both expected values, so a byte that was never written shows up.
		memset(block, 0x11, sizeof(block));
		void* provider = nullptr;
		SecureRandomImpl::GetDefaultProvider(provider);
		EXPECT_EQ(SecureRandomImpl::GetRandomBytes(&provider, block, sizeof(block)), fill._filled);
		EXPECT_EQ(provider, nullptr);
		for (UInt8 byte : block)
			EXPECT_EQ(byte, fill._byte);
	}
}

TEST(SecureRandomTest, NothingToFillAsksNothingAndSucceeds)
{
	// Any call would fail with EIO, so success together with a count of 0 shows that the kernel
	// was not asked.
	ScriptedRandom random({-EIO});
	UInt8 block[4] = {1, 2, 3, 4};
	EXPECT_TRUE(SecureRandomImpl::GetRandomBytes(nullptr, block, 0));
	EXPECT_TRUE(SecureRandomImpl::GetRandomBytes(nullptr, block, -5));
	EXPECT_TRUE(SecureRandomImpl::GetRandomBytes(nullptr, nullptr, 4));
	EXPECT_EQ(ScriptedRandom::calls, 0u);
	EXPECT_EQ(block[3], 4);
}

TEST(SecureRandomTest, WithoutAProviderTheBytesComeFromTheKernelToo)
{
	ScriptedRandom random({100});
	UInt8 block[9] = {};
	EXPECT_TRUE(SecureRandomImpl::GetRandomBytes(nullptr, block, sizeof(block)));
	EXPECT_EQ(ScriptedRandom::calls, 1u);
	EXPECT_EQ(block[8], 0xAB);
}

TEST(BreakpointObjectTest, FreeHandsTheObjectToTheObjectFreeingSlot)
{
	testkit::TestSystemMethodTable system;
	void* object = system.GetTable().Alloc(8, nullptr);
	ASSERT_NE(object, nullptr);
	DebugHardwareBreakPointImpl::Free(static_cast<DebugHardwareBreakPointObject*>(object));
	DebugHardwareBreakPointImpl::Free(nullptr);
	// Two calls of Free but one counted block: the null one must not add to the count.
	EXPECT_EQ(system.GetFreeCount(), 1);
	EXPECT_EQ(system.GetLiveBlockCount(), 0);
}

} // namespace
} // namespace tarvo
