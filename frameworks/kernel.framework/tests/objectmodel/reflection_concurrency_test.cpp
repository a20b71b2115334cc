// Calls of one virtual method from several threads that share one read-only
// argument array: every call sees its object adjusted, the array is never written.
#include <sys/mman.h>

#include <atomic>

#include "objectmodel/reflectionfixture.h"
#include "tarvo/objectbase.h"
#include "tarvo/objectinterface.h"
#include "tarvo/testkit/runtogether.h"

namespace tarvo
{
namespace
{

// The faked method table keeps the interface's entries from byte 64 on, and the method's entry
// asks for 16 bytes to be added to the object before the call.
constexpr Int BLOCK = 64;
constexpr Int COMPONENT_OFFSET = 16;

// Both are globals because the invoker is a plain function pointer that carries no test state, and
// atomic because several threads use them at once.
std::atomic<Int> adjustedCalls{0};
std::atomic<UInt> expectedObject{0};

void Component(void*)
{
}

// Counts a call only if callee, word count, adjusted object and second argument all match. A
// mismatch isn't reported here; it leaves the total short at the end of the test.
void CheckAdjusted(const void* callee, void*, const ValueBlock& arguments)
{
	const auto* words = static_cast<const UInt*>(arguments._first);
	if (callee == reinterpret_cast<const void*>(&Component) && arguments._count == 2 && words[0] == expectedObject.load() + COMPONENT_OFFSET &&
		words[1] == 7)
		adjustedCalls.fetch_add(1);
}

class ReflectionInvokeRace : public reflectiontest::ReflectionFixture
{
};

TEST_F(ReflectionInvokeRace, ThreadsSharingOneReadOnlyArgumentArrayEachCallTheAdjustedObject)
{
	ModuleEntity& module = Module("test.module");
	Register(module, "tarvo", "X", nullptr);
	ASSERT_EQ(RegisterModuleReflection(&module), nullptr);
	auto* cls = static_cast<ReflectionClass*>(Find("tarvo.X"));
	auto& objectInterface = _builder.Record<ObjectInterfaceDeclaration>();
	// The value is a byte offset into the method table stored as a pointer, not an address.
	objectInterface._value = reinterpret_cast<void*>(BLOCK);
	ASSERT_EQ(AddClassDescription(cls, "tarvo.Shape#1", &objectInterface, nullptr, 0), nullptr);
	ASSERT_EQ(AddFunctions(cls, {{"Area", REFLECTIONKIND::METHOD, {"Int", true, 0}, {{"Int", true, 0}}, nullptr, 8}}), nullptr);
	ReflectionFunction* function = cls->_functions[0];
	function->_invoker = &CheckAdjusted;

	// The entry lies at 64 + 8 = 72: the interface's block plus the method offset 8 given to
	// AddFunctions.
	alignas(16) static UInt8 table[256]{};
	*reinterpret_cast<MethodEntry*>(table + BLOCK + 8) = {reinterpret_cast<MethodSlot>(&Component), COMPONENT_OFFSET};
	static const void* object[2] = {table, nullptr};
	expectedObject = reinterpret_cast<UInt>(object);

	const long pageSize = sysconf(_SC_PAGESIZE);
	void* page = mmap(nullptr, size_t(pageSize), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(page, MAP_FAILED);
	auto* words = static_cast<UInt*>(page);
	words[0] = reinterpret_cast<UInt>(object);
	words[1] = 7;
	// The words must be filled in before this. From here on a write to the array faults the
	// process, so an adjustment made in place can't go unnoticed.
	ASSERT_EQ(mprotect(page, size_t(pageSize), PROT_READ), 0);

	constexpr int CALLS = 200;
	std::atomic<int> failures{0};
	testkit::RunTogether([&](int) {
		Int result = 0;
		for (int call = 0; call < CALLS; ++call)
			if (InvokeReflectionFunction(function, &result, ValueBlock{words, 2}))
				failures.fetch_add(1);
	});
	EXPECT_EQ(failures.load(), 0);
	EXPECT_EQ(adjustedCalls.load(), Int(testkit::RACE_THREADS) * CALLS);
	EXPECT_EQ(words[0], reinterpret_cast<UInt>(object));
	munmap(page, size_t(pageSize));
}

} // namespace
} // namespace tarvo
