// The errors the containers make: the right class, at the container header's
// location, handed to the thread.
#include <gtest/gtest.h>

#include <string>

#include "errorfixture.h"
#include "tarvo/basearray.h"
#include "tarvo/concurrenthashmap.h"
#include "tarvo/hashmap.h"

namespace tarvo
{
namespace
{

using testkit::RecordingErrorClass;

// Binds the two error classes that the containers use, so the errors they make are recording
// doubles. Describe then reads the class and the source file back from such an error, and the
// tests compare both.
class ContainerErrorTest : public testing::ErrorFixture
{
protected:
	ContainerErrorTest()
	{
		Bind(outOfMemoryErrorClass);
		Bind(illegalArgumentErrorClass);
	}

	// The error's class declaration and the base name of the file it was made in.
	static std::pair<const void*, std::string> Describe(ErrorMarker marker)
	{
		const ErrorInterface* error = *marker;
		// The class double's default slot identifies the declaration it was bound to, which is why
		// the tests compare it with GetValue() of an error class.
		const auto* errorClass = static_cast<const RecordingErrorClass*>(testkit::TestClass::Of(error));
		// Relies on the source location being the first call recorded on a new error.
		const auto* location = reinterpret_cast<const SourceLocation*>(RecordingErrorClass::Record(error)._calls[0]._value);
		const std::string file = location->_file;
		// Cuts the directories off: "a/b/hashmap.h" gives "hashmap.h". Without a slash, npos + 1
		// wraps to 0 and the whole name remains.
		return {errorClass->GetDefaultSlot(), file.substr(file.find_last_of('/') + 1)};
	}
};

TEST_F(ContainerErrorTest, BaseArrayRefusalsAndExhaustion)
{
	Int source[1] = {7};
	BaseArray<Int> array;
	// A negative count is refused as an illegal argument instead of being treated as an empty
	// append.
	const ErrorMarker illegal = array.AppendCopies(source, -1, RESIZEFLAGS::FIT_TO_SIZE);
	ASSERT_NE(illegal, nullptr);
	EXPECT_EQ(Describe(illegal), std::make_pair(static_cast<const void*>(illegalArgumentErrorClass.GetValue()), std::string("basearray.h")));

	// The array has no buffer yet, so this one append has to allocate and meets the failure. The
	// count must stay 0 afterwards.
	_allocator.FailNextAllocations(1);
	const ErrorMarker outOfMemory = array.AppendCopies(source, 1);
	ASSERT_NE(outOfMemory, nullptr);
	EXPECT_EQ(Describe(outOfMemory), std::make_pair(static_cast<const void*>(outOfMemoryErrorClass.GetValue()), std::string("basearray.h")));
	EXPECT_EQ(array.GetCount(), 0);
}

TEST_F(ContainerErrorTest, HashMapsReportExhaustionWithoutANode)
{
	{
		HashMap<Int, Int> map;
		Bool created = true;
		_allocator.FailNextAllocations(1);
		const auto result = map.FindOrInsert(Int(1), created);
		EXPECT_EQ(result._node, nullptr);
		ASSERT_NE(result._error, nullptr);
		EXPECT_EQ(Describe(result._error), std::make_pair(static_cast<const void*>(outOfMemoryErrorClass.GetValue()), std::string("hashmap.h")));
	}
	{
		ConcurrentHashMap<Int, Int> map;
		Bool created = true;
		_allocator.FailNextAllocations(1);
		const auto result = map.FindOrInsert(Int(1), Int(2), created);
		EXPECT_EQ(result._node, nullptr);
		ASSERT_NE(result._error, nullptr);
		// Compares the error class alone; the file name is left unchecked for this map.
		EXPECT_EQ(Describe(result._error).first, static_cast<const void*>(outOfMemoryErrorClass.GetValue()));
	}
}

} // namespace
} // namespace tarvo
