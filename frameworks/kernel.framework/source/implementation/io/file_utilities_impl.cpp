// "tarvo.FileUtilities#1" ("FileUtilitiesImpl"): whole files read into bytes
// and compared. The two text operations need the UTF text conversions
// "utftext.dec" and "utftext.enc", which no unit registers yet: until then
// they fail with a null-pointer error, before anything is read or written.
#include <cstdio>
#include <cstring>

#include "implementation/datatypes/interfacetype.h"
#include "implementation/io/urlsupport.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "implementation/usedentities.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/interfacevalues.h"
#include "tarvo/urlstreamsource.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// Reads of unknown length grow the array by this much.
constexpr Int READ_STEP = 10240;
constexpr Int COMPARE_BLOCK = 1000;

Result<InputStreamInterface*> StreamOf(const UrlStreamSource& source)
{
	const Result<InputStreamInterface*> stream = source.GetInputStream();
	if (!stream._error && !stream._value)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR), nullptr};
	return stream;
}

ErrorMarker OutOfMemory()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

} // namespace

namespace FileUtilitiesImpl
{

ErrorMarker ReadFileToMemory(const UrlStreamSource& source, ByteArray& array)
{
	const Result<InputStreamInterface*> stream = StreamOf(source);
	if (stream._error)
		return stream._error;
	const Result<Int> length = stream._value->GetStreamLength();
	if (!length._error)
	{
		if (!array.Resize(length._value, RESIZEFLAGS::NO_RESERVE | RESIZEFLAGS::FIT_TO_SIZE))
			return OutOfMemory();
		return length._value > 0 ? stream._value->ReadExactly(array.GetFirst(), length._value) : nullptr;
	}
	if (!FindInterfaceBlock(*length._error, unknownFileSizeErrorInterfaceDeclaration))
		return length._error;
	// The array ends where the stream did.
	Int total = 0;
	for (;;)
	{
		if (!array.Resize(array.GetCount() + READ_STEP, RESIZEFLAGS::NO_RESERVE))
			return OutOfMemory();
		const Int wanted = array.GetCount() - total;
		const Result<Int> read = stream._value->ReadUntilFull(array.GetFirst() + total, wanted);
		total += read._value;
		if (read._error)
			return read._error;
		if (read._value < wanted)
			return array.Resize(total, RESIZEFLAGS::NO_RESERVE | RESIZEFLAGS::FIT_TO_SIZE) ? nullptr : OutOfMemory();
	}
}

ErrorMarker ReadFileToString(const UrlStreamSource& source, Utf32Array&, Int32)
{
	const Result<InputStreamInterface*> stream = StreamOf(source);
	if (stream._error)
		return stream._error;
	// No "utftext.dec" to decode with.
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR);
}

// The file is left as it is: without "utftext.enc" nothing could be written.
ErrorMarker WriteStringToFile(const UrlObject*, const Utf32Array&, Int32, Bool)
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR);
}

ErrorMarker CompareFiles(const UrlStreamSource& first, const UrlStreamSource& second)
{
	const Result<InputStreamInterface*> one = StreamOf(first);
	if (one._error)
		return one._error;
	const Result<InputStreamInterface*> other = StreamOf(second);
	if (other._error)
		return other._error;
	char blocks[2][COMPARE_BLOCK] = {};
	for (;;)
	{
		const Result<Int> count = one._value->ReadUntilFull(blocks[0], COMPARE_BLOCK);
		if (count._error)
			return count._error;
		// One byte more tells whether the second goes on where the first ended.
		const Result<Int> otherCount = other._value->ReadUntilFull(blocks[1], count._value > 0 ? count._value : 1);
		if (otherCount._error)
			return otherCount._error;
		if (count._value != otherCount._value)
		{
			char text[96];
			snprintf(text, sizeof(text), "size mismatch %lld <> %lld", static_cast<long long>(one._value->GetPosition()._value),
				static_cast<long long>(other._value->GetPosition()._value));
			String* message = TextBuilder().Add(text).Take();
			const ErrorMarker error = UnknownError(TARVO_SOURCE_LOCATION, message);
			if (message)
				ReleaseStringRef(message);
			return error;
		}
		if (count._value == 0)
			return nullptr;
		if (memcmp(blocks[0], blocks[1], size_t(count._value)) != 0)
			return UnknownError(TARVO_SOURCE_LOCATION, GetStringLiteral("different content"));
	}
}

} // namespace FileUtilitiesImpl

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.FileUtilities#1";
constexpr Int SLOT_COUNT = 4;

constinit ServiceEntityReferences serviceReferences{};

StaticImplementation<MethodSlot[SLOT_COUNT], SLOT_COUNT> fileUtilitiesImplementation{
	{reinterpret_cast<MethodSlot>(&FileUtilitiesImpl::ReadFileToMemory), reinterpret_cast<MethodSlot>(&FileUtilitiesImpl::ReadFileToString),
		reinterpret_cast<MethodSlot>(&FileUtilitiesImpl::WriteStringToFile), reinterpret_cast<MethodSlot>(&FileUtilitiesImpl::CompareFiles)},
	{}};

constinit DataType fileUtilitiesType{};

const bool registered = [] {
	ReferenceServiceEntities(serviceReferences, INTERFACE_ID, "tarvo/file_utilities", &PRIVATE_TARVO_UNIT);
	DefineStaticImplementation(fileUtilitiesImplementation,
		{INTERFACE_ID, "tarvo.FileUtilities", "FileUtilitiesImpl", 0, &BuildServiceInterfaceType, &fileUtilitiesType, nullptr, nullptr},
		fileUtilitiesMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

} // namespace

} // namespace tarvo
