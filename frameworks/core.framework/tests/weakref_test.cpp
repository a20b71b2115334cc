#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarvo/weakrefservices.h"

namespace tarvo
{
namespace
{

// Records every call that reaches the weak-reference services table.
class RecordingWeakRefServices : public ::testing::Test
{
protected:
	RecordingWeakRefServices() : _saved(weakRefServicesTable)
	{
		// The log is static and outlives a test, so entries of the previous test have to go.
		_calls.clear();
		weakRefServicesTable.Set = [](WeakRefSlot* slot, const void* target) {
			// Logged before the write: "dst=" shows what the front end left in the slot, not the
			// new target.
			_calls.push_back("Set " + Describe(slot) + " " + Describe(target) + " dst=" + Describe(*slot));
			*slot = const_cast<void*>(target);
			return true;
		};
		weakRefServicesTable.Reset = [](WeakRefSlot* slot) {
			_calls.push_back("Reset " + Describe(slot));
			*slot = nullptr;
		};
		weakRefServicesTable.Move = [](WeakRefSlot* destination, WeakRefSlot* source) {
			_calls.push_back("Move " + Describe(destination) + " " + Describe(source) + " dst=" + Describe(*destination));
			*destination = *source;
			*source = nullptr;
		};
		weakRefServicesTable.Copy = [](WeakRefSlot* destination, const WeakRefSlot* source) {
			_calls.push_back("Copy " + Describe(destination) + " " + Describe(source) + " dst=" + Describe(*destination));
			*destination = *source;
			return true;
		};
	}
	// The table is global, so the saved one must return before other tests use it.
	~RecordingWeakRefServices() override { weakRefServicesTable = _saved; }

	static std::string Describe(const void* p)
	{
		for (const auto& [name, address] : _names)
			if (address == p)
				return name;
		return p ? "?" : "null";
	}

	WeakRefServicesTable _saved;
	static inline std::vector<std::string> _calls;
	static inline std::vector<std::pair<std::string, const void*>> _names;
};

TEST_F(RecordingWeakRefServices, FrontEndsForwardToTheTable)
{
	int target = 0;
	int other = 0;
	WeakRefSlot a = nullptr;
	WeakRefSlot b = &other; // stale word of a fresh destination
	WeakRefSlot c = &other;
	_names = {{"a", &a}, {"b", &b}, {"c", &c}, {"target", &target}, {"other", &other}};

	EXPECT_TRUE(WeakRefServices::Set(&a, &target));
	WeakRefServices::Move(&b, &a);
	EXPECT_TRUE(WeakRefServices::Copy(&c, &b));
	WeakRefServices::Reset(&b);
	// Although b and c start out holding the address of other, the log shows dst=null: the front
	// ends clear a destination before the table sees it.
	const std::vector<std::string> expected{"Set a target dst=null", "Move b a dst=null", "Copy c b dst=null", "Reset b"};
	EXPECT_EQ(_calls, expected);
	EXPECT_EQ(c, &target);
}

TEST_F(RecordingWeakRefServices, AssigningResetsClearsThenSets)
{
	int first = 0;
	int second = 0;
	WeakRefSlot slot = nullptr;
	_names = {{"slot", &slot}, {"first", &first}, {"second", &second}};

	AssignWeakTarget(&slot, &first);
	AssignWeakTarget(&slot, &second);
	AssignWeakTarget(&slot, nullptr);
	// The first assignment finds an empty slot and needs no Reset; the second resets before it
	// sets; assigning null resets and sets nothing.
	const std::vector<std::string> expected{"Set slot first dst=null", "Reset slot", "Set slot second dst=null", "Reset slot"};
	EXPECT_EQ(_calls, expected);
	EXPECT_EQ(slot, nullptr);
}

} // namespace
} // namespace tarvo
