// The JSON text protocol's writer: a dictionary's entries in iteration order
// as JSON members, compact or with line feeds and tabs.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/dictionaries/datadictionarytype.h"
#include "implementation/documents/dataformat_utility.h"
#include "implementation/documents/jsonprotocol.h"
#include "implementation/documents/jsonprotocoltext.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/array.h"
#include "tarvo/basearray.h"
#include "tarvo/baseref.h"
#include "tarvo/data.h"
#include "tarvo/datadictionary.h"
#include "tarvo/datadictionaryiterator.h"
#include "tarvo/errorlocation.h"
#include "tarvo/parametrictype.h"
#include "tarvo/string.h"
#include "tarvo/valuekind.h"

namespace tarvo
{

namespace
{

constexpr Int FLOAT32_INDEX = NUMBER_TYPE_INDEXES[8];
constexpr Int FLOAT64_INDEX = NUMBER_TYPE_INDEXES[9];

// A value's text; null when it cannot be made.
class ValueText
{
public:
	// A failed conversion shows only as a null text, so users test Get() before they use it.
	explicit ValueText(const Data& value) { value.ToString(_text, nullptr); }
	~ValueText()
	{
		if (_text)
			ReleaseStringRef(_text);
	}
	ValueText(const ValueText&) = delete;
	ValueText& operator=(const ValueText&) = delete;

	const String* Get() const { return _text; }

private:
	String* _text = nullptr;
};

// Appends the values recursively to one shared text. Two counters run along: the protocol's _depth
// counts objects only and gives the tabs, while _levels counts objects and arrays and limits the
// nesting. An array therefore adds no indentation of its own.
class Writer
{
public:
	Writer(NetworkProtocolJSONObject& protocol, ProtocolText& text) : _protocol(protocol), _text(text) {}

	ErrorMarker WriteObject(const DataDictionaryRecord* dictionary, const String* key)
	{
		if (const ErrorMarker error = EnterLevel(key))
			return error;
		if (!_text.Append('{'))
			return _text.OutOfMemory();
		// Raised before the members are written, because WriteMembers puts _depth tabs before each
		// name.
		++_protocol._depth;
		// Written for an empty object too. With indentation, {"a":1} becomes a bracket, a line
		// feed, a tab, "a":1, a line feed and the closing bracket.
		if (!NewLine())
			return _text.OutOfMemory();
		// A null dictionary is the empty one.
		if (dictionary)
		{
			DataDictionaryIterator entry;
			DataDictionaryIterator end;
			dataDictionaryInterfaceTable.InitIterator(dictionary, &entry, false);
			dataDictionaryInterfaceTable.InitIterator(dictionary, &end, true);
			// The result is kept until both iterators are destructed; returning from here directly
			// would skip that.
			const ErrorMarker error = WriteMembers(entry, end);
			dataDictionaryIteratorInterfaceTable.Destruct(&entry);
			dataDictionaryIteratorInterfaceTable.Destruct(&end);
			if (error)
				return error;
		}
		// Lowered before the tabs, so that the closing bracket is indented one step less than the
		// members.
		--_protocol._depth;
		--_levels;
		if (_protocol._indent && !(_text.Append('\n') && Tabs()))
			return _text.OutOfMemory();
		return _text.Append('}') ? nullptr : _text.OutOfMemory();
	}

private:
	ErrorMarker EnterLevel(const String* key)
	{
		// Unlike in the reader, _levels starts at 0, because the top object passes through here as
		// well. Both directions thus count it as level 1.
		if (_levels >= MAX_NESTING_DEPTH)
			return NestingTooDeep(key);
		++_levels;
		return nullptr;
	}

	// In compact form this succeeds without adding anything, so it can stand in a chain of
	// appends.
	Bool NewLine() { return !_protocol._indent || _text.Append('\n'); }

	Bool Tabs()
	{
		for (Int i = 0; i < _protocol._depth; ++i)
			if (!_text.Append('\t'))
				return false;
		return true;
	}

	ErrorMarker WriteMembers(DataDictionaryIterator& entry, const DataDictionaryIterator& end)
	{
		// The text's length after the last complete member; -1 while there is none.
		Int separator = -1;
		for (; !dataDictionaryIteratorInterfaceTable.IsEqual(&entry, &end) && dataDictionaryIteratorInterfaceTable.HasValue(&entry);
			 dataDictionaryIteratorInterfaceTable.MoveToNext(&entry))
		{
			const Data* key = nullptr;
			Data* value = nullptr;
			dataDictionaryIteratorInterfaceTable.GetKeyAndValue(&entry, &key, &value);
			// A JSON name is always a string, so a key is written as its text whatever its type.
			const ValueText name(*key);
			if (!name.Get())
				return _text.OutOfMemory();
			if (_protocol._indent && !Tabs())
				return _text.OutOfMemory();
			if (!(_text.Append('"') && _text.AppendEscaped(name.Get()) && _text.Append('"') && _text.Append(':')))
				return _text.OutOfMemory();
			if (const ErrorMarker error = WriteValue(*value, name.Get()))
				return error;
			// Taken before the comma, which is written without knowing whether another member
			// follows. In compact form {"a":1,"b":2 has 12 characters; the last comma makes 13,
			// and the cut after the loop goes back to 12.
			separator = _text.GetCount();
			if (!(_text.Append(',') && NewLine()))
				return _text.OutOfMemory();
		}
		if (separator >= 0)
			_text.Truncate(separator);
		return nullptr;
	}

	ErrorMarker WriteValue(const Data& value, const String* key)
	{
		const DataType* type = value.GetType();
		// A Data without a type is one that was never set.
		if (!type)
			return _text.AppendAscii("null") ? nullptr : _text.OutOfMemory();
		// The kind is tested, not one exact type, so arrays of other element types also go to
		// WriteArray, which decides whether it can take them.
		if (type->Has(VALUEKIND::ARRAY_REF))
			return WriteArray(value, key);
		if (type == GetDataDictionaryRecordType())
			return WriteObject(static_cast<const DataDictionaryRecord*>(value.GetTypedPtr(type)), key);
		if (type == GetBuiltinDataType(BUILTIN_BOOL_INDEX))
			return _text.AppendAscii(*static_cast<const Bool*>(value.GetTypedPtr(type)) ? "true" : "false") ? nullptr : _text.OutOfMemory();
		if (type == GetBuiltinDataType(FLOAT32_INDEX) || type == GetBuiltinDataType(FLOAT64_INDEX))
			return WriteFloat(value);
		const ValueText text(value);
		if (!text.Get())
			return _text.OutOfMemory();
		// Only these two integer types are written bare. Types not handled up to here are quoted
		// and come back from the reader as strings.
		if (type == GetBuiltinDataType(BUILTIN_INT32_INDEX) || type == GetBuiltinDataType(BUILTIN_INT64_INDEX))
			return _text.AppendString(text.Get()) ? nullptr : _text.OutOfMemory();
		return _text.Append('"') && _text.AppendEscaped(text.Get()) && _text.Append('"') ? nullptr : _text.OutOfMemory();
	}

	// Infinities and NaN have no JSON form. The shortest text that converts
	// back to the same number, so that long fixed-point forms of large values
	// never lose it; without "." or an exponent it gets ".0", so that it
	// reads back as a floating-point value.
	ErrorMarker WriteFloat(const Data& value)
	{
		const DataType* type = value.GetType();
		const void* stored = value.GetTypedPtr(type);
		const Bool single = type == GetBuiltinDataType(FLOAT32_INDEX);
		// Widened only for the test below and for the 64-bit form; a 32-bit number is converted
		// from its stored value.
		const Float64 number = single ? Float64(*static_cast<const Float32*>(stored)) : *static_cast<const Float64*>(stored);
		if (!std::isfinite(number))
		{
			const ValueText text(value);
			const ProtocolUtf8 utf8(text.Get());
			return MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "Number @ has no JSON form", {utf8.Get()});
		}
		char digits[48];
		// The 32-bit number needs its own conversion: 0.1 stays "0.1", where its widened value
		// would give 0.10000000149011612. The three characters held back are for ".0" and the
		// closing zero; the shortest form of a 64-bit number takes at most 24.
		const std::to_chars_result written = single ? std::to_chars(digits, digits + sizeof(digits) - 3, *static_cast<const Float32*>(stored))
													: std::to_chars(digits, digits + sizeof(digits) - 3, number);
		char* end = written.ptr;
		// 5 is converted to "5" and becomes "5.0", while 1e+30 has an exponent and stays as it is.
		if (std::find_if(digits, end, [](char c) { return c == '.' || c == 'e'; }) == end)
		{
			*end++ = '.';
			*end++ = '0';
		}
		*end = 0;
		return _text.AppendAscii(digits) ? nullptr : _text.OutOfMemory();
	}

	ErrorMarker WriteArray(const Data& value, const String* key)
	{
		const DataType* arrayType = GetArrayReferenceType(GetBuiltinDataType(BUILTIN_DATA_INDEX));
		const void* held = arrayType ? value.GetTypedPtr(arrayType) : nullptr;
		// Null means that the value cannot be had as an array of Data, the only array form written
		// here.
		if (!held)
			return kernelErrors._sharedIllegalState();
		if (const ErrorMarker error = EnterLevel(key))
			return error;
		// The stored value is a reference, hence the second indirection. A null array is written
		// as [].
		const ArrayInstance* array = *static_cast<const ArrayInstance* const*>(held);
		if (!_text.Append('['))
			return _text.OutOfMemory();
		const Int count = array ? array->_table->GetCount(array) : 0;
		for (Int i = 0; i < count; ++i)
		{
			// Line feeds stand only between elements: with indentation, [1,2] in the top object
			// has a line feed and one tab before the 2, and nothing after the opening or before
			// the closing bracket.
			if (i > 0 && !(_text.Append(',') && NewLine() && (!_protocol._indent || Tabs())))
				return _text.OutOfMemory();
			if (const ErrorMarker error = WriteValue(*static_cast<const Data*>(array->_table->GetElement(array, i)), key))
				return error;
		}
		--_levels;
		return _text.Append(']') ? nullptr : _text.OutOfMemory();
	}

	ErrorMarker NestingTooDeep(const String* key)
	{
		// The holder has to live until the error is made, since the message gets a pointer into
		// its bytes. The key is null only for the top object.
		const ProtocolUtf8 utf8(key);
		return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, NESTING_TOO_DEEP, {utf8.Get()});
	}

	NetworkProtocolJSONObject& _protocol;
	ProtocolText& _text;
	// Objects and arrays open around the value being written.
	Int _levels = 0;
};

} // namespace

ErrorMarker WriteProtocolText(NetworkProtocolJSONObject* protocol, const DataDictionaryRecord* dictionary, String*& out, Bool indent)
{
	if (String* old = out)
	{
		// Cleared before the release, so that out never refers to a String that is already given
		// up.
		out = nullptr;
		ReleaseStringRef(old);
	}
	protocol->_indent = indent;
	// A write that failed can leave _depth raised, since its error returns do not lower it, so
	// each write starts again from 0.
	protocol->_depth = 0;
	ProtocolText text;
	ErrorMarker error = Writer(*protocol, text).WriteObject(dictionary, nullptr);
	// Done after a failed write as well, so that out gets the text written so far. The write's
	// error is then returned before one from making the String.
	const ErrorMarker made = text.MoveTo(out);
	return error ? error : made;
}

} // namespace tarvo
