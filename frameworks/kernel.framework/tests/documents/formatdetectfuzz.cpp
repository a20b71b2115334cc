// Arbitrary bytes as the content the document formats' Detect looks at and
// as the input of the stream character reader. Each runs over a stream that
// delivers what is asked and over one that delivers 1 to 3 bytes per read, as
// pipes do; both must give the same answers, the binary format must answer
// exactly by the first six bytes, and the reader must hand out the bytes as
// whole characters, unchanged, and nothing after the end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "documentfixtures.h"
#include "implementation/documents/dataformatslots.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "tarvo/dataformat_basictypes.h"
#include "tarvo/fileformat.h"

using namespace tarvo;
using namespace tarvo::documenttest;

namespace
{

enum class Answer
{
	NO,
	YES,
	FAILED,
};

struct Started : DocumentFixture
{
	Started()
	{
		const char* const ids[] = {"tarvoDocumentBinary", "tarvoDocumentJson", "tarvoDocumentXml"};
		ExtensionPoint* point = FindExtensionPoint(Id(FILE_FORMATS));
		for (Int i = 0; i < 3; ++i)
		{
			const Data* value = point ? FindExtension(point, Id(ids[i])) : nullptr;
			void* const* object = value ? static_cast<void* const*>(value->GetTypedPtr(value->GetType())) : nullptr;
			if (!object || !*object)
				__builtin_trap();
			_formats[i] = *object;
		}
		if (!charReaderFromStreamFactory.GetObject())
			__builtin_trap();
	}
	void TestBody() override {}

	static Answer Detect(void* format, const std::string& bytes, Int chunk)
	{
		InputRecord record;
		record._bytes = bytes;
		record._chunk = chunk;
		const InputStreamRef stream = MakeInputStream(record);
		const Result<Bool> detected = CallObjectFunction<FileFormatMethods::DetectMethod, Result<Bool>>(format, fileFormatInterfaceDeclaration,
			FileFormatMethods::DETECT, Result<Bool>{PrivateGetNullReturnError(3), false}, nullptr, stream.Get());
		if (detected._error)
			return Answer::FAILED;
		return detected._value ? Answer::YES : Answer::NO;
	}

	// Every character the reader gives, asked for 1, 2, 3, 1, ... at a time;
	// a read after the end must give none.
	static std::vector<UInt32> ReadCharacters(const std::string& bytes, Int chunk)
	{
		InputRecord record;
		record._bytes = bytes;
		record._chunk = chunk;
		Result<void*> made{nullptr, nullptr};
		CharReaderFromStreamFactory::Create(made, static_cast<const FactoryObject*>(charReaderFromStreamFactory.GetObject()), MakeInputStream(record));
		if (made._error || !made._value)
			__builtin_trap();
		std::vector<UInt32> characters;
		const auto read = [&](Int count) {
			UInt32 buffer[3] = {};
			const Result<Int> got = CallObjectFunction<DataFormatBaseReaderMethods::ReadDataEOSMethod, Result<Int>>(made._value,
				dataFormatBaseReaderInterfaceDeclaration, DataFormatBaseReaderMethods::READ_DATA_EOS, Result<Int>{PrivateGetNullReturnError(3), 0},
				static_cast<void*>(buffer), Int(sizeof(UInt32)), count);
			if (got._error || got._value < 0 || got._value > count)
				__builtin_trap();
			characters.insert(characters.end(), buffer, buffer + got._value);
			return got._value;
		};
		for (Int count = 1; read(count) > 0; count = count % 3 + 1)
		{
		}
		if (read(3) != 0)
			__builtin_trap();
		ReleaseObjectRef(made._value);
		return characters;
	}

	void* _formats[3] = {};
};

Started* started = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	started = new Started;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
	const std::string bytes(reinterpret_cast<const char*>(input), size);
	const Int chunk = Int(size % 3) + 1;
	for (void* format : started->_formats)
		if (Started::Detect(format, bytes, Int(1) << 30) != Started::Detect(format, bytes, chunk))
			__builtin_trap();
	const Answer binary = Started::Detect(started->_formats[0], bytes, Int(1) << 30);
	const Bool marked = size >= 6 && memcmp(input, "\xFFTARVO", 6) == 0;
	if (binary != (size < 6 ? Answer::FAILED : marked ? Answer::YES : Answer::NO))
		__builtin_trap();

	std::vector<UInt32> whole(size / sizeof(UInt32));
	if (!whole.empty())
		memcpy(whole.data(), input, whole.size() * sizeof(UInt32));
	if (Started::ReadCharacters(bytes, Int(1) << 30) != whole || Started::ReadCharacters(bytes, chunk) != whole)
		__builtin_trap();
	return 0;
}
