// Data: one value of any registered type, {type, value box}. Values of 8
// bytes or less sit in the box; larger ones in a block of their own.
#pragma once

#include "tarvo/datatype.h"

namespace tarvo
{

struct SourceLocation;

class Data
{
public:
	constexpr Data() = default;
	Data(Data&& src) noexcept;
	Data& operator=(Data&& src) noexcept
	{
		// Results are mostly empty: moving nothing into nothing stays inline.
		if (!_type && !src._type)
		{
			_box = nullptr;
			return *this;
		}
		return MoveAssign(src);
	}
	// Copies can fail: use Set with the Data type.
	Data(const Data&) = delete;
	Data& operator=(const Data&) = delete;
	~Data() { Reset(); }

	const DataType* GetType() const { return _type; }
	Bool IsEmpty() const { return _type == nullptr; }
	ValueBox* GetBox() { return &_box; }
	const ValueBox* GetBox() const { return &_box; }

	// Destroys the held value; the container is empty afterwards.
	void Reset()
	{
		if (_type)
			DestroyValue();
		_box = nullptr;
	}

	// Holds a copy of source as a value of type (a type with VALUEKIND::DATA
	// means source is a Data). A null type, a failed construction or a failed
	// copy leave the container empty.
	[[nodiscard]] ErrorMarker Set(const DataType* type, const void* source);
	[[nodiscard]] ErrorMarker AssignConverted(const DataType* type, const void* source) { return Set(type, source); }
	// Holds source converted to type (DataType::Convert at the level); a
	// failed conversion leaves the container empty.
	[[nodiscard]] ErrorMarker SetConverted(const DataType* type, const ConstDataPtr& source, Int32 level);

	// The held value as `requested` (the container itself for the Data type),
	// or null when the types are not compatible.
	void* GetTypedPtr(const DataType* requested);
	const void* GetTypedPtr(const DataType* requested) const { return const_cast<Data*>(this)->GetTypedPtr(requested); }

	// The stored type's text of the value; "nulldata" when empty.
	String*& ToString(String*& out, const FormatStatement* const* format) const;

	// Holds a copy of the location as a value of the registered SourceLocation type.
	[[nodiscard]] ErrorMarker SetSourceLocation(const SourceLocation* location);

	// Holds an object reference (taken over) as the value of a reference type
	// of 8 bytes; an object held under that type before is released, any
	// other value destroyed.
	void TakeObject(const DataType* type, void* object, void (*release)(void* object));

private:
	Data& MoveAssign(Data& src);
	void DestroyValue();
	void* GetValueAddress() const { return _type->_operations.BoxGetPointer(_type, &_box); }

	const DataType* _type = nullptr;
	ValueBox _box = nullptr;
};

static_assert(sizeof(Data) == 16);

// Destroys n values from the last to the first; each container is left empty.
void DestructDataRange(Data* first, Int n);

// One member of a tuple, structure or signature; an empty name is unnamed.
struct Member
{
	const DataType* _type;
	Id _name;

	// The type's id text, a blank and the name; "null" when both are empty.
	String*& ToString(String*& out, const FormatStatement* const* format) const;
};

namespace internal
{
// Whether the object implements every interface of the null-terminated list;
// the object model installs its test (until then none is known to).
extern Bool (*implementsAllInterfaces)(const void* object, const void* const* interfaces);
} // namespace internal

} // namespace tarvo
