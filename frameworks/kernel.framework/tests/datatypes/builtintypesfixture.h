// The built-in records with the real String layer for their texts, the
// errors their operations make recorded by kind, location and message, and
// helpers that run one slot of a record by its name.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "strings/conversionfixture.h"
#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "tarvo/texterrors.h"

namespace tarvo::testing
{

class BuiltinTypesFixture : public ConversionFixture
{
protected:
	struct MadeError
	{
		TEXTERROR _kind;
		std::string _file;
		std::string _message;
	};

	BuiltinTypesFixture() : _savedCreate(internal::createTextError)
	{
		made.clear();
		internal::createTextError = [](TEXTERROR kind, const SourceLocation* location, const char* message) -> ErrorMarker {
			made.push_back({kind, location ? location->_file : "", message ? message : ""});
			return &markers[(made.size() - 1) % 16];
		};
	}

	~BuiltinTypesFixture() override { internal::createTextError = _savedCreate; }

public:
	// The built-in record with that name, or the fixed one.
	static const DataType* Type(const char* name)
	{
		for (Int i = 0; i < BUILTIN_TYPE_COUNT; ++i)
			if (strcmp(GetBuiltinDataType(i)->GetId().GetCString(), name) == 0)
				return GetBuiltinDataType(i);
		for (Int i = 0; i < FIXED_TYPE_COUNT; ++i)
			if (strcmp(GetFixedDataType(FIXEDTYPE(i))->GetId().GetCString(), name) == 0)
				return GetFixedDataType(FIXEDTYPE(i));
		ADD_FAILURE() << "no built-in " << name;
		return nullptr;
	}

	static std::string Text(const DataType* type, const void* value, const FormatStatement* const* format = nullptr)
	{
		String* out = nullptr;
		type->_operations.ToString(out, type, value, format);
		return Take(out);
	}

protected:
	// Refuses each allocation of make in turn until it succeeds: every refusal
	// is an out-of-memory error that caches nothing and leaves no block but
	// the cache's bucket table, which its first allocation makes and the cache keeps.
	void ExpectEachRefusedAllocationLeavesNothing(TYPECACHE cache, const std::function<DataTypeResult()>& make)
	{
		const Int live = _allocator.GetLiveBlockCount();
		for (Int successes = 0;; ++successes)
		{
			made.clear();
			_allocator.FailAllocationsAfter(successes);
			const DataTypeResult result = make();
			_allocator.StopFailing();
			if (!result._error)
				break;
			ASSERT_FALSE(made.empty()) << successes;
			EXPECT_EQ(made.back()._kind, TEXTERROR::OUT_OF_MEMORY) << successes;
			EXPECT_EQ(GetTypeCache(cache).GetCount(), 0) << successes;
			EXPECT_EQ(_allocator.GetLiveBlockCount(), live + (successes > 0 ? 1 : 0)) << successes;
		}
		EXPECT_EQ(GetTypeCache(cache).GetCount(), 1);
	}

	static inline std::vector<MadeError> made;
	static inline ErrorInterface* markers[16] = {};

private:
	decltype(internal::createTextError) _savedCreate;
};

} // namespace tarvo::testing
