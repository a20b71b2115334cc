// Reading the Unicode sample: an odd length, a short read and an empty file
// are errors; the caller's cases fail with them.
#include "implementation/encodings/unicodesample.h"

#include "implementation/encodings/codecstaging.h"
#include "implementation/kernelmodule.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/entity.h"
#include "tarvo/textresult.h"
#include "tarvo/url.h"
#include "tarvo/urlref.h"

// Builds the sample's URL, opens a stream on it, reads it whole into 16-bit units and appends the
// usable ones to the caller's array. The first step that fails ends the run and its error is
// returned. The units pass through a local array, so the caller's array is untouched until the
// read has succeeded.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo::codec
{

namespace
{

ErrorMarker MakeSampleUrl(Url& url)
{
	UrlObject* made = urlInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	if (!made)
		return OutOfMemory();
	// A new record holds no reference yet: the Url takes the first.
	url = Url(made);
	String* path = nullptr;
	SetStringFromText(path, UNICODE_SAMPLE_PATH);
	if (!path)
		return OutOfMemory();
	ErrorMarker error = urlInterfaceTable.SetScheme(url.Get(), URLSCHEME_PERFORCE);
	if (!error)
		error = urlInterfaceTable.SetPath(url.Get(), path);
	// Reached whether or not the setters failed, so the path's reference is given up on both
	// outcomes.
	ReleaseStringRef(path);
	return error;
}

ErrorMarker ReadUnits(InputStreamInterface* stream, BaseArray<UInt16>& units)
{
	const Result<Int> length = stream->GetStreamLength();
	if (length._error)
		return length._error;
	// A length of 7 would give room for 3 units, 6 bytes, while the read below asks for all 7.
	if (length._value % 2 != 0)
	{
		char message[128];
		FormatToBuffer(message, Int(sizeof(message)), "Array size %lld not matching number of elements %lld to read.",
			static_cast<long long>(length._value), static_cast<long long>(length._value / 2));
		return xstring::CreateMessageError(illegalStateErrorClass, TARVO_SOURCE_LOCATION, message);
	}
	if (!units.Resize(length._value / 2))
		return OutOfMemory();
	return length._value > 0 ? stream->ReadExactly(units.GetFirst(), length._value) : nullptr;
}

} // namespace

ErrorMarker AppendUnicodeSample(BaseArray<UInt32>& codePoints)
{
	Url url;
	if (ErrorMarker error = MakeSampleUrl(url))
		return error;
	const Result<InputStreamInterface*> opened = url.OpenInputStream(OPENSTREAMFLAGS::NONE);
	if (opened._error)
		return opened._error;
	BaseArray<UInt16> units;
	ErrorMarker error = ReadUnits(opened._value, units);
	// Released before the error is looked at, so a failed read does not leak the stream.
	ReleaseObjectRef(opened._value);
	if (error)
		return error;
	if (units.GetCount() == 0)
	{
		char message[160];
		FormatToBuffer(message, Int(sizeof(message)), "Empty Asset File: %s", UNICODE_SAMPLE_PATH);
		return xstring::CreateMessageError(illegalArgumentErrorClass, TARVO_SOURCE_LOCATION, message);
	}
	// Units are judged singly: a pair such as D801 DC37 loses both halves, so nothing above U+FFFF
	// is appended. If an append fails, the earlier ones stay.
	for (UInt16 unit : units)
		if (!IsSurrogate(unit) && !codePoints.Append(UInt32(unit)))
			return OutOfMemory();
	return nullptr;
}

} // namespace tarvo::codec
