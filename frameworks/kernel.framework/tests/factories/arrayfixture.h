// The built-in types with the real String layer, a 24-byte counted element
// type, the errors made recorded with their locations, and helpers that make,
// fill and read array objects through their tables.
#pragma once

#include <string>
#include <vector>

#include "datatypes/builtintypesfixture.h"
#include "datatypetestkit.h"
#include "implementation/factories/blockarrayfactory_impl.h"
#include "tarvo/array.h"

namespace tarvo::testing
{

// Base for array tests. While it lives, text errors go to a recorder instead of the real creator,
// so a test can provoke failures and check them with ExpectError.
class ArrayFixture : public BuiltinTypesFixture
{
protected:
	struct LocatedError
	{
		// The location is kept as a pointer and must outlive the check; the message is copied.
		TEXTERROR _kind;
		const SourceLocation* _location;
		std::string _message;
	};

	ArrayFixture() : _savedCreate(internal::createTextError)
	{
		errors.clear();
		// The lambda captures nothing, hence the static members. The marker must be non-null to
		// signal failure, but the error it points at is null. Markers repeat after 16: the 17th
		// error gets the first one again.
		internal::createTextError = [](TEXTERROR kind, const SourceLocation* location, const char* message) -> ErrorMarker {
			errors.push_back({kind, location, message ? message : ""});
			return &errorMarkers[(errors.size() - 1) % 16];
		};
		datatypetest::MakeTypedRecord<datatypetest::Counted24>(_counted, "test.Counted24");
		datatypetest::Counted24::failingValue = -1;
	}

	~ArrayFixture() override
	{
		internal::createTextError = _savedCreate;
		// The value is static, so a test that changed it must not affect the next one.
		datatypetest::Counted24::failingValue = -1;
		_counted.ReleaseOwnedData();
	}

	// A record of its own with the source's fields and operations, so that
	// derived forms are cached on it alone.
	static void CopyRecord(DataType& copy, const DataType* source)
	{
		copy._id = source->_id;
		copy._size = source->_size;
		copy._alignment = source->_alignment;
		copy._flags = source->_flags;
		copy._operations = source->_operations;
	}

	// A record of plain bytes of that size: constructed as zeros, copied and moved as bytes.
	static void MakeByteRecord(DataType& type, const char* id, Int size)
	{
		datatypetest::MakeBareRecord(type, id, size);
		type._operations.Construct = [](const DataType* t, void* values, Int count) { memset(values, 0, size_t(count * t->_size)); };
		type._operations.Destruct = [](const DataType*, void*, Int) {};
		// Moves may overlap within one block, which memmove allows. The length is in bytes: 3
		// values of size 8 move 24.
		type._operations.MoveFrom = [](const DataType* t, void* dst, void* src, Int count) { memmove(dst, src, size_t(count * t->_size)); };
		type._operations.CopyFrom = [](const DataType* t, void* dst, const void* src, Int count) -> ErrorMarker {
			memmove(dst, src, size_t(count * t->_size));
			return nullptr;
		};
	}

	static ArrayInstance* Made(const Result<void*>& made)
	{
		// The expectation doesn't end the test, so a failed creation still returns its value,
		// possibly null.
		EXPECT_EQ(made._error, nullptr);
		return static_cast<ArrayInstance*>(made._value);
	}

	static ArrayInstance* Block(Int implementation, const DataType* type) { return Made(NewBlockArrayOfImplementation(implementation, type)); }

	template <typename T>
	static void AppendValue(ArrayInstance* array, T value)
	{
		// Append adds the element first and hands back its slot, which is then assigned. T must
		// match the element type, as the cast checks nothing.
		void* slot = array->_table->Append(array);
		ASSERT_NE(slot, nullptr);
		*static_cast<T*>(slot) = value;
	}

	template <typename T>
	static std::vector<T> Values(const ArrayInstance* array)
	{
		// Elements are fetched one by one through the table, so no contiguous storage is assumed.
		std::vector<T> values;
		for (Int i = 0; i < array->_table->GetCount(array); ++i)
			values.push_back(*static_cast<const T*>(array->_table->GetElement(array, i)));
		return values;
	}

	static std::vector<Int> CountedValues(const ArrayInstance* array)
	{
		// Reads just the number inside each element and so makes no copies of the counted
		// elements.
		std::vector<Int> values;
		for (Int i = 0; i < array->_table->GetCount(array); ++i)
			values.push_back(static_cast<const datatypetest::Counted24*>(array->_table->GetElement(array, i))->_value);
		return values;
	}

	static std::string Text(const ArrayInstance* array)
	{
		String* out = nullptr;
		array->_table->ToString(out, array, nullptr);
		return Take(out);
	}

	static void ExpectError(size_t at, TEXTERROR kind, const char* file, Int line, const std::string& message = "")
	{
		// Stops before indexing past the recorded errors. Leaving out the message means an empty
		// one is expected, not that any will do.
		ASSERT_LT(at, errors.size());
		EXPECT_EQ(errors[at]._kind, kind);
		EXPECT_STREQ(errors[at]._location->_file, file);
		EXPECT_EQ(errors[at]._location->GetLine(), line);
		EXPECT_EQ(errors[at]._message, message);
	}

	DataType _counted;
	// Looked up after the base fixture is constructed, which Type relies on.
	const DataType* const _int32 = Type("tarvo.Int32");
	const DataType* const _float32 = Type("tarvo.Float32");

	static inline std::vector<LocatedError> errors;
	static inline ErrorInterface* errorMarkers[16] = {};

private:
	decltype(internal::createTextError) _savedCreate;
};

} // namespace tarvo::testing
