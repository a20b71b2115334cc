/*
 * Connects the String value type with six numeric types in both directions and hands the
 * conversion functions to the data types. Towards text, a new String is made and put in place of
 * the destination's old reference; towards a number, StoreNumber calls a reading function of
 * String and stores its result. The functions see their operands as untyped pointers, so the
 * template argument must match the data type they are registered for. RegisterStringConversions
 * holds the table that keeps these pairs together.
 */
#include "implementation/strings/stringconversion_impl/stringconversions.h"

#include "tarvo/baseref.h"
#include "tarvo/corebindings.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/errorlocation.h"
#include "tarvo/numbertexts.h"
#include "tarvo/parametrictype.h"

namespace tarvo
{

// Resolved on first use through the kernel's registration; until then unbound.
constinit ObjectDeclaration float32DataType{};
constinit ObjectDeclaration float64DataType{};
constinit ObjectDeclaration int32DataType{};
constinit ObjectDeclaration int64DataType{};
constinit ObjectDeclaration uint64DataType{};

namespace
{

// The destination's String reference takes the text; null when it cannot be made.
String*& DestinationString(const DataPtr& destination)
{
	return *static_cast<String**>(destination._value);
}

template <typename T>
const T& SourceValue(const ConstDataPtr& source)
{
	return *static_cast<const T*>(source._value);
}

// The destination is written on every path: with the number read, or with zero when reading fails,
// so it never keeps an old value. A null source text goes on to the reading function as long as
// the default String exists.
template <typename T>
ErrorMarker StoreNumber(const DataPtr& destination, const ConstDataPtr& source, Result<T> (*read)(const String*, Int))
{
	const String* text = *static_cast<const String* const*>(source._value);
	if (!text && !GetDefaultString())
	{
		*static_cast<T*>(destination._value) = T(0);
		return PrivateGetNullReturnError(0);
	}
	const Result<T> result = read(text, 0);
	*static_cast<T*>(destination._value) = result._error ? T(0) : result._value;
	return result._error;
}

// Starts from a null reference, so MakeStringWritable has no existing text to keep; the caller
// tests the result for null.
String* NewEmptyString()
{
	String* made = nullptr;
	return MakeStringWritable(&made, true);
}

// Widens to Int, which keeps the sign, so one formatter serves both widths: an Int32 of -5 becomes
// the Int -5. When no String can be made, the marker is still null and the destination becomes
// null.
template <typename T>
ErrorMarker SignedText(const DataPtr& destination, const ConstDataPtr& source)
{
	String* made = NewEmptyString();
	if (made)
		Int64ToDecimalString(made, Int(SourceValue<T>(source)));
	String*& out = DestinationString(destination);
	if (out)
		ReleaseStringRef(out);
	// The old reference has been given up by now, and the new String is stored even when it is
	// null, so no released pointer stays behind.
	out = made;
	return nullptr;
}

// Kept apart from SignedText because the upper half of the unsigned range does not fit Int:
// 18446744073709551615 would turn into -1 there.
template <typename T>
ErrorMarker UnsignedText(const DataPtr& destination, const ConstDataPtr& source)
{
	String* made = NewEmptyString();
	if (made)
		UInt64ToDecimalString(made, UInt(SourceValue<T>(source)));
	String*& out = DestinationString(destination);
	if (out)
		ReleaseStringRef(out);
	out = made;
	return nullptr;
}

ErrorMarker Float32Text(const DataPtr& destination, const ConstDataPtr& source)
{
	FormatFloat32(DestinationString(destination), -2, -3, false, ' ', SourceValue<Float32>(source));
	return nullptr;
}

ErrorMarker Float64Text(const DataPtr& destination, const ConstDataPtr& source)
{
	FormatFloat64(DestinationString(destination), -2, -3, false, ' ', SourceValue<Float64>(source));
	return nullptr;
}

using ConversionFunction = ErrorMarker (*)(const DataPtr& destination, const ConstDataPtr& source);

struct NumberConversions
{
	// A reference, so GetDeclaredType works on the shared declaration itself and not on a copy.
	ObjectDeclaration& type;
	ConversionFunction toText;
	ConversionFunction fromText;
};

} // namespace

ErrorMarker RegisterStringConversions()
{
	const DataType* valueType = GetStringValueType();
	if (!valueType)
		return PrivateGetNullReturnError(0);
	const NumberConversions conversions[] = {
		{float32DataType, &Float32Text, [](const DataPtr& d, const ConstDataPtr& s) { return StoreNumber<Float32>(d, s, &String::ToFloat32); }},
		{float64DataType, &Float64Text, [](const DataPtr& d, const ConstDataPtr& s) { return StoreNumber<Float64>(d, s, &String::ToFloat64); }},
		{int32DataType, &SignedText<Int32>, [](const DataPtr& d, const ConstDataPtr& s) { return StoreNumber<Int32>(d, s, &String::ToInt32); }},
		{int64DataType, &SignedText<Int>, [](const DataPtr& d, const ConstDataPtr& s) { return StoreNumber<Int>(d, s, &String::ToInt64); }},
		{uint32DataType, &UnsignedText<UInt32>, [](const DataPtr& d, const ConstDataPtr& s) { return StoreNumber<UInt32>(d, s, &String::ToUInt32); }},
		{uint64DataType, &UnsignedText<UInt>, [](const DataPtr& d, const ConstDataPtr& s) { return StoreNumber<UInt>(d, s, &String::ToUInt64); }},
	};
	auto* target = const_cast<DataType*>(valueType);
	// Stops at the first failure without taking back earlier registrations: if Int32 fails,
	// Float32 and Float64 stay registered.
	for (const NumberConversions& c : conversions)
	{
		auto* numeric = const_cast<DataType*>(GetDeclaredType(c.type));
		if (!numeric)
			return PrivateGetNullReturnError(0);
		if (ErrorMarker error = target->AddConversion(numeric, 2, ConversionDelegate::Make(c.toText)))
			return error;
		if (ErrorMarker error = numeric->AddConversion(valueType, 0, ConversionDelegate::Make(c.fromText)))
			return error;
	}
	return nullptr;
}

} // namespace tarvo
