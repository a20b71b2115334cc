// The object model started for the dictionary-object classes: objects made
// by class id, their DataDictionaryObjectInterface and Object methods, and
// Int32 keys and values.
#pragma once

#include <string>

#include "implementation/dictionaries/datadictionaryobject_impl.h"
#include "implementation/objectmodel/classimpl.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/errorbase.h"

namespace tarvo::dictionaryobjecttest
{

using Methods = DataDictionaryObjectMethods;

// Starts the object model through its base fixture and wraps calls on dictionary objects in static
// helpers, so that a test reads as plain stores and lookups. New finds a class by its id and makes
// an object; the other object helpers go through its interface method slots, not through the
// record behind it. Keys and values travel as Data built by Int32Data and Int64Data. RecordText
// formats a bare record without an object, to give tests an expected text, and LineOf and FileOf
// take an error's location apart.
class DictionaryObjectFixture : public initializationtest::ObjectModelFixture
{
public:
	static ClassDefinition* Definition(const char* classId)
	{
		return static_cast<ClassDefinition*>(FindDefinition(Int32(EntityBase::KIND::OBJECT), Id(classId)));
	}

	// A new object of the class (one reference), or null.
	static void* New(const char* classId)
	{
		// An unknown id, a definition without a class and a failed creation all end as null, so
		// callers assert on the result before using it. They give the one reference back with
		// ReleaseObjectRef.
		ClassDefinition* definition = Definition(classId);
		if (!definition || !definition->_class)
			return nullptr;
		const Result<void*> made = NewObjectOf(definition->_class);
		return made._error ? nullptr : made._value;
	}

	static Data Int32Data(Int32 value)
	{
		Data data;
		EXPECT_EQ(data.Set(GetDeclaredType(declaredInt32Type), &value), nullptr);
		return data;
	}

	// Gives a key of a different type from Int32Data, even for the same number, which is what
	// moves a fast Int32 dictionary to general mode.
	static Data Int64Data(Int value)
	{
		Data data;
		EXPECT_EQ(data.Set(GetDeclaredType(declaredInt64Type), &value), nullptr);
		return data;
	}

	static ErrorMarker Set(void* object, const Data& key, Data&& value)
	{
		// The named parameter is an lvalue here, so the cast is needed to pass it on as an rvalue
		// and let the callee take the value over.
		return CallObjectFunction<Methods::SetDataMethod, ErrorMarker>(object, dataDictionaryObjectInterfaceDeclaration, Methods::SET_DATA,
			ErrorMarker(nullptr), key, static_cast<Data&&>(value));
	}

	static ErrorMarker Set(void* object, Int32 key, Int32 value)
	{
		return Set(object, Int32Data(key), Int32Data(value));
	}

	static Result<Data> Get(void* object, const Data& key)
	{
		Result<Data> out{};
		// The key goes in as its type and a pointer into the caller's Data, so that Data has to
		// live until the call returns.
		CallObjectMethod<Methods::GetDataMethod>(object, dataDictionaryObjectInterfaceDeclaration, Methods::GET_DATA, out,
			ConstDataPtr{key.GetType(), key.GetTypedPtr(key.GetType())});
		return out;
	}

	// The Int32 value under the key; -1 for an error or another type.
	static Int32 GetInt32(void* object, Int32 key)
	{
		const Result<Data> got = Get(object, Int32Data(key));
		const DataType* type = GetDeclaredType(declaredInt32Type);
		// The type is checked before the cast. A stored -1 would look like a missing key, so tests
		// that use this helper store other values.
		if (got._error || got._value.GetType() != type)
			return -1;
		return *static_cast<const Int32*>(got._value.GetTypedPtr(type));
	}

	static ErrorMarker Erase(void* object, Int32 key)
	{
		// The local keeps the key alive while the call reads it through the pointer.
		const Data keyData = Int32Data(key);
		return CallObjectFunction<Methods::EraseDataMethod, ErrorMarker>(object, dataDictionaryObjectInterfaceDeclaration, Methods::ERASE_DATA,
			ErrorMarker(nullptr), ConstDataPtr{keyData.GetType(), keyData.GetTypedPtr(keyData.GetType())});
	}

	// A reference object's writable variable.
	static ErrorMarker Init(void* object, DataDictionaryRecord** variable)
	{
		// Uses the reference object's own interface, not the dictionary interface of the helpers
		// around it.
		return CallObjectFunction<DataDictionaryReferenceObjectMethods::InitMethod, ErrorMarker>(object,
			dataDictionaryReferenceObjectInterfaceDeclaration, DataDictionaryReferenceObjectMethods::INIT, ErrorMarker(nullptr), variable);
	}

	static void Reset(void* object) { CallObjectMethod<Methods::ResetMethod>(object, dataDictionaryObjectInterfaceDeclaration, Methods::RESET); }

	static Bool IsEmpty(void* object)
	{
		return CallObjectFunction<Methods::IsEmptyMethod, Bool>(object, dataDictionaryObjectInterfaceDeclaration, Methods::IS_EMPTY, false);
	}

	static Bool IsEqual(void* object, const void* other)
	{
		return CallObjectFunction<ObjectMethods::IsEqualMethod, Bool>(object, objectDeclaration, ObjectMethods::IS_EQUAL, false, other);
	}

	static UInt HashCode(void* object)
	{
		return CallObjectFunction<ObjectMethods::GetHashCodeMethod, UInt>(object, objectDeclaration, ObjectMethods::GET_HASH_CODE, UInt(0));
	}

	// The object's text; the null String reads as "".
	static std::string Text(void* object)
	{
		String* text = nullptr;
		CallObjectMethod<ObjectMethods::ToStringMethod>(object, objectDeclaration, ObjectMethods::TO_STRING, text,
			static_cast<const FormatStatement* const*>(nullptr));
		return text ? TakeUtf8(text) : std::string();
	}

	static std::string RecordText(const DataDictionaryRecord& record)
	{
		String* text = nullptr;
		DictionaryToString(text, &record, nullptr);
		return text ? TakeUtf8(text) : std::string();
	}

	static Int LineOf(ErrorMarker error)
	{
		// Yields -1 without an error or without a location; FileOf gives "" in the same cases.
		return error && *error && (*error)->GetLocation() ? (*error)->GetLocation()->GetLine() : -1;
	}

	static std::string FileOf(ErrorMarker error)
	{
		return error && *error && (*error)->GetLocation() ? (*error)->GetLocation()->_file : "";
	}
};

} // namespace tarvo::dictionaryobjecttest
