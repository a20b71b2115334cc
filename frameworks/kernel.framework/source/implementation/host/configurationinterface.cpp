/*
 * Adapts the slots of the configuration interface, which take String keys, to the database
 * operations, which take C texts. Query slots convert the key into a fixed buffer on the stack and
 * report a failed conversion like a missing key. The help and set slots convert it into an
 * allocated array through WithKey and return the conversion's error instead.
 * FillConfigurationTable publishes these functions, which are otherwise private to the unit.
 */
#include "implementation/host/configurationinterface.h"

#include "implementation/host/configurationslots.h"
#include "implementation/host/configvariables.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/streamconversion.h"
#include "tarvo/string.h"

namespace tarvo
{

namespace
{

// The query slots read keys of at most 1023 bytes.
constexpr Int QUERY_KEY_SIZE = 1024;

// A String's whole text as UTF-8, NUL-terminated, or the error of its conversion.
class Utf8Text
{
public:
	// Owns the encoded array until destruction. Copying is deleted because two objects would free
	// the same array.
	explicit Utf8Text(const String* text) : _result(stringInterfaceTable.EncodeUtf8ToArray(text)) {}
	~Utf8Text() { FreeByteArray(_result._array); }
	Utf8Text(const Utf8Text&) = delete;
	Utf8Text& operator=(const Utf8Text&) = delete;

	ErrorMarker GetError() const { return _result._error; }
	// Call only after GetError has returned no error: the array is dereferenced without a check.
	const char* Get() const { return _result._array->_data; }

private:
	ByteArrayResult _result;
};

// The key of a query slot in the caller's buffer; false when it does not convert.
Bool QueryKey(const String* key, char (&buffer)[QUERY_KEY_SIZE])
{
	return !stringInterfaceTable.EncodeToBuffer(key, CharBuffer{buffer, QUERY_KEY_SIZE}, GetUtf8Encoder())._error;
}

// The outputs of a query whose key does not convert: as for a missing key.
template <typename T>
void ClearValue(T& value)
{
	value = T{};
}

// Overload resolution prefers this function to the template for a String pointer. The template
// would just overwrite the pointer and lose the reference the caller's variable holds.
void ClearValue(String*& value)
{
	if (value)
		ReleaseStringRef(value);
	value = nullptr;
}

// A query slot: the database's query on the converted key.
template <typename T>
Bool Query(const String* key, T* value, Int32* source, Int32* state, Bool (*query)(const char*, T&, Int32&, Int32&))
{
	// The converted key lives on this stack frame, so it is valid only until the query returns.
	char text[QUERY_KEY_SIZE];
	if (!QueryKey(key, text))
	{
		// Gives the same outputs as BeginQuery does when it finds no entry, so a caller cannot
		// tell the two cases apart.
		ClearValue(*value);
		*source = 0;
		*state = 0;
		return false;
	}
	return query(text, *value, *source, *state);
}

Bool QueryBool(const String* key, Bool* value, Int32* source, Int32* state)
{
	return Query(key, value, source, state, &QueryConfigBool);
}

Bool QueryInt(const String* key, Int* value, Int32* source, Int32* state)
{
	return Query(key, value, source, state, &QueryConfigInt);
}

Bool QueryFloat(const String* key, Float64* value, Int32* source, Int32* state)
{
	return Query(key, value, source, state, &QueryConfigFloat);
}

Bool QueryString(const String* key, String** value, Int32* source, Int32* state)
{
	return Query(key, value, source, state, &QueryConfigString);
}

// A declaring slot: the operation on the converted key, or the conversion's error.
template <typename F>
ErrorMarker WithKey(const String* key, F&& operation)
{
	// The text is freed when this function returns; the operation may use its pointer during the
	// call only. If the conversion fails, the operation does not run.
	const Utf8Text text(key);
	if (ErrorMarker error = text.GetError())
		return error;
	return operation(text.Get());
}

// The operation behind this slot returns nothing, so a null error only says that the key was
// converted. The same holds for the Int, Float and String forms below.
ErrorMarker AddHelpForBool(const String* key, Bool defaultValue, Int32 category, const Char* help)
{
	return WithKey(key, [&](const char* k) {
		AddConfigHelpForBool(k, defaultValue, category, help);
		return ErrorMarker(nullptr);
	});
}

ErrorMarker AddHelpForInt(const String* key, Int defaultValue, Int minimum, Int maximum, Int32 category, const Char* help)
{
	return WithKey(key, [&](const char* k) {
		AddConfigHelpForInt(k, defaultValue, minimum, maximum, category, help);
		return ErrorMarker(nullptr);
	});
}

ErrorMarker AddHelpForFloat(const String* key, Float64 defaultValue, Float64 minimum, Float64 maximum, Int32 category, const Char* help)
{
	return WithKey(key, [&](const char* k) {
		AddConfigHelpForFloat(k, defaultValue, minimum, maximum, category, help);
		return ErrorMarker(nullptr);
	});
}

ErrorMarker AddHelpForString(const String* key, const String* defaultValue, Int32 category, const Char* help)
{
	return WithKey(key, [&](const char* k) {
		AddConfigHelpForString(k, defaultValue, category, help);
		return ErrorMarker(nullptr);
	});
}

ErrorMarker AddHelp(const String* key, const String* choice, Bool isDefault, Bool ignoreCase, Int32 category, const Char* help)
{
	// Converted before the key and kept in this frame, so that it outlives the operation inside
	// WithKey. Both conversions must succeed before any help is recorded.
	const Utf8Text choiceText(choice);
	if (ErrorMarker error = choiceText.GetError())
		return error;
	return WithKey(key, [&](const char* k) { return AddConfigHelpChoice(k, choiceText.Get(), isDefault, ignoreCase, category, help); });
}

// The type must name what T really is, since the value is handed on by address together with this
// tag. For strings T is itself a pointer, so the address passed is that of the pointer and not of
// the String. It refers to the calling slot's parameter and ends with that call.
template <typename T>
ErrorMarker Set(const String* key, CONFIGTYPE type, const T& value)
{
	return WithKey(key, [&](const char* k) { return SetConfigurationVariable(k, type, &value); });
}

ErrorMarker SetBool(const String* key, Bool value)
{
	return Set(key, CONFIGTYPE::BOOL, value);
}

ErrorMarker SetInt(const String* key, Int value)
{
	return Set(key, CONFIGTYPE::INT, value);
}

ErrorMarker SetFloat(const String* key, Float64 value)
{
	return Set(key, CONFIGTYPE::FLOAT, value);
}

ErrorMarker SetString(const String* key, const String* value)
{
	return Set(key, CONFIGTYPE::STRING, value);
}

} // namespace

// Each assignment also checks the function's signature against its slot. A new slot needs a line
// here and a new SLOT_COUNT in configurationimpl.cpp, whose static_assert compares it with the
// table's size.
void FillConfigurationTable(ConfigurationInterfaceTable& table)
{
	table.QueryBool = &QueryBool;
	table.QueryInt = &QueryInt;
	table.QueryFloat = &QueryFloat;
	table.QueryString = &QueryString;
	table.AddHelpForBool = &AddHelpForBool;
	table.AddHelpForInt = &AddHelpForInt;
	table.AddHelpForFloat = &AddHelpForFloat;
	table.AddHelpForString = &AddHelpForString;
	table.AddHelp = &AddHelp;
	table.SetBool = &SetBool;
	table.SetInt = &SetInt;
	table.SetFloat = &SetFloat;
	table.SetString = &SetString;
}

} // namespace tarvo
