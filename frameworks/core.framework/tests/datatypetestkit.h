// Test types and doubles for the data-type tests: records whose operations
// come from a C++ type, a 24-byte counted value, and recorders for the
// errors and texts the helpers make.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "debugoutputfixture.h"
#include "tarvo/countedblock.h"
#include "tarvo/datatype.h"
#include "tarvo/system.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "tarvo/testkit/testsystemmethodtable.h"
#include "tarvo/texterrors.h"
#include "tarvo/textresult.h"

namespace tarvo::datatypetest
{

// The error a test's copy returns.
inline ErrorInterface* const copyFailure = nullptr;

// A 24-byte value that holds a counted block; equal by _value.
struct Counted24
{
	void* _block = nullptr;
	Int _value = 0;
	Int _spare = 0;

	// The value whose copy fails (-1: none).
	static inline Int failingValue = -1;

	Counted24() = default;
	explicit Counted24(Int value) : _block(systemMethodTable.Alloc(8, nullptr)), _value(value) { AddReference(_block); }
	Counted24(const Counted24& src) : _block(src._block), _value(src._value)
	{
		if (_block)
			AddReference(_block);
	}
	Counted24(Counted24&& src) noexcept : _block(std::exchange(src._block, nullptr)), _value(std::exchange(src._value, 0)) {}
	Counted24& operator=(Counted24&& src) noexcept
	{
		if (this != &src)
		{
			Release();
			_block = std::exchange(src._block, nullptr);
			_value = std::exchange(src._value, 0);
		}
		return *this;
	}
	Counted24& operator=(const Counted24& src)
	{
		Counted24 copy(src);
		return *this = std::move(copy);
	}
	~Counted24() { Release(); }

	void Release()
	{
		if (_block && DropReference(_block))
			systemMethodTable.Free(_block);
		_block = nullptr;
	}

	static ErrorMarker Copy(Counted24& dst, const Counted24& src)
	{
		if (src._value == failingValue)
			return &copyFailure;
		dst = src;
		return nullptr;
	}
	friend bool operator==(const Counted24& a, const Counted24& b) { return a._value == b._value; }
	UInt Hash() const { return UInt(_value) * 7; }
};

static_assert(sizeof(Counted24) == 24);

template <typename T>
ErrorMarker CopyValue(T& dst, const T& src)
{
	if constexpr (requires { T::Copy(dst, src); })
		return T::Copy(dst, src);
	else
	{
		dst = src;
		return nullptr;
	}
}

template <typename T>
UInt HashValue(const T& value)
{
	if constexpr (requires { value.Hash(); })
		return value.Hash();
	else
		return UInt(value);
}

// The element operations of T; the box operations stay empty for the defaults.
template <typename T>
DataTypeOperations TypedOperations()
{
	DataTypeOperations ops{};
	ops.Construct = [](const DataType*, void* values, Int count) {
		for (Int i = 0; i < count; ++i)
			new (static_cast<T*>(values) + i) T();
	};
	ops.Destruct = [](const DataType*, void* values, Int count) {
		for (Int i = count - 1; i >= 0; --i)
			static_cast<T*>(values)[i].~T();
	};
	ops.MoveConstruct = [](const DataType*, void* dst, void* src, Int count) {
		for (Int i = 0; i < count; ++i)
			new (static_cast<T*>(dst) + i) T(std::move(static_cast<T*>(src)[i]));
	};
	ops.MoveFrom = [](const DataType*, void* dst, void* src, Int count) {
		T* d = static_cast<T*>(dst);
		T* s = static_cast<T*>(src);
		if (d == s)
			return;
		if (d < s)
			for (Int i = 0; i < count; ++i)
				d[i] = std::move(s[i]);
		else
			for (Int i = count - 1; i >= 0; --i)
				d[i] = std::move(s[i]);
	};
	ops.CopyFrom = [](const DataType*, void* dst, const void* src, Int count) -> ErrorMarker {
		for (Int i = 0; i < count; ++i)
			if (static_cast<const void*>(static_cast<T*>(dst) + i) != static_cast<const void*>(static_cast<const T*>(src) + i))
				if (ErrorMarker error = CopyValue(static_cast<T*>(dst)[i], static_cast<const T*>(src)[i]))
					return error;
		return nullptr;
	};
	if constexpr (std::equality_comparable<T>)
	{
		ops.IsEqual = [](const DataType*, const void* a, const void* b, Int32) -> Bool {
			return *static_cast<const T*>(a) == *static_cast<const T*>(b);
		};
		ops.GetHashCode = [](const DataType*, const void* value) -> UInt { return HashValue(*static_cast<const T*>(value)); };
	}
	return ops;
}

// A record of T's size with T's operations and the core's defaults.
template <typename T>
void MakeTypedRecord(DataType& type, const char* id, UInt flags = 0)
{
	type._id = Id(id);
	type._size = Int(sizeof(T));
	type._alignment = Int(alignof(T));
	type._flags = flags;
	type._operations = TypedOperations<T>();
	type.InstallDefaultOperations();
}

// A record with no operation of its own.
inline void MakeBareRecord(DataType& type, const char* id, Int size, UInt flags = 0)
{
	type._id = Id(id);
	type._size = size;
	type._alignment = 8;
	type._flags = flags;
	type.InstallDefaultOperations();
}

struct RecordedError
{
	TEXTERROR _kind;
	const SourceLocation* _location;
	std::string _message;
	bool _hasMessage;
};

// Records the errors and texts the helpers make; each error gets a marker of
// its own (the index in the list).
class TextRecorder
{
public:
	TextRecorder() : _savedError(internal::createTextError), _savedText(internal::makeTextString)
	{
		_current = this;
		internal::createTextError = [](TEXTERROR kind, const SourceLocation* location, const char* message) -> ErrorMarker {
			_current->_errors.push_back({kind, location, message ? message : "", message != nullptr});
			return &_current->_markers[(_current->_errors.size() - 1) % MARKERS];
		};
		internal::makeTextString = [](const char* text) -> String* {
			_current->_texts.emplace_back(text);
			return nullptr;
		};
	}
	~TextRecorder()
	{
		internal::createTextError = _savedError;
		internal::makeTextString = _savedText;
		_current = nullptr;
	}

	const RecordedError& LastError() const { return _errors.back(); }

	static constexpr size_t MARKERS = 64;
	std::vector<RecordedError> _errors;
	std::vector<std::string> _texts;
	ErrorInterface* _markers[MARKERS] = {};

private:
	static inline TextRecorder* _current = nullptr;
	decltype(internal::createTextError) _savedError;
	decltype(internal::makeTextString) _savedText;
};

// Counting allocator, captured-output-ready debug state and the recorders;
// every block must be freed by the end of each test.
class DataTypeFixture : public testing::DebugOutputFixture
{
protected:
	void TearDown() override { EXPECT_EQ(_system.GetLiveBlockCount(), 0); }

	testkit::TestSystemMethodTable _system;
	TextRecorder _recorder;
};

} // namespace tarvo::datatypetest
