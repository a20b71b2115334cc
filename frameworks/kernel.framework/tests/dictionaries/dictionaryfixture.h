// The dictionary and iterator client tables filled with the kernel's slots, on
// the built-in types and the String layer, with the shared not-found error
// made as the unit's start makes it; helpers that build keys and values and
// read the class and location of an error.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>

#include "datatypedoubles.h"
#include "datatypes/builtintypesfixture.h"
#include "implementation/dictionaries/datadictionaryrecord.h"
#include "tarvo/baseref.h"
#include "tarvo/id.h"
#include "tarvo/streamconversiontest.h"

namespace tarvo::testing
{

class DictionaryFixture : public BuiltinTypesFixture
{
protected:
	DictionaryFixture() : _savedDictionaries(dataDictionaryInterfaceTable), _savedIterators(dataDictionaryIteratorInterfaceTable)
	{
		FillDataDictionaryTable(dataDictionaryInterfaceTable);
		FillDataDictionaryIteratorTable(dataDictionaryIteratorInterfaceTable);
		EXPECT_TRUE(StartNotFoundError());
	}

	~DictionaryFixture() override
	{
		StopNotFoundError();
		dataDictionaryInterfaceTable = _savedDictionaries;
		dataDictionaryIteratorInterfaceTable = _savedIterators;
	}

public:
	// A new empty dictionary holding one reference.
	static DataDictionaryReference NewDictionary()
	{
		DataDictionaryReference dictionary;
		EXPECT_NE(MakeDataDictionaryWritable(dictionary.GetSlot(), true), nullptr);
		return dictionary;
	}

	template <typename T>
	static Data Value(const char* type, const T& value)
	{
		Data data;
		EXPECT_EQ(data.Set(Type(type), &value), nullptr) << type;
		return data;
	}

	// A stand-in for an interned Id: only its entry address is compared.
	static InternedId Interned(UInt n) { return InternedId{reinterpret_cast<const void*>(n * 16)}; }

	// A new CString of the text (one reference held by the caller).
	static CString* CText(const char* text)
	{
		CString* s = cstringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
		AddReference(s);
		EXPECT_EQ(cstringInterfaceTable.SetChars(s, text, Int(strlen(text))), nullptr);
		return s;
	}

	// A text that lives as long as the test program: an Id keeps the pointer.
	static const char* KeyText(Int n)
	{
		static std::deque<std::string> texts;
		static std::map<Int, const char*> byNumber;
		auto [entry, made] = byNumber.try_emplace(n, nullptr);
		if (made)
			entry->second = texts.emplace_back("key" + std::to_string(n)).c_str();
		return entry->second;
	}

	static Data Int32Value(Int32 value) { return Value("tarvo.Int32", value); }

	static ConstDataPtr Pointer(const Data& data) { return {data.GetType(), DataValue(data)}; }

	static void Put(DataDictionaryRecord* dictionary, const Data& key, const Data& value)
	{
		EXPECT_EQ(dataDictionaryInterfaceTable.SetData(dictionary, key, value), nullptr);
	}

	static void PutInt32(DataDictionaryRecord* dictionary, Int32 key, Int32 value) { Put(dictionary, Int32Value(key), Int32Value(value)); }

	// The stored value under key as a T of the type, or nothing (also for an error).
	template <typename T>
	static std::optional<T> Read(const DataDictionaryRecord* dictionary, const Data& key, const char* type)
	{
		Result<Data> found{nullptr, Data()};
		if (dataDictionaryInterfaceTable.GetData(found, dictionary, Pointer(key))._error)
			return std::nullopt;
		const void* value = found._value.GetTypedPtr(Type(type));
		if (!value)
			return std::nullopt;
		return *static_cast<const T*>(value);
	}

	static std::optional<Int32> ReadInt32(const DataDictionaryRecord* dictionary, Int32 key)
	{
		return Read<Int32>(dictionary, Int32Value(key), "tarvo.Int32");
	}

	static Int Count(const DataDictionaryRecord* dictionary)
	{
		switch (dictionary->_mode)
		{
		case DICTIONARYMODE::FAST:
			return dictionary->_fastData.GetCount();
		case DICTIONARYMODE::GENERAL:
			return dictionary->_data.GetCount();
		default:
			return 0;
		}
	}

	// "file:line" of the error's location, or "" without one.
	static std::string Where(ErrorMarker marker)
	{
		if (!marker || !*marker)
			return "<none>";
		const testkit::RecordingError& record = testkit::RecordingErrorClass::Record(*marker);
		for (Int i = 0; i < record._callCount; ++i)
			if (record._calls[i]._method == ErrorInterface::SET_LOCATION)
			{
				const auto* location = reinterpret_cast<const SourceLocation*>(record._calls[i]._value);
				return std::string(location->_file) + ":" + std::to_string(location->_lineAndFlags & SourceLocation::LINE_MASK);
			}
		return "";
	}

	static Bool IsOfClass(ErrorMarker marker, const testkit::RecordingErrorClass& errorClass)
	{
		return marker && *marker &&
			   testkit::RecordingErrorClass::Record(*marker)._mtable == testkit::RecordingErrorClass::Record(errorClass.GetDefaultError())._mtable;
	}

	// A fast {1: 10}, a general {"one": 1} and an empty dictionary.
	struct EachMode
	{
		EachMode()
		{
			PutInt32(_fast.Get(), 1, 10);
			Put(_general.Get(), Value("tarvo.Id", Id("one")), Int32Value(1));
		}

		DataDictionaryReference _fast = NewDictionary();
		DataDictionaryReference _general = NewDictionary();
		DataDictionaryReference _empty = NewDictionary();
	};

	static std::string Text(const DataDictionaryRecord* dictionary, const FormatStatement* statement = nullptr)
	{
		String* out = nullptr;
		return Take(dataDictionaryInterfaceTable.ToString(out, dictionary, statement));
	}

protected:
	testkit::RecordingErrorClass _illegalState{illegalStateErrorClass};
	testkit::RecordingErrorClass _notImplemented{functionNotImplementedErrorClass};

private:
	DataDictionaryInterfaceTable _savedDictionaries;
	DataDictionaryIteratorInterfaceTable _savedIterators;
};

} // namespace tarvo::testing
