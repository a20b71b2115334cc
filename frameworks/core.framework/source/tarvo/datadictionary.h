// The client table of "tarvo.DataDictionaryInterface#1" (tarvo/coreclienttables.h),
// the typed setters of the core and the typed reads with a default.
#pragma once

#include <initializer_list>

#include "tarvo/coreclienttables.h"
#include "tarvo/data.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/errorlocation.h"

namespace tarvo
{

struct InternedId;

namespace internal
{

// Where a read finds a value of another type than it asks for.
inline constexpr SourceLocation WRONG_VALUE_TYPE_LOCATION{"datatypebase", 1379, nullptr};

// The value under the key when its type is one of the accepted ones; a
// missing key or a null dictionary gives the default, a value of another
// type the default and an illegal-state error for the thread.
template <typename T>
T GetTypedOrDefault(const DataDictionaryRecord* dictionary, const InternedId& key, T defaultValue, std::initializer_list<ObjectDeclaration*> accepted)
{
	const DataType* keyType = GetDeclaredType(internedIdDataType);
	if (!dictionary || !keyType)
		return defaultValue;
	Result<Data> found{nullptr, Data()};
	if (dataDictionaryInterfaceTable.GetData(found, dictionary, ConstDataPtr{keyType, &key})._error)
		return defaultValue;
	for (ObjectDeclaration* declaration : accepted)
		if (const void* value = found._value.GetTypedPtr(GetDeclaredType(*declaration)))
			return *static_cast<const T*>(value);
	// The thread keeps the error; the caller asked for a value, not a result.
	static_cast<void>(CreateErrorAtLocation(&WRONG_VALUE_TYPE_LOCATION, ERRORKIND::ILLEGAL_STATE));
	return defaultValue;
}

} // namespace internal

// Typed setters: a copy of the value under the key. Without the value's
// registered type an illegal-argument error, and nothing is stored.
struct DataDictionary
{
	// The value under the key, passed as an InternedId Data; without the
	// registered InternedId type an illegal-argument error, and nothing is stored.
	[[nodiscard]] static ErrorMarker SetValue(DataDictionaryRecord* dictionary, const InternedId& key, const Data& value);

	static ErrorMarker SetUInt32(DataDictionaryRecord* dictionary, const InternedId& key, const UInt32* value);
	[[nodiscard]] static ErrorMarker SetBool(DataDictionaryRecord* dictionary, const InternedId& key, const Bool* value);
	// Stored as "tarvo.Int".
	[[nodiscard]] static ErrorMarker SetInt(DataDictionaryRecord* dictionary, const InternedId& key, const Int* value);

	// Typed reads: the keys go with their own type (InternedId), so that
	// option dictionaries stay fast maps.
	static Bool GetWithDefault(const DataDictionaryRecord* dictionary, const InternedId& key, Bool defaultValue)
	{
		return internal::GetTypedOrDefault(dictionary, key, defaultValue, {&boolDataType});
	}
	static Int32 GetWithDefault(const DataDictionaryRecord* dictionary, const InternedId& key, Int32 defaultValue)
	{
		return internal::GetTypedOrDefault(dictionary, key, defaultValue, {&declaredInt32Type});
	}
	static UInt32 GetWithDefault(const DataDictionaryRecord* dictionary, const InternedId& key, UInt32 defaultValue)
	{
		return internal::GetTypedOrDefault(dictionary, key, defaultValue, {&uint32DataType});
	}
	// Int and Int64 share their representation: a value of either type is read.
	static Int GetWithDefault(const DataDictionaryRecord* dictionary, const InternedId& key, Int defaultValue)
	{
		return internal::GetTypedOrDefault(dictionary, key, defaultValue, {&declaredIntType, &declaredInt64Type});
	}
};

// The same for an object that implements "tarvo.DataDictionaryObjectInterface#1";
// one that does not gives a function-not-implemented error.
[[nodiscard]] ErrorMarker SetBoolOption(void* object, const InternedId& key, const Bool* value);

} // namespace tarvo
